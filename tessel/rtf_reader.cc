// An RTF reader for what word processors write into rich-text notices: character and
// paragraph formatting, code-page text, Unicode escapes, inline PNG and JPEG pictures, list
// markers, table rows, and the page background. Everything else is read past.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessel/readers.h"
#include "tessel/symbol_fonts.h"
#include "tessel/text.h"

namespace tessel {
namespace {

enum class Dest {
  kText,
  kSkip,
  kFontTable,
  kColourTable,
  kPicture,
  kBackground,  // the \*\background shape: only its fill colour matters
  kShapeName,
  kShapeValue,
  kNumbering,      // a {\*\pn} group: how a paragraph without \pntext is numbered
  kNumberingText,  // its \pntxtb or \pntxta
  kListTable,      // Word's multi-level list definitions
  kList,
  kListLevel,
  kLevelText,
  kOverrideTable,  // which list each \ls number means
  kOverride,
};

enum class NumberStyle { kBullet, kDecimal, kUpperLetter, kLowerLetter, kUpperRoman, kLowerRoman };

struct Numbering {
  NumberStyle style = NumberStyle::kDecimal;
  int start = 1;
  bool continued = false;     // \pnlvlcont: a later paragraph of an item, unnumbered
  std::string before, after;  // UTF-8
  int font = -1;              // \pnf, \pnfs: the marker's own font and size
  int half_points = 0;
  bool operator==(const Numbering&) const = default;
};

// One level of a \listtable list.
struct ListLevel {
  NumberStyle style = NumberStyle::kDecimal;  // kBullet also stands for "no number"
  int start = 1;
  int follow = 0;  // \levelfollow: 0 a tab after the marker, 1 a space, 2 nothing
  // \leveltext as read: its length first, then code-page bytes, placeholders \'00 to \'08 for
  // the numbers of levels 1 to 9, and kUnicodeToken | code point for a \u.
  std::vector<uint32_t> text;
  int left_indent = 0, first_indent = 0;
  bool has_left = false, has_first = false;
  int font = -1;
  int half_points = 0;
};
constexpr uint32_t kUnicodeToken = 1u << 24;
constexpr size_t kListLevels = 9;

struct ListDef {
  std::vector<ListLevel> levels;
};

std::string Roman(int n, bool upper) {
  static const struct {
    int value;
    const char* digits;
  } kDigits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                 {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                 {5, "v"},    {4, "iv"},   {1, "i"}};
  std::string out;
  for (const auto& d : kDigits) {
    for (; n >= d.value; n -= d.value) out += d.digits;
  }
  if (upper) std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c - 32; });
  return out;
}

// 1 a, 26 z, 27 aa, 28 bb: letters repeat as word processors count past z.
std::string Letters(int n, bool upper) {
  const char c = static_cast<char>((upper ? 'A' : 'a') + (n - 1) % 26);
  return std::string(static_cast<size_t>((n - 1) / 26 + 1), c);
}

std::string NumberText(NumberStyle style, int n) {
  switch (style) {
    case NumberStyle::kBullet:
      return "";
    case NumberStyle::kDecimal:
      return std::to_string(n);
    case NumberStyle::kUpperLetter:
    case NumberStyle::kLowerLetter:
      if (n < 1 || n > 26 * 8) break;
      return Letters(n, style == NumberStyle::kUpperLetter);
    case NumberStyle::kUpperRoman:
    case NumberStyle::kLowerRoman:
      if (n < 1 || n >= 4000) break;
      return Roman(n, style == NumberStyle::kUpperRoman);
  }
  return std::to_string(n);  // beyond what the style can write
}

struct FontEntry {
  std::string name;
  int charset = -1;
  SymbolFont symbol = SymbolFont::kNone;  // its text is in the font's own encoding
};

struct State {
  Dest dest = Dest::kText;
  int font = -1;  // font table number; -1 = \deff
  CharFormat chr;
  int fore = 0;  // colour table indexes; 0 = automatic / none
  int back = 0;
  int highlight = 0;
  ParaFormat para;
  int uc = 1;
  // Double-byte runs (\dbch) take the associated font and size (\af, \afs) where one is set.
  bool dbch = false;
  int assoc_font = -1;
  int assoc_half_points = 0;
  bool marker = false;  // inside \listtext or \pntext: the paragraph brings its own marker
  bool marker_sized = false;  // and the marker's size is written there
  bool intbl = false;   // \intbl: the paragraph is in a table cell
  int itap = 0;         // \itap: its table nesting depth
  int ls = 0;           // \ls, \ilvl: its \listtable list and level
  int ilvl = 0;
  bool left_set = false, first_set = false;  // its own \li and \fi, over its list level's
};

struct PictureBuilder {
  std::optional<PictureKind> kind;
  std::string data;
  int nibble = -1;
  int picw = 0, pich = 0, goalw = 0, goalh = 0, scalex = 100, scaley = 100;
};

class RtfReader {
 public:
  explicit RtfReader(std::string_view rtf) : in_(rtf) {}

  Document Read() {
    stack_.push_back(State{});
    while (pos_ < in_.size()) Step();
    EndOfInput();
    return std::move(doc_);
  }

 private:
  State& Cur() { return stack_.back(); }

  void Step() {
    char c = in_[pos_];
    if (c == '{') {
      ++pos_;
      OpenGroup();
    } else if (c == '}') {
      ++pos_;
      CloseGroup();
    } else if (c == '\\') {
      ++pos_;
      ControlSequence();
    } else {
      ++pos_;
      if (c == '\r' || c == '\n') return;
      if (overflow_ > 0) return;
      if (skip_chars_ > 0) {
        --skip_chars_;
        return;
      }
      Character(c);
    }
  }

  void OpenGroup() {
    skip_chars_ = 0;
    FlushBytes();
    if (overflow_ > 0 || static_cast<int>(stack_.size()) >= kMaxGroupDepth) {
      ++overflow_;
      return;
    }
    State next = Cur();
    if (next.dest == Dest::kShapeName || next.dest == Dest::kShapeValue) next.dest = Dest::kSkip;
    stack_.push_back(next);
    star_ = false;
  }

