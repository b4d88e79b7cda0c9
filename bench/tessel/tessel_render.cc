// Runs one conversion through libtessel.so and lists the pages written.
//   tessel_render DOCUMENT PREFIX WIDTH HEIGHT [FILESTYLE SHOWSTUNT PICSTYLE BLANK]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tessel/tessel.h"

namespace {

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The shifted mask keeps the payload bits of the lead byte: for n = 3 it is 0x0F, so E5 AE 8B
    // starts as 5 and the loop builds 0x5B8B.
    uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    i += n;
    // Code points above the 16-bit range become a surrogate pair: 0x1F600 leaves 0xF600, giving
    // D83D then DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The four optional settings come all together or not at all, so argc is 5 or 9.
  if (argc != 5 && argc != 9) {
    std::fprintf(stderr,
                 "usage: %s DOCUMENT PREFIX WIDTH HEIGHT [FILESTYLE SHOWSTUNT PICSTYLE BLANK]\n",
                 argv[0]);
    return 2;
  }
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  const std::string prefix = argv[2];
  const std::string name = [&] {
    std::string doc = argv[1];
    size_t cut = doc.find_last_of("/\\");
    return cut == std::string::npos ? doc : doc.substr(cut + 1);
  }();
  const int picstyle = arg(7, 0);
  inittxteditfile();
  const int32_t pages =
      ConvertFileTopic(Utf16(prefix).c_str(), Utf16(argv[1]).c_str(), arg(5, 1), arg(6, 0),
                       std::atoi(argv[3]), std::atoi(argv[4]), picstyle, arg(8, 0));
  freetxteditfile();
  // Only a negative count is a failure; zero pages prints nothing and still exits with 0.
  if (pages < 0) {
    std::fprintf(stderr, "conversion failed\n");
    return 1;
  }
  // Names are rebuilt here rather than read from disk: prefix "out/" and document "docs/a.rtf"
  // give "out/a.rtf-1.bmp" when picstyle is 0.
  for (int n = 1; n <= pages; ++n)
    std::printf("%s%s-%d.%s\n", prefix.c_str(), name.c_str(), n, picstyle != 0 ? "png" : "bmp");
  return 0;
}
