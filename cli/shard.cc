/*
 * Reads a shard choice and maps input names to shards by hash, so separate runs agree without
 * talking to each other.
 */
#include "cli/shard.h"

#include <charconv>

#include "cli/manifest.h"

#include "runtime/error.h"

namespace filmlook::cli {

Shard parseShard(const std::string& text) {
  Shard s;
  const char* const end = text.data() + text.size();
  // from_chars accepts no sign or leading space for unsigned numbers and reports overflow as an
  // error.
  const auto a = std::from_chars(text.data(), end, s.index);
  bool ok = a.ec == std::errc() && a.ptr != end && *a.ptr == '/';
  if (ok) {
    const auto b = std::from_chars(a.ptr + 1, end, s.count);
    ok = b.ec == std::errc() && b.ptr == end;
  }
  if (!ok || s.index < 1 || s.index > s.count) {
    throw Error("--shard \"" + text +
                "\" is not I/N, two whole numbers with 1 <= I <= N");
  }
  return s;
}

uint64_t shardOf(std::string_view input, uint64_t count) {
  const std::array<uint8_t, 32> digest = sha256(std::span(
      reinterpret_cast<const uint8_t*>(input.data()), input.size()));
  uint64_t v = 0;
  // The first digest byte ends up highest. count must not be 0, which parseShard ensures because 1
  // <= I <= N.
  for (int i = 0; i < 8; ++i) v = v << 8 | digest[static_cast<size_t>(i)];
  return v % count + 1;
}

}  // namespace filmlook::cli
