/*
 * Moves one file or one listing over a data socket that may arrive late from another thread. Each
 * transfer first polls for the socket, then runs its block loop and closes the socket at the end,
 * which tells the server that an upload is complete. Blocked calls are ended from outside by
 * shutting the socket down: Stop does so for any transfer, and a watchdog thread does so for an
 * upload that no longer advances. Uploads and downloads report their progress through atomic
 * targets that others can read.
 */
#include "solvane/ftp/dtu_channel.h"

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "solvane/ftp/win_file.h"
#include "solvane/platform/tick.h"
#include "solvane/platform/trace.h"

namespace solvane::ftp {

namespace {
constexpr int kSocketPolls = 6;
constexpr uint32_t kSocketPollMs = 50;
constexpr platform::Millis kDataReceiveTimeoutMs = 5000;
constexpr uint32_t kWatchSliceMs = 50;

// Rounds down: 2 of 3 gives 66. A total of zero counts as finished, which also avoids the
// division.
int32_t Percent(uint64_t done, uint64_t total) {
  return total == 0 ? 100 : static_cast<int32_t>(done * 100 / total);
}

// One listing line cut into at most eight space-separated fields and the rest of the line.
std::vector<std::string> CutListingLine(std::string_view line) {
  std::vector<std::string> row;
  size_t pos = line.find_first_not_of(' ');
  if (pos == std::string_view::npos) return row;
  line.remove_prefix(pos);
  // Stopping at eight keeps spaces in a file name: "-rw-r--r-- 1 u g 5 Jan 1 10:00 my file.txt"
  // gives eight fields and then "my file.txt" as the ninth.
  while (row.size() < 8) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) break;
    row.emplace_back(line.substr(0, space));
    line.remove_prefix(space);
    // With only spaces left the search finds nothing, and the minimum then removes the whole line,
    // so trailing spaces add no empty field.
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
  }
  if (!line.empty()) row.emplace_back(line);
  return row;
}
}  // namespace

void ParseListing(std::string_view text, std::vector<std::vector<std::string>>* rows) {
  // Lines end in CR LF, or in a lone LF or CR from servers that write them; a last line
  // without an ending is still a line.
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    if (std::vector<std::string> row = CutListingLine(line); !row.empty()) {
      rows->push_back(std::move(row));
    }
    if (end == std::string_view::npos) break;
    size_t next = end + 1;
    // CR LF counts as one ending: in "a\r\nb" the end is 1 and the next line starts at 3.
    if (rest[end] == '\r' && next < rest.size() && rest[next] == '\n') ++next;
    rest.remove_prefix(next);
  }
}

void CDTUChannel::SetProgressTargets(std::atomic<int32_t>* percent, std::atomic<uint64_t>* bytes) {
  if (percent != nullptr) percent_ = percent;
  if (bytes != nullptr) bytes_ = bytes;
}

void CDTUChannel::SetDataSocket(platform::Socket socket) {
  std::lock_guard lock(socket_mu_);
  data_socket_ = std::move(socket);
}

void CDTUChannel::Stop() {
  // The flag catches an upload between two sends, the shutdown one that is blocked in a send.
  // Nothing clears the flag, so a stopped channel stays stopped.
  stopped_ = true;
  std::lock_guard lock(socket_mu_);
  data_socket_.Shutdown();
}

void CDTUChannel::WatchUpload(platform::Event* done) {
  while (!done->Wait(kWatchSliceMs)) {
    if (platform::TickCount() - progress_tick_ >= stall_ms_) {
      platform::Trace("solvane: data connection stalled: upload given up");
      // Set before the shutdown, so that the sender, woken by its failing send, already sees why
      // and reports the stall instead of a socket error.
      stalled_ = true;
      std::lock_guard lock(socket_mu_);
      data_socket_.Shutdown();
      return;
    }
  }
}

void CDTUChannel::CloseDataSocket() {
  std::lock_guard lock(socket_mu_);
  data_socket_.Shutdown();
  data_socket_.Close();
}

bool CDTUChannel::WaitForDataSocket() {
  // Seven looks with six sleeps between them, about 300 ms in all. The lock is released before
  // each sleep, or SetDataSocket could not deliver the socket.
  for (int i = 0;; ++i) {
    {
      std::lock_guard lock(socket_mu_);
      if (data_socket_.IsOpen()) return true;
    }
    if (i == kSocketPolls) return false;
    platform::SleepMillis(kSocketPollMs);
  }
}

