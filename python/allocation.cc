// filmlook.Allocation: numpy arrays as runtime allocations, without copies.
//
// Shapes. An array of dtype uint8 is (width, [element]) for a
// one-dimensional allocation (height 0) and (height, width, [element]) for a
// two-dimensional one. The element axis holds the element's bytes:
//   - a described element of one of the five pixel kinds has the size its
//     kind and type give (KIND_L, KIND_A: 1; KIND_LA: 2; KIND_RGB: 4, or 2
//     as TYPE_UNSIGNED_565; KIND_RGBA: 4); the axis is required for sizes
//     above 1 and may be left out (or be 1) for 1-byte elements;
//   - any other element (has_element=False, kind 0, or a kind outside the
//     five) takes its size from the last axis, which is then required.
// Strides. The bytes of an element are adjacent and the elements of a row
// follow one another (axis strides of 1 and the element size); the row
// stride is the array's first stride, positive. Axes of length 1 may have
// any stride, as in numpy's own contiguity rules.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "python/bindings.h"
#include "runtime/error.h"
#include "runtime/types.h"

namespace filmlook::python {
namespace {

// The array behind each allocation made from one, for get() and for the
// writeable test. Touched only with the GIL held; each entry is removed
// when its allocation releases the array.
std::unordered_map<const Allocation*, PyObject*>& arrays() {
  static auto* map = new std::unordered_map<const Allocation*, PyObject*>();
  return *map;
}

bool interpreterFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

std::string kindName(int32_t kind) {
  switch (kind) {
    case KIND_L:
      return "KIND_L";
    case KIND_A:
      return "KIND_A";
    case KIND_LA:
      return "KIND_LA";
    case KIND_RGB:
      return "KIND_RGB";
    case KIND_RGBA:
      return "KIND_RGBA";
    default:
      return std::to_string(kind);
  }
}

std::string typeName(int32_t type) {
  switch (type) {
    case TYPE_UNSIGNED_8:
      return "TYPE_UNSIGNED_8";
    case TYPE_UNSIGNED_565:
      return "TYPE_UNSIGNED_565";
    default:
      return std::to_string(type);
  }
}

std::string tupleText(const py::array& a, const py::ssize_t* values) {
  std::string s = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(values[i]);
  }
  if (a.ndim() == 1) s += ",";
  return s + ")";
}

[[noreturn]] void refuse(const std::string& what) {
  throw py::value_error("Allocation: " + what);
}

// The layout wrapArray found in an array.
struct Layout {
  uint32_t elementSize;
  int32_t width;
  int32_t height;  // 0: one-dimensional
  int64_t stride;  // bytes from one row to the next
};

int32_t axisLength(py::ssize_t n, const char* what) {
  if (n > std::numeric_limits<int32_t>::max()) {
    refuse(std::string("array ") + what + " " + std::to_string(n) +
           " exceeds 2147483647");
  }
  return static_cast<int32_t>(n);
}

Layout layoutOf(const py::array& a, const ElementSpec& described) {
  const uint32_t known =
      described.hasElement ? texelSizeFor(described.kind, described.type) : 0;
  const py::ssize_t nd = a.ndim();
  const py::ssize_t* shape = a.shape();
  const py::ssize_t* strides = a.strides();
  const std::string shapeText = tupleText(a, shape);

  // Which axes are rows, columns and bytes; -1: absent.
  py::ssize_t rowAxis = -1, colAxis = -1, byteAxis = -1;
  if (known == 1) {
    if (nd == 1) {
      colAxis = 0;
    } else if (nd == 2) {
      rowAxis = 0, colAxis = 1;
    } else if (nd == 3 && shape[2] == 1) {
      rowAxis = 0, colAxis = 1, byteAxis = 2;
    } else {
      refuse("array of shape " + shapeText + " does not hold 1-byte " +
             kindName(described.kind) +
             " elements; expected shape (width,), (height, width) or "
             "(height, width, 1)");
    }
  } else {
    const std::string want =
        known != 0 ? std::to_string(known) : std::string("element_size");
    const std::string elementText =
        known != 0 ? std::to_string(known) + "-byte " + kindName(described.kind) +
                         ", " + typeName(described.type) + " elements"
                   : "elements whose size is the last axis";
    if (nd == 2) {
      colAxis = 0, byteAxis = 1;
    } else if (nd == 3) {
      rowAxis = 0, colAxis = 1, byteAxis = 2;
    } else {
      refuse("array of shape " + shapeText + " does not hold " + elementText +
             "; expected shape (width, " + want + ") or (height, width, " +
             want + ")");
    }
    if (known != 0 && shape[byteAxis] != static_cast<py::ssize_t>(known)) {
      refuse("array of shape " + shapeText + " has " +
             std::to_string(shape[byteAxis]) + " bytes per element; " +
             elementText + " need shape (..., " + want + ")");
    }
  }

  if (byteAxis >= 0 && shape[byteAxis] > std::numeric_limits<int32_t>::max()) {
    refuse("array of shape " + shapeText +
           " has elements too large to address");
  }
  Layout l{};
  l.elementSize =
      byteAxis >= 0 ? static_cast<uint32_t>(shape[byteAxis]) : uint32_t{1};
  l.width = axisLength(shape[colAxis], "width");
  if (rowAxis >= 0) {
    l.height = axisLength(shape[rowAxis], "height");
    if (l.height == 0) {
      refuse("array of shape " + shapeText +
             " has no rows; a one-dimensional allocation is a 1-D array");
    }
  }

  // An empty array has no layout to check; the runtime refuses its zero
  // width or element size.
  const bool empty = a.size() == 0;
  const bool bytesAdjacent =
      empty || byteAxis < 0 || shape[byteAxis] <= 1 || strides[byteAxis] == 1;
  const bool columnsAdjacent =
      empty || shape[colAxis] <= 1 ||
      strides[colAxis] == static_cast<py::ssize_t>(l.elementSize);
  if (!bytesAdjacent || !columnsAdjacent) {
    refuse("array strides " + tupleText(a, strides) +
           " are not contiguous within a row: expected " +
           std::to_string(l.elementSize) +
           " bytes between columns and 1 between the bytes of an element "
           "(numpy.ascontiguousarray makes such a copy)");
  }

  const int64_t rowBytes = int64_t{l.width} * l.elementSize;
  l.stride = rowBytes;
  if (rowAxis >= 0 && l.height > 1 && !empty) {
    l.stride = strides[rowAxis];
    if (l.stride <= 0) {
      refuse("array strides " + tupleText(a, strides) +
             " step back or stand still between rows; the row stride must "
             "be positive");
    }
  }
  return l;
}

// Drops the allocation's reference to its array. Runs when the runtime
// releases the allocation, on whatever thread that happens.
void releaseArray(const std::shared_ptr<const Allocation*>& key,
                  PyObject* array) {
  if (!Py_IsInitialized()) return;  // the interpreter is gone, and the array
  const auto drop = [&] {
    arrays().erase(*key);
    Py_DECREF(array);
  };
  if (PyGILState_Check()) {
    drop();
    return;
  }
  // During finalization only the finalizing thread may take the GIL: the
  // array is left to the interpreter's own clean-up.
  if (interpreterFinalizing()) return;
  py::gil_scoped_acquire gil;
  drop();
}

py::array viewOf(const Ref<Allocation>& ref) {
  const Allocation& a = *ref;
  const py::ssize_t es = a.elementSize();
  std::vector<py::ssize_t> shape, strides;
  if (a.height() > 0) {
    shape.push_back(a.height());
    strides.push_back(a.stride());
  }
  shape.push_back(a.width());
  strides.push_back(es);
  if (es > 1) {
    shape.push_back(es);
    strides.push_back(1);
  }
  py::capsule base(new Ref<Allocation>(ref),
                   [](void* p) { delete static_cast<Ref<Allocation>*>(p); });
  return py::array(py::dtype::of<uint8_t>(), shape, strides, a.data(), base);
}

}  // namespace

