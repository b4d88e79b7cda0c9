// Feeds an FTP server's control connection, in chunks of arbitrary sizes, to what reads it:
// the cutting into reply lines, the final-line detection and the reply bounds, then the
// readers of reply texts (the PASV port, the SIZE number, the FEAT and SYST checks).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "solvane/ftp/ftp_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using solvane::fuzz::Check;
namespace ftp = solvane::ftp;

// A command channel that is never connected: the fuzzer plays its receive thread.
class Replies : public ftp::CFtpCommand {
 public:
  using CFtpCommand::OnReceive;
};

void CheckReply(const Replies& replies) {
  const std::vector<std::string> lines = replies.ReplyLines();
  Check(lines.size() <= ftp::kMaxReplyLines, "at most the bound of reply lines");
  size_t bytes = 0;
  for (const std::string& line : lines) {
    Check(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0, "lines end in CR LF");
    Check(line.find("\r\n") == line.size() - 2, "one line each");
    bytes += line.size();
  }
  Check(bytes <= ftp::kMaxReplyBytes, "at most the bound of reply bytes");
  const int code = replies.GetReplyCode();
  Check(code >= -1 && code <= 999, "a three-digit code or none");
  if (replies.IsPositiveReply()) {
    Check(!lines.empty() && (lines.back()[0] == '2' || lines.back()[0] == '3'), "positive");
  }
  std::string text;
  if (replies.GetReplyText(&text)) {
    Check(!lines.empty() && text.size() <= lines.back().size(), "the text of the last line");
    // What the client makes of the text, whichever command it answered.
    uint16_t port = 0;
    if (ftp::ParsePasvPort(text, &port)) Check(port != 0, "a PASV port other than 0");
    uint64_t remote_size = 0;
    (void)ftp::ParseUnsigned(text, &remote_size);
  }
  std::string final_line;
  for (size_t i = 0; replies.FinalLine(i, &final_line); ++i) {
    Check(i < lines.size(), "final lines are reply lines");
    Check(
        final_line == lines[i] || std::find(lines.begin(), lines.end(), final_line) != lines.end(),
        "a final line as it was received");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  solvane::fuzz::Reader in(data, size);
  const size_t chunk = 1 + in.Byte() % 128;
  std::string_view stream = in.RestText();
  uint16_t port = 0;
  if (ftp::ParsePasvPort(std::string(stream), &port)) Check(port != 0, "a PASV port other than 0");
  Replies replies;
  while (!stream.empty()) {
    const size_t n = std::min(chunk, stream.size());
    replies.OnReceive(stream.data(), static_cast<int>(n));
    stream.remove_prefix(n);
    CheckReply(replies);
  }
  (void)replies.WaitFinalLines(1, 0);
  replies.ResetReply();
  Check(replies.ReplyLines().empty() && replies.GetReplyCode() == -1, "a reset reply is empty");
  return 0;
}
