// EXIF and XMP read by tag with Exiv2, for tests that check what a file
// says rather than how one writer serialised it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <string>
#include <vector>

namespace filmlook::testing {

// The tags of an EXIF payload (a TIFF stream); none for no payload.
inline Exiv2::ExifData exifTags(const std::vector<uint8_t>& bytes) {
  Exiv2::ExifData d;
  if (!bytes.empty()) {
    Exiv2::ExifParser::decode(d, bytes.data(),
                              static_cast<uint32_t>(bytes.size()));
  }
  return d;
}

// The properties of an XMP packet; fails the test when it does not parse.
inline Exiv2::XmpData xmpTags(const std::vector<uint8_t>& bytes) {
  Exiv2::XmpData d;
  EXPECT_EQ(
      Exiv2::XmpParser::decode(d, std::string(bytes.begin(), bytes.end())), 0);
  return d;
}

// The tag's value as text, or "absent".
inline std::string tag(const Exiv2::ExifData& d, const char* key) {
  const auto it = d.findKey(Exiv2::ExifKey(key));
  return it == d.end() ? "absent" : it->toString();
}
inline std::string tag(const Exiv2::XmpData& d, const char* key) {
  const auto it = d.findKey(Exiv2::XmpKey(key));
  return it == d.end() ? "absent" : it->toString();
}

}  // namespace filmlook::testing