PyAllocation wrapArray(const py::object& obj, const ElementSpec& described) {
  if (!py::isinstance<py::array>(obj)) {
    throw py::type_error("Allocation: expected a numpy.ndarray, got " +
                         text(py::type::of(obj).attr("__name__")));
  }
  const auto a = py::reinterpret_borrow<py::array>(obj);
  const py::dtype dt = a.dtype();
  if (dt.kind() != 'u' || dt.itemsize() != 1) {
    throw py::type_error("Allocation: array dtype is " + text(dt) +
                         "; expected uint8 (view other dtypes as uint8)");
  }
  const Layout l = layoutOf(a, described);
  const Element element =
      described.hasElement ? Element{l.elementSize, true, described.type, described.kind}
                      : Element::undescribed(l.elementSize);
  const size_t rows = l.height == 0 ? 1 : static_cast<size_t>(l.height);
  const size_t bytes = (rows - 1) * static_cast<size_t>(l.stride) +
                       static_cast<size_t>(l.width) * l.elementSize;

  auto key = std::make_shared<const Allocation*>(nullptr);
  PyObject* held = a.ptr();
  Ref<Allocation> ref = Allocation::wrap(
      const_cast<void*>(a.data()), bytes, l.stride, element, l.width, l.height,
      described.usage, [key, held] { releaseArray(key, held); });
  // The allocation owns one reference to the array from here on.
  Py_INCREF(held);
  *key = ref.get();
  arrays()[ref.get()] = held;
  return PyAllocation{std::move(ref), a};
}

