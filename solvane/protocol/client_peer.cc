#include "solvane/protocol/client_peer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <string>

#include "solvane.h"

#include "solvane/platform/tick.h"
#include "solvane/platform/trace.h"
#include "solvane/protocol/frame_layout.h"
#include "solvane/sdk/last_error.h"

namespace solvane::protocol {

ReplyProgress AddReplyBytes(std::span<const uint8_t> buffer, size_t held, size_t received,
                            uint32_t* length) {
  assert(held + received <= buffer.size());
  if (held == 0 && received > 0 && buffer[0] != kStartFlag) return ReplyProgress::kNotAFrame;
  const size_t total = held + received;
  const auto begin = buffer.begin() + static_cast<std::ptrdiff_t>(held);
  const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(total);
  const auto flag = std::find(begin, end, kEndFlag);
  if (flag != end) {
    *length = static_cast<uint32_t>(flag - buffer.begin() + 1);
    return ReplyProgress::kWhole;
  }
  return total == buffer.size() ? ReplyProgress::kTooLarge : ReplyProgress::kIncomplete;
}

CClientPeer::~CClientPeer() { Close(); }

bool CClientPeer::Connect(const platform::Ipv4& card, uint16_t port) {
  Close();
  card_address_ = platform::FormatIpv4(card);
  card_port_ = port;
  if (const int error = socket_.Open(platform::Socket::Type::kTcp); error != 0) {
    sdk::Fail(RESULT_NO_CONNECTION, "cannot open a socket: " + platform::ErrorText(error));
    return false;
  }
  // No bind first: a port bound on its own is never taken again while its last connection
  // lingers in TIME_WAIT, so commands in quick succession ran out of local ports. Connect
  // chooses by the whole address pair and may reuse such a port.
  if (const int error = socket_.Connect(card, port, kConnectTimeoutMs); error != 0) {
    socket_.Close();
    if (error == platform::kTimedOut) {
      sdk::Fail(RESULT_NO_CONNECTION, "cannot connect to " + Describe() + ": no reply within " +
                                          std::to_string(kConnectTimeoutMs / 1000) + " s");
    } else {
      sdk::Fail(RESULT_NO_CONNECTION,
                "cannot connect to " + Describe() + ": " + platform::ErrorText(error));
    }
    return false;
  }
  return true;
}

std::string CClientPeer::Describe() const {
  return card_address_.empty() ? "the card" : card_address_ + ":" + std::to_string(card_port_);
}

void CClientPeer::Close() {
  socket_.Shutdown();
  socket_.Close();
}

void CClientPeer::Lose(int error) {
  Close();
  OnConnectionLost(error);
}

int32_t CClientPeer::Send(std::span<const uint8_t> bytes) {
  if (!socket_.IsOpen()) return -1;
  const int error = socket_.Send(bytes, kSendStallTimeoutMs);
  if (error == 0) return 0;
  // A card that has gone away shows as a broken pipe or a reset: the connection is over, and
  // later exchanges must fail at once instead of writing into a dead socket. One that stopped
  // reading holds part of a frame: the stream is out of step for good.
  if (error == EPIPE || error == platform::kConnectionReset || error == platform::kTimedOut) {
    Lose(error);
    return -1;
  }
  return error;
}

bool CClientPeer::Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t timeout_ms) {
  if (!socket_.IsOpen() || buffer.empty()) return false;
  // One deadline for the whole reply: a card trickling a byte at a time must not hold the
  // caller longer than the time-out.
  const uint32_t start = platform::TickCount();
  size_t total = 0;
  for (;;) {
    const uint32_t elapsed = platform::TickCount() - start;
    size_t got = 0;
    const int error = elapsed >= timeout_ms
                          ? platform::kTimedOut
                          : socket_.Receive(buffer.subspan(total), timeout_ms - elapsed, &got);
    if (error == platform::kConnectionReset) {
      Lose(error);
      return false;
    }
    if (error != 0) {
      // Half a frame left in the stream would be read as the start of the next reply.
      if (total > 0) Lose(error);
      return false;  // otherwise a time-out or another failure leaves the connection open
    }
    if (got == 0) {
      Lose(0);  // the card closed the connection
      return false;
    }
    switch (AddReplyBytes(buffer, total, got, length)) {
      case ReplyProgress::kIncomplete:
        total += got;
        break;
      case ReplyProgress::kWhole:
        return true;
      case ReplyProgress::kNotAFrame:
        return false;
      case ReplyProgress::kTooLarge:
        // A frame larger than any reply can be: the stream can no longer be trusted.
        Lose(0);
        return false;
    }
  }
}

}  // namespace solvane::protocol
