// A soak of direct-mode deliveries, run by hand: many jobs to four virtual cards, each on a
// loopback address of its own with its own FTP service, with faults drawn at random from a
// seed. It checks that every job ends with a code of the SDK's result list, that every job
// reported as played left on its card exactly the files of its working folder, and that memory
// stays flat once warmed up.
//   bench_soak [--jobs N] [--seed S] [--rss-growth-kb K]
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include "solvane.h"

#include "solvane/composition/image_prep.h"
#include "solvane/delivery/send_programs.h"
#include "solvane/platform/code_page.h"
#include "solvane/util/digest.h"
#include "tools/cardsim/card.h"
#include "tools/cardsim/ftp_service.h"

namespace {

namespace fs = std::filesystem;
namespace cardsim = solvane::cardsim;
using Clock = std::chrono::steady_clock;

constexpr int kCards = 4;
constexpr char kAddressPrefix[] = "127.0.23.";
constexpr char kUser[] = "soak";
constexpr uint64_t kTotalBytes = 4ull << 30;
constexpr uint64_t kFreeBytes = 2ull << 30;
constexpr int kClips = 16;
constexpr const char* kStorages[] = {"flash", "sd", "usb1", "emmc"};
// Every wait inside the SDK is bounded far below these: a job still running is hung.
constexpr auto kJobHangs = std::chrono::seconds(300);
constexpr auto kStartHangs = std::chrono::seconds(600);

struct Code {
  int32_t value;
  const char* name;
};
constexpr Code kCodes[] = {
#define SOAK_CODE(name, value, text) {value, #name},
    SOLVANE_RESULT_CODES(SOAK_CODE)
#undef SOAK_CODE
};
constexpr int32_t kHung = -1;  // not a code: the job never ended

const char* CodeName(int32_t value) {
  for (const Code& c : kCodes) {
    if (c.value == value) return c.name;
  }
  return value == kHung ? "hung" : nullptr;
}

// Resident memory, once the heap has handed back what it holds free: what is left is what the
// process uses, not what the allocator happens to keep.
uint64_t RssKb() {
  malloc_trim(0);
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Md5Hex(const std::string& bytes) {
  return solvane::util::ToHex(
      solvane::util::Md5Of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
}

std::string RandomBytes(std::mt19937_64& rng, size_t size) {
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// The faults of one job, drawn from its own generator so that a seed gives every job the same
// faults whatever the timing between the cards.
struct Plan {
  struct CommandFault {
    uint8_t group = 0;
    uint8_t code = 0;
    uint32_t delay_ms = 0;  // 0: the card closes the connection instead of answering
  };
  // Mid-delivery: `ms` after the job's `uploads`-th upload command reached the card; never
  // when `uploads` is 0.
  struct Trigger {
    int uploads = 0;
    int ms = 0;
  };
  uint32_t storage = 1;
  cardsim::FtpFaults ftp;   // from a restart of the FTP service before the job
  Trigger restart;          // the FTP service restarts
  Trigger fill;             // the storage fills up: no room beyond what it holds
  bool low_before = false;  // too little room before the job: the card cleans up and wipes
  std::optional<CommandFault> close;
  std::optional<CommandFault> delay;
  int programs = 1;
  std::vector<std::vector<int>> clips;  // per program, from the pool
  std::vector<bool> picture;            // per program, a picture of the job's own

  bool ftp_faults() const { return ftp.drops > 0 || ftp.delayed_replies > 0; }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    if (ftp.drops > 0) kinds.push_back("ftp data dropped");
    if (ftp.delayed_replies > 0) kinds.push_back("ftp reply delayed");
    if (restart.uploads > 0) kinds.push_back("ftp restarted");
    if (close) kinds.push_back("command connection dropped");
    if (delay) kinds.push_back("card reply delayed");
    if (fill.uploads > 0) kinds.push_back("storage fills");
    if (low_before) kinds.push_back("storage low before");
    return kinds;
  }
  std::string Describe() const {
    std::string d = kStorages[storage];
    auto add = [&](const std::string& text) { d += "; " + text; };
    if (ftp.drops > 0) {
      add(std::to_string(ftp.drops) + " drops after " + std::to_string(ftp.drop_after) + " B");
    }
    if (ftp.delayed_replies > 0) {
      add(std::to_string(ftp.delayed_replies) + " final replies " +
          std::to_string(ftp.reply_delay_ms) + " ms late");
    }
    auto at = [](const Trigger& t) {
      return std::to_string(t.ms) + " ms after upload " + std::to_string(t.uploads);
    };
    if (restart.uploads > 0) add("ftp restart " + at(restart));
    if (close) add("close on " + cardsim::CommandName(close->group, close->code));
    if (delay) {
      add(cardsim::CommandName(delay->group, delay->code) + " answered " +
          std::to_string(delay->delay_ms) + " ms late");
    }
    if (fill.uploads > 0) add("storage full " + at(fill));
    if (low_before) add("storage low before");
    return d;
  }
};

Plan MakePlan(uint64_t seed, int job) {
  std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                    static_cast<uint32_t>(job)};
  std::mt19937_64 rng(seq);
  auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(rng) < p; };
  auto between = [&](int low, int high) { return std::uniform_int_distribution<>(low, high)(rng); };
  // What a delivery sends, in the order it sends it (some more than once).
  static constexpr std::array<std::array<uint8_t, 2>, 10> kCommands = {
      {{3, 10}, {7, 1}, {3, 16}, {7, 2}, {4, 33}, {11, 6}, {128, 3}, {4, 37}, {128, 1}, {128, 2}}};
  auto command = [&](uint32_t delay_ms) {
    const auto& c = kCommands[static_cast<size_t>(between(0, kCommands.size() - 1))];
    return Plan::CommandFault{c[0], c[1], delay_ms};
  };
  Plan p;
  p.storage = chance(0.15) ? 3 : 1;
  if (chance(0.2)) {
    p.ftp.drop_after = static_cast<uint64_t>(between(8 << 10, 600 << 10));
    p.ftp.drops = between(1, 3);
  }
  if (chance(0.12)) {
    p.ftp.reply_delay_ms = static_cast<uint32_t>(between(300, 6000));
    p.ftp.delayed_replies = between(1, 2);
  }
  if (chance(0.12)) p.restart = {between(1, 3), between(0, 300)};
  if (chance(0.12)) p.close = command(0);
  // Mostly within the SDK's 10 s for a reply, sometimes past it.
  if (chance(0.12)) p.delay = command(chance(0.8) ? between(100, 3000) : between(10500, 12500));
  if (chance(0.08)) p.fill = {between(1, 3), between(0, 300)};
  if (chance(0.06)) p.low_before = true;
  p.programs = between(1, 2);
  for (int i = 0; i < p.programs; ++i) {
    std::vector<int> clips(static_cast<size_t>(between(1, 2)));
    for (int& c : clips) c = between(0, kClips - 1);
    p.clips.push_back(clips);
    p.picture.push_back(chance(0.5));
  }
  return p;
}

// Runs `action` once the card's FTP service has seen `uploads` more upload commands, and `ms`
// after that, unless the job ended first; joined when the job is over.
class Injector {
 public:
  Injector(const cardsim::Card& card, const Plan::Trigger& at, std::function<void()> action) {
    if (at.uploads <= 0) return;
    const size_t before = Uploads(card);
    thread_ = std::thread([this, &card, at, before, action = std::move(action)] {
      std::unique_lock lock(mu_);
      while (!ended_ && Uploads(card) < before + static_cast<size_t>(at.uploads)) {
        cv_.wait_for(lock, std::chrono::milliseconds(10));
      }
      if (cv_.wait_for(lock, std::chrono::milliseconds(at.ms), [this] { return ended_; })) return;
      fired_ = true;
      lock.unlock();
      action();
    });
  }
  ~Injector() { End(); }
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // Returns whether the action ran.
  bool End() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  static size_t Uploads(const cardsim::Card& card) {
    const std::vector<std::string> lines = card.FtpCommands();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("STOR ", 0) == 0 || l.rfind("APPE ", 0) == 0;
    }));
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Where every worker waits once it has run its share of the first jobs, so that memory is
// sampled while nothing runs.
class WarmPoint {
 public:
  explicit WarmPoint(int parties) : left_(parties) {}
  void ArriveAndWait() {
    std::unique_lock lock(mu_);
    if (--left_ == 0) {
      rss_kb_ = RssKb();
      cv_.notify_all();
    }
    cv_.wait(lock, [this] { return left_ == 0; });
  }
  uint64_t rss_kb() {
    std::lock_guard lock(mu_);
    return rss_kb_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
  uint64_t rss_kb_ = 0;
};

struct Outcome {
  int32_t code = kHung;
  bool undocumented = false;
  std::vector<std::string> mismatches;  // for a played job, what its card holds wrongly
  std::vector<std::string> kinds;       // the faults injected
  std::vector<std::string> missed;      // planned, but the job ended before they came
};

// A playlist from the plan: per program, one video area with its clips and, when planned, a
// picture area with a picture made for this job. The caller destroys it.
KZ_Playlist* BuildPlaylist(const Plan& plan, const std::vector<fs::path>& clips,
                           const fs::path& media, int job, std::mt19937_64& rng,
                           std::vector<fs::path>* used) {
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  for (int i = 0; i < plan.programs; ++i) {
    KZ_Program* program = KZ_CreateProgram(64, 32);
    KZ_Area* video = KZ_CreateVideoArea(0, 0, 64, 16, 0);
    for (int c : plan.clips[static_cast<size_t>(i)]) {
      const fs::path& clip = clips[static_cast<size_t>(c)];
      KZ_VideoAreaAddUnit(video, solvane::platform::Utf8ToUtf16(clip.string()).c_str(), 0, 50);
      used->push_back(clip);
    }
    KZ_ProgramAddArea(program, video);
    if (plan.picture[static_cast<size_t>(i)]) {
      // A BMP of noise, which the SDK redraws as the area's BMP in the working folder.
      const fs::path picture =
          media / ("job" + std::to_string(job) + "-" + std::to_string(i) + ".bmp");
      const std::string noise = RandomBytes(rng, 16 * 8 * 3);
      std::ofstream(picture, std::ios::binary) << solvane::composition::EncodeBmp(
          reinterpret_cast<const uint8_t*>(noise.data()), 16, 8, 3);
      KZ_Area* area = KZ_CreatePicArea(0, 16, 64, 16, 0, 0, 0);
      KZ_PicAreaAddImageUnit(area, solvane::platform::Utf8ToUtf16(picture.string()).c_str(), 0, 5,
                             3);
      KZ_ProgramAddArea(program, area);
    }
    KZ_PlaylistAddProgram(playlist, program, 0, 10, nullptr, nullptr, nullptr, nullptr, 0x7F);
  }
  return playlist;
}

// What the card holds wrongly for a played job: every file of its working folder and every clip
// it plays must be on the card with the same bytes, and the card must play this job's list and
// nothing the job did not deliver.
std::vector<std::string> CheckPlayed(const cardsim::Card& card, const std::string& storage,
                                     const fs::path& work, const std::vector<fs::path>& clips) {
  std::vector<std::string> wrong;
  const fs::path base = fs::path(card.ftp_root()) / storage / "miravoqt";
  // Every delivered file is named by the MD5 of its content, so a name is one file.
  std::map<std::string, fs::path> on_card;
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    if (entry.is_regular_file()) on_card[entry.path().filename().string()] = entry.path();
  }
  std::map<std::string, fs::path> local;
  std::string list;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (!entry.is_regular_file()) continue;
    local[entry.path().filename().string()] = entry.path();
    if (entry.path().parent_path() == work && entry.path().extension() == ".xml") {
      list = entry.path().filename().string();
    }
  }
  for (const fs::path& clip : clips) {
    local[Md5Hex(ReadAll(clip)) + clip.extension().string()] = clip;
  }
  for (const auto& [name, path] : local) {
    auto it = on_card.find(name);
    if (it == on_card.end()) {
      wrong.push_back(name + " is not on the card");
      continue;
    }
    const std::string ours = ReadAll(path);
    const std::string theirs = ReadAll(it->second);
    if (ours != theirs) {
      wrong.push_back(name + " differs: " + std::to_string(theirs.size()) + " B on the card, MD5 " +
                      Md5Hex(theirs) + ", against " + std::to_string(ours.size()) + " B here");
    }
  }
  const std::string status = card.PlayStatus();
  if (status.find("\"state\":\"playing\"") == std::string::npos ||
      status.find("\"list\":\"/lists/" + list + "\"") == std::string::npos) {
    wrong.push_back("the card does not play the list " + list + ": " + status);
  }
  // Every quoted absolute path in the status is a file the card plays.
  for (size_t at = status.find("\"/"); at != std::string::npos; at = status.find("\"/", at)) {
    const size_t end = status.find('"', at + 1);
    if (end == std::string::npos) break;
    const std::string path = status.substr(at + 1, end - at - 1);
    at = end + 1;
    const std::string name = fs::path(path).filename().string();
    if (local.count(name) == 0) wrong.push_back("the card plays " + path + " unsent");
  }
  return wrong;
}

