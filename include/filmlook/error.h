// Errors raised by the runtime and the host layers. Kernels never raise:
// the runtime refuses what they cannot run before a row function is called.
#pragma once

#include <stdexcept>
#include <string>

namespace filmlook {

// A value, shape or state the caller got wrong. what() is one line that
// names the object or value and the reason.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of the wrong kind for its destination (a float set into a
// reference variable, an allocation into the sampler slot).
class TypeError : public Error {
 public:
  using Error::Error;
};

}  // namespace filmlook
