/*
 * Applies a three-dimensional colour table to pixels. prepareTable turns a float Lattice into
 * fixed-point entries with the strength already mixed in, so the strength costs nothing per pixel.
 * lut3d_row then runs lut3d on each pixel of a span. Neither of them tests the table or its size,
 * so checkLut3d has to pass first.
 */
#include "lut3d/lut3d.h"

#include <cstring>
#include <string>

#include "runtime/error.h"
#include "script/convert.h"

namespace filmlook::lut3d {
namespace {

int16_t toEntry(float m) {
  // Rounds halves away from zero, since toInt truncates: 0.3 gives 1228.8, then 1229.3, then 1229,
  // and -0.3 gives -1229. The clamp matters from 8.0 up, where 32768 would not fit int16_t.
  float t = m * 4096.0f;
  t = t < 0.0f ? t - 0.5f : t + 0.5f;
  int32_t q = script::toInt(t);
  if (q < -32768) q = -32768;
  if (q > 32767) q = 32767;
  return static_cast<int16_t>(q);
}

int32_t roundToByte(int32_t sum) {
  // Adding 2048, half a level, rounds to nearest: level 100.5 is 411648, and 413696 >> 12 is 101.
  // The weights sum to 255, so a sum is at most 255 x 32767 and fits int32.
  const int32_t v = (sum + 2048) >> kFractionBits;
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace

Lattice Lattice::identity(int32_t size) {
  Lattice l;
  l.size = size;
  const size_t n = static_cast<size_t>(size);
  l.rgb.resize(3 * n * n * n);
  // A size of 1 would make this zero and the divisions below 0 / 0.
  const float last = static_cast<float>(size - 1);
  size_t at = 0;
  for (size_t k = 0; k < n; ++k) {
    for (size_t j = 0; j < n; ++j) {
      for (size_t i = 0; i < n; ++i) {
        l.rgb[at++] = static_cast<float>(i) / last;
        l.rgb[at++] = static_cast<float>(j) / last;
        l.rgb[at++] = static_cast<float>(k) / last;
      }
    }
  }
  return l;
}

std::vector<Entry> prepareTable(const Lattice& lattice, float strength) {
  const size_t n = static_cast<size_t>(lattice.size);
  const float last = static_cast<float>(lattice.size - 1);
  std::vector<Entry> table(n * n * n);
  size_t at = 0;
  for (size_t k = 0; k < n; ++k) {
    for (size_t j = 0; j < n; ++j) {
      for (size_t i = 0; i < n; ++i, ++at) {
        // Computed by the same expression as in Lattice::identity, so for an identity lattice v -
        // u is exactly zero and the strength has no effect.
        const float u[3] = {static_cast<float>(i) / last,
                            static_cast<float>(j) / last,
                            static_cast<float>(k) / last};
        int16_t q[3];
        for (int c = 0; c < 3; ++c) {
          const float v = lattice.rgb[3 * at + static_cast<size_t>(c)];
          q[c] = toEntry(u[c] + (v - u[c]) * strength);
        }
        table[at] = Entry{q[0], q[1], q[2], 0};
      }
    }
  }
  return table;
}

Pixel lut3d(const Params& p, Pixel in) {
  const int32_t n = p.size;
  const int32_t v[3] = {in.r, in.g, in.b};
  int32_t idx[3];
  int32_t rem[3];
  for (int c = 0; c < 3; ++c) {
    const int32_t num = v[c] * (n - 1);
    idx[c] = num / 255;
    // Keeps the top level in the last cell. For n = 33, level 255 gives num 8160 and idx 32,
    // lowered to 31 with rem 255. Level 200 gives 6400, idx 25 and rem 25.
    if (idx[c] > n - 2) idx[c] = n - 2;
    rem[c] = num - 255 * idx[c];
  }
  const int32_t stride[3] = {1, n, n * n};
  const int32_t base = idx[0] + n * (idx[1] + n * idx[2]);
  const int32_t all = 1 + n + n * n;
  const int a = rem[0] >= rem[1] ? (rem[0] >= rem[2] ? 0 : 2)
                                 : (rem[1] >= rem[2] ? 1 : 2);
  const int b =
      rem[0] < rem[1] ? (rem[0] < rem[2] ? 0 : 2) : (rem[1] < rem[2] ? 1 : 2);
  const int32_t hi = rem[a];
  const int32_t lo = rem[b];
  // The third axis is never identified; its remainder is what the sum leaves.
  const int32_t mid = rem[0] + rem[1] + rem[2] - hi - lo;
  const Entry& e0 = p.table[base];
  const Entry& e1 = p.table[base + stride[a]];
  // The far corner less one step on the smallest axis, that is base moved along the other two. For
  // rems 200, 100, 50 the path is base, +1, +1 + n, +1 + n + n^2, weighted 55, 100, 50, 50.
  const Entry& e2 = p.table[base + all - stride[b]];
  const Entry& e3 = p.table[base + all];
  const int32_t w0 = 255 - hi;
  const int32_t w1 = hi - mid;
  const int32_t w2 = mid - lo;
  const int32_t w3 = lo;
  auto channel = [&](int16_t Entry::*c) {
    return static_cast<uint8_t>(
        roundToByte(w0 * e0.*c + w1 * e1.*c + w2 * e2.*c + w3 * e3.*c));
  };
  return Pixel{channel(&Entry::r), channel(&Entry::g), channel(&Entry::b),
               in.a};
}

void lut3d_row(const Params& p, const RowLaunch* launch, int32_t x1,
               int32_t x2) {
  const auto* in = static_cast<const uint8_t*>(launch->in);
  auto* out = static_cast<uint8_t*>(launch->out);
  for (int32_t x = x1; x < x2; ++x, in += 4, out += 4) {
    Pixel px;
    // Copying through a local Pixel puts no alignment demand on the row memory.
    std::memcpy(&px, in, sizeof px);
    px = lut3d(p, px);
    std::memcpy(out, &px, sizeof px);
  }
}

void checkLut3d(std::string_view kernel, const Params& p) {
  if (p.table == nullptr) {
    throw Error(std::string(kernel) + ": no table; make it with prepareTable");
  }
  if (p.size < kMinSize || p.size > kMaxSize) {
    throw Error(std::string(kernel) + ": table size " + std::to_string(p.size) +
                " is outside " + std::to_string(kMinSize) + " to " +
                std::to_string(kMaxSize));
  }
  // The range test above comes first, so a negative size is never converted and the cube cannot
  // overflow size_t.
  const size_t n = static_cast<size_t>(p.size);
  if (p.entries < n * n * n) {
    throw Error(std::string(kernel) + ": a table of size " +
                std::to_string(p.size) + " needs " + std::to_string(n * n * n) +
                " entries; it holds " + std::to_string(p.entries));
  }
}

}  // namespace filmlook::lut3d
