// The pieces of the Python module `filmlook._filmlook`, each defined in its
// own file and registered by module.cc.
//
// GIL rules kept by every piece: a call that may wait for a Script's lock
// or run kernels releases the GIL first; a runtime object that owns a
// Python reference drops it only with the GIL held.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/script.h"
#include "look/settings.h"
#include "look/style.h"
#include "runtime/allocation.h"
#include "runtime/ref.h"
#include "runtime/sampler.h"

namespace filmlook::python {

namespace py = pybind11;

// str(h) as a std::string.
inline std::string text(py::handle h) { return py::str(h).cast<std::string>(); }

// filmlook.Allocation: a runtime Allocation and a numpy array over the same
// memory. For an allocation made from an array, `array` is that array and
// the allocation keeps it alive; for one the runtime owns, `array` is a
// view whose base keeps the allocation alive.
struct PyAllocation {
  Ref<Allocation> ref;
  py::array array;
};

// filmlook.Sampler.
struct PySampler {
  Ref<Sampler> ref;
};

// __eq__ and __hash__ by the runtime object that a wrapper holds: two
// wrappers of one object are equal.
template <typename Wrapper>
void defIdentity(py::class_<Wrapper>& cls) {
  cls.def("__eq__",
          [](const Wrapper& w, const py::object& other) {
            return py::isinstance<Wrapper>(other) &&
                   other.cast<const Wrapper&>().ref.get() == w.ref.get();
          })
      .def("__hash__", [](const Wrapper& w) {
        return std::hash<const void*>()(w.ref.get());
      });
}

// How an array is to be described: the Allocation constructor's arguments.
struct ElementSpec {
  int32_t kind = KIND_RGBA;
  int32_t type = TYPE_UNSIGNED_8;
  uint32_t usage = USAGE_TEXTURE;
  bool hasElement = true;
};

// Wraps `array` without copying (rules in allocation.cc). Throws
// py::type_error for an object that is not a uint8 ndarray and
// py::value_error for a shape or strides it cannot describe; the runtime's
// own refusals propagate as filmlook::Error.
PyAllocation wrapArray(const py::object& array, const ElementSpec& described);

// The Python view of an allocation that a variable holds: the array it was
// made from, or a new view of runtime-owned memory. Needs the GIL.
PyAllocation fromRef(Ref<Allocation> ref);

// A new C-contiguous uint8 array of (height, width, channels), its elements
// undefined (as numpy.empty's), in memory the runtime owns: one of 1 MiB or
// more is taken from the runtime's spare blocks (the memory of a released
// picture of the same size) and goes back there when the array is freed,
// so a loop over same-sized pictures maps and faults in its results once
// instead of on every call. An array too large for one allocation comes
// from numpy. Needs the GIL.
py::array_t<uint8_t> newImage(int32_t height, int32_t width, int32_t channels);

// False when the memory of `a` came from a read-only numpy array (its
// writeable flag as it is now). Needs the GIL.
bool isWritable(const Allocation& a);

void bindAllocation(py::module_& m);
void bindSampler(py::module_& m);
void bindScript(py::module_& m);
void bindLook(py::module_& m);
void bindProcess(py::module_& m);
void bindFiles(py::module_& m);

// Shared by the look's and the files' functions (look.cc).
//
// The style book apply() and process_file() use: the built-in styles and
// those loaded since (a snapshot).
std::shared_ptr<const look::StyleBook> currentBook();
// Adds `styles` to the book, all or none; returns their names.
std::vector<std::string> addStyles(std::vector<look::Style> styles);
// LaunchOptions of a `threads` keyword (None: all).
LaunchOptions launchOptions(std::optional<int> threads);
// The settings of `style` and the look keywords in `kwargs`; TypeError for
// a keyword that is no setting.
look::Settings settingsOf(const std::string& style, const py::kwargs& kwargs);

}  // namespace filmlook::python
