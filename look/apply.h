// The film look of a whole picture: the host pipeline around the module's
// three kernels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/script.h"
#include "look/area_downscale.h"
#include "look/image16.h"
#include "look/settings.h"
#include "look/style.h"
#include "runtime/allocation.h"

namespace filmlook::look {

// One band of rows of the picture being graded, as a band stage sees it.
struct Band {
  // The output: the whole picture, or in a look whose rows come from a
  // source (applyRows()) a window holding this band's rows only; either way
  // rows y0 .. y1 - 1 are this band's, addressed by their picture rows.
  Allocation& picture;
  int32_t y0;
  int32_t y1;
  // One thread (the worker's own) and the run's span limit: for the
  // stage's own launches and host loops.
  const LaunchOptions& launch;
};

// A per-pixel stage of the look that runs on every band after film_base
// (grain, halation, a 3-D LUT...). It receives the band's rows of the output
// as film_base left them (alpha 255; the input's alpha comes back after the
// last stage) and changes them in place. A stage must give each row the
// same bytes whatever the band division: a row may depend on its own y and
// on tables the stage made before the run (a stage that needs its
// neighbours makes its own small copies first, as the blurs do), never on
// which rows share its band. On a band the stages run in list order; bands
// run at once on several workers, each with a Script instance of its own
// (film_base's variables set as for the run), which is the `script` a stage
// gets: it may bind variables of it and launch its kernels (with
// LaunchOptions::rows = {y0, y1}), never touch another band's rows. A stage
// that throws stops the bands not yet started and apply() rethrows; the
// output is then partly graded.
using BandStage = std::function<void(Script& script, const Band& band)>;

// How the full-size part of the look is cut into bands.
struct BandOptions {
  // Rows a band; 0: chosen so that a band's working set stays in the cores'
  // L2 caches. The bytes never depend on it.
  int32_t rows = 0;
  // Run on every band after film_base, in order.
  std::vector<BandStage> stages;
};

// Gives `input` the film look of `settings` and writes it to `output`.
// Both are W x H allocations of Pixels (4 unsigned bytes, rows of any
// stride); they may be the same allocation, which saves W x H x 4 bytes.
// The style is looked up in `styles`.
//
// Stages:
//  1. The two small blurs: `input` area-averaged to a longer side of
//     kBlurSide and blurred with two Gaussian radii that follow the
//     picture's longer side and the blur-radius setting (host code). When
//     any alpha is below 255 each pixel counts in proportion to its alpha
//     (Coverage::kByAlpha), so the colour under transparent pixels never
//     shows in the blurs.
//  2. The tone-curve table: createLookupTable over the brightness row of
//     the brightness setting and the style's row of the style tables,
//     cross-faded by the fade setting.
//  3. Band by band (BandOptions): the band's rows of both blur images,
//     enlarged from the small blurs to W x H (look/enlarge.h: bilinear, in
//     fixed point) into band-sized scratch; film_base over the band's rows
//     (a launch with LaunchOptions::rows = {y0, y1}, each element as a
//     whole-picture launch makes it) with overWm1 = 1/(W - 1),
//     overHm1 = 1/(H - 1), the vignette stretch of the settings (automatic:
//     width and height over the longer side, which keeps the vignette round
//     in the picture), the vignette, glow, blur-mix and saturation settings
//     (saturation times the style's own); the band stages: the style's 3-D
//     LUT when it has one (lut3d over the band, mixed with the picture
//     before it by the lut-strength setting, look/lut3d_stage.h), halation
//     (its glow, made from the small blurs' reduction of the picture,
//     enlarged as they are for the band's rows; a band whose glow rows are
//     all dark is left as it is) and grain when the settings
//     or the style ask for them, then the caller's; then, where the input
//     has any alpha below 255, the input's alpha copied back into the band.
//
// A picture one pixel wide has overWm1 = 0 and a horizontal stretch of 0:
// its column lies on the vertical centre line (film_base would place it at
// the left edge, and 1/(W - 1) would make its position NaN). One pixel high
// likewise.
//
// Holds script.lock() while it builds the tone table and sets film_base's
// variables (stage 2); the bands run on up to launch.threads workers, each
// with instances of the modules of its own (made for the run, so no worker
// waits for another's launches) and one band's scratch, taking bands in
// turn. The reference variables it binds on `script` are emptied before it
// returns, so the module holds none of its memory; the float and integer
// variables keep the values of this run. Memory beyond input and output:
// the small blurs, glow and tables, and per worker two blur bands and the
// glow's (4 bytes a pixel of the band each) and, in place with
// transparency, its alpha; no full-size intermediate image.
//
// Throws Error before any launch for settings outside their ranges, an
// unknown style, allocations that are not Pixels, or output of another size.
// The result is the same for every thread count and band height.
void apply(Script& script, const Allocation& input, Allocation& output,
           const Settings& settings,
           const StyleBook& styles = StyleBook::builtin(),
           const LaunchOptions& launch = {}, const BandOptions& bands = {});

// In place.
inline void apply(Script& script, Allocation& image, const Settings& settings,
                  const StyleBook& styles = StyleBook::builtin(),
                  const LaunchOptions& launch = {},
                  const BandOptions& bands = {}) {
  apply(script, image, image, settings, styles, launch, bands);
}

// What the look takes from the whole picture before its bands: its area
// reductions to the small blurs' size (look/small_blurs.h), the blurs' and
// the halation glow's starting point.
struct PictureReductions {
  int32_t width = 0;  // of the picture
  int32_t height = 0;
  Image16 plain;          // areaDownscale() to smallBlurSize()
  Image16 premultiplied;  // areaDownscalePremultiplied(); only if transparent
  bool transparent = false;  // any alpha below 255
};

// Of a picture in memory, on up to `threads` threads (0: all).
PictureReductions reducePicture(const Allocation& picture, int threads);
// The same bytes of a width x height picture held in another layout, whose
// rows `rows` gives (look/area_downscale.h).
PictureReductions reducePicture(int32_t width, int32_t height,
                                const PixelRows& rows, int threads);

// Of a picture whose rows come top to bottom a few at a time (a first
// decoding pass), on the caller's thread. Which reductions it needs is not
// known before the last row: with `mayHaveAlpha` both are made in the one
// pass, without it (a JPEG) the plain one only, and a picture that turns
// out transparent is then refused by finish().
class PictureReducer {
 public:
  PictureReducer(int32_t width, int32_t height, bool mayHaveAlpha);
  ~PictureReducer();
  PictureReducer(const PictureReducer&) = delete;
  PictureReducer& operator=(const PictureReducer&) = delete;
  // The next `count` rows, row i at rows + i x stride (RGBA, 4 width bytes).
  void add(const uint8_t* rows, size_t stride, int32_t count);
  // After the last row; reducePicture()'s bytes.
  PictureReductions finish();

