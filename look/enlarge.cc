/*
 * Works out in advance which small pixel each output column and row starts from and how much of
 * the next one it takes, then produces output rows in bands. For each output row, rows() gets the
 * two small rows about it from expanded(), already widened, and blends them. Widened rows stay in
 * the caller's Scratch, where neighbouring output rows find them again. Scratch identifies them by
 * row number alone, so it must not be carried over to another Enlargement.
 */
#include "look/enlarge.h"

#include <algorithm>
#include <cstdlib>

#include "look/blend_rows.h"
#include "script/simd.h"

namespace filmlook::look {

std::vector<Enlargement::Tap> Enlargement::taps(int32_t from, int32_t to) {
  std::vector<Tap> t(static_cast<size_t>(to));
  for (int64_t x = 0; x < to; ++x) {
    // 256 ((x + 1/2) from / to - 1/2), rounded: (num + to) / (2 to).
    const int64_t num = 256 * ((2 * x + 1) * from - to);
    // Division truncates towards zero, so positions before the first centre are set to 0 apart.
    // Enlarging 2 to 4 gives pos 0, 64, 192 and 320: weights 0, 8192 and 24576 from pixel 0, then
    // pixel 1 alone.
    const int64_t pos = num + to < 0 ? 0 : (num + to) / (2 * int64_t{to});
    int64_t index = pos >> 8;
    int64_t fraction = pos & 255;
    // The last pixel has no next one; weight 0 tells the users of a Tap not to step to index + 1.
    if (index >= from - 1) {
      index = from - 1;
      fraction = 0;
    }
    t[static_cast<size_t>(x)] = {static_cast<int32_t>(index),
                                 static_cast<int16_t>(fraction << 7)};
  }
  return t;
}

Enlargement::Enlargement(const Image16& small, int32_t width, int32_t height)
    : small_(small),
      width_(width),
      height_(height),
      columns_(taps(small.width, width)),
      rows_(taps(small.height, height)),
      values_(small.data.size() / 4) {
  for (size_t i = 0; i < values_.size(); ++i) {
    int16_t c[4];
    for (size_t k = 0; k < 4; ++k) {
      // Halving makes the unsigned 16-bit range fit int16_t: 65535 becomes 32767.
      c[k] = static_cast<int16_t>(small.data[4 * i + k] >> 1);
    }
    values_[i] = packTexel(c);
  }
  first_.resize(columns_.size());
  second_.resize(columns_.size());
  weights_.resize(4 * columns_.size());
  for (size_t x = 0; x < columns_.size(); ++x) {
    const Tap t = columns_[x];
    first_[x] = t.index;
    second_[x] = t.weight == 0 ? t.index : t.index + 1;  // 0 at the last
    std::fill_n(weights_.begin() + 4 * static_cast<ptrdiff_t>(x), 4, t.weight);
  }
}

const int16_t* Enlargement::expanded(int32_t row, int32_t keep,
                                     Scratch& scratch) const {
  for (int k = 0; k < 2; ++k) {
    if (scratch.held[k] == row) return scratch.rows[k].data();
  }
  // Replace the slot not holding `keep`, else the row further from this one.
  int k =
      std::abs(scratch.held[0] - row) > std::abs(scratch.held[1] - row) ? 0 : 1;
  // Overrides the choice by distance: the caller still holds a pointer into the slot of `keep`,
  // and refilling that slot would change the row under it.
  if (scratch.held[0] == keep) k = 1;
  if (scratch.held[1] == keep) k = 0;
  std::vector<int16_t>& e = scratch.rows[k];
  e.resize(4 * static_cast<size_t>(width_));
  scratch.held[k] = row;
  const Texel* src = values_.data() + static_cast<size_t>(row) * small_.width;
  const auto expand = script::scalarForced() ? &expandRow : &expandRowSimd;
  expand(src, first_.data(), second_.data(), weights_.data(), first_.size(),
         e.data());
  return e.data();
}

void Enlargement::rows(int32_t y0, int32_t y1, uint8_t* out, size_t stride,
                       Scratch& scratch) const {
  const auto blend = script::scalarForced() ? &blendRows : &blendRowsSimd;
  const size_t n = 4 * static_cast<size_t>(width_);
  for (int32_t y = y0; y < y1; ++y) {
    const Tap t = rows_[static_cast<size_t>(y)];
    // Fetched before its successor, which then names it as `keep`. Going from rows 4 and 5 to 5
    // and 6, row 5 is found in its slot and 6 replaces 4.
    const int16_t* a = expanded(t.index, -1, scratch);
    const int16_t* b =
        t.weight == 0 ? a : expanded(t.index + 1, t.index, scratch);
    blend(a, b, t.weight, n, out + static_cast<size_t>(y - y0) * stride);
  }
}

void Enlargement::sourceRows(int32_t y0, int32_t y1, int32_t* first,
                             int32_t* last) const {
  // Row indices do not fall as y grows, so the band's first and last output rows bound what it
  // reads.
  const Tap end = rows_[static_cast<size_t>(y1 - 1)];
  *first = rows_[static_cast<size_t>(y0)].index;
  *last = end.weight == 0 ? end.index : end.index + 1;
}

}  // namespace filmlook::look
