// The relay task commands of server mode: the notification that hands the card a task document
// on an FTP relay, the progress query and the cancel. The downloads run on the card's task
// runner (relay_tasks.h); these only parse and hand over, under the card's lock.
#include <algorithm>
#include <cstring>
#include <string>

#include "solvane/util/bytes.h"
#include "tools/cardsim/handlers.h"
#include "tools/cardsim/relay_tasks.h"

namespace solvane::cardsim {

namespace {

constexpr size_t kNoticeSize = 298;
constexpr size_t kTextField = 16;
constexpr size_t kPathField = 128;

Reply Malformed(const CardState& state) { return Reply::Refuse(state.unknown_command_reason); }

// A zero-padded field, whole when it has no terminator.
std::string Field(const Bytes& p, size_t at, size_t width) {
  const auto begin = p.begin() + static_cast<std::ptrdiff_t>(at);
  return std::string(begin, std::find(begin, begin + static_cast<std::ptrdiff_t>(width), 0));
}

Reply Notify(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  if (state.tasks == nullptr || p.size() != kNoticeSize) return Malformed(state);
  TaskNotice notice;
  std::memcpy(notice.relay.address.bytes, p.data(), 4);
  notice.relay.port = util::GetLe16(&p[4]);
  notice.document_size = util::GetLe32(&p[6]);
  notice.relay.user = Field(p, 10, kTextField);
  notice.relay.password = Field(p, 26, kTextField);
  notice.document_path = Field(p, 42, kPathField);
  state.tasks->Start(notice, state.ftp_root, WorkingStorage(state));
  return Reply::Ack();
}

Reply Progress(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  if (state.tasks == nullptr || p.size() != 4) return Malformed(state);
  return Reply::Answer({0, static_cast<uint8_t>(state.tasks->Percent(util::GetLe32(p.data())))});
}

Reply Cancel(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  if (state.tasks == nullptr || p.size() != 4) return Malformed(state);
  state.tasks->Cancel(util::GetLe32(p.data()));
  return Reply::Ack();
}

}  // namespace

CARDSIM_HANDLER(4, 16, Access::kAfterLogin, Notify);
CARDSIM_HANDLER(4, 20, Access::kAfterLogin, Progress);
CARDSIM_HANDLER(4, 22, Access::kAfterLogin, Cancel);

}  // namespace solvane::cardsim
