// Reading and editing EXIF and XMP with Exiv2, in memory. Exiv2 throws on
// malformed data; these functions do not: a payload Exiv2 cannot read (or in
// which it finds no tag) reads as absent and is never rewritten. Calls into
// Exiv2 are serialised behind one lock (its XMP toolkit keeps global state).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "imageio/imageio.h"

namespace filmlook::imageio::internal {

// EXIF's orientation tag, else XMP's tiff:Orientation, when it holds 1..8;
// otherwise 1.
int orientationOf(const Metadata& meta);

// The density that EXIF's XResolution, YResolution and ResolutionUnit give
// (unit inch when the tag is absent, as EXIF says), when both are positive.
std::optional<Density> exifDensity(const Metadata& meta);

// Sets each orientation tag present in EXIF and XMP to 1.
void resetOrientation(Metadata& meta);

// What the output's pixels are.
struct PixelFacts {
  int32_t width = 0, height = 0;
  // Give EXIF its own payload, for the density, when there is none.
  bool makeExifForDensity = false;
};

// Makes EXIF and XMP describe the pixels (see encode() in imageio.h).
void describePixels(Metadata& meta, const PixelFacts& facts);

// The EXIF of a TIFF file (its first page's descriptive tags and its EXIF,
// GPS and interoperability directories) as an EXIF payload; the tags that
// lay out the picture's data, its ICC profile and XMP packet are left out.
// Empty when Exiv2 cannot read the file or finds none.
std::vector<uint8_t> exifOfTiffFile(std::span<const uint8_t> file);

// `file`, a TIFF written by libtiff, with the tags of `exif` and the packet
// `xmp` added by Exiv2 (the picture's own layout tags are kept as they are).
// Empty when Exiv2 cannot do it.
std::vector<uint8_t> tiffWithExif(const std::vector<uint8_t>& file,
                                  std::span<const uint8_t> exif,
                                  std::span<const uint8_t> xmp);

}  // namespace filmlook::imageio::internal
