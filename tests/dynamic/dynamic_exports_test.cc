// The dynamic-area exports against the virtual card: what the card holds after each command,
// and the exact payloads it received.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/composition/host_object.h"
#include "solvane/dynamic/dynamic_area.h"
#include "solvane/util/digest.h"
#include "tools/cardsim/card.h"

namespace solvane::dynamic {
namespace {

using cardsim::Behaviour;
using cardsim::Card;
using cardsim::CardConfig;

// Owns one virtual card and the areas a test creates. A test calls Start first, with an address of
// its own, because the other helpers that look at the card go through card_, which is null until
// then.
class DynamicExports : public ::testing::Test {
 protected:
  void Start(const std::string& address) {
    ip_ = address;
    CardConfig config;
    config.address = address;
    config.udp = false;
    card_ = std::make_unique<Card>(config);
    ASSERT_EQ(0, card_->Start());
  }
  void TearDown() override {
    if (card_) card_->Stop();
    for (KZ_DynamicArea* a : areas_) KZ_DestroyDynamic(a);
  }
  KZ_DynamicArea* Area(int number, int kind) {
    KZ_DynamicArea* a = KZ_CreateDynamicArea(number, 8, 16, 128, 32, 1, 2, 3, 4, 5, 6, kind, 0);
    // Remembered so that TearDown destroys it; a test must not destroy an area it got from here.
    areas_.push_back(a);
    return a;
  }
  // The document the host side writes for an area, for comparing with what the card got.
  static Bytes DocumentOf(KZ_DynamicArea* handle) {
    Bytes document;
    // If the handle is no live area the callback does not fill anything in and the document stays
    // empty.
    composition::WithObject<DynamicArea>(handle, composition::HandleKind::kDynamicArea,
                                         [&](DynamicArea& a) { document = a.Document(); });
    return document;
  }
  std::string Key(const std::string& name) const {
    auto keys = card_->State().keys;
    auto it = keys.find(name);
    // A missing key and an empty value look the same to the caller. The key must hold a string,
    // since std::get throws for another type.
    return it == keys.end() ? "" : std::get<std::string>(it->second);
  }
  // The payload of the latest dynamic-area command the card received.
  Bytes LastPayload() const {
    // Walks backwards and filters by group, because an update is followed by a further command of
    // another group. The result is empty if there was no dynamic-area command.
    const auto requests = card_->Requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->group == 0x82) return it->payload;
    }
    return {};
  }
  const char* ip() const { return ip_.c_str(); }

  std::string ip_;
  std::unique_ptr<Card> card_;
  std::vector<KZ_DynamicArea*> areas_;
};

TEST_F(DynamicExports, TheCardHoldsWhatTheHostSent) {
  Start("127.0.11.1");
  KZ_DynamicArea* text = Area(3, kTextPage);
  EXPECT_EQ(1, KZ_DynamicAreaAddStrPage(text, 0, 0, 0, 0x000000, 0, 1, 0, 0, 0, 0, u"Hello\nworld",
                                        0x0000FF, u"Arial", 16));
  EXPECT_EQ(2, KZ_DynamicAreaAddStrPage(text, 1, 0, 0, 0x000000, 0, 0, 0, 0, 0, 0, u"\u4F60\u597D",
                                        0x00FF00, u"SimSun", 24));
  ASSERT_EQ(RESULT_OK, Net_UpdateDynamicArea(ip(), text));
  const Bytes document = DocumentOf(text);
  EXPECT_EQ(document, LastPayload());
  const std::string status = Key("DynamicArea3");
  EXPECT_NE(std::string::npos, status.find("\"kind\":1,\"pages\":2,\"x\":8,\"y\":16")) << status;
  // The digest covers the whole document, so it also proves that the card put the transferred
  // parts together in the right order.
  EXPECT_NE(std::string::npos, status.find(util::ToHex(util::Md5Of(document)))) << status;
  EXPECT_EQ("3", Key("DynamicAreas"));
  // Each entry is group and command in decimal: 0x82 is 130, so "130/0" is the update itself,
  // framed by the transfer commands.
  EXPECT_EQ((std::vector<std::string>{"3/10", "7/1", "130/0", "7/2"}), card_->Commands());
}

TEST_F(DynamicExports, AnAreaWithoutPagesIsItsHeader) {
  Start("127.0.11.2");
  ASSERT_EQ(RESULT_OK, Net_UpdateDynamicArea(ip(), Area(1, kPicturePage)));
  EXPECT_EQ(33u, LastPayload().size());
}

