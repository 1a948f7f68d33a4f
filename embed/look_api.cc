// The public look API (<filmlook/look.h>) over the look and process rooms.
#include <filmlook/look.h>

#include <utility>

#include "look/apply.h"
#include "look/geometry.h"
#include "look/settings.h"
#include "look/style.h"
#include "process/process_file.h"

namespace filmlook {

// Shared between copies of a Styles, so a book in use is not edited in place: addAll builds a new
// Impl and swaps the pointer.
struct Styles::Impl {
  look::StyleBook book;
};

// Owned by a single Look; copying a Look copies the settings, so changing one leaves the other
// alone.
struct Look::Impl {
  look::Settings settings;
};

namespace {

// Turns a failed lookup into an exception, so set, setAuto and get can use the result without a
// null test.
const look::NumberSetting& settingNamed(std::string_view name) {
  const look::NumberSetting* n = look::findNumberSetting(name);
  if (n == nullptr) {
    throw Error("\"" + std::string(name) + "\" is not a look setting");
  }
  return *n;
}

}  // namespace

Styles::Styles()
    : impl_(std::make_shared<Impl>(Impl{look::StyleBook::builtin()})) {}
Styles::~Styles() = default;
// Copies only the pointer, which is cheap. A later add on either object gives that object a new
// book and leaves the other with the old one.
Styles::Styles(const Styles&) = default;
Styles& Styles::operator=(const Styles&) = default;

namespace {

// Adds `styles` to a copy of the book, all or none, and returns the names.
std::vector<std::string> addAll(std::shared_ptr<Styles::Impl>& impl,
                                std::vector<look::Style> styles) {
  // Work goes into a private copy; if any add throws, impl still points at the unchanged book.
  auto next = std::make_shared<Styles::Impl>(*impl);
  std::vector<std::string> names;
  for (look::Style& s : styles) {
    // The name must be taken before the next line moves the style away.
    names.push_back(s.name);
    next->book.add(std::move(s));
  }
  // The single point where the additions become visible, reached only after every style has been
  // added.
  impl = std::move(next);
  return names;
}

}  // namespace

std::vector<std::string> Styles::addFile(const std::string& path) {
  return addAll(impl_, look::loadStyleFile(path));
}

std::vector<std::string> Styles::addText(std::string_view text,
                                         std::string_view source) {
  return addAll(impl_, look::parseStyles(text, source));
}

std::vector<std::string> Styles::names() const {
  std::vector<std::string> names;
  for (const look::Style& s : impl_->book.styles()) names.push_back(s.name);
  return names;
}

std::string Styles::description(std::string_view name) const {
  return impl_->book.get(name).description;
}

std::vector<SettingInfo> settingsTable() {
  std::vector<SettingInfo> out;
  for (const look::NumberSetting& n : look::numberSettings()) {
    SettingInfo i{std::string(n.option), std::string(n.key), std::nullopt,
                  n.min, n.max, std::string(n.help)};
    // Settings without a default keep an empty optional here; they are the ones setAuto accepts.
    if (n.defaultValue) i.defaultValue = *n.defaultValue;
    out.push_back(std::move(i));
  }
  return out;
}

Look::Look(std::string style) : impl_(std::make_unique<Impl>()) {
  impl_->settings.style = std::move(style);
}
// Defined here because unique_ptr needs the complete Impl to delete it.
Look::~Look() = default;
Look::Look(const Look& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
// Assigns through the pointer instead of replacing it, so a reference returned earlier by style()
// stays valid and shows the new name.
Look& Look::operator=(const Look& o) {
  *impl_ = *o.impl_;
  return *this;
}

const std::string& Look::style() const { return impl_->settings.style; }

Look& Look::setStyle(std::string style) {
  impl_->settings.style = std::move(style);
  return *this;
}

Look& Look::set(std::string_view setting, double value) {
  const look::NumberSetting& n = settingNamed(setting);
  // Checks the narrowed float, which is the value stored, not the double passed in. It runs before
  // the setter, so a throw here leaves the settings as they were.
  look::validateValue(n, static_cast<float>(value));
  n.set(impl_->settings, static_cast<float>(value));
  return *this;
}

Look& Look::setAuto(std::string_view setting) {
  const look::NumberSetting& n = settingNamed(setting);
  // A setting with a default always has a number, so clearing it would have no meaning; only those
  // without one can be empty.
  if (n.defaultValue) {
    throw Error(std::string(n.option) + " has no automatic value");
  }
  n.set(impl_->settings, std::nullopt);
  return *this;
}

// An empty result means automatic. Values pass through float, so 0.1 comes back as about
// 0.100000001.
std::optional<double> Look::get(std::string_view setting) const {
  const std::optional<float> v = settingNamed(setting).get(impl_->settings);
  if (!v) return std::nullopt;
  return *v;
}

void apply(Script& script, const Look& look, const Styles& styles,
           const Allocation& input, Allocation& output,
           const LaunchOptions& launch) {
  look::apply(script, input, output, look.impl().settings,
              styles.impl().book, launch);
}

void apply(Script& script, const Look& look, const Styles& styles,
           uint8_t* rgba, int32_t width, int32_t height, ptrdiff_t strideBytes,
           const LaunchOptions& launch) {
  // The multiplication is done in ptrdiff_t, so a large width does not overflow int32_t. As width
  // is at least 1, zero and negative strides are refused too.
  if (width < 1 || height < 1 || strideBytes < ptrdiff_t{4} * width) {
    throw Error("film look: a " + std::to_string(width) + " x " +
                std::to_string(height) + " buffer with rows " +
                std::to_string(strideBytes) + " bytes apart is no picture");
  }
  // The last row counts only its pixels, so the buffer need not hold padding after it: 100 x 3
  // with stride 512 gives 2 * 512 + 400 = 1424 bytes.
  const size_t bytes = static_cast<size_t>(strideBytes) *
                           static_cast<size_t>(height - 1) +
                       size_t{4} * static_cast<size_t>(width);
  const Ref<Allocation> picture =
      Allocation::wrap(rgba, bytes, strideBytes, Element::pixel(), width,
                       height, USAGE_SCRIPT);
  // The same allocation is input and output, so the look is applied in place.
  apply(script, look, styles, *picture, *picture, launch);
}

FileStats processFile(Script& script, const std::string& input,
                      const std::string& output, const Look& look,
                      const Styles& styles, const FileOptions& options,
                      void (*warn)(const std::string&)) {
  process::FileSettings f;
  f.settings = look.impl().settings;
  // Settings, style name and resize geometry are handled before processFile is given the paths, so
  // an exception from them comes before any file work.
  look::validate(f.settings);
  styles.impl().book.get(f.settings.style);
  if (!options.resize.empty()) f.resize = look::parseGeometry(options.resize);
  if (options.nearest) f.resizeHow.filter = FILTER_NEAREST;
  f.encode = options.encode;
  f.maxPixels = options.maxPixels;
  f.overwrite = options.overwrite;
  std::optional<imageio::Format> format;
  // An output of "-" has no extension to go by, so format stays empty.
  if (output != "-") format = imageio::formatFromPath(output);
  std::function<void(const std::string&)> warnFn;
  if (warn) warnFn = warn;
  const process::FileResult r = process::processFile(
      script, input, output, format,
      {f, styles.impl().book, options.launch, warnFn});
  return {r.width, r.height, r.inputBytes, r.outputBytes};
}

}  // namespace filmlook
