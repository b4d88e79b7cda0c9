// Firmware update in direct mode: the package and its digest file into the card's misc
// directory, then the start command.
#ifndef SOLVANE_DELIVERY_FIRMWARE_UPDATE_H_
#define SOLVANE_DELIVERY_FIRMWARE_UPDATE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace solvane::delivery {

using Result = int32_t;

// The name a local path has on the card: the part after the last "/" or "\", in the code page.
// Empty when there is none or it is longer than 259 bytes.
std::string RemoteFileName(std::u16string_view local_path);

// 0 when the card accepted 5/7; 264 when the FTP login or either upload failed (no 5/7 then);
// 272 for a missing argument or a path without a usable file name.
Result UpdateFirmware(const char* card_address, const char16_t* package, const char16_t* digest);

}  // namespace solvane::delivery

#endif  // SOLVANE_DELIVERY_FIRMWARE_UPDATE_H_
