// The preview's page (preview/page.html), compiled into the program.
#pragma once

#include <cstddef>

namespace filmlook::preview {

extern const char kPageText[];            // NUL-terminated
extern const std::size_t kPageText_SIZE;  // without the NUL

}  // namespace filmlook::preview
