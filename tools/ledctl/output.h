// What ledctl prints: a table for people, or JSON alone for scripts.
#ifndef SOLVANE_TOOLS_LEDCTL_OUTPUT_H_
#define SOLVANE_TOOLS_LEDCTL_OUTPUT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ledctl {

// A number that people read as words or in another base ("on", "0x0358"); JSON keeps the number,
// which is what a script compares.
struct Shown {
  int64_t number;
  std::string text;
};

// One value of a report: text, a number, a list of numbers, or a number shown as text.
using Value = std::variant<std::string, int64_t, std::vector<int64_t>, Shown>;
using Report = std::vector<std::pair<std::string, Value>>;

// Exit statuses: 1 when an operation failed, 2 when the command line was wrong, before anything
// was sent.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Collects one command's outcome and prints it once, in the chosen form.
class Output {
 public:
  explicit Output(bool json) : json_(json) {}

  void Add(std::string key, Value value) { report_.emplace_back(std::move(key), std::move(value)); }
  // A list of reports (search results, pages written), printed in JSON under `label`.
  void StartRows(std::string label) { rows_label_ = std::move(label); }
  void AddRow(Report row) { rows_.push_back(std::move(row)); }

  // Prints the report and returns the exit status: 0, or 1 when `result` is a failure. A
  // failure carries its name, its description and its cause: `detail` when given, otherwise the
  // cause the SDK kept for this thread's last failed call (so call this on the thread that made
  // it).
  int Finish(int32_t result, const std::string& what, const std::string& detail = "");
  // A command line ledctl itself refuses before anything is sent: RESULT_INVALID_ARGUMENT with
  // `detail` as the reason, and the usage exit status.
  int Refuse(const std::string& what, const std::string& detail);

 private:
  int Print(int32_t result, const std::string& what, const std::string& detail, int failed);

  bool json_;
  std::string rows_label_;  // empty: no list
  Report report_;
  std::vector<Report> rows_;
};

// A result as people read it: "RESULT_NO_CONNECTION (259): no connection to the card", or
// "RESULT_CARD_REASON (3): the card refused: reason 3" for a card's own code.
std::string ResultText(int32_t result);
// The result's name and description, as the SDK gives them.
std::string ResultName(int32_t result);
std::string ResultMessage(int32_t result);
// The cause of this thread's last failed SDK call; empty when the SDK kept none.
std::string LastCause();

// The SDK library's version, "1.0.0".
std::string SdkVersion();

// The JSON object of a failure: ok, result, name, message, detail.
nlohmann::ordered_json FailureJson(int32_t result, const std::string& detail);

// One JSON object on one line, as the streams of `ledctl serve --json` carry it.
std::string JsonLine(const nlohmann::ordered_json& object);

// Writes whole blocks of text, each stream flushed, under one lock for the process, so that
// lines from different threads (the card list and the commands of `ledctl serve`) never mix.
void Print(const std::string& out_text, const std::string& err_text = "");

}  // namespace ledctl

#endif  // SOLVANE_TOOLS_LEDCTL_OUTPUT_H_
