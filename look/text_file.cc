/*
 * Reads a whole file within a size limit, walks the lines of a text, and trims, splits and parses
 * its words. LineReader and the helpers hand out views into the caller's text instead of copies,
 * so that text must outlive them. Failures are thrown as Error, except in parseFiniteNumber, which
 * returns false and leaves the message to its caller.
 */
#include "look/text_file.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

#include "runtime/error.h"

namespace filmlook::look {

namespace {

// The system's reason, worded like the picture readers' messages.
std::string systemReason(int err) {
  if (err == ENOENT) return "no such file";
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string readTextFile(const std::string& path, size_t maxBytes) {
  struct stat st {};
  // Opening a directory as a stream can succeed and fail only at the first read; asking stat first
  // gives a plain reason.
  if (::stat(path.c_str(), &st) != 0) {
    throw Error(path + ": " + systemReason(errno));
  }
  if (S_ISDIR(st.st_mode)) throw Error(path + ": is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": " + systemReason(errno));
  std::string text;
  std::array<char, 65536> buf{};
  while (in) {
    // The last read normally comes up short and sets failbit, yet its gcount() bytes belong to the
    // text. The limit is tested on bytes actually read, before they are appended.
    in.read(buf.data(), buf.size());
    const auto got = static_cast<size_t>(in.gcount());
    if (text.size() + got > maxBytes) {
      throw Error(path + ": larger than " + std::to_string(maxBytes) +
                  " bytes");
    }
    text.append(buf.data(), got);
  }
  // Only bad() marks a real read error; fail() is also set by reaching the end.
  if (in.bad()) throw Error(path + ": read error");
  return text;
}

LineReader::LineReader(std::string_view text, std::string_view source,
                       char commentChar)
    : text_(skipByteOrderMark(text)), source_(source), comment_(commentChar) {}

bool LineReader::next(std::string_view& line) {
  while (pos_ < text_.size()) {
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view raw = text_.substr(pos_, end - pos_);
    // May end up one past the size after an unterminated last line, which the loop condition
    // allows for. A final newline adds no extra line.
    pos_ = end + 1;
    ++line_;
    // Measured before the comment is cut, so a long comment counts too. line_ has already
    // advanced, so the failure names this line.
    if (raw.size() > kMaxLineBytes) {
      fail("line longer than " + std::to_string(kMaxLineBytes) + " bytes");
    }
    if (raw.find('\0') != std::string_view::npos) fail("NUL byte in the line");
    // There is no quoting or escape: the comment character cuts the line wherever it stands, even
    // inside a value.
    const size_t hash = raw.find(comment_);
    if (hash != std::string_view::npos) raw = raw.substr(0, hash);
    // Also drops the '\r' of a "\r\n" ending.
    raw = trimBlanks(raw);
    if (!raw.empty()) {
      line = raw;
      return true;
    }
  }
  return false;
}

void LineReader::fail(const std::string& reason) const {
  failAt(line_, reason);
}

void LineReader::failAt(int line, const std::string& reason) const {
  throw Error(source_ + ":" + std::to_string(line) + ": " + reason);
}

void LineReader::failFile(const std::string& reason) const {
  throw Error(source_ + ": " + reason);
}

std::string_view skipByteOrderMark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  return text.substr(0, kMark.size()) == kMark ? text.substr(kMark.size())
                                               : text;
}

std::string_view trimBlanks(std::string_view s) {
  const char* blanks = " \t\r\f\v";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

std::vector<std::string_view> splitWords(std::string_view s,
                                         std::string_view separators) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < s.size()) {
    // Runs of separators give no empty words: "1,, 2" yields "1" and "2".
    const size_t b = s.find_first_not_of(separators, pos);
    if (b == std::string_view::npos) break;
    size_t e = s.find_first_of(separators, b);
    if (e == std::string_view::npos) e = s.size();
    out.push_back(s.substr(b, e - b));
    pos = e;
  }
  return out;
}

// The whole token must be used up, so "12abc" fails, as do "inf", "nan" and the overflowing
// "1e999". `value` may have been changed even when the result is false.
bool parseFiniteNumber(std::string_view token, double& value) {
  if (token.empty()) return false;
  const char* first = token.data();
  const char* last = first + token.size();
  // from_chars takes no leading '+'.
  if (*first == '+' && token.size() > 1 && token[1] != '-') ++first;
  const auto r =
      std::from_chars(first, last, value, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == last && std::isfinite(value);
}

std::string formatNumber(double value) {
  // Without a precision, to_chars writes the shortest digits that read back as the same double, at
  // most 24 characters, so the buffer fits any value.
  std::array<char, 32> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return std::string(buf.data(), r.ptr);
}

}  // namespace filmlook::look
