/*
 * Tests a film_base launch before its rows run, throwing at the first fault found. The input and
 * output come first, then both blur images, then the curve table, and each helper tests for null
 * before it looks at element size and extent. Extents are compared in picture rows, so a launch
 * over a band can use blur images that hold only that band.
 */
#include "film/film_base_check.h"

#include <string>

#include "runtime/error.h"

namespace filmlook::film {
namespace {

// Texel 2 * 255 of the curve table is the last one film_base reads.
constexpr int32_t kCurveTexels = 511;

[[noreturn]] void refuse(const LaunchArgs& args, const std::string& what) {
  throw Error(std::string(args.kernel) + ": " + what);
}

// Stricter than checkTexelSize: the element must be a Pixel by type and kind, where blur images
// and the curve table only need 4-byte texels.
void checkPixels(const LaunchArgs& args, const Allocation* a,
                 const char* role) {
  if (a == nullptr) refuse(args, std::string("no ") + role + " allocation");
  if (!isPixelElement(a->element())) {
    refuse(args, std::string(role) + " allocation has " +
                     std::to_string(a->elementSize()) + "-byte elements of type " +
                     std::to_string(a->dataType()) + ", kind " +
                     std::to_string(a->dataKind()) +
                     "; it must hold Pixels (4 unsigned bytes)");
  }
}

// Handing back a reference lets the callers go on without a null test.
const Allocation& bound(const LaunchArgs& args, const Allocation* a,
                        const char* name) {
  if (a == nullptr) refuse(args, std::string(name) + " is empty; bind an allocation");
  return *a;
}

void checkTexelSize(const LaunchArgs& args, const Allocation& a,
                    const char* name) {
  if (a.elementSize() != 4) {
    refuse(args, std::string(name) + " has " + std::to_string(a.elementSize()) +
                     "-byte texels; it must hold 4-byte Pixels");
  }
}

void checkBlur(const LaunchArgs& args, const Allocation* a, const char* name) {
  const Allocation& blur = bound(args, a, name);
  checkTexelSize(args, blur, name);
  // One past the last launched row, hence the end - 1 in the message: firstRow 100 with 50 rows
  // gives 150, reported as rows 100 to 149.
  const int32_t end = args.firstRow + args.rows;
  // When image and launch both start at row 0, plain sizes explain the refusal best. Bands and
  // windows fall through to the next test, whose message names picture rows.
  if (blur.firstRow() == 0 && args.firstRow == 0 &&
      (blur.width() < args.width || blur.rows() < args.rows)) {
    refuse(args, std::string(name) + " is " + std::to_string(blur.width()) +
                     " x " + std::to_string(blur.rows()) +
                     " texels, smaller than the launch's " +
                     std::to_string(args.width) + " x " +
                     std::to_string(args.rows));
  }
  if (blur.width() < args.width || !blur.coversRows(args.firstRow, end)) {
    refuse(args, std::string(name) + " is " + std::to_string(blur.width()) +
                     " texels wide over picture rows " +
                     std::to_string(blur.firstRow()) + " to " +
                     std::to_string(blur.firstRow() + blur.rows() - 1) +
                     "; the launch reads " + std::to_string(args.width) +
                     " columns of rows " + std::to_string(args.firstRow) +
                     " to " + std::to_string(end - 1));
  }
}

void checkCurve(const LaunchArgs& args, const Allocation* table) {
  const Allocation& curve = bound(args, table, "curveLookupTexture");
  checkTexelSize(args, curve, "curveLookupTexture");
  // Width alone is enough, as film_base reads the table from its first row only, and level 255
  // lands on texel 510.
  if (curve.width() < kCurveTexels) {
    refuse(args, "curveLookupTexture holds " + std::to_string(curve.width()) +
                     " texels in its first row; it needs at least " +
                     std::to_string(kCurveTexels));
  }
}

}  // namespace

void checkFilmBaseLaunch(const FilmBaseParams& p, const LaunchArgs& args) {
  checkPixels(args, args.in, "input");
  checkPixels(args, args.out, "output");
  checkBlur(args, p.blurLookupTexture1, "blurLookupTexture1");
  checkBlur(args, p.blurLookupTexture2, "blurLookupTexture2");
  checkCurve(args, p.curveLookupTexture);
}

}  // namespace filmlook::film