bool CDTUChannel::Upload(const std::filesystem::path& local, uint64_t offset) {
  failure_.clear();
  stalled_ = false;
  if (!WaitForDataSocket()) {
    failure_ = "no data connection";
    return false;
  }
  CWinFile file;
  if (!file.Open(local, kFileOpenSharedRead)) {
    failure_ = "cannot read " + local.string() + ": " + file.error_text();
    CloseDataSocket();  // the server sees an empty upload end, not a connection left hanging
    return false;
  }
  // A negative length would become a huge unsigned size, so it is taken as 0.
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(file.GetLength(), 0));
  percent_->store(0);
  bool ok = !stopped_;
  // With nothing left to send, as for an empty file or an offset of 100 in a file of 100 bytes,
  // neither this branch nor the next runs and the upload succeeds by closing the socket.
  if (ok && size > 0 && size > offset &&
      file.Seek(static_cast<int64_t>(offset), SeekOrigin::kBegin) >= 0) {
    // A blocking send has no deadline of its own; the watchdog's shutdown is what ends one
    // that the server no longer reads.
    platform::Event done;
    // Set before the watchdog starts, which would otherwise measure from an older tick and could
    // give up at once.
    progress_tick_ = platform::TickCount();
    std::thread watchdog;
    try {
      watchdog = std::thread([this, &done] { WatchUpload(&done); });
    } catch (const std::system_error&) {
      ok = false;  // no thread left to bound the sends: better no upload than an endless one
      failure_ = "no thread to watch the upload";
    }
    auto block = std::make_unique<uint8_t[]>(kUploadBlockSize);
    uint64_t sent = 0;
    size_t got = ok ? file.Read(block.get(), kUploadBlockSize) : 0;
    while (got > 0) {
      if (stopped_) {
        ok = false;
        break;
      }
      // Sent without `socket_mu_`: Stop and the watchdog need that mutex to shut the socket down
      // while this call blocks.
      const int error = data_socket_.Send({block.get(), got});
      if (error != 0) {
        failure_ = stalled_ ? "no byte taken for " + std::to_string(stall_ms_ / 1000) + " s"
                            : platform::ErrorText(error);
        ok = false;
        break;
      }
      progress_tick_ = platform::TickCount();
      sent += got;
      bytes_->fetch_add(got);
      // The percentage includes the part already on the server, the byte counter does not: with
      // 100000 of 200000 bytes there, a first block of 65536 gives 82 percent.
      percent_->store(Percent(offset + sent, size));
      got = file.Read(block.get(), kUploadBlockSize);
    }
    if (stopped_ && failure_.empty()) failure_ = "stopped";
    // Must precede the join, or the watchdog would go on until its stall bound. The join in turn
    // must come before `done` leaves its scope, as the thread uses it.
    done.Set();
    if (watchdog.joinable()) watchdog.join();
  } else if (ok && size > offset) {
    ok = false;  // the file could not be positioned
    failure_ = "cannot read " + local.string() + " from byte " + std::to_string(offset);
  } else if (!ok) {
    failure_ = "stopped";
  }
  file.Close();
  percent_->store(100);
  CloseDataSocket();
  return ok;
}

bool CDTUChannel::Download(const std::filesystem::path& local, uint64_t offset, uint64_t total) {
  if (!WaitForDataSocket()) return false;
  CWinFile file;
  bool opened = offset == 0 ? file.Open(local, kFileOpenNewDownload)
                            : file.Open(local, kFileOpenResumedDownload) &&
                                  file.Seek(static_cast<int64_t>(offset), SeekOrigin::kBegin) >= 0;
  if (!opened) {
    CloseDataSocket();
    return false;
  }
  uint64_t received = 0;
  bool written = true;
  // With a total of 0 nothing is received; the file is still created, and the final comparison
  // succeeds if the offset is 0 too.
  if (total > 0) {
    percent_->store(0);
    auto block = std::make_unique<uint8_t[]>(kDownloadBlockSize);
    for (;;) {
      size_t got = 0;
      // Timeout, error and the server's close all end the loop alike; the byte count at the end
      // decides whether the file is whole.
      if (data_socket_.Receive({block.get(), kDownloadBlockSize}, kDataReceiveTimeoutMs, &got) !=
              0 ||
          got == 0) {
        break;
      }
      if (file.Write(block.get(), got) != got) {
        written = false;  // a full disk must not read as a complete download
        break;
      }
      received += got;
      percent_->store(Percent(offset + received, total));
    }
  }
  if (!file.Flush()) written = false;
  file.Close();
  CloseDataSocket();
  // Too many bytes fail just like too few: from offset 4096 to a total of 10000, exactly 5904 must
  // arrive.
  return written && offset + received == total;
}

bool CDTUChannel::ReceiveListing(std::vector<std::vector<std::string>>* rows) {
  if (!WaitForDataSocket()) return false;
  std::string text;
  auto block = std::make_unique<uint8_t[]>(kListingBlockSize);
  // Only the server's close ends a listing; a failure or a flood is no listing at all.
  bool whole = false;
  for (;;) {
    size_t got = 0;
    if (data_socket_.Receive({block.get(), kListingBlockSize}, kDataReceiveTimeoutMs, &got) != 0) {
      break;
    }
    if (got == 0) {
      whole = true;
      break;
    }
    // Compared with the room left instead of adding first; the text never exceeds the limit, so
    // the subtraction cannot wrap.
    if (got > kListingLimit - text.size()) break;
    text.append(reinterpret_cast<const char*>(block.get()), got);
  }
  CloseDataSocket();
  if (!whole) return false;
  ParseListing(text, rows);
  return true;
}

}  // namespace solvane::ftp
