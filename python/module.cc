// The extension module filmlook._filmlook: the runtime's codes, its
// exceptions and the classes and functions of the other files here.
#include <string>

#include "python/bindings.h"
#include "python/without_gil.h"
#include "runtime/error.h"
#include "runtime/types.h"

// Runs when Python first imports the module and fills it in one pass: exception translation, the
// runtime's codes, then the classes and functions that the bind calls register. The public name
// list is built last, from what the module's dictionary holds by then, so a name registered after
// that point would be missing from it.
PYBIND11_MODULE(_filmlook, m) {
  namespace py = pybind11;
  using namespace filmlook;
  using namespace filmlook::python;

  m.doc() = R"doc(filmlook: the film look for numpy arrays, and the module's
kernels and compute runtime one to one with the C++ API.)doc";

  // filmlook::TypeError derives from filmlook::Error: tested first.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception of neither type caught below leaves the translator again, and pybind11 hands
      // it to the next one registered.
      if (p) std::rethrow_exception(p);
    } catch (const filmlook::TypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const filmlook::Error& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  m.attr("KIND_L") = KIND_L;
  m.attr("KIND_A") = KIND_A;
  m.attr("KIND_LA") = KIND_LA;
  m.attr("KIND_RGB") = KIND_RGB;
  m.attr("KIND_RGBA") = KIND_RGBA;
  m.attr("TYPE_UNSIGNED_8") = TYPE_UNSIGNED_8;
  m.attr("TYPE_UNSIGNED_565") = TYPE_UNSIGNED_565;
  m.attr("USAGE_SCRIPT") = USAGE_SCRIPT;
  m.attr("USAGE_TEXTURE") = USAGE_TEXTURE;
  m.attr("FILTER_NEAREST") = FILTER_NEAREST;
  m.attr("FILTER_LINEAR") = FILTER_LINEAR;
  m.attr("WRAP_CLAMP") = WRAP_CLAMP;
  m.attr("WRAP_REPEAT") = WRAP_REPEAT;
  m.attr("WRAP_MIRRORED_REPEAT") = WRAP_MIRRORED_REPEAT;
  m.attr("SAMPLER_VALUE_NONE") = SAMPLER_VALUE_NONE;

  bindAllocation(m);
  bindSampler(m);
  bindScript(m);
  bindLook(m);
  bindProcess(m);
  bindFiles(m);
  registerExitHook(m);

  py::list names;
  for (const py::handle name : m.attr("__dict__").attr("keys")()) {
    // Skips entries such as __name__ and __doc__. Names collect in a separate list, so the
    // dictionary does not change while its keys are walked.
    if (!py::str(name).cast<std::string>().starts_with("_")) names.append(name);
  }
  names.attr("sort")();
  m.attr("__all__") = names;
}
