/*
 * Keeps the process-wide map from command to handler, and holds small helpers that encode or read
 * card data. Registration and lookup share one mutex, but the entry that FindHandler returns is
 * read after the lock is released.
 */
#include <cstring>
#include <mutex>

#include "tools/cardsim/handlers.h"

namespace solvane::cardsim {

namespace {

struct Table {
  std::mutex mu;
  std::map<uint16_t, HandlerEntry> entries;  // key: group << 8 | code
};

// Built on the first call, so static initialisers in other sources can register whatever order
// they run in.
Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace

bool RegisterHandler(uint8_t group, uint8_t code, Access access, Handler handle) {
  Table& t = TheTable();
  std::lock_guard lock(t.mu);
  // Command 4/33 gets the key 4 * 256 + 33 = 1057.
  t.entries[static_cast<uint16_t>(group << 8 | code)] = {handle, access};
  return true;
}

const HandlerEntry* FindHandler(uint8_t group, uint8_t code) {
  Table& t = TheTable();
  std::lock_guard lock(t.mu);
  auto it = t.entries.find(static_cast<uint16_t>(group << 8 | code));
  return it == t.entries.end() ? nullptr : &it->second;  // entries never move once made
}

Bytes KeyAnswer(const KeyValue& value) {
  Bytes data;
  if (const int32_t* number = std::get_if<int32_t>(&value)) {
    const uint32_t v = static_cast<uint32_t>(*number);
    // Type 1, then the number in little-endian order: 258 gives 1, 2, 1, 0, 0.
    data = {1, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
  } else {
    const std::string& text = std::get<std::string>(value);
    data.assign(text.size() + 2, 0);  // type 0, the text, its terminator
    std::memcpy(data.data() + 1, text.data(), text.size());
  }
  return data;
}

// Grows `out` when needed but does not shrink it. Longer text is cut at `width`; after shorter
// text the field's old bytes stay.
void PutText(Bytes& out, size_t at, const std::string& text, size_t width) {
  if (out.size() < at + width) out.resize(at + width);
  std::memcpy(out.data() + at, text.data(), std::min(text.size(), width));
}

std::string WorkingStorage(const CardState& state) {
  auto it = state.keys.find("work_path_at");
  if (it == state.keys.end()) return "";
  // A key that holds a number counts as not set.
  const std::string* text = std::get_if<std::string>(&it->second);
  return text != nullptr ? *text : "";
}

}  // namespace solvane::cardsim
