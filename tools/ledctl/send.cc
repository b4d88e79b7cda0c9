// ledctl send, schedule and update: deliver composed programs to a card with live progress
// (Ctrl-C cancels the send), give it a screen schedule, update its firmware. Each is written
// once for both modes: a card in server mode is reached through an FTP relay.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "solvane.h"

#include "card_target.h"
#include "commands.h"
#include "face_areas.h"
#include "interruption.h"
#include "progress.h"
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
  std::string preview;    // a PNG of what the card would show, written instead of sending
  double preview_at = 0;  // seconds into the program
};

int StorageIndex(const std::string& name) {
  const char* names[] = {"flash", "sd", "usb1", "emmc"};
  for (int i = 0; i < 4; ++i) {
    if (name == names[i]) return i;
  }
  return -1;
}

// How a send shows its progress. People get a bar on standard error (see ProgressBar). Under
// `ledctl serve --json`, whose standard output is a stream of JSON lines, each change is a
// progress event there; a direct-mode `--json` answer stays the one JSON object it always was.
class ProgressView {
 public:
  ProgressView(bool json, bool serve, std::string card)
      : events_(json && serve), bar_(!json), card_(std::move(card)) {}

  void Show(const SendJob::Progress& p) {
    if (shown_ && p.overall == last_.overall && p.file == last_.file &&
        p.download == last_.download) {
      return;
    }
    shown_ = true;
    last_ = p;
    if (events_) return Print(Event(p));
    bar_.Show(Done(p), Figures(p));
  }

  void Note(const std::string& text) { bar_.Note(text); }

  // The job ended: a complete one shows full figures, and an updating line gets its newline.
  void End(bool complete) {
    if (complete && !events_) {
      Show({100, 100, last_.download ? std::optional<int32_t>(100) : std::nullopt});
    }
    bar_.End();
  }

 private:
  std::string Event(const SendJob::Progress& p) const {
    nlohmann::ordered_json j;
    j["event"] = "progress";
    j["command"] = "send";
    j["id"] = card_;
    j["upload_percent"] = p.overall;
    j["file_percent"] = p.file;
    if (p.download) j["download_percent"] = *p.download;
    return JsonLine(j);
  }

  // The bar is full once every file is where the card plays it from: uploaded, and in server
  // mode downloaded by the card too.
  static int Done(const SendJob::Progress& p) {
    const int overall = std::clamp(p.overall, 0, 100);
    return p.download ? (overall + std::clamp(*p.download, 0, 100)) / 2 : overall;
  }

  static std::string Figures(const SendJob::Progress& p) {
    char text[128];
    if (p.download) {
      std::snprintf(text, sizeof text, "relay upload %3d%%  file %3d%%  card download %3d%%",
                    p.overall, p.file, *p.download);
    } else {
      std::snprintf(text, sizeof text, "tasks %3d%%  file %3d%%", p.overall, p.file);
    }
    return text;
  }

  const bool events_;  // progress events on standard output
  ProgressBar bar_;
  const std::string card_;
  bool shown_ = false;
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

// "X,Y,W,H" inside a program of `width` x `height`; otherwise `*error` says how it is outside.
bool Inside(const std::string& what, int x, int y, int w, int h, int width, int height,
            std::string* error) {
  if (x >= 0 && y >= 0 && int64_t{x} + w <= width && int64_t{y} + h <= height) return true;
  *error = what + " " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) +
           "," + std::to_string(h) + " reaches outside the " + std::to_string(width) + "x" +
           std::to_string(height) + " screen";
  return false;
}

// A fresh working directory of this process's own, removed with everything in it at the end.
class PrivateDir {
 public:
  PrivateDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ledctl-send-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PrivateDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  const std::string& path() const { return path_; }  // empty when none could be made

 private:
  std::string path_;
};

