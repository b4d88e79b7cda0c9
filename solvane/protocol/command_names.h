// What each card command does, in a few words, for trace lines and failure causes.
#ifndef SOLVANE_PROTOCOL_COMMAND_NAMES_H_
#define SOLVANE_PROTOCOL_COMMAND_NAMES_H_

#include <cstdint>
#include <string>

namespace solvane::protocol {

// "read a key", or "command" for a pair the SDK never sends.
const char* CommandName(uint8_t group, uint8_t code);
// "3/16 read a key": how a trace line or a cause names the command.
std::string DescribeCommand(uint8_t group, uint8_t code);

}  // namespace solvane::protocol

#endif  // SOLVANE_PROTOCOL_COMMAND_NAMES_H_
