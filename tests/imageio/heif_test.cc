// HEIC and AVIF through libheif: sniffing, round trips, the fixtures made
// with heif-enc (metadata, 10 and 12 bits, alpha), the file's own rotation
// applied once, and hostile files.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "imageio/imageio.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::errorOf;
using fixture::makeExif;
using fixture::makeIcc;
using fixture::makeXmp;
using fixture::readBytes;

constexpr Format kHeifFormats[] = {Format::kHeic, Format::kAvif};

// A smooth picture (lossy coders keep it close): colour ramps, alpha a
// ramp too when `alpha`.
Image smoothPicture(int32_t w, int32_t h, bool alpha) {
  Image img;
  img.hasAlpha = alpha;
  img.pixels = Allocation::create(Element::pixel(), w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = img.pixels->at(x, y);
      p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      p[2] = 96;
      p[3] = alpha ? static_cast<uint8_t>(255 - x * 200 / (w - 1)) : 255;
    }
  }
  return img;
}

// Mean absolute difference over the channels named (3: RGB, 4: RGBA).
double meanDifference(const Image& a, const Image& b, int channels) {
  double sum = 0;
  for (int32_t y = 0; y < a.height(); ++y) {
    for (int32_t x = 0; x < a.width(); ++x) {
      for (int c = 0; c < channels; ++c) {
        sum += std::abs(a.pixels->at(x, y)[c] - b.pixels->at(x, y)[c]);
      }
    }
  }
  return sum / (double(a.width()) * a.height() * channels);
}

std::vector<uint8_t> ftyp(const char* major,
                          std::vector<const char*> compatible) {
  std::vector<uint8_t> box = {0, 0, 0, 0, 'f', 't', 'y', 'p'};
  box.insert(box.end(), major, major + 4);
  box.insert(box.end(), {0, 0, 0, 0});
  for (const char* b : compatible) box.insert(box.end(), b, b + 4);
  box[3] = static_cast<uint8_t>(box.size());
  return box;
}

TEST(Heif, SniffedFromTheFileTypeBrands) {
  struct Case {
    const char* major;
    std::vector<const char*> compatible;
    const char* format;  // "" for none
  };
  for (const Case& c : {Case{"heic", {"mif1", "heic"}, "HEIC"},
                        Case{"heix", {}, "HEIC"},
                        Case{"mif1", {"mif1", "heic"}, "HEIC"},
                        Case{"avif", {"mif1", "avif"}, "AVIF"},
                        Case{"avis", {}, "AVIF"},
                        Case{"mif1", {"miaf", "avif"}, "AVIF"},
                        Case{"isom", {"mp41"}, ""},
                        Case{"qt  ", {}, ""}}) {
    SCOPED_TRACE(std::string(c.major));
    const std::vector<uint8_t> head = ftyp(c.major, c.compatible);
    if (c.format[0] == '\0') {
      EXPECT_EQ(errorOf([&] { sniffFormat(head, "x"); }),
                "x: not a JPEG, PNG, WebP, TIFF, HEIC or AVIF file");
    } else {
      EXPECT_EQ(formatName(sniffFormat(head, "x")), c.format);
    }
  }
  for (const auto& [path, format] :
       {std::pair{"a.heic", Format::kHeic}, std::pair{"a.HEIF", Format::kHeic},
        std::pair{"b.avif", Format::kAvif}}) {
    EXPECT_EQ(formatFromPath(path), format) << path;
  }
}

TEST(Heif, RoundTripKeepsSizeAlphaMetadataAndStaysClose) {
  const Metadata meta{makeExif(1), makeXmp(400), makeIcc(560)};
  for (Format f : kHeifFormats) {
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(std::string(formatName(f)) + (alpha ? " alpha" : ""));
      Image img = smoothPicture(48, 32, alpha);
      img.meta = meta;
      EncodeOptions o;
      o.writeAlpha = alpha;
      o.chroma = EncodeOptions::Chroma::k444;
      const std::vector<uint8_t> file = encode(img, f, o);
      EXPECT_EQ(sniffFormat(file, "x"), f);
      const ImageInfo info = probe(file, "x");
      EXPECT_EQ(info.width, 48);
      EXPECT_EQ(info.height, 32);
      EXPECT_EQ(info.hasAlpha, alpha);
      const Image back = decode(file, "x");
      ASSERT_EQ(back.width(), 48);
      ASSERT_EQ(back.height(), 32);
      EXPECT_EQ(back.hasAlpha, alpha);
      EXPECT_LT(meanDifference(img, back, alpha ? 4 : 3), 3.0);
      EXPECT_EQ(back.meta.exif, meta.exif);
      EXPECT_EQ(back.meta.xmp, meta.xmp);
      EXPECT_EQ(back.meta.icc, meta.icc);
    }
  }
}

