// The film look for numpy images: apply, resize, the style book and the
// settings table, over look/ (the command's own pipeline).
//
// Images are (height, width, 3) RGB or (height, width, 4) RGBA arrays of
// uint8 with any strides. An RGBA image whose rows the runtime can read in
// place (adjacent bytes and pixels, rows a positive stride apart) is read
// there; anything else is first copied to RGBA (alpha 255 for RGB). Results
// are new C-contiguous arrays with the image's channel count, or apply()'s
// out array, which the look writes directly when the runtime can.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/script.h"
#include "look/apply.h"
#include "look/geometry.h"
#include "look/lut3d_file.h"
#include "look/resize_picture.h"
#include "look/settings.h"
#include "look/style.h"
#include "python/bindings.h"
#include "python/without_gil.h"
#include "runtime/error.h"

namespace filmlook::python {
namespace {

// ---------------------------------------------------------------------------
// The style book: the built-in styles and those loaded since. Readers take
// a snapshot; loading replaces the book whole, so a failed load adds nothing.

std::mutex& bookMutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::shared_ptr<const look::StyleBook>& bookSlot() {
  static auto* slot = new std::shared_ptr<const look::StyleBook>(
      std::make_shared<look::StyleBook>(look::StyleBook::builtin()));
  return *slot;
}

}  // namespace

std::shared_ptr<const look::StyleBook> currentBook() {
  std::lock_guard<std::mutex> l(bookMutex());
  return bookSlot();
}

// Adds `styles` to the book, all or none; returns their names.
std::vector<std::string> addStyles(std::vector<look::Style> styles) {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> l(bookMutex());
  auto next = std::make_shared<look::StyleBook>(*bookSlot());
  for (look::Style& s : styles) {
    names.push_back(s.name);
    next->add(std::move(s));
  }
  bookSlot() = std::move(next);
  return names;
}

namespace {

// Adds `style` under its own name or, where a style has that name
// already, the first free one the command would give it; returns it.
std::string addFreelyNamed(look::Style style) {
  std::lock_guard<std::mutex> l(bookMutex());
  auto next = std::make_shared<look::StyleBook>(*bookSlot());
  style.name = next->freeName(style.name);
  std::string name = style.name;
  next->add(std::move(style));
  bookSlot() = std::move(next);
  return name;
}

// ---------------------------------------------------------------------------
// Images

// Where an image's bytes are: row y, column x, channel c at
// data + y x rowStride + x x colStride + c x byteStride.
struct PixelRows {
  uint8_t* data;
  py::ssize_t rowStride, colStride, byteStride;
  int32_t width;
  int32_t channels;  // 3 or 4

  // Whether the bytes of a row follow one another, pixel after pixel.
  bool packedRows() const { return colStride == channels && byteStride == 1; }
};

struct ImageView {
  py::array array;  // keeps the memory alive
  int32_t height;
  int32_t width;
  int32_t channels;  // 3 or 4
  const uint8_t* data;
  py::ssize_t rowStride, colStride, byteStride;

  PixelRows rows() const {
    return {const_cast<uint8_t*>(data), rowStride, colStride, byteStride,
            width, channels};
  }

  // An RGBA image the runtime can read where it is.
  bool inPlace() const {
    return channels == 4 && (width == 1 || colStride == 4) && byteStride == 1 &&
           (height == 1 || (rowStride >= py::ssize_t{4} * width &&
                            rowStride <= std::numeric_limits<int32_t>::max()));
  }
};

ImageView imageArg(const py::object& obj, const std::string& fn) {
  if (!py::isinstance<py::array>(obj)) {
    throw py::type_error(fn + ": expected a numpy.ndarray, got " +
                         text(py::type::of(obj).attr("__name__")));
  }
  const auto a = py::reinterpret_borrow<py::array>(obj);
  if (a.dtype().kind() != 'u' || a.dtype().itemsize() != 1) {
    throw py::type_error(fn + ": image dtype is " + text(a.dtype()) +
                         "; expected uint8");
  }
  const std::string shape = text(py::tuple(obj.attr("shape")));
  if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4)) {
    throw py::value_error(fn + ": image of shape " + shape +
                          " is not (height, width, 3) or (height, width, 4)");
  }
  if (a.shape(0) == 0 || a.shape(1) == 0) {
    throw py::value_error(fn + ": image of shape " + shape + " is empty");
  }
  if (a.shape(0) > std::numeric_limits<int32_t>::max() ||
      a.shape(1) > std::numeric_limits<int32_t>::max()) {
    throw py::value_error(fn + ": image of shape " + shape +
                          " has a side beyond 2147483647");
  }
  return ImageView{a,
                   static_cast<int32_t>(a.shape(0)),
                   static_cast<int32_t>(a.shape(1)),
                   static_cast<int32_t>(a.shape(2)),
                   static_cast<const uint8_t*>(a.data()),
                   a.strides(0),
                   a.strides(1),
                   a.strides(2)};
}