PyAllocation fromRef(Ref<Allocation> ref) {
  const auto it = arrays().find(ref.get());
  if (it != arrays().end()) {
    return PyAllocation{std::move(ref),
                        py::reinterpret_borrow<py::array>(it->second)};
  }
  py::array view = viewOf(ref);
  return PyAllocation{std::move(ref), std::move(view)};
}

py::array_t<uint8_t> newImage(int32_t height, int32_t width, int32_t channels) {
  const std::vector<py::ssize_t> shape{height, width, channels};
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(height)} *
                         static_cast<uint32_t>(width) *
                         static_cast<uint32_t>(channels);
  if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return py::array_t<uint8_t>(shape);
  }
  // One row of bytes: packed, so the array is C-contiguous.
  Ref<Allocation> ref = Allocation::createForOverwrite(
      Element::byte(), static_cast<int32_t>(bytes), 0, USAGE_SCRIPT);
  uint8_t* data = ref->data();
  py::capsule base(new Ref<Allocation>(std::move(ref)),
                   [](void* p) { delete static_cast<Ref<Allocation>*>(p); });
  return py::array_t<uint8_t>(shape, data, base);
}

bool isWritable(const Allocation& a) {
  const auto it = arrays().find(&a);
  if (it == arrays().end()) return true;
  return py::reinterpret_borrow<py::array>(it->second).writeable();
}

