// Real sign documents as an office suite saves them, drawn by tessel at the sign's page size and
// compared with LibreOffice's drawing of the same pages: data/corpus/make_references.sh made the
// RTFs and the reference images, and its README says how.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tessel/images.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::Image;

fs::path Data() {
  const char* dir = std::getenv("SOLVANE_TEST_DATA");
  return fs::path(dir != nullptr ? dir : TESSEL_TEST_DATA);
}

struct CorpusDocument {
  const char* name;  // corpus/<name>.rtf, else <name>.rtf; references corpus/<name>-<page>.png
  int width, height;
  double rows_r, columns_r;  // the least Pearson r of each page's row and column ink profiles
  int box_slack;             // pixels each edge of a page's ink may lie from the reference's
  // Needs what tessel does not draw yet: compared and printed, never failed.
  bool pending;
};

// Thresholds sit a little under what a faithful drawing measures: a column of prices at the
// wrong place, a lost bullet or a missing line fails, font hinting does not.
const CorpusDocument kCorpus[] = {
    {"price_list", 256, 128, 0.9, 0.9, 4, false},
    {"timetable_tabs", 384, 128, 0.85, 0.95, 3, false},
    {"timetable_table", 384, 256, 0.9, 0.9, 4, false},
    {"bullets", 256, 128, 0.9, 0.9, 4, false},
    {"numbered", 384, 256, 0.9, 0.9, 7, false},
    // The reference draws emoji as Symbola's outlines, tessel in colour: columns differ more.
    {"emoji", 256, 128, 0.9, 0.55, 4, false},
    {"highlight", 384, 128, 0.9, 0.9, 3, false},
    {"notice", 384, 256, 0.9, 0.9, 6, false},
    {"chinese", 384, 128, 0.9, 0.9, 4, false},
};

std::string ReadAll(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// How far a pixel is from the page's own colour (the commonest one), 0 to 1, whatever the two
// colours are.
std::vector<double> Ink(const Image& img) {
  std::unordered_map<uint32_t, int> counts;
  for (uint32_t p : img.pixels) ++counts[p & 0xFFFFFF];
  uint32_t page = 0;
  int most = -1;
  for (const auto& [rgb, n] : counts) {
    if (n > most) page = rgb, most = n;
  }
  std::vector<double> ink(img.pixels.size());
  for (size_t i = 0; i < ink.size(); ++i) {
    int far = 0;
    for (int shift : {0, 8, 16}) {
      const int a = static_cast<int>(img.pixels[i] >> shift & 0xFF);
      const int b = static_cast<int>(page >> shift & 0xFF);
      far = std::max(far, std::abs(a - b));
    }
    ink[i] = far / 255.0;
  }
  return ink;
}

// Each value averaged with its neighbours a few pixels either side.
std::vector<double> Blurred(const std::vector<double>& v, int radius) {
  std::vector<double> out(v.size());
  const int n = static_cast<int>(v.size());
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (int k = std::max(0, i - radius); k <= std::min(n - 1, i + radius); ++k) sum += v[k];
    out[i] = sum / (2 * radius + 1);
  }
  return out;
}

double Pearson(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= n, mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  if (aa == 0 || bb == 0) return aa == bb ? 1 : 0;  // two empty pages agree
  return ab / std::sqrt(aa * bb);
}

struct PageInk {
  std::vector<double> rows, columns;                 // ink summed along each row, each column
  int left = -1, top = -1, right = -1, bottom = -1;  // of pixels past a quarter; -1 for none
};

PageInk Profile(const Image& img) {
  PageInk p;
  p.rows.assign(img.height, 0);
  p.columns.assign(img.width, 0);
  const std::vector<double> ink = Ink(img);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const double v = ink[static_cast<size_t>(y) * img.width + x];
      p.rows[y] += v;
      p.columns[x] += v;
      if (v < 0.25) continue;
      if (p.left < 0) p.left = p.right = x, p.top = p.bottom = y;
      p.left = std::min(p.left, x);
      p.right = std::max(p.right, x);
      p.top = std::min(p.top, y);
      p.bottom = std::max(p.bottom, y);
    }
  }
  return p;
}

