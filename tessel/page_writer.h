// Writes page images on a thread of its own, so that the next page is drawn meanwhile: writing
// a page's file costs about as much as drawing it.
#ifndef TESSEL_PAGE_WRITER_H_
#define TESSEL_PAGE_WRITER_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <cairo.h>

namespace tessel {

// One page is written while the caller draws the next; Write waits for the page before. Used by
// one thread, the conversion's. Its own thread runs only `save`, which touches no Pango or font
// state.
class PageWriter {
 public:
  using Save = std::function<bool(cairo_surface_t* image, int page)>;

  explicit PageWriter(Save save);
  // Waits for the page being written.
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Waits until the page before is written, then hands `image` over as `page`. The caller leaves
  // `image` alone until the next Write or Finish returns. False when a page before failed; then
  // nothing more is written.
  bool Write(cairo_surface_t* image, int page);
  // Waits for the last page; false when any page failed.
  bool Finish();

 private:
  void Run();
  bool WaitIdle(std::unique_lock<std::mutex>& lock);

  const Save save_;
  std::mutex mu_;
  std::condition_variable cv_;
  cairo_surface_t* image_ = nullptr;  // the page handed over and not yet written
  int page_ = 0;
  bool ok_ = true;
  bool stop_ = false;
  std::thread thread_;  // last: started once the rest is set
};

}  // namespace tessel

#endif  // TESSEL_PAGE_WRITER_H_
