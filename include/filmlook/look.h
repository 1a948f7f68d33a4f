// The film look of whole pictures, for programs that embed it: styles and
// style files, a look's settings by name, apply() on an allocation or a
// plain RGBA buffer, and one picture file through the filmlook command's
// own pipeline. Part of the public API:
//
//   #include <filmlook/look.h>
//
//   filmlook::Styles styles;                       // the built-in styles
//   styles.addFile("mine.txt");                    // and those of a style file
//   filmlook::Look look("mine");
//   look.set("vignette", 0.5).set("grain", 0.2);
//   filmlook::Script script;
//   filmlook::apply(script, look, styles, *picture);   // in place
//   filmlook::processFile(script, "in.jpg", "out.jpg", look, styles);
//
// Settings are named as the command's options ("vignette", "blur-mix",
// "grain-size"; the Python keywords "blur_mix" too) and checked against the
// same table: filmlook::settingsTable() lists them with their defaults,
// ranges and help. Every function throws filmlook::Error with a one-line
// message naming the setting, style or file; nothing is written then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <filmlook/allocation.h>
#include <filmlook/imageio.h>
#include <filmlook/launch.h>
#include <filmlook/script.h>

namespace filmlook {

// The styles a look may name: the built-in ones and those added from style
// files (the command's --style-file format). Copies share the styles.
class Styles {
 public:
  // The built-in styles.
  Styles();
  ~Styles();
  Styles(const Styles&);
  Styles& operator=(const Styles&);

  // Adds the styles of a style file; returns their names. Throws Error
  // "FILE:LINE: reason" and adds none for a malformed file or a name
  // already known.
  std::vector<std::string> addFile(const std::string& path);
  // The same for style-file text; `source` names it in messages.
  std::vector<std::string> addText(std::string_view text,
                                   std::string_view source);

  std::vector<std::string> names() const;
  // The style's one-line description; Error for an unknown style.
  std::string description(std::string_view name) const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// One number-valued setting of a look, as the settings table gives it.
struct SettingInfo {
  std::string option;  // the command's option without "--": "blur-mix"
  std::string key;     // the Python keyword: "blur_mix"
  // Empty: automatic (the picture's shape, or the style's value).
  std::optional<double> defaultValue;
  double min;
  double max;
  std::string help;
};

std::vector<SettingInfo> settingsTable();

// A style and settings: what the command line gives for every file.
class Look {
 public:
  // The style's name, with every setting at its default.
  explicit Look(std::string style = "classic");
  ~Look();
  Look(const Look&);
  Look& operator=(const Look&);

  const std::string& style() const;
  Look& setStyle(std::string style);
  // Sets a setting by name; throws Error for a name that is no setting, a
  // value outside its range, or a fraction for a whole-number setting.
  Look& set(std::string_view setting, double value);
  // Back to automatic (only where the default is automatic).
  Look& setAuto(std::string_view setting);
  // The value set, or the default; empty when automatic.
  std::optional<double> get(std::string_view setting) const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The film look of `input` (Pixels: 4 unsigned bytes R, G, B, A, rows of
// any stride) into `output` of the same size, which may be `input` itself.
// The bytes are the command's for the same look and picture, whatever the
// thread count.
void apply(Script& script, const Look& look, const Styles& styles,
           const Allocation& input, Allocation& output,
           const LaunchOptions& launch = {});
inline void apply(Script& script, const Look& look, const Styles& styles,
                  Allocation& picture, const LaunchOptions& launch = {}) {
  apply(script, look, styles, picture, picture, launch);
}
// In place on a buffer the caller owns: `width` x `height` RGBA pixels,
// rows `strideBytes` apart (at least 4 x width).
void apply(Script& script, const Look& look, const Styles& styles,
           uint8_t* rgba, int32_t width, int32_t height, ptrdiff_t strideBytes,
           const LaunchOptions& launch = {});

// The options of processFile() beside the look: the command's output,
// size and running options.
struct FileOptions {
  imageio::EncodeOptions encode;  // quality, chroma, metadata kept ...
  std::string resize;             // a --resize geometry; empty: none
  bool nearest = false;           // --filter nearest
  bool overwrite = false;         // replace an existing output
  uint64_t maxPixels = 250'000'000;
  LaunchOptions launch;
};

struct FileStats {
  int32_t width = 0;  // of the output
  int32_t height = 0;
  uint64_t inputBytes = 0;
  uint64_t outputBytes = 0;
};

// One picture file through the look exactly as the filmlook command does
// it: read (format by content), turn upright, resize, the look, encode in
// the format of the output's extension, write atomically; never over the
// input, nor over an existing file unless options.overwrite. The bytes are
// the command's. Warnings (metadata left out) go to `warn` when given.
FileStats processFile(Script& script, const std::string& input,
                      const std::string& output, const Look& look,
                      const Styles& styles, const FileOptions& options = {},
                      void (*warn)(const std::string&) = nullptr);

}  // namespace filmlook
