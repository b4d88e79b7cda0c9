#include "output.h"

#include <cstdio>
#include <iostream>
#include <sstream>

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

void PrintTable(const Report& report) {
  size_t width = 0;
  for (const auto& [key, value] : report) width = std::max(width, key.size());
  for (const auto& [key, value] : report) {
    std::cout << key << std::string(width - key.size() + 2, ' ') << TextValue(value) << "\n";
  }
}

}  // namespace

int Output::Finish(int32_t result, const std::string& what) {
  const bool ok = result == RESULT_OK;
  if (json_) {
    Report head = {{"result", Value(int64_t{result})}};
    if (const char* name = ResultName(result)) head.emplace_back("name", std::string(name));
    head.insert(head.end(), report_.begin(), report_.end());
    std::string out = JsonObject(head);
    out.insert(1, std::string("\"ok\":") + (ok ? "true" : "false") + ",");
    if (!rows_label_.empty()) {
      out.pop_back();
      out += "," + JsonString(rows_label_) + ":[";
      for (size_t i = 0; i < rows_.size(); ++i) out += (i ? "," : "") + JsonObject(rows_[i]);
      out += "]}";
    }
    std::cout << out << std::endl;
  } else {
    if (ok) {
      for (const Report& row : rows_) {
        PrintTable(row);
        std::cout << "\n";
      }
      PrintTable(report_);
      if (report_.empty() && rows_.empty()) std::cout << what << ": done\n";
    }
  }
  if (!ok) std::cerr << "ledctl: " << what << " failed: " << ResultText(result) << std::endl;
  return ok ? 0 : 1;
}

}  // namespace ledctl
