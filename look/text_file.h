// Reading the look's text files (styles, LUTs) line by line, with messages
// of the form "source:line: reason".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace filmlook::look {

// The whole file at `path`. Throws Error "path: reason" when it cannot be
// read or holds more than `maxBytes` bytes.
std::string readTextFile(const std::string& path, size_t maxBytes);

// Walks the lines of a text ("\n" or "\r\n" endings; a byte-order mark at
// its start is skipped), stripping from each the comment that `commentChar`
// starts and the surrounding blanks.
class LineReader {
 public:
  LineReader(std::string_view text, std::string_view source,
             char commentChar = '#');

  // The next line that is not blank once its comment is gone; false at the
  // end. Throws Error for a line longer than kMaxLineBytes or one holding a
  // NUL byte.
  bool next(std::string_view& line);
  // Number of the line next() returned last, from 1.
  int lineNumber() const { return line_; }

  // Throws Error "source:line: reason" for the current line (or for the
  // given one).
  [[noreturn]] void fail(const std::string& reason) const;
  [[noreturn]] void failAt(int line, const std::string& reason) const;
  // "source: reason", for what concerns the whole text.
  [[noreturn]] void failFile(const std::string& reason) const;

  static constexpr size_t kMaxLineBytes = 4096;

 private:
  std::string_view text_;
  std::string source_;
  char comment_;
  size_t pos_ = 0;
  int line_ = 0;
};

std::string_view trimBlanks(std::string_view s);

// `text` without the UTF-8 byte-order mark (EF BB BF) that some editors put
// at its start.
std::string_view skipByteOrderMark(std::string_view text);

// The words of `s` between runs of `separators` characters.
std::vector<std::string_view> splitWords(std::string_view s,
                                         std::string_view separators);

// Parses a whole token as a finite decimal number ("12", "-0.5", "1e-3").
bool parseFiniteNumber(std::string_view token, double& value);

// `value` as a short decimal for messages ("64", "0.5").
std::string formatNumber(double value);

}  // namespace filmlook::look
