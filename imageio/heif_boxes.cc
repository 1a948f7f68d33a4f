// HEIF box structure, only as far as the sizes of the pictures libheif
// allocates (see heif_boxes.h).
#include "imageio/heif_boxes.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "imageio/internal.h"

namespace filmlook::imageio::internal {
namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t{uint8_t(s[0])} << 24 | uint32_t{uint8_t(s[1])} << 16 |
         uint32_t{uint8_t(s[2])} << 8 | uint32_t{uint8_t(s[3])};
}

std::string typeName(uint32_t type) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(type >> (24 - 8 * i));
    s[static_cast<size_t>(i)] = c >= 0x20 && c < 0x7F ? c : '?';
  }
  return s;
}

// Thrown inside the reader; heifPictures() turns it into the caller's Error.
struct Corrupt {
  std::string why;
  bool truncated = false;
};

[[noreturn]] void corrupt(std::string why) { throw Corrupt{std::move(why)}; }

// Big-endian fields taken from the front of a span; a read past its end is
// corrupt.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t left() const { return bytes_.size(); }
  std::span<const uint8_t> take(size_t n, const char* what) {
    if (n > bytes_.size()) corrupt(std::string(what) + " runs past its box");
    const std::span<const uint8_t> b = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return b;
  }
  // An unsigned field of `n` bytes, 0 to 8 (0 reads nothing and gives 0).
  uint64_t field(size_t n, const char* what) {
    if (n > 8) corrupt(std::string(what) + " wider than 8 bytes");
    uint64_t v = 0;
    for (const uint8_t b : take(n, what)) v = v << 8 | b;
    return v;
  }
  uint8_t u8(const char* what) { return static_cast<uint8_t>(field(1, what)); }
  uint16_t u16(const char* what) {
    return static_cast<uint16_t>(field(2, what));
  }
  uint32_t u32(const char* what) {
    return static_cast<uint32_t>(field(4, what));
  }

 private:
  std::span<const uint8_t> bytes_;
};

struct Box {
  uint32_t type;
  std::span<const uint8_t> body;
};

// The next box in `c`, or nothing at its end. A box longer than what is
// left is corrupt.
std::optional<Box> nextBox(Cursor& c) {
  if (c.left() == 0) return std::nullopt;
  uint64_t size = c.u32("a box header");
  const uint32_t type = c.u32("a box header");
  uint64_t header = 8;
  if (size == 1) {
    size = c.field(8, "a box header");
    header = 16;
  } else if (size == 0) {
    size = header + c.left();
  }
  if (type == fourcc("uuid")) {
    c.take(16, "a box header");
    header += 16;
  }
  if (size < header || size - header > c.left()) {
    corrupt("'" + typeName(type) + "' box longer than what holds it");
  }
  return Box{type, c.take(static_cast<size_t>(size - header), "a box")};
}

struct Extent {
  uint64_t offset, length;
};

struct Location {
  int method = 0;  // 0: file offsets, 1: inside 'idat'
  std::vector<Extent> extents;
};

struct Reference {
  uint32_t type, from;
  std::vector<uint32_t> to;
};

struct Property {
  uint32_t type;
  std::span<const uint8_t> body;
};

// What the meta box says, as far as it matters here.
struct Meta {
  std::optional<uint32_t> primary;
  std::map<uint32_t, uint32_t> types;  // item ID -> item type
  std::map<uint32_t, Location> locations;
  std::span<const uint8_t> idat;
  std::vector<Reference> references;
  std::vector<Property> properties;  // ipco's, index 1 first
  std::map<uint32_t, std::vector<uint16_t>> associations;  // 1-based
};

// Version and flags of a full box.
std::pair<uint8_t, uint32_t> fullBox(Cursor& c, const char* what) {
  const uint32_t v = c.u32(what);
  return {static_cast<uint8_t>(v >> 24), v & 0xFFFFFF};
}