TEST(Heif, QualityAndSpeedChangeTheFileAndAreChecked) {
  const Image img = smoothPicture(64, 48, false);
  for (Format f : kHeifFormats) {
    SCOPED_TRACE(formatName(f));
    EncodeOptions low, high, fast;
    low.quality = 20;
    high.quality = 95;
    fast.speed = 9;
    EXPECT_LT(encode(img, f, low).size(), encode(img, f, high).size());
    EXPECT_NE(encode(img, f, fast), encode(img, f));
    EncodeOptions bad;
    bad.speed = 10;
    EXPECT_EQ(errorOf([&] { encode(img, f, bad); }),
              "speed 10 is out of range (0 to 9)");
    EncodeOptions lossless;
    lossless.lossless = true;
    EXPECT_EQ(errorOf([&] { encode(img, f, lossless); }),
              std::string(formatName(f)) +
                  " cannot be lossless (use .png or .webp)");
    EXPECT_NO_THROW(checkEncoder(f));  // x265 and aom are installed
  }
}

TEST(Heif, PhoneLikeFileKeepsItsExifXmpAndProfile) {
  const Image heic = readImage(fixture::photoPath("phone.heic"));
  const Image rocket = readImage(fixture::photoPath("rocket.jpg"));
  EXPECT_EQ(heic.width(), 96);
  EXPECT_EQ(heic.height(), 64);
  EXPECT_FALSE(heic.hasAlpha);
  EXPECT_EQ(heic.meta.icc, rocket.meta.icc);
  ASSERT_GE(heic.meta.exif.size(), 8u);
  EXPECT_EQ(std::string(heic.meta.exif.begin(), heic.meta.exif.begin() + 4),
            std::string("II*\0", 4));
  const std::string exif(heic.meta.exif.begin(), heic.meta.exif.end());
  EXPECT_NE(exif.find("filmlook"), std::string::npos);
  const std::string xmp(heic.meta.xmp.begin(), heic.meta.xmp.end());
  EXPECT_NE(xmp.find("rocket fixture"), std::string::npos);
  // No rotation box: the EXIF orientation of 6 is not applied, and reset.
  EXPECT_EQ(exifOrientation(heic.meta), 1);
}

TEST(Heif, DeepSamplesAreScaledToEightBitsWithRounding) {
  // The 16-bit source scaled to 8 bits, v * 255 / 65535 rounded, against
  // the 10- and 12-bit HEVC files made from it: within the coder's error.
  const Image source = readImage(fixture::photoPath("deep16.png"));
  for (const char* name : {"deep10.heic", "deep12.heic"}) {
    SCOPED_TRACE(name);
    const Image deep = readImage(fixture::photoPath(name));
    ASSERT_EQ(deep.width(), source.width());
    ASSERT_EQ(deep.height(), source.height());
    EXPECT_LT(meanDifference(source, deep, 3), 2.5);
    // Full scale reaches full scale: the right column is R = 65535.
    EXPECT_GE(deep.pixels->at(63, 16)[0], 250);
    EXPECT_LE(deep.pixels->at(0, 16)[0], 5);
  }
}

TEST(Heif, AlphaPlaneIsRead) {
  const Image source = readImage(fixture::photoPath("ramp.png"));
  const Image avif = readImage(fixture::photoPath("ramp.avif"));
  EXPECT_TRUE(avif.hasAlpha);
  ASSERT_EQ(avif.width(), source.width());
  EXPECT_LT(meanDifference(source, avif, 4), 2.0);
  EXPECT_LE(avif.pixels->at(0, 5)[3], 3);
  EXPECT_GE(avif.pixels->at(63, 5)[3], 252);
}