// A word processor shows each page's content from the top; a sign centres it unless the
// document asks for the top. The copy asks, so both drawings put every line at the same height.
fs::path TopAlignedCopy(const testing::TempDir& dir, const fs::path& rtf) {
  std::string text = ReadAll(rtf);
  const std::string head = "{\\rtf1";
  EXPECT_EQ(0u, text.find(head)) << rtf;
  text.insert(head.size(), "\\vertalt");
  return dir.Write(rtf.filename().string(), text);
}

TEST(WordProcessorCorpus, PagesMatchTheOfficeSuitesDrawing) {
  for (const CorpusDocument& doc : kCorpus) {
    SCOPED_TRACE(doc.name);
    fs::path rtf = Data() / "corpus" / (std::string(doc.name) + ".rtf");
    if (!fs::exists(rtf)) rtf = Data() / (std::string(doc.name) + ".rtf");
    std::vector<Image> references;
    for (int n = 1;; ++n) {
      const fs::path png =
          Data() / "corpus" / (std::string(doc.name) + "-" + std::to_string(n) + ".png");
      if (!fs::exists(png)) break;
      references.push_back(testing::ReadPng(png));
      ASSERT_EQ(doc.width, references.back().width) << png;
      ASSERT_EQ(doc.height, references.back().height) << png;
    }
    ASSERT_FALSE(references.empty()) << "no reference pages";

    testing::TempDir dir;
    const std::string prefix = dir.path().string() + "/";
    const fs::path copy = TopAlignedCopy(dir, rtf);
    const int pages = testing::Convert(prefix, copy, 1, 0, doc.width, doc.height, 0, 0);

    bool ok = pages == static_cast<int>(references.size());
    std::string report = std::string(doc.name) + (doc.pending ? " (pending)" : "") + ": " +
                         std::to_string(pages) + " pages, reference " +
                         std::to_string(references.size());
    for (int n = 1; n <= std::min<int>(pages, static_cast<int>(references.size())); ++n) {
      const Image page =
          testing::ReadBmp(prefix + copy.filename().string() + "-" + std::to_string(n) + ".bmp");
      if (page.width != doc.width || page.height != doc.height) {
        ok = false;
        report += "; page " + std::to_string(n) + " unreadable";
        continue;
      }
      const PageInk got = Profile(page), want = Profile(references[n - 1]);
      // Blurred over a fifth of a line: a glyph's stem a pixel to the side should not count.
      const int radius = 2;
      const double rows = Pearson(Blurred(got.rows, radius), Blurred(want.rows, radius));
      const double columns = Pearson(Blurred(got.columns, radius), Blurred(want.columns, radius));
      const int box = std::max({std::abs(got.left - want.left), std::abs(got.right - want.right),
                                std::abs(got.top - want.top), std::abs(got.bottom - want.bottom)});
      ok = ok && rows >= doc.rows_r && columns >= doc.columns_r && box <= doc.box_slack;
      char line[200];
      std::snprintf(line, sizeof line,
                    "; page %d: rows r %.3f, columns r %.3f, ink box (%d,%d)-(%d,%d) against "
                    "(%d,%d)-(%d,%d)",
                    n, rows, columns, got.left, got.top, got.right, got.bottom, want.left, want.top,
                    want.right, want.bottom);
      report += line;
    }
    std::printf("%s: %s\n", report.c_str(), ok ? "meets its thresholds" : "falls short");
    if (!doc.pending) {
      EXPECT_TRUE(ok) << report << " (least r: rows " << doc.rows_r << ", columns " << doc.columns_r
                      << "; box slack " << doc.box_slack << ")";
    }
  }
}

}  // namespace
}  // namespace tessel
