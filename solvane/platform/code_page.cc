#include "solvane/platform/code_page.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <iconv.h>

namespace solvane::platform {

namespace {

// One conversion, unit by unit where the input does not convert: the offending input unit is
// skipped and "?" is written in the target encoding instead.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {
    if (ok()) {
      // "?" in the target encoding, found by converting it from ASCII.
      iconv_t q = ::iconv_open(to, "ASCII");
      if (q != reinterpret_cast<iconv_t>(-1)) {
        char in[] = "?";
        char out[8];
        char* ip = in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        if (::iconv(q, &ip, &il, &op, &ol) != static_cast<size_t>(-1)) {
          question_.assign(out, op);
        }
        ::iconv_close(q);
      }
    }
  }
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // `unit` is the input's code unit size, the step skipped over a unit that does not convert.
  std::string Run(const char* data, size_t size, size_t unit) {
    std::string out;
    std::vector<char> buffer(4096);
    char* in = const_cast<char*>(data);
    size_t in_left = size;
    while (in_left > 0) {
      char* op = buffer.data();
      size_t out_left = buffer.size();
      size_t r = ::iconv(cd_, &in, &in_left, &op, &out_left);
      out.append(buffer.data(), op);
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated sequence): replace one input unit.
      size_t skip = in_left < unit ? in_left : unit;
      if (unit == 2 && in_left >= 2) {
        // A surrogate pair that does not convert is one character.
        uint16_t u;
        std::memcpy(&u, in, 2);
        if (u >= 0xD800 && u <= 0xDBFF && in_left >= 4) skip = 4;
      }
      in += skip;
      in_left -= skip;
      out += question_;
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* op = buffer.data();
    size_t out_left = buffer.size();
    ::iconv(cd_, nullptr, nullptr, &op, &out_left);
    out.append(buffer.data(), op);
    return out;
  }

 private:
  iconv_t cd_;
  std::string question_ = "?";
};

// UTF-16 in host order without a byte-order mark.
constexpr const char* kUtf16 = "UTF-16LE";

std::u16string ToU16(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

}  // namespace

std::string Utf16ToCodePage(std::u16string_view text, const std::string& code_page, bool* ok) {
  Converter c(code_page.c_str(), kUtf16);
  if (ok != nullptr) *ok = c.ok();
  if (!c.ok()) return {};
  return c.Run(reinterpret_cast<const char*>(text.data()), text.size() * 2, 2);
}

std::u16string CodePageToUtf16(std::string_view bytes, const std::string& code_page, bool* ok) {
  Converter c(kUtf16, code_page.c_str());
  if (ok != nullptr) *ok = c.ok();
  if (!c.ok()) return {};
  return ToU16(c.Run(bytes.data(), bytes.size(), 1));
}

std::string Utf16ToUtf8(std::u16string_view text) { return Utf16ToCodePage(text, "UTF-8"); }

std::u16string Utf8ToUtf16(std::string_view bytes) { return CodePageToUtf16(bytes, "UTF-8"); }

bool IsKnownCodePage(const std::string& code_page) {
  return Converter(code_page.c_str(), kUtf16).ok();
}

}  // namespace solvane::platform