struct Options {
  int jobs = 200;
  uint64_t seed = 0;
  uint64_t rss_growth_kb = 4096;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  o->seed = (static_cast<uint64_t>(std::random_device{}()) << 32) | std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value, &end, 10);
    if (end == value || *end != '\0') return false;
    if (flag == "--jobs" && n > 0 && n <= 100000) {
      o->jobs = static_cast<int>(n);
    } else if (flag == "--seed") {
      o->seed = n;
    } else if (flag == "--rss-growth-kb") {
      o->rss_growth_kb = n;
    } else {
      return false;
    }
  }
  return true;
}

// One card and the jobs it is sent, on a thread of its own.
class Worker {
 public:
  Worker(int index, const Options& options, const fs::path& scratch, const std::string& password)
      : index_(index), options_(options), scratch_(scratch) {
    cardsim::CardConfig config;
    config.address = kAddressPrefix + std::to_string(index + 1);
    config.udp = false;
    config.restart_ms = 200;
    config.ftp = true;
    // Clips past 768 KB come in slowly, so that faults land in the middle of their uploads.
    config.ftp_read_limit = 384 << 10;
    config.ftp_root = (scratch / ("card" + std::to_string(index + 1))).string();
    config.ftp_user = kUser;
    config.ftp_password = password;
    config.state.controller_type = 0x0358;
    config.state.keys["work_path_at"] = std::string("sd");
    for (const char* name : kStorages)
      config.state.storages.push_back({name, kTotalBytes, kFreeBytes, 0});
    card_ = std::make_unique<cardsim::Card>(config);
  }

