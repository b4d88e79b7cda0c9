// The cardsim program in server mode and as a fleet, run as host programs run it.
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "solvane/platform/tick.h"
#include "tests/cardsim/host_side.h"

namespace solvane::cardsim {
namespace {

using testing::HostLink;
using testing::HostListener;
using testing::ReceivedFrame;

// The program with its standard error in a file; ended by pid.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args)
      : log_(std::string(::testing::TempDir()) + "cardsim-" + std::to_string(::getpid()) + "-" +
             std::to_string(platform::TickCount()) + ".err") {
    std::vector<std::string> all = {CARDSIM_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    // posix_spawn needs the null at the end. The pointers lead into the strings of all, which must
    // not change until the spawn has returned.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A pid of -1 stands for no child: running() is then false and the destructor has nothing to
    // kill.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Reaps the killed child, which would otherwise stay a zombie for the rest of the test run.
      waitpid(pid_, nullptr, 0);
    }
    ::unlink(log_.c_str());
  }
  bool running() const { return pid_ > 0; }

  std::string Errors() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Reads the whole file anew every 20 ms, so a line written before the call counts as well.
  bool WaitForError(const std::string& line, uint32_t timeout_ms) const {
    const uint32_t from = platform::TickCount();
    while (Errors().find(line) == std::string::npos) {
      if (platform::TickCount() - from > timeout_ms) return false;
      platform::SleepMillis(20);
    }
    return true;
  }
  // The exit status after SIGTERM, or -1 when it did not exit within `timeout_ms`.
  int Terminate(uint32_t timeout_ms) {
    kill(pid_, SIGTERM);
    const uint32_t from = platform::TickCount();
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped and its pid may be given to another process, so the destructor must
        // not signal it.
        pid_ = -1;
        // A death by signal n gives 128 + n, such as 137 for SIGKILL, so an expected 0 means an
        // orderly exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (platform::TickCount() - from > timeout_ms) return -1;
      platform::SleepMillis(10);
    }
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

TEST(Program, FleetAnnouncesItselfOnceAllAreConnectedAndEndsCleanlyOnSigterm) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  Program fleet({"--fleet", "20", "--server", host.address(), "--source", "127.0.9.121-127.0.9.122",
                 "--heartbeat-s", "0.2"});
  // Terminate signals pid_ without looking at it, so the test has to stop here if the spawn
  // failed.
  ASSERT_TRUE(fleet.running());
  std::vector<std::unique_ptr<HostLink>> links;
  std::map<std::string, int> per_source;
  for (int i = 0; i < 20; ++i) {
    links.push_back(host.Accept(5000));
    ASSERT_NE(nullptr, links.back()) << fleet.Errors();
    // The cards may connect in any order, so connections are counted per source address: 20 cards
    // over two addresses make 10 each.
    ++per_source[platform::FormatIpv4(links.back()->peer())];
  }
  EXPECT_EQ((std::map<std::string, int>{{"127.0.9.121", 10}, {"127.0.9.122", 10}}), per_source);
  EXPECT_TRUE(
      fleet.WaitForError("cardsim: fleet of 20 cards connected to " + host.address() + "\n", 3000))
      << fleet.Errors();
  for (auto& link : links) {
    ReceivedFrame beat;
    EXPECT_TRUE(link->NextHeartbeat(1000, &beat));
    EXPECT_EQ(101u, beat.raw.size());
  }
  EXPECT_EQ(0, fleet.Terminate(3000));
  // Heartbeats still on their way are queued while waiting, so late ones do not hide the close.
  for (auto& link : links) EXPECT_TRUE(link->WaitForClose(1000));
}

TEST(Program, OneCardInServerModeFromItsFlags) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  Program card({"--address", "127.0.9.123", "--no-udp", "--server", host.address(),
                "--heartbeat-kind", "48", "--no-heartbeat-name", "--heartbeat-s", "0.2"});
  ASSERT_TRUE(card.running());
  std::unique_ptr<HostLink> link = host.Accept(5000);
  ASSERT_NE(nullptr, link) << card.Errors();
  EXPECT_EQ("127.0.9.123", platform::FormatIpv4(link->peer()));
  ReceivedFrame first, second;
  ASSERT_TRUE(link->NextHeartbeat(1000, &first));
  ASSERT_TRUE(link->NextHeartbeat(1000, &second));  // well within the default 20 s
  // With these flags the heartbeat has 85 unescaped bytes; the fleet's cards, started with neither
  // --heartbeat-kind nor --no-heartbeat-name, send 101.
  EXPECT_EQ(85u, first.raw.size());
  EXPECT_EQ(0, card.Terminate(3000));
  EXPECT_TRUE(link->WaitForClose(1000));
}

}  // namespace
}  // namespace solvane::cardsim
