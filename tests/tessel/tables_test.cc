// Table rows measured in the pixels of a page: a \cellx at 1500 twips is an edge 100 pixels
// from the margin, and a one-pixel line between two cells is that pixel column. Cell text is mostly
// pictures, whose ink is exactly where the layout put them.
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tessel/readers.h"
#include "tests/tessel/images.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::Box;
using testing::Find;
using testing::Image;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

std::function<bool(uint32_t)> Is(uint32_t rgb) {
  return [rgb](uint32_t p) { return p == rgb; };
}

// Pages of `body` as a paged document `w` x `h`, content at the top, \cf1 and \brdrcf1 red,
// 2 green, 3 blue, 4 white.
std::vector<Image> Pages(const std::string& body, int w = 240, int h = 120) {
  testing::TempDir dir;
  const fs::path doc =
      dir.Write("t.txf",
                "{\\rtf1\\ansi{\\colortbl;\\red255\\green0\\blue0;\\red0\\green255\\blue0;"
                "\\red0\\green0\\blue255;\\red255\\green255\\blue255;}\\vertalt " +
                    body + "}");
  const int pages = testing::Convert(dir.path().string() + "/", doc, 1, 0, w, h, 0, 0);
  std::vector<Image> out;
  for (int n = 1; n <= pages; ++n)
    out.push_back(testing::ReadBmp(dir.path() / ("t.txf-" + std::to_string(n) + ".bmp")));
  return out;
}

Image Render(const std::string& body, int w = 240, int h = 120) {
  std::vector<Image> pages = Pages(body, w, h);
  EXPECT_GE(pages.size(), 1u);
  return pages.empty() ? Image{} : pages[0];
}

std::string Pict(int w, int h, uint32_t rgb) { return testing::PictGroup(w, h, rgb); }

// A row of cells with these right edges (twips) and these contents, each a cell's RTF.
std::string Row(const std::string& row_props,
                const std::vector<std::pair<std::string, int>>& cells) {
  std::string rtf = "\\trowd" + row_props;
  for (const auto& [props, right] : cells) {
    size_t cut = props.find('|');  // cell definition | cell text
    rtf += props.substr(0, cut) + "\\cellx" + std::to_string(right);
  }
  for (const auto& [props, right] : cells) {
    size_t cut = props.find('|');
    rtf += "\\pard\\intbl " + (cut == std::string::npos ? "" : props.substr(cut + 1)) + "\\cell";
  }
  return rtf + "\\row\\pard ";
}

const char kAllEdges[] =
    "\\clbrdrt\\brdrs\\brdrw15\\brdrcf3\\clbrdrl\\brdrs\\brdrw15\\brdrcf3"
    "\\clbrdrb\\brdrs\\brdrw15\\brdrcf3\\clbrdrr\\brdrs\\brdrw15\\brdrcf3";

TEST(TableRows, CellsOfEveryRowStartAtTheirCellEdge) {
  // Column one holds pictures of different widths; column two starts at the same x in both
  // rows: its edge (1500 twips, 100 px) plus \trgaph (150 twips, 10 px), wherever \trleft puts
  // the first cell.
  const Image page =
      Render(Row("\\trgaph150\\trleft-150",
                 {{"|" + Pict(20, 10, kRed), 1500}, {"|" + Pict(30, 10, kGreen), 3000}}) +
             Row("\\trgaph150\\trleft-150",
                 {{"|" + Pict(70, 10, kRed), 1500}, {"|" + Pict(30, 10, kGreen), 3000}}));
  const Box first = Find(page, Is(kRed)), second = Find(page, Is(kGreen));
  EXPECT_EQ(0, first.left) << "\\trleft-150 with \\trgaph150: text at the margin";
  EXPECT_EQ(110, second.left);
  EXPECT_EQ(139, second.right) << "both rows' pictures in one column";
  EXPECT_EQ(2 * 30 * 10, second.count);
  EXPECT_GE(second.bottom - second.top, 19) << "on two rows";
}

