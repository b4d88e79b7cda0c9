// Server mode under a fleet: a host that uses only the public header opens the listener, and a
// cardsim process connects N cards to it. Measures how long the fleet takes to register, the
// host's resident memory, the card list's latency, and volume round trips to one card while the
// others heartbeat, against the same round trips with a single card connected. Prints
// tab-separated figures for bench/paired.py on standard output, progress on standard error.
//   server_bench CARDSIM [N] [SOURCE_RANGE] [HEARTBEAT_S] [SAMPLES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "solvane.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles Of(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))];
  };
  return {at(0.50), at(0.99)};
}

std::string Status(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) {
      const size_t value = line.find_first_not_of(" \t", std::strlen(field));
      return value == std::string::npos ? line : line.substr(value);
    }
  }
  return "?";
}

// A /proc/self/status size ("44032 kB") in MB.
double StatusMb(const char* field) { return std::atof(Status(field).c_str()) * 1024 / 1e6; }

// The cards the listener holds that have sent a heartbeat (a non-zero identifier), with room
// for `capacity`; the identifier of one of them lands in `pick` when asked.
int32_t Registered(std::vector<CardListEntry>& entries, uint8_t* pick = nullptr) {
  const int32_t n = Server_GetCardListEx(entries.data(), static_cast<int32_t>(entries.size()));
  const size_t held = std::min(static_cast<size_t>(std::max(n, 0)), entries.size());
  int32_t registered = 0;
  for (size_t i = 0; i < held; ++i) {
    const uint8_t* id = entries[i].card_id;
    if (std::any_of(id, id + 16, [](uint8_t b) { return b != 0; })) {
      ++registered;
      if (pick != nullptr && registered == (n + 1) / 2) std::memcpy(pick, id, 16);
    }
  }
  return registered;
}

