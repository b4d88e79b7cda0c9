// The composition exports: building playlists, programs and areas, and destroying them.
#include <memory>
#include <string>

#include "solvane.h"

#include "solvane/composition/host_object.h"
#include "solvane/composition/playlist.h"
#include "solvane/composition/program.h"
#include "solvane/composition/video_area.h"
#include "solvane/sdk/guarded.h"

using solvane::composition::AreaFrame;
using solvane::composition::HandleKind;
using solvane::composition::Handles;
using solvane::composition::Playlist;
using solvane::composition::Program;
using solvane::composition::ProgramSchedule;
using solvane::composition::VideoArea;
using solvane::composition::VideoUnit;
using solvane::sdk::Guarded;
using solvane::sdk::GuardedVoid;

namespace {

// The longest schedule text a card takes, in bytes after conversion.
constexpr size_t kScheduleTextBytes = 63;

std::u16string Text(const solvane_char16* text) { return text != nullptr ? text : u""; }

// A null text becomes an empty one, and a text over the limit is cut, not refused.
std::string ScheduleText(const solvane_char16* text) {
  return solvane::composition::ToCodePageCut(Text(text), kScheduleTextBytes);
}

// The caller builds the object before the lock is taken. From here Handles() owns it, and the host
// holds only the pointer returned.
template <class Handle>
Handle* Adopt(std::unique_ptr<solvane::composition::HostObject> object, HandleKind kind) {
  auto lock = Handles().lock();
  return static_cast<Handle*>(Handles().Adopt(std::move(object), kind));
}

}  // namespace

extern "C" {

SOLVANE_API KZ_Playlist* SOLVANE_CALL KZ_CreatePlaylist(void) {
  return Guarded(
      [] { return Adopt<KZ_Playlist>(std::make_unique<Playlist>(), HandleKind::kPlaylist); },
      static_cast<KZ_Playlist*>(nullptr));
}

SOLVANE_API KZ_Program* SOLVANE_CALL KZ_CreateProgram(int32_t width, int32_t height) {
  return Guarded(
      [&] {
        // Both sizes are kept in 16 signed bits, so they must not exceed 32767: 70000 would become
        // 4464.
        return Adopt<KZ_Program>(
            std::make_unique<Program>(static_cast<int16_t>(width), static_cast<int16_t>(height)),
            HandleKind::kProgram);
      },
      static_cast<KZ_Program*>(nullptr));
}

SOLVANE_API void SOLVANE_CALL KZ_PlaylistAddProgram(KZ_Playlist* playlist, KZ_Program* program,
                                                    int32_t play_mode, uint32_t play_time,
                                                    const solvane_char16* aging_start_time,
                                                    const solvane_char16* aging_stop_time,
                                                    const solvane_char16* period_on_time,
                                                    const solvane_char16* period_off_time,
                                                    int32_t play_week) {
  GuardedVoid([&] {
    ProgramSchedule schedule;
    // Only the low 8 bits are kept, as for play_week below: 257 becomes 1.
    schedule.play_mode = static_cast<uint8_t>(play_mode);
    schedule.play_time = play_time;
    schedule.aging_start_time = ScheduleText(aging_start_time);
    schedule.aging_stop_time = ScheduleText(aging_stop_time);
    schedule.period_on_time = ScheduleText(period_on_time);
    schedule.period_off_time = ScheduleText(period_off_time);
    schedule.play_week = static_cast<uint8_t>(play_week);
    // The texts are converted before this, to keep the time under the lock short. It is then held
    // to the end, so that no other export taking it can destroy the parent between Find and
    // AddProgram.
    auto lock = Handles().lock();
    // The parent is looked up before the child is taken: with an unknown playlist, the program
    // stays owned by Handles().
    Playlist* parent = Handles().Find<Playlist>(playlist, HandleKind::kPlaylist);
    if (parent == nullptr) return;
    // Ownership moves out of Handles() into this pointer and then into the playlist; a null result
    // leaves the playlist unchanged.
    std::unique_ptr<Program> child =
        Handles().TakeChild<Program>(program, HandleKind::kProgram, playlist);
    if (child == nullptr) return;
    parent->AddProgram(std::move(child), schedule);
  });
}

SOLVANE_API void SOLVANE_CALL KZ_ProgramAddArea(KZ_Program* program, KZ_Area* area) {
  GuardedVoid([&] {
    auto lock = Handles().lock();
    Program* parent = Handles().Find<Program>(program, HandleKind::kProgram);
    if (parent == nullptr) return;
    // The child is taken as the base Area, so one export serves every kind of area. As with
    // playlists, the parent is found first, so a failed lookup takes nothing.
    auto child = Handles().TakeChild<solvane::composition::Area>(area, HandleKind::kArea, program);
    if (child == nullptr) return;
    parent->AddArea(std::move(child));
  });
}

SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateVideoArea(int32_t x, int32_t y, int32_t width,
                                                     int32_t height, int32_t transparency) {
  return Guarded(
      [&] {
        // Position and size narrow to 16 signed bits and transparency to 8 unsigned ones, where
        // 256 becomes 0.
        AreaFrame frame{static_cast<int16_t>(x), static_cast<int16_t>(y),
                        static_cast<int16_t>(width), static_cast<int16_t>(height),
                        static_cast<uint8_t>(transparency)};
        return Adopt<KZ_Area>(std::make_unique<VideoArea>(frame), HandleKind::kArea);
      },
      static_cast<KZ_Area*>(nullptr));
}

SOLVANE_API void SOLVANE_CALL KZ_VideoAreaAddUnit(KZ_Area* area, const solvane_char16* path,
                                                  int32_t scale_mode, int32_t volume) {
  GuardedVoid([&] {
    // Unlike the schedule texts, a null path is not read as an empty one: no unit is added.
    if (path == nullptr) return;
    VideoUnit unit(path, static_cast<uint8_t>(scale_mode), static_cast<uint8_t>(volume));
    auto lock = Handles().lock();
    // KZ_ProgramAddArea uses the same kind for the base Area, so kArea alone does not mean a video
    // area; the type asked for here does.
    VideoArea* video = Handles().Find<VideoArea>(area, HandleKind::kArea);
    if (video == nullptr) return;
    video->AddUnit(std::move(unit));
  });
}

// Destroy gets no HandleKind, unlike Find, so this one body can serve both exported names. The
// alias below refers to it by its unmangled symbol, so renaming this function means changing that
// string too.
SOLVANE_API void SOLVANE_CALL KZ_DestroyPlaylist(void* handle) {
  GuardedVoid([&] {
    auto lock = Handles().lock();
    Handles().Destroy(handle);
  });
}

// One entry point under two names: a dynamic area is destroyed the same way, through the
// shared base's virtual destructor.
SOLVANE_API void SOLVANE_CALL KZ_DestroyDynamic(void* handle)
    __attribute__((alias("KZ_DestroyPlaylist")));

}  // extern "C"
