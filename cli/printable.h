// Text for messages: what files and file names hold made safe to print on
// a terminal, and the system's reasons in the words of our messages.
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

// Length of the valid UTF-8 sequence of two to four bytes at text[at] (no
// overlong form, no surrogate, nothing above U+10FFFF), or 0.
size_t utf8SequenceLength(std::string_view text, size_t at);

// The system's reason for errno `err` in the lower case of our messages
// ("No such file or directory" -> "no such file or directory").
std::string systemReason(int err);
// `text` with its first letter in lower case.
std::string lowerFirst(std::string text);

}  // namespace filmlook::cli
