#include "solvane/delivery/switch_schedule.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "solvane.h"

#include "solvane/composition/document.h"
#include "solvane/delivery/card_steps.h"
#include "solvane/delivery/send_programs.h"
#include "solvane/ftp/ftp_task_client.h"
#include "solvane/sdk/last_error.h"
#include "solvane/sdk/settings.h"

namespace solvane::delivery {

namespace {

// Two calls in one process would write the same local file: one at a time.
std::mutex schedule_file_mu;

// Writes through a temporary name, so a failed write never leaves a half file under the real
// one, and an old file is never taken for the new one.
bool WriteWhole(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary = composition::TemporaryName(path.parent_path(), ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  if (!composition::MoveReplacing(temporary, path)) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  return true;
}

}  // namespace

std::string ScheduleDocument(const std::array<const char*, kSwitchTimes>& times) {
  namespace pt = boost::property_tree;
  pt::ptree document;
  int tasks = 0;
  document.put("id.id", "1");
  document.put("type.type", "sch");
  for (size_t i = 0; i < times.size(); ++i) {
    if (times[i] == nullptr || times[i][0] == '\0') continue;
    // Keys are paths to put(): a section is added by hand so no text is read as a path.
    pt::ptree task;
    task.push_back({"sch_start_time", pt::ptree(times[i])});
    task.push_back({"CmdGroup", pt::ptree("03")});
    task.push_back({"Cmd", pt::ptree("04")});
    task.push_back({"ScreenStatus", pt::ptree(i % 2 == 0 ? "1" : "0")});
    document.push_back({"task" + std::to_string(tasks++), std::move(task)});
  }
  if (tasks == 0) return "";
  std::ostringstream lf;
  pt::write_ini(lf, document);
  std::string text;
  for (char c : lf.str()) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

Result SwitchOnTime(const char* card_address, const std::array<const char*, kSwitchTimes>& times) {
  // A line break in a time would add lines of its own to the card's schedule.
  for (const char* time : times) {
    if (time != nullptr && std::strpbrk(time, "\r\n") != nullptr) {
      return sdk::Fail(RESULT_INVALID_ARGUMENT, "a switch time holds a line break");
    }
  }
  std::string document;
  try {
    document = ScheduleDocument(times);
  } catch (const std::exception& e) {
    return sdk::Fail(RESULT_INTERNAL_ERROR, std::string("the schedule document: ") + e.what());
  }
  if (document.empty()) return sdk::Fail(RESULT_NO_SWITCH_TIME, "all eight switch times are empty");
  protocol::CClientPeer peer;
  std::string storage;
  if (Result r = OpenAndReadStorage(peer, card_address, &storage); r != RESULT_OK) return r;

  std::lock_guard lock(schedule_file_mu);
  const std::filesystem::path local = sdk::CurrentSettings().log_dir / kScheduleFileName;
  if (!WriteWhole(local, document)) {
    return sdk::Fail(RESULT_TRANSFER_INCOMPLETE,
                     "cannot write the schedule file " + local.string() + " (SOLVANE_LOG_DIR)");
  }

  ftp::CFtpTaskClient client;
  const FtpAccount account = CurrentFtpAccount();
  if (!client.Login(card_address, kCardFtpPort, account.user, account.password, "")) {
    return RESULT_TRANSFER_INCOMPLETE;
  }
  client.NegotiateUtf8();
  const bool stored =
      client.PutFile(local, "/" + storage + "/miravoqt/schedules/" + kScheduleFileName, true);
  client.Quit();
  return stored ? RESULT_OK : RESULT_TRANSFER_INCOMPLETE;
}

}  // namespace solvane::delivery