// Wraps the RGBA rows at `data` (the caller keeps them alive and owns them).
Ref<Allocation> wrapPixels(const uint8_t* data, int32_t height, int32_t width,
                           int64_t stride) {
  const size_t bytes =
      static_cast<size_t>(height - 1) * static_cast<size_t>(stride) +
      static_cast<size_t>(width) * 4;
  return Allocation::wrap(const_cast<uint8_t*>(data), bytes, stride,
                          Element::pixel(), width, height,
                          USAGE_SCRIPT | USAGE_TEXTURE);
}

Ref<Allocation> wrapImage(const ImageView& v) {
  return wrapPixels(v.data, v.height, v.width,
                    v.height == 1 ? int64_t{4} * v.width : v.rowStride);
}

// Copies rows y0 .. y0 + count - 1 of `from` to RGBA rows at `dst`,
// `stride` bytes apart; alpha 255 for RGB.
void rowsToRgba(const PixelRows& from, int32_t y0, int32_t count, uint8_t* dst,
                size_t stride) {
  const int32_t w = from.width;
  for (int32_t y = 0; y < count; ++y, dst += stride) {
    const uint8_t* row = from.data + (y0 + y) * from.rowStride;
    if (from.packedRows() && from.channels == 4) {
      std::memcpy(dst, row, static_cast<size_t>(w) * 4);
      continue;
    }
    int32_t x = 0;
    if (from.packedRows()) {
      // Four bytes at a time, the fourth (the next pixel's red) replaced by
      // alpha; the row's last pixel below, so nothing past the row is read.
      for (; x + 1 < w; ++x) {
        std::memcpy(dst + 4 * x, row + 3 * x, 4);
        dst[4 * x + 3] = 255;
      }
    }
    for (; x < w; ++x) {
      const uint8_t* p = row + x * from.colStride;
      uint8_t* d = dst + 4 * x;
      d[0] = p[0];
      d[1] = p[from.byteStride];
      d[2] = p[2 * from.byteStride];
      d[3] = from.channels == 4 ? p[3 * from.byteStride] : uint8_t{255};
    }
  }
}

// Copies `count` RGBA rows at `src`, `stride` bytes apart, to rows y0 ..
// y0 + count - 1 of `to` (3 channels: alpha dropped).
void rowsFromRgba(const uint8_t* src, size_t stride, int32_t y0, int32_t count,
                  const PixelRows& to) {
  const int32_t w = to.width;
  for (int32_t y = 0; y < count; ++y, src += stride) {
    uint8_t* row = to.data + (y0 + y) * to.rowStride;
    if (to.packedRows() && to.channels == 4) {
      std::memcpy(row, src, static_cast<size_t>(w) * 4);
      continue;
    }
    int32_t x = 0;
    if (to.packedRows()) {
      // Four bytes at a time, the fourth overwritten by the next pixel; the
      // row's last pixel below, so nothing past the row is written.
      for (; x + 1 < w; ++x) std::memcpy(row + 3 * x, src + 4 * x, 4);
    }
    for (; x < w; ++x) {
      uint8_t* p = row + x * to.colStride;
      for (int32_t c = 0; c < to.channels; ++c) {
        p[c * to.byteStride] = src[4 * x + c];
      }
    }
  }
}

// Copies `v` to the C-contiguous RGBA `dst`; alpha 255 for RGB.
void copyToRgba(const ImageView& v, uint8_t* dst) {
  rowsToRgba(v.rows(), 0, v.height, dst, static_cast<size_t>(v.width) * 4);
}

