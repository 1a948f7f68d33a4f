// Choice between the kernels' SIMD bodies and their scalar references.
//
// Both give the same bytes; the scalar path exists to check that and to rule
// SIMD out when hunting a fault. It is forced by the environment variable
// FILMLOOK_SCALAR=1 (read once, at the first launch) or by forceScalar().
#pragma once

#include <cstdint>

#include "runtime/types.h"

namespace filmlook::script {

// True when launches run the scalar references.
bool scalarForced();
// Overrides the environment's choice for the rest of the process; takes
// effect at the next launch.
void forceScalar(bool on);
// A kernel table's row function: `Scalar` when scalarForced(), `Simd`
// otherwise, each handed the launch's parameters (RowLaunch::params, a
// Params). Both give the same bytes.
template <typename Params,
          void (*Scalar)(const Params&, const RowLaunch*, int32_t, int32_t),
          void (*Simd)(const Params&, const RowLaunch*, int32_t, int32_t)>
void dispatchRow(const RowLaunch* launch, int32_t x1, int32_t x2) {
  const Params& p = *static_cast<const Params*>(launch->params);
  if (scalarForced()) {
    Scalar(p, launch, x1, x2);
  } else {
    Simd(p, launch, x1, x2);
  }
}

// The instruction set the SIMD bodies run with on this CPU ("AVX2",
// "SSE4", ...), or "scalar" when the scalar path is forced.
const char* simdTargetName();

}  // namespace filmlook::script
