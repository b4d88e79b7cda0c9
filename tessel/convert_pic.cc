#include "tessel/convert_pic.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tessel/files.h"
#include "tessel/image_writer.h"
#include "tessel/page_writer.h"
#include "tessel/readers.h"

namespace tessel {
namespace {

// Beyond this many, laying out on more threads gains little: they queue on the locks of the
// allocators and caches Pango and Cairo share between threads.
constexpr int kMaxThreads = 8;
// Pages are drawn on the converting thread alone: Cairo composites glyphs under locks every
// thread shares, so drawing on more threads only makes them queue. Writing a page's file takes
// the kernel about as long as drawing it, and files are written side by side: three writers keep
// up with the drawing, more only contend in the kernel.
constexpr int kMaxWriters = 3;

// One page image: an ARGB32 surface filled with the background, and a context drawing on it.
class Canvas {
 public:
  Canvas(int w, int h, Rgb background)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)),
        cr_(cairo_create(surface_)) {
    Paint(cr_, background);
  }
  ~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  bool ok() const { return cairo_status(cr_) == CAIRO_STATUS_SUCCESS; }
  cairo_t* cr() const { return cr_; }
  cairo_surface_t* surface() const { return surface_; }

  // Paints all of `cr`'s surface in `background`.
  static void Paint(cairo_t* cr, Rgb background) {
    cairo_set_source_rgb(cr, (background >> 16 & 0xFF) / 255.0, (background >> 8 & 0xFF) / 255.0,
                         (background & 0xFF) / 255.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// Paints a written page's image over in `background`, on the writer's thread, so that its canvas
// comes back ready for the next page.
void Clear(cairo_surface_t* image, Rgb background) {
  cairo_t* cr = cairo_create(image);
  Canvas::Paint(cr, background);
  cairo_destroy(cr);
}

// The canvases pages are drawn on, in turn, so that one is drawn while the pages on the others
// are written: one for each of `writers` and one more, within twice kTwoCanvasBytes. Pages too
// large to hold twice take one, and each waits for the one before.
class Canvases {
 public:
  Canvases(int w, int h, Rgb background, int writers)
      : background_(background), canvases_(Count(int64_t{w} * h * 4, writers)) {}

  // How many pages may be written at once while the next is drawn.
  int writers() const { return std::max(1, static_cast<int>(canvases_.size()) - 1); }

  // A canvas `width` x `height` filled with the background, free to draw on; null on failure.
  // One that was drawn on before is free once its page is written; the writer filled it then.
  Canvas* Next(int width, int height, PageWriter& writer) {
    std::unique_ptr<Canvas>& canvas = canvases_[next_];
    next_ = (next_ + 1) % canvases_.size();
    if (canvas != nullptr && !writer.Wait(canvas->surface())) return nullptr;
    if (canvas == nullptr || cairo_image_surface_get_width(canvas->surface()) != width ||
        cairo_image_surface_get_height(canvas->surface()) != height) {
      canvas = std::make_unique<Canvas>(width, height, background_);
    }
    return canvas->ok() ? canvas.get() : nullptr;
  }

 private:
  static constexpr int64_t kTwoCanvasBytes = 64 << 20;
  static size_t Count(int64_t page_bytes, int writers) {
    if (page_bytes > kTwoCanvasBytes) return 1;
    return static_cast<size_t>(std::clamp<int64_t>(
        std::min<int64_t>(writers + 1, 2 * kTwoCanvasBytes / page_bytes), 2, 1 + kMaxWriters));
  }
  const Rgb background_;
  std::vector<std::unique_ptr<Canvas>> canvases_;
  size_t next_ = 0;
};

std::string FileNamePart(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string LowerExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext;
}

}  // namespace

int ConversionThreads() {
  return static_cast<int>(
      std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{kMaxThreads}));
}

LineMeasure MeasureLine(bool has_items, int width, int blank, int page_width) {
  LineMeasure m;
  m.width = has_items ? width : 0;
  blank = std::max(blank, 0);
  const long long total = static_cast<long long>(blank) + m.width;
  if (!has_items || total <= 0) {
    m.pages = 1;
    m.remainder = page_width;
    return m;
  }
  m.pages = static_cast<int>((total + page_width - 1) / page_width);
  m.remainder = static_cast<int>(total - static_cast<long long>(m.pages - 1) * page_width);
  return m;
}

TConvertPic::TConvertPic(std::string path, std::string filename, int32_t filestyle,
                         int32_t showstunt, int32_t w, int32_t h, int32_t picstyle,
                         int32_t blanknum)
    : fpath(std::move(path)),
      ffilename(std::move(filename)),
      ffilestyle(filestyle),
      fshowstunt(showstunt),
      fw(w),
      fh(h),
      fpicstyle(picstyle),
      fblanknum(blanknum) {}

bool TConvertPic::Convert() {
  fpagecount = 0;
  if (fw <= 0 || fh <= 0 || fw > kMaxSide || fh > kMaxSide) return false;
  bool ok;
  if (!FileExists(ffilename)) {
    ok = WriteErrorImage();
  } else {
    Document doc;
    std::string bytes;
    Kind kind = Classify(bytes, &doc);
    if (kind != Kind::kNone) {
      if (!ReadWholeFile(ffilename, kMaxDocumentBytes, &bytes)) return false;
      kind = Classify(bytes, &doc);
    }
    background_ = doc.background.value_or(0);
    switch (kind) {
      case Kind::kNone:
        ok = true;
        break;
      case Kind::kPaged:
        ok = FormatPages(doc) && DrawPagedImages(doc, false);
        break;
      case Kind::kCentred:
        ok = FormatPages(doc) && DrawCentredPages(doc);
        break;
      case Kind::kColumn:
        ok = FormatOnePage(doc) && DrawColumn(doc);
        break;
      case Kind::kLineRight:
        ok = DrawLineRightAligned(doc);
        break;
      default:
        ok = DrawLine(doc, kind);
        break;
    }
  }
  layout_.reset();
  ffinish = true;
  return ok;
}

// Called twice: first with no bytes to learn whether the file is read at all, then to read it.
TConvertPic::Kind TConvertPic::Classify(const std::string& bytes, Document* doc) const {
  const std::string ext = LowerExtension(FileNamePart(ffilename));
  const bool rtf = LooksLikeRtf(bytes);
  auto editor_document = [&] { *doc = rtf ? ReadRtf(bytes) : ReadPlainText(bytes); };
  if (ext == ".txs") {
    editor_document();
    return fshowstunt == kShowLineRightAligned     ? Kind::kLineRight
           : fshowstunt == kShowLineCutToRemainder ? Kind::kLineCut
                                                   : Kind::kLine;
  }
  if (ext == ".txf" || ext == ".grd") {
    editor_document();
    if (fshowstunt == kShowColumn) return Kind::kColumn;
    return ext == ".txf" ? Kind::kPaged : Kind::kCentred;
  }
  if (ext == ".rtf") {
    *doc = rtf ? ReadRtf(bytes) : Document{};
    if (ffilestyle == 0) return Kind::kLineCut;
    return fshowstunt == kShowColumn ? Kind::kColumn : Kind::kPaged;
  }
  return Kind::kNone;  // ".txt", ".doc", ".docx" and anything else give no pages
}

bool TConvertPic::WriteErrorImage() {
  Document doc = ReadPlainText("error");
  doc.paragraphs[0].items[0].format.half_points = 18;  // 9 pt, a dialog's default text size
  Layout layout(doc, fw, false, PictureBounds{fw, fh});
  layout.Measure([](size_t, const Line&) { return true; });
  Canvas canvas(fw, fh, 0x000000);
  if (!canvas.ok()) return false;
  layout.Draw(canvas.cr(), 0, layout.line_count(), 0, 0, 0xFFFFFF);
  fpagecount = 1;
  return SaveBmp(canvas.surface(), fpath + FileNamePart(ffilename) + "-1.bmp");
}

// Pages are counted while the document is laid out, so one that would run past kMaxPages stops
// there, before any page is drawn. A line taller than the page still gets a page of its own. A
// table row that fits on a page starts a new one rather than be split. Later pages start at
// their first line: a paragraph's space before is not carried over a page break.
bool TConvertPic::FormatPages(const Document& doc) {
  layout_ = std::make_unique<Layout>(doc, fw, false, PictureBounds{fw, fh}, threads_);
  pages_.clear();
  const int64_t page = int64_t{fh} * kUnitsPerPixel;
  const bool ok = layout_->Measure([&](size_t i, const Line& l) {
    const bool keep = l.keep_bottom - l.exact_top <= page;
    const int64_t bottom = keep ? std::max(l.exact_bottom, l.keep_bottom) : l.exact_bottom;
    if (pages_.empty() && bottom <= page) {
      // The first page starts at the document's top, so the first paragraph's space before it
      // stays, as a word processor keeps it on the first page.
      pages_.push_back({i, i + 1, 0, (l.exact_bottom) / double(kUnitsPerPixel), 0});
    } else if (pages_.empty() || bottom - pages_.back().exact_top > page) {
      pages_.push_back({i, i + 1, l.top, l.height, l.exact_top});
    } else {
      PageSpan& span = pages_.back();
      span.last = i + 1;
      span.height = (l.exact_bottom - span.exact_top) / double(kUnitsPerPixel);
    }
    return pages_.size() <= static_cast<size_t>(kMaxPages);
  });
  if (pages_.empty()) pages_.push_back({0, 0, 0, 0, 0});  // an empty document: one blank page
  return ok;
}

bool TConvertPic::DrawPagedImages(const Document& doc, bool centred) {
  const Rgb text = ContrastingColour(background_);
  int page = 0;
  Canvases canvases(fw, fh, background_, Writers());  // no allocation a page
  PageWriter writer(Saver(), canvases.writers());
  for (const PageSpan& span : pages_) {
    Canvas* canvas = canvases.Next(fw, fh, writer);
    if (canvas == nullptr) return false;
    double y = 0, x = 0;
    const int content = static_cast<int>(std::ceil(span.height));
    if (centred || doc.vertical == VerticalAlign::kCentre) {
      y = (fh - content) / 2;
    } else if (doc.vertical == VerticalAlign::kBottom) {
      y = fh - content;
    }
    if (centred && span.last > span.first) {
      double left = layout_->line(span.first).x, right = left;
      for (size_t i = span.first; i < span.last; ++i) {
        const Line& l = layout_->line(i);
        left = std::min(left, l.x);
        right = std::max(right, l.x + l.width);
      }
      x = static_cast<int>((fw - (right - left)) / 2) - left;
    }
    layout_->Draw(canvas->cr(), span.first, span.last, x, y - span.top, text);
    layout_->Release(span.last);
    if (!writer.Write(canvas->surface(), ++page)) return false;
  }
  return writer.Finish();
}

bool TConvertPic::FormatOnePage(const Document& doc) {
  // Pages stack down the column: a picture may run down several of them but no wider than one.
  layout_ = std::make_unique<Layout>(doc, fw, false, PictureBounds{fw, kMaxPictureSide}, threads_);
  const int64_t most = int64_t{kMaxPages} * fh * kUnitsPerPixel;
  if (!layout_->Measure([&](size_t, const Line& l) { return l.exact_bottom <= most; }))
    return false;
  const double height = std::ceil(layout_->Height());
  const double pages = std::ceil(height / fh);
  if (pages > kMaxPages) return false;
  fpagecount = std::max(1, static_cast<int>(pages));
  return true;
}

// Each piece is drawn on its own rather than cut from one tall image, so memory stays that of
// one page however long the column is.
bool TConvertPic::DrawColumn(const Document&) {
  const Rgb text = ContrastingColour(background_);
  const size_t count = layout_->line_count();
  const int pages = fpagecount;
  fpagecount = 0;
  size_t first = 0;
  Canvases canvases(fw, fh, background_, Writers());
  PageWriter writer(Saver(), canvases.writers());
  for (int n = 1; n <= pages; ++n) {
    const int64_t top = int64_t{n - 1} * fh * kUnitsPerPixel, bottom = top + fh * kUnitsPerPixel;
    while (first < count && layout_->line(first).exact_bottom <= top) ++first;
    size_t last = first;
    while (last < count && layout_->line(last).exact_top < bottom) ++last;
    Canvas* canvas = canvases.Next(fw, fh, writer);
    if (canvas == nullptr) return false;
    layout_->Draw(canvas->cr(), first, last, 0, -static_cast<double>(n - 1) * fh, text);
    layout_->Release(first);
    if (!writer.Write(canvas->surface(), n)) return false;
  }
  return writer.Finish();
}

LineMeasure TConvertPic::MeasureLine(const Layout& line) const {
  const bool items = line.HasItems() && line.line_count() > 0;
  const int width = items ? static_cast<int>(std::ceil(line.Width())) : 0;
  LineMeasure m = tessel::MeasureLine(items, width, fblanknum, fw);
  m.height = items ? static_cast<int>(std::ceil(line.LineHeight())) : 0;
  return m;
}

void TConvertPic::DrawPagesInLine(cairo_t* cr, Layout& line, double x, double y, int width,
                                  size_t* first) const {
  const size_t count = line.line_count();
  size_t last = count;
  if (line.pieced()) {
    // Only the pieces on the page, and those just beside it whose glyphs may reach onto it.
    const double reach = 2 * std::ceil(line.LineHeight());
    while (*first < count && x + line.line(*first).offset + line.line(*first).width + reach < 0)
      ++*first;
    last = *first;
    while (last < count && x + line.line(last).offset - reach < width) ++last;
  }
  line.Draw(cr, *first, last, x, y, ContrastingColour(background_));
  line.Release(*first);
}

// The line is drawn piece by piece with the piece's offset instead of into one wide image that
// is then cut: the pixels are the same and memory does not grow with the line's length. Its
// width is measured first, so a line that would run past kMaxPages writes no page.
bool TConvertPic::DrawLine(const Document& doc, Kind kind) {
  // Pages follow one another along the line: a picture may run across several but no taller
  // than one.
  Layout line(doc, -1, true, PictureBounds{kMaxPictureSide, fh});
  const double most = static_cast<double>(kMaxPages) * fw - std::max(fblanknum, 0);
  if (!line.Measure([&](size_t, const Line&) { return line.Width() <= most; })) return false;
  const LineMeasure m = MeasureLine(line);
  if (m.pages > kMaxPages) return false;
  const bool cut = kind == Kind::kLineCut || kind == Kind::kLineRight;
  // Right-aligned: the text ends at the right edge of the last piece as it is written (R wide),
  // so no part of it is cut away.
  const double x0 = kind == Kind::kLineRight && m.width > 0
                        ? static_cast<double>(m.pages - 1) * fw + m.remainder - m.width
                        : 0;
  const double y = (fh - m.height) / 2;
  size_t first = 0;
  Canvases canvases(fw, fh, background_, Writers());
  PageWriter writer(Saver(), canvases.writers());
  for (int n = 1; n <= m.pages; ++n) {
    const int width = n == m.pages && cut ? m.remainder : fw;
    Canvas* canvas = canvases.Next(width, fh, writer);
    if (canvas == nullptr) return false;
    if (line.HasItems())
      DrawPagesInLine(canvas->cr(), line, x0 - static_cast<double>(n - 1) * fw, y, width, &first);
    if (!writer.Write(canvas->surface(), n)) return false;
  }
  return writer.Finish();
}

int TConvertPic::Writers() const { return std::clamp(threads_, 1, kMaxWriters); }

PageWriter::Save TConvertPic::Saver() {
  return [this](cairo_surface_t* image, int n) {
    const bool ok = Save(image, n);
    Clear(image, background_);
    return ok;
  };
}

std::string TConvertPic::PagePath(int page, bool png) const {
  return fpath + FileNamePart(ffilename) + "-" + std::to_string(page) + (png ? ".png" : ".bmp");
}

bool TConvertPic::Save(cairo_surface_t* image, int page) {
  const bool png = fpicstyle != 0;
  const bool ok = png ? SavePng(image, PagePath(page, true), background_)
                      : SaveBmp(image, PagePath(page, false));
  if (ok) {
    std::lock_guard lock(save_mu_);
    fpagecount = std::max(fpagecount, page);
  }
  return ok;
}

bool TConvertPic::IsLocked(const std::string& path) { return tessel::IsLocked(path); }

// A locked file is one a player still has open: it is left as it is and still counted.
bool TConvertPic::SaveBmp(cairo_surface_t* image, const std::string& path) {
  return IsLocked(path) || WriteBmp(image, path);
}

bool TConvertPic::SavePng(cairo_surface_t* image, const std::string& path, Rgb background) {
  return IsLocked(path) || WritePng(image, path, background);
}

}  // namespace tessel
