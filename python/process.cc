// Whole picture files from Python, by the command's own pipeline
// (process/process_file.h): process_file, process_bytes, and the style-file
// text a Look carries to other processes.
#include <pybind11/stl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "look/geometry.h"
#include "process/process_file.h"
#include "python/bindings.h"
#include "python/without_gil.h"
#include "runtime/error.h"

namespace filmlook::python {
namespace {

// A path argument: str, bytes or os.PathLike.
std::string pathArg(const py::object& p, const char* what) {
  // os.fsdecode checks the type as well as converting: it takes str as it is, decodes bytes and
  // calls __fspath__ on path objects.
  const py::object fs = py::module_::import("os").attr("fsdecode");
  try {
    return text(fs(p));
  } catch (const py::error_already_set&) {
    // Replaces the Python error with one that names the argument: 3 passed as src gives
    // "process_file: src must be a str, bytes or os.PathLike, not int".
    throw py::type_error(std::string(what) +
                         " must be a str, bytes or os.PathLike, not " +
                         text(py::type::of(p).attr("__name__")));
  }
}

// Matches exact lower-case names, with "jpg" and "tif" as short forms. `fn` is the Python
// function's name, put in front of the message.
imageio::Format formatNamed(const std::string& name, const char* fn) {
  if (name == "jpeg" || name == "jpg") return imageio::Format::kJpeg;
  if (name == "png") return imageio::Format::kPng;
  if (name == "webp") return imageio::Format::kWebp;
  if (name == "tiff" || name == "tif") return imageio::Format::kTiff;
  throw py::value_error(std::string(fn) + ": format '" + name +
                        "' is not 'jpeg', 'png', 'webp' or 'tiff'");
}

// The encoding and size keywords, as the command line's options.
struct FileKeywords {
  // Both callers fill this struct by position, so a field added or moved here must be added or
  // moved in their two initialiser lists as well. They set every field; the defaults a Python
  // caller gets come from FILMLOOK_FILE_KEYWORDS.
  bool overwrite = false;
  std::string style;
  std::optional<int> threads;
  int quality = 90;
  std::string chroma = "420";
  bool lossless = false;
  bool strip = false;
  // Python's None arrives as an empty optional and leaves the metadata flags to `strip`; an empty
  // list is a value of its own and switches all three off.
  std::optional<std::vector<std::string>> keep;
  std::optional<std::string> resize;
  std::string filter = "bilinear";
  std::string wrap = "clamp";
  uint64_t maxPixels = 250'000'000;
  std::string background = "white";
};

// Checks the keywords in a fixed order and throws at the first bad one it finds. Both entry points
// call it with the GIL held and before the pipeline starts, so a refused keyword means that no
// picture has been read or written.
process::FileSettings fileSettings(const FileKeywords& k,
                                   const py::kwargs& settings, const char* fn) {
  process::FileSettings f;
  // The kwargs hold the keywords that the bound signature does not name, so the look's own
  // settings arrive here, and so does a misspelt keyword.
  f.settings = settingsOf(k.style, settings);
  look::validate(f.settings);
  f.overwrite = k.overwrite;
  // Both ends are allowed: 1 and 100 pass, 0 and 101 throw, even when `lossless` is set.
  if (k.quality < 1 || k.quality > 100) {
    throw py::value_error(std::string(fn) + ": quality " +
                          std::to_string(k.quality) + " is outside 1 to 100");
  }
  f.encode.quality = k.quality;
  using Chroma = imageio::EncodeOptions::Chroma;
  if (k.chroma == "420") {
    f.encode.chroma = Chroma::k420;
  } else if (k.chroma == "422") {
    f.encode.chroma = Chroma::k422;
  } else if (k.chroma == "444") {
    f.encode.chroma = Chroma::k444;
  } else {
    throw py::value_error(std::string(fn) + ": chroma '" + k.chroma +
                          "' is not '420', '422' or '444'");
  }
  f.encode.lossless = k.lossless;
  if (k.strip) f.encode.keepExif = f.encode.keepXmp = f.encode.keepIcc = false;
  // A given list overrides `strip`. With strip=True and keep=["icc"], all flags are cleared and
  // then only keepIcc is set, the same outcome as without `strip`. Clearing first makes the list
  // complete whatever the flags were before, and a repeated item changes nothing.
  if (k.keep) {
    f.encode.keepExif = f.encode.keepXmp = f.encode.keepIcc = false;
    for (const std::string& item : *k.keep) {
      if (item == "exif") {
        f.encode.keepExif = true;
      } else if (item == "xmp") {
        f.encode.keepXmp = true;
      } else if (item == "icc") {
        f.encode.keepIcc = true;
      } else {
        throw py::value_error(std::string(fn) + ": keep '" + item +
                              "' is not 'exif', 'xmp' or 'icc'");
      }
    }
    // Set for any given list, even an empty one; `strip` alone does not set it.
    f.encode.keepOrFail = true;
  }
  if (k.resize) f.resize = look::parseGeometry(*k.resize);
  // "bilinear" assigns nothing and relies on the default that resizeHow starts with, as "clamp"
  // does for wrap below. Changing those defaults would change what the two names mean. Both
  // keywords are checked even when no resize is asked for.
  if (k.filter == "nearest") {
    f.resizeHow.filter = FILTER_NEAREST;
  } else if (k.filter != "bilinear") {
    throw py::value_error(std::string(fn) + ": filter '" + k.filter +
                          "' is not 'bilinear' or 'nearest'");
  }
  if (k.wrap == "repeat") {
    f.resizeHow.wrap = WRAP_REPEAT;
  } else if (k.wrap == "mirror") {
    f.resizeHow.wrap = WRAP_MIRRORED_REPEAT;
  } else if (k.wrap != "clamp") {
    throw py::value_error(std::string(fn) + ": wrap '" + k.wrap +
                          "' is not 'clamp', 'repeat' or 'mirror'");
  }
  // Zero is the only value left to refuse: the parameter is unsigned, and pybind11 rejects a
  // negative Python integer before the function runs.
  if (k.maxPixels == 0) {
    throw py::value_error(std::string(fn) + ": max_pixels must be positive");
  }
  f.maxPixels = k.maxPixels;
  // An empty result means the text was not understood. The colour is checked on each call,
  // whatever the output format.
  const auto colour = imageio::parseColour(k.background);
  if (!colour) {
    throw py::value_error(std::string(fn) + ": background '" + k.background +
                          "' is not a colour (white, black, grey, #RRGGBB)");
  }
  f.encode.background = *colour;
  return f;
}

// Creates Python objects, so it must run with the GIL held.
py::dict resultDict(const process::FileResult& r) {
  py::dict d;
  d["width"] = r.width;
  d["height"] = r.height;
  d["input_bytes"] = r.inputBytes;
  d["output_bytes"] = r.outputBytes;
  return d;
}

// Warnings go to Python's warnings module once the GIL is back.
struct Warnings {
  // Filled while the GIL is released, hence plain C++ strings and no Python objects.
  std::vector<std::string> lines;
  // If the caller's warning filters turn warnings into errors, warn raises here and the function
  // returns no result, although the processing has already finished.
  void emit() const {
    if (lines.empty()) return;
    const py::object warn = py::module_::import("warnings").attr("warn");
    // A bound C++ function has no Python frame, so level 1 would be the Python code that called
    // it; level 2 points at that code's caller.
    for (const std::string& w : lines) warn(w, py::arg("stacklevel") = 2);
  }
};

// Shared by both functions so that their keywords and defaults stay the same. pybind11 pairs these
// entries with the C++ parameters by position, so their order must follow both signatures; the
// trailing kwargs parameter takes no entry. Everything after kw_only must be passed by name.
#define FILMLOOK_FILE_KEYWORDS                                               \
  py::kw_only(), py::arg("overwrite") = false,                               \
      py::arg("style") = std::string(look::kDefaultStyle),                   \
      py::arg("threads") = py::none(), py::arg("quality") = 90,              \
      py::arg("chroma") = "420", py::arg("lossless") = false,                \
      py::arg("strip") = false, py::arg("keep") = py::none(),                \
      py::arg("resize") = py::none(), py::arg("filter") = "bilinear",        \
      py::arg("wrap") = "clamp", py::arg("max_pixels") = 250000000,          \
      py::arg("background") = "white"

// Works in three stages: convert and check the arguments with the GIL held, run the pipeline
// without it, then take it back to emit warnings and build the result. Anything that touches
// Python belongs in the first or last stage.
py::dict processFileFn(const py::object& src, const py::object& dst,
                       bool overwrite, const std::string& style,
                       std::optional<int> threads, int quality,
                       const std::string& chroma, bool lossless, bool strip,
                       std::optional<std::vector<std::string>> keep,
                       std::optional<std::string> resize,
                       const std::string& filter, const std::string& wrap,
                       uint64_t maxPixels, const std::string& background,
                       const py::kwargs& settings) {
  const std::string in = pathArg(src, "process_file: src");
  const std::string out = pathArg(dst, "process_file: dst");
  const FileKeywords k{overwrite, style,  threads, quality, chroma,
                       lossless,  strip,  keep,    resize,  filter,
                       wrap,      maxPixels, background};
  const process::FileSettings f = fileSettings(k, settings, "process_file");
  // The local shared_ptr keeps this book alive for the whole run, whatever other Python threads do
  // while the GIL is released.
  const std::shared_ptr<const look::StyleBook> book = currentBook();
  // The result is dropped; the lookup serves as an early check of the style name.
  book->get(f.settings.style);
  const LaunchOptions launch = launchOptions(threads);
  std::optional<imageio::Format> format;
  // "-" has no extension to take a format from, so the optional stays empty and processFile gets
  // no format.
  if (out != "-") format = imageio::formatFromPath(out);
  Warnings warnings;
  process::FileResult r;
  {
    // Declared before `script`, so the script is destroyed first, still without the GIL. Leaving
    // the block, normally or by an exception, takes the GIL back before any Python call.
    const WithoutGil nogil;
    Script script;
    r = process::processFile(
        script, in, out, format,
        {f, *book, launch,
         [&warnings](const std::string& w) { warnings.lines.push_back(w); }});
  }
  // Reached only on success: if processing throws, the warnings collected so far are dropped with
  // the exception.
  warnings.emit();
  return resultDict(r);
}

// Follows the same three stages as processFileFn, but the input and output stay in memory and the
// format comes from a name instead of a path.
py::bytes processBytesFn(const py::bytes& data, std::optional<std::string> fmt,
                         bool overwrite, const std::string& style,
                         std::optional<int> threads, int quality,
                         const std::string& chroma, bool lossless, bool strip,
                         std::optional<std::vector<std::string>> keep,
                         std::optional<std::string> resize,
                         const std::string& filter, const std::string& wrap,
                         uint64_t maxPixels, const std::string& background,
                         const py::kwargs& settings) {
  const FileKeywords k{overwrite, style,  threads, quality, chroma,
                       lossless,  strip,  keep,    resize,  filter,
                       wrap,      maxPixels, background};
  const process::FileSettings f = fileSettings(k, settings, "process_bytes");
  const std::shared_ptr<const look::StyleBook> book = currentBook();
  book->get(f.settings.style);
  const LaunchOptions launch = launchOptions(threads);
  std::optional<imageio::Format> format;
  if (fmt) format = formatNamed(*fmt, "process_bytes");
  // Points into the Python object's own buffer without copying. This holds while the GIL is
  // released because `data` keeps a reference and bytes objects are immutable.
  const std::string_view view(data);
  Warnings warnings;
  std::vector<uint8_t> out;
  {
    const WithoutGil nogil;
    Script script;
    out = process::processBytes(
        script,
        {reinterpret_cast<const uint8_t*>(view.data()), view.size()}, "input",
        format, {f, *book, launch, [&warnings](const std::string& w) {
                   warnings.lines.push_back(w);
                 }});
  }
  warnings.emit();
  // Copies the output into a new Python object, so it has to wait until the GIL is held again.
  return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

}  // namespace

// Must run before the module builds its public name list, which is how the functions defined here
// get into it.
void bindProcess(py::module_& m) {
  m.def("process_file", &processFileFn, py::arg("src"), py::arg("dst"),
        FILMLOOK_FILE_KEYWORDS,
        R"doc(One picture file through the film look, exactly as the filmlook
command does it: read (JPEG, PNG, WebP, by content), turn upright by its
EXIF orientation, resize, apply the look, encode in the format of dst's
extension and write it atomically (a temporary file in dst's folder,
renamed into place), never over the input. Returns {'width', 'height',
'input_bytes', 'output_bytes'}; the bytes written are the command's for the
same options.

src, dst: str, bytes or os.PathLike ('-': standard input or output).
overwrite: replace an existing dst (else ValueError "dst: exists").
style and the look settings: as apply(). quality, chroma ('420', '422',
'444'), lossless, strip, keep (a list of 'exif', 'xmp', 'icc'), resize (a
geometry string as --resize: '1600x', '50%', '800x600>'), filter, wrap,
max_pixels, background: the command's options of the same names.
Raises ValueError with the command's one-line message for a file that
cannot be read or written, TypeError for an unknown keyword. The GIL is
released while the file is processed.)doc");

  m.def("process_bytes", &processBytesFn, py::arg("data"),
        py::arg("format") = py::none(), FILMLOOK_FILE_KEYWORDS,
        R"doc(process_file() for a file held in memory: returns the output
file's bytes, in `format` ('jpeg', 'png', 'webp', 'tiff'; None: the input's).
`overwrite` is accepted and ignored, so that the same keywords serve both.)doc");