// apply()'s out argument: a writeable uint8 array of the image's shape, any
// strides; it may be the image itself (the same memory and strides) but must
// not otherwise overlap it.
ImageView outArg(const py::object& obj, const ImageView& image) {
  if (!py::isinstance<py::array>(obj)) {
    throw py::type_error("apply: out must be a numpy.ndarray, not " +
                         text(py::type::of(obj).attr("__name__")));
  }
  const auto a = py::reinterpret_borrow<py::array>(obj);
  if (a.dtype().kind() != 'u' || a.dtype().itemsize() != 1) {
    throw py::type_error("apply: out dtype is " + text(a.dtype()) +
                         "; expected uint8");
  }
  if (a.ndim() != 3 || a.shape(0) != image.height ||
      a.shape(1) != image.width || a.shape(2) != image.channels) {
    throw py::value_error("apply: out has shape " +
                          text(py::tuple(obj.attr("shape"))) +
                          "; expected the image's " +
                          text(py::tuple(image.array.attr("shape"))));
  }
  if (!a.writeable()) throw py::value_error("apply: out is read-only");
  ImageView o = imageArg(obj, "apply");
  const bool same = o.data == image.data && o.rowStride == image.rowStride &&
                    o.colStride == image.colStride &&
                    o.byteStride == image.byteStride;
  if (!same && py::module_::import("numpy")
                   .attr("shares_memory")(image.array, a)
                   .cast<bool>()) {
    throw py::value_error(
        "apply: out overlaps the image without being the image itself");
  }
  return o;
}

// Copies the Pixels of `a` to the C-contiguous `dst` of `channels` (3: alpha
// dropped).
void copyFromPixels(const Allocation& a, int32_t channels, uint8_t* dst) {
  const py::ssize_t rowBytes = py::ssize_t{a.width()} * channels;
  rowsFromRgba(a.data(), static_cast<size_t>(a.stride()), 0, a.rows(),
               {dst, rowBytes, channels, 1, a.width(), channels});
}

// The look of the `height` rows of `from` written to the rows of `to` (the
// same shape; it may be `from` itself), band by band: the reductions from
// the rows a few at a time, then each band's rows made RGBA as it starts
// and given to `to` as it is done. Beyond the images, a few rows a thread.
void applyInBands(Script& script, const PixelRows& from, int32_t height,
                  const PixelRows& to, const look::Settings& settings,
                  const look::StyleBook& styles, const LaunchOptions& launch) {
  constexpr int32_t kRows = 16;
  const size_t stride = static_cast<size_t>(from.width) * 4;
  look::PictureReducer reducer(from.width, height, from.channels == 4);
  {
    std::vector<uint8_t> rows(stride * kRows);
    for (int32_t y = 0; y < height; y += kRows) {
      const int32_t n = std::min(kRows, height - y);
      rowsToRgba(from, y, n, rows.data(), stride);
      reducer.add(rows.data(), stride, n);
    }
  }
  look::RowFlow flow;
  flow.source = [&from](uint8_t* rows, size_t rowStride, int32_t y0,
                        int32_t count) {
    rowsToRgba(from, y0, count, rows, rowStride);
  };
  flow.sink = [&to](const uint8_t* rows, size_t rowStride, int32_t y0,
                    int32_t count) {
    rowsFromRgba(rows, rowStride, y0, count, to);
  };
  look::applyRows(script, reducer.finish(), nullptr, flow, settings, styles,
                  launch);
}

// ---------------------------------------------------------------------------
// Settings

// The arguments apply() and resize() take as objects, so that a value of
// the wrong type is refused in one short line instead of pybind11's list of
// signatures, which prints the whole image.
std::string typeName(const py::handle& value) {
  return text(py::type::of(value).attr("__name__"));
}

std::string strArg(const py::object& value, const char* function,
                   const char* name) {
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(std::string(function) + ": " + name +
                         " must be a str, not " + typeName(value));
  }
  return text(value);
}

}  // namespace

LaunchOptions launchOptions(std::optional<int> threads) {
  LaunchOptions o;
  o.threads = threads.value_or(0);
  if (o.threads < 0) {
    throw py::value_error("threads " + std::to_string(o.threads) +
                          " is negative");
  }
  return o;
}