int Send(const CardTarget& card, const std::string& card_text, const SendOptions& o,
         const RelayArgs& relay_args, bool json, Output& out) {
  const int storage = StorageIndex(o.storage);
  if (storage < 0) return out.Refuse("send", "--storage is flash, sd, usb1 or emmc");
  if (o.images.empty() && o.rtfs.empty() && o.videos.empty() && o.faces.clocks.empty()) {
    return out.Refuse("send", "give --image, --rtf, --video or --clock");
  }
  for (const std::string& file : o.rtfs) {
    if (std::string error; !RichTextFile(file, &error)) return out.Refuse("send", error);
  }
  if (std::string error; !ValidFaceAreas(o.faces, &error)) return out.Refuse("send", error);
  int width = 0, height = 0;
  if (!o.program.empty() && !ParseSize(o.program, &width, &height)) {
    return out.Refuse("send", "--program is WxH, both above 0: " + o.program);
  }
  std::array<int32_t, 4> rect{};
  if (!o.area.empty() && !ParseRect(o.area, &rect)) {
    return out.Refuse("send", "--area is X,Y,W,H with W and H above 0: " + o.area);
  }
  int x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  Relay relay;
  if (std::string error; o.preview.empty() && !RelayFor(card, relay_args, &relay, &error)) {
    return out.Refuse("send", error);
  }
  // Every rectangle is checked against the program before anything is delivered: the program
  // size given, or the card's screen.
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
  } else if (std::string error; !Inside("--area", x, y, w, h, width, height, &error)) {
    return out.Refuse("send", error);
  }
  if (std::string error; !FaceAreasFit(o.faces, width, height, &error)) {
    return out.Refuse("send", error);
  }
  if (!o.preview.empty()) {
    // The same pictures a delivery would send, drawn as the card shows them; nothing is sent.
    KZ_Playlist* playlist = Compose(o, width, height, x, y, w, h);
    const int32_t r = KZ_RenderPreview(playlist, 0, static_cast<int32_t>(o.preview_at * 1000),
                                       Utf16(o.preview).c_str());
    KZ_DestroyPlaylist(playlist);
    out.Add("preview", o.preview);
    return out.Finish(r, "send --preview");
  }
  // SIGINT cancels the job rather than ending ledctl (or `ledctl serve`) with it half done. A
  // caught SIGTERM is raised again when this scope ends, after the private directory is gone.
  Interruption interruption;
  std::optional<PrivateDir> private_dir;
  if (o.dir.empty()) {
    private_dir.emplace();
    if (private_dir->path().empty()) {
      return out.Finish(
          RESULT_INTERNAL_ERROR, "send",
          "cannot make a working directory in " + std::filesystem::temp_directory_path().string());
    }
  }
  const std::string dir = o.dir.empty() ? private_dir->path() : o.dir;

  KZ_Playlist* playlist = Compose(o, width, height, x, y, w, h);
  int32_t result = RESULT_OK;
  std::string cause;
  std::optional<SendJob> job;
  // Starting the job renders the pages and, when the card works from another storage, waits
  // for it to switch.
  result = RunNoted(
      [&] {
        int32_t r = RESULT_OK;
        job = card.SendPrograms(static_cast<uint32_t>(storage), playlist, Utf16(dir), relay, &r);
        return job ? RESULT_OK : r;
      },
      "preparing the programs (rendering pages; a card switching storage takes about 10 s)",
      kNoteAfter, &cause);
  if (!job) {
    KZ_DestroyPlaylist(playlist);
    return out.Finish(Checked(card, relay, result), "send", cause);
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
  if (!o.dir.empty()) out.Add("working_dir", dir);
  if (card.server()) out.Add("relay", relay.host + ":" + std::to_string(relay.port));
  out.Add("cancelled", std::string(cancelled ? "yes" : "no"));
  return out.Finish(final_result, "send");
}

// "HH:MM" or "HH:MM:SS", a time of day, two digits each.
bool TimeOfDay(const std::string& t) {
  const auto two = [&t](size_t at, int max) {
    return std::isdigit(static_cast<unsigned char>(t[at])) &&
           std::isdigit(static_cast<unsigned char>(t[at + 1])) &&
           (t[at] - '0') * 10 + (t[at + 1] - '0') <= max;
  };
  if (t.size() != 5 && t.size() != 8) return false;
  if (!two(0, 23) || t[2] != ':' || !two(3, 59)) return false;
  return t.size() == 5 || (t[5] == ':' && two(6, 59));
}

// Reads how far this process has read each of the given files, from the file offsets the
// kernel shows for its descriptors. The update exports report no progress, and they read the
// package block by block as they upload it, so the offset is how far the upload has come.
class ReadProgress {
 public:
  explicit ReadProgress(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      struct stat st {};
      if (stat(path.c_str(), &st) == 0) files_.push_back({st.st_dev, st.st_ino, st.st_size, 0});
    }
  }

  // Percent of all the files' bytes read so far: the furthest offset seen for each.
  int Percent() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      struct stat st {};
      if (stat(entry.path().c_str(), &st) != 0) continue;
      for (File& f : files_) {
        if (f.device != st.st_dev || f.inode != st.st_ino) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        int64_t value = 0;
        while (info >> key >> value) {
          if (key == "pos:") {
            f.read = std::max(f.read, std::min(value, f.size));
            break;
          }
        }
      }
    }
    int64_t total = 0, read = 0;
    for (const File& f : files_) {
      total += f.size;
      read += f.read;
    }
    return total > 0 ? static_cast<int>(read * 100 / total) : 0;
  }

 private:
  struct File {
    dev_t device;
    ino_t inode;
    int64_t size;
    int64_t read;
  };
  std::vector<File> files_;
};

