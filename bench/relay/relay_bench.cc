// Server-mode deliveries through an FTP relay. First one delivery of a folder of pictures and an
// RTF text to a virtual card in server mode, PAIRS times, each followed by curl uploading the
// files the SDK wrote to the same relay; then, FLEET_RUNS times, one delivery to each of several
// cards at once, against the single one. Prints tab-separated figures for bench/paired.py.
//   bench_relay SCRATCH PAIRS FLEET_RUNS RTF SINGLE_SET FLEET_SET...
// Every set is a folder of JPEG pictures of its own: deliveries of the same files at once would
// share their digest-named paths on the relay.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "solvane.h"

#include "solvane/platform/code_page.h"
#include "tools/cardsim/card.h"
#include "tools/cardsim/ftp_service.h"

namespace {

namespace fs = std::filesystem;
namespace cardsim = solvane::cardsim;
using Clock = std::chrono::steady_clock;
using CardId = std::array<uint8_t, 16>;

constexpr char kRelayAddress[] = "127.0.11.1";
constexpr char kRelayUser[] = "bench";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds of every thread of this process so far (the SDK's and the cards').
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// The relay's process, a child of ours; 0 while unknown.
int relay_pid = 0;

// Our child running pyftpdlib; 0 when there is none.
int FindRelayPid() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != getpid()) {
      continue;
    }
    std::ifstream cmdline(entry.path() / "cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)),
                           std::istreambuf_iterator<char>());
    if (args.find("pyftpdlib") != std::string::npos) return std::stoi(name);
  }
  return 0;
}

