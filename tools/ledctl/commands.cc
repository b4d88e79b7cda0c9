/*
 * Converts between command-line text and the values the SDK takes or gives, and builds the
 * subcommands that name a card. TargetCommand registers the card argument, in server mode with
 * kCardId as its check, and parsing fills the shared string behind it. When the command's action
 * runs, Target turns that string into a CardTarget. The log directory and rich text checks return
 * false with an explanation in `*error`, so that a command can refuse early.
 */
#include "commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace ledctl {

// Writes the high half of a byte first, so 0xA5 becomes "a5"; the result has 32 digits.
std::string CardIdText(const uint8_t* id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    text += kDigits[id[i] >> 4];
    text += kDigits[id[i] & 0xF];
  }
  return text;
}

// On false, `id` may already be partly or wholly overwritten.
bool ParseCardId(const std::string& text, uint8_t* id) {
  if (text.size() != 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1) return false;
    id[i] = static_cast<uint8_t>(value);
  }
  // Needed after the loop because sscanf also accepts blanks and signs: the pair " 5" would read
  // as 5.
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Card names are zero-padded bytes; show them up to the first zero.
std::string CardNameText(const uint8_t* name) {
  // A name that fills all 16 bytes has no zero, so the length is capped there.
  return std::string(reinterpret_cast<const char*>(name),
                     strnlen(reinterpret_cast<const char*>(name), 16));
}

std::vector<int64_t> Numbers(const uint8_t* bytes, size_t n) {
  return std::vector<int64_t>(bytes, bytes + n);
}

const CLI::Validator kCardId = CLI::Validator(
    [](std::string& text) {
      // In CLI11 an empty string means the text is valid; anything else is the error shown.
      uint8_t id[16];
      return ParseCardId(text, id) ? std::string() : "a card identifier is 32 hexadecimal digits";
    },
    "CARD_ID");

bool LogDirectoryWritable(std::string* error) {
  const char* dir = std::getenv("SOLVANE_LOG_DIR");
  // An unset or empty variable passes, as it names no folder to test.
  if (dir == nullptr || dir[0] == '\0' || access(dir, W_OK) == 0) return true;
  *error = std::string("cannot write into ") + dir + " (" + std::strerror(errno) +
           "): set SOLVANE_LOG_DIR to a folder of yours";
  return false;
}

const char kRichTextExtensions[] =
    ".rtf (RTF), or the editor formats .txs (one line), .txf (pages) and .grd (pages, centred), "
    "each RTF or UTF-8 plain text";

bool RichTextFile(const std::string& path, std::string* error) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".rtf" && extension != ".txs" && extension != ".txf" && extension != ".grd") {
    *error = path + ": " +
             (extension.empty() ? std::string("a file without an extension gives")
                                : extension + " files give") +
             " no pages; the renderer reads .rtf, .txs, .txf and .grd";
    return false;
  }
  // Only .rtf is opened and checked; the other formats may hold plain text.
  if (extension != ".rtf") return true;
  std::ifstream in(path, std::ios::binary);
  char head[5] = {};
  in.read(head, sizeof head);
  if (in.gcount() != 5 || std::string_view(head, 5) != "{\\rtf") {
    *error = path + ": not RTF (it does not start with {\\rtf); a plain text goes in a .txf file";
    return false;
  }
  return true;
}

// Adds a subcommand that takes the card's address first.
CLI::App* CardCommand(CLI::App& app, const char* name, const char* help,
                      std::shared_ptr<std::string>& ip) {
  auto* sub = app.add_subcommand(name, help);
  // Makes a new string for each subcommand, as callers reuse one pointer variable. The option
  // keeps a reference to the string, so a callback has to hold a copy of the pointer.
  ip = std::make_shared<std::string>();
  sub->add_option("IP", *ip, "the card's address")->required();
  return sub;
}

CLI::App* TargetCommand(CLI::App& app, CardMode mode, const char* name, const char* help,
                        std::shared_ptr<std::string>& target) {
  if (mode == CardMode::kDirect) return CardCommand(app, name, help, target);
  auto* sub = app.add_subcommand(name, help);
  target = std::make_shared<std::string>();
  sub->add_option("CARD_ID", *target, "the identifier of a connected card, 32 hexadecimal digits")
      ->required()
      ->check(kCardId);
  return sub;
}

CardTarget Target(CardMode mode, const std::string& text) {
  if (mode == CardMode::kDirect) return CardTarget::Address(text);
  uint8_t id[16] = {};
  ParseCardId(text, id);  // checked by kCardId when the line was parsed
  return CardTarget::Identifier(id);
}

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The top bits of the lead byte tell how many bytes follow; a stray continuation byte such as
    // 0x80 gives -1.
    const int extra = c < 0x80         ? 0
                      : (c >> 5) == 6  ? 1
                      : (c >> 4) == 14 ? 2
                      : (c >> 3) == 30 ? 3
                                       : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size() + (extra == 0 ? 1 : 0)) {
      out += u'?';  // not UTF-8, or cut short
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte. For C3 A9 the mask is 0x1F, leaving 3, and 3 << 6 |
    // 0x29 gives U+00E9.
    uint32_t cp = extra == 0 ? c : c & (0x7Fu >> (extra + 1));
    for (int k = 1; k <= extra; ++k)
      cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + static_cast<size_t>(extra);
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which becomes D83D DE00.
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

}  // namespace ledctl
