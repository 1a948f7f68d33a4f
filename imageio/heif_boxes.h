// A small reader of a HEIF/AVIF file's box structure for the one thing
// libheif (1.15) does not tell before it decodes: how large each picture is
// that it allocates to decode the primary image. Its handle gives the
// primary item's 'ispe', but an overlay ('iovl') or grid allocates the
// canvas its payload declares, each tile or overlay input (hidden items the
// API does not reach) its own, a coded picture what its stream's sequence
// parameters say before any crop, and an alpha item the same again.
//
// Reads ftyp's sibling 'meta' and in it pitm, iinf/infe, iloc, idat, iref
// and iprp (ipco: ispe, auxC, hvcC, av1C; ipma) as libheif does: the first
// box of each kind but ipma, whose boxes are joined; an item's first infe,
// iloc and ipma entry and its first dimg reference. Every length is checked
// against the bytes, and no allocation is larger than the file. Pixels are
// never decoded.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace filmlook::imageio::internal {

struct HeifPicture {
  uint32_t item = 0;
  uint32_t type = 0;  // the item type's four characters, big-endian
  // What libheif allocates for it (before any crop, rotation or mirror):
  // for a coded item ('hvc1', 'av01') the largest of its ispe and of the
  // sizes its stream's HEVC sequence parameter sets or AV1 sequence headers
  // declare (in hvcC or av1C and in the item's data), for a 'grid' or
  // 'iovl' the canvas.
  uint64_t width = 0;
  uint64_t height = 0;
  // Decoded as (part of) a grid's tile, of which libheif decodes several
  // at once.
  bool inTile = false;
};

// Every picture libheif decodes for the primary item: the item itself, the
// inputs of derived items ('grid', 'iovl', 'iden') through all levels, and
// the alpha items ('auxl' with an alpha type) of each (an item both in a
// tile and elsewhere is listed twice). Throws Error
// "<name>: corrupt HEIF data: <why>" when the boxes do not hold together:
// a length past its box, no meta, pitm, iinf or iloc, a derived item
// reaching itself or nested more than 16 deep, an input that is not an
// image, an item's data longer than the file, a coded item with no size,
// a grid or overlay payload cut short.
std::vector<HeifPicture> heifPictures(std::span<const uint8_t> file,
                                      std::string_view name);

}  // namespace filmlook::imageio::internal
