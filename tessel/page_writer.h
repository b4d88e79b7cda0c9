// Writes page images on threads of their own, so that the next pages are drawn meanwhile:
// writing a page's file costs more than drawing it.
#ifndef TESSEL_PAGE_WRITER_H_
#define TESSEL_PAGE_WRITER_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <cairo.h>

namespace tessel {

// Up to `threads` pages are written at once while the caller draws the next. Used by one
// thread, the conversion's. Its own threads run only `save`, which touches no Pango or font
// state, each on an image no other thread touches meanwhile.
class PageWriter {
 public:
  using Save = std::function<bool(cairo_surface_t* image, int page)>;

  PageWriter(Save save, int threads);
  // Waits for the pages handed over.
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Hands `image` over as `page`. The caller leaves `image` alone until Wait for it, or Finish,
  // returns. False when a page before failed; then nothing more is written.
  bool Write(cairo_surface_t* image, int page);
  // Waits until `image` is written; false when any page failed.
  bool Wait(cairo_surface_t* image);
  // Waits for every page; false when any page failed.
  bool Finish();

 private:
  void Run();
  bool Busy(cairo_surface_t* image) const;

  const Save save_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<cairo_surface_t*, int>> queue_;  // guarded by mu_: handed over, not begun
  std::vector<cairo_surface_t*> writing_;               // guarded by mu_
  bool ok_ = true;                                      // guarded by mu_
  bool stop_ = false;                                   // guarded by mu_
  std::vector<std::thread> threads_;                    // last: started once the rest is set
};

}  // namespace tessel

#endif  // TESSEL_PAGE_WRITER_H_
