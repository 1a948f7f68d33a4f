#include "cli/printable.h"

#include <gtest/gtest.h>

namespace filmlook::cli {
namespace {

using namespace std::literals;

TEST(Printable, SpellsOutWhatATerminalWouldActOn) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  const Case cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"nul\0byte"sv, "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      // Valid UTF-8 passes: e-acute, the euro sign, an emoji.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9e", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9e"},
      // C1 controls (U+009B is a one-byte CSI) are spelled out.
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"\xc2\xa0", "\xc2\xa0"},  // U+00A0, the first printable after C1
      // Not UTF-8: a lone continuation byte, a cut sequence, an overlong
      // slash, a surrogate, a code point above U+10FFFF, Latin-1.
      {"\x80", "\\x80"},
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"caf\xe9.jpg", "caf\\xe9.jpg"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace filmlook::cli