  m.def(
      "load_style_text",
      [](const std::string& text, const std::string& source) {
        // Parsing finishes before anything is added, so text that fails to parse adds no styles.
        return addStyles(look::parseStyles(text, source));
      },
      py::arg("text"), py::arg("source") = "<text>",
      R"doc(load_style() for the text of a style file; `source` names it in
messages. Returns the names added.)doc");

  m.def(
      "parse_style_names",
      [](const std::string& text, const std::string& source) {
        std::vector<std::string> names;
        for (const look::Style& s : look::parseStyles(text, source)) {
          names.push_back(s.name);
        }
        // pybind11/stl.h turns the vector into a Python list; without that include the call would
        // fail at run time.
        return names;
      },
      py::arg("text"), py::arg("source") = "<text>",
      "The names of the styles a style file's text defines, adding none.");

  m.def(
      "remove_stale_temporaries",
      [](const py::object& dir) {
        // The path conversion calls Python, so it must come before the GIL is released on the next
        // line.
        const std::string d = pathArg(dir, "remove_stale_temporaries: dir");
        const WithoutGil nogil;
        return imageio::removeStaleTemporaries(d);
      },
      py::arg("dir"),
      R"doc(Removes the temporary files that runs killed on this host left in
`dir` (process_file writes through them); returns how many.)doc");
}

}  // namespace filmlook::python
