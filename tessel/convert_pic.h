// TConvertPic: one conversion of one document into page images.
#ifndef TESSEL_CONVERT_PIC_H_
#define TESSEL_CONVERT_PIC_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cairo.h>

#include "tessel/document.h"
#include "tessel/layout.h"
#include "tessel/page_writer.h"

namespace tessel {

// The display effects that pick a layout variant.
inline constexpr int kShowColumn = 44;
inline constexpr int kShowLineCutToRemainder = 46;
inline constexpr int kShowLineRightAligned = 47;

// Largest page side and document we accept: beyond them a conversion fails rather than
// exhausting memory.
inline constexpr int kMaxSide = 16384;
inline constexpr size_t kMaxDocumentBytes = 256u << 20;
// A document, blank width or page height that would write more pages than this fails the
// conversion instead of filling the disk. Every layout stops as soon as it knows, before a page
// is written.
inline constexpr int kMaxPages = 100000;

// What MeasureLine finds for the one-line layouts.
struct LineMeasure {
  int pages = 1;      // N
  int width = 0;      // W: the width of everything drawn
  int remainder = 0;  // R: the width of the last page
  int height = 0;     // the line height
};

// One-line page arithmetic, apart so it can be checked on its own. `has_items` false: one page
// of the full width (a zero-width image is one no decoder accepts).
LineMeasure MeasureLine(bool has_items, int width, int blank, int page_width);

// Threads a conversion lays text out on besides its own: the hardware's, up to a bound beyond
// which more would only queue on the locks Pango and Cairo share between threads.
int ConversionThreads();

// Lives for one conversion and is used by one thread; Convert runs inside the conversion lock.
// Convert may lay the document out and write its pages on other threads of its own, which it
// joins before it returns.
class TConvertPic {
 public:
  TConvertPic(std::string path, std::string filename, int32_t filestyle, int32_t showstunt,
              int32_t w, int32_t h, int32_t picstyle, int32_t blanknum);
  TConvertPic(const TConvertPic&) = delete;
  TConvertPic& operator=(const TConvertPic&) = delete;

  // The whole conversion; false on failure. A document past kMaxPages writes no page; pages
  // written before any other failure stay on disk.
  bool Convert();

  // A page file a player still holds is left alone (and still counted).
  static bool IsLocked(const std::string& path);

  // Threads Convert may lay text out on (ConversionThreads() unless set); as many, but at most
  // three and at least one, write pages. The pages come out the same whatever it is.
  void set_threads(int threads) { threads_ = std::max(threads, 1); }

  int32_t pagecount() const { return fpagecount; }
  bool finish() const { return ffinish; }

  // Set at construction.
  const std::string fpath;      // output prefix, used as it is
  const std::string ffilename;  // the document
  const int32_t ffilestyle;     // 0: one line; otherwise lines and pages
  const int32_t fshowstunt;     // 44, 46, 47 pick a layout variant
  const int32_t fw;
  const int32_t fh;
  const int32_t fpicstyle;  // 0: BMP; otherwise PNG with the background transparent
  const int32_t fblanknum;  // blank pixels after a one-line text

 private:
  enum class Kind { kNone, kPaged, kCentred, kColumn, kLine, kLineCut, kLineRight };

  // A page's lines [first, last) and the height they fill.
  struct PageSpan {
    size_t first, last;
    double top, height;
    int64_t exact_top;  // kUnitsPerPixel
  };

  bool WriteErrorImage();
  Kind Classify(const std::string& bytes, Document* doc) const;
  bool FormatPages(const Document& doc);
  bool DrawPagedImages(const Document& doc, bool centred);
  bool DrawCentredPages(const Document& doc) { return DrawPagedImages(doc, true); }
  bool FormatOnePage(const Document& doc);
  bool DrawColumn(const Document& doc);
  LineMeasure MeasureLine(const Layout& line) const;
  bool DrawLine(const Document& doc, Kind kind);
  bool DrawLineRightAligned(const Document& doc) { return DrawLine(doc, Kind::kLineRight); }
  // Draws what falls on a page `width` wide of the one-line layout put at (x, y); lines before
  // *first are past, and *first moves on past those this page leaves behind.
  void DrawPagesInLine(cairo_t* cr, Layout& line, double x, double y, int width,
                       size_t* first) const;
  bool Save(cairo_surface_t* image, int page);
  // Save, for a PageWriter that hands each canvas back filled with the background.
  PageWriter::Save Saver();
  // How many threads write pages.
  int Writers() const;
  bool SaveBmp(cairo_surface_t* image, const std::string& path);
  bool SavePng(cairo_surface_t* image, const std::string& path, Rgb background);
  std::string PagePath(int page, bool png) const;

  int threads_ = ConversionThreads();
  Rgb background_ = 0;
  std::unique_ptr<Layout> layout_;
  std::vector<PageSpan> pages_;  // the paged layouts
  std::mutex save_mu_;           // pages are saved on more than one thread
  int32_t fpagecount = 0;        // guarded by save_mu_ while pages are drawn
  bool ffinish = false;
};

}  // namespace tessel

#endif  // TESSEL_CONVERT_PIC_H_
