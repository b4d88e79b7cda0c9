// A dynamic area: a rectangle of a card's screen whose pages the host pushes directly, and the
// document that carries it to the card.
#ifndef SOLVANE_DYNAMIC_DYNAMIC_AREA_H_
#define SOLVANE_DYNAMIC_DYNAMIC_AREA_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/composition/host_object.h"

namespace solvane::dynamic {

using Bytes = std::vector<uint8_t>;

enum PageKind : uint8_t {
  kPicturePage = 0,
  kTextPage = 1,
  kPictureReferencePage = 2,
  kTextReferencePage = 3,
};

// The fields of the 27-byte area header that the host chooses.
struct AreaSettings {
  uint8_t number = 0;
  uint16_t x = 0, y = 0, width = 0, height = 0;
  uint8_t setting_a = 0, setting_b = 0;
  uint16_t setting_c = 0;
  uint8_t setting_d = 0, setting_e = 0;
  uint16_t setting_f = 0;
  uint8_t page_kind = 0;
  uint16_t reference_word = 0;  // kept only for the reference kinds
};

// The nine bytes every page record starts with, beyond its number.
struct PageHead {
  uint16_t word = 0;
  uint8_t byte1 = 0, byte2 = 0;
};

struct TextStyle {
  std::u16string font;
  int32_t size = 0;
  uint32_t colour = 0;  // 0x00BBGGRR
  std::array<bool, 5> flags = {};
};

// What goes to the card: the document's fixed head and the page records in order. The records
// are shared with the area, never copied: a page may be a picture of a gigabyte, and the area
// may be destroyed by its host while its document is still on its way.
struct AreaDocument {
  std::array<uint8_t, 33> head = {};
  std::vector<std::shared_ptr<const Bytes>> pages;

  size_t size() const;
  // The head and each page, in the order they go out.
  std::vector<std::span<const uint8_t>> Pieces() const;
};

// Owns its page records, each stored whole as it goes into the document. The exports reach it
// only through the handle table, under its lock.
class DynamicArea : public composition::HostObject {
 public:
  explicit DynamicArea(const AreaSettings& settings);

  // Each add copies the caller's data and returns the page's number plus one, or 0 when the
  // page is of another kind than the area's (it would not fit the document's layout).
  uint32_t AddPicturePage(const PageHead& head, std::string_view tag,
                          std::span<const uint8_t> picture);
  uint32_t AddTextPage(const PageHead& head, uint32_t background, uint8_t text_setting,
                       const TextStyle& style, std::u16string_view text);
  uint32_t AddPictureReferencePage(const PageHead& head, std::string_view tag,
                                   std::string_view access1, std::string_view access2,
                                   std::string_view address);
  uint32_t AddTextReferencePage(const PageHead& head, uint8_t record_byte, uint32_t background,
                                uint8_t text_setting, std::string_view access1,
                                std::string_view access2, std::string_view address);

  uint8_t page_kind() const { return settings_.page_kind; }
  size_t page_count() const { return pages_.size(); }
  const AreaSettings& settings() const { return settings_; }
  // The page's record as the document carries it, shared; null past the last page.
  std::shared_ptr<const Bytes> page(size_t index) const {
    return index < pages_.size() ? pages_[index] : nullptr;
  }

  size_t DocumentSize() const;
  // Refreshes the page count byte and takes the document, sharing the page records.
  AreaDocument TakeDocument();
  // The document in one piece.
  Bytes Document();

 private:
  bool Accepts(uint8_t kind) const;
  // The kinds the document lays out; pages of any other kind are counted, never written.
  bool WritesPages() const { return settings_.page_kind <= kTextReferencePage; }
  Bytes RecordHead(const PageHead& head) const;
  uint32_t Append(Bytes record);

  const AreaSettings settings_;
  uint8_t page_count_byte_ = 0;
  std::vector<std::shared_ptr<const Bytes>> pages_;
};

// The text of a text page: the style header and the characters, as ASCII.
std::string EncodeText(const TextStyle& style, std::u16string_view text);

// 0x82/1: one byte 0xFF for all areas (-1), else 1 and the area number's low byte.
Bytes RemoveAreaPayload(int32_t area);
// 0x82/4: 1 and the area number's low byte.
Bytes SaveAreaPayload(int32_t area);

}  // namespace solvane::dynamic

#endif  // SOLVANE_DYNAMIC_DYNAMIC_AREA_H_