  int Start() { return card_->Start(); }
  void Stop() { card_->Stop(); }
  const std::string& address() const { return card_->config().address; }
  int64_t busy_since_ms() const { return busy_since_ms_; }
  int current_job() const { return current_job_; }

  // Runs jobs index, index + kCards, ...; waits at `warm` before the first job past it.
  void Run(const std::vector<fs::path>& clips, std::vector<Outcome>* outcomes, WarmPoint* warm,
           int warm_after,
           const std::function<void(int, const Plan&, const Outcome&, double)>& report) {
    bool warmed = false;
    for (int job = index_; job < options_.jobs; job += kCards) {
      if (!warmed && job >= warm_after) {
        warm->ArriveAndWait();
        warmed = true;
      }
      const auto began = Clock::now();
      const Plan plan = MakePlan(options_.seed, job);
      (*outcomes)[static_cast<size_t>(job)] = RunJob(job, plan, clips);
      report(job, plan, (*outcomes)[static_cast<size_t>(job)],
             std::chrono::duration<double>(Clock::now() - began).count());
    }
    if (!warmed) warm->ArriveAndWait();
  }

 private:
  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  }

  void SetFree(const std::string& storage, uint64_t bytes) {
    card_->Mutate([&](cardsim::CardState& s) {
      for (cardsim::Storage& st : s.storages) {
        if (st.name == storage) st.free_bytes = bytes;
      }
    });
  }

  Outcome RunJob(int job, const Plan& plan, const std::vector<fs::path>& clips) {
    Outcome out;
    out.kinds = plan.Kinds();
    const std::string storage = kStorages[plan.storage];
    const fs::path work = scratch_ / ("work-" + std::to_string(job));
    const fs::path media = scratch_ / ("media-" + std::to_string(job));
    fs::create_directories(work);
    fs::create_directories(media);
    std::seed_seq seq{static_cast<uint32_t>(options_.seed), static_cast<uint32_t>(job), 7u};
    std::mt19937_64 rng(seq);
    std::vector<fs::path> used;
    KZ_Playlist* playlist = BuildPlaylist(plan, clips, media, job, rng, &used);

    if (plan.ftp_faults()) card_->RestartFtp(plan.ftp);
    if (plan.close) {
      cardsim::Behaviour b = cardsim::Behaviour::Close();
      b.times = 1;
      card_->Script(plan.close->group, plan.close->code, b);
    }
    if (plan.delay) {
      cardsim::Behaviour b = cardsim::Behaviour::Split(2, plan.delay->delay_ms);
      b.times = 1;
      card_->Script(plan.delay->group, plan.delay->code, b);
    }
    const fs::path root = card_->ftp_root();
    if (plan.low_before) SetFree(storage, cardsim::StoredBytes(root, storage) + 4096);

    current_job_ = job;
    busy_since_ms_ = NowMs();
    Injector restart(*card_, plan.restart, [this] { card_->RestartFtp(); });
    Injector fill(*card_, plan.fill,
                  [&] { SetFree(storage, cardsim::StoredBytes(root, storage)); });
    int32_t result = -1;
    Net_SendJob* handle =
        Net_SendPrograms(address().c_str(), plan.storage, playlist,
                         solvane::platform::Utf8ToUtf16(work.string()).c_str(), &result);
    busy_since_ms_ = 0;
    out.code = result;
    if (handle != nullptr) {
      out.code = kHung;
      const auto deadline = Clock::now() + kJobHangs;
      while (Clock::now() < deadline) {
        int32_t final_result = 0;
        const int32_t r = Net_GetSendResult(handle, &final_result);
        if (r == RESULT_OK) {
          out.code = final_result;
          break;
        }
        if (r != RESULT_PENDING) {
          out.code = r;  // the job's result was lost
          out.undocumented = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (out.code == kHung) Net_CancelSend(handle);
    }
    // A fault the job ended before does not count as injected.
    const bool restarted = restart.End();
    const bool filled = fill.End();
    for (const auto& [kind, fired] :
         {std::pair{"ftp restarted", restarted}, {"storage fills", filled}}) {
      if (!fired && std::erase(out.kinds, kind) > 0) out.missed.push_back(kind);
    }
    out.undocumented = out.undocumented || CodeName(out.code) == nullptr || out.code == kHung;
    if (out.code == RESULT_OK) out.mismatches = CheckPlayed(*card_, storage, work, used);

    // Back to a fault-free card for the next job.
    card_->ClearScripts();
    if (plan.ftp_faults()) card_->RestartFtp();
    for (const char* name : kStorages) SetFree(name, kFreeBytes);
    card_->ClearRequests();
    KZ_DestroyPlaylist(playlist);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    fs::remove_all(media, ignored);
    return out;
  }

  const int index_;
  const Options& options_;
  const fs::path scratch_;
  std::unique_ptr<cardsim::Card> card_;
  std::atomic<int64_t> busy_since_ms_{0};  // while Net_SendPrograms runs
  std::atomic<int> current_job_{-1};
};

}  // namespace

