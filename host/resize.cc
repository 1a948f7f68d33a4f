/*
 * Resamples a source allocation into an output by launching the script's resample slot over that
 * output. The overload that takes a width and height creates the output and hands on to the other
 * one, which sets four script variables, launches, and has their old values put back on the way
 * out, whether by return or by exception. Both refuse an unusable source before a script variable
 * is touched.
 */
#include "host/resize.h"

#include <string>
#include <variant>

#include "runtime/allocation.h"
#include "runtime/error.h"

namespace filmlook {
namespace {

// 1/(n - 1) for an axis of n >= 1 elements, 0 for a one-element axis.
float edgeToEdgeScale(int32_t n) {
  // A one-element axis would divide by zero here. For n = 5 the scale is 0.25, so the last index,
  // 4, times the scale is 1.
  if (n <= 1) return 0.0f;
  return 1.0f / static_cast<float>(n - 1);
}

void checkSource(const Allocation* src) {
  if (src == nullptr) throw Error("resize: source is null");
  if (!src->hasElement()) {
    throw Error("resize: source has no element description");
  }
  if (texelSizeFor(src->dataKind(), src->dataType()) == 0) {
    throw Error("resize: source data kind " + std::to_string(src->dataKind()) +
                " is none of KIND_L, KIND_A, KIND_LA, KIND_RGB, KIND_RGBA");
  }
  const int32_t type = src->dataType();
  if (type != TYPE_UNSIGNED_8 && type != TYPE_UNSIGNED_565) {
    throw Error("resize: source data type " + std::to_string(type) +
                " is neither TYPE_UNSIGNED_8 nor TYPE_UNSIGNED_565");
  }
  if ((src->usage() & USAGE_TEXTURE) == 0) {
    throw Error("resize: source lacks USAGE_TEXTURE");
  }
}

// Puts back, when it goes, the four variables a resize sets.
class SavedResampleVariables {
 public:
  // std::get throws if a variable holds another type than the one named here; at that point
  // nothing has been changed yet.
  explicit SavedResampleVariables(Script& script)
      : script_(script),
        overWm1_(std::get<float>(script.get(var::overWm1))),
        overHm1_(std::get<float>(script.get(var::overHm1))),
        source_(std::get<Ref<Allocation>>(script.get(var::gResampleSource))),
        sampler_(std::get<Ref<Sampler>>(script.get(var::sampler))) {}
  ~SavedResampleVariables() {
    script_.set(var::gResampleSource, source_);
    script_.set(var::sampler, sampler_);
    script_.set(var::overWm1, overWm1_);
    script_.set(var::overHm1, overHm1_);
  }
  // A copy would put the old values back a second time, whenever it went itself.
  SavedResampleVariables(const SavedResampleVariables&) = delete;
  SavedResampleVariables& operator=(const SavedResampleVariables&) = delete;

 private:
  Script& script_;
  float overWm1_;
  float overHm1_;
  Ref<Allocation> source_;
  Ref<Sampler> sampler_;
};

}  // namespace

void resize(Script& script, const Ref<Allocation>& source, Allocation& output,
            const ResizeOptions& options) {
  checkSource(source.get());
  // The scale for rows is taken from output.rows(), which for a window is the window's height and
  // not the picture's. A window of 50 rows from row 100 is reported as rows 100 to 149.
  if (output.firstRow() != 0) {
    throw Error("resize: the output is a window of picture rows " +
                std::to_string(output.firstRow()) + " to " +
                std::to_string(output.firstRow() + output.rows() - 1) +
                "; resize into a whole picture (options.launch.rows runs a "
                "band of it)");
  }
  const Ref<Sampler> smp = Sampler::create(options.filter, options.filter,
                                           options.wrapS, options.wrapT);
  // Declared before the saved variables, so it is released after them: no other user of the lock
  // can run between the launch and the restoring.
  auto lock = script.lock();
  SavedResampleVariables saved(script);
  // An output of 101 x 51 gives 0.01 and 0.02.
  script.set(var::overWm1, edgeToEdgeScale(output.width()));
  script.set(var::overHm1, edgeToEdgeScale(output.rows()));
  script.set(var::gResampleSource, source);
  script.set(var::sampler, smp);
  script.launch(kSlotResample, nullptr, &output, options.launch);
}

Ref<Allocation> resize(Script& script, const Ref<Allocation>& source,
                       int32_t width, int32_t height,
                       const ResizeOptions& options) {
  if (width < 1 || height < 1) {
    throw Error("resize: output size " + std::to_string(width) + " x " +
                std::to_string(height) + " is not at least 1 x 1");
  }
  // The other overload checks this again; checking here refuses a bad source before the output is
  // allocated.
  checkSource(source.get());
  Ref<Allocation> out = Allocation::create(Element::pixel(), width, height);
  resize(script, source, *out, options);
  return out;
}

}  // namespace filmlook
