// The card FTP account a host sets at run time, over the one read from the environment.
#ifndef SOLVANE_SDK_FTP_ACCOUNT_H_
#define SOLVANE_SDK_FTP_ACCOUNT_H_

#include <cstdint>

namespace solvane::sdk {

// Replaces the account in the settings in force, and keeps it across a later Sdk_Init (which
// reads the environment again). 272 for a null text or one holding CR or LF (it would end the
// USER or PASS line early). The password is never traced or printed.
int32_t SetFtpAccount(const char* user, const char* password);

}  // namespace solvane::sdk

#endif  // SOLVANE_SDK_FTP_ACCOUNT_H_
