// expectSameBits: a vector twin against its scalar rule over many inputs,
// lane by lane, for the Highway target of the pass that includes it.
//
// Include after hwy/highway.h, inside a foreach_target.h pass.
#if defined(FILMLOOK_TESTS_SAME_BITS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef FILMLOOK_TESTS_SAME_BITS_INL_H_
#undef FILMLOOK_TESTS_SAME_BITS_INL_H_
#else
#define FILMLOOK_TESTS_SAME_BITS_INL_H_
#endif

#include <gtest/gtest.h>
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/float_cases.h"

HWY_BEFORE_NAMESPACE();
namespace filmlook::test_support::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Runs `vector` over `inputs` N at a time and `scalar` on each input, and
// expects the same bit pattern lane by lane (float or int32 lanes).
template <class VectorFn, class ScalarFn>
void expectSameBits(const char* what, const std::vector<float>& inputs,
                    VectorFn vector, ScalarFn scalar) {
  using DF = hn::ScalableTag<float>;
  const DF df;
  const hn::RebindToUnsigned<DF> du;
  const size_t n = hn::Lanes(df);
  std::vector<float> padded(inputs);
  padded.resize((inputs.size() + n - 1) / n * n, 0.0f);
  HWY_ALIGN uint32_t got[hn::MaxLanes(df)];
  int failures = 0;
  for (size_t i = 0; i < padded.size(); i += n) {
    hn::Store(hn::BitCast(du, vector(hn::LoadU(df, padded.data() + i))), du,
              got);
    for (size_t j = 0; j < n && i + j < inputs.size(); ++j) {
      const float x = inputs[i + j];
      const uint32_t want = scalar(x);
      if (got[j] != want && ++failures <= 5) {
        ADD_FAILURE() << what << "(" << x << " = 0x" << std::hex << bitsOf(x)
                      << "): vector 0x" << got[j] << ", scalar 0x" << want;
      }
    }
  }
  EXPECT_EQ(failures, 0) << what;
}

}  // namespace filmlook::test_support::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // include guard toggled per target
