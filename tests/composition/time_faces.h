// Checking face records slot by slot against tables written from the card's layouts.
#ifndef SOLVANE_TESTS_COMPOSITION_TIME_FACES_H_
#define SOLVANE_TESTS_COMPOSITION_TIME_FACES_H_

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "solvane/composition/face_area.h"

namespace solvane::composition {

// One expected slot: a number as the slot holds it (sign-extended), or the text it points at.
struct Slot {
  size_t offset;
  std::variant<int64_t, std::u16string> value;
};

// Every slot of `record` must be listed once in `expected`.
inline void ExpectSlots(const FaceRecord& record, const std::vector<Slot>& expected) {
  std::set<size_t> seen;
  for (const Slot& s : expected) {
    SCOPED_TRACE(testing::Message() << "slot 0x" << std::hex << s.offset);
    EXPECT_TRUE(seen.insert(s.offset).second) << "listed twice";
    ASSERT_LT(s.offset / 4, record.size());
    if (const auto* number = std::get_if<int64_t>(&s.value)) {
      EXPECT_EQ(static_cast<uintptr_t>(*number), record.slot(s.offset));
    } else {
      ASSERT_NE(0u, record.slot(s.offset)) << "no text";
      EXPECT_EQ(std::get<std::u16string>(s.value), std::u16string(SlotText(record, s.offset)));
    }
  }
  EXPECT_EQ(record.size(), seen.size()) << "slots left unchecked";
}

// The closing four slots of a record of `slots` slots built with paths u"P", u"M".
inline std::vector<Slot> Closing(size_t slots) {
  const size_t end = slots * 4;
  return {{end - 16, u"P"}, {end - 12, u"M"}, {end - 8, 1}, {end - 4, 0}};
}

inline std::vector<Slot> Join(std::vector<Slot> a, const std::vector<Slot>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace solvane::composition

#endif  // SOLVANE_TESTS_COMPOSITION_TIME_FACES_H_
