#include "finish/module.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <cstdio>
#include <string>

#include "grain/grain_check.h"
#include "grain/grain_hwy.h"
#include "halation/halation_check.h"
#include "halation/halation_hwy.h"
#include "lut3d/lut3d_hwy.h"
#include "runtime/error.h"
#include "script/frame.h"
#include "script/simd.h"

namespace filmlook::finish {
namespace {

[[noreturn]] void refuse(const LaunchArgs& args, const std::string& what) {
  throw Error(std::string(args.kernel) + ": " + what);
}

std::string number(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

void checkPixels(const LaunchArgs& args, const Allocation* a,
                 const char* role) {
  if (a != nullptr && !isPixelElement(a->element())) {
    refuse(args, std::string(role) + " allocation does not hold Pixels (4 "
                                     "unsigned bytes)");
  }
}

// Where a halation launch finds the glow: nowhere when none is bound or it
// does not hold Pixels (the check refuses both).
struct GlowRows {
  const uint8_t* data = nullptr;
  int64_t stride = 0;
  int32_t width = 0, rows = 0, firstRow = 0;
};

GlowRows glowRows(const Allocation* a) {
  if (a == nullptr || !isPixelElement(a->element())) return {};
  return {a->data(), a->stride(), a->width(), a->rows(), a->firstRow()};
}

// The column taps of `p` for `count` columns: those of the last launch when
// its lattice spacing and count were the same (the taps depend on nothing
// else), so that a picture run band by band makes them once, not once a
// band (for 4000 columns about 50 us a band on one thread).
std::shared_ptr<const grain::GrainAxis> sharedColumns(
    const grain::GrainParams& p, int32_t count) {
  static std::mutex mutex;
  static std::shared_ptr<const grain::GrainAxis> last;
  static float lastCells = 0.0f;
  std::lock_guard<std::mutex> hold(mutex);
  if (last == nullptr || last->count != count ||
      std::bit_cast<uint32_t>(lastCells) !=
          std::bit_cast<uint32_t>(p.cellsPerPixel)) {
    last = grain::makeColumns(p.cellsPerPixel, p.invCellsPerPixel, count);
    lastCells = p.cellsPerPixel;
  }
  return last;
}

}  // namespace

grain::GrainParams grainParams(const Variables& v) {
  grain::GrainSettings s;
  s.strength = v.grainStrength;
  s.size = v.grainSize;
  s.colour = v.grainColour;
  s.seed = static_cast<uint32_t>(v.grainSeed);
  s.shadows = v.grainShadows;
  s.midtones = v.grainMidtones;
  s.highlights = v.grainHighlights;
  return grain::makeGrainParams(s, v.frameWidth, v.frameHeight, 0);
}

halation::HalationParams halationParams(const Variables& v) {
  const GlowRows g = glowRows(v.halationGlow);
  const float s = v.halationStrength;
  // Out of [0, 1] (or NaN) the strength is refused by the check; keep it
  // visible to it as above full.
  const uint32_t strength =
      s >= 0.0f && s <= 1.0f ? halation::halationStrength(s)
                             : halation::kFullStrength + 1;
  return {strength, g.data, g.stride, g.width, g.rows, g.firstRow};
}

lut3d::Params lut3dParams(const Variables& v) {
  const Allocation* a = v.lut3dTable;
  // Only a one-dimensional Pixel allocation aligned to 8 bytes is a table
  // (the check refuses any other as empty).
  if (a == nullptr || !isPixelElement(a->element()) || a->rows() != 1 ||
      reinterpret_cast<uintptr_t>(a->data()) % alignof(lut3d::Entry) != 0) {
    return {nullptr, v.lut3dSize, 0};
  }
  return {reinterpret_cast<const lut3d::Entry*>(a->data()), v.lut3dSize,
          static_cast<size_t>(a->width()) / 2};
}

void checkLut3dLaunch(const lut3d::Params& p, const LaunchArgs& args) {
  checkPixels(args, args.in, "the input");
  checkPixels(args, args.out, "the output");
  if (p.table == nullptr) {
    refuse(args,
           "lut3dTable is empty or not one row of Pixels aligned to 8 "
           "bytes; bind the table (lut3d::prepareTable, 2 Pixels an "
           "entry)");
  }
  lut3d::checkLut3d(args.kernel, p);
}

void checkGrainLaunch(grain::GrainParams& p, const LaunchArgs& args) {
  checkPixels(args, args.in, "the input");
  checkPixels(args, args.out, "the output");
  if (p.width < 1 || p.height < 1) {
    refuse(args, "frameWidth " + std::to_string(p.width) + " x frameHeight " +
                     std::to_string(p.height) +
                     ": set the picture's size, at least 1 x 1");
  }
  const grain::GrainSettings& s = p.settings;
  if (!(s.size > 0.0f) || !std::isfinite(s.size)) {
    refuse(args, "grainSize " + number(s.size) + " is not above 0");
  }
  if (!std::isfinite(s.strength) || !std::isfinite(s.colour) ||
      !(s.colour >= 0.0f && s.colour <= 1.0f)) {
    refuse(args, "grainStrength " + number(s.strength) + " or grainColour " +
                     number(s.colour) +
                     " is not finite (grainColour: 0 to 1)");
  }
  // Taps for the launch's columns only (a launch wider than the frame is
  // refused below), shared with the launch before when they are the same.
  p = grain::makeGrainParams(s, p.width, p.height, 0);
  if (p.cellsPerPixel > 0.0f && p.cellsPerPixel <= grain::kMaxCellsPerPixel) {
    p.columns = sharedColumns(p, std::min(args.width, p.width));
  }
  grain::checkGrain(args.kernel, p, args.width, args.firstRow, args.rows);
}

void checkHalationLaunch(const halation::HalationParams& p,
                         const LaunchArgs& args) {
  checkPixels(args, args.in, "the input");
  checkPixels(args, args.out, "the output");
  if (p.glow == nullptr) {
    refuse(args, "halationGlow is empty or does not hold Pixels; bind the "
                 "glow image");
  }
  if (p.strength > halation::kFullStrength) {
    refuse(args, "halationStrength is outside 0 to 1");
  }
  halation::checkHalation(args.kernel, p, args.width, args.firstRow, args.rows);
}

namespace {

using grain::GrainParams;
using halation::HalationParams;
using lut3d::Params;
using script::dispatchRow;
using script::KernelEntry;
using script::launchKernel;

constexpr uint32_t kPixelsInPlace =
    SIG_INPUT | SIG_OUTPUT | SIG_X | SIG_Y | SIG_KERNEL;

const KernelEntry kKernels[] = {
    {"root", 0, nullptr},
    {"grain", kPixelsInPlace,
     &launchKernel<
         Variables, GrainParams, &grainParams, &checkGrainLaunch,
         &dispatchRow<GrainParams, &grain::grain_row, &grain::grain_row_simd>>},
    {"halation", kPixelsInPlace,
     &launchKernel<Variables, HalationParams, &halationParams,
                   &checkHalationLaunch,
                   &dispatchRow<HalationParams, &halation::halation_row,
                                &halation::halation_row_simd>>},
    {"lut3d", kPixelsInPlace,
     &launchKernel<
         Variables, Params, &lut3dParams, &checkLut3dLaunch,
         &dispatchRow<Params, &lut3d::lut3d_row, &lut3d::lut3d_row_simd>>},
};

const script::ModuleFrame& frame() {
  static const script::ModuleFrame f =
      FILMLOOK_MODULE_FRAME(Variables, FILMLOOK_FINISH_VARIABLES, kKernels);
  return f;
}

}  // namespace

std::span<const char> descriptorText() { return frame().descriptorText(); }

const ModuleDef& moduleDef() { return frame().def(); }

}  // namespace filmlook::finish
