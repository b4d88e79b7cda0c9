// libFuzzer target for the RTF reader; a short bounded run:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     bench/tessel/fuzz/rtf_fuzzer.cc tessel/rtf_reader.cc tessel/text.cc tessel/os_iconv.cc \
//     -o /tmp/rtf_fuzzer && /tmp/rtf_fuzzer -max_total_time=60 -max_len=4096
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessel/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tessel::Document doc =
      tessel::ReadRtf(std::string_view(reinterpret_cast<const char*>(data), size));
  size_t items = 0;
  for (const tessel::Paragraph& p : doc.paragraphs) items += p.items.size();
  return items > size + 1 ? 1 : 0;  // every item needs at least one input byte
}
