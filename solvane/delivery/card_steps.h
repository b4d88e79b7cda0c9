// Command steps the delivery exports share: reading the controller type and the card's working
// storage, and the command pairs that stop and restart playback.
#ifndef SOLVANE_DELIVERY_CARD_STEPS_H_
#define SOLVANE_DELIVERY_CARD_STEPS_H_

#include <cstdint>
#include <string>

#include "solvane/protocol/client_peer.h"

namespace solvane::delivery {

using Result = int32_t;

// 3/10: true with `*type` set (and put into the peer's header) when the card said.
bool ReadControllerType(protocol::CClientPeer& peer, uint16_t* type);

// Logs in, reads "work_path_at" into `*storage` and logs out whatever the query gave: the
// login's or the query's failure, or 0. The connection stays open.
Result ReadWorkingStorage(protocol::CClientPeer& peer, std::string* storage);

// On a logged-in peer: the key "work_path_at", the storage the card works from.
Result ReadStorageKey(protocol::CLedPacket& peer, std::string* storage);

// Connects (259), reads the controller type and then the working storage as above.
Result OpenAndReadStorage(protocol::CClientPeer& peer, const char* card_address,
                          std::string* storage);

// 128/1 and 128/2 naming "/lists/" + the list document, then 11/6 with 0, 0, 0: the card
// plays the new list. Stops at the first failure.
Result PlayList(protocol::CLedPacket& peer, const std::string& list_file_name);

// 128/4 then 11/6 with 0, 0, 0: the card plays again. Outcomes are not looked at.
void SendRestartPair(protocol::CLedPacket& peer);

// The FTP account in force, for the card's FTP service.
struct FtpAccount {
  std::string user;
  std::string password;
};
FtpAccount CurrentFtpAccount();

}  // namespace solvane::delivery

#endif  // SOLVANE_DELIVERY_CARD_STEPS_H_