void bindAllocation(py::module_& m) {
  py::class_<PyAllocation> cls(m, "Allocation", R"doc(
A one- or two-dimensional array of elements that kernels read and write.

Allocation(array, kind=KIND_RGBA, type=TYPE_UNSIGNED_8, usage=USAGE_TEXTURE,
           has_element=True)

Wraps a numpy array of dtype uint8 without copying it: kernels read the
array's memory and their writes are visible in it. The allocation keeps the
array alive for as long as the runtime holds it (a bound variable included).

Shapes: (width, E) for a one-dimensional allocation (height 0) and
(height, width, E) for a two-dimensional one, E being the element's bytes.
KIND_L, KIND_A: E = 1, and the axis may be left out: (width,) or
(height, width). KIND_LA: 2. KIND_RGB: 4, or 2 with TYPE_UNSIGNED_565 (the
little-endian 5-6-5 word as two bytes). KIND_RGBA: 4. With has_element=False,
kind 0 or another kind, E is the last axis as given.

Strides: the bytes of one element and the elements of one row must be
adjacent; rows may be any positive number of bytes apart (the allocation's
stride). Slices along rows, or of whole rows, wrap without a copy;
numpy.ascontiguousarray makes a copy of anything else.

Raises TypeError for an object that is not a uint8 ndarray and ValueError
for a shape or strides it cannot describe, and for the runtime's refusals.
)doc");
  defIdentity(cls);
  cls.def(py::init([](const py::object& array, int32_t kind, int32_t type,
                      uint32_t usage, bool hasElement) {
            return wrapArray(array, ElementSpec{kind, type, usage, hasElement});
          }),
          py::arg("array"), py::arg("kind") = KIND_RGBA,
          py::arg("type") = TYPE_UNSIGNED_8, py::arg("usage") = USAGE_TEXTURE,
          py::arg("has_element") = true)
      .def_static(
          "create",
          [](int32_t width, int32_t height, int32_t kind, int32_t type,
             uint32_t usage) {
            return fromRef(Allocation::create(Element::texel(kind, type), width,
                                              height, usage));
          },
          py::arg("width"), py::arg("height") = 0, py::arg("kind") = KIND_RGBA,
          py::arg("type") = TYPE_UNSIGNED_8,
          py::arg("usage") = USAGE_SCRIPT | USAGE_TEXTURE,
          R"doc(A zeroed allocation that the runtime owns, width x height
elements of one of the five pixel kinds (height 0: one-dimensional). Its
`array` is a view of the runtime's memory: rows of 1008 bytes or more start
on 64-byte boundaries, narrower rows are packed.)doc")
      .def_static("spare_bytes", &Allocation::spareBytes,
                  R"doc(Bytes of memory kept for the next allocation of their
size: a released allocation of 1 MiB or more (a picture, or an array that
apply, resize or read returned) leaves its memory here, so the next one of
that size takes it instead of new pages.)doc")
      .def_static("spare_limit", &Allocation::spareLimit,
                  "The most spare_bytes() may reach (256 MiB unless set).")
      .def_static(
          "set_spare_limit",
          [](size_t bytes) { Allocation::setSpareLimit(bytes); },
          py::arg("bytes"),
          R"doc(Sets spare_limit(); what is kept beyond it goes back to the
system at once, the longest kept first (0: keep nothing).)doc")
      .def_property_readonly(
          "width", [](const PyAllocation& a) { return a.ref->width(); },
          "Width in elements.")
      .def_property_readonly(
          "height", [](const PyAllocation& a) { return a.ref->height(); },
          "Height in elements; 0 for a one-dimensional allocation.")
      .def_property_readonly(
          "stride", [](const PyAllocation& a) { return a.ref->stride(); },
          "Bytes from the start of one row to the next.")
      .def_property_readonly(
          "element_size",
          [](const PyAllocation& a) { return a.ref->elementSize(); },
          "Bytes per element.")
      .def_property_readonly(
          "has_element",
          [](const PyAllocation& a) { return a.ref->hasElement(); },
          "Whether the element has a description (data type and kind).")
      .def_property_readonly(
          "kind", [](const PyAllocation& a) { return a.ref->dataKind(); },
          "Data kind code (KIND_L ... KIND_RGBA; 0: no pixel kind or no "
          "description).")
      .def_property_readonly(
          "type", [](const PyAllocation& a) { return a.ref->dataType(); },
          "Data type code (TYPE_UNSIGNED_8, TYPE_UNSIGNED_565; 0 without a "
          "description).")
      .def_property_readonly(
          "usage", [](const PyAllocation& a) { return a.ref->usage(); },
          "Usage flags (USAGE_SCRIPT, USAGE_TEXTURE).")
      .def_property_readonly(
          "array", [](const PyAllocation& a) { return a.array; },
          "The numpy array whose memory this is.")
      .def("__repr__", [](const PyAllocation& a) {
        const Allocation& r = *a.ref;
        std::string s = "Allocation(width=" + std::to_string(r.width()) +
                        ", height=" + std::to_string(r.height());
        if (r.hasElement()) {
          s += ", kind=" + kindName(r.dataKind()) +
               ", type=" + typeName(r.dataType());
        } else {
          s += ", element_size=" + std::to_string(r.elementSize());
        }
        return s + ", stride=" + std::to_string(r.stride()) +
               ", usage=" + std::to_string(r.usage()) + ")";
      });
}

}  // namespace filmlook::python
