// filmlook.Sampler: the filter and wrap modes a source is sampled with.
#include <string>

#include "python/bindings.h"
#include "runtime/types.h"

namespace filmlook::python {

// Python gets getters but no setters, so a script changes a mode by building another Sampler and
// setting the variable again. Each getter reads through `ref` without testing it, so a PySampler
// must hold a sampler; Script.get returns None for an empty reference instead of wrapping it.
void bindSampler(py::module_& m) {
  py::class_<PySampler> cls(m, "Sampler", R"doc(
Sampling state for the resample kernel's source (the `sampler` variable).

Sampler(mag=FILTER_LINEAR, min=FILTER_LINEAR, wrap_s=WRAP_CLAMP,
        wrap_t=WRAP_CLAMP)

Any value is accepted: a magnification filter other than FILTER_NEAREST
filters linearly, and a wrap mode other than WRAP_REPEAT and
WRAP_MIRRORED_REPEAT clamps. The minification filter is kept but never
read. wrap_s is horizontal, wrap_t vertical.
)doc");
  defIdentity(cls);
  // The int32_t parameters are converted by pybind11 before the lambda runs: a float or an int
  // outside the 32-bit range raises TypeError and never reaches create().
  cls.def(py::init([](int32_t mag, int32_t min, int32_t wrapS, int32_t wrapT) {
            return PySampler{Sampler::create(mag, min, wrapS, wrapT)};
          }),
          py::arg("mag") = FILTER_LINEAR, py::arg("min") = FILTER_LINEAR,
          py::arg("wrap_s") = WRAP_CLAMP, py::arg("wrap_t") = WRAP_CLAMP)
      .def_property_readonly(
          "mag", [](const PySampler& s) { return s.ref->magFilter(); },
          "Magnification filter.")
      .def_property_readonly(
          "min", [](const PySampler& s) { return s.ref->minFilter(); },
          "Minification filter (never read by sampling).")
      .def_property_readonly(
          "wrap_s", [](const PySampler& s) { return s.ref->wrapS(); },
          "Horizontal wrap mode.")
      .def_property_readonly(
          "wrap_t", [](const PySampler& s) { return s.ref->wrapT(); },
          "Vertical wrap mode.")
      .def("__repr__", [](const PySampler& s) {
        // Modes print as their decimal numbers; the keywords match the py::arg names above, so the
        // two change together.
        return "Sampler(mag=" + std::to_string(s.ref->magFilter()) +
               ", min=" + std::to_string(s.ref->minFilter()) +
               ", wrap_s=" + std::to_string(s.ref->wrapS()) +
               ", wrap_t=" + std::to_string(s.ref->wrapT()) + ")";
      });
}

}  // namespace filmlook::python
