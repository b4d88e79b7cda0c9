/*
 * Builds the XML task documents for a card and gives them the ids and names they are stored under.
 * Relay details are checked and copied into a Relay first, and the batch builder then writes them
 * into the entry for each file. Both builders grow a tree of elements and turn it into text only
 * at the end. One task id ties the steps together: it goes into the document's text and also forms
 * the local file name and the relay path, so the same id must be passed to each. The only state
 * kept between calls is the id counter.
 */
#include "solvane/server/task_document.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "solvane.h"

#include "solvane/composition/document.h"
#include "solvane/protocol/card_session.h"
#include "solvane/sdk/last_error.h"

namespace solvane::server {

namespace {

using composition::AddChild;
using composition::AddText;
using composition::Element;

constexpr uint32_t kTaskIdRange = 32768;

// Read no further than one byte past the field: a longer text is refused either way.
bool FitsField(const char* text, size_t field) {
  return text != nullptr && strnlen(text, field + 1) <= field;
}

}  // namespace

Result ParseRelay(const char* address, int32_t port, const char* user, const char* password,
                  Relay* relay) {
  // The address is parsed straight into the relay, so a call refused later for its user or
  // password may already have changed the ip; use the relay only after RESULT_OK.
  if (protocol::ParseAddressText(address, "the relay address", &relay->ip) != RESULT_OK) {
    return RESULT_INVALID_ARGUMENT;
  }
  if (!FitsField(user, kRelayTextField) || !FitsField(password, kRelayTextField)) {
    // The password's length only: its text stays out of every cause.
    return sdk::Fail(RESULT_INVALID_ARGUMENT,
                     "the relay user and password must be given and take at most " +
                         std::to_string(kRelayTextField) + " bytes each");
  }
  relay->address = address;
  relay->port = static_cast<uint16_t>(port);
  relay->user = user;
  relay->password = password;
  return RESULT_OK;
}

std::string ProgramDestination(const std::string& relay_path) {
  if (relay_path.find(".xml") == std::string::npos) return "";
  // For example, "/program/a.xml" gives "/program", while "/a.xml" gives an empty text because
  // nothing precedes its only slash.
  const size_t slash = relay_path.rfind('/');
  return slash == std::string::npos ? "" : relay_path.substr(0, slash);
}

std::string BatchTaskDocument(uint32_t task_id, const Relay& relay,
                              const std::vector<BatchFile>& files) {
  Element document;
  Element* tasks = AddChild(&document, "tasks");
  Element* task = AddChild(tasks, "task");
  AddText(task, "id", std::to_string(task_id));
  AddText(task, "type", "batch");
  AddText(task, "CmdGroup", "04");
  AddText(task, "Cmd", "21");
  for (const BatchFile& f : files) {
    Element* para = AddChild(task, "para");
    AddText(para, "ip", relay.address);
    AddText(para, "port", std::to_string(relay.port));
    AddText(para, "user", relay.user);
    AddText(para, "pwd", relay.password);
    AddText(para, "srcurl", f.relay_path);
    AddText(para, "desturl", f.destination);
    AddText(para, "size", std::to_string(f.size));
  }
  return composition::DocumentText(document);
}

std::optional<std::string> ScheduleTaskDocument(uint32_t task_id,
                                                const std::array<const char*, 8>& times) {
  Element document;
  Element* tasks = AddChild(&document, "tasks");
  bool any = false;
  // The slot index decides on or off, so skipping a null time must not renumber the rest: with
  // only times[1] present, the single task carries ScreenStatus 0. All tasks written here share
  // one id.
  for (size_t i = 0; i < times.size(); ++i) {
    if (times[i] == nullptr) continue;
    any = true;
    Element* task = AddChild(tasks, "task");
    AddText(task, "id", std::to_string(task_id));
    AddText(task, "type", "sch");
    AddText(task, "sch_start_time", times[i]);
    AddText(task, "CmdGroup", "03");
    AddText(task, "Cmd", "04");
    AddText(AddChild(task, "para"), "ScreenStatus", i % 2 == 0 ? "1" : "0");
  }
  if (!any) return std::nullopt;
  return composition::DocumentText(document);
}

uint32_t NextTaskId() {
  // A random start keeps ids of successive host runs apart on a shared relay; the counter keeps
  // the deliveries of this run apart, even those started in the same second.
  static std::atomic<uint32_t> next{std::random_device{}() % kTaskIdRange};
  // The counter's own overflow leaves no gap, since 32768 divides 2^32: 4294967295 gives 32767 and
  // the next value, 0, gives 0.
  return next.fetch_add(1) % kTaskIdRange;
}

std::string TaskFileName(uint32_t task_id) { return std::to_string(task_id) + ".xml"; }
std::string TaskRelayPath(uint32_t task_id) { return "/task/" + TaskFileName(task_id); }

std::optional<std::filesystem::path> WriteTaskDocument(const std::filesystem::path& dir,
                                                       uint32_t task_id, const std::string& text) {
  const std::filesystem::path temporary = composition::TemporaryName(dir, ".tmp");
  const std::filesystem::path path = dir / TaskFileName(task_id);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes what is still buffered, so the check below also catches a write that fails
    // only then, as well as a failed open.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return std::nullopt;
    }
  }
  if (!composition::MoveReplacing(temporary, path)) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::nullopt;
  }
  return path;
}

}  // namespace solvane::server
