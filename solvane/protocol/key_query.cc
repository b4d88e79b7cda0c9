#include "solvane/protocol/key_query.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "solvane.h"

#include "solvane/sdk/last_error.h"
#include "solvane/util/bytes.h"

namespace solvane::protocol {

namespace {

constexpr uint8_t kTypeText = 0;
constexpr uint8_t kTypeInt = 1;
// One type byte and 128 bytes of value.
constexpr size_t kAnswerSize = 1 + kKeyTextBufferSize;

// Runs the query; on success `answer` holds the type byte and `*length` (at least 1) the bytes.
// A longer answer is 262, not cut: its value would come back changed and look whole.
Result Query(std::string_view name, CLedPacket& peer, std::span<uint8_t, kAnswerSize> answer,
             uint32_t* length) {
  if (name.empty() || name.size() > kKeyNameField) {
    return sdk::Fail(RESULT_INVALID_ARGUMENT,
                     "a key name takes 1 to " + std::to_string(kKeyNameField) + " bytes");
  }
  uint8_t request[kKeyNameField] = {};
  std::memcpy(request, name.data(), name.size());
  uint32_t n = 0;
  if (Result r = ExecuteQuery(peer, kKeyQueryGroup, kKeyQueryCode, request, answer, &n);
      r != RESULT_OK) {
    if (r == RESULT_NO_REPLY) return r;  // the exchange said why
    return sdk::Fail(r, peer.Describe() + " refused the key \"" + std::string(name) + "\": " +
                            (sdk::IsCardReason(r) ? "reason " + std::to_string(r)
                                                  : std::string(sdk::ResultText(r))));
  }
  if (n == 0) {
    return sdk::Fail(RESULT_UNEXPECTED_REPLY, peer.Describe() + " answered the key \"" +
                                                  std::string(name) + "\" with no value");
  }
  *length = n;
  return RESULT_OK;
}

}  // namespace

Result ReadKeyInt(std::string_view name, CLedPacket& peer, int32_t* value) {
  if (value == nullptr) return RESULT_INVALID_ARGUMENT;
  uint8_t answer[kAnswerSize] = {};
  uint32_t n = 0;
  if (Result r = Query(name, peer, answer, &n); r != RESULT_OK) return r;
  if (answer[0] != kTypeInt) {
    return sdk::Fail(RESULT_KEY_TYPE_MISMATCH,
                     "the key \"" + std::string(name) + "\" holds text, a number was asked for");
  }
  if (n < 5) {
    return sdk::Fail(RESULT_UNEXPECTED_REPLY,
                     "the number of the key \"" + std::string(name) + "\" is cut short");
  }
  *value = static_cast<int32_t>(util::GetLe32(answer + 1));
  return RESULT_OK;
}

Result ReadKeyText(std::string_view name, CLedPacket& peer, std::span<char> text) {
  if (text.size() < kKeyTextBufferSize) return RESULT_INVALID_ARGUMENT;
  uint8_t answer[kAnswerSize] = {};
  uint32_t n = 0;
  if (Result r = Query(name, peer, answer, &n); r != RESULT_OK) return r;
  if (answer[0] != kTypeText) {
    return sdk::Fail(RESULT_KEY_TYPE_MISMATCH,
                     "the key \"" + std::string(name) + "\" holds a number, text was asked for");
  }
  // The text ends at its terminator, at the end of the answer, or after 127 characters.
  const uint8_t* value = answer + 1;
  const size_t available = std::min<size_t>(n - 1, kKeyTextMax);
  const size_t length = static_cast<size_t>(std::find(value, value + available, 0) - value);
  std::memcpy(text.data(), value, length);
  text[length] = '\0';
  return RESULT_OK;
}

}  // namespace solvane::protocol