// An HEVC file written by libheif itself from `stored` (RGB), with the
// orientation and nclx colour description given, and EXIF when not empty.
std::vector<uint8_t> heifFile(const Image& stored, heif_orientation turn,
                              heif_color_profile_nclx* nclx,
                              const std::vector<uint8_t>& exif) {
  const int w = stored.width(), h = stored.height();
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  EXPECT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC,
                                                &encoder)
                .code,
            heif_error_Ok);
  heif_encoder_set_lossy_quality(encoder, 95);
  heif_encoder_set_parameter_string(encoder, "chroma", "444");
  heif_image* image = nullptr;
  heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                    &image);
  heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::memcpy(plane + y * stride + 3 * x, stored.pixels->at(x, y), 3);
    }
  }
  if (nclx) heif_image_set_nclx_color_profile(image, nclx);
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = turn;
  // libheif leaves the nclx box out of 8-bit files unless told otherwise.
  options->macOS_compatibility_workaround_no_nclx_profile = 0;
  heif_image_handle* handle = nullptr;
  EXPECT_EQ(
      heif_context_encode_image(ctx, image, encoder, options, &handle).code,
      heif_error_Ok);
  if (!exif.empty()) {
    heif_context_add_exif_metadata(ctx, handle, exif.data(),
                                   static_cast<int>(exif.size()));
  }
  std::vector<uint8_t> file;
  heif_writer writer{1, [](heif_context*, const void* data, size_t size,
                           void* out) {
                       auto* f = static_cast<std::vector<uint8_t>*>(out);
                       const auto* p = static_cast<const uint8_t*>(data);
                       f->insert(f->end(), p, p + size);
                       return heif_error{heif_error_Ok,
                                         heif_suberror_Unspecified, ""};
                     }};
  EXPECT_EQ(heif_context_write(ctx, &writer, &file).code, heif_error_Ok);
  heif_image_handle_release(handle);
  heif_encoding_options_free(options);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(ctx);
  return file;
}

// A file whose rotation box turns its stored 40 x 24 picture a quarter
// clockwise, with EXIF orientation 6 as well: turned once.
TEST(Heif, RotationBoxIsAppliedOnceAndExifOrientationReset) {
  const Image stored = smoothPicture(40, 24, false);
  const std::vector<uint8_t> file = heifFile(
      stored, heif_orientation_rotate_90_cw, nullptr, makeExif(6));
  Image turned = decode(file, "turned.heic");
  ASSERT_EQ(turned.width(), 24);
  ASSERT_EQ(turned.height(), 40);
  EXPECT_EQ(exifOrientation(turned.meta), 1);
  applyOrientation(turned);  // nothing left to apply
  ASSERT_EQ(turned.width(), 24);
  // Turned clockwise: stored (x, y) lands at (23 - y, x).
  double sum = 0;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 40; ++x) {
      for (int c = 0; c < 3; ++c) {
        sum += std::abs(stored.pixels->at(x, y)[c] -
                        turned.pixels->at(23 - y, x)[c]);
      }
    }
  }
  EXPECT_LT(sum / (40 * 24 * 3), 3.0);
}

// Colours described by code points instead of a profile: sRGB's are left
// alone, others become an equivalent ICC profile (which --colour srgb
// converts from), and a curve no profile holds is said once.
TEST(Heif, NclxColourBecomesAProfileUnlessItIsSrgb) {
  Image stored = smoothPicture(32, 16, false);
  struct Case {
    int primaries, transfer;
    ProfileKind kind;
    bool warned;
  };
  for (const Case& c : {Case{1, 13, ProfileKind::kNone, false},
                        Case{9, 13, ProfileKind::kOther, false},
                        Case{12, 13, ProfileKind::kOther, false},
                        Case{1, 1, ProfileKind::kOther, false},
                        Case{9, 16, ProfileKind::kNone, true}}) {
    SCOPED_TRACE(std::to_string(c.primaries) + "/" +
                 std::to_string(c.transfer));
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    heif_nclx_color_profile_set_color_primaries(nclx,
                                                static_cast<uint16_t>(c.primaries));
    heif_nclx_color_profile_set_transfer_characteristics(
        nclx, static_cast<uint16_t>(c.transfer));
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    const std::vector<uint8_t> file =
        heifFile(stored, heif_orientation_normal, nclx, {});
    heif_nclx_color_profile_free(nclx);
    Image img = decode(file, "n.heic");
    EXPECT_EQ(profileKind(img.meta), c.kind);
    EXPECT_EQ(img.warnings.size(), c.warned ? 1u : 0u);
    if (c.kind == ProfileKind::kOther) {
      const Image before = img;
      Image copy = decode(file, "n.heic");
      EXPECT_EQ(convertToSrgb(copy), std::nullopt);
      EXPECT_EQ(profileKind(copy.meta), ProfileKind::kSrgb);
      EXPECT_FALSE(fixture::samePixels(copy, before));
    }
  }
}

