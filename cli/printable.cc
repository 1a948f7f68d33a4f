/*
 * Makes text fit for a one-line message. printable() walks the bytes once and copies or escapes
 * them, asking utf8SequenceLength() about each byte from 0x80 up; systemReason() words errno
 * values through lowerFirst().
 */
#include "cli/printable.h"

#include <cstdint>
#include <cstring>

namespace filmlook::cli {
namespace {

void appendHex(std::string& out, uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

}  // namespace

size_t utf8SequenceLength(std::string_view text, size_t at) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const auto continuation = [&](size_t i) {
    return at + i < text.size() && (b(i) & 0xC0) == 0x80;
  };
  // The caller makes sure that `at` is inside the text; the bytes after it are bounds-checked by
  // continuation(). C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
  const uint8_t lead = b(0);
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string systemReason(int err) { return lowerFirst(std::strerror(err)); }

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Plain char may be signed; unsigned values keep bytes from 0x80 up out of the ASCII branches.
    const auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      ++i;
    } else if (c < 0x80) {
      appendHex(out, c);
      ++i;
    } else {
      const size_t n = utf8SequenceLength(text, i);
      // U+0080 to U+009F (C2 80 to C2 9F) are the C1 controls.
      const bool control = n == 2 && c == 0xC2 && uint8_t(text[i + 1]) < 0xA0;
      if (n == 0 || control) {
        // An invalid sequence gives up one byte and the scan resumes at the next: E2 82 41 becomes
        // \xe2\x82A, so the valid letter survives.
        for (size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
          appendHex(out, static_cast<uint8_t>(text[i + k]));
        }
        i += n == 0 ? 1 : n;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

}  // namespace filmlook::cli
