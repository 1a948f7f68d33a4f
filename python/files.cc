// filmlook.read and filmlook.write: picture files to and from numpy arrays
// through the command's own readers and writers (imageio/): JPEG, PNG, WebP
// and TIFF, their EXIF, XMP, ICC profile and density.
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "imageio/imageio.h"
#include "python/bindings.h"
#include "python/without_gil.h"
#include "runtime/error.h"

namespace filmlook::python {
namespace {

// The text help() shows below the signature that pybind11 generates. The defaults of orient and
// max_pixels are not repeated here; they come from the py::arg values in bindFiles.
constexpr const char* kReadDoc =
    R"doc(Reads a JPEG, PNG, WebP or TIFF file (known by its content, not its name).

Returns (image, metadata): image is (height, width, 3) uint8 RGB, or
(height, width, 4) RGBA when the file has transparency; metadata is a dict
{"format": "JPEG" | "PNG" | "WebP" | "TIFF", "exif": bytes, "xmp": bytes,
"icc": bytes, "density": (x, y, unit) or None}, each payload empty when the
file has none; exif is a TIFF stream, unit "inch", "cm" or "none" (an aspect
ratio only). orient: turn the picture upright by its EXIF (or XMP)
orientation and set those tags to normal, as the command does.
max_pixels: a larger picture is refused from its header. What the reader
passed over (an animation's other frames, a TIFF's other pages) is said in
a RuntimeWarning. Raises ValueError with the command's one-line message
("photo.jpg: truncated JPEG data"). The GIL is released while decoding.)doc";

// The keyword defaults quoted here are written by hand. write() changes an encoding option only
// when its keyword is given, so these numbers and names have to agree with the initial values in
// imageio::EncodeOptions.
constexpr const char* kWriteDoc =
    R"doc(Writes an image to a file, atomically (a temporary file renamed into place).

image: (height, width, 3) RGB or (height, width, 4) RGBA uint8; RGBA keeps
its alpha (JPEG, which has none, is laid over background). metadata: a dict
as read() gives (its "format" is not looked at), or None for none.
The format follows the extension (.jpg/.jpeg, .png, .webp, .tif/.tiff)
unless format= names it. Encoding keywords, as the command's options:
quality=90 (1 to 100; JPEG, WebP), chroma="420" ("422", "444"; JPEG),
lossless=False (WebP), compression="deflate" ("lzw", "none"; TIFF),
background="white" (a colour name, "#RRGGBB" or "#RGB"; JPEG). Raises
TypeError for an unknown keyword or a wrong type, ValueError for a value out
of range or a file that cannot be written. The GIL is released while
encoding and writing.)doc";

// os.fsdecode takes str, bytes and os.PathLike, and raises TypeError for anything else. It runs
// Python code, so callers use it before they release the GIL.
std::string pathOf(const py::object& path) {
  return text(py::module_::import("os").attr("fsdecode")(path));
}

// The names are the ones densityOf() parses, so a density that read() returned can be given back
// to write(). kNone leaves the switch and shares the final return, which also gives a result for a
// value outside the enumerators.
const char* unitName(imageio::Density::Unit u) {
  switch (u) {
    case imageio::Density::Unit::kInch:
      return "inch";
    case imageio::Density::Unit::kCentimetre:
      return "cm";
    case imageio::Density::Unit::kNone:
      break;
  }
  return "none";
}