int Update(const CardTarget& card, const std::string& package, const std::string& digest,
           const RelayArgs& relay_args, bool json, Output& out) {
  Relay relay;
  if (std::string error; !RelayFor(card, relay_args, &relay, &error)) {
    return out.Refuse("update", error);
  }
  ProgressBar bar(!json);
  ReadProgress progress({package, digest});
  std::string cause;
  std::future<int32_t> done = std::async(std::launch::async, [&] {
    const int32_t r = card.Update(Utf16(package), Utf16(digest), relay);
    if (r != RESULT_OK) cause = LastCause();
    return r;
  });
  const std::string figures = card.server() ? "package to the relay" : "package to the card";
  // What has been read may still sit in socket buffers: the bar is full only once the export
  // says the card has it all.
  bar.Show(0, figures + " 0%");
  while (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout) {
    const int percent = std::min(progress.Percent(), 99);
    bar.Show(percent, figures + " " + std::to_string(percent) + "%");
  }
  const int32_t r = Checked(card, relay, done.get());
  if (r == RESULT_OK) bar.Show(100, figures + " 100%");
  bar.End();
  return out.Finish(r, "update", cause);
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
    send->add_option("--rtf", o->rtfs,
                     std::string("a rich-text document for the picture area, rendered page by "
                                 "page: ") +
                         kRichTextExtensions)
        ->check(CLI::ExistingFile);
    send->add_option("--video", o->videos, "a video for the video area")->check(CLI::ExistingFile);
    send->add_option("--area", o->area, "the area X,Y,W,H (default: the whole program)");
    send->add_option("--program", o->program, "the program size WxH (default: the screen's)");
    send->add_option("--dir", o->dir,
                     "keep the documents in this working directory (default: a private "
                     "temporary one, removed afterwards)");
    AddFaceAreaOptions(send, o->faces);
    send->add_option("--preview", o->preview,
                     "write a PNG of what the card would show, and send nothing")
        ->type_name("PNG");
    send->add_option("--preview-at", o->preview_at,
                     "the moment of the program the preview shows, in seconds (default 0)")
        ->check(CLI::Range(0.0, 2000000.0));
    auto relay = add_relay(send);
    send->callback([&cli, mode, card, o, relay, require_relay] {
      if (o->preview.empty()) require_relay(*relay);
      cli.action = [&cli, mode, card, o, relay](Output& out) {
        return Send(Target(mode, *card), *card, *o, *relay, cli.json, out);
      };
    });
  }

  {
    auto* schedule =
        TargetCommand(app, mode, "schedule", "give the card daily screen on/off times", card);
    auto times = std::make_shared<std::vector<std::string>>();
    schedule
        ->add_option("TIMES", *times,
                     "ON OFF [ON OFF ...], at most four pairs of HH:MM or HH:MM:SS; - skips "
                     "one")
        ->required()
        ->expected(1, 8);
    auto relay = add_relay(schedule);
    schedule->callback([&cli, mode, card, times, relay, require_relay] {
      require_relay(*relay);
      cli.action = [mode, card, times, relay](Output& out) {
        const CardTarget target = Target(mode, *card);
        std::array<const char*, 8> t = {};
        for (size_t i = 0; i < times->size() && i < t.size(); ++i) {
          const std::string& time = (*times)[i];
          if (time != "-" && !TimeOfDay(time)) {
            return out.Refuse("schedule", "not a time of day (HH:MM or HH:MM:SS): " + time);
          }
          t[i] = time == "-" ? nullptr : time.c_str();
        }
        Relay r;
        if (std::string error; !RelayFor(target, *relay, &r, &error)) {
          return out.Refuse("schedule", error);
        }
        if (std::string error; !LogDirectoryWritable(&error)) {
          return out.Finish(RESULT_TRANSFER_INCOMPLETE, "schedule", error);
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
      cli.action = [&cli, mode, card, files, relay](Output& out) {
        return Update(Target(mode, *card), files->first, files->second, *relay, cli.json, out);
      };
    });
  }
}

}  // namespace ledctl