TEST_F(DynamicExports, LargePicturePagesArriveIntact) {
  Start("127.0.11.3");
  KZ_DynamicArea* pictures = Area(2, kPicturePage);
  // The fixed seed makes failures repeatable, and random bytes make a lost or swapped block change
  // the digest.
  std::mt19937 gen(11);
  Bytes picture(1 << 20);
  for (int page = 0; page < 4; ++page) {
    // One buffer is refilled for each page, which works because the area takes its own copy when
    // the page is added.
    for (auto& b : picture) b = static_cast<uint8_t>(gen());
    ASSERT_EQ(page + 1,
              KZ_DynamicAreaAddPicPage(pictures, page, 0, 0, "frame", 1 << 20, picture.data()));
  }
  ASSERT_EQ(RESULT_OK, Net_UpdateDynamicArea(ip(), pictures));
  const Bytes document = DocumentOf(pictures);
  // Four records of 21 + 1,048,576 bytes and the header make 4,194,421 bytes.
  ASSERT_EQ(33u + 4 * (21 + (1 << 20)), document.size());
  EXPECT_NE(std::string::npos, Key("DynamicArea2").find(util::ToHex(util::Md5Of(document))));
}

TEST_F(DynamicExports, RemoveSaveAndForgetPayloads) {
  Start("127.0.11.4");
  for (int n : {3, 0xFF}) ASSERT_EQ(RESULT_OK, Net_UpdateDynamicArea(ip(), Area(n, kTextPage)));
  EXPECT_EQ("3,255", Key("DynamicAreas"));
  // The cases run in order on one card and build on each other: "3,255" becomes "255" after the
  // first and empty after the second. The lambdas capture nothing, so they convert to plain
  // function pointers.
  const struct {
    const char* what;
    int32_t (*send)(const char*);
    Bytes payload;
    const char* shown;
  } cases[] = {
      {"remove 3", [](const char* ip) { return Net_RemoveDynamicArea(ip, 3); }, {1, 3}, "255"},
      {"remove 0x1FF",
       [](const char* ip) { return Net_RemoveDynamicArea(ip, 0x1FF); },
       {1, 0xFF},
       ""},
      {"remove all", [](const char* ip) { return Net_RemoveDynamicArea(ip, -1); }, {0xFF}, ""},
      {"save 258", [](const char* ip) { return _Net_SaveDynamicArea(ip, 258); }, {1, 2}, ""},
      {"forget saved", [](const char* ip) { return _Net_DelSaveDynamicArea(ip); }, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RESULT_OK, c.send(ip()));
    EXPECT_EQ(c.payload, LastPayload());
    EXPECT_EQ(c.shown, Key("DynamicAreas"));
  }
  EXPECT_EQ("", Key("SavedDynamicAreas"));
}

TEST_F(DynamicExports, RepliesMapToResults) {
  Start("127.0.11.5");
  // Scripts the card's answer to command 1 of the group, the removal; a nonzero reply code comes
  // back to the host unchanged.
  card_->Script(0x82, 1, Behaviour::ReplyCode(7));
  EXPECT_EQ(7, Net_RemoveDynamicArea(ip(), -1));
  // A refusal without a reason is never success.
  card_->Script(0x82, 1, Behaviour::Refuse(0));
  EXPECT_EQ(RESULT_REFUSED, Net_RemoveDynamicArea(ip(), -1));
  card_->Script(0x82, 5, Behaviour::Refuse(0x1234));
  EXPECT_EQ(0x1234, _Net_DelSaveDynamicArea(ip()));
}

TEST_F(DynamicExports, ForeignHandlesAndMismatchedPagesAreRefused) {
  Start("127.0.11.6");
  int not_an_area = 0;
  // The pointer leads to a single int, so the exports have to recognise a handle before they read
  // an area through it.
  auto* foreign = reinterpret_cast<KZ_DynamicArea*>(&not_an_area);
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, Net_UpdateDynamicArea(ip(), nullptr));
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, Net_UpdateDynamicArea(ip(), foreign));
  // Page calls report failure as 0, since success returns a page count of at least 1; the update
  // returns a result code instead.
  EXPECT_EQ(0, KZ_DynamicAreaAddPicRefPage(foreign, 0, 0, 0, "t", "", "", "http://x"));
  KZ_DynamicArea* pictures = Area(1, kPicturePage);
  EXPECT_EQ(0, KZ_DynamicAreaAddStrPage(pictures, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"x", 0, u"A", 1));
  EXPECT_EQ(0, KZ_DynamicAreaAddPicPage(pictures, 0, 0, 0, "t", -1, nullptr));
  EXPECT_EQ(0, KZ_DynamicAreaAddPicPage(pictures, 0, 0, 0, "t", 10, nullptr));
  // A destroyed area is gone for the exports too.
  KZ_DynamicArea* gone = KZ_CreateDynamicArea(9, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, kTextPage, 0);
  KZ_DestroyDynamic(gone);
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, Net_UpdateDynamicArea(ip(), gone));
  // The refusals come before any connection: the card has not seen a single request.
  EXPECT_TRUE(card_->Requests().empty());
}

}  // namespace
}  // namespace solvane::dynamic