// Copies the bytes into a new Python object, so the vector may go away afterwards; an empty vector
// gives b"". Needs the GIL.
py::bytes bytesOf(const std::vector<uint8_t>& v) {
  return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

// The keys match those metadataOf() accepts, which lets read()'s dict be passed to write()
// unchanged. Payloads the file lacks become empty bytes, and a missing density becomes None, which
// densityOf() takes back as no density.
py::dict metadataDict(const imageio::Metadata& m, imageio::Format f) {
  py::dict d;
  d["format"] = std::string(imageio::formatName(f));
  d["exif"] = bytesOf(m.exif);
  d["xmp"] = bytesOf(m.xmp);
  d["icc"] = bytesOf(m.icc);
  if (m.density) {
    d["density"] =
        py::make_tuple(m.density->x, m.density->y, unitName(m.density->unit));
  } else {
    d["density"] = py::none();
  }
  return d;
}

// Works in alternating phases: the file is decoded without the GIL, warnings and the result array
// are made with it, and the pixels are copied without it again. No Python object may be touched
// inside the two WithoutGil blocks.
py::tuple read(const py::object& path, bool orient, uint64_t maxPixels) {
  const std::string file = pathOf(path);
  imageio::DecodeOptions options;
  options.maxPixels = maxPixels;
  imageio::Image image;
  imageio::Format format = imageio::Format::kJpeg;
  {
    const WithoutGil nogil;
    const std::vector<uint8_t> bytes = imageio::readFile(file, options);
    // The content decides the format; the file name is passed along as well, but a PNG named
    // photo.jpg is still reported as PNG.
    format = imageio::sniffFormat(bytes, file);
    image = imageio::decode(bytes, file, options);
    if (orient) imageio::applyOrientation(image);
  }
  // Warnings are issued only here because PyErr_WarnEx needs the GIL. It returns nonzero when the
  // caller's warning filter turns the warning into an exception; that exception is then passed on
  // and no picture is returned.
  for (const std::string& w : image.warnings) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, w.c_str(), 1) != 0) {
      throw py::error_already_set();
    }
  }
  const int32_t channels = image.hasAlpha ? 4 : 3;
  py::array_t<uint8_t> array =
      newImage(image.height(), image.width(), channels);
  // The pointer is fetched while the GIL is held, so that the copy below works on raw memory
  // alone.
  uint8_t* out = array.mutable_data();
  {
    const WithoutGil nogil;
    const Allocation& a = *image.pixels;
    // The source has 4 bytes a pixel and its own row stride, so each row's start is looked up with
    // at(). The result is packed, so out simply runs on: an RGB picture 2 pixels wide advances it
    // by 6 bytes a row.
    for (int32_t y = 0; y < a.rows(); ++y) {
      const uint8_t* in = a.at(0, y);
      for (int32_t x = 0; x < a.width(); ++x, in += 4, out += channels) {
        // With 3 channels this copies red, green and blue and leaves the alpha byte behind.
        std::memcpy(out, in, static_cast<size_t>(channels));
      }
    }
  }
  return py::make_tuple(std::move(array), metadataDict(image.meta, format));
}

// An (H, W, 3|4) uint8 array as RGBA pixels (alpha 255 for RGB).
Ref<Allocation> pixelsOf(const py::object& image, bool& alpha) {
  if (!py::isinstance<py::array>(image)) {
    throw py::type_error("write: image must be a numpy array, not " +
                         text(py::type::of(image).attr("__name__")));
  }
  const py::array any = py::reinterpret_borrow<py::array>(image);
  if (!any.dtype().is(py::dtype::of<uint8_t>())) {
    throw py::type_error("write: image dtype must be uint8, not " +
                         text(any.dtype()));
  }
  // Besides fixing the layout, this keeps both sides within 1 to INT32_MAX, which the casts to
  // int32_t below rely on.
  if (any.ndim() != 3 || (any.shape(2) != 3 && any.shape(2) != 4) ||
      any.shape(0) == 0 || any.shape(1) == 0 || any.shape(0) > INT32_MAX ||
      any.shape(1) > INT32_MAX) {
    throw py::value_error(
        "write: image must be (height, width, 3) or (height, width, 4) and "
        "not empty, not of shape " +
        text(any.attr("shape")));
  }
  // A strided or transposed view is copied to a contiguous array here, while one that is
  // contiguous already is used as it is. That is why in can run through the pixels without looking
  // at strides.
  const auto a = py::array_t<uint8_t, py::array::c_style>::ensure(any);
  const auto h = static_cast<int32_t>(a.shape(0));
  const auto w = static_cast<int32_t>(a.shape(1));
  const auto c = static_cast<int32_t>(a.shape(2));
  // Decided by the channel count, not the values: an RGBA array that is opaque throughout still
  // counts as having alpha.
  alpha = c == 4;
  Ref<Allocation> pixels = Allocation::create(Element::pixel(), w, h);
  const uint8_t* in = a.data();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = pixels->at(0, y);
    for (int32_t x = 0; x < w; ++x, in += c, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = c == 4 ? in[3] : uint8_t{255};
    }
  }
  return pixels;
}

