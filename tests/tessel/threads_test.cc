// Laying out and drawing on several threads: the lines and the page files come out exactly as
// on one thread.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessel/convert_pic.h"
#include "tessel/layout.h"
#include "tessel/readers.h"
#include "tests/tessel/images.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Some tens of kilobytes of what the layouts treat apart: styled runs, shaded paragraphs, tab
// leaders, exact and multiple line spacing, pictures, table rows with borders and shading, and
// one paragraph longer than a run handed to a thread. Enough for runs on several threads.
std::string LongDocument() {
  // The trailing space lets copies be joined end to end without two words merging; one copy is 81
  // characters.
  const std::string words =
      "notice opening hours change monday sunday station platform train delayed minutes ";
  std::string body =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
      "{\\colortbl;\\red255\\green0\\blue0;\\red255\\green255\\blue0;\\red0\\green0\\blue255;}"
      "\\f0\\fs24 ";
  for (int i = 0; i < 60; ++i) {
    body += "\\pard\\sa120 {\\b Item " + std::to_string(i) + "} {\\cf1 " + words + "}" + words +
            "{\\i " + words + "}\\par ";
    // A negative \sl is an exact line height, here 300 twips or 15 points, while \sl360 with
    // \slmult1 below means one and a half lines.
    body += "\\pard\\cbpat2\\sl-300 shaded " + words + "\\par ";
    body += "\\pard\\tldot\\tqr\\tx3000 price\\tab " + std::to_string(i) + ".50\\par ";
    // The picture width cycles through 20 to 26 pixels, so for i = 8 it is 21 and neighbouring
    // blocks differ.
    body += "\\pard\\sl360\\slmult1 {\\f1 " + words + "} " +
            testing::PictGroup(20 + i % 7, 12, 0x0000FF) + " after\\par ";
    // Cell properties apply to the next \cellx, so the first cell gets the top and bottom borders
    // and the second the shading. The minutes run from 10 to 59 and stay two digits.
    body +=
        "\\trowd\\trgaph60\\clbrdrt\\brdrs\\clbrdrb\\brdrs\\cellx1200\\clcbpat2\\cellx3400"
        "\\pard\\intbl 07:" +
        std::to_string(10 + i % 50) + "\\cell " + words + "\\cell\\row\\pard ";
    // The long paragraph, 300 copies or 24,300 characters, sits mid-document so that ordinary
    // blocks come both before and after it.
    if (i == 30) {
      body += "\\pard ";
      for (int k = 0; k < 300; ++k) body += words;
      body += "\\par ";
    }
  }
  return body + "}";
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Threads, MeasuringPlacesEveryLineAsOneThreadDoes) {
  const Document doc = ReadRtf(LongDocument());
  const PictureBounds bounds{240, 120};
  std::vector<Line> alone, shared;
  // Builds a callback that appends a copy of each line to the given vector, which must outlive it.
  // The push takes no lock, so the lines have to arrive one at a time, and in document order for
  // the comparison by index.
  auto into = [](std::vector<Line>& lines) {
    return [&lines](size_t, const Line& l) {
      lines.push_back(l);
      return true;
    };
  };
  Layout one(doc, 240, false, bounds, 1);
  ASSERT_TRUE(one.Measure(into(alone)));
  Layout many(doc, 240, false, bounds, 4);
  ASSERT_TRUE(many.Measure(into(shared)));
  // Without this the comparison would also pass if the second layout had quietly run on one
  // thread.
  EXPECT_GT(many.threads_used(), 2) << "the document is laid out on threads";
  // Fatal, because the loop below indexes both vectors by the size of the first.
  ASSERT_EQ(alone.size(), shared.size());
  for (size_t i = 0; i < alone.size(); ++i) {
    SCOPED_TRACE(i);
    const Line& a = alone[i];
    const Line& b = shared[i];
    // Exactly: each is a page's position and a pixel off shows.
    EXPECT_EQ(a.exact_top, b.exact_top);
    EXPECT_EQ(a.exact_bottom, b.exact_bottom);
    EXPECT_EQ(a.keep_bottom, b.keep_bottom);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.baseline, b.baseline);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.width, b.width);
  }
  EXPECT_EQ(one.Height(), many.Height());
}

TEST(Threads, PagesAreTheSameFilesOnAnyNumberOfThreads) {
  TempDir dir;
  const std::string text = LongDocument();
  dir.Write("doc.rtf", text);
  // The same bytes under a second extension, so the centred case differs from the first paged one
  // only in its file name.
  dir.Write("doc.grd", text);
  const struct {
    const char* layout;
    const char* doc;
    int showstunt, w, h, picstyle;
  } cases[] = {
      {"paged", "doc.rtf", 0, 240, 120, 0},
      {"paged, PNG", "doc.rtf", 0, 240, 120, 1},
      {"paged, small pages", "doc.rtf", 0, 96, 40, 0},
      {"centred pages", "doc.grd", 0, 240, 120, 0},
      {"column", "doc.rtf", kShowColumn, 240, 120, 0},
  };
  // Counts on across the cases, giving each conversion a fresh folder: out0 and out1 for the first
  // case, out8 and out9 for the last. The file count below relies on that.
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    std::vector<std::string> pages[2];
    for (int k = 0; k < 2; ++k) {
      const fs::path out = dir.path() / ("out" + std::to_string(run++));
      fs::create_directory(out);
      TConvertPic convert(out.string() + "/", (dir.path() / c.doc).string(), 1, c.showstunt, c.w,
                          c.h, c.picstyle, 0);
      convert.set_threads(k == 0 ? 1 : 6);
      ASSERT_TRUE(convert.Convert());
      for (int n = 1; n <= convert.pagecount(); ++n) {
        pages[k].push_back(Contents(out / (std::string(c.doc) + "-" + std::to_string(n) +
                                           (c.picstyle != 0 ? ".png" : ".bmp"))));
      }
      EXPECT_EQ(static_cast<size_t>(convert.pagecount()),
                static_cast<size_t>(std::distance(fs::directory_iterator(out), {})))
          << "no page is missing and none is extra";
    }
    ASSERT_GT(pages[0].size(), 20u);
    ASSERT_EQ(pages[0].size(), pages[1].size());
    // Compared inside EXPECT_TRUE so that a mismatch prints the page number, counted from 1, and
    // not two whole image files.
    for (size_t n = 0; n < pages[0].size(); ++n) EXPECT_TRUE(pages[0][n] == pages[1][n]) << n + 1;
  }
}

}  // namespace
}  // namespace tessel
