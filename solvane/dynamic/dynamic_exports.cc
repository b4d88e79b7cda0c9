// The dynamic-area exports: building an area's pages, and the four commands that show, remove,
// save and forget areas on a card.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "solvane.h"

#include "solvane/composition/host_object.h"
#include "solvane/dynamic/dynamic_area.h"
#include "solvane/dynamic/dynamic_commands.h"
#include "solvane/protocol/card_session.h"
#include "solvane/protocol/exchange.h"
#include "solvane/sdk/guarded.h"

using solvane::composition::HandleKind;
using solvane::composition::Handles;
using solvane::dynamic::DynamicArea;
using solvane::dynamic::PageHead;
using solvane::protocol::CClientPeer;
using solvane::protocol::RunCardCommand;
using solvane::sdk::Guarded;

namespace {

// A host's narrow text, read no further than the field it goes into: the host's buffer need not
// be terminated when the text fills it.
std::string_view Field(const char* text, size_t field) {
  // Eight characters in an 8-byte field give all eight without a read of a ninth, a terminated
  // "AB" gives two, and a null pointer gives an empty view. The view still points into the host's
  // buffer, so it is good only as long as that buffer is.
  return text != nullptr ? std::string_view(text, strnlen(text, field)) : std::string_view();
}

// This one has no bound, unlike Field: the text must end in a zero unit, or the copy reads on past
// it. A null pointer becomes an empty string.
std::u16string Wide(const solvane_char16* text) { return text != nullptr ? text : u""; }

// The casts keep the low bits and reject nothing: a word of 65537 becomes 1, and a byte of -1
// becomes 255.
PageHead Head(int32_t word, int32_t byte1, int32_t byte2) {
  return {static_cast<uint16_t>(word), static_cast<uint8_t>(byte1), static_cast<uint8_t>(byte2)};
}

// Runs `add` on the live area behind `handle`; 0 when it is none.
template <class Add>
int32_t AddPage(KZ_DynamicArea* handle, Add add) {
  // Held through the lookup and the call of `add`, so that no other user of this lock can take the
  // area out of the table between the two.
  auto lock = Handles().lock();
  DynamicArea* area = Handles().Find<DynamicArea>(handle, HandleKind::kDynamicArea);
  // The result of `add` goes back to the host cast to 32 bits; for a handle that finds nothing,
  // `add` is not called at all.
  return area != nullptr ? static_cast<int32_t>(add(*area)) : 0;
}

}  // namespace

