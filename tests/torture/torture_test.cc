// Each operation is run with its first socket or file call failing, then its second, and so on
// until it runs through: every failure must end in a documented result, never with success
// claimed for a file the server does not hold whole, and leave no thread behind. The
// sanitizer run adds that nothing leaks.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/ftp/ftp_client.h"
#include "solvane/platform/fault_injection.h"
#include "solvane/platform/socket.h"
#include "solvane/platform/tick.h"
#include "tests/support/child_process.h"
#include "tests/support/ftp_real_server.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A thread that was ending as the call returned gets a moment to be gone.
bool ThreadsBackTo(size_t count) {
  for (int i = 0; i < 200 && ThreadCount() != count; ++i) platform::SleepMillis(5);
  return ThreadCount() == count;
}

// The SDK's own codes, and the reasons the virtual card refuses with (a login it does not
// know, no login, a key it lacks, a command it lacks), which the SDK passes through.
const std::set<int32_t>& DocumentedResults() {
  static const std::set<int32_t> codes = {
#define SOLVANE_TORTURE_CODE(name, value, text) value,
      SOLVANE_RESULT_CODES(SOLVANE_TORTURE_CODE)
#undef SOLVANE_TORTURE_CODE
      1, 2, 3, 4};
  return codes;
}

// Runs `operation` with the n-th call failing for n = 1, 2, ... and hands each outcome to
// `check` with whether the failure struck. Returns the number of calls of the run that went
// through untouched.
template <class Operation, class Check>
uint64_t Torture(Operation operation, Check check) {
  (void)operation();  // once whole, so that what the SDK starts once is already there
  const size_t threads = ThreadCount();
  for (uint64_t n = 1; n < 100000; ++n) {
    platform::ArmFault(n);
    const auto outcome = operation();
    const bool struck = platform::CallsSinceArmed() >= n;
    platform::ArmFault(0);
    SCOPED_TRACE("failing call " + std::to_string(n));
    check(outcome, struck);
    EXPECT_TRUE(ThreadsBackTo(threads)) << ThreadCount() << " threads, " << threads << " before";
    if (!struck) return n - 1;
    if (::testing::Test::HasFailure()) return n;
  }
  ADD_FAILURE() << "the operation never ran through";
  return 0;
}

std::string Pattern(size_t size) {
  std::mt19937 gen(11);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Torture, AnUploadClaimsSuccessOnlyWithTheWholeFileOnTheServer) {
  testing::RealFtpServer server(testing::FtpServerKind::kPyftpdlib, "127.0.31.1");
  ASSERT_TRUE(server.started());
  const std::string bytes = Pattern(200 * 1000);
  const fs::path local = server.root_dir().parent_path() / "local.bin";
  std::ofstream(local, std::ios::binary) << bytes;
  const fs::path remote = server.up_dir() / "t.bin";
  const uint64_t calls = Torture(
      [&] {
        ftp::CFtpClient client;
        const bool ok = client.Login(server.host(), server.port(), server.user(),
                                     server.password(), "") &&
                        client.PutFile(local, "/up/t.bin", true);
        client.Quit();
        return ok;
      },
      [&](bool ok, bool struck) {
        if (ok) {
          EXPECT_EQ(bytes, ReadAll(remote));
        }
        if (!struck) {
          EXPECT_TRUE(ok);
        }
      });
  EXPECT_GT(calls, 10u);
}

// The card as a program of its own, on an address of the test's.
class CardProcess {
 public:
  explicit CardProcess(const std::string& address) : address_(address) {
    log_ = fs::temp_directory_path() / ("torture-card-" + address + ".log");
    pid_ = testing::SpawnLogged(
        {CARDSIM_PROGRAM, "--config", DEMO_CARD, "--address", address, "--no-udp"}, log_);
  }
  ~CardProcess() {
    testing::EndChild(pid_);
    std::error_code ignored;
    fs::remove(log_, ignored);
  }
  // Once it takes connections on its command port.
  bool WaitUntilListening() const {
    const platform::Ipv4 ip = *platform::ParseIpv4(address_);
    for (int i = 0; i < 200; ++i) {
      platform::Socket probe;
      if (probe.Open(platform::Socket::Type::kTcp) == 0 && probe.Connect(ip, 5005, 500) == 0) {
        return true;
      }
      platform::SleepMillis(25);
    }
    return false;
  }

 private:
  std::string address_;
  fs::path log_;
  int pid_ = -1;
};

TEST(Torture, CommandSequencesEndInADocumentedResult) {
  CardProcess card("127.0.31.2");
  ASSERT_TRUE(card.WaitUntilListening());
  const char* ip = "127.0.31.2";
  struct Outcome {
    int32_t result;
    bool values_written;
  };
  const struct {
    const char* what;
    std::function<Outcome()> run;
  } operations[] = {
      {"a query",
       [&] {
         uint8_t volume = 0xEE;
         const int32_t r = Net_GetVolume(ip, &volume);
         return Outcome{r, volume != 0xEE};
       }},
      {"several queries in one session",
       [&] {
         uint16_t type = 0, width = 0, height = 0;
         const int32_t r = Net_GetScreeninfo(ip, &type, &width, &height);
         return Outcome{r, width != 0 && height != 0};
       }},
      {"a control", [&] { return Outcome{Net_SetVolume(ip, 7), true}; }},
  };
  for (const auto& op : operations) {
    SCOPED_TRACE(op.what);
    const uint64_t calls = Torture(op.run, [](const Outcome& o, bool struck) {
      EXPECT_EQ(1u, DocumentedResults().count(o.result)) << o.result;
      if (!struck) {
        EXPECT_EQ(RESULT_OK, o.result);
      }
      if (o.result == RESULT_OK) {
        EXPECT_TRUE(o.values_written);
      }
    });
    EXPECT_GT(calls, 3u);
  }
}

}  // namespace
}  // namespace solvane