class Fleet {
 public:
  Fleet(const std::string& cardsim, int cards, int port, const std::string& source,
        int heartbeat_s) {
    std::vector<std::string> args = {cardsim, "--fleet", std::to_string(cards)};
    const std::pair<const char*, std::string> flags[] = {
        {"--server", "127.0.0.1:" + std::to_string(port)},
        {"--source", source},
        {"--heartbeat-s", std::to_string(heartbeat_s)},
        {"--key", "Volume=5"},  // what the round trips read
    };
    for (const auto& [flag, value] : flags) {
      args.push_back(flag);
      args.push_back(value);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, cardsim.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
  }
  ~Fleet() { Stop(); }
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  bool started() const { return pid_ > 0; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Waits until `want` cards are registered; the time it took, or a negative value after the
// time-out.
double AwaitRegistered(std::vector<CardListEntry>& entries, int32_t want, double timeout_s) {
  const auto start = Clock::now();
  while (Registered(entries) < want) {
    if (Ms(Clock::now() - start) > timeout_s * 1000) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Ms(Clock::now() - start);
}

// `samples` Server_GetVolume round trips to `id`, 5 ms apart so that they spread over the
// heartbeats of a second or more; failures are counted, not timed, and the first one is shown.
Percentiles VolumeRoundTrips(const uint8_t* id, int samples, int* failures) {
  std::vector<double> times;
  for (int i = 0; i < samples; ++i) {
    uint8_t volume = 0;
    const auto t = Clock::now();
    const int32_t r = Server_GetVolume(id, &volume);
    const auto took = Clock::now() - t;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (r == RESULT_OK) {
      times.push_back(Ms(took));
    } else if (++*failures == 1) {
      std::fprintf(stderr, "server_bench: Server_GetVolume: result %d\n", r);
    }
  }
  return Of(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: server_bench CARDSIM [N] [SOURCE_RANGE] [HEARTBEAT_S] [SAMPLES]\n");
    return 2;
  }
  const std::string cardsim = argv[1];
  const int cards = argc > 2 ? std::atoi(argv[2]) : 10000;
  const std::string source = argc > 3 ? argv[3] : "127.0.0.10-127.0.0.49";
  const int heartbeat_s = argc > 4 ? std::atoi(argv[4]) : 20;
  const int samples = argc > 5 ? std::atoi(argv[5]) : 200;
  if (cards < 1 || heartbeat_s < 1 || samples < 1) {
    std::fprintf(stderr, "server_bench: N, HEARTBEAT_S and SAMPLES are positive\n");
    return 2;
  }

  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in step with cardsim's lines on a terminal or pipe
  Sdk_Init();
  std::mt19937 random(std::random_device{}());
  int port = 0;
  for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
    const int candidate = std::uniform_int_distribution<int>(20000, 32000)(random);
    if (Server_Start(candidate) == RESULT_OK) port = candidate;
  }
  if (port == 0) {
    std::fprintf(stderr, "server_bench: no free port for the listener\n");
    return 1;
  }
  std::fprintf(stderr, "listener on 127.0.0.1:%d; %d cards from %s, heartbeats every %d s\n", port,
               cards, source.c_str(), heartbeat_s);
  const double before_mb = StatusMb("VmRSS:");
  std::vector<CardListEntry> entries(static_cast<size_t>(cards) + 64);
  int status = 0;

  // One card alone: the round trip the fleet's is compared with.
  Percentiles alone;
  int alone_failures = 0;
  {
    Fleet one(cardsim, 1, port, source, heartbeat_s);
    uint8_t id[16] = {};
    if (!one.started() || AwaitRegistered(entries, 1, 30) < 0) {
      std::fprintf(stderr, "server_bench: the single card did not register\n");
      return 1;
    }
    Registered(entries, id);
    alone = VolumeRoundTrips(id, samples, &alone_failures);
  }
  for (int i = 0; i < 300 && Server_GetCardListEx(nullptr, 0) > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  Fleet fleet(cardsim, cards, port, source, heartbeat_s);
  if (!fleet.started()) {
    std::fprintf(stderr, "server_bench: cannot start %s\n", cardsim.c_str());
    return 1;
  }
  const double registered_ms = AwaitRegistered(entries, cards, 300);
  if (registered_ms < 0) {
    std::fprintf(stderr, "NOT all registered: %d of %d after 300 s (connections held: %d)\n",
                 Registered(entries), cards, Server_GetCardListEx(nullptr, 0));
    status = 1;
  }
  const std::string table = "measure, " + std::to_string(cards) + " cards";
  std::printf("phase\t%s\tall %d registered, from the fleet's start\t%.4f\n", table.c_str(), cards,
              registered_ms / 1000);
  std::printf("value\t%s\thost resident memory before the fleet (VmRSS)\t%.1f\tMB\n", table.c_str(),
              before_mb);
  std::printf("value\t%s\thost resident memory with the fleet (VmRSS)\t%.1f\tMB\n", table.c_str(),
              StatusMb("VmRSS:"));

  std::vector<double> list_times;
  for (int i = 0; i < samples; ++i) {
    const auto t = Clock::now();
    Server_GetCardListEx(entries.data(), static_cast<int32_t>(entries.size()));
    list_times.push_back(Ms(Clock::now() - t));
  }
  const Percentiles list = Of(list_times);
  std::printf("phase\t%s\t`Server_GetCardListEx`, %zu entries, p50\t%.6f\n", table.c_str(),
              entries.size(), list.p50 / 1000);
  std::printf("phase\t%s\t`Server_GetCardListEx`, %zu entries, p99\t%.6f\n", table.c_str(),
              entries.size(), list.p99 / 1000);

  uint8_t id[16] = {};
  Registered(entries, id);
  int fleet_failures = 0;
  const Percentiles loaded = VolumeRoundTrips(id, samples, &fleet_failures);
  for (const auto& [name, fleet_value, alone_value] :
       {std::tuple{"p50", loaded.p50, alone.p50}, std::tuple{"p99", loaded.p99, alone.p99}}) {
    std::printf(
        "pair\t`Server_GetVolume` %s, one card of %d\tthe same, one card alone\t%.6f\t%.6f\n", name,
        cards, fleet_value / 1000, alone_value / 1000);
  }
  if (alone_failures + fleet_failures > 0) {
    std::fprintf(stderr, "Server_GetVolume failed %d times alone, %d times with the fleet\n",
                 alone_failures, fleet_failures);
  }
  if (alone_failures + fleet_failures > 0) status = 1;

  fleet.Stop();
  Server_Close();
  Sdk_Release();
  return status;
}
