// Enlarging a small working image (a blur copy) to a picture's size, a band
// of rows at a time, in fixed point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "look/blend_rows.h"
#include "look/image16.h"

namespace filmlook::look {

// Bilinear enlargement of an Image16 to width x height Pixels.
//
// Pixel centres line up: output column x samples the small image at
// s = (x + 1/2) sw / W - 1/2, in 1/256 of a small pixel rounded to nearest,
// clamped to 0 .. sw - 1 (the edge pixels repeat), and rows likewise. So a
// small pixel sits at the centre of the area it was averaged from, and a
// small image of the picture's own size comes out as its values rounded to
// bytes (halves up).
//
// Arithmetic, all in integers: the small values (8.8) are truncated to 8.7;
// each small row is expanded to the output's width, e = p + mul(q - p, wx)
// with mul(d, w) = (d w + 2^14) >> 15 and wx = 128 x (the 1/256 fraction);
// an output row is blendRows of the two expanded rows about it with the
// rows' weight. Every row depends only on its y, so bands of any height
// give the bytes of the whole picture, and the SIMD blend gives the
// scalar's.
class Enlargement {
 public:
  // The columns' and rows' positions for `small` (not empty) enlarged to
  // width x height (each at least 1). Keeps a reference to `small`, which
  // must outlive the Enlargement.
  Enlargement(const Image16& small, int32_t width, int32_t height);

  // Expanded small rows kept between calls: one per caller thread.
  struct Scratch {
    std::vector<int16_t> rows[2];
    int32_t held[2] = {-1, -1};  // the small row in each, -1 none
  };

  // Output rows [y0, y1) as Pixels: row y at out + (y - y0) x stride.
  void rows(int32_t y0, int32_t y1, uint8_t* out, size_t stride,
            Scratch& scratch) const;

  // The small rows that output rows [y0, y1) (y0 < y1) are made from:
  // *first .. *last.
  void sourceRows(int32_t y0, int32_t y1, int32_t* first, int32_t* last) const;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  struct Tap {
    int32_t index;   // the small pixel at or before the position
    int16_t weight;  // of the next one, 0 .. kMaxBlendWeight
  };
  static std::vector<Tap> taps(int32_t from, int32_t to);
  // Small row `row` expanded to the output's width, from `scratch` or made
  // there in place of a row other than `keep`.
  const int16_t* expanded(int32_t row, int32_t keep, Scratch& scratch) const;

  const Image16& small_;
  int32_t width_;
  int32_t height_;
  std::vector<Tap> columns_;
  std::vector<Tap> rows_;
  std::vector<Texel> values_;  // small_ in 8.7
  // Per output column: the texels it expands from and, per channel, the
  // second one's weight.
  std::vector<int32_t> first_;
  std::vector<int32_t> second_;
  std::vector<int16_t> weights_;
};

}  // namespace filmlook::look
