// The dynamic-area exports over a card's own connection, and their server-log entries.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "server_card_fixture.h"
#include "solvane/dynamic/dynamic_area.h"
#include "solvane/dynamic/dynamic_commands.h"

namespace solvane::server {
namespace {

using testing::kId;
using ServerDynamic = testing::ServerWithCards;
using Commands = std::vector<std::string>;

// Drives the dynamic-area exports against a virtual card and checks two kinds of evidence: the
// newest request in group 0x82, and the text of the log directory. The tests clear the recorded
// requests before a measured call, so the command list then holds that call's login, command and
// logout alone. Without a match the payload helper returns an empty vector, which looks the same
// as a command sent with no payload.
cardsim::Bytes LastDynamicPayload(const cardsim::Card& card) {
  const auto requests = card.Requests();
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    if (it->group == 0x82) return it->payload;
  }
  return {};
}

// Files are joined in directory order, which is unspecified, so comparing positions is meaningful
// only for entries within one file.
std::string Logged(const std::filesystem::path& dir) {
  std::string all;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    all += testing::ReadFile(f.path());
  }
  return all;
}

TEST_F(ServerDynamic, AnAreaReachesTheCardBetweenTwoLogEntries) {
  cardsim::Card& card = StartCard("127.0.6.30");
  KZ_DynamicArea* area = KZ_CreateDynamicArea(3, 8, 16, 128, 32, 1, 2, 3, 4, 5, 6, 1, 0);
  ASSERT_EQ(1, KZ_DynamicAreaAddStrPage(area, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, u"Hello", 0x0000FF,
                                        u"Arial", 16));
  card.ClearRequests();
  ASSERT_EQ(RESULT_OK, Server_UpdateDynamicArea(kId, area));
  // The expected bytes are taken from the same area after the send, so this checks that the
  // document arrives unchanged, not that its layout is right.
  dynamic::AreaDocument document;
  ASSERT_TRUE(dynamic::TakeAreaDocument(area, &document));
  dynamic::Bytes joined;
  for (auto piece : document.Pieces()) joined.insert(joined.end(), piece.begin(), piece.end());
  EXPECT_EQ(joined, LastDynamicPayload(card));
  // Entries are decimal group/command, so 130 is the 0x82 the helper looks for.
  EXPECT_EQ((Commands{"7/1", "130/0", "7/2"}), card.Commands());
  const std::string log = Logged(dir_.path());
  const std::string dynamic_entry = "dynamicthread";
  const size_t at = log.find(dynamic_entry);
  ASSERT_NE(std::string::npos, at) << log;
  EXPECT_NE(std::string::npos, log.find("process:", at));
  EXPECT_NE(std::string::npos, log.find("finish\n", at));

  // No card: the first entry alone.
  uint8_t other[16] = {9};
  EXPECT_EQ(RESULT_NO_CONNECTION, Server_UpdateDynamicArea(other, area));
  const std::string after = Logged(dir_.path());
  // The last start entry lies behind the last finish, so the failed call logged no finish.
  EXPECT_GT(after.rfind("dynamicthread"), after.rfind("finish"));
  KZ_DestroyDynamic(area);
}

TEST_F(ServerDynamic, RemoveSaveAndForgetPayloads) {
  cardsim::Card& card = StartCard("127.0.6.31");
  const struct {
    const char* what;
    int32_t (*send)();
    cardsim::Bytes payload;
  } cases[] = {
      {"remove 3", [] { return Server_RemoveDynamicArea(kId, 3); }, {1, 3}},
      {"remove all", [] { return Server_RemoveDynamicArea(kId, -1); }, {0xFF}},
      {"save 258", [] { return _Server_SaveDynamicArea(kId, 258); }, {1, 2}},
      {"forget saved", [] { return _Server_DelSaveDynamicArea(kId); }, {}},
  };
  // 258 is 0x102 and only its low byte 2 follows the leading 1, the same shape as removing area 3;
  // -1 becomes the single byte 0xFF.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    card.ClearRequests();
    ASSERT_EQ(RESULT_OK, c.send());
    EXPECT_EQ(c.payload, LastDynamicPayload(card));
    // For the empty payload this count is what proves a command was sent.
    EXPECT_EQ(3u, card.Commands().size());  // login, the command, logout
  }
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, Server_RemoveDynamicArea(nullptr, 3));
}

}  // namespace
}  // namespace solvane::server
