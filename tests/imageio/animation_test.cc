// Animated PNG and WebP: both give their first frame and say so in one
// warning.
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "imageio/imageio.h"
#include "test_support.h"

namespace filmlook::imageio {
namespace {

using fixture::pngChunk;
using fixture::randomImage;
using fixture::samePixels;

// Builds animated PNG and WebP files in memory and checks that decode() returns the first frame
// with one warning giving the frame count, and that stills and single frames give none. The PNG is
// put together chunk by chunk around the compressed data of two ordinary encodes, while the WebP
// files come from libwebp's animation encoder or, for frames smaller than the canvas, its muxer.
// Pixels pass through lossless coding, so the results are compared for equality and not within a
// tolerance.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// fcTL for a whole-canvas frame: sequence, size, offset, delay 1/10 s, no
// disposal or blending.
std::vector<uint8_t> frameControl(uint32_t sequence, const Image& img) {
  std::vector<uint8_t> c;
  put32(c, sequence);
  put32(c, static_cast<uint32_t>(img.width()));
  put32(c, static_cast<uint32_t>(img.height()));
  put32(c, 0);
  put32(c, 0);
  // Delay numerator 1 and denominator 10 as two-byte numbers, then the disposal and blend bytes.
  // With the five 32-bit fields before them this makes the 26 bytes of an fcTL.
  c.insert(c.end(), {0, 1, 0, 10, 0, 0});
  return c;
}

// The IDAT chunks of a PNG file, whole (length, type, data, CRC).
std::vector<uint8_t> idatChunks(const std::vector<uint8_t>& png,
                                std::vector<uint8_t>* data = nullptr) {
  std::vector<uint8_t> out;
  // Starts after the 8-byte PNG signature. An empty chunk takes 12 bytes (length, type, CRC), so
  // the condition keeps the length and type reads inside the file.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t n = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                       uint32_t{png[at + 2]} << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      out.insert(out.end(), png.begin() + at, png.begin() + at + 12 + n);
      // Collects the payload without its framing, because an fdAT chunk carries the same
      // compressed stream under its own type and CRC. Several IDAT chunks run together into one
      // stream.
      if (data) {
        data->insert(data->end(), png.begin() + at + 8,
                     png.begin() + at + 8 + n);
      }
    }
    // The length field counts the data only, so the 12 framing bytes are added: the 13-byte IHDR
    // moves `at` from 8 to 33.
    at += 12 + n;
  }
  return out;
}

// An animated PNG of `frames` frames: `first` as the default image (the
// first frame), then `next` repeated in fdAT chunks.
std::vector<uint8_t> animatedPng(const Image& first, const Image& next,
                                 uint32_t frames) {
  const std::vector<uint8_t> still = encode(first, Format::kPng);
  std::vector<uint8_t> nextData;
  idatChunks(encode(next, Format::kPng), &nextData);
  // Signature, chunk framing and IHDR data: 33 bytes. The cut falls here because acTL has to come
  // before the first IDAT.
  const size_t ihdrEnd = 8 + 12 + 13;
  std::vector<uint8_t> out(still.begin(), still.begin() + ihdrEnd);
  std::vector<uint8_t> actl;
  put32(actl, frames);
  put32(actl, 0);  // loop for ever
  for (const auto& c :
       {pngChunk("acTL", actl), pngChunk("fcTL", frameControl(0, first))}) {
    out.insert(out.end(), c.begin(), c.end());
  }
  const std::vector<uint8_t> idat = idatChunks(still);
  out.insert(out.end(), idat.begin(), idat.end());
  // fcTL and fdAT chunks share one run of sequence numbers. The first fcTL took 0, so frame 1 uses
  // 1 and 2, frame 2 uses 3 and 4, which is why the step is 2.
  uint32_t sequence = 1;
  for (uint32_t f = 1; f < frames; ++f) {
    std::vector<uint8_t> fdat(4 + nextData.size());
    for (int i = 0; i < 4; ++i) {
      fdat[i] = static_cast<uint8_t>((sequence + 1) >> (24 - 8 * i));
    }
    std::copy(nextData.begin(), nextData.end(), fdat.begin() + 4);
    for (const auto& c : {pngChunk("fcTL", frameControl(sequence, next)),
                          pngChunk("fdAT", fdat)}) {
      out.insert(out.end(), c.begin(), c.end());
    }
    sequence += 2;
  }
  const std::vector<uint8_t> iend = pngChunk("IEND", {});
  out.insert(out.end(), iend.begin(), iend.end());
  return out;
}