 private:
  int32_t width_, height_;
  bool mayHaveAlpha_;
  std::unique_ptr<AreaReducer> reducer_;
};

// Where the rows of applyRows() come from and go to.
struct RowFlow {
  // Writes the picture's rows y0 .. y0 + count - 1 to rows (row i at rows +
  // i x stride, RGBA, 4 width bytes each). Called for the bands in order,
  // one call at a time (on whichever worker takes the band).
  std::function<void(uint8_t* rows, size_t stride, int32_t y0, int32_t count)>
      source;
  // Takes the finished rows y0 .. y0 + count - 1 (the look given, the
  // input's alpha back). Called for the bands in order, one call at a time,
  // by the worker that finds the next band finished while the others grade
  // the bands after it; null: none.
  std::function<void(const uint8_t* rows, size_t stride, int32_t y0,
                     int32_t count)>
      sink;
  // With a source, optional: takes each band's finished rows on the worker
  // that graded it, as soon as it is graded (bands in any order, several
  // at once), to keep them where the source read them from. The worker's
  // buffer then serves its next band at once, so that no worker waits for
  // the sink, and the sink is called (in order, as ever) with null rows and
  // a stride of 0: it takes the rows from where the store kept them.
  std::function<void(const uint8_t* rows, size_t stride, int32_t y0,
                     int32_t count)>
      store;
};

// The look of apply() in bands whose rows come from `picture` (graded in
// place) or, when it is null, from flow.source into band-sized buffers,
// and go to flow.sink in order as bands finish: the sink's rows are
// apply()'s bytes for every band height and thread count. `reduced` are
// the picture's reductions (reducePicture() or PictureReducer). Besides
// apply()'s memory, without a picture up to three band buffers a worker
// (one with flow.store).
// Throws as apply() does, and Error for reductions of another size than
// the picture or missing; an exception from the source or sink stops the
// bands not yet started and is rethrown.
void applyRows(Script& script, const PictureReductions& reduced,
               Allocation* picture, const RowFlow& flow,
               const Settings& settings,
               const StyleBook& styles = StyleBook::builtin(),
               const LaunchOptions& launch = {},
               const BandOptions& bands = {});

}  // namespace filmlook::look
