// The commands of a connection's life: controller type, login, logout, key queries.
#include <algorithm>
#include <cstring>

#include "solvane/util/digest.h"
#include "tools/cardsim/handlers.h"

namespace solvane::cardsim {

namespace {

// A connection's commands report the controller type, set or clear the session's login flag, and
// look up entries of the key table. Only the key query is registered as needing a login; the
// others must work before one.
Reply ControllerType(CardState& state, Session&, const Request&) {
  return Reply::Answer({static_cast<uint8_t>(state.controller_type),
                        static_cast<uint8_t>(state.controller_type >> 8)});
}

// The card's side of the login: the same 64-byte message, hashed with its own login values.
Reply LogIn(CardState& state, Session& session, const Request& request) {
  // Cleared before any check, so a failed attempt also ends an earlier login.
  session.logged_in = false;
  const Bytes& p = request.payload;
  // 164 is a 128-byte user field, 16 bytes that go into the hash, and the 20-byte SHA-1 digest at
  // 144.
  if (p.size() != 164) return Reply::Refuse(state.bad_login_reason);
  const size_t user_length =
      static_cast<size_t>(std::find(p.begin(), p.begin() + 128, 0) - p.begin());
  // The message has room for 32 user bytes, from 24 to 55. A field without a zero byte counts as
  // 128 and is refused here.
  if (user_length > 32) return Reply::Refuse(state.bad_login_reason);
  // Zeroed so that a shorter user name is padded with zeros; the padding is part of what is
  // hashed.
  uint8_t message[64] = {};
  const sdk::LoginValues& v = state.login_values;
  std::memcpy(message + 0, v.a.data(), 4);
  std::memcpy(message + 4, v.b.data(), 2);
  std::memcpy(message + 6, p.data() + 128, 16);
  std::memcpy(message + 22, v.c.data(), 2);
  std::memcpy(message + 24, p.data(), user_length);
  std::memcpy(message + 56, v.d.data(), 4);
  std::memcpy(message + 60, v.e.data(), 4);
  const auto digest = util::Sha1Of(message);
  if (!std::equal(digest.begin(), digest.end(), p.begin() + 144)) {
    return Reply::Refuse(state.bad_login_reason);
  }
  session.logged_in = true;
  return Reply::Ack();
}

Reply LogOut(CardState&, Session& session, const Request&) {
  session.logged_in = false;
  return Reply::Ack();
}

Reply ReadKey(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  // The name ends at the first zero byte or after 64 bytes, whichever comes first.
  const size_t n = std::min<size_t>(p.size(), 64);
  const std::string name(p.begin(), std::find(p.begin(), p.begin() + n, 0));
  // A lookup with find leaves the table unchanged when the name is unknown, where operator[] would
  // add the key.
  auto it = state.keys.find(name);
  if (it == state.keys.end()) return Reply::Refuse(state.unknown_key_reason);
  return Reply::Answer(KeyAnswer(it->second));
}

}  // namespace

CARDSIM_HANDLER(3, 10, Access::kBeforeLogin, ControllerType);
CARDSIM_HANDLER(7, 1, Access::kBeforeLogin, LogIn);
CARDSIM_HANDLER(7, 2, Access::kBeforeLogin, LogOut);
CARDSIM_HANDLER(3, 16, Access::kAfterLogin, ReadKey);

}  // namespace solvane::cardsim
