// Text conversion between UTF-16, UTF-8 and the SDK's narrow code page.
#ifndef SOLVANE_PLATFORM_CODE_PAGE_H_
#define SOLVANE_PLATFORM_CODE_PAGE_H_

#include <string>
#include <string_view>

namespace solvane::platform {

// `code_page` is any iconv name ("UTF-8", "GBK", ...). A character that does not convert
// becomes "?"; an unknown code page converts nothing and gives "" with `*ok` false.
std::string Utf16ToCodePage(std::u16string_view text, const std::string& code_page,
                            bool* ok = nullptr);
std::u16string CodePageToUtf16(std::string_view bytes, const std::string& code_page,
                               bool* ok = nullptr);

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view bytes);

// True when iconv knows the code page.
bool IsKnownCodePage(const std::string& code_page);

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_CODE_PAGE_H_
