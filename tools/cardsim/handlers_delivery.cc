// What a delivery asks of the card: storage space and clean-up, the working storage, the play
// sequence (which checks the delivered list before the card plays it) and the firmware update.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <nlohmann/json.hpp>

#include "solvane/composition/screen_picture.h"
#include "tools/cardsim/file_check.h"
#include "tools/cardsim/ftp_service.h"
#include "tools/cardsim/handlers.h"

namespace solvane::cardsim {

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

const char* const kStorages[] = {"flash", "sd", "usb1", "emmc"};

Reply Malformed(const CardState& state) { return Reply::Refuse(state.unknown_command_reason); }

void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Storage* FindStorage(CardState& state, const std::string& name) {
  for (Storage& s : state.storages) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::string FixedText(const Bytes& p, size_t width) {
  const size_t n = std::min(p.size(), width);
  return std::string(p.begin(),
                     std::find(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n), 0));
}

// Capacity and free space in KB at offsets 0 and 8. What the storage's folder holds is taken
// off its free space, as the FTP service counts it.
Reply ReadSpace(CardState& state, Session&, const Request& request) {
  if (request.payload.size() != 10) return Malformed(state);
  const Storage* storage = FindStorage(state, FixedText(request.payload, 10));
  if (storage == nullptr) return Malformed(state);
  const uint64_t stored = StoredBytes(state.ftp_root, storage->name);
  const uint64_t free_bytes = storage->free_bytes > stored ? storage->free_bytes - stored : 0;
  Bytes data;
  PutLe32(data, static_cast<uint32_t>(storage->total_bytes / 1024));
  PutLe32(data, 0);
  PutLe32(data, static_cast<uint32_t>(free_bytes / 1024));
  PutLe32(data, 0);
  return Reply::Answer(data);
}

Reply CleanUp(CardState& state, Session&, const Request& request) {
  if (request.payload.size() != 5) return Malformed(state);
  if (Storage* s = FindStorage(state, WorkingStorage(state))) {
    s->free_bytes = std::min(s->total_bytes, s->free_bytes + s->cleanup_bytes);
  }
  return Reply::Ack();
}

Reply WipePrograms(CardState& state, Session&, const Request& request) {
  if (request.payload.size() != 2) return Malformed(state);
  return Reply::Ack();
}

// The wipe removes what deliveries left in the working storage (lists, programs and their
// media), so that the space it gives back is space the FTP service lets uploads take.
Reply FinishWipe(CardState& state, Session&, const Request&) {
  const std::string storage = WorkingStorage(state);
  if (Storage* s = FindStorage(state, storage)) s->free_bytes = s->total_bytes;
  if (!state.ftp_root.empty() && !storage.empty()) {
    const fs::path base = fs::path(state.ftp_root) / storage / "miravoqt";
    for (const char* folder : {"lists", "programs", "share"}) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(base / folder, error)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
      }
    }
  }
  return Reply::Ack();
}

// The card restarts after acknowledging (the connection loop sees to that).
Reply SwitchStorage(CardState& state, Session&, const Request& request) {
  if (request.payload.size() != 1 || request.payload[0] > 3) return Malformed(state);
  state.keys["work_path_at"] = std::string(kStorages[request.payload[0]]);
  return Reply::Ack();
}

Reply Acknowledge(CardState&, Session&, const Request&) { return Reply::Ack(); }

bool IsDigestName(const std::string& stem) {
  return stem.size() == 32 && std::all_of(stem.begin(), stem.end(), [](unsigned char c) {
           return std::isdigit(c) || (c >= 'a' && c <= 'f');
         });
}