// An animated lossless WebP of the frames, a tenth of a second each.
std::vector<uint8_t> animatedWebp(const std::vector<Image>& frames) {
  // The canvas takes its size from the first frame, so the list must not be empty and its frames
  // must be of one size.
  const int w = frames[0].width(), h = frames[0].height();
  WebPAnimEncoderOptions options;
  EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
  WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  config.lossless = 1;
  config.exact = 1;
  int timestamp = 0;
  for (const Image& f : frames) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Set before the import so that the pixels are stored as ARGB; a conversion to YUV would
    // already lose exactness.
    pic.use_argb = 1;
    pic.width = w;
    pic.height = h;
    EXPECT_TRUE(
        WebPPictureImportRGBA(&pic, f.pixels->data(), f.pixels->stride()));
    EXPECT_TRUE(WebPAnimEncoderAdd(enc, &pic, timestamp, &config));
    WebPPictureFree(&pic);
    timestamp += 100;
  }
  // A null frame marks the end and gives the last frame its duration: two frames start at 0 and
  // 100 ms and end at 200.
  EXPECT_TRUE(WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr));
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(enc, &data));
  std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

// The two pictures come from different seeds, so returning a later frame, or a mix of both, fails
// the pixel comparison.
TEST(Animation, FirstFrameOfEitherFormatAndOneWarning) {
  const Image first = randomImage(9, 7, 21, false);
  const Image next = randomImage(9, 7, 22, false);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string warning;
  };
  const Case cases[] = {
      {"PNG, 2 frames", animatedPng(first, next, 2),
       "a: animated PNG (2 frames): only the first frame is read"},
      {"PNG, 5 frames", animatedPng(first, next, 5),
       "a: animated PNG (5 frames): only the first frame is read"},
      {"WebP, 2 frames", animatedWebp({first, next}),
       "a: animated WebP (2 frames): only the first frame is read"},
      {"WebP, 3 frames", animatedWebp({first, next, first}),
       "a: animated WebP (3 frames): only the first frame is read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Image back = decode(c.file, "a");
    EXPECT_TRUE(samePixels(back, first));
    EXPECT_FALSE(back.hasAlpha);
    // Compares the whole list, so a repeated or additional warning fails too.
    EXPECT_EQ(back.warnings, std::vector<std::string>{c.warning});
    const ImageInfo info = probe(c.file, "a");
    EXPECT_EQ(info.width, 9);
    EXPECT_EQ(info.height, 7);
  }
}

TEST(Animation, StillsAndSingleFramesWarnOfNothing) {
  const Image still = randomImage(9, 7, 23, false);
  for (const std::vector<uint8_t>& file :
       {encode(still, Format::kPng), encode(still, Format::kWebp),
        encode(still, Format::kJpeg), animatedPng(still, still, 1),
        animatedWebp({still})}) {
    EXPECT_TRUE(decode(file, "s").warnings.empty());
  }
}

TEST(Animation, AFirstFrameSmallerThanTheCanvasLeavesItTransparent) {
  // Two 3 x 2 frames at (0, 0) and (2, 2) of a 9 x 7 canvas: the first
  // frame shows at its corner, the rest of the canvas is transparent.
  const Image small = randomImage(3, 2, 24, false);
  // Background colour and loop count. The background is opaque white, so a canvas filled with it
  // would fail the alpha check at the end.
  WebPMuxAnimParams params{0xFFFFFFFF, 0};
  WebPMux* mux = WebPMuxNew();
  ASSERT_EQ(WebPMuxSetCanvasSize(mux, 9, 7), WEBP_MUX_OK);
  ASSERT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
  EncodeOptions lossless;
  lossless.lossless = true;
  const std::vector<uint8_t> frame = encode(small, Format::kWebp, lossless);
  for (int i = 0; i < 2; ++i) {
    WebPMuxFrameInfo info{};
    info.bitstream = {frame.data(), frame.size()};
    // WebP stores frame offsets halved, so they must be even: 0 and 2 here.
    info.x_offset = 2 * i;
    info.y_offset = 2 * i;
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    info.blend_method = WEBP_MUX_NO_BLEND;
    // The last argument makes the muxer copy the bitstream.
    ASSERT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
  }
  WebPData data;
  WebPDataInit(&data);
  ASSERT_EQ(WebPMuxAssemble(mux, &data), WEBP_MUX_OK);
  const std::vector<uint8_t> file(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPMuxDelete(mux);

  const Image back = decode(file, "c");
  ASSERT_EQ(back.width(), 9);
  ASSERT_EQ(back.height(), 7);
  EXPECT_TRUE(back.hasAlpha);
  EXPECT_EQ(fixture::pixelAt(back, 0, 0), fixture::pixelAt(small, 0, 0));
  // The last pixel of the first frame, just outside the second, which covers x 2 to 4 and y 2 to
  // 3. The (8, 6) checked next lies outside both.
  EXPECT_EQ(fixture::pixelAt(back, 2, 1), fixture::pixelAt(small, 2, 1));
  EXPECT_EQ(fixture::pixelAt(back, 8, 6)[3], 0);
}

}  // namespace
}  // namespace filmlook::imageio
