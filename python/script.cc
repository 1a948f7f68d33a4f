// filmlook.Script: one instance of the module, with its own variables, its
// launches and its lock (host/script.h).
//
// Each method is atomic. A method that waits for the instance's lock waits
// with the GIL released, so a thread holding the lock (a launch, or a
// `with script.lock():` block) is never kept from finishing by a thread that
// waits for it. Two Scripts never wait for each other.
#include "host/script.h"

#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "python/bindings.h"
#include "python/without_gil.h"
#include "runtime/error.h"

namespace filmlook::python {
namespace {

// An instance's lock held by this thread through the binding, taken
// without the GIL; counted for the exit gate (without_gil.h), which lets a
// thread that holds it finish its calls.
class HeldModule {
 public:
  explicit HeldModule(const Script& script) {
    {
      const WithoutGil nogil;
      lock_ = script.lock();
    }
    noteModuleLock(+1);
  }
  HeldModule(HeldModule&& o) noexcept = default;
  HeldModule& operator=(HeldModule&& o) noexcept {
    if (lock_.owns_lock()) noteModuleLock(-1);
    lock_ = std::move(o.lock_);
    return *this;
  }
  ~HeldModule() {
    if (lock_.owns_lock()) noteModuleLock(-1);
  }
  // Leaves the mutex locked: for a lock whose owner thread is not this one.
  void abandon() { (void)lock_.release(); }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

std::string typeNameOf(const py::handle& obj) {
  return text(py::type::of(obj).attr("__name__"));
}

// An index given as an int, or a name looked up with `byName`.
template <typename ByName>
int resolve(const py::object& key, const char* what, ByName byName) {
  if (py::isinstance<py::str>(key)) return byName(key.cast<std::string>());
  if (PyLong_Check(key.ptr()) && !PyBool_Check(key.ptr())) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
    if (overflow != 0 || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max()) {
      throw py::value_error(std::string(what) + " " + text(key) +
                            " does not exist");
    }
    return static_cast<int>(v);
  }
  throw py::type_error(std::string(what) + " must be an int or a str, not " +
                       typeNameOf(key));
}

int variableOf(const Script& s, const py::object& key) {
  return resolve(key, "variable index",
                 [&](const std::string& n) { return s.variableIndex(n); });
}

int slotOf(const Script& s, const py::object& key) {
  return resolve(key, "slot",
                 [&](const std::string& n) { return s.slotIndex(n); });
}

bool exists(const Script& s, int index) {
  return index >= 0 &&
         static_cast<size_t>(index) < s.descriptor().variables.size();
}

// The single-precision value nearest to the integer `v` (ties to even),
// rounded once: an integer beyond 64 bits keeps its top 63 bits and folds
// the rest into a sticky bit, which rounds the same.
float nearestFloat(const py::int_& v) {
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow == 0) return static_cast<float>(small);
  const py::int_ magnitude =
      py::reinterpret_steal<py::int_>(PyNumber_Absolute(v.ptr()));
  const int bits = magnitude.attr("bit_length")().cast<int>();
  const int shift = bits - 63;
  const py::int_ one(1);
  const py::object low = magnitude & ((one << py::int_(shift)) - one);
  unsigned long long top =
      py::int_(magnitude >> py::int_(shift)).cast<unsigned long long>();
  if (py::bool_(low)) top |= 1;
  const float f = std::ldexp(static_cast<float>(top), shift);
  return overflow < 0 ? -f : f;
}

int32_t int32Of(const py::int_& v, const std::string& name) {
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow != 0 || x < std::numeric_limits<int32_t>::min() ||
      x > std::numeric_limits<int32_t>::max()) {
    throw py::value_error("set " + name + ": Python integer " + text(v) +
                          " out of bounds for int32");
  }
  return static_cast<int32_t>(x);
}

bool isBool(const py::handle& value) {
  static const py::object numpyBool =
      py::module_::import("numpy").attr("bool_");
  return PyBool_Check(value.ptr()) || py::isinstance(value, numpyBool);
}

bool isInstance(const py::handle& value, const char* abc) {
  return py::isinstance(value, py::module_::import("numbers").attr(abc));
}

// What set() stores: a value for the runtime's set(), or nothing to empty
// a reference.
using Stored =
    std::variant<std::monostate, float, int32_t, Ref<Allocation>, Ref<Sampler>>;

