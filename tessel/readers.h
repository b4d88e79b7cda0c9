// Readers that turn a document file's bytes into the document model.
#ifndef TESSEL_READERS_H_
#define TESSEL_READERS_H_

#include <string_view>

#include "tessel/document.h"

namespace tessel {

// Nesting beyond this many groups is read past but not interpreted, so hostile input cannot
// grow the reader's state without bound.
inline constexpr int kMaxGroupDepth = 200;

// Reads RTF. Never fails: malformed input (unbalanced braces, truncation, unknown control
// words, lengths past the end) yields whatever text was recognised up to that point.
Document ReadRtf(std::string_view rtf);

// Reads UTF-8 plain text: one paragraph per line.
Document ReadPlainText(std::string_view text);

inline bool LooksLikeRtf(std::string_view bytes) { return bytes.substr(0, 5) == "{\\rtf"; }

}  // namespace tessel

#endif  // TESSEL_READERS_H_
