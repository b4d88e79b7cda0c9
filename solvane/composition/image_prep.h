// Preparing pictures for a card: any image file redrawn at exactly an area's size and saved in
// the format its target's extension names. Built on libvips; BMP is written by our own writer.
#ifndef SOLVANE_COMPOSITION_IMAGE_PREP_H_
#define SOLVANE_COMPOSITION_IMAGE_PREP_H_

namespace solvane::composition {

// Starts libvips once per process, with its operation cache off (a host may rewrite an image
// under the same name) and its messages kept off the host's terminal. False when it cannot
// start; every later call gives the same answer. Safe from any thread.
bool StartImaging();

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_IMAGE_PREP_H_