void readItemInfo(std::span<const uint8_t> body, Meta& meta) {
  Cursor c(body);
  const uint8_t version = fullBox(c, "iinf").first;
  c.field(version == 0 ? 2 : 4, "iinf");
  while (const std::optional<Box> b = nextBox(c)) {
    if (b->type != fourcc("infe")) continue;
    Cursor e(b->body);
    const uint8_t v = fullBox(e, "infe").first;
    // Versions 0 and 1 carry no item type: never a picture. The first
    // entry of an ID stands, as in libheif.
    const uint32_t id = v <= 2 ? e.u16("infe") : e.u32("infe");
    uint32_t type = 0;
    if (v >= 2) {
      e.u16("infe");
      type = e.u32("infe");
    }
    meta.types.emplace(id, type);
  }
}

void readLocations(std::span<const uint8_t> body, uint64_t fileSize,
                   Meta& meta) {
  Cursor c(body);
  const uint8_t version = fullBox(c, "iloc").first;
  if (version > 2) corrupt("iloc version " + std::to_string(version));
  const uint8_t sizes = c.u8("iloc");
  const uint8_t sizes2 = c.u8("iloc");
  const size_t offsetSize = sizes >> 4, lengthSize = sizes & 15;
  const size_t baseSize = sizes2 >> 4;
  const size_t indexSize = version >= 1 ? sizes2 & 15 : 0;
  const uint32_t items = version < 2 ? c.u16("iloc") : c.u32("iloc");
  for (uint32_t i = 0; i < items; ++i) {
    const uint32_t id = version < 2 ? c.u16("iloc") : c.u32("iloc");
    Location loc;
    if (version >= 1) loc.method = c.u16("iloc") & 15;
    c.u16("iloc");  // data reference index
    const uint64_t base = c.field(baseSize, "iloc");
    const uint16_t count = c.u16("iloc");
    // An item's data is never longer than the file: extents that overlap
    // to make more would have libheif copy that much.
    uint64_t total = 0;
    for (uint16_t k = 0; k < count; ++k) {
      c.field(indexSize, "iloc");
      const uint64_t offset = c.field(offsetSize, "iloc");
      const uint64_t length = c.field(lengthSize, "iloc");
      if (offset > UINT64_MAX - base) {
        corrupt("item " + std::to_string(id) + "'s data lies past the end");
      }
      if (loc.method == 0 &&
          (base + offset > fileSize || length > fileSize - base - offset)) {
        throw Corrupt{"", true};  // the file was cut short
      }
      if (length > fileSize - total) {
        corrupt("item " + std::to_string(id) +
                "'s data is longer than the file");
      }
      total += length;
      loc.extents.push_back({base + offset, length});
    }
    meta.locations.emplace(id, std::move(loc));
  }
}

void readReferences(std::span<const uint8_t> body, Meta& meta) {
  Cursor c(body);
  const size_t idSize = fullBox(c, "iref").first == 0 ? 2 : 4;
  while (const std::optional<Box> b = nextBox(c)) {
    Cursor r(b->body);
    Reference ref{b->type, static_cast<uint32_t>(r.field(idSize, "iref")), {}};
    const uint16_t count = r.u16("iref");
    for (uint16_t k = 0; k < count; ++k) {
      ref.to.push_back(static_cast<uint32_t>(r.field(idSize, "iref")));
    }
    meta.references.push_back(std::move(ref));
  }
}

void readProperties(std::span<const uint8_t> body, Meta& meta) {
  Cursor c(body);
  bool ipco = false;
  while (const std::optional<Box> b = nextBox(c)) {
    if (b->type == fourcc("ipco") && !ipco) {
      ipco = true;
      Cursor p(b->body);
      while (const std::optional<Box> prop = nextBox(p)) {
        meta.properties.push_back({prop->type, prop->body});
      }
    } else if (b->type == fourcc("ipma")) {
      // libheif joins every ipma box in order; an item's first entry
      // stands.
      Cursor m(b->body);
      const auto [version, flags] = fullBox(m, "ipma");
      const uint32_t entries = m.u32("ipma");
      for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t id = version < 1 ? m.u16("ipma") : m.u32("ipma");
        const uint8_t n = m.u8("ipma");
        std::vector<uint16_t> indices;
        for (uint8_t k = 0; k < n; ++k) {
          indices.push_back((flags & 1) ? m.u16("ipma") & 0x7FFF
                                        : m.u8("ipma") & 0x7F);
        }
        meta.associations.emplace(id, std::move(indices));
      }
    }
  }
}