namespace {

// launchOptions() of `threads`: None or an integer (anything with
// __index__ but a bool).
LaunchOptions launchOptionsOf(const py::object& threads, const char* function) {
  if (threads.is_none()) return launchOptions(std::nullopt);
  if (!PyIndex_Check(threads.ptr()) || PyBool_Check(threads.ptr())) {
    throw py::type_error(std::string(function) +
                         ": threads must be an int or None, not " +
                         typeName(threads));
  }
  const auto index =
      py::reinterpret_steal<py::int_>(PyNumber_Index(threads.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0) {
    n = overflow > 0 ? std::numeric_limits<long long>::max()
                     : std::numeric_limits<long long>::min();
  }
  return launchOptions(static_cast<int>(std::clamp<long long>(
      n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
}

bool isRealNumber(const py::handle& value) {
  static const py::object real = py::module_::import("numbers").attr("Real");
  static const py::object numpyBool =
      py::module_::import("numpy").attr("bool_");
  return !PyBool_Check(value.ptr()) && !py::isinstance(value, numpyBool) &&
         py::isinstance(value, real);
}

}  // namespace

look::Settings settingsOf(const std::string& style, const py::kwargs& kwargs) {
  look::Settings s;
  s.style = style;
  for (const auto& [k, value] : kwargs) {
    const std::string key = text(k);
    const look::NumberSetting* n = look::findNumberSetting(key);
    if (n == nullptr || n->key != key) {
      throw py::type_error("apply() got an unexpected keyword argument '" +
                           key + "'");
    }
    const bool automatic = !n->defaultValue.has_value();
    if (automatic && (value.is_none() || (py::isinstance<py::str>(value) &&
                                          text(value) == "auto"))) {
      n->set(s, std::nullopt);
    } else if (isRealNumber(value)) {
      const double d = PyFloat_AsDouble(value.ptr());
      if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      n->set(s, static_cast<float>(d));
    } else {
      throw py::type_error("apply: " + key + " must be a real number" +
                           (automatic ? std::string(", None or 'auto'") : "") +
                           ", not " + typeName(value));
    }
  }
  return s;
}

namespace {

std::string applyDoc() {
  std::string doc =
      R"doc(The film look of an image: the command-line tool's pipeline, defaults and
settings (two blurred copies, the style's tone curves, film_base, alpha kept
where the image has transparency).

image: (height, width, 3) RGB or (height, width, 4) RGBA, dtype uint8, any
strides. Returns a new array of the same shape, or out. style: a name from
styles().
threads: worker threads, None for all; the bytes never depend on it.
lut: a 3-D LUT applied after the style's curves, mixed with the picture
before it by lut_strength: the path of a 3-D .cube or HaldCLUT file (str or
os.PathLike), or an (n, n, n, 3) array of unit values, lut[r, g, b] the
output colour of input (r, g, b) / (n - 1), n 2 to 256.
out: a writeable uint8 array of the image's shape (any strides) that
receives the result and is returned; it may be the image itself (in place)
but must not otherwise overlap it. Memory beyond the image: the result, if
there is no out, plus a few rows a thread; an RGBA image whose pixels are not
adjacent (a strided view) is first copied to RGBA, in the result or in an
RGBA out of adjacent pixels. An RGB image, and any out of another layout,
are made RGBA a band of rows at a time.

Settings (keyword, default, range):
)doc";
  for (const look::NumberSetting& n : look::numberSettings()) {
    doc += "  " + std::string(n.key) + " = " +
           (n.defaultValue ? look::formatSettingValue(n.defaultValue)
                           : std::string("None (auto)")) +
           ", " + look::formatSettingValue(n.min) + " to " +
           look::formatSettingValue(n.max) + ": " + std::string(n.help) + "\n";
  }
  doc += R"doc(
A float setting is rounded to single precision. Raises ValueError for a
setting outside its range, an unknown style, an out of another shape, a
read-only out or one that overlaps the image, TypeError for an unknown
keyword or an out that is not a uint8 array; all before any pixel is
written. The GIL is released while the image is processed. apply runs on a
Script of its own, so calls from several threads run at the same time.)doc";
  return doc;
}

// ---------------------------------------------------------------------------
// The functions

// apply()'s lut argument: a path (str or os.PathLike) of a 3-D .cube or
// HaldCLUT file, or an (n, n, n, 3) array of unit values indexed [r, g, b].
lut3d::Lattice latticeArg(const py::object& lut) {
  const py::object pathLike = py::module_::import("os").attr("PathLike");
  if (py::isinstance<py::str>(lut) || py::isinstance(lut, pathLike)) {
    const std::string path =
        text(py::module_::import("os").attr("fspath")(lut));
    if (!look::isLut3dFile(path)) {
      throw py::value_error("apply: " + path +
                            " is not a 3-D LUT (a 1-D .cube is a style's "
                            "curves: load it with load_cube)");
    }
    return look::readLut3d(path).lattice;
  }
  if (!py::isinstance<py::array>(lut)) {
    throw py::type_error(
        "apply: lut must be a path or an (n, n, n, 3) array, not " +
        typeName(lut));
  }
  const auto a =
      py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(
          lut);
  if (!a) throw py::type_error("apply: lut must hold real numbers");
  const py::ssize_t n = a.ndim() == 4 ? a.shape(0) : 0;
  if (a.ndim() != 4 || a.shape(1) != n || a.shape(2) != n || a.shape(3) != 3 ||
      n < lut3d::kMinSize || n > lut3d::kMaxSize) {
    std::string shape;
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
      shape += (d == 0 ? "" : ", ") + std::to_string(a.shape(d));
    }
    throw py::value_error("apply: lut has shape (" + shape +
                          "); expected (n, n, n, 3), n 2 to 256");
  }
  lut3d::Lattice l;
  l.size = static_cast<int32_t>(n);
  l.rgb.resize(static_cast<size_t>(a.size()));
  const float* src = a.data();
  const size_t m = static_cast<size_t>(n);
  // src[((r n + g) n + b) 3 + c] is point r + n (g + n b) of the lattice.
  for (size_t r = 0; r < m; ++r) {
    for (size_t g = 0; g < m; ++g) {
      for (size_t b = 0; b < m; ++b, src += 3) {
        float* dst = l.rgb.data() + 3 * (r + m * (g + m * b));
        for (int c = 0; c < 3; ++c) {
          if (!std::isfinite(src[c])) {
            throw py::value_error(
                "apply: lut holds a value that is not finite");
          }
          dst[c] = src[c];
        }
      }
    }
  }
  return l;
}

py::object apply(const py::object& image, const py::object& style,
                 const py::object& threads, const py::object& lut,
                 const py::object& out, const py::kwargs& kwargs) {
  look::Settings settings =
      settingsOf(strArg(style, "apply", "style"), kwargs);
  const LaunchOptions launch = launchOptionsOf(threads, "apply");
  const ImageView v = imageArg(image, "apply");
  const std::optional<ImageView> o =
      out.is_none() ? std::nullopt : std::optional<ImageView>(outArg(out, v));
  std::shared_ptr<const look::StyleBook> book = currentBook();
  if (!lut.is_none()) {
    // A book of the one style, with the LUT after its curves.
    look::Style s = book->get(settings.style);
    s.lut = std::make_shared<const lut3d::Lattice>(latticeArg(lut));
    auto one = std::make_shared<look::StyleBook>();
    one->add(std::move(s));
    book = std::move(one);
  }

  // An out the runtime can write: the look goes there directly (from the
  // image where the runtime reads it, else from an RGBA copy made in out),
  // in place when out is the image. No memory beyond the bands.
  if (o && o->inPlace()) {
    const WithoutGil nogil;
    Script script;
    const Ref<Allocation> dst = wrapImage(*o);
    if (o->data == v.data) {
      look::apply(script, *dst, settings, *book, launch);
    } else if (v.inPlace()) {
      look::apply(script, *wrapImage(v), *dst, settings, *book, launch);
    } else {
      rowsToRgba(v.rows(), 0, v.height, const_cast<uint8_t*>(o->data),
                 static_cast<size_t>(dst->stride()));
      look::apply(script, *dst, settings, *book, launch);
    }
    return out;
  }

  // An RGBA image and no out: the look is made in the result, from the
  // image where the runtime reads it, else from an RGBA copy in the result.
  if (!o && v.channels == 4) {
    py::array_t<uint8_t> rgba = newImage(v.height, v.width, 4);
    uint8_t* pixels = rgba.mutable_data();
    {
      const WithoutGil nogil;
      Script script;
      const Ref<Allocation> made =
          wrapPixels(pixels, v.height, v.width, int64_t{4} * v.width);
      if (v.inPlace()) {
        look::apply(script, *wrapImage(v), *made, settings, *book, launch);
      } else {
        copyToRgba(v, pixels);
        look::apply(script, *made, settings, *book, launch);
      }
    }
    return rgba;
  }

  // Otherwise (an RGB image, or an out the runtime cannot write) the look
  // runs band by band from the image's rows, made RGBA as each band starts,
  // to the result's or out's rows as each band is done: no full-size copy.
  py::array_t<uint8_t> made;
  PixelRows to{};
  if (o) {
    to = o->rows();
  } else {
    made = newImage(v.height, v.width, v.channels);
    to = {made.mutable_data(), py::ssize_t{v.width} * v.channels, v.channels,
          1, v.width, v.channels};
  }
  {
    const WithoutGil nogil;
    Script script;
    applyInBands(script, v.rows(), v.height, to, settings, *book, launch);
  }
  if (o) return out;
  return made;
}

int32_t filterNamed(const std::string& name) {
  if (name == "bilinear") return FILTER_LINEAR;
  if (name == "nearest") return FILTER_NEAREST;
  throw py::value_error("resize: filter '" + name +
                        "' is not 'bilinear' or 'nearest'");
}

int32_t wrapNamed(const std::string& name) {
  if (name == "clamp") return WRAP_CLAMP;
  if (name == "repeat") return WRAP_REPEAT;
  if (name == "mirror") return WRAP_MIRRORED_REPEAT;
  throw py::value_error("resize: wrap '" + name +
                        "' is not 'clamp', 'repeat' or 'mirror'");
}

py::array resize(const py::object& image, const py::object& size,
                 const py::object& filter, const py::object& wrap,
                 const py::object& threads) {
  const look::PictureResize how{
      filterNamed(strArg(filter, "resize", "filter")),
      wrapNamed(strArg(wrap, "resize", "wrap"))};
  const LaunchOptions launch = launchOptionsOf(threads, "resize");
  if (!py::isinstance<py::sequence>(size) || py::isinstance<py::str>(size) ||
      py::len(size) != 2) {
    throw py::type_error("resize: size must be a (width, height) pair");
  }
  const auto side = [&](size_t i) {
    const py::object s = py::reinterpret_borrow<py::sequence>(size)[i];
    if (!PyLong_Check(s.ptr()) || PyBool_Check(s.ptr())) {
      throw py::type_error(
          "resize: size must be a (width, height) pair of "
          "ints, not " +
          typeName(s));
    }
    const long long n = s.cast<long long>();
    if (n < 1 || n > std::numeric_limits<int32_t>::max()) {
      throw py::value_error("resize: size " + text(size) +
                            " has a side outside 1 to 2147483647");
    }
    return static_cast<int32_t>(n);
  };
  const look::PictureSize to{side(0), side(1)};
  const ImageView v = imageArg(image, "resize");

  // The source as Pixels: the image itself, or an RGBA copy of it.
  py::array_t<uint8_t> copy;
  Ref<Allocation> source;
  if (v.inPlace()) {
    source = wrapImage(v);
  } else {
    copy = newImage(v.height, v.width, 4);
    uint8_t* c = copy.mutable_data();
    const WithoutGil nogil;
    copyToRgba(v, c);
    source = wrapPixels(c, v.height, v.width, int64_t{4} * v.width);
  }
  py::array_t<uint8_t> result = newImage(to.height, to.width, v.channels);
  uint8_t* dst = result.mutable_data();
  {
    const WithoutGil nogil;
    Script script;
    const Ref<Allocation> resized =
        look::resizePicture(script, source, to, how, launch);
    copyFromPixels(*resized, v.channels, dst);
    source = nullptr;
  }
  return result;
}

}  // namespace

// A setting's value as the decimal it is declared with (0.3, not the
// 0.30000001192092896 its single-precision value widens to): the shortest
// decimal that rounds to it, which is what the help text prints.
py::object declared(std::optional<float> value) {
  const std::string text = look::formatSettingValue(value);
  double d = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return py::float_(d);
}

void bindLook(py::module_& m) {
  static const std::string doc = applyDoc();  // pybind11 keeps the pointer
  m.def("apply", &apply, py::arg("image"),
        py::arg("style") = py::str(std::string(look::kDefaultStyle)),
        py::kw_only(), py::arg("threads") = py::none(),
        py::arg("lut") = py::none(), py::arg("out") = py::none(), doc.c_str());

  m.def(
      "resize", &resize, py::arg("image"), py::arg("size"),
      py::arg("filter") = py::str("bilinear"), py::arg("wrap") = py::str("clamp"),
      py::kw_only(),
      py::arg("threads") = py::none(),
      R"doc(The image resized to size = (width, height) by the resample kernel, as the
command's --resize does: column 0 samples the left edge and the last column
the right edge (rows likewise). With bilinear filtering an axis reduced
more than twofold is first area-averaged by the whole factor
k = floor(old / new) (each pixel the exact mean of the k pixels it covers),
then resampled bilinearly by the rest, so that finer detail averages out
instead of aliasing; enlargements, reductions up to twofold and 'nearest'
sample the image as it is.
filter: 'bilinear' or 'nearest'. wrap: 'clamp', 'repeat' or 'mirror', how
samples beyond the edges are read. image as for apply(); returns a new
array of the same channel count. The GIL is released while it runs.)doc");

  m.def(
      "styles",
      [] {
        std::vector<std::string> names;
        for (const look::Style& s : currentBook()->styles()) {
          names.push_back(s.name);
        }
        return names;
      },
      "Names of the styles apply() knows: the built-in ones, then those "
      "loaded.");

  m.def(
      "describe_style",
      [](const std::string& name) {
        return currentBook()->get(name).description;
      },
      py::arg("name"), "The one-line description of a style.");

  m.def(
      "load_style",
      [](const std::filesystem::path& path) {
        return addStyles(look::loadStyleFile(path.string()));
      },
      py::arg("path"),
      R"doc(Adds the styles of a style file (the command's --style-file
format) and returns their names. Raises ValueError, and adds none, for a
malformed file or a name already known.)doc");