// One of the exif, xmp or icc values as bytes; None means the same as leaving the key out.
std::vector<uint8_t> payload(const py::handle& value, const std::string& key) {
  if (value.is_none()) return {};
  // Python's bytes() accepts more than buffers: bytes(5) is five zero bytes, and a list of ints
  // converts too. Checking the type first turns such mistakes into a TypeError instead of writing
  // them to the file.
  if (!PyBytes_Check(value.ptr()) && !PyByteArray_Check(value.ptr()) &&
      !PyMemoryView_Check(value.ptr())) {
    throw py::type_error("write: metadata['" + key + "'] must be bytes, not " +
                         text(py::type::of(value).attr("__name__")));
  }
  // bytes() also flattens a memoryview with gaps between its elements. The string is built with
  // its length, so zero bytes inside the payload survive.
  const std::string b = py::bytes(py::reinterpret_borrow<py::object>(
      py::module_::import("builtins").attr("bytes")(value)));
  return {b.begin(), b.end()};
}

// None gives no density. Any iterable of three items will do, so the list [300, 300, "inch"] works
// as well as a tuple.
std::optional<imageio::Density> densityOf(const py::handle& value) {
  if (value.is_none()) return std::nullopt;
  const py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(value));
  if (t.size() != 3) {
    throw py::value_error("write: metadata['density'] must be (x, y, unit)");
  }
  imageio::Density d;
  d.x = t[0].cast<double>();
  d.y = t[1].cast<double>();
  const std::string unit = text(t[2]);
  if (unit == "inch") {
    d.unit = imageio::Density::Unit::kInch;
  } else if (unit == "cm") {
    d.unit = imageio::Density::Unit::kCentimetre;
  } else if (unit == "none") {
    d.unit = imageio::Density::Unit::kNone;
  } else {
    throw py::value_error("write: density unit '" + unit +
                          "' is not 'inch', 'cm' or 'none'");
  }
  // Written as !(x > 0) so that NaN is refused too, since every comparison with it is false. The
  // upper bound of 1e9 also stops infinity.
  if (!(d.x > 0) || !(d.y > 0) || d.x > 1e9 || d.y > 1e9) {
    throw py::value_error("write: density sides must be above 0");
  }
  return d;
}

// Keys that are absent leave their fields as Metadata initialises them. An unknown key is an
// error, so a misspelling such as "EXIF" is reported rather than the data being silently dropped;
// "format" is accepted and ignored because read() puts it there.
imageio::Metadata metadataOf(const py::object& metadata) {
  imageio::Metadata m;
  if (metadata.is_none()) return m;
  if (!py::isinstance<py::dict>(metadata)) {
    throw py::type_error("write: metadata must be a dict or None, not " +
                         text(py::type::of(metadata).attr("__name__")));
  }
  for (const auto& [k, value] : py::reinterpret_borrow<py::dict>(metadata)) {
    const std::string key = text(k);
    if (key == "exif") {
      m.exif = payload(value, key);
    } else if (key == "xmp") {
      m.xmp = payload(value, key);
    } else if (key == "icc") {
      m.icc = payload(value, key);
    } else if (key == "density") {
      m.density = densityOf(value);
    } else if (key != "format") {
      throw py::value_error("write: unknown metadata key '" + key +
                            "' (exif, xmp, icc, density, format)");
    }
  }
  return m;
}

// The keyword's text value, one of `allowed`.
std::string choice(const py::handle& value, const std::string& key,
                   std::initializer_list<const char*> allowed) {
  // No conversion is attempted: chroma=420 as an int is a TypeError, and only "420" is accepted.
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error("write: " + key + " must be a str, not " +
                         text(py::type::of(value).attr("__name__")));
  }
  const std::string v = text(value);
  std::string list;
  // The list for the error message grows as the names are tried, so it is complete exactly when
  // none matched.
  for (const char* a : allowed) {
    if (v == a) return v;
    list += std::string(list.empty() ? "" : ", ") + "'" + a + "'";
  }
  throw py::value_error("write: " + key + " '" + v + "' is not one of " + list);
}

