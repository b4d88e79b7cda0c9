/*
 * Turns a command's result, report and rows into text or JSON, and the SDK's result codes into
 * names and messages. Output gathers values until Finish or Refuse, which both go through the
 * private Print; that one picks the form, composes both streams and gives the exit status. The
 * free Print then writes them under one lock, which code that prints without an Output shares.
 */
#include "output.h"

#include <algorithm>
#include <iostream>
#include <mutex>

#include "solvane.h"

namespace ledctl {

using Json = nlohmann::ordered_json;

std::string ResultName(int32_t result) { return Sdk_GetResultName(result); }

std::string ResultMessage(int32_t result) { return Sdk_GetResultText(result); }

std::string LastCause() {
  // The first call, without a buffer, only asks for the length. The buffer gets one byte more for
  // a terminator, and the clamp keeps the final size within the length first announced, also when
  // the second call returns a negative number.
  const int32_t length = Sdk_GetLastError(nullptr, 0);
  if (length <= 0) return "";
  std::string cause(static_cast<size_t>(length) + 1, '\0');
  const int32_t got = Sdk_GetLastError(cause.data(), static_cast<int32_t>(cause.size()));
  cause.resize(static_cast<size_t>(std::clamp(got, 0, length)));
  return cause;
}

std::string SdkVersion() {
  // One byte for each part, the major number highest: 0x010203 reads "1.2.3".
  const int32_t v = Sdk_GetVersion();
  return std::to_string(v >> 16 & 0xFF) + "." + std::to_string(v >> 8 & 0xFF) + "." +
         std::to_string(v & 0xFF);
}

std::string ResultText(int32_t result) {
  return ResultName(result) + " (" + std::to_string(result) + "): " + ResultMessage(result);
}

std::string JsonLine(const Json& object) {
  // Card names and file names are bytes from outside: what is not UTF-8 shows as U+FFFD.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json FailureJson(int32_t result, const std::string& detail) {
  Json j;
  j["ok"] = false;
  j["result"] = result;
  j["name"] = ResultName(result);
  j["message"] = ResultMessage(result);
  j["detail"] = detail;
  return j;
}

namespace {

Json JsonValue(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<int64_t>(&v)) return *n;
  if (const auto* shown = std::get_if<Shown>(&v)) return shown->number;
  return std::get<std::vector<int64_t>>(v);
}

std::string TextValue(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (const auto* shown = std::get_if<Shown>(&v)) return shown->text;
  std::string out;
  const auto& list = std::get<std::vector<int64_t>>(v);
  for (size_t i = 0; i < list.size(); ++i) out += (i ? " " : "") + std::to_string(list[i]);
  return out;
}

void AddTo(Json& object, const Report& report) {
  // Assigns by key, so a repeated key keeps its last value, and a report key such as "name" would
  // replace the field Print set before.
  for (const auto& [key, value] : report) object[key] = JsonValue(value);
}

std::string Table(const Report& report) {
  // The longest key sets the column, followed by two spaces: with "area" and "pages" the width is
  // 5, so "area" is padded by three and "pages" by two.
  size_t width = 0;
  for (const auto& [key, value] : report) width = std::max(width, key.size());
  std::string out;
  for (const auto& [key, value] : report) {
    out += key + std::string(width - key.size() + 2, ' ') + TextValue(value) + "\n";
  }
  return out;
}

}  // namespace

void Print(const std::string& out_text, const std::string& err_text) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (!out_text.empty()) std::cout << out_text << std::flush;
  if (!err_text.empty()) std::cerr << err_text << std::flush;
}

int Output::Finish(int32_t result, const std::string& what, const std::string& detail) {
  // The failure status passed here is not used, since Print returns 0 for RESULT_OK.
  if (result == RESULT_OK) return Print(result, what, "", kExitFailed);
  return Print(result, what, detail.empty() ? LastCause() : detail, kExitFailed);
}

int Output::Refuse(const std::string& what, const std::string& detail) {
  return Print(RESULT_INVALID_ARGUMENT, what, detail, kExitUsage);
}

// In JSON a failure still carries the report and rows and goes to standard output, with the
// readable error on standard error. In text form a failure prints the error alone.
int Output::Print(int32_t result, const std::string& what, const std::string& detail, int failed) {
  const bool ok = result == RESULT_OK;
  std::string text;
  if (json_) {
    Json j;
    if (ok) {
      j["ok"] = true;
      j["result"] = result;
      j["name"] = ResultName(result);
    } else {
      j = FailureJson(result, detail);
    }
    AddTo(j, report_);
    // Once a label is set the list appears even without rows, as an empty array.
    if (!rows_label_.empty()) {
      Json rows = Json::array();
      for (const Report& row : rows_) {
        Json r = Json::object();
        AddTo(r, row);
        rows.push_back(std::move(r));
      }
      j[rows_label_] = std::move(rows);
    }
    text = JsonLine(j);
  } else if (ok) {
    for (const Report& row : rows_) text += Table(row) + "\n";
    text += Table(report_);
    if (report_.empty() && rows_.empty()) text += what + ": done\n";
  }
  std::string error;
  if (!ok) {
    error = "ledctl: " + what + " failed: " + ResultText(result) + "\n";
    // A cause the SDK could not tell apart from the result's own description adds nothing.
    if (!detail.empty() && detail != ResultMessage(result)) error += "  cause: " + detail + "\n";
  }
  // Qualified, because the member function of the same name hides the free one.
  ledctl::Print(text, error);
  return ok ? 0 : failed;
}

}  // namespace ledctl
