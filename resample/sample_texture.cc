#include "resample/sample_texture.h"

#include <cstdint>

#include "runtime/types.h"
#include "script/convert.h"

namespace filmlook::resample {
namespace {

using script::kUnit;
using script::toInt;

// Stored channel values of one texel in the order of its layout: L; A; L, A;
// R, G, B; R, G, B, A. `count` of them are meaningful.
struct StoredTexel {
  uint8_t c[4];
};

// Stored channels per data kind, 0 for a kind with no layout.
int storedChannels(int32_t kind) {
  switch (kind) {
    case KIND_L:
    case KIND_A:
      return 1;
    case KIND_LA:
      return 2;
    case KIND_RGB:
      return 3;
    case KIND_RGBA:
      return 4;
    default:
      return 0;
  }
}

bool usableSource(const Allocation* src) {
  if (src == nullptr) return false;
  if (!src->hasElement()) return false;
  if (src->dataKind() == 0) return false;
  const int32_t type = src->dataType();
  if (type != TYPE_UNSIGNED_8 && type != TYPE_UNSIGNED_565) return false;
  return (src->usage() & USAGE_TEXTURE) != 0;
}

// i + d with two's-complement wrap-around at the 32-bit limits.
int32_t addWrapping(int32_t i, uint32_t d) {
  return static_cast<int32_t>(static_cast<uint32_t>(i) + d);
}

// Reads texel (i, j), both results of wrapTexelIndex, of a source whose kind
// has a layout. Allocation guarantees that a described element of one of the
// five kinds has the layout's size, so the texel lies inside the source.
StoredTexel fetchTexel(const Allocation* src, int32_t i, int32_t j) {
  const uint8_t* p = src->at(i, j);
  StoredTexel t{{0, 0, 0, 0}};
  const int32_t kind = src->dataKind();
  if (kind == KIND_RGB && src->dataType() == TYPE_UNSIGNED_565) {
    // Little-endian word R5 G6 B5, widened by bit replication.
    const uint32_t w =
        static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    const uint32_t r5 = w >> 11;
    const uint32_t g6 = (w >> 5) & 63u;
    const uint32_t b5 = w & 31u;
    t.c[0] = static_cast<uint8_t>((r5 << 3) | (r5 >> 2));
    t.c[1] = static_cast<uint8_t>((g6 << 2) | (g6 >> 4));
    t.c[2] = static_cast<uint8_t>((b5 << 3) | (b5 >> 2));
    return t;
  }
  // Byte 3 of a KIND_RGB texel is not read.
  const int n = storedChannels(kind);
  for (int k = 0; k < n; ++k) t.c[k] = p[k];
  return t;
}

// Assembles the colour from the unit values of the stored channels; the
// constants 0 and 1 are not filtered.
FloatColor assemble(int32_t kind, const float (&s)[4]) {
  switch (kind) {
    case KIND_L:
      return {s[0], s[0], s[0], 1.0f};
    case KIND_A:
      return {0.0f, 0.0f, 0.0f, s[0]};
    case KIND_LA:
      return {s[0], s[0], s[0], s[1]};
    case KIND_RGB:
      return {s[0], s[1], s[2], 1.0f};
    default:  // KIND_RGBA
      return {s[0], s[1], s[2], s[3]};
  }
}

FloatColor sampleNearest(const Allocation* src, int32_t wrapS, int32_t wrapT,
                         float u, float v) {
  const int32_t width = src->width();
  const int32_t height = src->height();
  int32_t i = toInt(static_cast<float>(width) * u);
  int32_t j = toInt(static_cast<float>(height) * v);
  i = wrapTexelIndex(i, width, wrapS);
  j = wrapTexelIndex(j, height, wrapT);
  const int32_t kind = src->dataKind();
  const int n = storedChannels(kind);
  if (n == 0) return {0.0f, 0.0f, 0.0f, 1.0f};
  const StoredTexel t = fetchTexel(src, i, j);
  float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k < n; ++k) s[k] = static_cast<float>(t.c[k]) * kUnit;
  return assemble(kind, s);
}

// Splits position p into the lower texel index and the weight of the upper
// one: texel centres lie at index + 0.5. A fraction of exactly 0.5, or NaN,
// gives weight (p - index) - 0.5 with the index kept.
void splitPosition(float p, int32_t* i0, float* w) {
  *i0 = toInt(p);
  const float f = p - static_cast<float>(*i0);
  if (f < 0.5f) {
    *w = f + 0.5f;
    *i0 = addWrapping(*i0, 0xFFFFFFFFu);  // i0 - 1
  } else {
    *w = f - 0.5f;
  }
}

FloatColor sampleLinear(const Allocation* src, int32_t wrapS, int32_t wrapT,
                        float u, float v) {
  const int32_t width = src->width();
  const int32_t height = src->height();
  const float pu = u * static_cast<float>(width);
  const float pv = v * static_cast<float>(height);
  int32_t i0 = 0;
  int32_t j0 = 0;
  float a = 0.0f;
  float b = 0.0f;
  splitPosition(pu, &i0, &a);
  splitPosition(pv, &j0, &b);
  int32_t i1 = addWrapping(i0, 1);
  int32_t j1 = addWrapping(j0, 1);
  const float aInv = 1.0f - a;
  const float bInv = 1.0f - b;
  const float w11 = a * b;
  const float w01 = aInv * b;
  const float w10 = a * bInv;
  const float w00 = aInv * bInv;
  i0 = wrapTexelIndex(i0, width, wrapS);
  i1 = wrapTexelIndex(i1, width, wrapS);
  j0 = wrapTexelIndex(j0, height, wrapT);
  j1 = wrapTexelIndex(j1, height, wrapT);
  const int32_t kind = src->dataKind();
  const int n = storedChannels(kind);
  if (n == 0) return {0.0f, 0.0f, 0.0f, 0.0f};
  const StoredTexel t00 = fetchTexel(src, i0, j0);
  const StoredTexel t10 = fetchTexel(src, i1, j0);
  const StoredTexel t01 = fetchTexel(src, i0, j1);
  const StoredTexel t11 = fetchTexel(src, i1, j1);
  float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k < n; ++k) {
    // This order of the four terms, and K applied once to the sum, are part
    // of the result.
    float sum = w10 * static_cast<float>(t10.c[k]);
    sum = sum + w00 * static_cast<float>(t00.c[k]);
    sum = sum + w01 * static_cast<float>(t01.c[k]);
    sum = sum + w11 * static_cast<float>(t11.c[k]);
    s[k] = sum * kUnit;
  }
  return assemble(kind, s);
}

}  // namespace

int32_t wrapTexelIndex(int32_t c, int32_t n, int32_t mode) {
  if (n <= 0) return 0;
  const int64_t size = n;
  int64_t t = c;
  if (mode == WRAP_REPEAT) {
    t = t % size;
    if (t < 0) t = t + size;
  } else if (mode == WRAP_MIRRORED_REPEAT) {
    const int64_t m = 2 * size;
    t = t % m;
    if (t < 0) t = t + m;
    if (t >= size) t = m - t;
  }
  if (t > size - 1) t = size - 1;
  if (t < 0) t = 0;
  return static_cast<int32_t>(t);
}

FloatColor sampleTexture(const Allocation* src, const Sampler* smp, float u,
                         float v) {
  if (!usableSource(src)) return {0.0f, 0.0f, 0.0f, 0.0f};
  if (smp == nullptr) {
    return sampleLinear(src, SAMPLER_VALUE_NONE, SAMPLER_VALUE_NONE, u, v);
  }
  if (smp->magFilter() == FILTER_NEAREST) {
    return sampleNearest(src, smp->wrapS(), smp->wrapT(), u, v);
  }
  return sampleLinear(src, smp->wrapS(), smp->wrapT(), u, v);
}

}  // namespace filmlook::resample
