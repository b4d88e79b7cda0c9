// ledctl render: one rich-text conversion with libtessel, listing the pages it wrote, so a host
// developer can see what a card will show.
#include <filesystem>
#include <string>

#include "solvane.h"

#include "commands.h"
#include "tessel/tessel.h"

namespace ledctl {

namespace {

struct RenderOptions {
  std::string file;
  std::string size;  // WxH
  std::string out;
  int filestyle = 0;
  int showstunt = 0;
  int picstyle = 0;
  int blank = 0;
};

int Render(const RenderOptions& o, Output& out) {
  int width = 0, height = 0;
  if (std::sscanf(o.size.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
    return out.Finish(RESULT_INVALID_ARGUMENT, "render (--size is WxH)");
  }
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  // The converter takes the folder as a plain prefix of every page's name.
  std::string prefix = o.out;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::u16string path = Utf16(prefix), file = Utf16(o.file);
  const int32_t pages = ConvertFileTopic(path.c_str(), file.c_str(), o.filestyle, o.showstunt,
                                         width, height, o.picstyle, o.blank);
  if (pages < 0) return out.Finish(RESULT_INVALID_ARGUMENT, "render (the conversion failed)");
  const std::string name = std::filesystem::path(o.file).filename().string();
  const std::string extension = o.picstyle == 1 ? ".png" : ".bmp";
  out.StartRows("files");
  for (int32_t n = 1; n <= pages; ++n) {
    out.AddRow(
        {{"page", int64_t{n}}, {"file", prefix + name + "-" + std::to_string(n) + extension}});
  }
  out.Add("pages", int64_t{pages});
  return out.Finish(RESULT_OK, "render");
}

}  // namespace

void AddRenderCommand(CLI::App& app, Cli& cli) {
  auto* sub = app.add_subcommand("render", "render a text or RTF document into page images");
  auto o = std::make_shared<RenderOptions>();
  sub->add_option("FILE", o->file, "the document (.rtf, .txs, .txf, .grd)")
      ->required()
      ->check(CLI::ExistingFile);
  sub->add_option("--size", o->size, "the page size in pixels, WxH")->required();
  sub->add_option("--out", o->out, "the folder the pages go to")->required();
  sub->add_option("--filestyle", o->filestyle, "the layout family")->capture_default_str();
  sub->add_option("--showstunt", o->showstunt, "the effect: 44 column, 46 and 47 one line")
      ->capture_default_str();
  sub->add_option("--picstyle", o->picstyle, "0 BMP pages, 1 PNG with a transparent background")
      ->capture_default_str();
  sub->add_option("--blank", o->blank, "blank pixels before a one-line text")
      ->capture_default_str();
  sub->callback([&cli, o] { cli.action = [o](Output& out) { return Render(*o, out); }; });
}

}  // namespace ledctl