// Converts `value` for variable `index` with the GIL held; every refusal of
// the kind of value is the runtime's or worded like it.
Stored storedValue(const Script& s, int index, const py::object& value) {
  const std::string& name =
      s.descriptor().variables[static_cast<size_t>(index)];
  const VarType type = s.variableType(index);
  const bool reference =
      type == VarType::kAllocationRef || type == VarType::kSamplerRef;
  const auto refuse = [&](const std::string& given) {
    throw py::type_error("set " + name + ": a " + varTypeName(type) +
                         " variable cannot take " + given);
  };

  if (value.is_none()) {
    if (!reference) refuse("None");
    return std::monostate{};
  }
  if (py::isinstance<PyAllocation>(value)) {
    return value.cast<const PyAllocation&>().ref;
  }
  if (py::isinstance<PySampler>(value)) {
    return value.cast<const PySampler&>().ref;
  }
  if (isBool(value)) refuse("a bool (pass int(value) or float(value))");
  if (isInstance(value, "Integral")) {
    const auto v = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!v) throw py::error_already_set();
    if (type == VarType::kFloat) return nearestFloat(v);
    if (type == VarType::kInt32 || type == VarType::kOpaque32) {
      return int32Of(v, name);
    }
    return int32_t{0};  // refused by the runtime: a reference
  }
  if (isInstance(value, "Real")) {
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    // Rounded to nearest (ties to even); NaN and the infinities stay, and
    // magnitudes beyond the single-precision range become infinities.
    return static_cast<float>(d);
  }
  refuse(withArticle(typeNameOf(value)));
  return std::monostate{};  // not reached: refuse() throws
}

void setVariable(Script& s, const py::object& key, const py::object& value) {
  const int index = variableOf(s, key);
  if (!exists(s, index)) {
    // The runtime words the refusal of an index outside the table.
    const WithoutGil nogil;
    s.set(index, 0.0f);
  }
  Stored stored = storedValue(s, index, value);
  // An object the variable held may be released here; its array is then
  // dropped under a GIL taken in its own release.
  const WithoutGil nogil;
  std::visit(
      [&](auto&& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>,
                                     std::monostate>) {
          s.clear(index);
        } else {
          s.set(index, v);
        }
      },
      stored);
}

py::object getVariable(const Script& s, const py::object& key) {
  const int index = variableOf(s, key);
  VariableValue v;
  {
    const WithoutGil nogil;
    v = s.get(index);
  }
  return std::visit(
      [](auto&& x) -> py::object {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, float>) {
          return py::float_(static_cast<double>(x));
        } else if constexpr (std::is_same_v<T, int32_t>) {
          return py::int_(x);
        } else if constexpr (std::is_same_v<T, Ref<Allocation>>) {
          if (!x) return py::none();
          return py::cast(fromRef(std::move(x)));
        } else {
          if (!x) return py::none();
          return py::cast(PySampler{std::move(x)});
        }
      },
      std::move(v));
}

// An allocation argument of launch(): None, an Allocation, or an array
// wrapped with the Allocation defaults.
std::optional<PyAllocation> allocationArg(const py::object& arg,
                                          const char* role) {
  if (arg.is_none()) return std::nullopt;
  if (py::isinstance<PyAllocation>(arg)) return arg.cast<PyAllocation>();
  if (py::isinstance<py::array>(arg)) return wrapArray(arg, ElementSpec{});
  throw py::type_error(std::string("launch: ") + role +
                       " must be an Allocation, a numpy.ndarray or None, not " +
                       typeNameOf(arg));
}

void launch(Script& s, const py::object& slotKey, const py::object& input,
            const py::object& output, std::optional<int> threads) {
  const int slot = slotOf(s, slotKey);
  const std::optional<PyAllocation> in = allocationArg(input, "input");
  const std::optional<PyAllocation> out = allocationArg(output, "output");
  if (out && !isWritable(*out->ref)) {
    throw py::value_error("output array is read-only");
  }
  LaunchOptions options;
  options.threads = threads.value_or(0);

  HeldModule held(s);
  // createLookupTable writes the table bound to curveLookupTexture.
  if (slot == kSlotCreateLookupTable) {
    const VariableValue table = s.get(var::curveLookupTexture);
    const auto* a = std::get_if<Ref<Allocation>>(&table);
    if (a && *a && !isWritable(**a)) {
      throw py::value_error("curveLookupTexture array is read-only");
    }
  }
  const WithoutGil nogil;
  // Unlocked before the GIL is taken back, so that a thread waiting for
  // the module gets it as soon as the kernel ends.
  const HeldModule running = std::move(held);
  s.launch(slot, in ? in->ref.get() : nullptr, out ? out->ref.get() : nullptr,
           options);
}

// The context manager Script.lock() returns.
class ScriptLock {
 public:
  explicit ScriptLock(Script s) : script_(std::move(s)) {}
  ScriptLock(const ScriptLock&) = delete;
  ScriptLock& operator=(const ScriptLock&) = delete;
  ~ScriptLock() {
    // A lock entered and never exited: unlocked here only on its own
    // thread, since a mutex is unlocked by its owner.
    for (Held& h : held_) {
      if (h.owner != std::this_thread::get_id()) h.lock.abandon();
    }
  }

  void enter() {
    HeldModule l(script_);
    held_.push_back({std::move(l), std::this_thread::get_id()});
  }

  void exit() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
      if (it->owner == std::this_thread::get_id()) {
        held_.erase(std::next(it).base());
        return;
      }
    }
    throw py::value_error("Script.lock: not held by this thread");
  }

 private:
  struct Held {
    HeldModule lock;
    std::thread::id owner;
  };
  Script script_;
  std::vector<Held> held_;
};

}  // namespace

