// ledctl render: one rich-text conversion with libtessel, listing the pages it wrote, so a host
// developer can see what a card will show.
#include <filesystem>
#include <string>

#include "solvane.h"

#include "commands.h"
#include "face_areas.h"
#include "tessel/tessel.h"

namespace ledctl {

namespace {

// The layout a picture area's rich-text unit gets when `send` delivers it: lines broken into
// pages of the area's size.
constexpr int kPagedLayout = 1;
// Both --one-line and --filestyle 0 end up as this value before the converter is called.
constexpr int kOneLineLayout = 0;

// The parser fills these fields and Render reads them later. `size` stays text until Render parses
// it, so a malformed one is refused through Output and not as a parse error.
struct RenderOptions {
  std::string file;
  std::string size;  // WxH
  std::string out;
  int filestyle = kPagedLayout;
  bool one_line = false;
  int showstunt = 0;
  int picstyle = 0;
  int blank = 0;
};

const char kLayouts[] =
    "Documents: .rtf holds RTF; .txs, .txf and .grd hold RTF or UTF-8 plain text. Other files\n"
    "give no pages and are refused.\n"
    "Layouts: .rtf is broken into pages of WxH, as send delivers it (--one-line, or\n"
    "--filestyle 0, draws it as one line cut to the page width instead). .txf is paged, .grd\n"
    "paged with each page centred, .txs one line. --showstunt picks a variant: 44 one column\n"
    "(.rtf paged, .txf, .grd), 46 one line cut to what remains (.txs), 47 one line right-aligned\n"
    "(.txs); any other value keeps the layout above.\n";

// The size and the document are checked before the folder is made, so a refusal on either leaves
// nothing behind on disk.
int Render(const RenderOptions& o, Output& out) {
  int width = 0, height = 0;
  if (!ParseSize(o.size, &width, &height)) {
    return out.Refuse("render", "--size is WxH, both above 0: " + o.size);
  }
  if (std::string error; !RichTextFile(o.file, &error)) return out.Refuse("render", error);
  // With an error_code the call reports failure instead of throwing, and a folder that already
  // exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  if (ec) return out.Refuse("render", "cannot make the folder " + o.out + ": " + ec.message());
  // The converter takes the folder as a plain prefix of every page's name.
  std::string prefix = o.out;
  // Without the slash, --out pages would put a page of menu.rtf beside the folder, as
  // pagesmenu.rtf-1.bmp.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::u16string path = Utf16(prefix), file = Utf16(o.file);
  // The parser rejects --one-line together with --filestyle, so the flag only ever replaces the
  // default layout.
  const int filestyle = o.one_line ? kOneLineLayout : o.filestyle;
  const int32_t pages = ConvertFileTopic(path.c_str(), file.c_str(), filestyle, o.showstunt, width,
                                         height, o.picstyle, o.blank);
  // Only a negative count is a failure. Zero pages goes on to a successful answer with no rows.
  if (pages < 0) {
    return out.Finish(RESULT_INVALID_ARGUMENT, "render",
                      "the renderer could not read " + o.file + " or write into " + o.out);
  }
  // The converter returns just a count, so the names are rebuilt here and must match the ones it
  // writes. The document's own extension stays in: menu.rtf with two BMP pages in out/ gives
  // out/menu.rtf-1.bmp and out/menu.rtf-2.bmp.
  const std::string name = std::filesystem::path(o.file).filename().string();
  const std::string extension = o.picstyle == 1 ? ".png" : ".bmp";
  out.StartRows("files");
  for (int32_t n = 1; n <= pages; ++n) {
    out.AddRow(
        {{"page", int64_t{n}}, {"file", prefix + name + "-" + std::to_string(n) + extension}});
  }
  out.Add("layout", std::string(filestyle == kOneLineLayout ? "one line" : "paged"));
  out.Add("pages", int64_t{pages});
  return out.Finish(RESULT_OK, "render");
}

}  // namespace

void AddRenderCommand(CLI::App& app, Cli& cli) {
  auto* sub = app.add_subcommand(
      "render", "render a rich-text document into page images, laid out as send delivers it");
  // Shared because the options are bound to its fields and the stored action reads them after this
  // function has returned; the lambdas' copies keep it alive.
  auto o = std::make_shared<RenderOptions>();
  sub->add_option("FILE", o->file, std::string("the document: ") + kRichTextExtensions)
      ->required()
      ->check(CLI::ExistingFile);
  sub->add_option("--size", o->size, "the page size in pixels, WxH")->required();
  sub->add_option("--out", o->out, "the folder the pages go to")->required();
  auto* one_line =
      sub->add_flag("--one-line", o->one_line, "draw an .rtf as one line instead of pages");
  sub->add_option("--filestyle", o->filestyle,
                  "the .rtf layout: 0 one line, any other value pages (what send uses)")
      ->capture_default_str()
      ->excludes(one_line);
  sub->add_option("--showstunt", o->showstunt,
                  "the layout variant: 44 one column, 46 one line cut to what remains, 47 one "
                  "line right-aligned; 0 none")
      ->capture_default_str();
  // Render picks the file extension from this value, so a further style needs a change there too.
  sub->add_option("--picstyle", o->picstyle, "0 BMP pages, 1 PNG with a transparent background")
      ->capture_default_str()
      ->check(CLI::IsMember({0, 1}));
  sub->add_option("--blank", o->blank, "blank pixels before a one-line text")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  sub->footer(kLayouts);
  // Parsing only stores the action; the rendering happens when the action is run with an Output.
  // `cli` is held by reference and must outlive the parse.
  sub->callback([&cli, o] { cli.action = [o](Output& out) { return Render(*o, out); }; });
}

}  // namespace ledctl
