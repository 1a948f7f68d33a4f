/*
 * Parses a module's descriptor text into a Descriptor, throwing Error at the first deviation from
 * the format. A Reader walks the text line by line, and parseDescriptor pulls four sections from
 * it in fixed order: variables, functions, kernels, object slots. Each section opens with a count
 * line that says how many lines follow, so a wrong count surfaces as a bad line further on. Object
 * slots are checked against the variables, which must therefore be read first.
 */
#include "runtime/descriptor.h"

#include <string>
#include <string_view>

#include "runtime/error.h"
#include "runtime/types.h"

namespace filmlook {
namespace {

constexpr uint32_t kKnownSignatureBits =
    SIG_INPUT | SIG_OUTPUT | SIG_X | SIG_Y | SIG_KERNEL;
constexpr uint32_t kMaxCount = 65535;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[noreturn]] void fail(const std::string& why) const {
    throw Error("descriptor line " + std::to_string(line_) + ": " + why);
  }

  bool atEnd() const { return pos_ == text_.size(); }

  // The next line without its line feed.
  std::string_view next() {
    // Counted before any check, so that errors name the line being read, starting at 1.
    ++line_;
    if (atEnd()) fail("missing; the text ends early");
    const size_t lf = text_.find('\n', pos_);
    if (lf == std::string_view::npos) fail("does not end with a line feed");
    std::string_view l = text_.substr(pos_, lf - pos_);
    pos_ = lf + 1;
    for (char c : l) {
      if (c == '\r' || c == '\t' || c == '\0' ||
          static_cast<unsigned char>(c) < 0x20) {
        fail("holds a control character");
      }
    }
    return l;
  }

  // Accepts plain decimal without sign, spaces or leading zeros: "0" passes, "07" does not. Ten
  // digits at most keep the sum far below the 64-bit limit, so the range check after the loop is
  // reliable: 4294967295 passes, 4294967296 is refused.
  uint32_t number(std::string_view s, const char* what) const {
    if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) {
      fail(std::string("bad ") + what + " '" + std::string(s) + "'");
    }
    uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') {
        fail(std::string("bad ") + what + " '" + std::string(s) + "'");
      }
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) fail(std::string(what) + " out of range");
    return static_cast<uint32_t>(v);
  }

  uint32_t count(std::string_view key) {
    std::string_view l = next();
    const std::string prefix = std::string(key) + ": ";
    if (l.substr(0, prefix.size()) != prefix) {
      fail("expected \"" + prefix + "N\", found \"" + std::string(l) + "\"");
    }
    const uint32_t n = number(l.substr(prefix.size()), "count");
    if (n > kMaxCount) fail("count " + std::to_string(n) + " is too large");
    return n;
  }

  std::string name(std::string_view s, const char* what) const {
    bool ok = !s.empty() && !(s[0] >= '0' && s[0] <= '9');
    for (char c : s) {
      ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c >= '0' && c <= '9') || c == '_');
    }
    if (!ok) fail(std::string("bad ") + what + " name '" + std::string(s) + "'");
    return std::string(s);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 0;
};

}  // namespace

Descriptor parseDescriptor(std::span<const char> bytes) {
  if (bytes.empty() || bytes.back() != '\0') {
    throw Error("descriptor: the text does not end with a zero byte");
  }
  // The view leaves out the closing zero byte; a zero anywhere earlier is refused by next() as a
  // control character.
  Reader r(std::string_view(bytes.data(), bytes.size() - 1));
  Descriptor d;

  const uint32_t vars = r.count("exportVarCount");
  for (uint32_t i = 0; i < vars; ++i) {
    std::string n = r.name(r.next(), "variable");
    for (const std::string& seen : d.variables) {
      if (seen == n) r.fail("variable '" + n + "' appears twice");
    }
    d.variables.push_back(std::move(n));
  }
  const uint32_t funcs = r.count("exportFuncCount");
  for (uint32_t i = 0; i < funcs; ++i) {
    d.functions.push_back(r.name(r.next(), "function"));
  }
  const uint32_t kernels = r.count("exportForEachCount");
  for (uint32_t i = 0; i < kernels; ++i) {
    std::string_view l = r.next();
    const size_t sep = l.find(" - ");
    if (sep == std::string_view::npos) {
      r.fail("expected \"SIGNATURE - NAME\", found \"" + std::string(l) + "\"");
    }
    const uint32_t sig = r.number(l.substr(0, sep), "signature");
    if ((sig & ~kKnownSignatureBits) != 0) {
      r.fail("signature " + std::to_string(sig) + " has unknown bits");
    }
    // Signature 0 is accepted without the kernel bit; any other value must carry it.
    if (sig != 0 && (sig & SIG_KERNEL) == 0) {
      r.fail("signature " + std::to_string(sig) + " lacks the kernel bit 32");
    }
    // Skips the three characters of the separator: in "32 - root" it is found at 2, and the name
    // starts at 5.
    d.kernels.push_back({sig, r.name(l.substr(sep + 3), "kernel")});
  }
  const uint32_t slots = r.count("objectSlotCount");
  for (uint32_t i = 0; i < slots; ++i) {
    const uint32_t idx = r.number(r.next(), "object slot");
    // A slot is an index into the variables, so with 3 variables only 0 to 2 pass.
    if (idx >= d.variables.size()) {
      r.fail("object slot " + std::to_string(idx) + " names no variable");
    }
    // Strictly rising order also rules out duplicates, with only the last slot to compare: 1, 4
    // passes, 4, 4 fails.
    if (!d.objectSlots.empty() && idx <= d.objectSlots.back()) {
      r.fail("object slot " + std::to_string(idx) +
             " is not above the slot before it");
    }
    d.objectSlots.push_back(idx);
  }
  if (!r.atEnd()) r.fail("text after the last section");
  return d;
}

}  // namespace filmlook