  void CloseGroup() {
    skip_chars_ = 0;
    star_ = false;
    if (overflow_ > 0) {
      --overflow_;
      return;
    }
    if (stack_.size() <= 1) return;  // a stray closing brace
    FlushBytes();
    // The document group's end is the last paragraph's end, in the document's last formats.
    if (stack_.size() == 2 && !paragraph_.items.empty()) EndParagraph();
    const State closing = stack_.back();
    stack_.pop_back();
    const Dest outer = Cur().dest;
    if (closing.dest == Dest::kPicture && outer != Dest::kPicture) EndPicture();
    if (closing.dest == Dest::kFontTable) EndFontEntry();
    if (closing.dest == Dest::kNumberingText) FlushNumberingBytes();
    if (closing.dest == Dest::kNumbering && outer == Dest::kText) numbered_ = numbering_;
    if (closing.dest == Dest::kOverride && outer == Dest::kOverrideTable && override_ls_ > 0 &&
        overrides_.size() < kMaxLists)
      overrides_[override_ls_] = override_list_;
    if (closing.dest == Dest::kShapeName) shape_name_ = shape_text_;
    if (closing.dest == Dest::kShapeValue && shape_name_ == "fillColor") {
      // A shape colour is a Windows COLORREF: 0x00BBGGRR.
      long v = std::strtol(shape_text_.c_str(), nullptr, 10);
      if (v >= 0 && v <= 0xFFFFFF)
        doc_.background = ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
    }
  }

  void ControlSequence() {
    if (pos_ >= in_.size()) return;
    char c = in_[pos_];
    if (!IsAlpha(c)) {
      ++pos_;
      ControlSymbol(c);
      return;
    }
    size_t start = pos_;
    while (pos_ < in_.size() && IsAlpha(in_[pos_]) && pos_ - start < 32) ++pos_;
    std::string_view word = in_.substr(start, pos_ - start);
    while (pos_ < in_.size() && IsAlpha(in_[pos_])) ++pos_;  // an overlong word is cut
    bool has_param = false;
    int param = 0;
    if (pos_ < in_.size() && (in_[pos_] == '-' || IsDigit(in_[pos_]))) {
      bool negative = in_[pos_] == '-';
      if (negative) ++pos_;
      long long value = 0;
      while (pos_ < in_.size() && IsDigit(in_[pos_])) {
        value = std::min<long long>(value * 10 + (in_[pos_] - '0'), INT_MAX);
        ++pos_;
      }
      param = static_cast<int>(negative ? -value : value);
      has_param = true;
    }
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiting space
    if (overflow_ > 0) return;
    if (word == "bin") {
      Binary(has_param ? param : 0);
      return;
    }
    if (skip_chars_ > 0) {
      --skip_chars_;
      return;
    }
    Word(word, has_param, param);
  }

  void ControlSymbol(char c) {
    if (overflow_ > 0) return;
    if (c == '\'') {
      int hi = pos_ < in_.size() ? HexValue(in_[pos_]) : -1;
      if (hi < 0) return;
      int lo = pos_ + 1 < in_.size() ? HexValue(in_[pos_ + 1]) : -1;
      if (lo < 0) {  // half an escape: dropped
        ++pos_;
        return;
      }
      pos_ += 2;
      if (skip_chars_ > 0) {
        --skip_chars_;
        return;
      }
      Byte(static_cast<char>(hi * 16 + lo));
      return;
    }
    if (skip_chars_ > 0) {
      --skip_chars_;
      return;
    }
    switch (c) {
      case '*':
        star_ = true;
        return;
      case '\\':
      case '{':
      case '}':
        Character(c);
        return;
      case '~':
        Unicode(0xA0);
        return;
      case '_':
        Unicode(0x2011);
        return;
      case '-':  // optional hyphen: invisible unless the line breaks there
        return;
      case '\r':
      case '\n':
        Word("par", false, 0);
        return;
      case '\t':
        Word("tab", false, 0);
        return;
      default:
        return;
    }
  }

  void Binary(int length) {
    size_t n = length > 0 ? std::min<size_t>(length, in_.size() - pos_) : 0;
    if (overflow_ == 0 && Cur().dest == Dest::kPicture) picture_.data.append(in_.substr(pos_, n));
    pos_ += n;
  }

  // A destination word: returns true when it was one.
  bool Destination(std::string_view w, bool starred) {
    static const char* const kSkipped[] = {"stylesheet",
                                           "info",
                                           "header",
                                           "headerl",
                                           "headerr",
                                           "headerf",
                                           "footer",
                                           "footerl",
                                           "footerr",
                                           "footerf",
                                           "footnote",
                                           "annotation",
                                           "nonshppict",
                                           "fldinst",
                                           "filetbl",
                                           "listtable",
                                           "listoverridetable",
                                           "nonesttables",
                                           "revtbl",
                                           "rsidtbl",
                                           "xe",
                                           "tc",
                                           "txe",
                                           "bkmkstart",
                                           "bkmkend",
                                           "template",
                                           "userprops",
                                           "docvar",
                                           "pgdsctbl",
                                           "fontemb",
                                           "fontfile",
                                           "comment",
                                           "atnid",
                                           "atnauthor",
                                           "objdata",
                                           "themedata",
                                           "colorschememapping",
                                           "latentstyles",
                                           "datastore",
                                           "generator",
                                           "xmlnstbl",
                                           "mmathPr",
                                           "private",
                                           "pntxta",
                                           "pntxtb"};
    State& s = Cur();
    if (s.dest == Dest::kSkip) return true;
    if (w == "listtext" || w == "pntext") {
      if (s.dest == Dest::kText) {
        s.marker = true;
      } else {
        s.dest = Dest::kSkip;
      }
      return true;
    }
    if (w == "pn") {
      if (s.dest == Dest::kText) numbering_ = Numbering{};
      s.dest = s.dest == Dest::kText ? Dest::kNumbering : Dest::kSkip;
      return true;
    }
    if (s.dest == Dest::kNumbering && (w == "pntxtb" || w == "pntxta")) {
      s.dest = Dest::kNumberingText;
      numbering_text_ = w == "pntxtb" ? &numbering_.before : &numbering_.after;
      numbering_text_->clear();
      return true;
    }
    if (ListDestination(s, w)) return true;
    if (w == "fonttbl") {
      s.dest = Dest::kFontTable;
      return true;
    }
    if (w == "colortbl") {
      s.dest = Dest::kColourTable;
      colour_ = {};
      return true;
    }
    if (w == "pict") {
      if (s.dest != Dest::kText) {
        s.dest = Dest::kSkip;
        return true;
      }
      s.dest = Dest::kPicture;
      picture_ = PictureBuilder{};
      return true;
    }
    if (w == "background") {
      s.dest = Dest::kBackground;
      return true;
    }
    if (s.dest == Dest::kBackground) {
      if (w == "shp" || w == "shpinst" || w == "sp") return true;
      if (w == "sn" || w == "sv") {
        s.dest = w == "sn" ? Dest::kShapeName : Dest::kShapeValue;
        shape_text_.clear();
        return true;
      }
      if (starred) s.dest = Dest::kSkip;
      return true;
    }
    if (w == "shppict" || w == "shprslt" || w == "fldrslt") return true;
    for (const char* name : kSkipped) {
      if (w == name) {
        s.dest = Dest::kSkip;
        return true;
      }
    }
    return false;
  }

