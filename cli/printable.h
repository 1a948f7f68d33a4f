// Text from files and file names made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace filmlook::cli {

// `text` with everything a terminal would act on, rather than show, spelled
// out: newline, carriage return and tab as \n, \r and \t; other control
// characters (C0, DEL and the C1 range U+0080 to U+009F) and bytes that are
// not valid UTF-8 as \xNN, one for each byte. Printable ASCII and valid
// UTF-8 pass unchanged, so a message stays one line whatever a file name or
// a file's contents hold.
std::string printable(std::string_view text);

}  // namespace filmlook::cli