  m.def(
      "load_cube",
      [](const std::filesystem::path& path, std::optional<std::string> name) {
        if (name && !look::isStyleName(*name)) {
          throw py::value_error("load_cube: style name '" + *name +
                                "' is not 1 to 32 of a-z, 0-9, '-', '_'");
        }
        look::Style s = look::importCube(path.string());
        if (name) {
          s.name = *name;
          std::vector<look::Style> one;
          one.push_back(std::move(s));
          return addStyles(std::move(one)).front();
        }
        return addFreelyNamed(std::move(s));
      },
      py::arg("path"), py::arg("name") = py::none(),
      R"doc(Adds a one-dimensional .cube LUT as a style (its curves; fade
goes towards their faded print, as the command's --lut) and returns its
name. `name` is used as given (ValueError if a style has it already);
without it the name is the file's name without folder and extension,
lower-cased, and where a style has that name already it is renamed as the
command renames a clashing --lut: 'lut-' + the name, then 'lut-' + the name
+ '-2', '-3', ... Raises ValueError for a malformed file. path: str or
os.PathLike.)doc");

  m.def(
      "settings",
      [] {
        py::dict table;
        for (const look::NumberSetting& n : look::numberSettings()) {
          py::dict entry;
          entry["default"] = n.defaultValue ? declared(n.defaultValue)
                                            : py::object(py::none());
          entry["min"] = declared(n.min);
          entry["max"] = declared(n.max);
          entry["help"] = std::string(n.help);
          entry["option"] = "--" + std::string(n.option);
          table[py::str(std::string(n.key))] = entry;
        }
        return table;
      },
      R"doc(The settings apply() takes: keyword -> {'default', 'min', 'max',
'help', 'option'}; a default of None means automatic.)doc");
}

}  // namespace filmlook::python
