// Text encodings tessel meets: UTF-16 paths from the host, code-page bytes inside RTF.
#ifndef TESSEL_TEXT_H_
#define TESSEL_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tessel {

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf8(std::string& out, uint32_t code_point);

// `text` with each byte that starts no well-formed UTF-8 sequence replaced by "?": a stray
// continuation byte, an overlong form, a surrogate, or a value past U+10FFFF.
std::string ReplaceInvalidUtf8(std::string_view text);

// Decodes `bytes` in the Windows code page `code_page` (1252, 936, ...) into UTF-8. A byte
// sequence the code page does not define becomes "?"; an unknown code page decodes as 1252.
// Implemented over iconv in os_iconv.cc.
std::string DecodeCodePage(std::string_view bytes, int code_page);

// The code page of an RTF \fcharset value, or 0 when the charset says "use the document's".
int CharsetCodePage(int charset);

}  // namespace tessel

#endif  // TESSEL_TEXT_H_