TEST(Heif, HostileFilesGiveOneLine) {
  const std::vector<uint8_t> good = readBytes(fixture::photoPath("phone.heic"));
  // Cut short at every 97th byte: an error naming the file, never a crash.
  for (size_t n = 12; n < good.size(); n += 97) {
    const std::span<const uint8_t> prefix(good.data(), n);
    const std::string message = errorOf([&] { decode(prefix, "cut.heic"); });
    EXPECT_EQ(message.rfind("cut.heic: ", 0), 0u) << n << ": " << message;
  }
  // The image's size as its 'ispe' box declares it, raised: refused from
  // the header by the pixel limit, or beyond libheif's bound on a side.
  auto declaring = [&](uint32_t side) {
    std::vector<uint8_t> file = good;
    size_t boxes = 0;
    for (size_t i = 0; i + 16 <= file.size(); ++i) {
      if (std::memcmp(&file[i], "ispe", 4) != 0) continue;
      // ispe: version and flags (4), width (4), height (4).
      for (size_t at : {i + 8, i + 12}) {
        for (int b = 0; b < 4; ++b) {
          file[at + b] = static_cast<uint8_t>(side >> (24 - 8 * b));
        }
      }
      ++boxes;
    }
    EXPECT_GT(boxes, 0u);
    return file;
  };
  EXPECT_EQ(errorOf([&] { decode(declaring(60000), "huge.heic"); }),
            "huge.heic: 60000 x 60000 pixels exceeds the limit of "
            "250000000 (--max-pixels)");
  EXPECT_EQ(errorOf([&] { decode(declaring(100000), "huge.heic"); }),
            "huge.heic: HEIF picture beyond what libheif reads (over 65536 "
            "pixels on a side, or too many items)");
  // Item locations claiming extents far past the file (the EXIF and XMP
  // items' among them): four bytes at a time set to 0xFFFFFFFF across the
  // 'iloc' box give a picture or an Error, and no allocation of their size.
  size_t iloc = 0;
  for (size_t i = 0; i + 4 <= good.size() && !iloc; ++i) {
    if (std::memcmp(&good[i], "iloc", 4) == 0) iloc = i;
  }
  ASSERT_GT(iloc, 4u);
  const size_t ilocSize = size_t{good[iloc - 4]} << 24 |
                          size_t{good[iloc - 3]} << 16 |
                          size_t{good[iloc - 2]} << 8 | good[iloc - 1];
  for (size_t at = iloc + 4; at + 4 <= iloc - 4 + ilocSize; ++at) {
    std::vector<uint8_t> lying = good;
    std::memset(&lying[at], 0xFF, 4);
    try {
      const Image out = decode(lying, "iloc.heic");
      EXPECT_EQ(out.width(), 96) << at;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("iloc.heic: ", 0), 0u) << at;
    }
  }
  // Byte flips: a picture within the limit or an Error.
  uint32_t s = 99;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  DecodeOptions limit;
  limit.maxPixels = 1 << 16;
  for (int trial = 0; trial < 150; ++trial) {
    std::vector<uint8_t> bad = good;
    for (int i = 0; i < 3; ++i) bad[next() % bad.size()] ^= 0x5A;
    try {
      const Image out = decode(bad, "m.heic", limit);
      ASSERT_LE(uint64_t(out.width()) * uint64_t(out.height()),
                limit.maxPixels);
    } catch (const Error&) {
    }
  }
}