void bindScript(py::module_& m) {
  py::class_<ScriptLock>(m, "ScriptLock", R"doc(
A Script's lock, held by a `with` block: see Script.lock().
)doc")
      .def(
          "__enter__",
          [](ScriptLock& l) -> ScriptLock& {
            l.enter();
            return l;
          },
          py::return_value_policy::reference_internal)
      .def("__exit__", [](ScriptLock& l, const py::args&) {
        l.exit();
        return false;
      });

  py::class_<Script>(m, "Script", R"doc(
One instance of the filmlook module: its own 22 exported variables (every
one zero at first) and its kernels. Each Script is independent of every
other: its variables are its own, it is torn down when it goes, and two
Scripts launch at the same time from two threads without waiting for each
other. Each method is atomic, and launch() is synchronous: a variable never
changes while a launch of its Script runs, and a method called from another
thread on the same Script waits for it (without holding the GIL). A thread
that sets variables and then launches keeps other threads using the same
Script out with the lock:

    with script.lock():
        script.set("saturation", 0.8)
        script.launch("film_base", image, out)
)doc")
      .def(py::init([] { return Script(); }),
           "A new instance of the module, every variable zero.")
      .def_property_readonly(
          "descriptor",
          [](const Script& s) {
            const std::span<const char> t = s.descriptorText();
            return py::bytes(t.data(), t.size());
          },
          "The module's descriptor text as bytes, its terminating zero "
          "byte included.")
      .def_property_readonly(
          "variables", [](const Script& s) { return s.descriptor().variables; },
          "Names of the exported variables, by index.")
      .def_property_readonly(
          "kernels",
          [](const Script& s) {
            std::vector<std::string> names;
            for (const auto& k : s.descriptor().kernels)
              names.push_back(k.name);
            return names;
          },
          "Names of the kernel slots, by slot (slot 0, 'root', holds no "
          "kernel).")
      .def(
          "variable_index",
          [](const Script& s, const std::string& name) {
            return s.variableIndex(name);
          },
          py::arg("name"),
          "Index of the variable `name`; ValueError if there is none.")
      .def(
          "slot_index",
          [](const Script& s, const std::string& name) {
            return s.slotIndex(name);
          },
          py::arg("name"),
          "Slot of the kernel `name`; ValueError if there is none.")
      .def(
          "variable_type",
          [](const Script& s, const py::object& key) {
            return std::string(varTypeName(s.variableType(variableOf(s, key))));
          },
          py::arg("index_or_name"),
          "Kind of a variable: 'float', '32-bit integer', 'allocation "
          "reference', 'sampler reference' or '4-byte value'.")
      .def("set", &setVariable, py::arg("index_or_name"), py::arg("value"),
           R"doc(Sets one variable, by index or name.

A float variable takes a float (or any real number) rounded to the nearest
single-precision value; NaN and the infinities pass as they are. An int
given to a float variable is converted the same way, rounded once. An
integer variable takes an int in the int32 range. A reference variable
takes an Allocation or Sampler of its kind, or None to empty it. A bool is
refused (pass int(value) or float(value)).

Raises TypeError for a value of the wrong kind and ValueError for an
unknown variable or an integer out of range.)doc")
      .def("get", &getVariable, py::arg("index_or_name"),
           R"doc(The value of one variable, by index or name: a float, an
int, an Allocation, a Sampler, or None for an empty reference. A float is
the single-precision value held, exactly.)doc")
      .def("launch", &launch, py::arg("slot_or_name"),
           py::arg("input") = py::none(), py::arg("output") = py::none(),
           py::arg("threads") = py::none(),
           R"doc(Runs one kernel and returns when it has finished.

slot_or_name: 1 or 'createLookupTable', 2 or 'resample', 3 or 'film_base'.
input, output: the allocations the kernel's signature calls for, as
Allocation objects or numpy arrays (wrapped as KIND_RGBA, TYPE_UNSIGNED_8);
None where it calls for none. The output's array must be writable, and so
must curveLookupTexture's for createLookupTable. threads: worker threads to
use, None or 0 for all; the output never depends on it.

The GIL is released while the kernel runs. The runtime checks the launch
before any row runs; its refusals raise ValueError with its message.)doc")
      .def(
          "teardown",
          [](Script& s) {
            const WithoutGil nogil;
            s.teardown();
          },
          R"doc(Empties the eight reference variables now, releasing the
objects they hold; the other variables keep their values and the Script
stays usable.)doc")
      .def(
          "lock", [](const Script& s) { return new ScriptLock(s); },
          py::return_value_policy::take_ownership,
          R"doc(A context manager holding this Script's lock:

    with script.lock():
        ...

Calls made inside the block by this thread go through (the lock is
recursive); other threads using this Script wait until it ends; other
Scripts are not held up. The lock is waited for without the GIL.)doc")
      .def_static("hardware_threads", &Script::hardwareThreads,
                  "Threads a launch can use at most.");
}

}  // namespace filmlook::python
