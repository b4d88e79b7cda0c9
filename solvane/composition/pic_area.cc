#include "solvane/composition/pic_area.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "solvane/composition/converter_binding.h"
#include "solvane/composition/image_prep.h"
#include "solvane/ftp/file_digest.h"
#include "solvane/ftp/win_file.h"
#include "solvane/platform/code_page.h"
#include "solvane/sdk/last_error.h"
#include "solvane/util/parallel.h"

namespace solvane::composition {

struct PicArea::Picture {
  std::string digest;
  std::string extension;
};

namespace {

constexpr uint8_t kPngWindow = 3;

// The unit path's last component after the last "/" or "\", the whole path if it has none.
std::u16string LastComponent(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::string Describe(const PicUnit& unit) {
  return std::string(unit.image() ? "image " : "text ") + platform::Utf16ToUtf8(unit.path());
}

}  // namespace

WriteFault PicArea::RenderText(const PicUnit& unit, const fs::path& dir,
                               std::vector<Picture>* pages) {
  const ConverterBindings& converters = Converters();
  if (!converters.CanConvertText()) {
    failure_ = Describe(unit) + ": libtessel.so is not loaded";
    return WriteFault::kMedia;
  }
  // A document that is not there would convert to no pages and pass for an empty one.
  if (ftp::CWinFile source; !source.Open(LocalPath(unit.path()), ftp::kFileOpenSharedRead)) {
    failure_ = Describe(unit) + ": cannot read it: " + source.error_text();
    return WriteFault::kMedia;
  }
  // Effects 46 and 47 show the text unscrolled.
  const int32_t showstunt = unit.effect() == 46 || unit.effect() == 47 ? 0 : 1;
  const bool png = window_type_ == kPngWindow;
  const std::string extension = png ? ".png" : ".bmp";
  const std::u16string out_dir = platform::Utf8ToUtf16(dir.string()) + u"/";
  converters.init_txt_edit_file();
  const int32_t count =
      converters.convert_file_topic(out_dir.c_str(), unit.path().c_str(), png ? 0 : 1, showstunt,
                                    frame().width, frame().height, png ? 1 : 0, 0);
  converters.free_txt_edit_file();

  const std::string name = platform::Utf16ToUtf8(LastComponent(unit.path()));
  std::vector<fs::path> files;
  for (int32_t k = 1; k <= count; ++k) {
    files.push_back(dir / (name + "-" + std::to_string(k) + extension));
    std::error_code ec;
    if (!fs::is_regular_file(files.back(), ec)) {
      failure_ = Describe(unit) + ": page " + std::to_string(k) + " of " + std::to_string(count) +
                 " is missing (" + files.back().string() + ")";
      return WriteFault::kRename;
    }
  }
  // A long text gives hundreds of pages: their digests are read side by side.
  const std::vector<std::string> digests = ftp::FileDigests(files);
  for (size_t i = 0; i < files.size(); ++i) {
    if (!MoveReplacing(files[i], dir / (digests[i] + extension))) {
      failure_ = Describe(unit) + ": page " + std::to_string(i + 1) + " of " +
                 std::to_string(count) + " could not take its digest name";
      return WriteFault::kRename;
    }
    pages->push_back(Picture{digests[i], extension});
  }
  return WriteFault::kNone;
}

WriteFault PicArea::PrepareImages(const fs::path& dir, const std::vector<size_t>& image_units,
                                  std::vector<std::string>* digests, std::string* failure) const {
  struct Outcome {
    ImageFault image = ImageFault::kNone;
    bool renamed = false;
    std::string what;
  };
  std::vector<Outcome> outcomes(image_units.size());
  digests->assign(image_units.size(), "");
  // Each picture is its own temporary "N.bmp" (N its place among the pictures; text pages
  // always carry a "-") and its own digest name, so they are prepared side by side; the lists
  // are built afterwards in unit order. Each thread draws into a frame of its own, reused.
  const size_t threads = util::CoresFor(image_units.size(), SIZE_MAX);
  std::vector<std::string> frames(threads);
  util::ForEachIndex(image_units.size(), threads, [&](size_t i, size_t thread) {
    const PicUnit& unit = units_[image_units[i]];
    const fs::path temporary = dir / (std::to_string(i) + ".bmp");
    try {
      // The digest comes from the bytes as they are written: the file is not read back.
      std::string digest;
      outcomes[i].image = ScaleImage(LocalPath(unit.path()), temporary, frame().width,
                                     frame().height, &digest, &frames[thread]);
      if (outcomes[i].image == ImageFault::kNone) {
        outcomes[i].renamed = MoveReplacing(temporary, dir / (digest + ".bmp"));
        if (outcomes[i].renamed) (*digests)[i] = std::move(digest);
      }
    } catch (const std::exception& e) {
      outcomes[i].image = ImageFault::kDraw;
      outcomes[i].what = e.what();
    }
    if (!outcomes[i].renamed) {
      std::error_code ec;
      fs::remove(temporary, ec);
    }
  });

  for (size_t i = 0; i < image_units.size(); ++i) {
    const Outcome& outcome = outcomes[i];
    if (outcome.renamed) continue;
    const PicUnit& unit = units_[image_units[i]];
    if (outcome.image == ImageFault::kNone) {
      *failure = Describe(unit) + ": the prepared picture could not take its digest name";
      return WriteFault::kRename;
    }
    *failure = Describe(unit) + ": " + ImageFaultName(outcome.image) +
               (outcome.what.empty() ? "" : " (" + outcome.what + ")");
    if (outcome.image == ImageFault::kUnreadable) {
      // Say what the system says when the file cannot even be opened.
      ftp::CWinFile source;
      if (!source.Open(LocalPath(unit.path()), ftp::kFileOpenSharedRead)) {
        *failure = Describe(unit) + ": cannot read it: " + source.error_text();
      }
    }
    return WriteFault::kMedia;
  }
  return WriteFault::kNone;
}

WriteFault PicArea::Serialize(const fs::path& program_dir, Element* program, int z_order,
                              FileLists* lists) {
  failure_.clear();
  Element picture;
  AddNumber(&picture, "z_order", z_order);
  AddNumber(&picture, "x", frame().x);
  AddNumber(&picture, "y", frame().y);
  AddNumber(&picture, "w", frame().width);
  AddNumber(&picture, "h", frame().height);
  AddText(&picture, "path", "");
  AddNumber(&picture, "transparency", frame().transparency);
  AddNumber(&picture, "fluency_level", 1);
  AddNumber(&picture, "window_type", window_type_);

  // The pictures are prepared on threads of their own while the text units render here, one at
  // a time (the converter allows no more). A text's fault is the one told, as when the texts
  // came first.
  std::vector<std::vector<Picture>> pictures(units_.size());
  std::vector<size_t> image_units;
  for (size_t u = 0; u < units_.size(); ++u) {
    if (units_[u].image()) image_units.push_back(u);
  }
  std::vector<std::string> digests;
  std::string image_failure;
  WriteFault image_fault = WriteFault::kNone;
  auto prepare = [&] {
    try {
      image_fault = PrepareImages(program_dir, image_units, &digests, &image_failure);
    } catch (const std::exception& e) {
      image_fault = WriteFault::kMedia;
      image_failure = std::string("the pictures could not be prepared: ") + e.what();
    }
  };
  struct Joined {  // joins on every way out, an exception from a text's rendering included
    std::thread thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } images;
  if (!image_units.empty()) {
    try {
      images.thread = std::thread(prepare);
    } catch (const std::system_error&) {
      prepare();  // out of threads: one after the other
    }
  }
  WriteFault fault = WriteFault::kNone;
  for (size_t u = 0; u < units_.size() && fault == WriteFault::kNone; ++u) {
    if (!units_[u].image()) fault = RenderText(units_[u], program_dir, &pictures[u]);
  }
  if (images.thread.joinable()) images.thread.join();
  if (fault == WriteFault::kNone && image_fault != WriteFault::kNone) {
    fault = image_fault;
    failure_ = std::move(image_failure);
  }
  if (fault != WriteFault::kNone) {
    sdk::NoteCause(failure_);
    return fault;
  }
  for (size_t i = 0; i < image_units.size(); ++i) {
    pictures[image_units[i]].push_back({digests[i], ".bmp"});
  }

  int order = 0;
  for (size_t u = 0; u < units_.size(); ++u) {
    for (const Picture& p : pictures[u]) {
      const std::string remote = "/share/" + p.digest + p.extension;
      Element* element = AddChild(&picture, "pic_unit");
      AddNumber(element, "stay_time", units_[u].stay_time());
      AddNumber(element, "display_effects", units_[u].effect());
      AddNumber(element, "display_speed", units_[u].speed());
      AddNumber(element, "clear_effects", 0);
      AddNumber(element, "clear_speed", 1);
      AddNumber(element, "pixel_speed", 1);
      AddNumber(element, "order", order++);
      AddNumber(element, "link", 1);
      AddText(element, "file", remote);
      lists->Add(program_dir / (p.digest + p.extension), remote);
    }
  }
  program->push_back(Element::value_type("picture", std::move(picture)));
  return WriteFault::kNone;
}

}  // namespace solvane::composition
