// The runtime's name for <filmlook/error.h>, part of the public API, and the
// wording helpers its messages share.
#pragma once

#include <filmlook/error.h>

#include <string>
#include <string_view>

namespace filmlook {

// `noun` after its indefinite article, for messages: "a float", "an
// allocation".
inline std::string withArticle(std::string_view noun) {
  const bool vowel =
      !noun.empty() && std::string_view("aeiouAEIOU").find(noun[0]) !=
                           std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

}  // namespace filmlook