int main(int argc, char** argv) {
  // One heap arena: with one per thread, RSS would follow how many threads came and went (every
  // job starts several) rather than what is in use.
  mallopt(M_ARENA_MAX, 1);
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: bench_soak [--jobs N] [--seed S] [--rss-growth-kb K]\n");
    return 2;
  }
  const int jobs = options.jobs;
  const int warm_after = std::max(1, jobs / 4);
  std::printf("soak: %d jobs to %d cards at %s1-%d, seed %llu\n", jobs, kCards, kAddressPrefix,
              kCards, static_cast<unsigned long long>(options.seed));
  std::fflush(stdout);

  std::string pattern = (fs::temp_directory_path() / "solvane-soak-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path scratch = pattern;
  std::mt19937_64 rng(options.seed);
  std::vector<fs::path> clips;
  fs::create_directories(scratch / "clips");
  for (int i = 0; i < kClips; ++i) {
    const size_t size = std::uniform_int_distribution<size_t>(4 << 10, 1536 << 10)(rng);
    clips.push_back(scratch / "clips" / ("clip" + std::to_string(i) + ".mp4"));
    std::ofstream(clips.back(), std::ios::binary) << RandomBytes(rng, size);
  }
  const std::string password = "soak-" + std::to_string(std::random_device{}());

  Sdk_Init();
  Sdk_SetFtpAccount(kUser, password.c_str());
  // The storage switch waits for the card's restart, which takes the virtual card 200 ms.
  solvane::delivery::SetStorageSwitchWaitMillis(500);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < kCards; ++i) {
    workers.push_back(std::make_unique<Worker>(i, options, scratch, password));
    if (int error = workers.back()->Start(); error != 0) {
      std::fprintf(stderr, "the card at %s could not start: %d\n",
                   workers.back()->address().c_str(), error);
      for (auto& w : workers) w->Stop();
      fs::remove_all(scratch);
      return 1;
    }
  }

  const uint64_t rss_start = RssKb();
  WarmPoint warm(kCards);
  std::vector<Outcome> outcomes(static_cast<size_t>(jobs));
  std::mutex print_mu;
  auto report = [&](int job, const Plan& plan, const Outcome& o, double seconds) {
    std::lock_guard lock(print_mu);
    const char* name = CodeName(o.code);
    std::string missed;
    for (const std::string& m : o.missed) missed += "; not reached: " + m;
    std::printf("job %3d  %s%d  %5.1f s  rss %6llu kB  %4d %-26s  %s%s%s\n", job, kAddressPrefix,
                job % kCards + 1, seconds, static_cast<unsigned long long>(RssKb()), o.code,
                name != nullptr ? name : "(not in the list)", plan.Describe().c_str(),
                missed.c_str(), o.mismatches.empty() ? "" : "  MISMATCH");
    for (const std::string& m : o.mismatches) std::printf("         %s\n", m.c_str());
    std::fflush(stdout);
  };
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    while (!finished) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const int64_t now =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
              .count();
      for (const auto& w : workers) {
        const int64_t since = w->busy_since_ms();
        if (since != 0 && now - since > std::chrono::milliseconds(kStartHangs).count()) {
          std::printf(
              "HANG: Net_SendPrograms for job %d to %s has not returned in %lld s "
              "(seed %llu)\n",
              w->current_job(), w->address().c_str(), static_cast<long long>((now - since) / 1000),
              static_cast<unsigned long long>(options.seed));
          std::fflush(stdout);
          std::_Exit(3);
        }
      }
    }
  });
  std::vector<std::thread> threads;
  for (auto& w : workers) {
    threads.emplace_back(
        [&, raw = w.get()] { raw->Run(clips, &outcomes, &warm, warm_after, report); });
  }
  for (std::thread& t : threads) t.join();
  finished = true;
  watchdog.join();
  const uint64_t rss_end = RssKb();
  const uint64_t rss_warm = warm.rss_kb();

  // The summary.
  std::map<int32_t, int> per_code;
  std::map<std::string, std::pair<int, int>> per_kind;  // played, not played
  int mismatched = 0, undocumented = 0, hung = 0, played = 0;
  for (const Outcome& o : outcomes) {
    ++per_code[o.code];
    if (o.code == RESULT_OK) ++played;
    if (!o.mismatches.empty()) ++mismatched;
    if (o.undocumented) ++undocumented;
    if (o.code == kHung) ++hung;
    std::vector<std::string> kinds = o.kinds;
    if (kinds.empty()) kinds.push_back("none");
    for (const std::string& k : kinds) {
      (o.code == RESULT_OK ? per_kind[k].first : per_kind[k].second)++;
    }
  }
  const int64_t growth = static_cast<int64_t>(rss_end) - static_cast<int64_t>(rss_warm);
  const bool memory_ok = growth <= static_cast<int64_t>(options.rss_growth_kb);
  std::printf("\nsoak summary: %d jobs, %d cards, seed %llu\n", jobs, kCards,
              static_cast<unsigned long long>(options.seed));
  std::printf("  %-6s %-28s %5s\n", "code", "final result", "jobs");
  for (const auto& [code, count] : per_code) {
    const char* name = CodeName(code);
    std::printf("  %-6d %-28s %5d\n", code, name != nullptr ? name : "(not in the list)", count);
  }
  std::printf("  %-36s %7s %11s\n", "fault (jobs with it)", "played", "not played");
  for (const auto& [kind, counts] : per_kind) {
    std::printf("  %-36s %7d %11d\n", kind.c_str(), counts.first, counts.second);
  }
  std::printf("  played jobs checked file by file   %5d\n", played);
  std::printf("  played jobs with mismatched files  %5d\n", mismatched);
  std::printf("  codes not in the result list       %5d\n", undocumented - hung);
  std::printf("  hung jobs                          %5d\n", hung);
  std::printf("  RSS at start                       %7llu kB\n",
              static_cast<unsigned long long>(rss_start));
  std::printf("  RSS after %3d jobs                 %7llu kB\n", warm_after,
              static_cast<unsigned long long>(rss_warm));
  std::printf("  RSS after %3d jobs                 %7llu kB\n", jobs,
              static_cast<unsigned long long>(rss_end));
  std::printf("  growth after job %3d               %7lld kB (bound %llu kB)\n", warm_after,
              static_cast<long long>(growth),
              static_cast<unsigned long long>(options.rss_growth_kb));
  const bool pass = mismatched == 0 && undocumented == 0 && memory_ok;
  std::printf("  result                             %s\n", pass ? "PASS" : "FAIL");
  std::fflush(stdout);

  if (hung > 0) std::_Exit(1);  // a hung job's worker cannot be joined
  for (auto& w : workers) w->Stop();
  Sdk_Release();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return pass ? 0 : 1;
}