extern "C" {

SOLVANE_API KZ_DynamicArea* SOLVANE_CALL KZ_CreateDynamicArea(
    int32_t number, int32_t x, int32_t y, int32_t width, int32_t height, int32_t setting_a,
    int32_t setting_b, int32_t setting_c, int32_t setting_d, int32_t setting_e, int32_t setting_f,
    int32_t page_kind, int32_t reference_word) {
  return Guarded(
      [&] {
        // Each argument is cut to the width of its field without a range check: a number of 256
        // becomes 0 and an x of -1 becomes 65535, so keeping to the ranges is up to the caller.
        solvane::dynamic::AreaSettings s;
        s.number = static_cast<uint8_t>(number);
        s.x = static_cast<uint16_t>(x);
        s.y = static_cast<uint16_t>(y);
        s.width = static_cast<uint16_t>(width);
        s.height = static_cast<uint16_t>(height);
        s.setting_a = static_cast<uint8_t>(setting_a);
        s.setting_b = static_cast<uint8_t>(setting_b);
        s.setting_c = static_cast<uint16_t>(setting_c);
        s.setting_d = static_cast<uint8_t>(setting_d);
        s.setting_e = static_cast<uint8_t>(setting_e);
        s.setting_f = static_cast<uint16_t>(setting_f);
        s.page_kind = static_cast<uint8_t>(page_kind);
        s.reference_word = static_cast<uint16_t>(reference_word);
        // The settings are complete by now, so the lock covers just the building of the area and
        // its entry in the table. The unique_ptr hands ownership to the table; what the host gets
        // is a plain handle.
        auto lock = Handles().lock();
        return static_cast<KZ_DynamicArea*>(
            Handles().Adopt(std::make_unique<DynamicArea>(s), HandleKind::kDynamicArea));
      },
      static_cast<KZ_DynamicArea*>(nullptr));
}

SOLVANE_API int32_t SOLVANE_CALL KZ_DynamicAreaAddPicPage(KZ_DynamicArea* area, int32_t word,
                                                          int32_t byte1, int32_t byte2,
                                                          const char* tag, int32_t length,
                                                          const uint8_t* data) {
  return Guarded(
      [&]() -> int32_t {
        // This has to come before the cast to size_t, where a length of -1 would turn into the
        // largest possible size. A null `data` passes only with length 0, which hands on an empty
        // picture.
        if (length < 0 || (length > 0 && data == nullptr)) return 0;
        return AddPage(area, [&](DynamicArea& a) {
          // The picture goes on as pointer and length, and the tag as a view of at most 8 bytes.
          // Nothing is copied at this level, so the host must leave both buffers alone until the
          // call returns.
          return a.AddPicturePage(Head(word, byte1, byte2), Field(tag, 8),
                                  {data, static_cast<size_t>(length)});
        });
      },
      0);
}

SOLVANE_API int32_t SOLVANE_CALL KZ_DynamicAreaAddStrPage(
    KZ_DynamicArea* area, int32_t word, int32_t byte1, int32_t byte2, uint32_t background,
    int32_t text_setting, int32_t flag1, int32_t flag2, int32_t flag3, int32_t flag4, int32_t flag5,
    const solvane_char16* text, uint32_t colour, const solvane_char16* font, int32_t font_size) {
  return Guarded(
      [&] {
        // Font and text are converted before AddPage takes the lock, so copying a long text does
        // not hold up other users of the handle table. A flag counts as set for any nonzero value,
        // 2 and -1 included.
        solvane::dynamic::TextStyle style{
            Wide(font),
            font_size,
            colour,
            {flag1 != 0, flag2 != 0, flag3 != 0, flag4 != 0, flag5 != 0}};
        const std::u16string content = Wide(text);
        return AddPage(area, [&](DynamicArea& a) {
          return a.AddTextPage(Head(word, byte1, byte2), background,
                               static_cast<uint8_t>(text_setting), style, content);
        });
      },
      0);
}

SOLVANE_API int32_t SOLVANE_CALL
KZ_DynamicAreaAddStrRefPage(KZ_DynamicArea* area, int32_t word, int32_t byte1, int32_t byte2,
                            int32_t record_byte, uint32_t background, int32_t text_setting,
                            const char* access1, const char* access2, const char* address) {
  return Guarded(
      [&] {
        return AddPage(area, [&](DynamicArea& a) {
          // Text beyond a bound is cut, not refused: an access text of 20 characters arrives as
          // its first 16, and an address keeps at most 128.
          return a.AddTextReferencePage(Head(word, byte1, byte2), static_cast<uint8_t>(record_byte),
                                        background, static_cast<uint8_t>(text_setting),
                                        Field(access1, 16), Field(access2, 16),
                                        Field(address, 128));
        });
      },
      0);
}

SOLVANE_API int32_t SOLVANE_CALL KZ_DynamicAreaAddPicRefPage(KZ_DynamicArea* area, int32_t word,
                                                             int32_t byte1, int32_t byte2,
                                                             const char* tag, const char* access1,
                                                             const char* access2,
                                                             const char* address) {
  return Guarded(
      [&] {
        return AddPage(area, [&](DynamicArea& a) {
          // The bounds combine those of the picture page, 8 bytes of tag, with those of the text
          // reference page, 16, 16 and 128.
          return a.AddPictureReferencePage(Head(word, byte1, byte2), Field(tag, 8),
                                           Field(access1, 16), Field(access2, 16),
                                           Field(address, 128));
        });
      },
      0);
}

SOLVANE_API int32_t SOLVANE_CALL Net_UpdateDynamicArea(const char* ip, KZ_DynamicArea* area) {
  return Guarded([&]() -> int32_t {
    solvane::dynamic::AreaDocument document;
    // The document is filled before any card command starts, so a dead handle is reported without
    // one, and the exchange then works from `document` instead of the handle.
    if (!solvane::dynamic::TakeAreaDocument(area, &document)) {
      return solvane::sdk::Fail(RESULT_INVALID_ARGUMENT, "the handle is no live dynamic area");
    }
    // The command captures `document` by reference; it lives in this frame and has to outlast the
    // run.
    return RunCardCommand(
        ip, [&](CClientPeer& peer) { return solvane::dynamic::ShowArea(peer, document); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_RemoveDynamicArea(const char* ip, int32_t area) {
  return Guarded([&] {
    // `area` is a plain number here, not a handle, so nothing is looked up in the handle table. It
    // is not narrowed either: 256 reaches RemoveArea as 256.
    return RunCardCommand(
        ip, [&](CClientPeer& peer) { return solvane::dynamic::RemoveArea(peer, area); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL _Net_SaveDynamicArea(const char* ip, int32_t area) {
  return Guarded([&] {
    // As in the removal, the number goes on unchanged, and the host gets the result of
    // RunCardCommand.
    return RunCardCommand(
        ip, [&](CClientPeer& peer) { return solvane::dynamic::SaveArea(peer, area); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL _Net_DelSaveDynamicArea(const char* ip) {
  return Guarded([&] {
    // No area is named, so a host cannot pick a single one through this call.
    return RunCardCommand(
        ip, [&](CClientPeer& peer) { return solvane::dynamic::ForgetSavedAreas(peer); });
  });
}

}  // extern "C"
