/*
 * Checks how settings come from the environment, how long they hold, and how exceptions are kept
 * inside the exports. ReadSettings looks at the environment on each call and falls back to a
 * default for a value that is unset or malformed. Sdk_Init takes such a snapshot only when the
 * start count leaves zero, so changed variables have no effect until the matching releases and a
 * new start. Guarded turns an exception into a failure value.
 */
#include "solvane/sdk/lifecycle.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/sdk/guarded.h"
#include "solvane/sdk/settings.h"

namespace solvane::sdk {
namespace {

// Each test runs in a process of its own, so the environment it sets stays its own.

TEST(Settings, DefaultsWhenNothingIsSet) {
  // Variables inherited from the shell that runs the tests would otherwise hide the defaults.
  for (const char* name : {"SOLVANE_FTP_USER", "SOLVANE_FTP_PASSWORD", "SOLVANE_CODEPAGE",
                           "SOLVANE_LOG_DIR", "SOLVANE_LOGIN_KEY"}) {
    unsetenv(name);
  }
  Settings s = ReadSettings();
  EXPECT_EQ("miravo_guest", s.ftp_user);
  EXPECT_EQ("plaxi_wrenk", s.ftp_password);
  EXPECT_EQ("UTF-8", s.code_page);
  EXPECT_FALSE(s.log_dir.empty());  // the test program's own directory
  EXPECT_EQ(kDefaultLoginValues, s.login_values);
}

TEST(Settings, ReadsEachVariable) {
  setenv("SOLVANE_FTP_USER", "ops", 1);
  setenv("SOLVANE_FTP_PASSWORD", "s3cret", 1);
  setenv("SOLVANE_CODEPAGE", "GBK", 1);
  setenv("SOLVANE_LOG_DIR", "/var/log/leds", 1);
  setenv("SOLVANE_LOGIN_KEY", "00112233445566778899aabbccddeeff", 1);
  Settings s = ReadSettings();
  EXPECT_EQ("ops", s.ftp_user);
  EXPECT_EQ("s3cret", s.ftp_password);
  EXPECT_EQ("GBK", s.code_page);
  EXPECT_EQ("/var/log/leds", s.log_dir);
  // The 32 hex digits are 16 bytes, dealt out in order as 4, 2, 2, 4 and 4. So 00112233 fills the
  // first value and 4455 the second.
  const LoginValues expected = {{0x00, 0x11, 0x22, 0x33},
                                {0x44, 0x55},
                                {0x66, 0x77},
                                {0x88, 0x99, 0xAA, 0xBB},
                                {0xCC, 0xDD, 0xEE, 0xFF}};
  EXPECT_EQ(expected, s.login_values);
}

TEST(Settings, MalformedValuesKeepTheirDefaults) {
  setenv("SOLVANE_CODEPAGE", "NO-SUCH-PAGE", 1);
  // Too short, too long (34 digits), and the right length with digits that are not hex. A bad key
  // is dropped whole: in the last one only the first byte is spoilt, yet no other byte of it is
  // used.
  for (const char* key :
       {"0011", "00112233445566778899aabbccddeeffaa", "zz112233445566778899aabbccddeeff"}) {
    SCOPED_TRACE(key);
    setenv("SOLVANE_LOGIN_KEY", key, 1);
    Settings s = ReadSettings();
    EXPECT_EQ(kDefaultLoginValues, s.login_values);
    EXPECT_EQ("UTF-8", s.code_page);
  }
}

TEST(Lifecycle, InitIsCountedAndReleaseReturnsZero) {
  // The start count runs 1, 2, 1, 0, 0, 1 through this test.
  setenv("SOLVANE_FTP_USER", "first", 1);
  Sdk_Init();
  EXPECT_EQ("first", CurrentSettings().ftp_user);
  setenv("SOLVANE_FTP_USER", "second", 1);
  Sdk_Init();  // counted only: the settings stay those of the first start
  EXPECT_EQ("first", CurrentSettings().ftp_user);
  EXPECT_EQ(0, Sdk_Release());
  EXPECT_TRUE(IsStarted());
  EXPECT_EQ(0, Sdk_Release());
  EXPECT_FALSE(IsStarted());
  EXPECT_EQ(0, Sdk_Release());  // one too many is harmless
  // The surplus release did not push the count below zero, so this one start is enough to read the
  // environment again and pick up "second".
  Sdk_Init();
  EXPECT_EQ("second", CurrentSettings().ftp_user);
  Sdk_Release();
}

TEST(Guarded, TurnsAnEscapingExceptionIntoTheFailureResult) {
  // The return type is written out because a lambda that only throws would be deduced as void,
  // leaving Guarded no result type.
  EXPECT_EQ(RESULT_INTERNAL_ERROR, Guarded([]() -> int32_t { throw std::bad_alloc(); }));
  int dummy = 0;
  // Throwing an int shows that exceptions not derived from std::exception are caught too.
  EXPECT_EQ(nullptr, Guarded([]() -> int* { throw 42; }, static_cast<int*>(nullptr)));
  EXPECT_EQ(&dummy, Guarded([&]() -> int* { return &dummy; }, static_cast<int*>(nullptr)));
  EXPECT_STREQ("RESULT_NO_REPLY", ResultName(257));
  EXPECT_STREQ("RESULT_CARD_REASON", ResultName(258));
}

}  // namespace
}  // namespace solvane::sdk
