// Shrinking a picture by area averaging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "look/image16.h"
#include "runtime/allocation.h"

namespace filmlook::look {

// `picture` (Pixels) shrunk to width x height (each at least 1 and at most
// the picture's) by area averaging: every output pixel is the mean of the
// picture over the rectangle it covers, partly covered pixels weighed by
// their share, in exact integer arithmetic rounded to 8.8 fixed point. Rows
// are shared out over `threads` threads (0: all); the result does not
// depend on the count. With `opaque`, *opaque tells whether every alpha of
// the picture is 255 (seen on the way, at no extra pass).
Image16 areaDownscale(const Allocation& picture, int32_t width, int32_t height,
                      int threads, bool* opaque = nullptr);

// The same reduction with every pixel weighed by its alpha: channel A is
// the mean alpha as above, and R, G, B the means of colour x alpha / 255
// (premultiplied colour, 8.8 fixed point, never above A). A pixel of alpha
// 0 adds nothing, whatever colour it holds. Of a picture whose alpha is 255
// everywhere it gives areaDownscale()'s bytes.
Image16 areaDownscalePremultiplied(const Allocation& picture, int32_t width,
                                   int32_t height, int threads,
                                   bool* opaque = nullptr);

// Row y (0 .. srcH - 1) of a srcW x srcH picture of Pixels as 4 srcW bytes:
// a pointer to the row where it is held as such, or else the row written to
// `scratch` (4 srcW bytes the caller of the source gives) and `scratch`
// returned. Called on several threads at once, each with its own scratch.
using PixelRows = std::function<const uint8_t*(int32_t y, uint8_t* scratch)>;

// areaDownscale() and areaDownscalePremultiplied() of the srcW x srcH
// picture whose rows `rows` gives (a picture held in another layout): the
// same bytes, on `threads` threads (0: all).
Image16 areaDownscaleRows(int32_t srcW, int32_t srcH, const PixelRows& rows,
                          int32_t width, int32_t height, int threads,
                          bool* opaque = nullptr);
Image16 areaDownscalePremultipliedRows(int32_t srcW, int32_t srcH,
                                       const PixelRows& rows, int32_t width,
                                       int32_t height, int threads,
                                       bool* opaque = nullptr);

// Either reduction, or both, of a srcW x srcH picture whose rows come top
// to bottom a few at a time (a picture being decoded): the bytes of
// areaDownscale() and areaDownscalePremultiplied() of the whole picture,
// however the rows are grouped. It holds a few rows of sums (up to 24 bytes
// a source column of each reduction) besides the results, and runs on the
// caller's thread.
class AreaReducer {
 public:
  struct Kinds {
    bool plain = true;
    bool premultiplied = false;
  };
  // Throws Error for the sizes the whole-picture functions refuse.
  AreaReducer(int32_t srcW, int32_t srcH, int32_t width, int32_t height,
              Kinds kinds);
  ~AreaReducer();
  AreaReducer(const AreaReducer&) = delete;
  AreaReducer& operator=(const AreaReducer&) = delete;

  // The next `count` rows of the picture, row i at rows + i x stride (4 srcW
  // bytes each). Throws Error for more rows than remain.
  void add(const uint8_t* rows, size_t stride, int32_t count);
  int32_t rowsSeen() const { return seen_; }
  // Whether every alpha byte seen so far is 255.
  bool opaque() const { return alpha_ == 255; }
  // The results, once every row has come; each can be taken once. Throw
  // Error while rows are missing or for a kind not asked for.
  Image16 takePlain();
  Image16 takePremultiplied();

 private:
  struct State;
  int32_t srcW_, srcH_;
  int32_t seen_ = 0;
  uint32_t alpha_ = 255;
  std::unique_ptr<State> state_;
};

}  // namespace filmlook::look