Meta readMeta(std::span<const uint8_t> file) {
  Cursor top(file);
  std::optional<Box> metaBox;
  // Like libheif, the top level ends at a box that runs past the file.
  try {
    while (!metaBox && top.left() > 0) {
      const std::optional<Box> b = nextBox(top);
      if (b->type == fourcc("meta")) metaBox = b;
    }
  } catch (const Corrupt&) {
  }
  if (!metaBox) corrupt("no 'meta' box");
  Meta meta;
  Cursor c(metaBox->body);
  fullBox(c, "meta");
  bool seen[6] = {};
  auto first = [&seen](int i) { return !std::exchange(seen[i], true); };
  while (const std::optional<Box> b = nextBox(c)) {
    if (b->type == fourcc("pitm") && first(0)) {
      Cursor p(b->body);
      meta.primary = fullBox(p, "pitm").first == 0 ? p.u16("pitm")
                                                   : p.u32("pitm");
    } else if (b->type == fourcc("iinf") && first(1)) {
      readItemInfo(b->body, meta);
    } else if (b->type == fourcc("iloc") && first(2)) {
      readLocations(b->body, file.size(), meta);
    } else if (b->type == fourcc("idat") && first(3)) {
      meta.idat = b->body;
    } else if (b->type == fourcc("iref") && first(4)) {
      readReferences(b->body, meta);
    } else if (b->type == fourcc("iprp") && first(5)) {
      readProperties(b->body, meta);
    }
  }
  if (!meta.primary) corrupt("no 'pitm' box");
  return meta;
}

// An item's data, its extents one after the other (never longer than the
// file: readLocations() checked).
std::vector<uint8_t> itemData(std::span<const uint8_t> file, const Meta& meta,
                              uint32_t id) {
  const auto it = meta.locations.find(id);
  if (it == meta.locations.end()) {
    corrupt("item " + std::to_string(id) + " has no location");
  }
  if (it->second.method > 1) {
    corrupt("item " + std::to_string(id) + "'s construction method " +
            std::to_string(it->second.method));
  }
  const std::span<const uint8_t> from = it->second.method == 0 ? file
                                                                : meta.idat;
  std::vector<uint8_t> data;
  for (const Extent& e : it->second.extents) {
    if (e.offset > from.size() || e.length > from.size() - e.offset) {
      if (it->second.method == 0) throw Corrupt{"", true};
      corrupt("item " + std::to_string(id) + "'s data runs past 'idat'");
    }
    const auto start = from.begin() + static_cast<ptrdiff_t>(e.offset);
    data.insert(data.end(), start, start + static_cast<ptrdiff_t>(e.length));
  }
  return data;
}

// The properties ipma gives item `id`.
std::vector<Property> propertiesOf(const Meta& meta, uint32_t id) {
  std::vector<Property> out;
  const auto it = meta.associations.find(id);
  if (it == meta.associations.end()) return out;
  for (const uint16_t index : it->second) {
    if (index == 0) continue;
    if (index > meta.properties.size()) {
      corrupt("item " + std::to_string(id) + " has a property beyond 'ipco'");
    }
    out.push_back(meta.properties[index - 1u]);
  }
  return out;
}

