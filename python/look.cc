// The film look for numpy arrays: apply, resize, styles.
#include "python/bindings.h"

namespace filmlook::python {

void bindLook(py::module_&) {}

}  // namespace filmlook::python
