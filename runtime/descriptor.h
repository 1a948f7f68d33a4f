// Reading a module's descriptor text: four sections, each a count line
// ("key: N") followed by N entry lines, every line ended by a line feed and
// the text by one zero byte.
#pragma once

#include <filmlook/launch.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace filmlook {

// Parses `text` (its last byte the terminating zero). Throws Error naming
// the line and the reason for a malformed text: a missing or misspelt count
// line, a count that does not match the entries, an entry with stray
// characters, carriage returns or tabs, a signature with unknown bits, an
// object slot that names no variable or repeats, text after the last
// section, or a missing zero byte.
Descriptor parseDescriptor(std::span<const char> text);

}  // namespace filmlook
