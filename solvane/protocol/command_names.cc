/*
 * Turns a card command's group and code bytes into text by scanning one constant table from top to
 * bottom. DescribeCommand puts both numbers before the phrase CommandName finds, so a command
 * missing from the table can still be told by its numbers.
 */
#include "solvane/protocol/command_names.h"

namespace solvane::protocol {

namespace {

struct Named {
  uint8_t group;
  uint8_t code;
  const char* name;
};

// A pair stands here once; of two equal rows the scan would only reach the first. Phrases may
// repeat: 11/3 and 11/7 share one, and only their numbers tell them apart.
constexpr Named kNames[] = {
    {2, 2, "set any card's address"},
    {2, 4, "set the connection mode"},
    {2, 8, "search for cards"},
    {2, 9, "choose the addressing"},
    {2, 10, "set the static address"},
    {2, 0x83, "heartbeat"},
    {3, 2, "set the clock"},
    {3, 4, "switch the screen"},
    {3, 5, "set the brightness"},
    {3, 10, "read the controller type"},
    {3, 16, "read a key"},
    {3, 17, "set the volume"},
    {3, 18, "choose the storage"},
    {3, 21, "set the screen size"},
    {3, 24, "finish freeing storage"},
    {3, 29, "start freeing storage"},
    {4, 16, "start a task"},
    {4, 20, "read a task's progress"},
    {4, 22, "stop a task"},
    {4, 33, "read the storage space"},
    {4, 37, "conclude the delivery"},
    {5, 4, "restart"},
    {5, 7, "start the firmware update"},
    {7, 1, "log in"},
    {7, 2, "log out"},
    {10, 1, "screen-size mark"},
    {11, 3, "screen-size step"},
    {11, 6, "playback mark"},
    {11, 7, "screen-size step"},
    {128, 1, "name the playlist"},
    {128, 2, "name the playlist again"},
    {128, 3, "stop playback"},
    {128, 4, "resume playback"},
    {128, 7, "lock the program"},
    {128, 8, "unlock the program"},
    {128, 49, "free storage"},
    {129, 16, "after the screen size"},
    {129, 17, "before the screen size"},
    {0x82, 0, "show dynamic areas"},
    {0x82, 1, "remove dynamic areas"},
    {0x82, 4, "save a dynamic area"},
    {0x82, 5, "forget the saved dynamic areas"},
};

}  // namespace

const char* CommandName(uint8_t group, uint8_t code) {
  for (const Named& n : kNames) {
    if (n.group == group && n.code == code) return n.name;
  }
  // Never null, so DescribeCommand can append the result without a test.
  return "command";
}

// The numbers come out in decimal: group 0x82 with code 0 gives "130/0 show dynamic areas".
std::string DescribeCommand(uint8_t group, uint8_t code) {
  return std::to_string(group) + "/" + std::to_string(code) + " " + CommandName(group, code);
}

}  // namespace solvane::protocol