// The relay's CPU seconds so far; 0 when it is unknown.
double RelayCpuSeconds() {
  if (relay_pid == 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(relay_pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // utime and stime are the 12th and 13th fields after the command name.
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(text.c_str() + close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
    return 0;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<fs::path> Pictures(const fs::path& dir) {
  std::vector<fs::path> pictures;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".jpg") pictures.push_back(entry.path());
  }
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

// One program of one full-screen picture area: every picture, then the text.
KZ_Playlist* MakePlaylist(const fs::path& rtf, const std::vector<fs::path>& pictures) {
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(1920, 1080);
  KZ_Area* area = KZ_CreatePicArea(0, 0, 1920, 1080, 0, 0, 0);
  for (const fs::path& p : pictures) {
    KZ_PicAreaAddImageUnit(area, solvane::platform::Utf8ToUtf16(p.string()).c_str(), 0, 0, 5);
  }
  KZ_PicAreaAddRtfUnit(area, solvane::platform::Utf8ToUtf16(rtf.string()).c_str(), 0, 0, 5);
  KZ_ProgramAddArea(program, area);
  KZ_PlaylistAddProgram(playlist, program, 0, 0, nullptr, nullptr, nullptr, nullptr, 0x7F);
  return playlist;
}

CardId IdOf(int index) {
  CardId id = {0x5B, 0x1E, 0x1A, 0x7B};
  id[15] = static_cast<uint8_t>(index);
  return id;
}

// A card in server mode on its own address, working from "sd" so that no storage switch (and
// its restart wait) comes into the delivery.
std::unique_ptr<cardsim::Card> StartCard(int index, uint16_t port, const fs::path& root) {
  cardsim::CardConfig config;
  config.address = "127.0.11." + std::to_string(10 + index);
  config.udp = false;
  config.server = "127.0.0.1:" + std::to_string(port);
  config.reconnect_ms = 100;
  config.ftp_root = root.string();
  config.state.controller_type = 0x0358;
  const CardId id = IdOf(index);
  std::copy(id.begin(), id.end(), config.state.identifier.begin());
  config.state.keys["work_path_at"] = std::string("sd");
  for (const char* name : {"flash", "sd", "usb1", "emmc"}) {
    config.state.storages.push_back({name, 64ull << 30, 32ull << 30, 0});
  }
  auto card = std::make_unique<cardsim::Card>(config);
  if (card->Start() != 0) {
    std::fprintf(stderr, "card %s could not start\n", config.address.c_str());
    return nullptr;
  }
  return card;
}

bool WaitUntilListed(const std::vector<CardId>& ids) {
  std::vector<CardListEntry> entries(ids.size() + 16);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int32_t n = Server_GetCardListEx(entries.data(), static_cast<int32_t>(entries.size()));
    const size_t held = std::min(entries.size(), static_cast<size_t>(std::max(n, 0)));
    const bool all = std::all_of(ids.begin(), ids.end(), [&](const CardId& id) {
      return std::any_of(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(held),
                         [&](const CardListEntry& e) {
                           return std::equal(id.begin(), id.end(), std::begin(e.card_id));
                         });
    });
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

uint16_t StartListener() {
  std::random_device random;
  for (int attempt = 0; attempt < 50; ++attempt) {
    const auto port = static_cast<uint16_t>(20000 + random() % 12000);
    if (Server_Start(port) == RESULT_OK) return port;
  }
  return 0;
}

// What one delivery's host saw, in seconds from its start; the card's request times split the
// caller's part and the play exchange.
struct Phases {
  int32_t sent = -1;    // Server_SendPrograms's result
  int32_t result = -1;  // the job's final result
  double returned = 0;  // Server_SendPrograms returned
  double uploaded = 0;  // overall upload percent 100, or the download begun
  double fetched = 0;   // the card's own task done (its side, seen every 5 ms)
  double seen = 0;      // Server_GetDownProcess at 100
  double ended = 0;     // Server_GetSendResult final
  double prepared = 0;  // the card's first logout (7/2): storage read
  double space_begin = 0, space_end = 0;
  double check_begin = 0, check_end = 0;  // the card's check of the list (128/2)
  double relay_upload_cpu = 0;            // CPU seconds of the relay during the upload
  double caller_cpu = 0;                  // CPU seconds of the process during Server_SendPrograms
  Clock::time_point start, end;

  double caller() const { return returned; }
  double playlist() const { return space_begin - prepared; }
  double space() const { return space_end - space_begin; }
  double login_check() const { return returned - space_end; }
  double upload() const { return uploaded - returned; }
  double download() const { return seen - uploaded; }
  double own_fetch() const { return fetched - uploaded; }
  double poll_wait() const { return seen - fetched; }
  double end_phase() const { return ended - seen; }
  double card_check() const { return check_end - check_begin; }
  // Everything but what the card itself spends fetching and checking.
  double host_side() const { return ended - own_fetch() - card_check(); }
};

// The time of the n-th request with this command, in seconds from `start_ms`; -1 without one.
// With `after`, the time of the request that follows it instead.
double At(const std::vector<cardsim::Request>& requests, int64_t start_ms, int group, int code,
          int nth = 0, bool after = false) {
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].group != group || requests[i].code != code || nth-- != 0) continue;
    if (after && i + 1 == requests.size()) return -1;
    return (requests[after ? i + 1 : i].time_ms - start_ms) / 1000.0;
  }
  return -1;
}

Phases Deliver(cardsim::Card& card, const CardId& id, KZ_Playlist* playlist, const fs::path& work,
               const std::string& password) {
  Phases p;
  const size_t tasks_before = card.RelayTasks().size();
  const std::u16string dir = solvane::platform::Utf8ToUtf16(work.string());
  p.start = Clock::now();
  const int64_t start_ms = NowMs();
  const double cpu = CpuSeconds();
  auto since = [&] { return Seconds(Clock::now() - p.start); };
  Server_SendJob* job = Server_SendPrograms(id.data(), 1, playlist, dir.c_str(), kRelayAddress, 21,
                                            kRelayUser, password.c_str(), &p.sent);
  p.returned = since();
  p.caller_cpu = CpuSeconds() - cpu;
  const double relay_cpu = RelayCpuSeconds();
  p.result = p.sent;
  bool uploaded = false, fetched = false, seen = false;
  while (job != nullptr) {
    int32_t overall = 0, file = 0, download = 0;
    const int32_t progress = Server_GetSendProcess(job, &overall, &file);
    const bool downloading = Server_GetDownProcess(job, &download) == RESULT_OK;
    const double now = since();
    if (!uploaded && (progress != RESULT_OK || overall >= 100 || download > 0)) {
      uploaded = true;
      p.uploaded = now;
      p.relay_upload_cpu = RelayCpuSeconds() - relay_cpu;
    }
    if (!fetched) {
      // Only this delivery's task: the card keeps the ones before it.
      const auto tasks = card.RelayTasks();
      for (size_t i = tasks_before; i < tasks.size(); ++i) {
        if (tasks[i].state == cardsim::RelayTask::State::kDone) fetched = true;
      }
      if (fetched) p.fetched = now;
    }
    if (!seen && downloading && download >= 100) {
      seen = true;
      p.seen = now;
    }
    if (Server_GetSendResult(job, &p.result) != RESULT_PENDING) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  p.end = Clock::now();
  p.ended = Seconds(p.end - p.start);
  if (!uploaded) p.uploaded = p.ended;
  if (!fetched) p.fetched = p.uploaded;
  if (!seen) p.seen = p.ended;
  const auto requests = card.Requests();
  p.prepared = At(requests, start_ms, 7, 2, 0);
  p.space_begin = At(requests, start_ms, 7, 1, 1);
  p.space_end = At(requests, start_ms, 7, 2, 1);
  p.check_begin = At(requests, start_ms, 128, 2);
  p.check_end = At(requests, start_ms, 128, 2, 0, true);
  if (p.check_begin < 0 || p.check_end < 0) p.check_begin = p.check_end = 0;
  return p;
}

struct FileSet {
  size_t files = 0;
  uint64_t bytes = 0;
};

FileSet Measure(const fs::path& root, const fs::path& skip = {}) {
  FileSet set;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    ++set.files;
    set.bytes += it->file_size();
  }
  return set;
}

// Uploads every file under `work` to /curl/`into`/ on the relay with one curl, which keeps its
// control connection across the files; the account goes on standard input, never on the command
// line. Its peak resident set, in KB, goes to `*rss_kb`.
double CurlUpload(const fs::path& work, const std::string& password, const std::string& into,
                  long* rss_kb) {
  const fs::path rss_file = work.parent_path() / ("curl" + into + ".rss");
  const auto start = Clock::now();
  // Close-on-exec, so that a curl started meanwhile from another thread holds no copy of this
  // pipe and this curl sees the end of its configuration.
  FILE* curl =
      popen(("/usr/bin/time -f %M -o '" + rss_file.string() + "' curl -s -S -K -").c_str(), "we");
  if (curl == nullptr) return -1;
  std::fprintf(curl, "user = \"%s:%s\"\nftp-create-dirs\n", kRelayUser, password.c_str());
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (!entry.is_regular_file()) continue;
    std::fprintf(curl, "upload-file = \"%s\"\nurl = \"ftp://%s/curl/%s/%s\"\n",
                 entry.path().c_str(), kRelayAddress, into.c_str(),
                 fs::relative(entry.path(), work).generic_string().c_str());
  }
  const int status = pclose(curl);
  const double took = Seconds(Clock::now() - start);
  std::ifstream(rss_file) >> *rss_kb;
  return status == 0 ? took : -1;
}

