// A small JSON writer for the preview's replies (objects, arrays, strings
// and numbers; nothing is parsed).
#pragma once

#include <string>
#include <string_view>

namespace filmlook::preview {

// `s` as a JSON string literal, quotes included.
std::string jsonString(std::string_view s);

class Json {
 public:
  Json& open(char bracket);   // '{' or '['
  Json& close(char bracket);  // '}' or ']'
  Json& key(std::string_view name);
  Json& string(std::string_view value);
  Json& number(double value);
  // A value written as it is (a number already formatted, null).
  Json& raw(std::string_view value);
  const std::string& text() const { return out_; }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

}  // namespace filmlook::preview
