// CPasvChannel: the data connection of passive mode, connected out to the server.
#ifndef SOLVANE_FTP_PASV_CHANNEL_H_
#define SOLVANE_FTP_PASV_CHANNEL_H_

#include <cstdint>

#include "solvane/ftp/dtu_channel.h"

namespace solvane::ftp {

class CPasvChannel : public CDTUChannel {
 public:
  CPasvChannel() = default;
  ~CPasvChannel() override;

  void Close() override;
  // 0, or the errno value of the step that failed.
  int Connect(const platform::Ipv4& address, uint16_t port);
};

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_PASV_CHANNEL_H_
