// Resize geometry strings in the form image tools use.
#pragma once

#include <cstdint>
#include <string_view>

namespace filmlook::look {

// A parsed geometry:
//   WxH     fit inside W x H, keeping the aspect ratio
//   Wx      width W, height to keep the aspect ratio (xH likewise)
//   WxH!    exactly W x H, ignoring the aspect ratio
//   P%      scale both sides by P percent (up to two decimals)
// followed by at most one of
//   >       only shrink: leave a picture that already fits alone
//   <       only enlarge: leave a picture that is not smaller alone
// Sides are 1 to kMaxSide, percentages above 0 up to 10000.
struct Geometry {
  int32_t width = 0;       // 0: not given
  int32_t height = 0;      // 0: not given
  int32_t percent100 = 0;  // hundredths of a percent; 0: not a percentage
  bool exact = false;      // '!'
  bool shrinkOnly = false;
  bool enlargeOnly = false;

  static constexpr int32_t kMaxSide = 65535;
};

// Throws Error "resize geometry \"TEXT\": reason".
Geometry parseGeometry(std::string_view text);

struct PictureSize {
  int32_t width;
  int32_t height;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The size a picture of `from` gets. A side computed from the aspect ratio
// is rounded to the nearest whole pixel (halves up) and is at least 1. The
// result may exceed kMaxSide for a percentage above 100; the caller bounds
// the pixel count.
PictureSize resizedSize(const Geometry& g, PictureSize from);

}  // namespace filmlook::look
