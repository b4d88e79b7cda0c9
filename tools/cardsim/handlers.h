// The virtual card's command table. Each command the card understands is one handler,
// registered from its own file with CARDSIM_HANDLER; the card looks handlers up by group and
// code for every valid frame it receives.
#ifndef SOLVANE_TOOLS_CARDSIM_HANDLERS_H_
#define SOLVANE_TOOLS_CARDSIM_HANDLERS_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "solvane/composition/screen_picture.h"
#include "solvane/platform/socket.h"
#include "solvane/sdk/login_values.h"

namespace solvane::cardsim {

class ArrivalDigests;
class TaskRunner;

using Bytes = std::vector<uint8_t>;
using KeyValue = std::variant<int32_t, std::string>;

struct Storage {
  std::string name;  // "flash", "sd", "usb1", "emmc"
  uint64_t total_bytes = 0;
  // Free while the storage's folder under `ftp_root` is empty. What is stored there takes from
  // it and what is deleted gives it back: the space answer (4/33) reports what is left, and the
  // FTP service refuses an upload that would take more.
  uint64_t free_bytes = 0;
  uint64_t cleanup_bytes = 0;  // what a clean-up request (3/29) frees
};

// Everything a handler may read or change. Handlers run with the card's lock held.
struct CardState {
  std::array<uint8_t, 16> identifier = {};
  std::array<uint8_t, 16> name = {};  // text, zero-padded
  uint16_t controller_type = 0x0158;
  // The network settings the card states in search answers and changes on 2/2, 2/9, 2/10.
  // They do not move the card's sockets.
  platform::Ipv4 address;
  platform::Ipv4 netmask{{255, 255, 255, 0}};
  platform::Ipv4 gateway;
  uint8_t address_mode = 1;  // 1 static, 0 automatic
  std::map<std::string, KeyValue> keys;
  std::vector<Storage> storages;
  sdk::LoginValues login_values = sdk::kDefaultLoginValues;
  // Reasons of the card's own refusals.
  uint16_t bad_login_reason = 1;
  uint16_t not_logged_in_reason = 2;
  uint16_t unknown_key_reason = 3;
  uint16_t unknown_command_reason = 4;
  // The card's FTP root (empty without an FTP service) and what its play sequence found.
  std::string ftp_root;
  std::string play_status = "{}";
  std::string status_file;
  std::string screen_file;
  // With `screen_file`: the start of the last program played, drawn from its files (empty
  // before any), and the first page of each dynamic area shown, by area number, drawn over it.
  composition::ScreenImage played_screen;
  struct ShownArea {
    int x = 0, y = 0, width = 0, height = 0;
    uint8_t kind = 0;
    Bytes first_page;  // the record, empty for an area without pages
  };
  std::map<int, ShownArea> shown_areas;
  std::string pending_list;       // the list named by 128/1
  uint16_t bad_list_reason = 48;  // a list that fails the card's checks
  // Relay tasks (4/16 notify, 4/20 progress, 4/22 cancel), run by the card; null where the
  // card takes none (the fleet), which refuses them as unknown commands. The task's id is the
  // number its document is named after ("/task/<id>.xml"); the progress of an id the card has
  // not heard of is 0 %. A batch task stores each file under the working storage's
  // "miravoqt" folder: at "desturl/<name of srcurl>", or at srcurl when desturl is empty. A
  // schedule task sets "ScreenSchedule" to its times in document order with the screen
  // status each switches to: "07:30=1;22:00=0".
  TaskRunner* tasks = nullptr;
  // Digests taken of files as they arrive in the storage; null where nothing watches it.
  ArrivalDigests* arrivals = nullptr;
};

enum class Transport { kTcp, kUdp };

// One valid frame as the card received it.
struct Request {
  Transport transport = Transport::kTcp;
  uint16_t local_port = 0;  // 5005, 6007 or 5007
  std::string from;         // the sender's address, dotted
  bool long_frame = false;
  uint8_t group = 0;
  uint8_t code = 0;
  Bytes payload;
  uint16_t controller_type = 0;
  uint16_t sequence = 0;
  bool broadcast_flag = false;
  int64_t time_ms = 0;  // wall clock, milliseconds since 1970
};

// What the card does about a request.
struct Reply {
  enum class Kind { kAck, kRefuse, kAnswer, kCode, kSilent, kClose };
  Kind kind = Kind::kAck;
  uint16_t reason = 0;  // kRefuse
  uint8_t code = 0;     // kCode: the reply's command code
  Bytes data;           // kAnswer: the answer data; kCode: the payload as it stands

  static Reply Ack() { return {}; }
  static Reply Refuse(uint16_t reason) { return {Kind::kRefuse, reason, 0, {}}; }
  // A query answer with code request + 0x80: two unread bytes, the data length, the data.
  static Reply Answer(Bytes data) { return {Kind::kAnswer, 0, 0, std::move(data)}; }
  static Reply WithCode(uint8_t code, Bytes payload = {0, 0}) {
    return {Kind::kCode, 0, code, std::move(payload)};
  }
  static Reply Silent() { return {Kind::kSilent, 0, 0, {}}; }
  static Reply Close() { return {Kind::kClose, 0, 0, {}}; }
};

// Per TCP connection.
struct Session {
  bool logged_in = false;
};

// Who may reach a handler: commands on port 5005 after the login, the few the card answers
// before it (3/10, 7/1, 7/2), and broadcasts on the UDP ports.
enum class Access { kAfterLogin, kBeforeLogin, kBroadcast };

using Handler = Reply (*)(CardState& state, Session& session, const Request& request);

struct HandlerEntry {
  Handler handle = nullptr;
  Access access = Access::kAfterLogin;
};

// Returns true so that it can initialise a namespace-scope constant. A second handler for the
// same command replaces the first.
bool RegisterHandler(uint8_t group, uint8_t code, Access access, Handler handle);
const HandlerEntry* FindHandler(uint8_t group, uint8_t code);

// Helpers for handlers.
Bytes KeyAnswer(const KeyValue& value);  // the 3/16 answer data: type byte and value
void PutText(Bytes& out, size_t at, const std::string& text, size_t width);
// The storage the card works from (the key "work_path_at"); empty when the key is not set.
std::string WorkingStorage(const CardState& state);
// Writes the screen file, when set: the played screen (before any play, a black one of the
// ScreenWidth x ScreenHeight keys) with the shown areas' first pages over it in number order.
void RedrawScreen(const CardState& state);

}  // namespace solvane::cardsim

#define CARDSIM_CONCAT2(a, b) a##b
#define CARDSIM_CONCAT(a, b) CARDSIM_CONCAT2(a, b)
// Registers `handler` for command group/code from a static initialiser.
#define CARDSIM_HANDLER(group, code, access, handler)                                \
  [[maybe_unused]] static const bool CARDSIM_CONCAT(cardsim_registered_, __LINE__) = \
      ::solvane::cardsim::RegisterHandler(group, code, access, handler)

#endif  // SOLVANE_TOOLS_CARDSIM_HANDLERS_H_