  void Word(std::string_view w, bool has_param, int param) {
    const bool starred = star_;
    star_ = false;
    if (Destination(w, starred)) return;
    State& s = Cur();
    if (starred) {  // an optional destination we do not understand
      s.dest = Dest::kSkip;
      return;
    }
    switch (s.dest) {
      case Dest::kSkip:
      case Dest::kShapeName:
      case Dest::kShapeValue:
      case Dest::kBackground:
        return;
      case Dest::kFontTable:
        FontTableWord(w, param);
        return;
      case Dest::kColourTable:
        ColourWord(w, param);
        return;
      case Dest::kPicture:
        PictureWord(w, has_param, param);
        return;
      case Dest::kNumbering:
        NumberingWord(w, param);
        return;
      case Dest::kListTable:
      case Dest::kList:
      case Dest::kListLevel:
      case Dest::kLevelText:
      case Dest::kOverrideTable:
      case Dest::kOverride:
        ListWord(s.dest, w, param);
        return;
      case Dest::kNumberingText:
        if (w == "u") {
          FlushNumberingBytes();
          if (numbering_text_->size() < kMaxMarker && static_cast<uint16_t>(param) >= 0x20)
            AppendUtf8(*numbering_text_, static_cast<uint16_t>(param));
          skip_chars_ = Cur().uc;
        }
        return;
      case Dest::kText:
        break;
    }
    const int on = has_param ? param : 1;
    CharFormat& chr = s.chr;
    ParaFormat& para = s.para;

    // Formatting changes end the run of code-page bytes that came before them.
    FlushBytes();
    if (w == "par" || w == "page") {
      EndParagraph();
    } else if (w == "cell") {
      EndCell();
    } else if (w == "row") {
      if (!paragraph_.items.empty()) EndCell();  // a last cell without its \cell
      FinishRow();
    } else if (w == "nestcell" || w == "nestrow") {
      // Nested tables are flattened: their cells are paragraphs of the outer cell.
      if (w == "nestcell" || !paragraph_.items.empty()) EndParagraph(true);
    } else if (TableWord(s, w, param)) {
    } else if (w == "tab") {
      Text("\t");
    } else if (w == "line") {
      Text("\n");
    } else if (w == "u") {
      UnicodeEscape(param);
    } else if (w == "uc") {
      s.uc = std::clamp(param, 0, 10);
    } else if (w == "ansicpg") {
      if (param > 0) code_page_ = param;
    } else if (w == "mac") {
      code_page_ = 10000;
    } else if (w == "pc") {
      code_page_ = 437;
    } else if (w == "pca") {
      code_page_ = 850;
    } else if (w == "deff") {
      default_font_ = param;
    } else if (w == "plain") {
      chr = CharFormat{};
      s.font = -1;
      s.dbch = false;
      s.assoc_font = -1;
      s.assoc_half_points = 0;
      s.fore = s.back = s.highlight = 0;
    } else if (w == "f") {
      s.font = param;
    } else if (w == "dbch") {
      s.dbch = true;
    } else if (w == "loch" || w == "hich") {
      s.dbch = false;
    } else if (w == "af") {
      s.assoc_font = param;
    } else if (w == "afs") {
      s.assoc_half_points = std::clamp(param, 2, 2000);
    } else if (w == "fs") {
      chr.half_points = has_param ? std::clamp(param, 2, 2000) : 24;
      if (s.marker) s.marker_sized = true;
    } else if (w == "b") {
      chr.bold = on != 0;
    } else if (w == "i") {
      chr.italic = on != 0;
    } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "ulwave" ||
               w == "uldash" || w == "ulth") {
      chr.underline = on != 0;
    } else if (w == "ulnone") {
      chr.underline = false;
    } else if (w == "strike" || w == "striked") {
      chr.strike = on != 0;
    } else if (w == "cf") {
      s.fore = param;
    } else if (w == "cb" || w == "chcbpat") {
      s.back = param;
    } else if (w == "highlight") {
      s.highlight = param;
    } else if (w == "super") {
      chr.script = Script::kSuper;
    } else if (w == "sub") {
      chr.script = Script::kSub;
    } else if (w == "nosupersub") {
      chr.script = Script::kNormal;
    } else if (w == "up" || w == "dn") {
      const int by = std::clamp(has_param ? param : 6, 0, 2000);
      chr.rise = w == "up" ? by : -by;
    } else if (w == "cbpat") {
      para.shading = ColourAt(param);
    } else if (w == "pard") {
      para = ParaFormat{};
      tab_ = TabStop{};
      s.intbl = false;
      s.itap = 0;
      s.ls = s.ilvl = 0;
      s.left_set = s.first_set = false;
      if (!s.marker) numbered_.reset();  // a marker group's own \pard is about the marker alone
    } else if (w == "tqr" || w == "tqc" || w == "tqdec") {
      tab_.kind = w == "tqr" ? TabKind::kRight : w == "tqc" ? TabKind::kCentre : TabKind::kDecimal;
    } else if (w == "tldot" || w == "tlmdot" || w == "tlhyph" || w == "tlul" || w == "tlth" ||
               w == "tleq") {
      tab_.leader = w == "tlhyph" ? TabLeader::kHyphens
                    : w == "tlul" ? TabLeader::kUnderline
                    : w == "tlth" ? TabLeader::kThick
                    : w == "tleq" ? TabLeader::kDouble
                                  : TabLeader::kDots;
    } else if (w == "tx" || w == "tb") {
      AddTabStop(para, w == "tb", param);
    } else if (w == "deftab") {
      if (param > 0) doc_.default_tab = Twips(param);
    } else if (w == "ql") {
      para.align = Align::kLeft;
    } else if (w == "qc") {
      para.align = Align::kCentre;
    } else if (w == "qr") {
      para.align = Align::kRight;
    } else if (w == "qj" || w == "qd") {
      para.align = Align::kJustify;
    } else if (w == "li") {
      para.left_indent = Twips(param);
      s.left_set = true;
    } else if (w == "ri") {
      para.right_indent = Twips(param);
    } else if (w == "fi") {
      para.first_indent = Twips(param);
      s.first_set = true;
    } else if (w == "ls") {
      s.ls = param;
    } else if (w == "ilvl") {
      s.ilvl = std::clamp(param, 0, static_cast<int>(kListLevels) - 1);
    } else if (w == "sb") {
      para.space_before = Twips(param);
    } else if (w == "sa") {
      para.space_after = Twips(param);
    } else if (w == "sl") {
      para.line_spacing = Twips(param);
    } else if (w == "slmult") {
      para.line_multiple = param != 0;
    } else if (w == "vertalt" || w == "vertalc" || w == "vertalb" || w == "vertalj") {
      if (!vertical_set_) {
        doc_.vertical = w == "vertalt"   ? VerticalAlign::kTop
                        : w == "vertalb" ? VerticalAlign::kBottom
                                         : VerticalAlign::kCentre;
        vertical_set_ = true;
      }
    } else if (w == "emdash") {
      Unicode(0x2014);
    } else if (w == "endash") {
      Unicode(0x2013);
    } else if (w == "emspace") {
      Unicode(0x2003);
    } else if (w == "enspace") {
      Unicode(0x2002);
    } else if (w == "qmspace") {
      Unicode(0x2005);
    } else if (w == "bullet") {
      Unicode(0x2022);
    } else if (w == "lquote") {
      Unicode(0x2018);
    } else if (w == "rquote") {
      Unicode(0x2019);
    } else if (w == "ldblquote") {
      Unicode(0x201C);
    } else if (w == "rdblquote") {
      Unicode(0x201D);
    }
  }

  // A stop's kind and leader come before its position; a second stop at a position replaces the
  // first, as in the writers' own rulers.
  void AddTabStop(ParaFormat& para, bool bar, int position) {
    TabStop stop = tab_;
    tab_ = TabStop{};
    stop.position = std::clamp(position, 0, kMaxTwips);
    if (bar) stop.kind = TabKind::kBar;
    auto at = std::lower_bound(para.tabs.begin(), para.tabs.end(), stop.position,
                               [](const TabStop& t, int p) { return t.position < p; });
    if (at != para.tabs.end() && at->position == stop.position) {
      *at = stop;
    } else if (para.tabs.size() < kMaxTabStops) {
      para.tabs.insert(at, stop);
    }
  }

  void FlushNumberingBytes() {
    if (numbering_text_ != nullptr && numbering_text_->size() < kMaxMarker)
      *numbering_text_ += DecodeCodePage(numbering_bytes_, code_page_);
    numbering_bytes_.clear();
  }

  void NumberingWord(std::string_view w, int param) {
    if (w == "pnlvlcont") {
      numbering_.continued = true;
    } else if (w == "pnlvlblt") {
      numbering_.style = NumberStyle::kBullet;
    } else if (w == "pndec") {
      numbering_.style = NumberStyle::kDecimal;
    } else if (w == "pnucltr") {
      numbering_.style = NumberStyle::kUpperLetter;
    } else if (w == "pnlcltr") {
      numbering_.style = NumberStyle::kLowerLetter;
    } else if (w == "pnucrm") {
      numbering_.style = NumberStyle::kUpperRoman;
    } else if (w == "pnlcrm") {
      numbering_.style = NumberStyle::kLowerRoman;
    } else if (w == "pnstart") {
      numbering_.start = std::clamp(param, 0, 1 << 20);
    } else if (w == "pnf") {
      numbering_.font = param;
    } else if (w == "pnfs") {
      numbering_.half_points = std::clamp(param, 2, 2000);
    }
  }

  // A paragraph numbered by \pn alone gets its marker and a tab before its first run; numbers
  // count on across paragraphs numbered alike, a \pntext of their own included.
  void AddNumber() {
    if (const ListLevel* level = LevelOf(Cur())) {
      last_numbering_.reset();
      return AddListNumber(*level);
    }
    if (!numbered_) {
      last_numbering_.reset();
      return;
    }
    const Numbering& n = *numbered_;
    if (n.continued) return;
    number_ = last_numbering_ == n ? number_ + 1 : n.start;
    last_numbering_ = n;
    if (paragraph_marker_) return;
    std::string marker = n.before;
    if (n.style == NumberStyle::kBullet) {
      if (marker.empty()) marker = "\u2022";
    } else {
      marker += NumberText(n.style, number_) + n.after;
    }
    Item item;
    item.format = Resolved(Cur());  // as the paragraph mark is, as word processors draw it
    MarkerFont(n.font, n.half_points, &item.format, &marker);
    item.text = marker + "\t";
    paragraph_.items.insert(paragraph_.items.begin(), std::move(item));
  }

  // A marker in a font of its own: its size and face, or a symbol font's glyphs as the
  // characters they are.
  void MarkerFont(int font, int half_points, CharFormat* format, std::string* marker) const {
    if (half_points > 0) format->half_points = half_points;
    if (font < 0) return;
    auto it = fonts_.find(font);
    if (it == fonts_.end()) return;
    // A font of the symbol character set that is not one we know is taken as Symbol.
    SymbolFont symbol = it->second.symbol;
    if (symbol == SymbolFont::kNone && it->second.charset == 2) symbol = SymbolFont::kSymbol;
    if (symbol == SymbolFont::kNone) {
      format->font = it->second.name;
      return;
    }
    // The characters are drawn in the paragraph's face, as the marker belongs to its text.
    std::string mapped;
    for (size_t i = 0; i < marker->size();) {
      const size_t start = i;
      const uint32_t c = NextUtf8(*marker, &i);
      if (const uint32_t u = SymbolCharacter(symbol, c); u != 0) {
        AppendUtf8(mapped, u);
      } else {
        mapped.append(*marker, start, i - start);
      }
    }
    *marker = std::move(mapped);
  }

  static uint32_t NextUtf8(const std::string& s, size_t* i) {
    const unsigned char c = static_cast<unsigned char>(s[*i]);
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t v = extra == 0 ? c : c & (0x3F >> extra);
    ++*i;
    for (int k = 0; k < extra && *i < s.size(); ++k) v = v << 6 | (s[(*i)++] & 0x3F);
    return v;
  }

  // A marker whose group gives no size (LibreOffice writes \listtext with \plain alone) is
  // drawn at its text's size, as the writer drew it.
  void SizeMarkerAsText() {
    auto& items = paragraph_.items;
    size_t first_body = 0;
    for (size_t left = marker_bytes_; first_body < items.size() && left > 0; ++first_body) {
      if (items[first_body].text.size() > left) return;  // the marker ran into the text
      left -= items[first_body].text.size();
    }
    if (first_body >= items.size()) return;
    const int size = items[first_body].format.half_points;
    for (size_t i = 0; i < first_body; ++i) items[i].format.half_points = size;
  }

  // The \listtable level a paragraph's \ls and \ilvl name, if any.
  const ListLevel* LevelOf(const State& s) const {
    if (s.ls <= 0) return nullptr;
    auto o = overrides_.find(s.ls);
    if (o == overrides_.end()) return nullptr;
    auto l = list_ids_.find(o->second);
    if (l == list_ids_.end()) return nullptr;
    const std::vector<ListLevel>& levels = lists_[l->second].levels;
    if (levels.empty()) return nullptr;
    return &levels[std::min(static_cast<size_t>(s.ilvl), levels.size() - 1)];
  }

  // Items of a list count on through the whole document, as in Word; an item restarts the
  // levels below its own.
  void AddListNumber(const ListLevel& level) {
    const State& s = Cur();
    const std::vector<ListLevel>& levels = lists_[list_ids_.at(overrides_.at(s.ls))].levels;
    const size_t at = static_cast<size_t>(&level - levels.data());
    auto [counter, fresh] = counters_.try_emplace(s.ls);
    std::array<int, kListLevels>& counts = counter->second;
    if (fresh) counts.fill(INT_MIN);
    counts[at] = counts[at] == INT_MIN ? level.start : std::min(counts[at], 1 << 20) + 1;
    for (size_t k = at + 1; k < kListLevels; ++k) counts[k] = INT_MIN;
    if (paragraph_marker_) return;
    // The text's first token is its length; placeholders take each level's number in that
    // level's own style.
    std::string marker, bytes;
    const int cp = FontCodePage(level.font);
    auto flush = [&] {
      if (!bytes.empty()) marker += DecodeCodePage(bytes, cp);
      bytes.clear();
    };
    const size_t length = level.text.empty() ? 0 : std::min<size_t>(level.text[0], 255);
    for (size_t i = 1; i <= length && i < level.text.size(); ++i) {
      const uint32_t t = level.text[i];
      if (t < kListLevels) {
        flush();
        const ListLevel& named = t < levels.size() ? levels[t] : level;
        const int n = counts[t] == INT_MIN ? named.start : counts[t];
        marker += NumberText(named.style, n);
      } else if (t >= kUnicodeToken) {
        flush();
        AppendUtf8(marker, t - kUnicodeToken);
      } else {
        bytes += static_cast<char>(t);
      }
    }
    flush();
    Item item;
    item.format = Resolved(Cur());
    MarkerFont(level.font, level.half_points, &item.format, &marker);
    item.text = marker + (level.follow == 0 ? "\t" : level.follow == 1 ? " " : "");
    if (item.text.empty()) return;
    paragraph_.items.insert(paragraph_.items.begin(), std::move(item));
  }

  int FontCodePage(int font) const {
    auto it = fonts_.find(font);
    const int cp =
        it != fonts_.end() && it->second.charset >= 0 ? CharsetCodePage(it->second.charset) : 0;
    return cp != 0 ? cp : code_page_;
  }

  bool ListDestination(State& s, std::string_view w) {
    auto enter = [&](Dest from, Dest to) {
      s.dest = s.dest == from ? to : Dest::kSkip;
      return true;
    };
    if (w == "listtable") return enter(Dest::kText, Dest::kListTable);
    if (w == "listoverridetable") return enter(Dest::kText, Dest::kOverrideTable);
    if (w == "list" && s.dest == Dest::kListTable) {
      if (lists_.size() >= kMaxLists) return enter(Dest::kSkip, Dest::kSkip);
      lists_.emplace_back();
      return enter(Dest::kListTable, Dest::kList);
    }
    if (w == "listlevel" && s.dest == Dest::kList) {
      if (lists_.back().levels.size() >= kListLevels) return enter(Dest::kSkip, Dest::kSkip);
      lists_.back().levels.emplace_back();
      return enter(Dest::kList, Dest::kListLevel);
    }
    if (w == "leveltext" && s.dest == Dest::kListLevel) {
      lists_.back().levels.back().text.clear();
      return enter(Dest::kListLevel, Dest::kLevelText);
    }
    if (w == "listoverride" && s.dest == Dest::kOverrideTable) {
      override_ls_ = override_list_ = 0;
      return enter(Dest::kOverrideTable, Dest::kOverride);
    }
    return false;
  }

  void ListWord(Dest dest, std::string_view w, int param) {
    if (dest == Dest::kList && w == "listid") {
      list_ids_.emplace(param, lists_.size() - 1);
    } else if (dest == Dest::kOverride) {
      if (w == "listid") override_list_ = param;
      if (w == "ls") override_ls_ = param;
    } else if (dest == Dest::kLevelText && w == "u") {
      LevelToken(kUnicodeToken + static_cast<uint16_t>(param));
      skip_chars_ = Cur().uc;
    } else if (dest == Dest::kListLevel) {
      ListLevel& level = lists_.back().levels.back();
      if (w == "levelnfc" || w == "levelnfcn") {
        static const NumberStyle kStyles[] = {NumberStyle::kDecimal, NumberStyle::kUpperRoman,
                                              NumberStyle::kLowerRoman, NumberStyle::kUpperLetter,
                                              NumberStyle::kLowerLetter};
        level.style = param >= 0 && param < 5       ? kStyles[param]
                      : param == 23 || param == 255 ? NumberStyle::kBullet
                                                    : NumberStyle::kDecimal;
      } else if (w == "levelstartat") {
        level.start = std::clamp(param, 0, 1 << 20);
      } else if (w == "levelfollow") {
        level.follow = param;
      } else if (w == "li") {
        level.left_indent = Twips(param);
        level.has_left = true;
      } else if (w == "fi") {
        level.first_indent = Twips(param);
        level.has_first = true;
      } else if (w == "f") {
        level.font = param;
      } else if (w == "fs") {
        level.half_points = std::clamp(param, 2, 2000);
      }
    }
  }

  void LevelToken(uint32_t t) {
    std::vector<uint32_t>& text = lists_.back().levels.back().text;
    if (text.size() < kMaxMarker) text.push_back(t);
  }

  // Row and cell definitions, and the borders they name: returns true for such a word.
  bool TableWord(State& s, std::string_view w, int param) {
    if (w == "intbl") {
      s.intbl = true;
    } else if (w == "itap") {
      s.itap = std::clamp(param, 0, kMaxGroupDepth);
    } else if (w == "trowd") {
      row_def_ = TableRow{};
      row_padding_ = Padding{};
      cell_def_ = CellFormat{};
      cell_padding_ = Padding{};
      cell_shading_ = CellShading{};
      border_ = nullptr;
    } else if (w == "trgaph") {
      row_def_.gap = std::clamp(param, 0, kMaxTwips);
    } else if (w == "trleft") {
      row_def_.left = Twips(param);
    } else if (w == "trrh") {
      row_def_.height = Twips(param);
    } else if (w == "trql" || w == "trqc" || w == "trqr") {
      row_def_.align = w == "trqc"   ? RowAlign::kCentre
                       : w == "trqr" ? RowAlign::kRight
                                     : RowAlign::kLeft;
    } else if (w.substr(0, 5) == "trpad" && w.size() >= 7) {
      // \trpaddl N and its unit \trpaddfl 3 (twips; 0: use \trgaph), in either order.
      const int side = Side(w.back());
      if (side < 0) return true;
      (w[6] == 'f' ? row_padding_.unit : row_padding_.value)[side] = param;
    } else if (w.substr(0, 5) == "clpad" && w.size() >= 6) {
      // Word reads \clpadl as the top padding and \clpadt as the left, and writers follow it.
      const char c = w.back() == 'l' ? 't' : w.back() == 't' ? 'l' : w.back();
      const int side = Side(c);
      if (side < 0) return true;
      (w[5] == 'f' ? cell_padding_.unit : cell_padding_.value)[side] = param;
    } else if (w.substr(0, 6) == "trbrdr" && w.size() == 7) {
      Borders& b = row_def_.borders;
      Border* const kSides[] = {
          &b.top, &b.left, &b.bottom, &b.right, &row_def_.inside_h, &row_def_.inside_v};
      const size_t at = std::string_view("tlbrhv").find(w.back());
      border_ = at < 6 ? kSides[at] : nullptr;
    } else if (w.substr(0, 6) == "clbrdr" && w.size() == 7) {
      Borders& b = cell_def_.borders;
      Border* const kSides[] = {&b.top, &b.left, &b.bottom, &b.right};
      const size_t at = std::string_view("tlbr").find(w.back());
      border_ = at < 4 ? kSides[at] : nullptr;
    } else if (w == "brdrt" || w == "brdrl" || w == "brdrb" || w == "brdrr" || w == "box" ||
               w == "brdrbtw" || w == "brdrbar" || w == "chbrdr") {
      border_ = nullptr;  // a paragraph's or a run's border: not drawn
    } else if (w == "brdrw") {
      if (border_ != nullptr && border_->width > 0)
        border_->width = std::clamp(param, 1, kMaxBorder);
    } else if (w == "brdrcf") {
      if (border_ != nullptr) border_->colour = Colour(param);
    } else if (w == "brdrnone" || w == "brdrnil") {
      if (border_ != nullptr) *border_ = Border{};
    } else if (w.substr(0, 4) == "brdr") {
      // Any line style: single, thick, double, dotted, ... all drawn as one line.
      if (border_ != nullptr && border_->width == 0) border_->width = kDefaultBorder;
    } else if (w == "clcbpat") {
      cell_shading_.back = param;
    } else if (w == "clcfpat") {
      cell_shading_.fore = param;
    } else if (w == "clshdng") {
      cell_shading_.percent = std::clamp(param, 0, 10000);
    } else if (w == "clvertalt" || w == "clvertalc" || w == "clvertalb") {
      cell_def_.align = w == "clvertalc"   ? CellAlign::kCentre
                        : w == "clvertalb" ? CellAlign::kBottom
                                           : CellAlign::kTop;
    } else if (w == "clmgf") {
      cell_def_.merge_first = true;
    } else if (w == "clmrg") {
      cell_def_.merged = true;
    } else if (w == "clvmgf") {
      cell_def_.vertical_first = true;
    } else if (w == "clvmrg") {
      cell_def_.vertical_merged = true;
    } else if (w == "cellx") {
      DefineCell(param);
    } else {
      return false;
    }
    return true;
  }

  static int Side(char c) {
    const size_t at = std::string_view("lrtb").find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
  }

  std::optional<Rgb> Colour(int index) const {
    if (index <= 0 || index >= static_cast<int>(colours_.size())) return std::nullopt;
    return colours_[index];
  }

  // \cellx ends a cell's definition.
  void DefineCell(int right) {
    CellFormat cell = cell_def_;
    cell.right = Twips(right);
    const std::optional<Rgb> back = Colour(cell_shading_.back);
    if (cell_shading_.percent <= 0) {
      cell.shading = back;
    } else {
      // The pattern colour over the background, by the percentage (in hundredths).
      const Rgb f = Colour(cell_shading_.fore).value_or(0x000000), b = back.value_or(0xFFFFFF);
      Rgb mixed = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const int fc = f >> shift & 0xFF, bc = b >> shift & 0xFF;
        mixed |= static_cast<Rgb>(bc + (fc - bc) * cell_shading_.percent / 10000) << shift;
      }
      cell.shading = mixed;
    }
    int* const kPads[] = {&cell.pad_left, &cell.pad_right, &cell.pad_top, &cell.pad_bottom};
    for (int k = 0; k < 4; ++k) {
      if (cell_padding_.unit[k] == 3) *kPads[k] = std::clamp(cell_padding_.value[k], 0, kMaxTwips);
    }
    if (row_def_.cells.size() < kMaxCells) row_def_.cells.push_back(TableCell{cell, 0, 0});
    cell_def_ = CellFormat{};
    cell_padding_ = Padding{};
    cell_shading_ = CellShading{};
    border_ = nullptr;
  }

  void OpenRow() {
    if (row_open_) return;
    row_open_ = true;
    row_start_ = cell_start_ = doc_.paragraphs.size();
    cells_.clear();
  }

  void EndCell() {
    EndParagraph(true);
    const size_t end = doc_.paragraphs.size();
    if (cells_.size() < kMaxCells) {
      cells_.push_back({cell_start_, end});
      cell_start_ = end;
    }  // past the most cells a row holds, the text stays in its last cell
  }

  // Ends the open row, if any: at \row, or at the first paragraph after it outside a table.
  void FinishRow() {
    if (!row_open_) return;
    row_open_ = false;
    const size_t end = doc_.paragraphs.size();
    if (cell_start_ < end) {
      if (cells_.size() < kMaxCells) {
        cells_.push_back({cell_start_, end});
      } else {
        cells_.back().second = end;
      }
    }
    if (cells_.empty()) return;
    TableRow row = row_def_;
    row.cells.clear();
    int* const kPads[] = {&row.pad_left, &row.pad_right, &row.pad_top, &row.pad_bottom};
    for (int k = 0; k < 4; ++k) {
      if (row_padding_.unit[k] == 3) *kPads[k] = std::clamp(row_padding_.value[k], 0, kMaxTwips);
    }
    for (size_t k = 0; k < cells_.size(); ++k) {
      const CellFormat format = k < row_def_.cells.size() ? row_def_.cells[k].format : CellFormat{};
      row.cells.push_back(TableCell{format, cells_[k].first, cells_[k].second});
    }
    row.first = row_start_;
    row.last = end;
    if (!doc_.rows.empty() && doc_.rows.back().last == row.first) {
      doc_.rows.back().before_row = true;
      row.after_row = true;
    }
    const int index = static_cast<int>(doc_.rows.size());
    for (size_t p = row.first; p < row.last; ++p) doc_.paragraphs[p].row = index;
    doc_.rows.push_back(std::move(row));
    cells_.clear();
  }

  void FontTableWord(std::string_view w, int param) {
    if (w == "f") {
      EndFontEntry();
      font_num_ = param;
      font_bytes_.clear();
    } else if (w == "fcharset") {
      fonts_[font_num_].charset = param;
    }
  }

  void EndFontEntry() {
    if (font_num_ == INT_MIN) return;
    std::string bytes = font_bytes_;
    font_bytes_.clear();
    size_t semi = bytes.find(';');
    if (semi != std::string::npos) bytes.resize(semi);
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
    bytes.erase(0, bytes.find_first_not_of(' ') == std::string::npos
                       ? bytes.size()
                       : bytes.find_first_not_of(' '));
    FontEntry& f = fonts_[font_num_];
    if (!bytes.empty() && f.name.empty()) {
      int cp = f.charset >= 0 ? CharsetCodePage(f.charset) : 0;
      f.name = DecodeCodePage(bytes, cp != 0 ? cp : code_page_);
      f.symbol = SymbolFontNamed(f.name);
    }
    font_num_ = INT_MIN;
  }

  void ColourWord(std::string_view w, int param) {
    int v = std::clamp(param, 0, 255);
    if (w == "red") colour_.r = v, colour_.set = true;
    if (w == "green") colour_.g = v, colour_.set = true;
    if (w == "blue") colour_.b = v, colour_.set = true;
  }

  void PictureWord(std::string_view w, bool has_param, int param) {
    if (w == "pngblip") picture_.kind = PictureKind::kPng;
    if (w == "jpegblip") picture_.kind = PictureKind::kJpeg;
    if (w == "emfblip" || w == "wmetafile" || w == "dibitmap" || w == "wbitmap" || w == "macpict")
      picture_.kind.reset();
    if (!has_param) return;
    const int px = std::clamp(param, 0, 1 << 20);
    if (w == "picw") picture_.picw = px;
    if (w == "pich") picture_.pich = px;
    if (w == "picwgoal") picture_.goalw = px;
    if (w == "pichgoal") picture_.goalh = px;
    if (w == "picscalex") picture_.scalex = std::clamp(param, 1, 10000);
    if (w == "picscaley") picture_.scaley = std::clamp(param, 1, 10000);
  }

  void EndPicture() {
    if (!picture_.kind || picture_.data.empty()) return;
    Picture p;
    p.kind = *picture_.kind;
    p.data = std::move(picture_.data);
    // Goals are twips (15 to a pixel at 96 dpi); without them the image's own pixels.
    auto size = [](int goal, int scale) {
      return static_cast<int>(static_cast<long long>(goal) * scale / 1500);
    };
    p.width =
        std::min(picture_.goalw > 0 ? size(picture_.goalw, picture_.scalex) : 0, kMaxPictureSide);
    p.height =
        std::min(picture_.goalh > 0 ? size(picture_.goalh, picture_.scaley) : 0, kMaxPictureSide);
    Item item;
    item.format = Resolved(Cur());
    item.picture = std::move(p);
    paragraph_.items.push_back(std::move(item));
  }

  void Character(char c) {
    switch (Cur().dest) {
      case Dest::kText:
        if (c == '\t') {
          FlushBytes();
          Text("\t");
        } else if (static_cast<unsigned char>(c) >= 0x20) {
          bytes_ += c;
        }
        return;
      case Dest::kFontTable:
        font_bytes_ += c;
        if (c == ';') EndFontEntry();
        return;
      case Dest::kColourTable:
        if (c == ';') {
          colours_.push_back(colour_.set
                                 ? std::optional<Rgb>(colour_.r << 16 | colour_.g << 8 | colour_.b)
                                 : std::nullopt);
          colour_ = {};
        }
        return;
      case Dest::kPicture: {
        int v = HexValue(c);
        if (v < 0) return;
        if (picture_.nibble < 0) {
          picture_.nibble = v;
        } else {
          picture_.data += static_cast<char>(picture_.nibble * 16 + v);
          picture_.nibble = -1;
        }
        return;
      }
      case Dest::kShapeName:
      case Dest::kShapeValue:
        if (shape_text_.size() < 64) shape_text_ += c;
        return;
      case Dest::kNumberingText:
        if (static_cast<unsigned char>(c) >= 0x20 && numbering_bytes_.size() < kMaxMarker)
          numbering_bytes_ += c;
        return;
      case Dest::kLevelText:
        LevelToken(static_cast<unsigned char>(c));
        return;
      default:
        return;
    }
  }

  void Byte(char b) {
    if (Cur().dest == Dest::kNumberingText) {
      if (numbering_bytes_.size() < kMaxMarker) numbering_bytes_ += b;
    } else if (Cur().dest == Dest::kLevelText) {
      LevelToken(static_cast<unsigned char>(b));
    } else if (Cur().dest == Dest::kFontTable) {
      font_bytes_ += b;
    } else if (Cur().dest == Dest::kText) {
      bytes_ += b;
    }
  }

  void UnicodeEscape(int param) {
    uint32_t u = static_cast<uint16_t>(param);  // negative values are the upper half
    skip_chars_ = Cur().uc;
    if (u >= 0xD800 && u <= 0xDBFF) {
      high_surrogate_ = u;
      return;
    }
    if (u >= 0xDC00 && u <= 0xDFFF && high_surrogate_ != 0) {
      u = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (u - 0xDC00);
    }
    high_surrogate_ = 0;
    // Symbol-font text written as characters: the font's codes, or the private range they sit in.
    if (u <= 0xFF || (u >= 0xF020 && u <= 0xF0FF)) {
      auto it = fonts_.find(FontOf(Cur()));
      if (it != fonts_.end() && it->second.symbol != SymbolFont::kNone) {
        if (const uint32_t c = SymbolCharacter(it->second.symbol, u); c != 0) u = c;
      }
    }
    Unicode(u);
  }

  // Symbol-font bytes as the characters they draw; a byte the font has no known character for
  // is read in the document's code page, as before.
  std::string SymbolText(const std::string& bytes, SymbolFont font) const {
    std::string out;
    for (char b : bytes) {
      if (const uint32_t c = SymbolCharacter(font, static_cast<uint8_t>(b)); c != 0) {
        AppendUtf8(out, c);
      } else {
        out += DecodeCodePage(std::string(1, b), code_page_);
      }
    }
    return out;
  }

  void Unicode(uint32_t u) {
    if (Cur().dest != Dest::kText) return;
    FlushBytes();
    std::string s;
    AppendUtf8(s, u);
    Text(s);
  }

  // Decodes the pending code-page bytes in the current font's code page.
  void FlushBytes() {
    if (bytes_.empty()) return;
    std::string bytes = std::move(bytes_);
    bytes_.clear();
    int font = FontOf(Cur());
    int cp = 0;
    auto it = fonts_.find(font);
    if (it != fonts_.end() && it->second.charset >= 0) cp = CharsetCodePage(it->second.charset);
    if (it != fonts_.end() && it->second.symbol != SymbolFont::kNone)
      return Text(SymbolText(bytes, it->second.symbol));
    // Word writes a bullet as the Symbol font's byte B7, which no face here has in that place.
    if (Cur().marker && it != fonts_.end() && it->second.charset == 2 && bytes == "\xB7")
      return Text("\u2022");
    Text(DecodeCodePage(bytes, cp != 0 ? cp : code_page_));
  }

  int FontOf(const State& s) const {
    if (s.dbch && s.assoc_font >= 0) return s.assoc_font;
    return s.font >= 0 ? s.font : default_font_;
  }

  CharFormat Resolved(const State& s) const {
    CharFormat f = s.chr;
    if (s.dbch && s.assoc_half_points > 0) f.half_points = s.assoc_half_points;
    int font = FontOf(s);
    if (auto it = fonts_.find(font); it != fonts_.end()) f.font = it->second.name;
    f.colour = ColourAt(s.fore);
    f.background = s.highlight > 0 ? ColourAt(s.highlight) : ColourAt(s.back);
    return f;
  }

  // Entry `index` of the colour table; 0, an entry with no colour, or none at all is automatic.
  std::optional<Rgb> ColourAt(int index) const {
    if (index <= 0 || index >= static_cast<int>(colours_.size())) return std::nullopt;
    return colours_[index];
  }

  void Text(const std::string& utf8) {
    if (utf8.empty() || Cur().dest != Dest::kText) return;
    if (Cur().marker) {
      paragraph_marker_ = true;
      marker_bytes_ += utf8.size();
      marker_sized_ = Cur().marker_sized;
    }
    CharFormat f = Resolved(Cur());
    if (!paragraph_.items.empty()) {
      Item& last = paragraph_.items.back();
      if (!last.picture && last.format == f) {
        last.text += utf8;
        return;
      }
    }
    Item item;
    item.format = f;
    item.text = utf8;
    paragraph_.items.push_back(std::move(item));
  }

  // `cell`: the paragraph is a table cell's whatever its own properties say.
  void EndParagraph(bool cell = false) {
    if (cell || Cur().intbl || Cur().itap > 0) {
      OpenRow();
    } else {
      FinishRow();
    }
    AddNumber();
    if (paragraph_marker_ && !marker_sized_) SizeMarkerAsText();
    paragraph_marker_ = false;
    marker_bytes_ = 0;
    paragraph_.format = Cur().para;
    if (const ListLevel* level = LevelOf(Cur())) {
      if (level->has_left && !Cur().left_set) paragraph_.format.left_indent = level->left_indent;
      if (level->has_first && !Cur().first_set)
        paragraph_.format.first_indent = level->first_indent;
    }
    paragraph_.end_format = Resolved(Cur());
    doc_.paragraphs.push_back(std::move(paragraph_));
    paragraph_ = Paragraph{};
  }

  // Text after the last paragraph mark is a paragraph of its own; nothing there is none.
  void EndOfInput() {
    overflow_ = 0;
    while (stack_.size() > 2) CloseGroup();
    FlushBytes();
    if (!paragraph_.items.empty()) EndParagraph();
    FinishRow();
  }

  // Lengths beyond any page are clamped so that pixel arithmetic on them cannot overflow.
  static int Twips(int v) { return std::clamp(v, -kMaxTwips, kMaxTwips); }
  static constexpr int kMaxTwips = 100000;
  static constexpr size_t kMaxTabStops = 64;  // more than any ruler holds
  static constexpr size_t kMaxMarker = 32;    // bytes of a \pn marker's text
  static constexpr size_t kMaxLists = 1024;   // \listtable lists, and \ls numbers
  static constexpr size_t kMaxCells = 1000;   // cells of one row; Word allows 63
  static constexpr int kMaxBorder = 300;      // twips: 20 pixels
  static constexpr int kDefaultBorder = 15;   // a line without \brdrw: one pixel

  static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::vector<State> stack_;
  int overflow_ = 0;  // groups opened past kMaxGroupDepth and not yet closed
  bool star_ = false;
  int skip_chars_ = 0;  // fallback characters still to drop after a \u
  uint32_t high_surrogate_ = 0;
  int code_page_ = 1252;
  int default_font_ = 0;
  std::map<int, FontEntry> fonts_;
  int font_num_ = INT_MIN;
  std::string font_bytes_;
  struct {
    int r = 0, g = 0, b = 0;
    bool set = false;
  } colour_;
  std::vector<std::optional<Rgb>> colours_;
  PictureBuilder picture_;
  std::string shape_name_, shape_text_;
  std::string bytes_;  // code-page text not yet decoded
  bool vertical_set_ = false;
  TabStop tab_;          // the kind and leader of the stop whose position comes next
  Numbering numbering_;  // the \pn group being read
  std::string* numbering_text_ = nullptr;    // its \pntxtb or \pntxta being read
  std::string numbering_bytes_;              // its code-page text not yet decoded
  std::optional<Numbering> numbered_;        // the current paragraph's, until \pard
  std::optional<Numbering> last_numbering_;  // the paragraph before's
  int number_ = 0;
  std::vector<ListDef> lists_;                            // \listtable
  std::map<int, size_t> list_ids_;                        // \listid: an index into lists_
  std::map<int, int> overrides_;                          // \ls: its \listid
  int override_ls_ = 0, override_list_ = 0;               // the \listoverride being read
  std::map<int, std::array<int, kListLevels>> counters_;  // by \ls; INT_MIN: not yet counted
  bool paragraph_marker_ = false;  // the paragraph has its \listtext or \pntext
  size_t marker_bytes_ = 0;        // this much of its text is that marker
  bool marker_sized_ = false;      // which gives its own size
  // Tables. A row's definition (\trowd ... \cellx) comes before its cells or, from Word, after
  // them too: the one standing at \row is the row's.
  struct Padding {
    int value[4] = {0, 0, 0, 0};  // left, right, top, bottom
    int unit[4] = {0, 0, 0, 0};   // 3: twips; else not given
  };
  struct CellShading {
    int back = 0, fore = 0;  // colour table indexes
    int percent = 0;         // hundredths
  };
  TableRow row_def_;
  Padding row_padding_;
  CellFormat cell_def_;  // the cell whose \cellx comes next
  Padding cell_padding_;
  CellShading cell_shading_;
  Border* border_ = nullptr;  // in row_def_ or cell_def_: the border \brdr* words describe
  bool row_open_ = false;     // cells read since the last row ended
  size_t row_start_ = 0, cell_start_ = 0;         // their first paragraphs
  std::vector<std::pair<size_t, size_t>> cells_;  // the cells closed so far
  Paragraph paragraph_;
  Document doc_;
};

}  // namespace

Document ReadRtf(std::string_view rtf) { return RtfReader(rtf).Read(); }

Document ReadPlainText(std::string_view text) {
  Document doc;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Paragraph p;
    if (!line.empty()) p.items.push_back(Item{CharFormat{}, std::string(line), std::nullopt});
    doc.paragraphs.push_back(std::move(p));
    start = end + 1;
  }
  return doc;
}

}  // namespace tessel