// Empties a folder, leaving the folder.
void Empty(const fs::path& folder) {
  std::error_code none;
  for (const auto& entry : fs::directory_iterator(folder, none)) fs::remove_all(entry.path());
}

// What the card's storage holds from earlier deliveries goes, as a wipe would take it.
void EmptyCard(const fs::path& root) {
  for (const char* folder : {"lists", "programs", "share"})
    Empty(root / "sd" / "miravoqt" / folder);
}

// Median of the values (sorted copy).
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

int Run(int argc, char** argv) {
  const fs::path scratch = fs::path(argv[1]) / "solvane-relay-bench";
  const int pairs = std::atoi(argv[2]);
  const int fleet_runs = std::atoi(argv[3]);
  const fs::path rtf = argv[4];
  const int fleet_size = argc - 6;
  fs::remove_all(scratch);
  fs::create_directories(scratch / "relay");
  const std::string password = std::to_string(std::random_device{}());
  setenv("SOLVANE_LOG_DIR", scratch.c_str(), 1);
  Sdk_Init();
  const uint16_t port = StartListener();
  if (port == 0) {
    std::fprintf(stderr, "no free port for the listener\n");
    return 1;
  }
  cardsim::FtpService relay;
  cardsim::FtpServiceOptions options;
  options.address = kRelayAddress;
  options.root = scratch / "relay";
  options.user = kRelayUser;
  options.password = password;
  options.server_log = scratch / "relay.log";
  if (relay.Start(options) != 0) {
    std::fprintf(stderr, "the relay could not start on %s\n", kRelayAddress);
    return 1;
  }
  // A relay left behind by an earlier run would greet the start in place of ours.
  relay_pid = FindRelayPid();
  if (relay_pid == 0) {
    std::fprintf(stderr, "another server answers on %s:21\n", kRelayAddress);
    return 1;
  }

  // Card 0 takes the single deliveries, cards 1 to N the fleet's.
  std::vector<std::unique_ptr<cardsim::Card>> cards;
  std::vector<CardId> ids;
  auto card_root = [&](int i) { return scratch / ("card" + std::to_string(i)); };
  auto work = [&](int i) { return scratch / ("work" + std::to_string(i)); };
  for (int i = 0; i <= fleet_size; ++i) {
    cards.push_back(StartCard(i, port, card_root(i)));
    if (cards.back() == nullptr) return 1;
    ids.push_back(IdOf(i));
  }
  if (!WaitUntilListed(ids)) {
    std::fprintf(stderr, "not every card connected to the listener\n");
    return 1;
  }
  // Each delivery starts as the first: an empty relay, card and working directory.
  auto fresh = [&](int i) {
    EmptyCard(card_root(i));
    fs::remove_all(work(i));
    fs::create_directories(work(i));
    cards[static_cast<size_t>(i)]->ClearRequests();
  };
  int failures = 0;

  // ---- one delivery, paired with curl ----
  const std::string host_job = "one delivery: the host side less the fixed wait";
  const std::string upload_job = "the relay upload alone";
  const char* curl_peer = "curl -K, the same files (one control connection)";
  const char* phases = "phase of one delivery";
  std::vector<double> singles;
  for (int pair = 0; pair < pairs && failures == 0; ++pair) {
    Empty(scratch / "relay");
    fresh(0);
    KZ_Playlist* playlist = MakePlaylist(rtf, Pictures(argv[5]));
    const Phases p = Deliver(*cards[0], ids[0], playlist, work(0), password);
    KZ_DestroyPlaylist(playlist);
    if (p.sent != RESULT_OK || p.result != RESULT_OK) {
      std::fprintf(stderr, "delivery %d: sent %d, result %d\n", pair + 1, p.sent, p.result);
      ++failures;
      break;
    }
    long curl_rss = 0;
    const double curl = CurlUpload(work(0), password, "0", &curl_rss);
    if (curl < 0) {
      std::fprintf(stderr, "curl failed\n");
      ++failures;
      break;
    }
    singles.push_back(p.ended);
    std::fprintf(stderr, "pair %d: delivery %.3f s (host side %.3f s), curl %.3f s\n", pair + 1,
                 p.ended, p.host_side(), curl);
    // The fixed wait is the one this run had: the card's progress is asked for every 500 ms,
    // so up to that much follows the card's fetch, however fast the host is.
    std::printf("pair\t%s\t%s\t%.4f\t%.4f\n", host_job.c_str(), curl_peer,
                p.host_side() - p.poll_wait(), curl);
    std::printf("pair\t%s\t%s\t%.4f\t%.4f\n", upload_job.c_str(), curl_peer, p.upload(), curl);
    std::printf("rss\t%s\t-\t%ld\nrss\t%s\t-\t%ld\n", host_job.c_str(), curl_rss,
                upload_job.c_str(), curl_rss);
    const std::pair<const char*, double> rows[] = {
        {"`Server_SendPrograms` on the caller's thread", p.caller()},
        {"- card preparation (7/1, 3/16, 7/2)", p.prepared},
        {"- playlist: 50 pictures to BMP, 1 RTF page, documents", p.playlist()},
        {"- space check (7/1, 4/33, 11/6, 128/3, 7/2)", p.space()},
        {"- relay login check, task document", p.login_check()},
        {"relay upload by the worker", p.upload()},
        {"card download: the card's own fetch from the relay", p.own_fetch()},
        {"card download: until the next progress query (the fixed wait)", p.poll_wait()},
        {"end: play exchange", p.end_phase()},
        {"- of which the card's MD5 check of every file (128/2)", p.card_check()},
        {"whole delivery", p.ended},
        {"host side: the whole less the card's fetch and check", p.host_side()},
    };
    for (const auto& [what, seconds] : rows) {
      std::printf("phase\t%s\t%s\t%.4f\n", phases, what, seconds);
    }
    std::fflush(stdout);
  }
  const FileSet written = Measure(work(0));
  std::printf("note\tA delivery writes %zu files, %.1f MB, into its working directory.\n",
              written.files, written.bytes / 1e6);
  cards[0]->Stop();
  fs::remove_all(card_root(0));
  fs::remove_all(work(0));

  // ---- the fleet, all at once, against the single delivery as often one after another ----
  const std::string fleet_job = std::to_string(fleet_size) + " deliveries to " +
                                std::to_string(fleet_size) + " cards at once (wall time)";
  const std::string spread_job = "their relay uploads, first start to last end";
  const std::string fleet_phases =
      "per delivery of " + std::to_string(fleet_size) + " at once, median over the cards and runs";
  for (int run = 0; run < fleet_runs && failures == 0; ++run) {
    Empty(scratch / "relay");
    std::vector<KZ_Playlist*> playlists;
    for (int i = 1; i <= fleet_size; ++i) {
      fresh(i);
      playlists.push_back(MakePlaylist(rtf, Pictures(argv[5 + i])));
    }
    std::vector<Phases> fleet(static_cast<size_t>(fleet_size));
    std::latch go(1);
    std::vector<std::thread> threads;
    for (int i = 1; i <= fleet_size; ++i) {
      threads.emplace_back([&, i] {
        go.wait();
        const auto n = static_cast<size_t>(i);
        fleet[n - 1] = Deliver(*cards[n], ids[n], playlists[n - 1], work(i), password);
      });
    }
    const auto fleet_start = Clock::now();
    go.count_down();
    for (std::thread& t : threads) t.join();
    for (KZ_Playlist* p : playlists) KZ_DestroyPlaylist(p);
    Clock::time_point last = fleet_start;
    Clock::time_point first_upload = Clock::time_point::max(), last_upload = fleet_start;
    int ok = 0;
    for (const Phases& p : fleet) {
      last = std::max(last, p.end);
      auto at = [&](double s) {
        return p.start +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
      };
      first_upload = std::min(first_upload, at(p.returned));
      last_upload = std::max(last_upload, at(p.uploaded));
      ok += p.result == RESULT_OK ? 1 : 0;
    }
    const double wall = Seconds(last - fleet_start);
    const double upload_span = Seconds(last_upload - first_upload);
    if (ok != fleet_size) {
      std::fprintf(stderr, "fleet run %d: %d of %d deliveries ended 0; results:", run + 1, ok,
                   fleet_size);
      for (const Phases& p : fleet) std::fprintf(stderr, " %d/%d", p.sent, p.result);
      std::fprintf(stderr, " (Server_SendPrograms / the job)\n");
      ++failures;
      break;
    }

    // The peer for the relay's share: the same working directories, one curl each, all at once.
    std::vector<double> curls(static_cast<size_t>(fleet_size));
    std::vector<long> rss(static_cast<size_t>(fleet_size));
    threads.clear();
    const auto curls_start = Clock::now();
    for (int i = 1; i <= fleet_size; ++i) {
      threads.emplace_back([&, i] {
        const auto n = static_cast<size_t>(i - 1);
        curls[n] = CurlUpload(work(i), password, std::to_string(i), &rss[n]);
      });
    }
    for (std::thread& t : threads) t.join();
    const double curls_wall = Seconds(Clock::now() - curls_start);
    if (!std::all_of(curls.begin(), curls.end(), [](double c) { return c > 0; })) {
      std::fprintf(stderr, "a curl failed\n");
      ++failures;
      break;
    }
    const double single = Median(singles);
    std::fprintf(stderr, "fleet run %d: wall %.3f s (single %.3f s), curls at once %.3f s\n",
                 run + 1, wall, single, curls_wall);
    // Every byte of every delivery passes the one relay twice, so the fleet's peer is the same
    // deliveries one after another.
    std::printf(
        "pair\t%s\tthe single delivery (median above) x %d, one after another\t%.4f\t%.4f\n",
        fleet_job.c_str(), fleet_size, wall, single * fleet_size);
    std::printf("pair\t%s\t%d curls at once, the same files\t%.4f\t%.4f\n", spread_job.c_str(),
                fleet_size, upload_span, curls_wall);
    std::printf("rss\t%s\t-\t%ld\n", spread_job.c_str(), *std::max_element(rss.begin(), rss.end()));
    auto each = [&](const char* what, double (Phases::*phase)() const) {
      for (const Phases& p : fleet) {
        std::printf("phase\t%s\t%s\t%.4f\n", fleet_phases.c_str(), what, (p.*phase)());
      }
    };
    each("`Server_SendPrograms` on the caller's thread", &Phases::caller);
    each("- playlist", &Phases::playlist);
    each("relay upload", &Phases::upload);
    each("card download", &Phases::download);
    each("- the card's own fetch", &Phases::own_fetch);
    each("end", &Phases::end_phase);
    each("- the card's check of every file", &Phases::card_check);
    std::fflush(stdout);
  }

  Server_Close();
  for (auto& card : cards) card->Stop();
  relay.Stop();
  Sdk_Release();
  fs::remove_all(scratch);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: bench_relay SCRATCH PAIRS FLEET_RUNS RTF SINGLE_SET FLEET_SET...\n");
    return 2;
  }
  // Caught, so that the relay, the cards and the jobs are stopped on the way out.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_relay: %s\n", e.what());
    return 1;
  }
}
