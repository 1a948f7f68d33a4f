// Every error of the command: one line naming the file and the reason, a
// non-zero exit, and no output left behind.
#include <gtest/gtest.h>

#include <fstream>

#include "command.h"

namespace filmlook::testing {
namespace {

// One row of the table. `setUp` is a plain function pointer, so the lambdas in the table must not
// capture anything; everything they need comes through `dir`.
struct ErrorCase {
  const char* what;
  // Writes the inputs into `dir` and returns the arguments.
  std::vector<std::string> (*setUp)(const TempDir& dir);
  // In the table, 1 goes with a picture that cannot be read or written, and 2 with arguments, or
  // files named by options, that are refused.
  int status;
  // A fragment is enough because full messages can carry the temporary folder's path. Where it
  // ends in a file name and ": ", the row fixes which file is named but leaves the reason open.
  const char* message;  // expected within standard error
};

// A whole, readable picture, for rows whose error must come from something other than the input.
std::vector<uint8_t> coffee() { return readBytes(photo("coffee.png")); }

// The first 19/20 of a file: damaged in its last rows.
std::vector<uint8_t> mostOf(const std::string& name) {
  const std::vector<uint8_t> bytes = readBytes(photo(name));
  // Multiplying before dividing keeps the fraction in whole numbers: 1000 bytes give 950, while 19
  // / 20 on its own would be 0.
  return {bytes.begin(),
          bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 19 / 20)};
}

// `fraction` is a divisor, so 2 keeps the first half of the file and a larger number keeps less.
// It must not be 0.
std::vector<uint8_t> rocketPrefix(size_t fraction) {
  const std::vector<uint8_t> jpg = readBytes(photo("rocket.jpg"));
  return {jpg.begin(),
          jpg.begin() + static_cast<std::ptrdiff_t>(jpg.size() / fraction)};
}

// Each `what` also becomes a test name, with every character that is not a letter or digit turned
// into '_'. Two rows must therefore still differ after that change, since GoogleTest refuses
// duplicate names.
const ErrorCase kCases[] = {
    {"missing file",
     [](const TempDir& d) {
       // The input is only named here and never written, unlike the next row, where the file
       // exists with no bytes in it.
       return std::vector<std::string>{d.file("nothing.jpg"),
                                       d.file("out.jpg")};
     },
     1, "nothing.jpg: no such file"},
    {"empty file",
     [](const TempDir& d) {
       writeBytes(d.file("empty.jpg"), {});
       return std::vector<std::string>{d.file("empty.jpg"), d.file("out.jpg")};
     },
     1, "empty.jpg: empty file"},
    {"truncated JPEG",
     [](const TempDir& d) {
       writeBytes(d.file("cut.jpg"), rocketPrefix(2));
       return std::vector<std::string>{d.file("cut.jpg"), d.file("out.jpg")};
     },
     1, "cut.jpg: "},
    // In memory (an opaque picture as packed RGB): its one decoding finds
    // the damage before any output is made.
    {"JPEG damaged in its last rows",
     [](const TempDir& d) {
       writeBytes(d.file("cut.jpg"), mostOf("rocket.jpg"));
       return std::vector<std::string>{d.file("cut.jpg"), d.file("out.jpg")};
     },
     1, "cut.jpg: "},
    {"PNG damaged in its last rows",
     [](const TempDir& d) {
       writeBytes(d.file("cut.png"), mostOf("coffee.png"));
       return std::vector<std::string>{d.file("cut.png"), d.file("out.png")};
     },
     1, "cut.png: "},
    // Streamed (a tiny --memory): the first pass finds the damage before
    // any output is made.
    {"streamed JPEG damaged in its last rows",
     [](const TempDir& d) {
       // The same damaged bytes as in the row without --memory, so both ways of reading must end
       // with the same status and file name.
       writeBytes(d.file("cut.jpg"), mostOf("rocket.jpg"));
       return std::vector<std::string>{d.file("cut.jpg"), d.file("out.jpg"),
                                       "--memory", "1K"};
     },
     1, "cut.jpg: "},
    {"streamed PNG damaged in its last rows",
     [](const TempDir& d) {
       writeBytes(d.file("cut.png"), mostOf("coffee.png"));
       return std::vector<std::string>{d.file("cut.png"), d.file("out.png"),
                                       "--memory", "1K"};
     },
     1, "cut.png: "},
    {"memory of 0",
     [](const TempDir& d) {
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--memory", "0"};
     },
     2, "filmlook: --memory \"0\" is not a size from 1 byte"},
    {"memory with an unknown unit",
     [](const TempDir& d) {
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--memory", "512MB"};
     },
     2, "filmlook: --memory \"512MB\" is not a size"},
    {"memory that is no number",
     [](const TempDir& d) {
       // The value starts with a dash, yet it has to be taken as the argument of --memory and not
       // as another option: the expected message quotes it.
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--memory", "-4G"};
     },
     2, "filmlook: --memory \"-4G\" is not a size"},
    {"memory beyond 64 bits",
     [](const TempDir& d) {
       // The number alone fits in 64 bits and only the unit takes it over: 20000000 times 10^12 is
       // 2.0e19, and times 2^40 about 2.2e19, both above the limit of about 1.8e19.
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--memory", "20000000T"};
     },
     2, "filmlook: --memory \"20000000T\" is not a size"},
    {"not a picture",
     [](const TempDir& d) {
       // The name ends in .jpg but the content is text, so the expected reason depends on the
       // bytes. The temporary stream closes at the end of the statement, which puts the text on
       // disk before the command runs.
       std::ofstream(d.file("notes.jpg")) << "these are words, not pixels\n";
       return std::vector<std::string>{d.file("notes.jpg"), d.file("out.jpg")};
     },
     1, "notes.jpg: not a JPEG, PNG, WebP, TIFF, HEIC or AVIF file"},
    {"unknown output format",
     [](const TempDir& d) {
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.bmp")};
     },
     2, "out.bmp: unknown output format (use .jpg, .png, .webp, .tif, .heic or .avif)"},
    {"unwritable folder",
     [](const TempDir& d) {
       writeBytes(d.file("in.png"), coffee());
       // A regular file stands where the output path needs a folder. This fails for every user,
       // whereas a folder without write permission would still accept files from root.
       writeBytes(d.file("plain-file"), {0});
       return std::vector<std::string>{d.file("in.png"),
                                       d.file("plain-file/out.jpg")};
     },
     1, "plain-file/out.jpg: cannot write: "},
    {"too many pixels",
     [](const TempDir& d) {
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--max-pixels", "1000"};
     },
     1, "in.png: "},
    {"setting out of range",
     [](const TempDir& d) {
       // 1.5 parses as a number and fails on its range, so the message names the setting without
       // dashes. The next row fails earlier, at parsing, and its message names the option as
       // typed.
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--vignette", "1.5"};
     },
     2, "filmlook: vignette 1.5 is outside 0 to 1"},
    {"setting not a number",
     [](const TempDir& d) {
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--glow", "lots"};
     },
     2, "filmlook: --glow \"lots\" is not a number"},
    {"unknown style",
     [](const TempDir& d) {
       // The expected text stops after the second known style, so styles added later in the list
       // do not break this row.
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--style", "sparkly"};
     },
     2, "filmlook: unknown style \"sparkly\" (known: neutral, classic"},
    {"bad geometry",
     [](const TempDir& d) {
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--resize", "0x100"};
     },
     2, "filmlook: resize geometry \"0x100\": a side of 0"},
    {"bad style file",
     [](const TempDir& d) {
       writeBytes(d.file("in.png"), coffee());
       std::ofstream(d.file("s.txt")) << "[style a]\nred = 0:0 0:5\n";
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--style-file", d.file("s.txt")};
     },
     2, "s.txt:2: red: x 0 does not rise above the previous point's 0"},
    {"several styles and no --style",
     [](const TempDir& d) {
       writeBytes(d.file("in.png"), coffee());
       std::ofstream(d.file("s.txt")) << "[style a]\n[style b]\n";
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--style-file", d.file("s.txt")};
     },
     2, "filmlook: --style-file brings 2 styles (a, b): choose one with --style"},
    {"bad shard",
     [](const TempDir& d) {
       // Both parts are whole numbers, so what fails is the order: 4 is greater than 3.
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--shard", "4/3"};
     },
     2, "filmlook: --shard \"4/3\" is not I/N, two whole numbers with 1 <= I "
        "<= N"},
    {"manifest that cannot be opened",
     [](const TempDir& d) {
       // The folder `no` is never created. The row also shows that a manifest failure stops the
       // run before out.jpg is written, although the input is good.
       writeBytes(d.file("in.png"), coffee());
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--manifest", d.file("no/m.jsonl")};
     },
     2, "m.jsonl: no such file or directory"},
    {"bad LUT",
     [](const TempDir& d) {
       writeBytes(d.file("in.png"), coffee());
       // A size of 2 calls for 2 x 2 x 2 = 8 table rows, and the file ends after its header with 0
       // of them.
       std::ofstream(d.file("l.cube")) << "LUT_3D_SIZE 2\n";
       return std::vector<std::string>{d.file("in.png"), d.file("out.jpg"),
                                       "--lut", d.file("l.cube")};
     },
     2, "l.cube:1: the file ends after 0 of the 8 table rows"},
    {"several inputs, one output file",
     [](const TempDir& d) {
       writeBytes(d.file("a.png"), coffee());
       writeBytes(d.file("b.png"), coffee());
       return std::vector<std::string>{d.file("a.png"), d.file("b.png"), "-o",
                                       d.file("out.jpg")};
     },
     2, "out.jpg: one output file for 2 inputs"},
    {"no output",
     [](const TempDir& d) {
       writeBytes(d.file("a.png"), coffee());
       return std::vector<std::string>{d.file("a.png")};
     },
     2, "filmlook: no output"},
    {"background that is no colour",
     [](const TempDir& d) {
       // Five digits fit neither accepted form, #RGB with three or #RRGGBB with six.
       writeBytes(d.file("a.png"), coffee());
       return std::vector<std::string>{d.file("a.png"), d.file("out.jpg"),
                                       "--background", "#12345"};
     },
     2,
     "filmlook: --background \"#12345\" is not a colour (white, black, "
     "grey, #RRGGBB or #RGB)"},
    {"unknown option",
     [](const TempDir& d) {
       // The fragment is just the prefix that the test demands of every message, so this row
       // leaves the wording open.
       writeBytes(d.file("a.png"), coffee());
       return std::vector<std::string>{d.file("a.png"), d.file("out.jpg"),
                                       "--sparkle"};
     },
     2, "filmlook: "},
};

class CommandError : public ::testing::TestWithParam<ErrorCase> {};

// Each row runs as its own test in a fresh folder, so rows cannot see each other's files and may
// stand in any order.
TEST_P(CommandError, GivesOneLineAndNoOutput) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  // This call writes the inputs as well as returning the arguments, so it has to come before the
  // listing below; otherwise the inputs would count as files the command left behind.
  const std::vector<std::string> before_args = c.setUp(dir);
  std::vector<std::string> before = filesIn(dir.path());
  const CommandResult r = runFilmlook(before_args);
  EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos)
      << c.what << ": " << r.err;
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // "starts with" check.
  EXPECT_EQ(r.err.rfind("filmlook: ", 0), 0u) << r.err;
  // Exactly one newline: a second line of output fails, and so does a message whose line is not
  // ended.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // Comparing the whole listing, instead of looking for the output's name, also catches a
  // temporary file left under another name.
  EXPECT_EQ(filesIn(dir.path()), before) << c.what;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandError, ::testing::ValuesIn(kCases),
                         [](const auto& p) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "memory of 0" becomes memory_of_0.
                           std::string name;
                           // The cast below is needed because std::isalnum is undefined for
                           // negative values, which a plain char may hold.
                           for (const char ch : std::string(p.param.what)) {
                             name +=
                                 std::isalnum(static_cast<unsigned char>(ch))
                                     ? ch
                                     : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace filmlook::testing
