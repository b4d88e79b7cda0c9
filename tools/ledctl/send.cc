// ledctl send, schedule and update: deliver composed programs to a card with a live progress
// bar (Ctrl-C cancels the send), give it a screen schedule, update its firmware.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "solvane.h"

#include "commands.h"
#include "face_areas.h"

namespace ledctl {

namespace {

volatile std::sig_atomic_t interrupted = 0;
void Interrupt(int) { interrupted = 1; }

struct SendOptions {
  std::string storage = "sd";
  std::vector<std::string> images, rtfs, videos;
  std::string area;     // X,Y,W,H
  std::string program;  // WxH
  std::string dir;
  FaceAreaOptions faces;  // --clock
};

int StorageIndex(const std::string& name) {
  const char* names[] = {"flash", "sd", "usb1", "emmc"};
  for (int i = 0; i < 4; ++i) {
    if (name == names[i]) return i;
  }
  return -1;
}

void DrawProgress(int32_t overall, int32_t file) {
  constexpr int kWidth = 30;
  const int filled = std::clamp(overall, 0, 100) * kWidth / 100;
  std::fprintf(stderr, "\r[%s%s] tasks %3d%%  file %3d%%", std::string(filled, '#').c_str(),
               std::string(kWidth - filled, ' ').c_str(), overall, file);
  std::fflush(stderr);
}

// Builds the playlist: pictures and texts in one area, videos in another beside it when both
// are given.
KZ_Playlist* Compose(const SendOptions& o, int width, int height, int x, int y, int w, int h) {
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(width, height);
  const bool both = (!o.images.empty() || !o.rtfs.empty()) && !o.videos.empty();
  const int pic_w = both ? w / 2 : w;
  if (!o.images.empty() || !o.rtfs.empty()) {
    KZ_Area* area = KZ_CreatePicArea(x, y, pic_w, h, 0, 0, 0);
    for (const std::string& f : o.images) KZ_PicAreaAddImageUnit(area, Utf16(f).c_str(), 0, 0, 5);
    for (const std::string& f : o.rtfs) KZ_PicAreaAddRtfUnit(area, Utf16(f).c_str(), 0, 0, 5);
    KZ_ProgramAddArea(program, area);
  }
  if (!o.videos.empty()) {
    KZ_Area* area = KZ_CreateVideoArea(both ? x + pic_w : x, y, w - (both ? pic_w : 0), h, 0);
    for (const std::string& f : o.videos) KZ_VideoAreaAddUnit(area, Utf16(f).c_str(), 0, 50);
    KZ_ProgramAddArea(program, area);
  }
  std::string error;  // the rectangles were checked before
  AddFaceAreas(o.faces, program, &error);
  KZ_PlaylistAddProgram(playlist, program, 0, 0, nullptr, nullptr, nullptr, nullptr, 0x7F);
  return playlist;
}

int Send(const std::string& ip, const SendOptions& o, bool json, Output& out) {
  const int storage = StorageIndex(o.storage);
  if (storage < 0)
    return out.Finish(RESULT_INVALID_ARGUMENT, "send (--storage flash|sd|usb1|emmc)");
  if (o.images.empty() && o.rtfs.empty() && o.videos.empty() && o.faces.clocks.empty()) {
    return out.Finish(RESULT_INVALID_ARGUMENT, "send (give --image, --rtf, --video or --clock)");
  }
  if (std::string error; !ValidFaceAreas(o.faces, &error)) {
    return out.Finish(RESULT_INVALID_ARGUMENT, "send (" + error + ")");
  }
  int width = 0, height = 0;
  if (!o.program.empty()) {
    if (std::sscanf(o.program.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 ||
        height <= 0) {
      return out.Finish(RESULT_INVALID_ARGUMENT, "send (--program is WxH)");
    }
  } else {
    uint16_t type = 0, w = 0, h = 0;
    if (int32_t r = Net_GetScreeninfo(ip.c_str(), &type, &w, &h); r != RESULT_OK) {
      return out.Finish(r, "send (reading the screen size; or give --program WxH)");
    }
    width = w;
    height = h;
  }
  int x = 0, y = 0, w = width, h = height;
  if (!o.area.empty() &&
      (std::sscanf(o.area.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) != 4 || w <= 0 || h <= 0)) {
    return out.Finish(RESULT_INVALID_ARGUMENT, "send (--area is X,Y,W,H)");
  }
  const std::string dir =
      o.dir.empty() ? (std::filesystem::temp_directory_path() / "ledctl-send").string() : o.dir;

  KZ_Playlist* playlist = Compose(o, width, height, x, y, w, h);
  int32_t result = RESULT_OK;
  Net_SendJob* job = Net_SendPrograms(ip.c_str(), static_cast<uint32_t>(storage), playlist,
                                      Utf16(dir).c_str(), &result);
  if (job == nullptr) {
    KZ_DestroyPlaylist(playlist);
    return out.Finish(result, "send");
  }
  interrupted = 0;
  auto previous = std::signal(SIGINT, Interrupt);
  bool cancelled = false;
  int32_t overall = 0, file = 0;
  for (;;) {
    if (interrupted && !cancelled) {
      cancelled = Net_CancelSend(job) == RESULT_OK;
      std::fputs("\ncancelling...\n", stderr);
    }
    if (Net_GetSendProcess(job, &overall, &file) == RESULT_NO_SUCH_TASK) break;
    if (!json) DrawProgress(overall, file);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int32_t final_result = RESULT_INTERNAL_ERROR;
  while (Net_GetSendResult(job, &final_result) == RESULT_PENDING) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!json) {
    if (final_result == RESULT_OK) DrawProgress(100, 100);
    std::fputs("\n", stderr);
  }
  std::signal(SIGINT, previous);
  KZ_DestroyPlaylist(playlist);
  out.Add("storage", o.storage);
  out.Add("working_dir", dir);
  out.Add("cancelled", std::string(cancelled ? "yes" : "no"));
  return out.Finish(final_result, "send");
}

}  // namespace

void AddDeliveryCommands(CLI::App& app, Cli& cli) {
  auto ip = std::make_shared<std::string>();
  auto* send = CardCommand(app, "send", "compose a program and deliver it to the card", ip);
  auto o = std::make_shared<SendOptions>();
  send->add_option("--storage", o->storage, "flash, sd, usb1 or emmc")->capture_default_str();
  send->add_option("--image", o->images, "a picture for the picture area")
      ->check(CLI::ExistingFile);
  send->add_option("--rtf", o->rtfs, "a text or RTF document for the picture area")
      ->check(CLI::ExistingFile);
  send->add_option("--video", o->videos, "a video for the video area")->check(CLI::ExistingFile);
  send->add_option("--area", o->area, "the area X,Y,W,H (default: the whole program)");
  send->add_option("--program", o->program, "the program size WxH (default: the screen's)");
  send->add_option("--dir", o->dir, "the working directory for the documents");
  AddFaceAreaOptions(send, o->faces);
  send->callback([&cli, ip, o] {
    cli.action = [ip, o, &cli](Output& out) { return Send(*ip, *o, cli.json, out); };
  });

  auto schedule_ip = std::make_shared<std::string>();
  auto* schedule =
      CardCommand(app, "schedule", "give the card daily screen on/off times", schedule_ip);
  auto times = std::make_shared<std::vector<std::string>>();
  schedule->add_option("TIMES", *times, "ON OFF [ON OFF ...], at most four pairs; - skips one")
      ->required()
      ->expected(1, 8);
  schedule->callback([&cli, schedule_ip, times] {
    cli.action = [schedule_ip, times](Output& out) {
      const char* t[8] = {};
      for (size_t i = 0; i < times->size() && i < 8; ++i) {
        t[i] = (*times)[i] == "-" ? nullptr : (*times)[i].c_str();
      }
      return out.Finish(
          Net_SwitchOnTime(schedule_ip->c_str(), t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]),
          "schedule");
    };
  });

  auto update_ip = std::make_shared<std::string>();
  auto* update = CardCommand(app, "update", "update the card's firmware", update_ip);
  auto files = std::make_shared<std::pair<std::string, std::string>>();
  update->add_option("PACKAGE", files->first, "the update package")
      ->required()
      ->check(CLI::ExistingFile);
  update->add_option("DIGEST", files->second, "the package's digest file")
      ->required()
      ->check(CLI::ExistingFile);
  update->callback([&cli, update_ip, files] {
    cli.action = [update_ip, files](Output& out) {
      return out.Finish(
          Net_Update(update_ip->c_str(), Utf16(files->first).c_str(), Utf16(files->second).c_str()),
          "update");
    };
  });
}

}  // namespace ledctl
