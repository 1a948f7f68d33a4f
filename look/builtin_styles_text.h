// The text of look/styles.txt, compiled into the library.
#pragma once

#include <cstddef>

namespace filmlook::look {

extern const char kBuiltinStylesText[];            // NUL-terminated
extern const std::size_t kBuiltinStylesText_SIZE;  // without the NUL

}  // namespace filmlook::look
