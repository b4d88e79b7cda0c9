// Result names and texts, and the per-thread last error, through the exports a host calls.
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/sdk/guarded.h"
#include "solvane/sdk/last_error.h"

namespace solvane::sdk {
namespace {

// Asks for the length with a null buffer, then reads with n + 1 bytes to leave room for the
// terminator. Both calls must report the same length.
std::string LastErrorText() {
  const int32_t n = Sdk_GetLastError(nullptr, 0);
  std::string text(static_cast<size_t>(n) + 1, '\0');
  EXPECT_EQ(n, Sdk_GetLastError(text.data(), n + 1));
  text.resize(static_cast<size_t>(n));
  return text;
}

TEST(ResultNames, EveryCodeOfTheHeaderHasItsNameAndText) {
  // The rows are expanded from the header's own list, so a code added there is tested without
  // touching this file.
  const struct {
    int32_t code;
    const char* name;
    const char* text;
  } cases[] = {
#define SOLVANE_RESULT_ROW(name, value, text) {value, #name, text},
      SOLVANE_RESULT_CODES(SOLVANE_RESULT_ROW)
#undef SOLVANE_RESULT_ROW
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.name, Sdk_GetResultName(c.code));
    EXPECT_STREQ(c.text, Sdk_GetResultText(c.code));
    // EXPECT_EQ on char pointers compares addresses, not characters: two calls must return the
    // same pointer.
    EXPECT_EQ(Sdk_GetResultText(c.code), Sdk_GetResultText(c.code)) << "a static string";
  }
  // The loop takes numbers and names from the same list and would pass if a value moved. These
  // literals pin two of the numbers that hosts may rely on.
  EXPECT_STREQ("RESULT_NO_REPLY", Sdk_GetResultName(257));
  EXPECT_STREQ("RESULT_FTP_LOGIN_FAILED", Sdk_GetResultName(271));
}

// Values without a name of their own count as card reasons up to 65535, the largest 16-bit number.
// 65536 and negative values lie outside that range and are unknown.
TEST(ResultNames, CardReasonsAndUnknownValues) {
  const struct {
    int32_t code;
    const char* name;
    const char* text;
  } cases[] = {
      {3, "RESULT_CARD_REASON", "the card refused: reason 3"},
      {258, "RESULT_CARD_REASON", "the card refused: reason 258"},  // a gap in the list
      {65535, "RESULT_CARD_REASON", "the card refused: reason 65535"},
      {65536, "RESULT_UNKNOWN", "not a result code of this SDK"},
      {-1, "RESULT_UNKNOWN", "not a result code of this SDK"},
      {INT32_MIN, "RESULT_UNKNOWN", "not a result code of this SDK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(c.name, Sdk_GetResultName(c.code));
    EXPECT_STREQ(c.text, Sdk_GetResultText(c.code));
  }
}

TEST(ResultNames, AReasonTextBelongsToItsThread) {
  // The pointer is kept, not copied, while another thread formats a different reason. With one
  // shared buffer it would then read "reason 9". The other thread copies its text into a string
  // before it ends, as the buffer belongs to that thread.
  const char* mine = Sdk_GetResultText(7);
  std::string theirs;
  std::thread other([&] { theirs = Sdk_GetResultText(9); });
  other.join();
  EXPECT_STREQ("the card refused: reason 7", mine);
  EXPECT_EQ("the card refused: reason 9", theirs);
}

TEST(LastError, CopiedWholeOrCutAtACharacterAndAlwaysTerminated) {
  SetLastError("cannot open /tmp/\xC3\xA4.png");  // "ä" is two bytes, at 17 and 18
  // 17 bytes up to the last slash, 2 for the letter and 4 for ".png". This full length is returned
  // for every valid capacity, so a caller can tell that its text was cut.
  const int32_t full = 23;
  char buffer[32];
  // The capacity includes the terminator. 24 holds all 23 bytes and 23 loses the "g". 20 leaves 19
  // bytes, just enough for the two-byte letter, while 19 leaves 18, which would split it, so the
  // text stops at 17.
  const struct {
    int32_t capacity;
    const char* written;
  } cases[] = {
      {32, "cannot open /tmp/\xC3\xA4.png"}, {24, "cannot open /tmp/\xC3\xA4.png"},
      {23, "cannot open /tmp/\xC3\xA4.pn"},  {19, "cannot open /tmp/"},  // half of "ä" dropped
      {20, "cannot open /tmp/\xC3\xA4"},     {1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    // Filling with 'x' leaves no zero byte behind, so the terminator the comparison finds must
    // come from the call.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(full, Sdk_GetLastError(buffer, c.capacity));
    EXPECT_STREQ(c.written, buffer);
  }
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(full, Sdk_GetLastError(buffer, 0));
  EXPECT_EQ('x', buffer[0]) << "capacity 0 writes nothing";
  EXPECT_EQ(full, Sdk_GetLastError(nullptr, 0));
  // A null buffer is accepted only with capacity 0, as a query for the length. Null with room
  // claimed, or a negative capacity, gives -1 and leaves the buffer alone.
  EXPECT_EQ(-1, Sdk_GetLastError(nullptr, 8));
  EXPECT_EQ(-1, Sdk_GetLastError(buffer, -1));
  EXPECT_EQ('x', buffer[0]);
}

TEST(LastError, AFailureSetsItASuccessLeavesItAndEachThreadHasItsOwn) {
  EXPECT_EQ(RESULT_NO_REPLY,
            Guarded([] { return Fail(RESULT_NO_REPLY, "no reply\r\nfrom here"); }));
  // Carriage return and line feed each become one space, hence the two spaces.
  EXPECT_EQ("no reply  from here", LastErrorText()) << "one line";

  // A cause noted on the way to a success (a retry that worked) is not the last error.
  EXPECT_EQ(RESULT_OK, Guarded([] {
              NoteCause("first attempt lost");
              return int32_t{RESULT_OK};
            }));
  EXPECT_EQ("no reply  from here", LastErrorText());

  std::string other_before, other_after;
  std::thread other([&] {
    // Read before this thread has failed at anything: it starts empty although the main thread
    // already holds an error.
    other_before = LastErrorText();
    Guarded([] { return Fail(RESULT_STORAGE_FULL, "needs 9 MB, 2 MB free"); });
    other_after = LastErrorText();
  });
  other.join();
  EXPECT_EQ("", other_before);
  EXPECT_EQ("needs 9 MB, 2 MB free", other_after);
  EXPECT_EQ("no reply  from here", LastErrorText());
}

TEST(LastError, TheCauseOfTheReturnedCodeWinsOverItsConsequences) {
  // The upload failed, then the clean-up exchange found no card either: the code returned is
  // the upload's, and so is the cause.
  Guarded([] {
    // Fail stores the code along with its text, and the code finally returned selects the text. If
    // the latest cause simply won, the lost reply would hide the quota.
    Fail(RESULT_TRANSFER_INCOMPLETE, "the FTP server answered STOR with 552 quota");
    Fail(RESULT_NO_REPLY, "no reply from 127.0.0.2:5005 within 3 s");
    return int32_t{RESULT_TRANSFER_INCOMPLETE};
  });
  EXPECT_EQ("the FTP server answered STOR with 552 quota", LastErrorText());

  // Without a cause for that code, the first one noted (the root of what followed).
  Guarded([] {
    // NoteCause takes a text without a code, so nothing here can match RESULT_INVALID_ARGUMENT and
    // the order of noting decides.
    NoteCause("cannot open /x: Permission denied");
    NoteCause("program document not written");
    return int32_t{RESULT_INVALID_ARGUMENT};
  });
  EXPECT_EQ("cannot open /x: Permission denied", LastErrorText());

  // Nothing noted: the code's own text.
  Guarded([] { return int32_t{RESULT_NO_SUCH_TASK}; });
  EXPECT_EQ("no such send task", LastErrorText());

  // An exception that escapes names itself.
  Guarded([]() -> int32_t { throw std::bad_alloc(); });
  // The part after the colon is the exception's own what() text.
  EXPECT_EQ("export failed inside: std::bad_alloc", LastErrorText());
}

TEST(LastError, NullHandlesSetItWhenTheCauseIsKnown) {
  int32_t result = 0;
  EXPECT_EQ(nullptr, Guarded(
                         [&]() -> int* {
                           // A null handle does not say why it is null. Passing &result as the
                           // last argument lets Guarded read the code once the body has run and
                           // set the last error from it.
                           result = RESULT_STORAGE_FULL;
                           return nullptr;
                         },
                         static_cast<int*>(nullptr), &result));
  EXPECT_EQ("the programs do not fit into the card's storage", LastErrorText());
}

TEST(LastError, CausesAreBoundedInLength) {
  // The bound applies to the stored text itself: the length query alone, with no buffer to limit
  // it, already reports at most 1024.
  Guarded([] { return Fail(RESULT_NO_REPLY, std::string(100000, 'a')); });
  const int32_t n = Sdk_GetLastError(nullptr, 0);
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 1024);
}

}  // namespace
}  // namespace solvane::sdk
