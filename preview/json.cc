/*
 * Builds JSON text piece by piece in out_. needComma_ is the one thing remembered between calls: a
 * value or a closed bracket sets it, an open bracket or a key clears it, and the next item writes
 * the comma first. Callers must pair brackets and follow each key with a value.
 */
#include "preview/json.h"

#include <cstdio>

namespace filmlook::preview {

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The unsigned cast keeps bytes from 0x80 up out of this test, so UTF-8 text passes
        // through unchanged.
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

void Json::separate() {
  if (needComma_) out_ += ',';
}

Json& Json::open(char bracket) {
  separate();
  out_ += bracket;
  needComma_ = false;
  return *this;
}

Json& Json::close(char bracket) {
  out_ += bracket;
  needComma_ = true;
  return *this;
}

Json& Json::key(std::string_view name) {
  separate();
  out_ += jsonString(name);
  out_ += ':';
  needComma_ = false;
  return *this;
}

Json& Json::string(std::string_view value) { return raw(jsonString(value)); }

Json& Json::number(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", value);
  return raw(buf);
}

Json& Json::raw(std::string_view value) {
  separate();
  out_ += value;
  needComma_ = true;
  return *this;
}

}  // namespace filmlook::preview
