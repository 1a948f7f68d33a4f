// --shard I/N: a stable split of a batch's inputs over N runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace filmlook::cli {

struct Shard {
  uint64_t index = 1;  // 1 to count
  uint64_t count = 1;
};

// Parses "I/N" with 1 <= I <= N; throws Error for anything else.
Shard parseShard(const std::string& text);

// The shard (1 to count) an input belongs to: the first 8 bytes of the
// SHA-256 of its name as given, read as a big-endian number, modulo count,
// plus 1. It depends on the name alone, not on the list's order or the
// other names, so runs given the same list (or overlapping ones) on
// different machines do disjoint work. In Python:
//   int.from_bytes(hashlib.sha256(os.fsencode(name)).digest()[:8], "big")
//   % count + 1
uint64_t shardOf(std::string_view input, uint64_t count);

}  // namespace filmlook::cli
