// ledctl send, schedule and update: deliver composed programs to a card with live progress
// (Ctrl-C cancels the send), give it a screen schedule, update its firmware. Each is written
// once for both modes: a card in server mode is reached through an FTP relay.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "solvane.h"

#include "card_target.h"
#include "commands.h"
#include "face_areas.h"
#include "interruption.h"
#include "relay.h"

namespace ledctl {

namespace {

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

// How a send shows its progress. People get it on standard error: one updating line on a
// terminal, a plain line per change elsewhere (a log file). Under `ledctl serve --json`, whose
// standard output is a stream of JSON lines, each change is a progress event there; a direct-mode
// `--json` answer stays the one JSON object it always was.
class ProgressView {
 public:
  ProgressView(bool json, bool serve, std::string card)
      : events_(json && serve),
        quiet_(json && !serve),
        terminal_(isatty(2) == 1),
        card_(std::move(card)) {}

  void Show(const SendJob::Progress& p) {
    if (quiet_ || (shown_ && p.overall == last_.overall && p.file == last_.file &&
                   p.download == last_.download)) {
      return;
    }
    shown_ = true;
    last_ = p;
    if (events_) return Print(Event(p));
    Print("", terminal_ ? "\r" + Figures(p) : Figures(p) + "\n");
    line_open_ = terminal_;
  }

  void Note(const std::string& text) {
    Print("", (line_open_ ? "\n" : "") + text + "\n");
    line_open_ = false;
  }

  // The job ended: a complete one shows full figures, and an updating line gets its newline.
  void End(bool complete) {
    if (complete && !events_) {
      Show({100, 100, last_.download ? std::optional<int32_t>(100) : std::nullopt});
    }
    if (line_open_) Print("", "\n");
    line_open_ = false;
  }

 private:
  std::string Event(const SendJob::Progress& p) const {
    std::string line = "{\"event\":\"progress\",\"command\":\"send\",\"id\":" + JsonString(card_) +
                       ",\"upload_percent\":" + std::to_string(p.overall) +
                       ",\"file_percent\":" + std::to_string(p.file);
    if (p.download) line += ",\"download_percent\":" + std::to_string(*p.download);
    return line + "}\n";
  }

  // The bar is full once every file is where the card plays it from: uploaded, and in server
  // mode downloaded by the card too.
  static std::string Figures(const SendJob::Progress& p) {
    constexpr int kWidth = 30;
    const int overall = std::clamp(p.overall, 0, 100);
    const int done = p.download ? (overall + std::clamp(*p.download, 0, 100)) / 2 : overall;
    const std::string bar = "[" + std::string(done * kWidth / 100, '#') +
                            std::string(kWidth - done * kWidth / 100, ' ') + "]";
    char text[128];
    if (p.download) {
      std::snprintf(text, sizeof text, " relay upload %3d%%  file %3d%%  card download %3d%%",
                    p.overall, p.file, *p.download);
    } else {
      std::snprintf(text, sizeof text, " tasks %3d%%  file %3d%%", p.overall, p.file);
    }
    return bar + text;
  }

