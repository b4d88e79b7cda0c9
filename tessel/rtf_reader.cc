// An RTF reader for what word processors write into rich-text notices: character and
// paragraph formatting, code-page text, Unicode escapes, inline PNG and JPEG pictures, tables
// kept as text, and the page background. Everything else is read past.
#include <algorithm>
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
};

enum class NumberStyle { kBullet, kDecimal, kUpperLetter, kLowerLetter, kUpperRoman, kLowerRoman };

struct Numbering {
  NumberStyle style = NumberStyle::kDecimal;
  int start = 1;
  bool continued = false;     // \pnlvlcont: a later paragraph of an item, unnumbered
  std::string before, after;  // UTF-8
  bool operator==(const Numbering&) const = default;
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
    } else if (w == "row" || w == "nestrow") {
      if (!paragraph_.items.empty()) {
        Item& last = paragraph_.items.back();
        if (!last.picture && !last.text.empty() && last.text.back() == '\t') last.text.pop_back();
        if (!last.picture && last.text.empty()) paragraph_.items.pop_back();
      }
      EndParagraph();
    } else if (w == "cell" || w == "nestcell" || w == "tab") {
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
    } else if (w == "ri") {
      para.right_indent = Twips(param);
    } else if (w == "fi") {
      para.first_indent = Twips(param);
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
    }
  }

  // A paragraph numbered by \pn alone gets its marker and a tab before its first run; numbers
  // count on across paragraphs numbered alike, a \pntext of their own included.
  void AddNumber() {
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
    item.text = marker + "\t";
    paragraph_.items.insert(paragraph_.items.begin(), std::move(item));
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
      default:
        return;
    }
  }

  void Byte(char b) {
    if (Cur().dest == Dest::kNumberingText) {
      if (numbering_bytes_.size() < kMaxMarker) numbering_bytes_ += b;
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
    if (Cur().marker) paragraph_marker_ = true;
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

  void EndParagraph() {
    AddNumber();
    paragraph_marker_ = false;
    paragraph_.format = Cur().para;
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
  }

  // Lengths beyond any page are clamped so that pixel arithmetic on them cannot overflow.
  static int Twips(int v) { return std::clamp(v, -kMaxTwips, kMaxTwips); }
  static constexpr int kMaxTwips = 100000;
  static constexpr size_t kMaxTabStops = 64;  // more than any ruler holds
  static constexpr size_t kMaxMarker = 32;    // bytes of a \pn marker's text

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
  bool paragraph_marker_ = false;  // the paragraph has its \listtext or \pntext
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
