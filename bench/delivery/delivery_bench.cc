// Delivers a playlist of the given pictures and one RTF text to a virtual card on loopback and
// prints each phase from the card's own request times; then uploads the same files with curl
// to the same FTP server for comparison.
//   bench_delivery ADDRESS RTF PICTURE...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "solvane.h"

#include "solvane/delivery/send_job.h"
#include "solvane/platform/code_page.h"
#include "tools/cardsim/card.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The time of the n-th request with this command, in ms since 1970; -1 when there is none.
int64_t At(const std::vector<solvane::cardsim::Request>& requests, int group, int code,
           int nth = 0) {
  for (const auto& r : requests) {
    if (r.group == group && r.code == code && nth-- == 0) return r.time_ms;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_delivery ADDRESS RTF PICTURE...\n");
    return 2;
  }
  const std::string address = argv[1];
  const char* scratch = std::getenv("SOLVANE_BENCH_SCRATCH");
  const fs::path work = fs::path(scratch != nullptr ? scratch : "/dev/shm") /
                        ("solvane-delivery-bench-" + address);
  fs::remove_all(work);
  fs::create_directories(work / "programs");
  const std::string user = "bench";
  const std::string password = std::to_string(std::random_device{}());

  solvane::cardsim::CardConfig config;
  config.address = address;
  config.udp = false;
  config.ftp = true;
  config.ftp_root = (work / "card").string();
  config.ftp_user = user;
  config.ftp_password = password;
  config.state.keys["work_path_at"] = std::string("sd");
  config.state.storages.push_back({"sd", 16ull << 30, 8ull << 30, 0});
  solvane::cardsim::Card card(config);
  if (card.Start() != 0) {
    std::fprintf(stderr, "the card could not start on %s\n", address.c_str());
    return 1;
  }
  Sdk_Init();
  Sdk_SetFtpAccount(user.c_str(), password.c_str());

  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(1920, 1080);
  KZ_Area* area = KZ_CreatePicArea(0, 0, 1920, 1080, 0, 0, 0);
  for (int i = 3; i < argc; ++i) {
    KZ_PicAreaAddImageUnit(area, solvane::platform::Utf8ToUtf16(argv[i]).c_str(), 0, 0, 5);
  }
  KZ_PicAreaAddRtfUnit(area, solvane::platform::Utf8ToUtf16(argv[2]).c_str(), 0, 0, 5);
  KZ_ProgramAddArea(program, area);
  KZ_PlaylistAddProgram(playlist, program, 0, 0, nullptr, nullptr, nullptr, nullptr, 0x7F);

  const auto start = Clock::now();
  int32_t result = -1;
  Net_SendJob* job = Net_SendPrograms(
      address.c_str(), 1, playlist,
      solvane::platform::Utf8ToUtf16((work / "programs").string()).c_str(), &result);
  const auto returned = Clock::now();
  int32_t final_result = result;
  if (job != nullptr) {
    while (Net_GetSendResult(job, &final_result) == RESULT_PENDING) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const auto ended = Clock::now();
  const auto requests = card.Requests();
  const int64_t prep_end = At(requests, 7, 2, 0);
  const int64_t space_begin = At(requests, 7, 1, 1);
  const int64_t space_end = At(requests, 7, 2, 1);
  const int64_t play_begin = At(requests, 4, 37);
  const int64_t first = requests.empty() ? 0 : requests.front().time_ms;
  std::printf("result %d\n", final_result);
  std::printf("preparation (card)         %7.3f s\n", (prep_end - first) / 1000.0);
  std::printf("documents and pictures     %7.3f s\n", (space_begin - prep_end) / 1000.0);
  std::printf("space check (card)         %7.3f s\n", (space_end - space_begin) / 1000.0);
  std::printf("Net_SendPrograms returned  %7.3f s\n", Seconds(returned - start));
  std::printf("upload (worker)            %7.3f s\n",
              play_begin > 0 ? (play_begin - space_end) / 1000.0 - 0.0 : -1.0);
  std::printf("play exchange              %7.3f s\n",
              play_begin > 0 ? Seconds(ended - start) - (play_begin - first) / 1000.0 : -1.0);
  std::printf("whole delivery             %7.3f s\n", Seconds(ended - start));

  // The same files with curl into a scratch folder of the same server; the account goes to
  // curl on its standard input, never on its command line.
  fs::create_directories(work / "card" / "sd" / "curl");
  std::string files;
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(work / "programs")) {
    if (!entry.is_regular_file()) continue;
    files += (files.empty() ? "" : ",") + entry.path().string();
    bytes += entry.file_size();
  }
  const std::string command = "curl -s -S -K - -T '{" + files + "}' ftp://" + address + "/sd/curl/";
  const auto curl_start = Clock::now();
  if (FILE* curl = popen(command.c_str(), "w")) {
    std::fprintf(curl, "user = \"%s:%s\"\n", user.c_str(), password.c_str());
    pclose(curl);
  }
  std::printf("curl upload of the same %.1f MB  %7.3f s\n", bytes / 1e6,
              Seconds(Clock::now() - curl_start));
  KZ_DestroyPlaylist(playlist);
  Sdk_Release();
  card.Stop();
  fs::remove_all(work);
  return final_result == RESULT_OK ? 0 : 1;
}
