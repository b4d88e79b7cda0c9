// Delivers a playlist of the given pictures and one RTF text to a virtual card on loopback,
// PAIRS times, each delivery followed by curl uploading the same prepared files to the same FTP
// server. Prints tab-separated figures for bench/paired.py on standard output: each pair, each
// delivery's phases from the card's own request times, and curl's peak resident set.
//   bench_delivery ADDRESS PAIRS RTF PICTURE...
// The working directory and the card's storage are under $SOLVANE_BENCH_SCRATCH (/dev/shm when
// unset), so that neither side waits for a disk.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "solvane.h"

#include "solvane/platform/code_page.h"
#include "tools/cardsim/card.h"

namespace {

namespace fs = std::filesystem;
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

KZ_Playlist* MakePlaylist(const char* rtf, char** pictures, int count) {
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(1920, 1080);
  KZ_Area* area = KZ_CreatePicArea(0, 0, 1920, 1080, 0, 0, 0);
  for (int i = 0; i < count; ++i) {
    KZ_PicAreaAddImageUnit(area, solvane::platform::Utf8ToUtf16(pictures[i]).c_str(), 0, 0, 5);
  }
  KZ_PicAreaAddRtfUnit(area, solvane::platform::Utf8ToUtf16(rtf).c_str(), 0, 0, 5);
  KZ_ProgramAddArea(program, area);
  KZ_PlaylistAddProgram(playlist, program, 0, 0, nullptr, nullptr, nullptr, nullptr, 0x7F);
  return playlist;
}

// Uploads every file under `from` with one curl into `into` on the server (which must exist);
// the seconds it took, -1 when it failed. The account goes to curl on its standard input,
// never on its command line; curl's peak resident set, in KB, goes to `*rss_kb`.
double CurlUpload(const fs::path& from, const std::string& url, const std::string& account,
                  const fs::path& rss_file, long* rss_kb) {
  std::string files;
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_regular_file()) files += (files.empty() ? "" : ",") + entry.path().string();
  }
  const std::string command = "/usr/bin/time -f %M -o '" + rss_file.string() +
                              "' curl -s -S -K - -T '{" + files + "}' " + url;
  const auto start = Clock::now();
  FILE* curl = popen(command.c_str(), "w");
  if (curl == nullptr) return -1;
  std::fprintf(curl, "user = \"%s\"\n", account.c_str());
  const int status = pclose(curl);
  const double took = Seconds(Clock::now() - start);
  std::ifstream(rss_file) >> *rss_kb;
  return status == 0 ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_delivery ADDRESS PAIRS RTF PICTURE...\n");
    return 2;
  }
  const std::string address = argv[1];
  const int pairs = std::atoi(argv[2]);
  const char* scratch = std::getenv("SOLVANE_BENCH_SCRATCH");
  const fs::path work = fs::path(scratch != nullptr ? scratch : "/dev/shm") /
                        ("solvane-delivery-bench-" + std::to_string(getpid()));
  fs::remove_all(work);
  const std::string user = "bench";
  const std::string password = std::to_string(std::random_device{}());

  solvane::cardsim::CardConfig config;
  config.address = address;
  config.udp = false;
  config.ftp = true;
  config.ftp_root = (work / "card").string();
  config.ftp_user = user;
  config.ftp_password = password;
  // The card works from the storage the delivery names, so no switch (and its wait) comes in.
  config.state.keys["work_path_at"] = std::string("sd");
  config.state.storages.push_back({"sd", 16ull << 30, 8ull << 30, 0});
  solvane::cardsim::Card card(config);
  if (card.Start() != 0) {
    std::fprintf(stderr, "the card could not start on %s\n", address.c_str());
    return 1;
  }
  Sdk_Init();
  Sdk_SetFtpAccount(user.c_str(), password.c_str());

  int failures = 0;
  const std::string job = "whole delivery: 50 pictures and a text";
  for (int pair = 0; pair < pairs && failures == 0; ++pair) {
    // Each delivery starts from an empty card and an empty working directory, as the first does.
    fs::remove_all(work / "programs");
    fs::remove_all(work / "card" / "sd" / "curl");
    for (const char* folder : {"lists", "programs", "share"}) {
      const fs::path stored = work / "card" / "sd" / "miravoqt" / folder;
      std::error_code none;
      for (const auto& entry : fs::directory_iterator(stored, none)) fs::remove_all(entry.path());
    }
    fs::create_directories(work / "programs");
    fs::create_directories(work / "card" / "sd" / "curl");
    card.ClearRequests();
    KZ_Playlist* playlist = MakePlaylist(argv[3], argv + 4, argc - 4);
    const auto start = Clock::now();
    int32_t result = -1;
    Net_SendJob* sent = Net_SendPrograms(
        address.c_str(), 1, playlist,
        solvane::platform::Utf8ToUtf16((work / "programs").string()).c_str(), &result);
    while (sent != nullptr && Net_GetSendResult(sent, &result) == RESULT_PENDING) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double whole = Seconds(Clock::now() - start);
    KZ_DestroyPlaylist(playlist);
    if (result != RESULT_OK) {
      std::fprintf(stderr, "delivery %d ended %d\n", pair + 1, result);
      for (const std::string& c : card.FtpCommands()) std::fprintf(stderr, "  %s\n", c.c_str());
      ++failures;
      break;
    }
    const auto requests = card.Requests();
    const int64_t first = requests.empty() ? 0 : requests.front().time_ms;
    const int64_t prep_end = At(requests, 7, 2, 0);
    const int64_t space_begin = At(requests, 7, 1, 1);
    const int64_t space_end = At(requests, 7, 2, 1);
    const int64_t play_begin = At(requests, 4, 37);
    const double upload = (play_begin - space_end) / 1000.0;

    long curl_rss = 0;
    const double curl = CurlUpload(work / "programs", "ftp://" + address + "/sd/curl/",
                                   user + ":" + password, work / "curl.rss", &curl_rss);
    if (curl < 0) {
      std::fprintf(stderr, "curl failed\n");
      ++failures;
      break;
    }
    std::fprintf(stderr, "pair %d: delivery %.3f s, curl %.3f s\n", pair + 1, whole, curl);
    const char* phases = "phase of one delivery (the card's request times)";
    std::printf("pair\t%s\tcurl -T, the same files\t%.4f\t%.4f\n", job.c_str(), whole, curl);
    std::printf("pair\tthe upload alone (the SDK's worker)\tcurl -T, the same files\t%.4f\t%.4f\n",
                upload, curl);
    std::printf("rss\t%s\t-\t%ld\n", job.c_str(), curl_rss);
    std::printf("rss\tthe upload alone (the SDK's worker)\t-\t%ld\n", curl_rss);
    std::printf("phase\t%s\tpreparation (3/10, login, work_path_at)\t%.4f\n", phases,
                (prep_end - first) / 1000.0);
    std::printf("phase\t%s\tdocuments: 50 pictures to BMP, 1 RTF page, program and list\t%.4f\n",
                phases, (space_begin - prep_end) / 1000.0);
    std::printf("phase\t%s\tspace check (4/33, stop playback)\t%.4f\n", phases,
                (space_end - space_begin) / 1000.0);
    std::printf("phase\t%s\tupload by the worker\t%.4f\n", phases, upload);
    std::printf("phase\t%s\tplay exchange (the card checks every file's MD5)\t%.4f\n", phases,
                whole - (play_begin - first) / 1000.0);
    std::fflush(stdout);
  }
  uint64_t bytes = 0;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(work / "programs")) {
    if (entry.is_regular_file()) bytes += entry.file_size(), ++files;
  }
  std::printf("note\tEach delivery wrote and uploaded %zu files, %.1f MB.\n", files, bytes / 1e6);
  Sdk_Release();
  card.Stop();
  fs::remove_all(work);
  return failures == 0 ? 0 : 1;
}