  const bool events_;    // progress events on standard output
  const bool quiet_;     // no progress at all
  const bool terminal_;  // standard error is a terminal: one updating line
  const std::string card_;
  bool shown_ = false;
  bool line_open_ = false;  // an updating line without its newline yet
  SendJob::Progress last_;
};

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

// The relay of a server-mode command with its password; direct mode needs none.
bool RelayFor(const CardTarget& card, const RelayArgs& args, Relay* relay, std::string* error) {
  return !card.server() || ResolveRelay(args, relay, error);
}

// A result that says the relay refused the password: a typed one is asked for again next time.
int32_t Checked(const CardTarget& card, const Relay& relay, int32_t result) {
  if (card.server() && result == RESULT_FTP_LOGIN_FAILED) ForgetRelayPassword(relay);
  return result;
}

int Send(const CardTarget& card, const std::string& card_text, const SendOptions& o,
         const RelayArgs& relay_args, bool json, Output& out) {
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
  if (!o.program.empty() && (std::sscanf(o.program.c_str(), "%dx%d", &width, &height) != 2 ||
                             width <= 0 || height <= 0)) {
    return out.Finish(RESULT_INVALID_ARGUMENT, "send (--program is WxH)");
  }
  int x = 0, y = 0, w = 0, h = 0;
  if (!o.area.empty() &&
      (std::sscanf(o.area.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) != 4 || w <= 0 || h <= 0)) {
    return out.Finish(RESULT_INVALID_ARGUMENT, "send (--area is X,Y,W,H)");
  }
  Relay relay;
  if (std::string error; !RelayFor(card, relay_args, &relay, &error)) {
    return out.Finish(RESULT_INVALID_ARGUMENT, "send (" + error + ")");
  }
  if (o.program.empty()) {
    uint16_t type = 0, screen_w = 0, screen_h = 0;
    if (int32_t r = card.GetScreeninfo(&type, &screen_w, &screen_h); r != RESULT_OK) {
      return out.Finish(r, "send (reading the screen size; or give --program WxH)");
    }
    width = screen_w;
    height = screen_h;
  }
  if (o.area.empty()) {
    w = width;
    h = height;
  }
  const std::string dir =
      o.dir.empty() ? (std::filesystem::temp_directory_path() / "ledctl-send").string() : o.dir;

  // SIGINT cancels the job rather than ending ledctl (or `ledctl serve`) with it half done.
  Interruption interruption;
  KZ_Playlist* playlist = Compose(o, width, height, x, y, w, h);
  int32_t result = RESULT_OK;
  const std::optional<SendJob> job =
      card.SendPrograms(static_cast<uint32_t>(storage), playlist, Utf16(dir), relay, &result);
  if (!job) {
    KZ_DestroyPlaylist(playlist);
    return out.Finish(Checked(card, relay, result), "send");
  }
  ProgressView view(json, card.server(), card_text);
  const auto interval = std::chrono::milliseconds(card.server() ? 200 : 100);
  bool cancel_asked = false, cancelled = false;
  for (SendJob::Progress p; job->Poll(&p);) {
    view.Show(p);
    if (interruption.caught() && !cancel_asked) {
      cancel_asked = true;
      cancelled = job->Cancel();
      view.Note("cancelling...");
    }
    std::this_thread::sleep_for(interval);
  }
  const int32_t final_result = Checked(card, relay, job->FinalResult());
  view.End(final_result == RESULT_OK);
  KZ_DestroyPlaylist(playlist);
  out.Add("storage", o.storage);
  out.Add("working_dir", dir);
  if (card.server()) out.Add("relay", relay.host + ":" + std::to_string(relay.port));
  out.Add("cancelled", std::string(cancelled ? "yes" : "no"));
  return out.Finish(final_result, "send");
}

}  // namespace

void AddDeliveryCommands(CLI::App& app, Cli& cli, CardMode mode) {
  const bool server = mode == CardMode::kServer;
  // Server mode's relay options, for the callback of `sub` to check.
  auto add_relay = [&cli, server](CLI::App* sub) {
    auto args = std::make_shared<RelayArgs>();
    if (server) AddRelayOptions(sub, *args, cli.relay, cli.relay_user);
    return args;
  };
  const auto require_relay = [server](const RelayArgs& args) {
    if (server) RequireRelay(args);
  };

  std::shared_ptr<std::string> card;
  {
    auto* send =
        TargetCommand(app, mode, "send", "compose a program and deliver it to the card", card);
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
    auto relay = add_relay(send);
    send->callback([&cli, mode, card, o, relay, require_relay] {
      require_relay(*relay);
      cli.action = [&cli, mode, card, o, relay](Output& out) {
        return Send(Target(mode, *card), *card, *o, *relay, cli.json, out);
      };
    });
  }

  {
    auto* schedule =
        TargetCommand(app, mode, "schedule", "give the card daily screen on/off times", card);
    auto times = std::make_shared<std::vector<std::string>>();
    schedule->add_option("TIMES", *times, "ON OFF [ON OFF ...], at most four pairs; - skips one")
        ->required()
        ->expected(1, 8);
    auto relay = add_relay(schedule);
    schedule->callback([&cli, mode, card, times, relay, require_relay] {
      require_relay(*relay);
      cli.action = [mode, card, times, relay](Output& out) {
        const CardTarget target = Target(mode, *card);
        std::array<const char*, 8> t = {};
        for (size_t i = 0; i < times->size() && i < t.size(); ++i) {
          t[i] = (*times)[i] == "-" ? nullptr : (*times)[i].c_str();
        }
        Relay r;
        if (std::string error; !RelayFor(target, *relay, &r, &error)) {
          return out.Finish(RESULT_INVALID_ARGUMENT, "schedule (" + error + ")");
        }
        return out.Finish(Checked(target, r, target.SwitchOnTime(t, r)), "schedule");
      };
    });
  }

  {
    auto* update = TargetCommand(app, mode, "update", "update the card's firmware", card);
    auto files = std::make_shared<std::pair<std::string, std::string>>();
    update->add_option("PACKAGE", files->first, "the update package")
        ->required()
        ->check(CLI::ExistingFile);
    update->add_option("DIGEST", files->second, "the package's digest file")
        ->required()
        ->check(CLI::ExistingFile);
    auto relay = add_relay(update);
    update->callback([&cli, mode, card, files, relay, require_relay] {
      require_relay(*relay);
      cli.action = [mode, card, files, relay](Output& out) {
        const CardTarget target = Target(mode, *card);
        Relay r;
        if (std::string error; !RelayFor(target, *relay, &r, &error)) {
          return out.Finish(RESULT_INVALID_ARGUMENT, "update (" + error + ")");
        }
        return out.Finish(
            Checked(target, r, target.Update(Utf16(files->first), Utf16(files->second), r)),
            "update");
      };
    });
  }
}

}  // namespace ledctl
