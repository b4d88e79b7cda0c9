// What ledctl prints: a table for people, or JSON alone for scripts.
#ifndef SOLVANE_TOOLS_LEDCTL_OUTPUT_H_
#define SOLVANE_TOOLS_LEDCTL_OUTPUT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ledctl {

// One value of a report: text, a number, or a list of numbers.
using Value = std::variant<std::string, int64_t, std::vector<int64_t>>;
using Report = std::vector<std::pair<std::string, Value>>;

// Collects one command's outcome and prints it once, in the chosen form.
class Output {
 public:
  explicit Output(bool json) : json_(json) {}

  void Add(std::string key, Value value) { report_.emplace_back(std::move(key), std::move(value)); }
  // A list of reports (search results, pages written), printed in JSON under `label`.
  void StartRows(std::string label) { rows_label_ = std::move(label); }
  void AddRow(Report row) { rows_.push_back(std::move(row)); }

  // Prints the report and returns the exit status: 0, or 1 when `result` is a failure.
  int Finish(int32_t result, const std::string& what);

 private:
  bool json_;
  std::string rows_label_;  // empty: no list
  Report report_;
  std::vector<Report> rows_;
};

// "RESULT_NO_CONNECTION (259)", or "card reason code 4660" for a card's own code.
std::string ResultText(int32_t result);
const char* ResultName(int32_t result);

std::string JsonString(const std::string& text);

// Writes whole blocks of text, each stream flushed, under one lock for the process, so that
// lines from different threads (the card list and the commands of `ledctl serve`) never mix.
void Print(const std::string& out_text, const std::string& err_text = "");

}  // namespace ledctl

#endif  // SOLVANE_TOOLS_LEDCTL_OUTPUT_H_
