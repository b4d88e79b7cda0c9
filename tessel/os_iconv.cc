// Code-page decoding over iconv: the only tessel file that includes <iconv.h>.
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <iconv.h>

#include "tessel/text.h"

namespace tessel {
namespace {

// The iconv names glibc knows for a Windows code page, best first.
std::vector<std::string> IconvNames(int code_page) {
  switch (code_page) {
    case 936:
      return {"GBK", "CP936", "GB18030"};
    case 950:
      return {"CP950", "BIG5"};
    case 932:
      return {"CP932", "SHIFT_JIS"};
    case 949:
      return {"CP949", "UHC", "EUC-KR"};
    case 1361:
      return {"JOHAB"};
    case 10000:
      return {"MACINTOSH"};
    case 65001:
      return {"UTF-8"};
    default:
      return {"CP" + std::to_string(code_page)};
  }
}

iconv_t OpenDecoder(int code_page) {
  for (const std::string& name : IconvNames(code_page)) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
  }
  return iconv_open("UTF-8", "CP1252");
}

}  // namespace

std::string DecodeCodePage(std::string_view bytes, int code_page) {
  std::string out;
  // Plain ASCII is the same in every code page RTF uses; skip iconv for it.
  bool ascii = true;
  for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(bytes);

  iconv_t cd = OpenDecoder(code_page);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char c : bytes) out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    return out;
  }
  std::string in(bytes);
  char* src = in.data();
  size_t left = in.size();
  std::string buffer(in.size() * 4 + 16, '\0');
  while (left > 0) {
    char* dst = buffer.data();
    size_t room = buffer.size();
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer.data(), dst);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a lead byte at the end): one "?" for the byte, then go on. glibc's
      // CP949 reports an invalid pair at the end only after taking it: nothing is left to skip.
      out += '?';
      if (left == 0) break;
      ++src;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  // glibc's UTF-8 decoder takes the old 4- to 6-byte forms of values past U+10FFFF and writes
  // them back out as they came: they would reach the layout as text that is no UTF-8.
  return ReplaceInvalidUtf8(out);
}

}  // namespace tessel
