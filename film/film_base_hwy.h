// film_base's vector body, beside the scalar reference film_base_row
// (film/film_base.h): the same signature, contract and bytes.
//
// film_base_row_simd runs the body compiled for the best Highway target the
// CPU supports (on x86: AVX3, AVX2, SSE4, SSSE3, or Highway's portable scalar
// fallback), chosen at the first call. Every target gives the bytes of
// film_base_row for every input: the operations are the scalar ones in the
// scalar order, one rounding each, with no fused multiply-add.
#pragma once

#include <cstdint>

#include "film/film_base.h"
#include "runtime/types.h"

namespace filmlook::film {

// Row function: columns x1 .. x2 - 1 of row launch->y, as film_base_row.
void film_base_row_simd(const FilmBaseParams& p, const RowLaunch* launch,
                        int32_t x1, int32_t x2);

}  // namespace filmlook::film