// Names come from the delivered documents: bytes that are not UTF-8 show as U+FFFD.
std::string JsonText(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Every attribute value that names a digest-named file under the storage root.
void CollectFiles(const pt::ptree& node, std::vector<std::string>* files) {
  for (const auto& [name, child] : node) {
    if (name == "<xmlattr>") {
      for (const auto& [attr, value] : child) {
        (void)attr;
        const std::string text = value.data();
        if (!text.empty() && text[0] == '/' && IsDigestName(fs::path(text).stem().string())) {
          files->push_back(text);
        }
      }
    } else {
      CollectFiles(child, files);
    }
  }
}

// Media files are checked on this many threads at once: their digests are most of a play
// sequence's time.
unsigned CheckThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// Loads the list and every program it names; the JSON status, or an error in `*error`. The
// first fault in list order is the one reported: the list, then each program's document and
// then its media files.
std::string VerifyList(const CardState& state, const std::string& list, std::string* error) {
  const std::string storage = WorkingStorage(state);
  const fs::path base = fs::path(state.ftp_root) / storage / "miravoqt";
  if (state.ftp_root.empty()) return *error = "the card has no FTP service", "";
  if (list.rfind("/lists/", 0) != 0) return *error = "not a list path: " + list, "";
  if (std::string e = CheckNamedFile(base, list, state.arrivals); !e.empty()) return *error = e, "";
  // The documents are read in order, and every media file they name is queued; a document that
  // fails ends the reading, and is the answer unless a media file queued before it failed.
  std::vector<std::string> media;
  std::string document_fault;
  std::string programs;
  try {
    pt::ptree document;
    pt::read_xml((base / list.substr(1)).string(), document);
    for (const auto& [name, entry] : document.get_child("list")) {
      if (name != "program") continue;
      const std::string program_file = entry.get<std::string>("<xmlattr>.program_file");
      if (std::string e = CheckNamedFile(base, program_file, state.arrivals); !e.empty()) {
        document_fault = e;
        break;
      }
      pt::ptree program;
      pt::read_xml((base / program_file.substr(1)).string(), program);
      std::vector<std::string> files;
      CollectFiles(program, &files);
      std::string file_list;
      for (const std::string& f : files) {
        file_list += (file_list.empty() ? "" : ",") + JsonText(f);
      }
      media.insert(media.end(), files.begin(), files.end());
      programs += std::string(programs.empty() ? "" : ",") +
                  "{\"name\":" + JsonText(entry.get<std::string>("<xmlattr>.name", "")) +
                  ",\"document\":" + JsonText(program_file) + ",\"files\":[" + file_list + "]}";
    }
  } catch (const std::exception& e) {
    document_fault = list + ": " + e.what();
  }
  for (const std::string& e : CheckNamedFiles(base, media, CheckThreads(), state.arrivals)) {
    if (!e.empty()) return *error = e, "";
  }
  if (!document_fault.empty()) return *error = document_fault, "";
  return "{\"state\":\"playing\",\"storage\":" + JsonText(storage) + ",\"list\":" + JsonText(list) +
         ",\"programs\":[" + programs + "]}";
}

void Publish(CardState& state, std::string status) {
  state.play_status = std::move(status);
  if (state.status_file.empty()) return;
  std::ofstream(state.status_file, std::ios::trunc) << state.play_status << "\n";
}

Reply NameList(CardState& state, Session&, const Request& request) {
  if (request.payload.size() != 128) return Malformed(state);
  state.pending_list = FixedText(request.payload, 128);
  return Reply::Ack();
}

// The screen at the start of the list's first program, from the files the card holds, with
// the dynamic areas shown over it. Called once the list's checks passed.
void DrawPlayedScreen(CardState& state, const std::string& list) {
  if (state.screen_file.empty()) return;
  const fs::path base = fs::path(state.ftp_root) / WorkingStorage(state) / "miravoqt";
  std::string error;
  try {
    pt::ptree document;
    pt::read_xml((base / list.substr(1)).string(), document);
    for (const auto& [name, entry] : document.get_child("list")) {
      if (name != "program") continue;
      // The list's checks have just passed every file it names.
      const auto held = [&](const std::string& remote) { return HeldFile(base, remote); };
      composition::ScreenImage screen;
      const fs::path program = held(entry.get<std::string>("<xmlattr>.program_file"));
      if (composition::DrawScreen(program, held, 0, &screen, &error)) {
        state.played_screen = std::move(screen);
        RedrawScreen(state);
      }
      break;
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) std::fprintf(stderr, "cardsim: screen: %s\n", error.c_str());
}

// The second half of the play sequence loads the list: a list that fails the checks is
// refused, and the status says why.
Reply LoadList(CardState& state, Session&, const Request& request) {
  if (request.payload.size() != 128) return Malformed(state);
  const std::string list = FixedText(request.payload, 128);
  std::string error;
  std::string status = list == state.pending_list ? VerifyList(state, list, &error) : "";
  if (list != state.pending_list)
    error = "128/2 names " + list + ", 128/1 named " + state.pending_list;
  if (!error.empty()) {
    Publish(state, "{\"state\":\"error\",\"list\":" + JsonText(list) +
                       ",\"error\":" + JsonText(error) + "}");
    return Reply::Refuse(state.bad_list_reason);
  }
  Publish(state, status);
  DrawPlayedScreen(state, list);
  state.keys["Playing"] = int32_t{1};
  return Reply::Ack();
}

// Starts the update from what lies in the working storage's misc folder.
Reply StartUpdate(CardState& state, Session&, const Request&) {
  const fs::path misc = fs::path(state.ftp_root) / WorkingStorage(state) / "miravoqt" / "misc";
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(misc, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : " ") + n;
  state.keys["UpdateFiles"] = joined.substr(0, 127);
  auto it = state.keys.find("Updates");
  const int32_t* before = it == state.keys.end() ? nullptr : std::get_if<int32_t>(&it->second);
  state.keys["Updates"] = int32_t{(before != nullptr ? *before : 0) + 1};
  return Reply::Ack();
}

}  // namespace

CARDSIM_HANDLER(4, 33, Access::kAfterLogin, ReadSpace);
CARDSIM_HANDLER(3, 29, Access::kAfterLogin, CleanUp);
CARDSIM_HANDLER(128, 49, Access::kAfterLogin, WipePrograms);
CARDSIM_HANDLER(3, 24, Access::kAfterLogin, FinishWipe);
CARDSIM_HANDLER(3, 18, Access::kAfterLogin, SwitchStorage);
CARDSIM_HANDLER(4, 37, Access::kAfterLogin, Acknowledge);
CARDSIM_HANDLER(128, 1, Access::kAfterLogin, NameList);
CARDSIM_HANDLER(128, 2, Access::kAfterLogin, LoadList);
CARDSIM_HANDLER(5, 7, Access::kAfterLogin, StartUpdate);

}  // namespace solvane::cardsim
