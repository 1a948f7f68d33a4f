/*
 * Builds the names of temporary files and takes them apart again. temporaryPathFor() puts the pid,
 * host tag and random bits after a marker, and parseTemporaryName() accepts that form alone, so
 * field widths and separators must change on both sides together.
 */
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>

#include "imageio/temporary_files.h"

namespace filmlook::imageio::internal {
namespace {

constexpr size_t kMaxBase = 160;
constexpr std::string_view kMarker = ".filmlook-";
constexpr std::string_view kSuffix = ".tmp";

uint64_t randomBits() {
  uint64_t v = 0;
  if (getrandom(&v, sizeof v, GRND_NONBLOCK) == sizeof v) return v;
  // No entropy yet (early boot): a counter and the clock still make the
  // name unique within this pid, and open(O_EXCL) catches the rest.
  static std::atomic<uint64_t> counter{0};
  const auto now = static_cast<uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  // The counter keeps two calls within one clock tick apart.
  return now * 0x9E3779B97F4A7C15u + counter.fetch_add(1);
}

// Parses exactly `digits` hex digits (or 1..10 decimal ones when `digits`
// is 0) from the front of `s` and advances it.
std::optional<uint64_t> number(std::string_view& s, size_t digits, int base) {
  size_t n = 0;
  uint64_t v = 0;
  // Ten decimal or sixteen hex digits both fit in 64 bits, so `v` cannot overflow.
  const size_t limit = digits ? digits : 10;
  while (n < s.size() && n < limit) {
    const char c = s[n];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) break;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    ++n;
  }
  if (n == 0 || (digits && n != digits)) return std::nullopt;
  s.remove_prefix(n);
  return v;
}

bool take(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace

uint32_t hostTag() {
  char name[256] = {};
  // The last byte is held back and stays zero, so even a name that is cut ends properly. On
  // failure the empty name is hashed, which gives the starting value of `h`.
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  uint32_t h = 2166136261u;
  for (const char* p = name; *p; ++p) {
    h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
  }
  return h;
}

std::string temporaryPathFor(std::string_view target) {
  const size_t slash = target.rfind('/');
  // The directory keeps its slash: "a/b.png" splits into "a/" and "b.png", and the result starts
  // with "a/.b.png.filmlook-".
  const std::string_view dir = slash == std::string_view::npos
                                   ? std::string_view{}
                                   : target.substr(0, slash + 1);
  const std::string_view base = target.substr(dir.size()).substr(0, kMaxBase);
  char tail[64];
  std::snprintf(tail, sizeof tail, "%ld-%08x-%016llx",
                static_cast<long>(getpid()), hostTag(),
                static_cast<unsigned long long>(randomBits()));
  std::string path(dir);
  path += '.';
  path += base;
  path += kMarker;
  path += tail;
  path += kSuffix;
  return path;
}

std::optional<TemporaryName> parseTemporaryName(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  // Searched from the end, because the target's own name may contain the marker too.
  const size_t marker = name.rfind(kMarker);
  if (marker == std::string_view::npos || marker < 1) return std::nullopt;
  std::string_view s = name.substr(marker + kMarker.size());
  const auto pid = number(s, 0, 10);
  // The range is checked before the cast to pid_t below, which could otherwise turn a large number
  // into another pid.
  if (!pid || *pid == 0 ||
      *pid > static_cast<uint64_t>(std::numeric_limits<pid_t>::max()) ||
      !take(s, "-")) {
    return std::nullopt;
  }
  const auto host = number(s, 8, 16);
  // The random digits are checked for form and dropped; comparing all that remains with the suffix
  // refuses anything after it.
  if (!host || !take(s, "-") || !number(s, 16, 16) || s != kSuffix) {
    return std::nullopt;
  }
  return TemporaryName{static_cast<pid_t>(*pid), static_cast<uint32_t>(*host)};
}

}  // namespace filmlook::imageio::internal