// Expects a name that choice() has already let through. The last return therefore stands for
// "jpeg" and "jpg"; a name added to write()'s list but not here would come out as JPEG.
imageio::Format formatNamed(const std::string& name) {
  if (name == "png") return imageio::Format::kPng;
  if (name == "webp") return imageio::Format::kWebp;
  if (name == "tiff" || name == "tif") return imageio::Format::kTiff;
  return imageio::Format::kJpeg;
}

// Keywords, metadata, image and format are all dealt with before writeImage() is called, so a bad
// argument raises before the file is touched.
void write(const py::object& path, const py::object& image,
           const py::object& metadata, const py::kwargs& encoding) {
  const std::string file = pathOf(path);
  imageio::EncodeOptions enc;
  std::optional<imageio::Format> format;
  for (const auto& [k, value] : encoding) {
    const std::string key = text(k);
    if (key == "quality") {
      // In Python bool is a subclass of int, so without the first test quality=True would be taken
      // as 1.
      if (PyBool_Check(value.ptr()) || !py::isinstance<py::int_>(value)) {
        throw py::type_error("write: quality must be an int");
      }
      enc.quality = value.cast<int>();
    } else if (key == "chroma") {
      const std::string c = choice(value, key, {"420", "422", "444"});
      using Chroma = imageio::EncodeOptions::Chroma;
      enc.chroma = c == "444"   ? Chroma::k444
                   : c == "422" ? Chroma::k422
                                : Chroma::k420;
    } else if (key == "lossless") {
      if (!PyBool_Check(value.ptr())) {
        throw py::type_error("write: lossless must be a bool");
      }
      enc.lossless = value.cast<bool>();
    } else if (key == "compression") {
      const std::string c = choice(value, key, {"deflate", "lzw", "none"});
      using C = imageio::EncodeOptions::TiffCompression;
      enc.tiffCompression = c == "none"  ? C::kNone
                            : c == "lzw" ? C::kLzw
                                         : C::kDeflate;
    } else if (key == "background") {
      const std::string c =
          py::isinstance<py::str>(value) ? text(value) : std::string();
      const auto rgb = imageio::parseColour(c);
      if (!rgb) {
        throw py::value_error("write: background '" + c +
                              "' is not a colour (white, black, grey, "
                              "#RRGGBB or #RGB)");
      }
      enc.background = *rgb;
    } else if (key == "format") {
      // Once set, this takes precedence over the extension below: format="png" with the path
      // "a.jpg" writes PNG data.
      format = formatNamed(
          choice(value, key, {"jpeg", "jpg", "png", "webp", "tiff", "tif"}));
    } else {
      throw py::type_error("write() got an unexpected keyword argument '" +
                           key + "'");
    }
  }
  imageio::Image img;
  img.meta = metadataOf(metadata);
  // pixelsOf() sets img.hasAlpha through its reference parameter, so the next line has to come
  // after this one.
  img.pixels = pixelsOf(image, img.hasAlpha);
  enc.writeAlpha = img.hasAlpha;
  const imageio::Format f = format ? *format : imageio::formatFromPath(file);
  // Declared last, so it is destroyed first: the GIL is held again before the other locals are
  // released, and also when writeImage() throws.
  const WithoutGil nogil;
  imageio::writeImage(file, img, f, enc);
}

}  // namespace

// Called with the GIL held, while the module is being set up.
void bindFiles(py::module_& m) {
  // The arguments after kw_only can be given by name only. The max_pixels default equals, for
  // example, a picture of 20000 x 12500.
  m.def("read", &read, py::arg("path"), py::kw_only(), py::arg("orient") = true,
        py::arg("max_pixels") = 250'000'000, kReadDoc);
  // Encoding keywords are not declared here; they arrive in write()'s kwargs, which checks each
  // name and type itself and so can give its own short messages.
  m.def("write", &write, py::arg("path"), py::arg("image"),
        py::arg("metadata") = py::none(), kWriteDoc);
}

}  // namespace filmlook::python
