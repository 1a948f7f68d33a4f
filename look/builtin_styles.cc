/*
 * Parses the compiled-in style text once, on the first call, into a StyleBook that later calls
 * share by reference.
 */
#include <string_view>

#include "look/builtin_styles_text.h"
#include "look/style.h"

namespace filmlook::look {

const StyleBook& StyleBook::builtin() {
  static const StyleBook book = [] {
    StyleBook b;
    const std::string_view text(kBuiltinStylesText, kBuiltinStylesText_SIZE);
    for (Style& s : parseStyles(text, "look/styles.txt")) b.add(std::move(s));
    return b;
  }();
  return book;
}

}  // namespace filmlook::look
