/*
 * Reads and edits EXIF and XMP payloads by decoding them into Exiv2 containers, changing tags
 * there and encoding the result again. The functions outside the anonymous namespace take the
 * global lock once and then call helpers that assume it is held; the mutex is not recursive, so a
 * helper must not lock again. Edits report whether they changed anything, and a payload is
 * replaced only after a real change that was also encoded successfully. Otherwise its bytes stay
 * exactly as they were. For TIFF files the tags are filtered, so that those laying out the
 * picture's data never travel with the descriptive ones.
 */
#include "imageio/metadata/edit.h"

#include <algorithm>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <iterator>
#include <mutex>
#include <new>
#include <string>

#include "imageio/metadata/exif.h"

namespace filmlook::imageio::internal {
namespace {

constexpr char kExifOrientation[] = "Exif.Image.Orientation";
constexpr char kXmpOrientation[] = "Xmp.tiff.Orientation";
constexpr char kXmpThumbnails[] = "Xmp.xmp.Thumbnails";

// Exiv2 reports through a global log handler (muted here: what it cannot
// read counts as absent) and its XMP toolkit registers namespaces globally,
// so every call runs under one lock. Metadata is small; the lock is held for
// microseconds a file.
class Exiv2Lock {
 public:
  // lock_ is taken before the body runs, so the one-time set-up of Exiv2 also happens under the
  // lock.
  Exiv2Lock() : lock_(mutex()) {
    static std::once_flag once;
    std::call_once(once, [] {
      Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
      Exiv2::XmpParser::initialize();
    });
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> lock_;
};

struct Exif {
  Exiv2::ExifData data;
  // Decoding replaces this with the payload's own byte order, which writeExif then encodes with; a
  // newly made payload keeps little-endian.
  Exiv2::ByteOrder order = Exiv2::littleEndian;
};

// Runs `f`, turning whatever Exiv2 throws but memory exhaustion into false.
template <typename F>
bool tryExiv2(F&& f) {
  try {
    f();
    return true;
  } catch (const std::bad_alloc&) {
    // bad_alloc is itself a std::exception, so this handler has to come first or running out of
    // memory would pass for unreadable metadata.
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<Exif> readExif(std::span<const uint8_t> bytes) {
  // The decoder takes a 32-bit size, so a longer payload is refused rather than cut short by the
  // cast.
  if (!isTiffHeader(bytes) || bytes.size() > UINT32_MAX) return std::nullopt;
  Exif exif;
  const bool read = tryExiv2([&] {
    exif.order = Exiv2::ExifParser::decode(exif.data, bytes.data(),
                                           static_cast<uint32_t>(bytes.size()));
  });
  if (!read || exif.data.empty()) return std::nullopt;
  return exif;
}

std::optional<Exiv2::XmpData> readXmp(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  Exiv2::XmpData xmp;
  // Starts as a failure; only a decode that returns 0 counts as read.
  int status = 1;
  const bool read = tryExiv2([&] {
    status =
        Exiv2::XmpParser::decode(xmp, std::string(bytes.begin(), bytes.end()));
  });
  if (!read || status != 0 || xmp.empty()) return std::nullopt;
  return xmp;
}

// `original` is the payload `exif` was read from (empty for a new one).
std::optional<std::vector<uint8_t>> writeExif(const Exif& exif,
                                              std::vector<uint8_t> original) {
  std::optional<std::vector<uint8_t>> out;
  // `original` is the function's own copy, so Exiv2 may patch it while the caller's payload stays
  // whole. If encoding throws, `out` is still empty and the caller keeps what it had.
  tryExiv2([&] {
    Exiv2::Blob blob;
    if (original.empty()) {
      Exiv2::ExifParser::encode(blob, exif.order, exif.data);
      out.emplace(blob.begin(), blob.end());
      return;
    }
    // Edits that keep every value's size are made in `original` itself.
    const Exiv2::WriteMethod how = Exiv2::ExifParser::encode(
        blob, original.data(), static_cast<uint32_t>(original.size()),
        exif.order, exif.data);
    if (how == Exiv2::wmNonIntrusive) {
      out = std::move(original);
    } else {
      // An intrusive write means the values no longer fit in place, and the blob then holds a
      // complete new payload.
      out.emplace(blob.begin(), blob.end());
    }
  });
  return out;
}

std::optional<std::vector<uint8_t>> writeXmp(const Exiv2::XmpData& xmp) {
  std::optional<std::vector<uint8_t>> out;
  tryExiv2([&] {
    std::string packet;
    // Padding 1: the smallest; 0 would ask for the toolkit's 2 KB.
    if (Exiv2::XmpParser::encode(packet, xmp,
                                 Exiv2::XmpParser::useCompactFormat, 1) == 0) {
      out.emplace(packet.begin(), packet.end());
    }
  });
  return out;
}

// An EXIF tag of one SHORT or LONG.
std::optional<int64_t> exifUnsigned(const Exiv2::ExifData& data,
                                    const char* key) {
  const auto it = data.findKey(Exiv2::ExifKey(key));
  if (it == data.end() || it->count() != 1) return std::nullopt;
  if (it->typeId() != Exiv2::unsignedShort &&
      it->typeId() != Exiv2::unsignedLong) {
    return std::nullopt;
  }
  return static_cast<int64_t>(it->toLong(0));
}

std::optional<double> exifRational(const Exiv2::ExifData& data,
                                   const char* key) {
  const auto it = data.findKey(Exiv2::ExifKey(key));
  if (it == data.end() || it->count() != 1 ||
      it->typeId() != Exiv2::unsignedRational) {
    return std::nullopt;
  }
  const Exiv2::Rational r = it->toRational(0);
  // Zero is refused on either side: 0/1 is no density and 300/0 has no value.
  if (r.first <= 0 || r.second <= 0) return std::nullopt;
  return static_cast<double>(r.first) / r.second;
}

// Sets an existing SHORT-or-LONG tag to `value`, keeping SHORT where the
// value fits. True when that changed it.
bool setExifUnsigned(Exiv2::ExifData& data, const char* key, uint32_t value) {
  auto it = data.findKey(Exiv2::ExifKey(key));
  if (it == data.end()) return false;
  // A tag of the wrong type or count reads as nullopt, which never equals `value`, so it goes on
  // to be rewritten.
  if (exifUnsigned(data, key) == int64_t{value}) return false;
  // For example, 4000 in a SHORT stays a SHORT, 70000 turns it into a LONG, and a tag that is
  // already a LONG stays one even for 4000.
  if (it->typeId() != Exiv2::unsignedLong && value <= 0xFFFF) {
    *it = static_cast<uint16_t>(value);
  } else {
    *it = value;
  }
  return true;
}

// A density as a rational: whole when it is within pHYs's rounding to whole
// pixels a metre (0.0254 / 2 a inch) of a whole number, else thousandths.
Exiv2::URational rational(double perUnit) {
  // For example, 72 per inch stored as 2835 pixels a metre comes back as 72.009; that is 0.009
  // from 72, so it becomes 72/1. A density of 72.5 is too far from a whole number and becomes
  // 72500/1000.
  const double whole = std::round(perUnit);
  if (std::fabs(perUnit - whole) <= 0.0127 && whole >= 1 && whole < 4e9) {
    return {static_cast<uint32_t>(whole), 1};
  }
  const double thousandths = std::round(perUnit * 1000);
  // The limit of 4e9 keeps the numerator within 32 bits. What rounds below one thousandth would
  // give a zero numerator, so both extremes fall back to 1/1.
  if (thousandths < 1 || thousandths >= 4e9) return {1, 1};
  return {static_cast<uint32_t>(thousandths), 1000};
}

// EXIF ResolutionUnit: 1 none, 2 inch, 3 centimetre.
uint16_t exifUnit(Density::Unit unit) {
  switch (unit) {
    case Density::Unit::kInch:
      return 2;
    case Density::Unit::kCentimetre:
      return 3;
    case Density::Unit::kNone:
      break;
  }
  return 1;
}

std::optional<Density> densityOf(const Exiv2::ExifData& data) {
  const auto x = exifRational(data, "Exif.Image.XResolution");
  const auto y = exifRational(data, "Exif.Image.YResolution");
  if (!x || !y) return std::nullopt;
  Density d;
  d.x = *x;
  d.y = *y;
  // An absent or unreadable unit counts as 2, inch, and so does any value other than 1 and 3.
  switch (exifUnsigned(data, "Exif.Image.ResolutionUnit").value_or(2)) {
    case 1:
      d.unit = Density::Unit::kNone;
      break;
    case 3:
      d.unit = Density::Unit::kCentimetre;
      break;
    default:
      d.unit = Density::Unit::kInch;
      break;
  }
  return d;
}

bool setExifDensity(Exiv2::ExifData& data, const Density& d) {
  const auto now = densityOf(data);
  const Exiv2::URational x = rational(d.x), y = rational(d.y);
  // Both sides are compared after rounding, so a stored 72009/1000 already matches 72 and the tags
  // are left alone.
  if (now && now->unit == d.unit && rational(now->x) == x &&
      rational(now->y) == y) {
    return false;
  }
  // Unlike setExifUnsigned, indexing by key adds a missing tag, which is how an empty container
  // gets its density.
  data["Exif.Image.XResolution"] = x;
  data["Exif.Image.YResolution"] = y;
  data["Exif.Image.ResolutionUnit"] = exifUnit(d.unit);
  return true;
}

// Sets an existing XMP property to `text`; true when that changed it.
bool setXmpIfPresent(Exiv2::XmpData& xmp, const char* key,
                     const std::string& text) {
  auto it = xmp.findKey(Exiv2::XmpKey(key));
  if (it == xmp.end() || it->toString() == text) return false;
  it->setValue(text);
  return true;
}

bool eraseXmpThumbnails(Exiv2::XmpData& xmp) {
  bool erased = false;
  for (auto it = xmp.begin(); it != xmp.end();) {
    // Matches by prefix, since the thumbnails are an array whose items have longer keys, such as
    // one starting Xmp.xmp.Thumbnails[1].
    if (it->key().rfind(kXmpThumbnails, 0) == 0) {
      it = xmp.erase(it);
      erased = true;
    } else {
      ++it;
    }
  }
  return erased;
}

// Sets an existing XMP rational ("300/1", or a plain "300") to `perUnit`
// unless it already says that number.
bool setXmpRationalIfPresent(Exiv2::XmpData& xmp, const char* key,
                             double perUnit) {
  const auto it = xmp.findKey(Exiv2::XmpKey(key));
  if (it == xmp.end()) return false;
  const Exiv2::URational r = rational(perUnit);
  const Exiv2::Rational now = it->toRational(0);
  // Cross-multiplying compares the fractions exactly: 600/2 equals 300/1 because 600 x 1 = 300 x
  // 2. The products are formed in 64 bits, as two 32-bit factors could overflow 32.
  if (now.second > 0 && uint64_t(now.first) * r.second ==
                            uint64_t(r.first) * uint64_t(now.second)) {
    return false;
  }
  it->setValue(std::to_string(r.first) + "/" + std::to_string(r.second));
  return true;
}

bool hasThumbnail(const Exiv2::ExifData& data) {
  for (const Exiv2::Exifdatum& d : data) {
    if (d.groupName() == "Thumbnail") return true;
  }
  return false;
}

void describeExif(Metadata& meta, const PixelFacts& f) {
  std::optional<Exif> exif;
  if (meta.exif.empty()) {
    // A payload is made from nothing only when the caller asked for it and there is a density to
    // put in it. The size edits below add no tags, so the new payload holds the density tags
    // alone.
    if (!f.makeExifForDensity || !meta.density) return;
    exif.emplace();
  } else {
    exif = readExif(meta.exif);
    if (!exif) return;
  }
  bool changed = false;
  const bool edited = tryExiv2([&] {
    // `|=` runs each edit whatever the earlier ones returned; a short-circuiting || would skip the
    // rest after the first change.
    changed |= setExifUnsigned(exif->data, "Exif.Photo.PixelXDimension",
                               static_cast<uint32_t>(f.width));
    changed |= setExifUnsigned(exif->data, "Exif.Photo.PixelYDimension",
                               static_cast<uint32_t>(f.height));
    if (hasThumbnail(exif->data)) {
      Exiv2::ExifThumb(exif->data).erase();
      changed = true;
    }
    if (meta.density) changed |= setExifDensity(exif->data, *meta.density);
  });
  // If Exiv2 threw midway, the half-edited container is dropped and the payload keeps its old
  // bytes.
  if (!edited || !changed) return;
  if (auto bytes = writeExif(*exif, meta.exif)) meta.exif = std::move(*bytes);
}

void describeXmp(Metadata& meta, const PixelFacts& f) {
  // An absent or unreadable packet ends the work here: unlike EXIF, XMP is never created for the
  // density.
  auto xmp = readXmp(meta.xmp);
  if (!xmp) return;
  bool changed = false;
  const bool edited = tryExiv2([&] {
    const std::string w = std::to_string(f.width);
    const std::string h = std::to_string(f.height);
    changed |= setXmpIfPresent(*xmp, "Xmp.exif.PixelXDimension", w);
    changed |= setXmpIfPresent(*xmp, "Xmp.exif.PixelYDimension", h);
    changed |= setXmpIfPresent(*xmp, "Xmp.tiff.ImageWidth", w);
    changed |= setXmpIfPresent(*xmp, "Xmp.tiff.ImageLength", h);
    changed |= eraseXmpThumbnails(*xmp);
    if (meta.density) {
      const Density& d = *meta.density;
      changed |= setXmpRationalIfPresent(*xmp, "Xmp.tiff.XResolution", d.x);
      changed |= setXmpRationalIfPresent(*xmp, "Xmp.tiff.YResolution", d.y);
      changed |= setXmpIfPresent(*xmp, "Xmp.tiff.ResolutionUnit",
                                 std::to_string(exifUnit(d.unit)));
    }
  });
  if (!edited || !changed) return;
  if (auto bytes = writeXmp(*xmp)) meta.xmp = std::move(*bytes);
}

// EXIF groups that describe the picture; the others (sub-images, maker
// notes of other files) are not carried from or into a TIFF.
bool describesPicture(const Exiv2::Exifdatum& d) {
  const std::string group = d.groupName();
  if (group == "Photo" || group == "GPSInfo" || group == "Iop") return true;
  if (group != "Image") return false;
  // IFD0 tags that lay out a TIFF's data, or hold payloads carried apart.
  static constexpr uint16_t kLayout[] = {
      0x00FE, 0x00FF, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108,
      0x0109, 0x010A, 0x0111, 0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011C,
      0x0122, 0x0123, 0x0124, 0x0125, 0x013D, 0x0140, 0x0142, 0x0143, 0x0144,
      0x0145, 0x014A, 0x0152, 0x0153, 0x0154, 0x0155, 0x015B, 0x0200, 0x0201,
      0x0202, 0x0211, 0x0212, 0x0213, 0x02BC, 0x8773, 0x8769, 0x8825, 0xA005};
  return std::find(std::begin(kLayout), std::end(kLayout), d.tag()) ==
         std::end(kLayout);
}

}  // namespace

std::vector<uint8_t> exifOfTiffFile(std::span<const uint8_t> file) {
  Exiv2Lock lock;
  std::vector<uint8_t> out;
  // `out` is assigned last, so an exception or an early return at any step leaves the result
  // empty.
  tryExiv2([&] {
    auto image =
        Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    if (image.get() == nullptr) return;
    image->readMetadata();
    Exiv2::ExifData kept;
    for (const Exiv2::Exifdatum& d : image->exifData()) {
      if (describesPicture(d)) kept.add(d);
    }
    if (kept.empty()) return;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, image->byteOrder(), kept);
    out.assign(blob.begin(), blob.end());
  });
  return out;
}

std::vector<uint8_t> tiffWithExif(const std::vector<uint8_t>& file,
                                  std::span<const uint8_t> exifBytes,
                                  std::span<const uint8_t> xmp) {
  Exiv2Lock lock;
  std::vector<uint8_t> out;
  // An unreadable EXIF payload does not stop the work: its tags are skipped and the XMP packet is
  // still added.
  const std::optional<Exif> exif = readExif(exifBytes);
  tryExiv2([&] {
    auto image =
        Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    if (image.get() == nullptr) return;
    // Loads the file's own tags first, so that the write below merges with them rather than
    // starting from an empty set.
    image->readMetadata();
    if (exif) {
      Exiv2::ExifData& into = image->exifData();
      for (const Exiv2::Exifdatum& d : exif->data) {
        // Setting by key replaces a tag the file already has, where add() would append a second
        // one.
        if (describesPicture(d)) into[d.key()].setValue(&d.value());
      }
    }
    if (!xmp.empty()) {
      image->setXmpPacket(std::string(xmp.begin(), xmp.end()));
      // Makes writeMetadata store the packet's bytes as given instead of building a new packet
      // from parsed properties.
      image->writeXmpFromPacket(true);
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // The edited file exists only in the image's own I/O object, so it is reopened and read back
    // whole; `file` itself is not changed.
    if (io.open() != 0) return;
    const Exiv2::DataBuf data = io.read(static_cast<long>(io.size()));
    io.close();
    out.assign(data.pData_, data.pData_ + data.size_);
  });
  return out;
}

int orientationOf(const Metadata& meta) {
  Exiv2Lock lock;
  if (const auto exif = readExif(meta.exif)) {
    const auto v = exifUnsigned(exif->data, kExifOrientation);
    // A value outside 1..8 does not settle the matter: with 0 in EXIF and "6" in XMP the result is
    // 6.
    if (v && *v >= 1 && *v <= 8) return static_cast<int>(*v);
  }
  if (const auto xmp = readXmp(meta.xmp)) {
    const auto it = xmp->findKey(Exiv2::XmpKey(kXmpOrientation));
    if (it != xmp->end()) {
      const std::string text = it->toString();
      // Only a single digit counts, so "06" or "6 " is ignored and the result falls back to 1.
      if (text.size() == 1 && text[0] >= '1' && text[0] <= '8') {
        return text[0] - '0';
      }
    }
  }
  return 1;
}

std::optional<Density> exifDensity(const Metadata& meta) {
  Exiv2Lock lock;
  const auto exif = readExif(meta.exif);
  if (!exif) return std::nullopt;
  return densityOf(exif->data);
}

void resetOrientation(Metadata& meta) {
  Exiv2Lock lock;
  if (auto exif = readExif(meta.exif)) {
    bool changed = false;
    const bool edited = tryExiv2([&] {
      const auto it = exif->data.findKey(Exiv2::ExifKey(kExifOrientation));
      if (it == exif->data.end()) return;
      // Leaving `changed` false here keeps a payload that already says 1 byte for byte.
      if (exifUnsigned(exif->data, kExifOrientation) == 1) return;
      // A LONG stays a LONG; anything else (SHORT, or a wrong type or
      // count) becomes the SHORT that EXIF defines.
      if (it->typeId() == Exiv2::unsignedLong && it->count() == 1) {
        *it = uint32_t{1};
      } else {
        *it = uint16_t{1};
      }
      changed = true;
    });
    if (edited && changed) {
      if (auto bytes = writeExif(*exif, meta.exif)) {
        meta.exif = std::move(*bytes);
      }
    }
  }
  // XMP is handled whether or not the EXIF part succeeded, since a leftover orientation in either
  // could turn the picture again.
  if (auto xmp = readXmp(meta.xmp)) {
    bool changed = false;
    const bool edited = tryExiv2(
        [&] { changed = setXmpIfPresent(*xmp, kXmpOrientation, "1"); });
    if (edited && changed) {
      if (auto bytes = writeXmp(*xmp)) meta.xmp = std::move(*bytes);
    }
  }
}

void describePixels(Metadata& meta, const PixelFacts& facts) {
  // Held across both calls, as neither helper locks for itself. EXIF and XMP are then updated
  // independently, so a failure in one does not undo the other.
  Exiv2Lock lock;
  describeExif(meta, facts);
  describeXmp(meta, facts);
}

}  // namespace filmlook::imageio::internal
