/*
 * Resizes a picture in two passes that share one kind of weight table. MakeTaps works out, for one
 * axis, which source pixels feed an output pixel and how strongly; ResampleCatmullRom applies one
 * table along the rows and another down the columns. Values stay in floating point between the
 * passes and are rounded once, as a finished row goes to the sink.
 */
#include "solvane/composition/resample.h"

#include <algorithm>
#include <cmath>

namespace solvane::composition {

namespace {

// Catmull-Rom: the cubic with B = 0, C = 1/2, support 2.
float CatmullRom(double x) {
  // The kernel is symmetric. It is 1 at 0, 0.5625 at 0.5, 0 at 1 and -0.0625 at 1.5; the negative
  // part sharpens edges but can push sums outside 0 to 255.
  x = std::fabs(x);
  if (x < 1) return static_cast<float>((1.5 * x - 2.5) * x * x + 1);
  if (x < 2) return static_cast<float>(((-0.5 * x + 2.5) * x - 4) * x + 2);
  return 0;
}

// For every output position, the first source index, how many follow, and their weights
// (summing to 1), laid out with a fixed stride of `max_taps`.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;
  int max_taps = 0;
};

Taps MakeTaps(int from, int to) {
  Taps t;
  const double scale = static_cast<double>(from) / to;
  // Never below 1, so enlarging keeps the plain kernel. Shrinking 100 to 50 gives scale 2, support
  // 4 and a stride of 10; enlarging 50 to 100 gives support 2 and a stride of 6.
  const double stretch = std::max(1.0, scale);
  const double support = 2.0 * stretch;
  t.max_taps = static_cast<int>(std::ceil(2 * support)) + 2;
  t.first.resize(to);
  t.count.resize(to);
  t.weights.assign(static_cast<size_t>(to) * t.max_taps, 0.0f);
  for (int x = 0; x < to; ++x) {
    // Pixel centres lie at half positions. For 100 to 50, output 0 is centred at 1.0 and takes
    // sources 0 to 4, the part of its span inside the picture.
    const double center = (x + 0.5) * scale;
    // Edges: taps outside the picture are left out and the rest renormalised.
    const int lo = std::max(0, static_cast<int>(center - support + 0.5));
    const int hi = std::min(from, static_cast<int>(center + support + 0.5));
    float* w = &t.weights[static_cast<size_t>(x) * t.max_taps];
    double sum = 0;
    int n = 0;
    for (int j = lo; j < hi && n < t.max_taps; ++j, ++n) {
      w[n] = CatmullRom((j + 0.5 - center) / stretch);
      sum += w[n];
    }
    if (n == 0 || sum == 0) {  // a degenerate span: take the nearest pixel
      n = 1;
      w[0] = 1;
      sum = 1;
      t.first[x] = std::clamp(static_cast<int>(center), 0, from - 1);
    } else {
      t.first[x] = lo;
    }
    // Dividing by the sum keeps a flat colour flat, also at edges where taps were left out.
    for (int k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / sum);
    t.count[x] = n;
  }
  return t;
}

// Adding 0.5 before the truncating cast rounds to nearest: 127.6 gives 128. The clamp catches
// overshoot, so -3 gives 0 and 260 gives 255.
uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

void ResampleCatmullRom(const RgbPicture& source, int width, int height, const RowSink& sink) {
  const Taps across = MakeTaps(source.width, width);
  const Taps down = MakeTaps(source.height, height);
  const size_t out_row = static_cast<size_t>(width) * 3;

  // Rows first, at full precision: source.height rows of the output width.
  std::vector<float> rows(static_cast<size_t>(source.height) * out_row);
  for (int y = 0; y < source.height; ++y) {
    const uint8_t* in = &source.pixels[static_cast<size_t>(y) * source.width * 3];
    float* out = &rows[static_cast<size_t>(y) * out_row];
    for (int x = 0; x < width; ++x) {
      const float* w = &across.weights[static_cast<size_t>(x) * across.max_taps];
      // `first` counts pixels, hence the factor 3 to reach the byte.
      const uint8_t* p = in + static_cast<size_t>(across.first[x]) * 3;
      float r = 0, g = 0, b = 0;
      for (int k = 0; k < across.count[x]; ++k, p += 3) {
        r += w[k] * p[0];
        g += w[k] * p[1];
        b += w[k] * p[2];
      }
      out[3 * x] = r;
      out[3 * x + 1] = g;
      out[3 * x + 2] = b;
    }
  }

  std::vector<float> sum(out_row);
  std::vector<uint8_t> line(out_row);
  for (int y = 0; y < height; ++y) {
    // The sums belong to one output row; leftovers would add the previous row to this one.
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* w = &down.weights[static_cast<size_t>(y) * down.max_taps];
    for (int k = 0; k < down.count[y]; ++k) {
      const float* in = &rows[static_cast<size_t>(down.first[y] + k) * out_row];
      const float wk = w[k];
      for (size_t i = 0; i < out_row; ++i) sum[i] += wk * in[i];
    }
    for (size_t i = 0; i < out_row; ++i) line[i] = ToByte(sum[i]);
    // The sink sees the same buffer for the next row, overwritten.
    sink(y, line.data());
  }
}

}  // namespace solvane::composition