TEST(TableRows, EdgesAreLinesOnTheCellEdges) {
  const std::string edges = kAllEdges;
  const struct {
    const char* what;
    std::string rtf;
    std::vector<int> columns;  // the blue columns across the row's middle
  } cases[] = {
      {"lines one pixel wide on the \\cellx edges, the outer ones inside the row",
       Row("\\trleft150", {{edges + "|a", 1500}, {edges + "|b", 3000}}),
       {10, 100, 199}},
      {"a row as wide as the page keeps its right line", Row("", {{edges + "|a", 3600}}), {0, 239}},
      {"\\brdrw45: three pixels, centred on the edge between cells",
       Row("", {{"\\clbrdrr\\brdrs\\brdrw45\\brdrcf3|a", 1500}, {"|b", 3000}}),
       {99, 100, 101}},
      {"\\brdrdb is drawn as one line",
       Row("", {{"\\clbrdrr\\brdrdb\\brdrw15\\brdrcf3|a", 1500}, {"|b", 3000}}),
       {100}},
      {"the row's lines where cells have none",
       Row("\\trbrdrl\\brdrs\\brdrcf3\\trbrdrr\\brdrs\\brdrcf3\\trbrdrv\\brdrs\\brdrcf3",
           {{"|a", 750}, {"|b", 1500}, {"|c", 2250}}),
       {0, 50, 100, 149}},
      {"\\trqc: the row centred on the page", Row("\\trqc", {{edges + "|a", 1500}}), {70, 169}},
      {"\\trqr: against its right edge", Row("\\trqr", {{edges + "|a", 1500}}), {140, 239}},
      {"\\brdrnone: no line",
       Row("", {{"\\clbrdrr\\brdrs\\brdrnone\\brdrcf3|a", 1500}, {"|b", 3000}}),
       {}},
      {"cells merged across draw no line between them",
       Row("", {{"\\clmgf\\clbrdrl\\brdrs\\brdrcf3\\clbrdrr\\brdrs\\brdrcf3|a", 1500},
                {"\\clmrg\\clbrdrl\\brdrs\\brdrcf3\\clbrdrr\\brdrs\\brdrcf3|", 3000}}),
       {0, 199}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Image page = Render(c.rtf);
    const Box ink = Find(page, Is(kWhite));
    ASSERT_GT(ink.count, 0);
    const int y = (ink.top + ink.bottom) / 2;
    std::vector<int> columns;
    for (int x = 0; x < page.width; ++x) {
      if (page.Rgb(x, y) == kBlue) columns.push_back(x);
    }
    EXPECT_EQ(c.columns, columns);
  }
}

TEST(TableRows, TopAndBottomLinesCloseTheRowAndOneLineParts) {
  // Two rows whose cells each have all four lines: the top line, the one between the rows and
  // the bottom line are one pixel high each, not two where the rows meet.
  const std::string row = Row("", {{std::string(kAllEdges) + "|" + Pict(20, 10, kRed), 1500}});
  const Image page = Render(row + row);
  std::vector<int> rows;
  for (int y = 0; y < page.height; ++y) {
    if (page.Rgb(50, y) == kBlue) rows.push_back(y);
  }
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(0, rows[0]);
  const Box pictures = Find(page, Is(kRed));
  EXPECT_EQ(1, pictures.top) << "the text below the top line";
  EXPECT_LT(rows[1], pictures.bottom);
  EXPECT_GT(rows[2], pictures.bottom);
  EXPECT_EQ(rows[2] - rows[1], rows[1] - rows[0]) << "rows alike are alike high";
}

// Rows of different cells used to draw two lines where a cell's neighbour below lay under
// another cell's index: each edge between rows is one line, wherever the cells fall.
TEST(TableRows, RowsOfDifferentCellsMeetInOneLine) {
  const std::string edges = kAllEdges;
  const std::string sides =
      "\\clbrdrl\\brdrs\\brdrcf3\\clbrdrb\\brdrs\\brdrcf3\\clbrdrr\\brdrs\\brdrcf3";
  const std::string two = Row("", {{edges + "|a", 1500}, {edges + "|b", 3000}});
  const std::string one = Row("", {{sides + "|c", 3000}});
  const struct {
    const char* what;
    std::string rtf;
    int at_50, at_150;  // lines down those columns
  } cases[] = {
      {"two cells over one without a top line: the bottom line above is kept", two + one, 3, 3},
      {"one cell with no top line over two", one + two, 2, 2},
      {"two cells over one narrow one: the open cell keeps its bottom line",
       two + Row("", {{edges + "|c", 1500}}), 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Image page = Render(c.rtf);
    auto lines = [&](int x) {
      int n = 0;
      for (int y = 0; y < page.height; ++y) n += page.Rgb(x, y) == kBlue;
      return n;
    };
    EXPECT_EQ(c.at_50, lines(50));
    EXPECT_EQ(c.at_150, lines(150));
  }
}

TEST(TableRows, LongTextWrapsInsideItsCell) {
  const Image page = Render(Row(
      "\\trgaph75", {{"|{\\cf1 one two three four five six}", 1500}, {"|{\\cf2 right}", 3000}}));
  const Box left = Find(page, [](uint32_t p) { return (p >> 16) > 0x80 && (p & 0xFFFF) == 0; });
  const Box right =
      Find(page, [](uint32_t p) { return (p >> 8 & 0xFF) > 0x80 && !(p & 0xFF0000); });
  EXPECT_GE(left.left, 5);
  EXPECT_LE(left.right, 95) << "within the cell's text width";
  EXPECT_GT(left.bottom - left.top, 2 * 16) << "on three lines or more";
  EXPECT_GE(right.left, 105);
  EXPECT_LT(right.bottom, left.top + 20) << "the next cell's text on the first line";
}

TEST(TableRows, RowIsAsHighAsItsTallestCell) {
  // The short cell's side lines run down as far as the tall cell's; the next row starts below.
  const std::string edges = kAllEdges;
  const Image page =
      Render(Row("", {{edges + "|" + Pict(20, 10, kRed), 1500},
                      {edges + "|" + Pict(20, 50, kGreen), 3000}}) +
             Row("", {{edges + "|" + Pict(20, 10, kRed), 1500}, {edges + "|", 3000}}));
  const Box tall = Find(page, Is(kGreen));
  int line = -1;  // the line between the rows, under the short cell
  for (int y = 12; y < page.height && line < 0; ++y) line = page.Rgb(50, y) == kBlue ? y : -1;
  ASSERT_GT(line, tall.bottom);
  EXPECT_EQ(kBlue, page.Rgb(150, line)) << "one line across both cells";
  for (int y = 1; y < line; ++y) EXPECT_EQ(kBlue, page.Rgb(0, y)) << "the short cell's side, " << y;
  const Box next = Find(page, Is(kRed), 0, 100);
  EXPECT_GT(next.bottom, line) << "the second row's picture below the line";
}

TEST(TableRows, FixedHeightsAndVerticalAlignment) {
  const struct {
    const char* what;
    std::string row_props, cell_props;
    int top, rows;  // where the green picture's ink starts, how many of its rows show
  } cases[] = {
      {"\\trrh1500: at least 100 pixels, text at the top", "\\trrh1500", "", 0, 10},
      {"\\clvertalc: centred in the row", "\\trrh1500", "\\clvertalc", 45, 10},
      {"\\clvertalb: at its bottom", "\\trrh1500", "\\clvertalb", 90, 10},
      {"\\trrh-75: exactly 5 pixels, the rest cut", "\\trrh-75", "", 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Image page = Render(Row(
        c.row_props, {{"\\clcbpat3|", 1500}, {c.cell_props + "|" + Pict(20, 10, kGreen), 3000}}));
    const Box picture = Find(page, Is(kGreen)), shading = Find(page, Is(kBlue));
    EXPECT_EQ(c.top, picture.top);
    EXPECT_EQ(c.rows, picture.bottom - picture.top + 1);
    EXPECT_EQ(c.row_props == "\\trrh-75" ? 5 : 100, shading.bottom + 1) << "the row's height";
  }
}

TEST(TableRows, ShadingFillsTheCell) {
  const Image page = Render(Row("\\trrh600", {{"\\clcbpat2|", 1500},
                                              {"\\clcbpat4|{\\fs40 HH}", 3000},
                                              {"\\clcfpat1\\clcbpat3\\clshdng5000|", 4500}}));
  const Box green = Find(page, Is(kGreen));
  EXPECT_EQ(100 * 40, green.count) << "all of the first cell, 100 x 40 pixels";
  EXPECT_EQ(0, green.left);
  EXPECT_EQ(99, green.right);
  EXPECT_EQ(0, green.top);
  const Box ink = Find(
      page, [](uint32_t p) { return p == 0; }, 100, 200);
  EXPECT_GT(ink.count, 50) << "automatic text dark on the white cell";
  const uint32_t mixed = page.Rgb(220, 20);  // half red over blue
  EXPECT_NEAR(0x80, mixed >> 16, 1);
  EXPECT_EQ(0, mixed >> 8 & 0xFF);
  EXPECT_NEAR(0x80, mixed & 0xFF, 1);
}

TEST(TableRows, MergedDownCellsDrawNoLineBetweenTheRows) {
  const std::string edges = kAllEdges;
  const Image page = Render(Row("", {{edges + "|a", 1500}, {edges + "\\clvmgf|b", 3000}}) +
                            Row("", {{edges + "|c", 1500}, {edges + "\\clvmrg|", 3000}}));
  auto lines_down = [&](int x) {
    int n = 0;
    for (int y = 0; y < page.height; ++y) n += page.Rgb(x, y) == kBlue;
    return n;
  };
  EXPECT_EQ(3, lines_down(50)) << "top, between and bottom";
  EXPECT_EQ(2, lines_down(150)) << "top and bottom only";
}

TEST(TableRows, RowMovesToTheNextPageRatherThanSplit) {
  // A 60-pixel page holds a 30-pixel paragraph; the 40-pixel row after it goes to page 2 whole.
  const std::vector<Image> pages =
      Pages(Pict(20, 30, kRed) + "\\par " + Row("", {{"|" + Pict(20, 40, kGreen), 1500}}), 240, 60);
  ASSERT_EQ(2u, pages.size());
  EXPECT_EQ(0, Find(pages[0], Is(kGreen)).count);
  const Box row = Find(pages[1], Is(kGreen));
  EXPECT_EQ(20 * 40, row.count);
  EXPECT_EQ(0, row.top);
}

TEST(TableRows, RowTallerThanAPageIsCutBetweenItsLines) {
  // Three 40-pixel lines in one cell on 100-pixel pages: two on the first page, one on the next,
  // every row of their pixels drawn once.
  const std::string lines =
      Pict(20, 40, kRed) + "\\par " + Pict(20, 40, kGreen) + "\\par " + Pict(20, 40, kBlue);
  const std::vector<Image> pages =
      Pages("\\trowd\\cellx1500\\pard\\intbl " + lines + "\\cell\\row", 240, 100);
  ASSERT_EQ(2u, pages.size());
  EXPECT_EQ(800, Find(pages[0], Is(kRed)).count);
  EXPECT_EQ(800, Find(pages[0], Is(kGreen)).count);
  EXPECT_EQ(0, Find(pages[0], Is(kBlue)).count);
  EXPECT_EQ(800, Find(pages[1], Is(kBlue)).count);
  EXPECT_EQ(0, Find(pages[1], Is(kBlue)).top);
}

TEST(TableRows, OneLineLayoutRunsTheCellsTogetherWithSpaces) {
  testing::TempDir dir;
  const fs::path doc = dir.Write(
      "t.rtf", "{\\rtf1 " +
                   Row("", {{"|" + Pict(20, 10, kRed), 1500}, {"|" + Pict(20, 10, kGreen), 3000}}) +
                   "}");
  ASSERT_EQ(1, testing::Convert(dir.path().string() + "/", doc, 0, 0, 200, 30, 0, 0));
  const Image page = testing::ReadBmp(dir.path() / "t.rtf-1.bmp");
  const Box a = Find(page, Is(kRed)), b = Find(page, Is(kGreen));
  EXPECT_EQ(0, a.left);
  EXPECT_GT(b.left, a.right + 1) << "a space between";
  EXPECT_LT(b.left, a.right + 12);
  EXPECT_EQ(a.top, b.top);
}

// Hostile tables end in pages, in bounded time and memory, in every layout.
TEST(TableRows, MalformedTablesStillConvert) {
  std::string many_cells = "\\trowd";
  for (int i = 0; i < 10000; ++i) many_cells += "\\cellx" + std::to_string(15 * (i + 1));
  for (int i = 0; i < 10000; ++i) many_cells += "\\intbl x\\cell ";
  std::string many_pictures;
  for (int i = 0; i < 100; ++i) many_pictures += Pict(1, 1, kRed);
  std::string empty_paragraphs;
  for (int i = 0; i < 2000; ++i) empty_paragraphs += "\\par ";
  std::string many_bare = "\\trowd";
  for (int i = 0; i < 10000; ++i) many_bare += "\\intbl y\\cell ";
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"\\row and \\cell with no table", "\\row\\row a\\cell\\cell\\nestrow\\nestcell b"},
      {"a row never ended", "\\trowd\\cellx1000\\intbl a\\cell b"},
      {"\\intbl paragraphs with no row", "\\intbl a\\par b\\par\\pard c"},
      {"\\cellx decreasing",
       "\\trowd\\cellx3000\\cellx1000\\cellx-500 a\\cell b\\cell c\\cell\\row"},
      {"\\cellx huge and negative",
       "\\trowd\\trleft-99999999\\cellx-99999999\\cellx99999999\\trgaph99999999 a\\cell "
       "b\\cell\\row"},
      {"10,000 cells", many_cells + "\\row"},
      {"10,000 cells with no \\cellx", many_bare + "\\row"},
      {"a table with no \\cellx", "\\trowd a\\cell b\\cell\\row"},
      {"a row holding too much for a grid", Row("", {{"|" + many_pictures, 300}, {"|a", 600}})},
      {"a cell of 2,000 empty paragraphs", Row("", {{"|" + empty_paragraphs, 300}})},
      {"rows of extreme height",
       "\\trowd\\trrh99999999\\cellx500 a\\cell\\row\\trowd\\trrh-99999999"
       "\\cellx500 b\\cell\\row"},
      {"extreme borders and padding",
       "\\trowd\\clbrdrt\\brdrs\\brdrw99999\\brdrcf99\\clpadl99999\\clpadfl3\\clpadt-5\\clpadft3"
       "\\clshdng-50\\clcbpat-3\\cellx100 a\\cell\\row"},
      {"nested deeper than Word allows",
       "\\trowd\\cellx2000\\intbl\\itap99 x\\nestcell{\\*\\nesttableprops\\trowd\\cellx10\\nestrow}"
       "{\\nonesttables\\par}\\itap1 \\cell\\row"},
      {"a multi-level list with placeholders for levels it does not have",
       "{\\*\\listtable{\\list{\\listlevel\\levelnfc99{\\leveltext\\'ff\\'08\\'07\\'00;}}\\listid1}"
       "}"
       "{\\listoverridetable{\\listoverride\\listid1\\ls1}}\\ls1\\ilvl99 a\\par\\ls-1 b\\par"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int filestyle : {1, 0}) {
      testing::TempDir dir;
      const fs::path doc = dir.Write("t.rtf", "{\\rtf1 " + c.body + "}");
      EXPECT_GE(testing::Convert(dir.path().string() + "/", doc, filestyle, 0, 128, 64, 0, 0), 1)
          << "filestyle " << filestyle;
    }
  }
}

}  // namespace
}  // namespace tessel