// Reads exp-Golomb and plain bit fields; past the end it stops and says so.
class Bits {
 public:
  explicit Bits(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  uint64_t bits(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (at_ >= bytes_.size() * 8) {
        ok_ = false;
        return 0;
      }
      v = v << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1);
      ++at_;
    }
    return v;
  }
  // Exp-Golomb: 32 zeros or more stand for 2^32 - 1 (AV1's uvlc(); HEVC's
  // decoder refuses more than 20).
  uint64_t ue() {
    int zeros = 0;
    while (ok_ && bits(1) == 0) ++zeros;
    if (zeros >= 32) return UINT32_MAX;
    return (uint64_t{1} << zeros) - 1 + bits(zeros);
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

constexpr uint64_t kLargestSide = UINT32_MAX;

// The luma size an HEVC sequence parameter set declares (the NAL unit, its
// two-byte header first), which is what the decoder allocates; nothing when
// the unit ends before it.
std::optional<std::pair<uint64_t, uint64_t>> spsSize(
    std::span<const uint8_t> nal) {
  // The size lies within the first bytes, emulation prevention
  // (0x00 0x00 0x03) taken out.
  uint8_t rbsp[256];
  size_t n = 0;
  int zeros = 0;
  for (size_t i = 2; i < nal.size() && n < sizeof rbsp; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp[n++] = nal[i];
  }
  Bits b(std::span<const uint8_t>(rbsp, n));
  b.bits(4);  // video parameter set
  const int subLayers = static_cast<int>(b.bits(3)) + 1;
  b.bits(1);
  // profile_tier_level(): the general profile (88 bits) and level (8),
  // then each sub-layer's flags, padding and fields.
  b.bits(96);
  bool profile[8] = {}, level[8] = {};
  for (int i = 0; i < subLayers - 1; ++i) {
    profile[i] = b.bits(1) != 0;
    level[i] = b.bits(1) != 0;
  }
  if (subLayers > 1) b.bits(2 * (9 - subLayers));
  for (int i = 0; i < subLayers - 1; ++i) {
    if (profile[i]) b.bits(88);
    if (level[i]) b.bits(8);
  }
  b.ue();  // sequence parameter set ID
  if (b.ue() == 3) b.bits(1);  // chroma 4:4:4: separate colour planes
  const uint64_t width = b.ue();
  const uint64_t height = b.ue();
  if (!b.ok()) return std::nullopt;
  return std::pair{std::min(width, kLargestSide),
                   std::min(height, kLargestSide)};
}

constexpr int kSpsNal = 33;

void widen(HeifPicture& p, std::pair<uint64_t, uint64_t> size) {
  p.width = std::max(p.width, size.first);
  p.height = std::max(p.height, size.second);
}

// Every sequence parameter set the decoder is given: those in hvcC's NAL
// arrays, then those in the item's data (NAL units after 4-byte lengths, as
// libheif passes them on). Stops quietly where the data stops making sense:
// so does the decoder.
void widenByHevcStreams(HeifPicture& p, const std::vector<Property>& props,
                        std::span<const uint8_t> data) {
  auto consider = [&p](std::span<const uint8_t> nal) {
    if (nal.size() < 2 || ((nal[0] >> 1) & 0x3F) != kSpsNal) return;
    if (const auto size = spsSize(nal)) widen(p, *size);
  };
  for (const Property& prop : props) {
    if (prop.type != fourcc("hvcC") || prop.body.size() < 23) continue;
    Cursor c(prop.body.subspan(22));
    try {
      const uint8_t arrays = c.u8("hvcC");
      for (uint8_t a = 0; a < arrays; ++a) {
        c.u8("hvcC");
        const uint16_t units = c.u16("hvcC");
        for (uint16_t u = 0; u < units; ++u) {
          consider(c.take(c.u16("hvcC"), "hvcC"));
        }
      }
    } catch (const Corrupt&) {
    }
  }
  Cursor c(data);
  try {
    while (c.left() > 0) consider(c.take(c.u32("NAL unit"), "NAL unit"));
  } catch (const Corrupt&) {
  }
}

// The largest frame an AV1 sequence header OBU (its payload) declares, or
// nothing when the payload ends before it.
std::optional<std::pair<uint64_t, uint64_t>> av1SequenceSize(
    std::span<const uint8_t> payload) {
  Bits b(payload);
  b.bits(3);  // profile
  b.bits(1);  // still picture
  if (b.bits(1)) {  // reduced still picture header
    b.bits(5);
  } else {
    bool decoderModel = false;
    int delayBits = 0;
    if (b.bits(1)) {  // timing info
      b.bits(64);
      if (b.bits(1)) b.ue();  // equal picture interval: ticks per picture
      decoderModel = b.bits(1) != 0;
      if (decoderModel) {
        delayBits = static_cast<int>(b.bits(5)) + 1;
        b.bits(32 + 5 + 5);
      }
    }
    const bool displayDelay = b.bits(1) != 0;
    const int points = static_cast<int>(b.bits(5)) + 1;
    for (int i = 0; i < points && b.ok(); ++i) {
      b.bits(12);  // operating point
      if (b.bits(5) > 7) b.bits(1);  // level, then tier
      if (decoderModel && b.bits(1)) b.bits(2 * delayBits + 1);
      if (displayDelay && b.bits(1)) b.bits(4);
    }
  }
  const int widthBits = static_cast<int>(b.bits(4)) + 1;
  const int heightBits = static_cast<int>(b.bits(4)) + 1;
  const uint64_t width = b.bits(widthBits) + 1;
  const uint64_t height = b.bits(heightBits) + 1;
  if (!b.ok()) return std::nullopt;
  return std::pair{width, height};
}

constexpr int kSequenceHeaderObu = 1;

// Every AV1 sequence header the decoder is given: those among av1C's
// configuration OBUs, then those in the item's data (OBUs with their
// sizes). Stops quietly where the data stops making sense.
void widenByAv1Streams(HeifPicture& p, const std::vector<Property>& props,
                       std::span<const uint8_t> data) {
  auto scan = [&p](std::span<const uint8_t> obus) {
    Cursor c(obus);
    try {
      while (c.left() > 0) {
        const uint8_t header = c.u8("OBU");
        if (header & 4) c.u8("OBU");  // extension
        uint64_t size = c.left();
        if (header & 2) {
          size = 0;
          for (int i = 0; i < 8; ++i) {
            const uint8_t byte = c.u8("OBU");
            size |= uint64_t{byte & 0x7Fu} << (7 * i);
            if (!(byte & 0x80)) break;
          }
        }
        if (size > c.left()) return;
        const std::span<const uint8_t> payload =
            c.take(static_cast<size_t>(size), "OBU");
        if (((header >> 3) & 15) != kSequenceHeaderObu) continue;
        if (const auto s = av1SequenceSize(payload)) widen(p, *s);
      }
    } catch (const Corrupt&) {
    }
  };
  for (const Property& prop : props) {
    if (prop.type == fourcc("av1C") && prop.body.size() > 4) {
      scan(prop.body.subspan(4));
    }
  }
  scan(data);
}

bool isImage(uint32_t type) {
  return type == fourcc("hvc1") || type == fourcc("av01") ||
         type == fourcc("grid") || type == fourcc("iovl") ||
         type == fourcc("iden");
}

constexpr int kMaxDepth = 16;

class Walk {
 public:
  Walk(std::span<const uint8_t> file, const Meta& meta)
      : file_(file), meta_(meta) {}

  std::vector<HeifPicture> from(uint32_t primary) {
    visit(primary, 0, false);
    return std::move(out_);
  }

 private:
  // Each item is walked at most twice: in a grid's tile and elsewhere.
  void visit(uint32_t id, int depth, bool inTile) {
    if (open_.count(id)) {
      corrupt("item " + std::to_string(id) + " is derived from itself");
    }
    if (!done_.insert({id, inTile}).second) return;
    if (depth > kMaxDepth) corrupt("derived images nested too deep");
    const auto typeIt = meta_.types.find(id);
    if (typeIt == meta_.types.end() || !isImage(typeIt->second)) {
      corrupt("item " + std::to_string(id) + " is not an image");
    }
    open_.insert(id);
    const uint32_t type = typeIt->second;
    const std::vector<Property> props = propertiesOf(meta_, id);
    HeifPicture p{id, type, 0, 0, inTile};
    if (type == fourcc("hvc1") || type == fourcc("av01")) {
      bool sized = false;
      for (const Property& prop : props) {
        if (prop.type != fourcc("ispe")) continue;
        Cursor c(prop.body);
        fullBox(c, "ispe");
        const uint32_t w = c.u32("ispe");
        widen(p, {w, c.u32("ispe")});
        sized = true;
      }
      if (!sized) corrupt("item " + std::to_string(id) + " has no size");
      const std::vector<uint8_t> data = itemData(file_, meta_, id);
      if (type == fourcc("hvc1")) {
        widenByHevcStreams(p, props, data);
      } else {
        widenByAv1Streams(p, props, data);
      }
      out_.push_back(p);
    } else if (type == fourcc("grid") || type == fourcc("iovl")) {
      const std::vector<uint8_t> data = itemData(file_, meta_, id);
      Cursor c(data);
      if (type == fourcc("grid")) {
        c.u8("grid");
        const size_t field = (c.u8("grid") & 1) ? 4 : 2;
        c.u16("grid");  // rows and columns
        p.width = c.field(field, "grid");
        p.height = c.field(field, "grid");
      } else {
        c.u8("iovl");
        const size_t field = (c.u8("iovl") & 1) ? 4 : 2;
        c.take(8, "iovl");  // background colour
        p.width = c.field(field, "iovl");
        p.height = c.field(field, "iovl");
      }
      out_.push_back(p);
    }
    if (type == fourcc("grid") || type == fourcc("iovl") ||
        type == fourcc("iden")) {
      for (const Reference& r : meta_.references) {
        if (r.from != id || r.type != fourcc("dimg")) continue;
        const bool tiles = inTile || type == fourcc("grid");
        for (const uint32_t input : r.to) visit(input, depth + 1, tiles);
        break;
      }
    }
    for (const Reference& r : meta_.references) {
      const auto from = meta_.types.find(r.from);
      if (r.type == fourcc("auxl") && r.to.size() == 1 && r.to[0] == id &&
          from != meta_.types.end() && isImage(from->second) &&
          isAlpha(r.from)) {
        visit(r.from, depth + 1, inTile);
      }
    }
    open_.erase(id);
  }

  // Whether an auxC property of the item names an alpha plane.
  bool isAlpha(uint32_t id) const {
    for (const Property& prop : propertiesOf(meta_, id)) {
      if (prop.type != fourcc("auxC") || prop.body.size() < 4) continue;
      const std::span<const uint8_t> urn = prop.body.subspan(4);
      const std::string type(urn.begin(),
                             std::find(urn.begin(), urn.end(), uint8_t{0}));
      if (type == "urn:mpeg:avc:2015:auxid:1" ||
          type == "urn:mpeg:hevc:2015:auxid:1" ||
          type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha") {
        return true;
      }
    }
    return false;
  }

  std::span<const uint8_t> file_;
  const Meta& meta_;
  std::set<uint32_t> open_;  // the items being walked, outermost first
  std::set<std::pair<uint32_t, bool>> done_;
  std::vector<HeifPicture> out_;
};

}  // namespace

std::vector<HeifPicture> heifPictures(std::span<const uint8_t> file,
                                      std::string_view name) {
  try {
    const Meta meta = readMeta(file);
    return Walk(file, meta).from(*meta.primary);
  } catch (const Corrupt& c) {
    if (c.truncated) fail(name, "truncated HEIF data");
    fail(name, "corrupt HEIF data: " + c.why);
  }
}

}  // namespace filmlook::imageio::internal
