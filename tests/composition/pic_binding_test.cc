#include <gtest/gtest.h>

#include "solvane/composition/converter_binding.h"
#include "solvane/composition/image_prep.h"
#include "solvane/platform/dynamic_library.h"
#include "solvane/sdk/lifecycle.h"
#include "tests/composition/pic_files.h"

namespace solvane::composition {
namespace {

// The bindings are process-wide and set once: each test runs in a process of its own.

int StubCounter(const std::string& library, const char* counter) {
  platform::DynamicLibrary same;  // the library already loaded: the same counters
  if (!same.Open(library)) return -1;
  auto read = reinterpret_cast<int32_t (*)()>(same.Symbol(counter));
  return read != nullptr ? read() : -1;
}

TEST(BindConverters, BindsEveryEntryPointAndInitialisesChronelOnce) {
  const ConverterNames names{TesselLibrary(), ChronelStub("full")};
  EXPECT_TRUE(BindConverters(names));
  EXPECT_TRUE(BindConverters(names));  // a second start binds nothing again
  const ConverterBindings& b = Converters();
  EXPECT_TRUE(b.tessel_loaded && b.chronel_loaded);
  EXPECT_FALSE(ImagingStarted());  // not before a picture needs it
  EXPECT_TRUE(b.CanConvertText());
  EXPECT_NE(nullptr, b.free_other_file);
  for (ConvertFaceFn face :
       {b.convert_time, b.convert_lunar, b.convert_count_down, b.convert_clock}) {
    ASSERT_NE(nullptr, face);
    EXPECT_EQ(1, face(nullptr, 1));
  }
  EXPECT_EQ(1, StubCounter(names.chronel, "chronel_stub_init_calls"));
  EXPECT_EQ(4, StubCounter(names.chronel, "chronel_stub_convert_calls"));
}

// The old binding stopped at the first missing library.
TEST(BindConverters, MissingTesselLeavesChronel) {
  EXPECT_FALSE(BindConverters({kNoSuchLibrary, ChronelStub("full")}));
  const ConverterBindings& b = Converters();
  EXPECT_FALSE(b.tessel_loaded);
  EXPECT_FALSE(b.CanConvertText());
  EXPECT_EQ(nullptr, b.convert_file_topic);
  EXPECT_TRUE(b.chronel_loaded);
  EXPECT_NE(nullptr, b.convert_clock);
  EXPECT_EQ(1, StubCounter(ChronelStub("full"), "chronel_stub_init_calls"));
}

TEST(BindConverters, MissingChronelLeavesTessel) {
  EXPECT_FALSE(BindConverters({TesselLibrary(), kNoSuchLibrary}));
  const ConverterBindings& b = Converters();
  EXPECT_TRUE(b.CanConvertText());
  EXPECT_FALSE(b.chronel_loaded);
  EXPECT_EQ(nullptr, b.init_other_file);
  EXPECT_EQ(nullptr, b.convert_time);
}

TEST(BindConverters, MissingEntryPointsStayNullAndAreNotCalled) {
  const std::string partial = ChronelStub("partial");
  EXPECT_FALSE(BindConverters({TesselLibrary(), partial}));  // and no call to a null initotherfile
  const ConverterBindings& b = Converters();
  EXPECT_TRUE(b.chronel_loaded);
  EXPECT_EQ(nullptr, b.init_other_file);
  EXPECT_EQ(nullptr, b.free_other_file);
  EXPECT_EQ(nullptr, b.convert_lunar);
  EXPECT_EQ(nullptr, b.convert_count_down);
  EXPECT_NE(nullptr, b.convert_time);
  EXPECT_NE(nullptr, b.convert_clock);
  EXPECT_EQ(0, StubCounter(partial, "chronel_stub_init_calls"));
}

// Sdk_Init used to start libvips with all its modules, which every text-only host paid for.
TEST(BindConverters, SdkStartBindsThroughItsHookWithoutStartingImaging) {
  EXPECT_FALSE(Converters().bound);
  sdk::Start();
  EXPECT_TRUE(Converters().bound);
  EXPECT_FALSE(ImagingStarted());
  sdk::Stop();
}

}  // namespace
}  // namespace solvane::composition
