/*
 * Builds the byte document that carries an area's pages to a card. Each add method encodes its
 * page into one complete record, and Append stores that record as a shared, read-only buffer.
 * TakeDocument then writes the fixed head from the settings and the current pages, and takes
 * references to the records. A document is thus a snapshot: pages added later do not appear in it.
 * Nothing here locks, so callers must keep adds and takes from overlapping.
 */
#include "solvane/dynamic/dynamic_area.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "solvane/util/bytes.h"

namespace solvane::dynamic {

namespace {

// Together with the 6-byte prefix this makes the 33 bytes of AreaDocument::head, which
// TakeDocument asserts.
constexpr size_t kHeaderSize = 27;
constexpr size_t kDocumentPrefix = 6;
constexpr size_t kTagSize = 8;
constexpr size_t kAccessSize = 16;
constexpr size_t kAddressSize = 128;
constexpr uint32_t kReferenceBlockSize = 1 + 2 * kAccessSize + kAddressSize;  // 161

// Copies text into a NUL-padded field, cut at the field's size.
void PutField(Bytes& out, std::string_view text, size_t size) {
  // Text that fills the field gets no terminator: a 20-character value in a 16-byte field keeps
  // its first 16 characters and no NUL.
  size_t n = std::min(text.size(), size);
  out.insert(out.end(), text.begin(), text.begin() + n);
  out.insert(out.end(), size - n, 0);
}

// Appends to the vector, low byte first, so 0x01020304 goes out as 04 03 02 01. The util function
// of the same name writes at a pointer instead.
void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Every field has a fixed width, so the block is 1 + 16 + 16 + 128 = 161 bytes whatever the texts
// are. Callers write that constant as the length before the block, so a change to the layout must
// change it too.
Bytes ReferenceBlock(uint8_t scheme, std::string_view access1, std::string_view access2,
                     std::string_view address) {
  Bytes block;
  block.reserve(kReferenceBlockSize);
  block.push_back(scheme);
  PutField(block, access1, kAccessSize);
  PutField(block, access2, kAccessSize);
  PutField(block, address, kAddressSize);
  return block;
}

void AppendHex4(std::string& out, uint16_t unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04x", unit);
  out += buf;
}

}  // namespace

DynamicArea::DynamicArea(const AreaSettings& settings)
    : settings_([&] {
        // The settings member is const, so the word is cleared in a copy before it is initialised.
        AreaSettings s = settings;
        if (s.page_kind == kPicturePage || s.page_kind == kTextPage) s.reference_word = 0;
        return s;
      }()) {}

// An area whose kind is above kTextReferencePage takes pages of every kind, because none of them
// is written to the document.
bool DynamicArea::Accepts(uint8_t kind) const {
  return !WritesPages() || settings_.page_kind == kind;
}

// The page number is the count before the page is added, so the first page is 0. Call this before
// Append.
Bytes DynamicArea::RecordHead(const PageHead& head) const {
  Bytes r(9);
  util::PutLe16(&r[0], static_cast<uint16_t>(pages_.size()));
  util::PutLe16(&r[2], head.word);
  r[4] = head.byte1;
  r[5] = head.byte2;
  r[6] = 0x00;
  r[7] = 0x01;
  r[8] = 0x01;
  return r;
}

uint32_t DynamicArea::Append(Bytes record) {
  pages_.push_back(std::make_shared<const Bytes>(std::move(record)));
  return static_cast<uint32_t>(pages_.size());
}

uint32_t DynamicArea::AddPicturePage(const PageHead& head, std::string_view tag,
                                     std::span<const uint8_t> picture) {
  // Keeps the 32-bit lengths from overflowing for one picture: the 9 + 8 + 4 record bytes and the
  // 33-byte head add 54, within the 64 held back.
  if (!Accepts(kPicturePage) || picture.size() > UINT32_MAX - 64) return 0;
  Bytes r = RecordHead(head);
  // The one copy of the picture the SDK makes: reserved whole, so it never grows twice.
  r.reserve(r.size() + kTagSize + 4 + picture.size());
  PutField(r, tag, kTagSize);
  PutLe32(r, static_cast<uint32_t>(picture.size()));
  r.insert(r.end(), picture.begin(), picture.end());
  return Append(std::move(r));
}

uint32_t DynamicArea::AddTextPage(const PageHead& head, uint32_t background, uint8_t text_setting,
                                  const TextStyle& style, std::u16string_view text) {
  if (!Accepts(kTextPage)) return 0;
  const std::string encoded = EncodeText(style, text);
  Bytes r = RecordHead(head);
  r.push_back(0x01);
  // The top byte is forced to 0xFF whatever the caller passes: 0x00123456 is stored as 56 34 12
  // FF.
  PutLe32(r, background | 0xFF000000u);
  r.push_back(text_setting);
  PutLe32(r, static_cast<uint32_t>(encoded.size()));
  r.insert(r.end(), encoded.begin(), encoded.end());
  return Append(std::move(r));
}

uint32_t DynamicArea::AddPictureReferencePage(const PageHead& head, std::string_view tag,
                                              std::string_view access1, std::string_view access2,
                                              std::string_view address) {
  if (!Accepts(kPictureReferencePage)) return 0;
  // ftp is tested first; "https" begins with "http" and counts as it.
  uint8_t scheme = address.starts_with("ftp") ? 0 : address.starts_with("http") ? 1 : 0;
  Bytes r = RecordHead(head);
  PutField(r, tag, kTagSize);
  PutLe32(r, kReferenceBlockSize);
  Bytes block = ReferenceBlock(scheme, access1, access2, address);
  r.insert(r.end(), block.begin(), block.end());
  return Append(std::move(r));
}

uint32_t DynamicArea::AddTextReferencePage(const PageHead& head, uint8_t record_byte,
                                           uint32_t background, uint8_t text_setting,
                                           std::string_view access1, std::string_view access2,
                                           std::string_view address) {
  if (!Accepts(kTextReferencePage)) return 0;
  Bytes r = RecordHead(head);
  r.push_back(record_byte);
  PutLe32(r, background | 0xFF000000u);
  r.push_back(text_setting);
  PutLe32(r, kReferenceBlockSize);
  // The scheme byte is fixed at 0 here; unlike a picture reference, the address is not examined.
  Bytes block = ReferenceBlock(0, access1, access2, address);
  r.insert(r.end(), block.begin(), block.end());
  return Append(std::move(r));
}

// Must agree with what TakeDocument hands out, since the length in the head comes from here. Kinds
// that write no pages give 33.
size_t DynamicArea::DocumentSize() const {
  size_t size = kDocumentPrefix + kHeaderSize;
  if (WritesPages()) {
    for (const auto& page : pages_) size += page->size();
  }
  return size;
}

AreaDocument DynamicArea::TakeDocument() {
  static_assert(std::tuple_size_v<decltype(AreaDocument::head)> == kDocumentPrefix + kHeaderSize);
  page_count_byte_ = static_cast<uint8_t>(pages_.size());
  AreaDocument document;
  uint8_t* p = document.head.data();
  util::PutLe16(p, 1);
  // The length leaves out the 6-byte prefix: with one record of 121 bytes it is 27 + 121 = 148.
  util::PutLe32(p + 2, static_cast<uint32_t>(DocumentSize() - kDocumentPrefix));
  p += kDocumentPrefix;
  const AreaSettings& s = settings_;
  uint8_t* h = p;
  h[0] = s.number;
  util::PutLe16(h + 1, s.x);
  util::PutLe16(h + 3, s.y);
  util::PutLe16(h + 5, s.width);
  util::PutLe16(h + 7, s.height);
  h[9] = s.setting_a;
  h[10] = s.setting_b;
  util::PutLe16(h + 11, s.setting_c);
  h[13] = s.setting_d;
  h[14] = s.setting_e;
  util::PutLe16(h + 15, s.setting_f);
  util::PutLe16(h + 17, s.reference_word);
  std::memset(h + 19, 0, 6);
  h[25] = s.page_kind;
  h[26] = page_count_byte_;
  if (WritesPages()) document.pages = pages_;
  return document;
}

// Copies every page into one buffer, so for large pictures prefer TakeDocument and its pieces.
Bytes DynamicArea::Document() {
  const AreaDocument document = TakeDocument();
  Bytes bytes;
  bytes.reserve(document.size());
  for (std::span<const uint8_t> piece : document.Pieces()) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  return bytes;
}

size_t AreaDocument::size() const {
  size_t size = head.size();
  for (const auto& page : pages) size += page->size();
  return size;
}

// The spans point into this document, the first one into its own head array, so it must stay alive
// and in place while they are used.
std::vector<std::span<const uint8_t>> AreaDocument::Pieces() const {
  std::vector<std::span<const uint8_t>> pieces;
  pieces.reserve(pages.size() + 1);
  pieces.emplace_back(head);
  for (const auto& page : pages) pieces.emplace_back(*page);
  return pieces;
}

// Font "A", size 12, colour 0x000000FF, no flags and text "Hi" give
// "{F,0x0041,12,ff0000,F,F,F,F,F},0x0048/0x0069" and a NUL. Characters go out as UTF-16 units, so
// one outside the basic plane takes two.
std::string EncodeText(const TextStyle& style, std::u16string_view text) {
  std::string out = "{F,";
  for (size_t i = 0; i < style.font.size(); ++i) {
    if (i > 0) out += '/';
    AppendHex4(out, style.font[i]);
  }
  out += ',';
  out += std::to_string(style.size);
  char colour[8];
  std::snprintf(colour, sizeof colour, "%02x%02x%02x", style.colour & 0xFF,
                (style.colour >> 8) & 0xFF, (style.colour >> 16) & 0xFF);
  out += ',';
  out += colour;
  for (bool flag : style.flags) out += flag ? ",T" : ",F";
  out += '}';
  if (!text.empty()) out += ',';
  for (char16_t unit : text) {
    if (unit == u'\n') {
      out += ",{n},";
    } else {
      AppendHex4(out, unit);
      out += '/';
    }
  }
  // The card reads the text up to a terminator that takes the place of the last separator.
  if (!out.empty() && (out.back() == '/' || out.back() == ',')) out.back() = '\0';
  return out;
}

Bytes RemoveAreaPayload(int32_t area) {
  // -1 has to be tested first, because its low byte is 0xFF and it would otherwise name area 255.
  if (area == -1) return {0xFF};
  return {1, static_cast<uint8_t>(area)};
}

Bytes SaveAreaPayload(int32_t area) { return {1, static_cast<uint8_t>(area)}; }

}  // namespace solvane::dynamic