// ---- Derived images built by hand around a tile libheif coded ----

using Bytes = std::vector<uint8_t>;

void put(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes box(const char* type, const Bytes& body, int version = -1) {
  Bytes b;
  put(b, 8 + body.size() + (version >= 0 ? 4 : 0), 4);
  b.insert(b.end(), type, type + 4);
  if (version >= 0) put(b, uint64_t(version) << 24, 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The box of `type` in a file libheif wrote (whose boxes are known good).
Bytes findBox(const Bytes& file, const char* type) {
  for (size_t i = 4; i + 4 <= file.size(); ++i) {
    if (std::memcmp(&file[i], type, 4) != 0) continue;
    const size_t size = size_t{file[i - 4]} << 24 | size_t{file[i - 3]} << 16 |
                        size_t{file[i - 2]} << 8 | file[i - 1];
    return Bytes(file.begin() + long(i) - 4, file.begin() + long(i - 4 + size));
  }
  ADD_FAILURE() << type;
  return {};
}

// A coded 96 x 64 picture: its hvcC box and its data (the whole of the
// mdat of a one-picture file libheif wrote).
struct Tile {
  Bytes hvcC, data;
  Image picture;  // as decoded on its own
};

const Tile& tile() {
  static const Tile t = [] {
    const Bytes file = heifFile(smoothPicture(96, 64, false),
                                heif_orientation_normal, nullptr, {});
    const Bytes mdat = findBox(file, "mdat");
    return Tile{findBox(file, "hvcC"), Bytes(mdat.begin() + 8, mdat.end()),
                decode(file, "tile.heic")};
  }();
  return t;
}

struct Derived {
  const char* type = "grid";        // of item 10, the primary
  Bytes payload;                    // item 10's data, in idat
  std::vector<uint16_t> inputs;     // dimg of item 10 (the tile is item 1)
  uint32_t ispe[2] = {192, 64};     // item 10's
  uint32_t tileIspe[2] = {96, 64};  // item 1's
  int tileExtents = 1;              // each the whole of the tile's data
};

// ftyp, mdat (the tile's data), meta: item 1 the hidden tile, item 10 a
// derived image of it.
Bytes derivedFile(const Derived& d) {
  const Bytes ftyp = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i',
                                  'f', '1', 'h', 'e', 'i', 'c'});
  const Bytes mdat = box("mdat", tile().data);
  auto infe = [](uint16_t id, const char* type, bool hidden) {
    Bytes b;
    put(b, id, 2);
    put(b, 0, 2);
    b.insert(b.end(), type, type + 4);
    b.push_back(0);
    Bytes full = box("infe", b, 2);
    full[11] = hidden ? 1 : 0;  // flags
    return full;
  };
  Bytes iinf;
  put(iinf, 2, 2);
  iinf = box("iinf", join({iinf, infe(1, "hvc1", true),
                           infe(10, d.type, false)}), 0);
  Bytes iloc = {0x44, 0x00};  // version 1: 4-byte offsets and lengths
  put(iloc, 2, 2);
  for (const auto& [id, method, extents, offset, length] :
       {std::tuple{1, 0, d.tileExtents, ftyp.size() + 8, tile().data.size()},
        std::tuple{10, 1, 1, size_t{0}, d.payload.size()}}) {
    put(iloc, uint64_t(id), 2);
    put(iloc, uint64_t(method), 2);
    put(iloc, 0, 2);  // data reference
    put(iloc, uint64_t(extents), 2);
    for (int e = 0; e < extents; ++e) {
      put(iloc, offset, 4);
      put(iloc, length, 4);
    }
  }
  Bytes dimg;
  put(dimg, 10, 2);
  put(dimg, d.inputs.size(), 2);
  for (uint16_t i : d.inputs) put(dimg, i, 2);
  auto ispe = [](const uint32_t (&size)[2]) {
    Bytes b;
    put(b, size[0], 4);
    put(b, size[1], 4);
    return box("ispe", b, 0);
  };
  // Properties: 1 hvcC, 2 the tile's ispe, 3 item 10's ispe.
  const Bytes ipco =
      box("ipco", join({tile().hvcC, ispe(d.tileIspe), ispe(d.ispe)}));
  const Bytes ipma = box("ipma", {0, 0, 0, 2, 0, 1, 2, 0x81, 0x02,
                                  0, 10, 1, 0x03}, 0);
  Bytes hdlr(4, 0);
  hdlr.insert(hdlr.end(), {'p', 'i', 'c', 't'});
  hdlr.resize(hdlr.size() + 13, 0);
  const Bytes meta = box(
      "meta", join({box("hdlr", hdlr, 0), box("pitm", {0, 10}, 0), iinf,
                    box("iloc", iloc, 1), box("iref", box("dimg", dimg), 0),
                    box("iprp", join({ipco, ipma})), box("idat", d.payload)}),
      0);
  return join({ftyp, mdat, meta});
}

Bytes gridPayload(uint16_t rows, uint16_t columns, uint32_t w, uint32_t h) {
  Bytes b = {0, 1, uint8_t(rows - 1), uint8_t(columns - 1)};
  put(b, w, 4);
  put(b, h, 4);
  return b;
}

Bytes overlayPayload(uint32_t w, uint32_t h, std::vector<int> xs) {
  Bytes b = {0, 0};
  for (int c = 0; c < 4; ++c) put(b, 0xFFFF, 2);  // background
  put(b, w, 2);
  put(b, h, 2);
  for (int x : xs) {
    put(b, uint16_t(x), 2);
    put(b, 0, 2);
  }
  return b;
}

// A 'grid' or 'iovl' of the tile beside itself on a w x h canvas (which
// its ispe calls 192 x 64).
Derived tileTwice(const char* type, uint32_t w, uint32_t h) {
  Derived d;
  d.type = type;
  d.payload = std::strcmp(type, "grid") == 0 ? gridPayload(1, 2, w, h)
                                             : overlayPayload(w, h, {0, 96});
  d.inputs = {1, 1};
  return d;
}

// A grid and an overlay of the tile beside itself decode to the tile twice
// over, byte for byte; also at a pixel limit of just the canvas, under
// which the grid's tiles are decoded one at a time.
TEST(HeifDerived, GridAndOverlayOfATileDecode) {
  const Image& alone = tile().picture;
  DecodeOptions canvasOnly;
  canvasOnly.maxPixels = 192 * 64;
  for (const auto& [d, options] :
       {std::pair{tileTwice("grid", 192, 64), DecodeOptions{}},
        std::pair{tileTwice("grid", 192, 64), canvasOnly},
        std::pair{tileTwice("iovl", 192, 64), DecodeOptions{}}}) {
    SCOPED_TRACE(std::string(d.type) + " " + std::to_string(options.maxPixels));
    const Image both = decode(derivedFile(d), "two.heic", options);
    ASSERT_EQ(both.width(), 192);
    ASSERT_EQ(both.height(), 64);
    for (int32_t y = 0; y < 64; ++y) {
      for (int32_t half = 0; half < 2; ++half) {
        ASSERT_EQ(std::memcmp(both.pixels->at(96 * half, y),
                              alone.pixels->at(0, y), 96 * 4),
                  0)
            << y;
      }
    }
  }
}

// What libheif allocates beyond the primary's ispe, each above the pixel
// limit: refused from the boxes, before a pixel is decoded (decoding the
// 60000 x 60000 canvases would take over 10 GB).
TEST(HeifDerived, CanvasesInputsAndCodedSizesAreHeldToThePixelLimit) {
  struct Case {
    const char* what;
    Derived file;
    uint64_t limit;
    std::string error;
  };
  Derived bigTile = tileTwice("grid", 192, 64);
  bigTile.tileIspe[0] = bigTile.tileIspe[1] = 5000;
  // The tile's ispe says 16 x 16 but its stream 96 x 64; through an
  // identity item of the same declared size.
  Derived codedSize;
  codedSize.type = "iden";
  codedSize.inputs = {1};
  codedSize.ispe[0] = codedSize.ispe[1] = 16;
  codedSize.tileIspe[0] = codedSize.tileIspe[1] = 16;
  const std::string limit = " pixels exceeds the limit of ";
  for (const Case& c :
       {Case{"grid canvas", tileTwice("grid", 60000, 60000), 250000000,
             "60000 x 60000" + limit + "250000000 (--max-pixels)"},
        Case{"overlay canvas", tileTwice("iovl", 60000, 60000), 250000000,
             "60000 x 60000" + limit + "250000000 (--max-pixels)"},
        Case{"hidden tile", bigTile, 1000000,
             "5000 x 5000" + limit + "1000000 (--max-pixels)"},
        Case{"coded size", codedSize, 96 * 64 - 1,
             "96 x 64" + limit + "6143 (--max-pixels)"}}) {
    SCOPED_TRACE(c.what);
    DecodeOptions options;
    options.maxPixels = c.limit;
    EXPECT_EQ(errorOf([&] { decode(derivedFile(c.file), "d.heic", options); }),
              "d.heic: " + c.error);
  }
  // Within the limit, the stream's size is found out after decoding.
  EXPECT_EQ(errorOf([&] { decode(derivedFile(codedSize), "d.heic"); }),
            "d.heic: corrupt HEIF data: decoded size differs from the header's");
}

// Files whose every ispe is lowered to 16 x 16 while their streams still
// code 96 x 64 (HEVC) and 64 x 32 (AV1, its alpha too): the streams' size
// is held to the pixel limit before decoding.
TEST(HeifDerived, StreamSizesBeyondTheIspeAreHeldToThePixelLimit) {
  for (const auto& [file, size] : {std::pair{"phone.heic", "96 x 64"},
                                   std::pair{"ramp.avif", "64 x 32"}}) {
    SCOPED_TRACE(file);
    Bytes bytes = readBytes(fixture::photoPath(file));
    int lowered = 0;
    for (size_t i = 0; i + 16 <= bytes.size(); ++i) {
      if (std::memcmp(&bytes[i], "ispe", 4) != 0) continue;
      const Bytes sixteen = {0, 0, 0, 16, 0, 0, 0, 16};
      std::copy(sixteen.begin(), sixteen.end(), bytes.begin() + long(i) + 8);
      ++lowered;
    }
    ASSERT_GT(lowered, 0);
    DecodeOptions options;
    options.maxPixels = 2000;
    EXPECT_EQ(errorOf([&] { decode(bytes, "s", options); }),
              "s: " + std::string(size) +
                  " pixels exceeds the limit of 2000 (--max-pixels)");
  }
}

// The fuzzer's overlay: 96 x 64 by its ispe, a 34773 x 54154 canvas by its
// payload (libheif took 3.7 GB for it).
TEST(HeifDerived, FuzzerFoundOverlayIsRefused) {
  Bytes input = readBytes(std::string(FILMLOOK_FUZZ_CORPUS_DIR) +
                          "/fuzz_readers/heic-overlay-canvas");
  input.erase(input.begin());  // the fuzz target's choice of reader
  DecodeOptions options;
  options.maxPixels = 1u << 22;
  EXPECT_EQ(errorOf([&] { decode(input, "fuzz.heic", options); }),
            "fuzz.heic: 34773 x 54154 pixels exceeds the limit of 4194304 "
            "(--max-pixels)");
}

// Boxes that do not hold together, each refused in one line.
TEST(HeifDerived, BrokenStructureIsRefused) {
  Derived loop;
  loop.payload = gridPayload(1, 1, 96, 64);
  loop.inputs = {10};
  Derived notAnImage;
  notAnImage.type = "iden";
  notAnImage.inputs = {7};
  // The tile's data given twice over by two extents: more than the file.
  Derived twice;
  twice.type = "iden";
  twice.inputs = {1};
  twice.tileExtents = 2;
  EXPECT_EQ(errorOf([&] { decode(derivedFile(loop), "l.heic"); }),
            "l.heic: corrupt HEIF data: item 10 is derived from itself");
  EXPECT_EQ(errorOf([&] { decode(derivedFile(notAnImage), "n.heic"); }),
            "n.heic: corrupt HEIF data: item 7 is not an image");
  EXPECT_EQ(errorOf([&] { decode(derivedFile(twice), "t.heic"); }),
            "t.heic: corrupt HEIF data: item 1's data is longer than the file");
}

}  // namespace
}  // namespace filmlook::imageio
