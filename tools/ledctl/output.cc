#include "output.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "solvane.h"

namespace ledctl {

const char* ResultName(int32_t result) {
  switch (result) {
#define LEDCTL_RESULT_NAME(name, value, text) \
  case value:                                 \
    return #name;
    SOLVANE_RESULT_CODES(LEDCTL_RESULT_NAME)
#undef LEDCTL_RESULT_NAME
  }
  return nullptr;
}

std::string ResultText(int32_t result) {
  const char* name = ResultName(result);
  if (name == nullptr) return "card reason code " + std::to_string(result);
  return std::string(name) + " (" + std::to_string(result) + ")";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

std::string JsonValue(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return JsonString(*s);
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  std::string out = "[";
  const auto& list = std::get<std::vector<int64_t>>(v);
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + std::to_string(list[i]);
  return out + "]";
}

std::string TextValue(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  std::string out;
  const auto& list = std::get<std::vector<int64_t>>(v);
  for (size_t i = 0; i < list.size(); ++i) out += (i ? " " : "") + std::to_string(list[i]);
  return out;
}

std::string JsonObject(const Report& report) {
  std::string out = "{";
  for (size_t i = 0; i < report.size(); ++i) {
    out += (i ? "," : "") + JsonString(report[i].first) + ":" + JsonValue(report[i].second);
  }
  return out + "}";
}

std::string Table(const Report& report) {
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

int Output::Finish(int32_t result, const std::string& what) {
  const bool ok = result == RESULT_OK;
  std::string text;
  if (json_) {
    Report head = {{"result", Value(int64_t{result})}};
    if (const char* name = ResultName(result)) head.emplace_back("name", std::string(name));
    head.insert(head.end(), report_.begin(), report_.end());
    text = JsonObject(head);
    text.insert(1, std::string("\"ok\":") + (ok ? "true" : "false") + ",");
    if (!rows_label_.empty()) {
      text.pop_back();
      text += "," + JsonString(rows_label_) + ":[";
      for (size_t i = 0; i < rows_.size(); ++i) text += (i ? "," : "") + JsonObject(rows_[i]);
      text += "]}";
    }
    text += "\n";
  } else if (ok) {
    for (const Report& row : rows_) text += Table(row) + "\n";
    text += Table(report_);
    if (report_.empty() && rows_.empty()) text += what + ": done\n";
  }
  Print(text, ok ? "" : "ledctl: " + what + " failed: " + ResultText(result) + "\n");
  return ok ? 0 : 1;
}

}  // namespace ledctl
