/*
 * Reads a resize geometry and applies it to a picture's size. Parsing takes a closing mark off the
 * end first, then a '%' decides between a percentage and a pair of sides, and whatever is left
 * over is refused with an Error. resizedSize computes the target, then gives the old size back if
 * '>' or '<' rules the change out. A 0 in Geometry means not given, so a written 0 is refused.
 */
#include "look/geometry.h"

#include <algorithm>
#include <string>

#include "runtime/error.h"

namespace filmlook::look {
namespace {

[[noreturn]] void refuse(std::string_view text, const std::string& reason) {
  throw Error("resize geometry \"" + std::string(text) + "\": " + reason);
}

// Reads the digits of `body` at `pos` into a side of 1 to kMaxSide; 0 when
// there are none.
int32_t readSide(std::string_view text, std::string_view body, size_t& pos) {
  int64_t v = 0;
  const size_t start = pos;
  while (pos < body.size() && body[pos] >= '0' && body[pos] <= '9') {
    v = v * 10 + (body[pos] - '0');
    // Tested after each digit, so v stays far from overflow however long the number is.
    if (v > Geometry::kMaxSide) {
      refuse(text, "a side above " + std::to_string(Geometry::kMaxSide));
    }
    ++pos;
  }
  // Tells a written 0 from an absent side, which returns 0 without moving pos.
  if (pos > start && v == 0) refuse(text, "a side of 0");
  return static_cast<int32_t>(v);
}

// round(a * b / c) for positive values, halves up, at least 1.
int64_t scaleRound(int64_t a, int64_t b, int64_t c) {
  // Adds one half before the floor, in integers: 5 * 1 / 2 is (10 + 2) / 4 = 3.
  return std::max<int64_t>(1, (2 * a * b + c) / (2 * c));
}

int32_t clampSide(int64_t v) {
  // A percentage can take a side past int32_t: 50000000 at 10000% is 5000000000, held at
  // INT32_MAX.
  return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
}

}  // namespace

Geometry parseGeometry(std::string_view text) {
  Geometry g;
  if (text.empty()) refuse(text, "empty");
  std::string_view body = text;
  // Only `body` is shortened from here on; `text` stays whole for the messages.
  const char last = body.back();
  if (last == '>' || last == '<' || last == '!') {
    body.remove_suffix(1);
    g.shrinkOnly = last == '>';
    g.enlargeOnly = last == '<';
    g.exact = last == '!';
  }
  if (!body.empty() &&
      (body.back() == '>' || body.back() == '<' || body.back() == '!')) {
    refuse(text, "more than one of '>', '<', '!'");
  }
  if (!body.empty() && body.back() == '%') {
    if (g.exact)
      refuse(text, "'!' needs a width and a height, not a percentage");
    body.remove_suffix(1);
    int64_t whole = 0;
    int64_t hundredths = 0;
    size_t pos = 0;
    while (pos < body.size() && body[pos] >= '0' && body[pos] <= '9') {
      whole = whole * 10 + (body[pos] - '0');
      if (whole > 10000) refuse(text, "a percentage above 10000");
      ++pos;
    }
    const size_t digitsBefore = pos;
    if (pos < body.size() && body[pos] == '.') {
      ++pos;
      int digits = 0;
      while (pos < body.size() && body[pos] >= '0' && body[pos] <= '9') {
        if (++digits > 2) refuse(text, "more than two decimals");
        hundredths = hundredths * 10 + (body[pos] - '0');
        ++pos;
      }
      // One decimal means tenths: "12.5%" has 5 here, becomes 50, and p is 1250.
      if (digits == 1) hundredths *= 10;
      // Refuses ".%", while "5.%" and ".5%" pass as 5 and 0.5 percent.
      if (digits == 0 && digitsBefore == 0) refuse(text, "no percentage");
    }
    if (pos != body.size() || (digitsBefore == 0 && pos == 0)) {
      refuse(text, "expected a percentage such as 50%");
    }
    const int64_t p = whole * 100 + hundredths;
    if (p == 0) refuse(text, "a percentage of 0");
    // The loop bounds the whole part alone, so 10000.5 gets this far, as 1000050.
    if (p > 1000000) refuse(text, "a percentage above 10000");
    g.percent100 = static_cast<int32_t>(p);
    return g;
  }
  size_t pos = 0;
  g.width = readSide(text, body, pos);
  if (pos >= body.size() || (body[pos] != 'x' && body[pos] != 'X')) {
    refuse(text, "expected WIDTHxHEIGHT, WIDTHx, xHEIGHT or PERCENT%");
  }
  ++pos;
  g.height = readSide(text, body, pos);
  if (pos != body.size()) {
    refuse(text, "unexpected \"" + std::string(body.substr(pos)) + "\"");
  }
  if (g.width == 0 && g.height == 0) refuse(text, "no width and no height");
  if (g.exact && (g.width == 0 || g.height == 0)) {
    refuse(text, "'!' needs both a width and a height");
  }
  return g;
}

PictureSize resizedSize(const Geometry& g, PictureSize from) {
  const int64_t w = from.width;
  const int64_t h = from.height;
  int64_t tw = w;
  int64_t th = h;
  bool grows = false;    // the geometry asks for more than the picture has
  bool shrinks = false;  // the geometry asks for less
  if (g.percent100 != 0) {
    tw = scaleRound(w, g.percent100, 10000);
    th = scaleRound(h, g.percent100, 10000);
    grows = g.percent100 > 10000;
    shrinks = g.percent100 < 10000;
  } else {
    const bool hasW = g.width != 0;
    const bool hasH = g.height != 0;
    shrinks = (hasW && w > g.width) || (hasH && h > g.height);
    // Growing needs every given side to exceed the picture's, shrinking just one to be below it.
    // An 800x400 picture and 800x600 give neither, so both '>' and '<' keep its size.
    grows = (!hasW || w < g.width) && (!hasH || h < g.height);
    if (g.exact) {
      tw = g.width;
      th = g.height;
    } else if (hasW &&
               (!hasH || int64_t{g.width} * h <= int64_t{g.height} * w)) {
      // The width is the tighter limit: g.width / w <= g.height / h, cross-multiplied to stay in
      // integers. For 4000x2000 into 800x600, 1600000 <= 2400000, giving 800x400.
      tw = g.width;
      th = scaleRound(h, g.width, w);
    } else {
      // The height is the tighter limit, or the only side given.
      th = g.height;
      tw = scaleRound(w, g.height, h);
    }
  }
  if ((g.shrinkOnly && !shrinks) || (g.enlargeOnly && !grows)) return from;
  return {clampSide(tw), clampSide(th)};
}

}  // namespace filmlook::look
