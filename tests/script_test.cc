// The module frame: descriptor bytes, variable table, kernel slots and the
// teardown of the filmlook module itself.
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <future>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/script.h"
#include "runtime/clear_object.h"
#include "script/module.h"

namespace filmlook {
namespace {

using ::testing::HasSubstr;

// The module's descriptor, byte for byte: 38 lines, each ended by a line
// feed, and a zero byte: 484 bytes. The module generates it from its
// variable and kernel lists.
constexpr char kDescriptor[] =
    "exportVarCount: 22\n"
    "overWm1\n"
    "overHm1\n"
    "blurLookupTexture1\n"
    "blurLookupTexture2\n"
    "curveLookupTexture\n"
    "saturation\n"
    "blurStrength\n"
    "vignetteStrength\n"
    "vignetteStretchFac0\n"
    "vignetteStretchFac1\n"
    "blurBlend\n"
    "brightnessSource\n"
    "curveSourceDef\n"
    "blendStyleMem\n"
    "styleMemY\n"
    "brightnessY\n"
    "blendStyleFac\n"
    "blendStyleFacInv\n"
    "sampler\n"
    "blurTextureWidth\n"
    "blurTextureHeight\n"
    "gResampleSource\n"
    "exportFuncCount: 0\n"
    "exportForEachCount: 4\n"
    "0 - root\n"
    "41 - createLookupTable\n"
    "58 - resample\n"
    "59 - film_base\n"
    "objectSlotCount: 8\n"
    "2\n"
    "3\n"
    "4\n"
    "11\n"
    "12\n"
    "13\n"
    "18\n"
    "21\n";
// sizeof counts the zero byte that ends a string literal, so the 484 bytes are 483 characters of
// text plus that zero.
static_assert(sizeof(kDescriptor) == 484);

// The raw bytes are compared first, which is the real check. The line-by-line comparison after it
// makes a mismatch readable, because the failure message then shows the two lists of lines.
TEST(Descriptor, IsTheExactText) {
  std::span<const char> d = script::descriptorText();
  ASSERT_EQ(d.size(), sizeof(kDescriptor));
  EXPECT_EQ(std::memcmp(d.data(), kDescriptor, sizeof(kDescriptor)), 0);
  ASSERT_EQ(d.size(), 484u);
  EXPECT_EQ(d.back(), '\0');
  // The final zero is left out of the string, so the search for '\0' below fails only if a second
  // zero sits inside the text.
  const std::string text(d.data(), d.size() - 1);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  std::vector<std::string> lines;
  size_t start = 0;
  // start always points just past the last line feed found. When find runs out, the step
  // expression is not executed, so start keeps that position. It equals text.size() only if no
  // unterminated characters follow the last line feed.
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(text.substr(start, lf - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line ends with a line feed";
  const std::vector<std::string> want = {
      "exportVarCount: 22", "overWm1", "overHm1", "blurLookupTexture1",
      "blurLookupTexture2", "curveLookupTexture", "saturation", "blurStrength",
      "vignetteStrength", "vignetteStretchFac0", "vignetteStretchFac1",
      "blurBlend", "brightnessSource", "curveSourceDef", "blendStyleMem",
      "styleMemY", "brightnessY", "blendStyleFac", "blendStyleFacInv",
      "sampler", "blurTextureWidth", "blurTextureHeight", "gResampleSource",
      "exportFuncCount: 0", "exportForEachCount: 4", "0 - root",
      "41 - createLookupTable", "58 - resample", "59 - film_base",
      "objectSlotCount: 8", "2", "3", "4", "11", "12", "13", "18", "21"};
  EXPECT_EQ(lines, want);
  EXPECT_EQ(text.size(), 483u);
}

// Here the same descriptor is seen after the host has parsed it: counts, kernel slots, object
// slots and name lookups must come out as the text lists them.
TEST(Descriptor, LoadsIntoTheRuntimeTable) {
  Script s;
  const Descriptor& d = s.descriptor();
  EXPECT_EQ(d.variables.size(), 22u);
  EXPECT_EQ(d.functions.size(), 0u);
  ASSERT_EQ(d.kernels.size(), 4u);
  EXPECT_EQ(d.kernels[0].signature, 0u);
  EXPECT_EQ(d.kernels[0].name, "root");
  const std::pair<uint32_t, const char*> kernels[] = {
      {41, "createLookupTable"}, {58, "resample"}, {59, "film_base"}};
  // Slot 0 is checked separately above, so the local array starts at slot 1 and is read with slot
  // - 1: slot 3 pairs with kernels[2], which is film_base with signature 59.
  for (int slot = 1; slot <= 3; ++slot) {
    EXPECT_EQ(d.kernels[slot].signature, kernels[slot - 1].first);
    EXPECT_EQ(d.kernels[slot].name, kernels[slot - 1].second);
    EXPECT_EQ(s.slotIndex(kernels[slot - 1].second), slot);
  }
  EXPECT_EQ(d.objectSlots, (std::vector<uint32_t>{2, 3, 4, 11, 12, 13, 18, 21}));
  // The host-side index constants agree with the descriptor.
  EXPECT_EQ(s.variableIndex("overWm1"), var::overWm1);
  EXPECT_EQ(s.variableIndex("blendStyleFacInv"), var::blendStyleFacInv);
  EXPECT_EQ(s.variableIndex("sampler"), var::sampler);
  EXPECT_EQ(s.variableIndex("gResampleSource"), var::gResampleSource);
  EXPECT_EQ(s.variableType(var::blurTextureWidth), VarType::kOpaque32);
  EXPECT_EQ(s.variableType(var::styleMemY), VarType::kInt32);
}

// A set must match the variable's kind exactly, with no conversion between numbers. An integer 1
// is refused for the float saturation, just as 1.0f is refused for the integer brightnessY.
TEST(Script, RefusesWrongKindsAndUnknownNames) {
  Script s;
  Ref<Allocation> a = Allocation::create(Element::pixel(), 1, 1);
  EXPECT_THROW(s.set(var::blurLookupTexture1, 1.0f), TypeError);
  EXPECT_THROW(s.set(var::sampler, a), TypeError);
  EXPECT_THROW(s.set(var::gResampleSource, Sampler::create()), TypeError);
  EXPECT_THROW(s.set(var::saturation, int32_t{1}), TypeError);
  EXPECT_THROW(s.set(var::brightnessY, 1.0f), TypeError);
  // Indices run from 0 to 21, so 22 is the first one outside the table. The misspelt name on the
  // next line tests the same refusal for lookup by name.
  EXPECT_THROW(s.set(22, 1.0f), Error);
  EXPECT_THROW(s.set("saturaton", 1.0f), Error);
  // The same call was shown to throw above. It is repeated here to read the message, which must
  // name the variable, the kind it takes and the kind it was given.
  try {
    s.set(var::sampler, a);
  } catch (const TypeError& e) {
    EXPECT_THAT(e.what(), HasSubstr("set sampler: a sampler reference variable cannot take an allocation"));
  }
  s.set("saturation", 0.25f);
  EXPECT_EQ(std::get<float>(s.get(var::saturation)), 0.25f);
  // A negative value shows that the sign survives the round trip, and writing by index then
  // reading by name shows that both reach the same variable.
  s.set(var::styleMemY, int32_t{-3});
  EXPECT_EQ(std::get<int32_t>(s.get("styleMemY")), -3);
  s.set(var::styleMemY, int32_t{0});
  s.set(var::saturation, 0.0f);
}

TEST(Script, RefusesSlotZeroAndSlotsOutsideTheTable) {
  Script s;
  Ref<Allocation> a = Allocation::create(Element::pixel(), 4, 4);
  Ref<Allocation> b = Allocation::create(Element::pixel(), 4, 4);
  try {
    s.launch(kSlotRoot, a.get(), b.get());
    // Without this line, a launch that returned normally would skip the catch block and the test
    // would pass with nothing checked.
    ADD_FAILURE() << "slot 0 launched";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("slot 0 (root) holds no kernel"));
  }
  // The table has four slots, 0 to 3, so 4 is the first index past its end. By name, root is
  // refused like slot 0, and filmBase is refused because the kernel is spelt film_base.
  EXPECT_THROW(s.launch(4, a.get(), b.get()), Error);
  EXPECT_THROW(s.launch("root", a.get(), b.get()), Error);
  EXPECT_THROW(s.launch("filmBase", a.get(), b.get()), Error);
}

// --- teardown ----------------------------------------------------------

struct Clear {
  bool samplerForm;
  const void* slot;
  // Kept only to compare addresses. The record owns no reference, so the object's count stays as
  // the teardown left it.
  const RefCounted* object;
};
// The observer is a plain function pointer that cannot capture anything, so its records go into
// this global. Nothing guards the vector: install the observer only while a single thread is
// clearing objects, and empty the vector before each use.
std::vector<Clear> gClears;
void recordClear(bool samplerForm, const void* slot, const RefCounted* object) {
  gClears.push_back({samplerForm, slot, object});
}

// 0.0, 0 or an empty reference.
bool isZero(const VariableValue& v) {
  // Comparing bits is stricter than comparing with 0.0f: negative zero equals 0.0f but has the
  // bits 0x80000000, and would be rejected here.
  if (auto* f = std::get_if<float>(&v)) return std::bit_cast<uint32_t>(*f) == 0;
  if (auto* n = std::get_if<int32_t>(&v)) return *n == 0;
  if (auto* a = std::get_if<Ref<Allocation>>(&v)) return !*a;
  return !std::get<Ref<Sampler>>(v);
}

// Where the eight object slots lie in a variable block, in the order the
// teardown must clear them.
const size_t kSlotOffsets[8] = {
    offsetof(script::Variables, blurLookupTexture1),
    offsetof(script::Variables, blurLookupTexture2),
    offsetof(script::Variables, curveLookupTexture),
    offsetof(script::Variables, brightnessSource),
    offsetof(script::Variables, curveSourceDef),
    offsetof(script::Variables, blendStyleMem),
    offsetof(script::Variables, sampler),
    offsetof(script::Variables, gResampleSource)};

// The offset is in bytes, hence the cast to a char pointer before adding. i is a position in the
// clearing order, 0 to 7, and not a variable index: i = 3 gives brightnessSource, which is
// variable 11.
const void* slotOf(const script::Variables& v, int i) {
  return reinterpret_cast<const char*>(&v) + kSlotOffsets[i];
}

// Works on a bare variable block without a Script, so the recorded slot addresses can be compared
// with the address of v itself. Empty slots must be reported as well, each with a null object.
TEST(Teardown, OfAFreshModuleClearsEightEmptySlotsInOrder) {
  script::Variables v;
  gClears.clear();
  setClearObjectObserver(&recordClear);
  script::teardown(v);
  // The observer is removed before the Script below is made, so that script's own teardown at the
  // end of the test adds no records.
  setClearObjectObserver(nullptr);
  ASSERT_EQ(gClears.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(gClears[i].slot, slotOf(v, i)) << i;
    // Position 6 in the clearing order is the sampler, variable 18. The other seven positions hold
    // allocations.
    EXPECT_EQ(gClears[i].samplerForm, i == 6) << i;
    EXPECT_EQ(gClears[i].object, nullptr) << i;
  }
  Script s;
  for (int i = 0; i < 22; ++i) EXPECT_TRUE(isZero(s.get(i))) << i;
}

TEST(Teardown, ReleasesEachBoundObjectOnceAndKeepsTheOtherVariables) {
  Script s;
  // The descriptor's object slots without 18, which is the sampler and gets its own object below.
  const int refs[] = {2, 3, 4, 11, 12, 13, 21};
  std::vector<Ref<Allocation>> allocs;
  for (int i : refs) {
    allocs.push_back(Allocation::create(Element::pixel(), 1, 1));
    // Two references now exist for each allocation, one in allocs and one in the variable. A count
    // of 1 after the teardown therefore means exactly one release: none would leave 2.
    s.set(i, allocs.back());
  }
  Ref<Sampler> smp = Sampler::create();
  s.set(var::sampler, smp);
  // Every other variable gets a distinct value.
  const int floats[] = {0, 1, 5, 6, 7, 8, 9, 10, 16, 17};
  // Each value is derived from its index, so a teardown that wrote to a neighbouring variable
  // would show up. Variable 7 gets 7.5, and all of these halves are exact in a float, which allows
  // the equality check later.
  for (int i : floats) s.set(i, static_cast<float>(i) + 0.5f);
  s.set(var::styleMemY, int32_t{14});
  s.set(var::brightnessY, int32_t{15});
  s.set(var::blurTextureWidth, int32_t{19});
  s.set(var::blurTextureHeight, int32_t{20});
  for (const auto& a : allocs) EXPECT_EQ(a->refCount(), 2u);
  EXPECT_EQ(smp->refCount(), 2u);

  gClears.clear();
  setClearObjectObserver(&recordClear);
  s.teardown();
  setClearObjectObserver(nullptr);
  ASSERT_EQ(gClears.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(gClears[i].slot, slotOf(variablesOf(s), i));
    EXPECT_EQ(gClears[i].samplerForm, i == 6);
    // allocs has no entry for the sampler, so positions after it shift down by one: positions 0 to
    // 5 map to allocs[0] to allocs[5], position 6 is the sampler, and position 7 maps to
    // allocs[6], bound to gResampleSource.
    const RefCounted* want = i == 6 ? static_cast<const RefCounted*>(smp.get())
                                    : allocs[static_cast<size_t>(i < 6 ? i : 6)].get();
    EXPECT_EQ(gClears[i].object, want) << i;
  }
  for (const auto& a : allocs) EXPECT_EQ(a->refCount(), 1u);
  EXPECT_EQ(smp->refCount(), 1u);
  for (int i : refs) EXPECT_FALSE(std::get<Ref<Allocation>>(s.get(i)));
  EXPECT_FALSE(std::get<Ref<Sampler>>(s.get(var::sampler)));
  for (int i : floats) EXPECT_EQ(std::get<float>(s.get(i)), static_cast<float>(i) + 0.5f);
  EXPECT_EQ(std::get<int32_t>(s.get(var::styleMemY)), 14);
  EXPECT_EQ(std::get<int32_t>(s.get(var::brightnessY)), 15);
  EXPECT_EQ(std::get<int32_t>(s.get(var::blurTextureWidth)), 19);
  EXPECT_EQ(std::get<int32_t>(s.get(var::blurTextureHeight)), 20);
  for (int i : floats) s.set(i, 0.0f);
  for (int i : {14, 15, 19, 20}) s.set(i, int32_t{0});
}

// No explicit teardown is called here. The release must come from the end of the inner scope,
// where both handles to the instance are destroyed.
TEST(Teardown, RunsWhenTheLastHandleGoesAndANewScriptStartsAtZero) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), 1, 1);
  {
    Script s;
    Script handle = s;  // the same instance
    s.set(var::curveLookupTexture, a);
    s.set(var::saturation, 3.0f);
    EXPECT_EQ(std::get<float>(handle.get(var::saturation)), 3.0f);
    // The count is 2 and not 3, because copying the Script shares one variable block instead of
    // copying the references in it.
    EXPECT_EQ(a->refCount(), 2u);
    // Made while the first instance still holds 3.0 and an allocation, so any state shared between
    // instances would be visible in it.
    Script fresh;
    EXPECT_EQ(std::get<float>(fresh.get(var::saturation)), 0.0f);
    EXPECT_FALSE(std::get<Ref<Allocation>>(fresh.get(var::curveLookupTexture)));
  }
  EXPECT_EQ(a->refCount(), 1u);
}

// Three threads bind and release the same allocation 200 times each. A reference count that lost
// an update in those 600 rounds would not end at 1.
TEST(Teardown, ScriptsMadeOnManyThreadsReleaseEverything) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), 1, 1);
  auto worker = [&] {
    for (int i = 0; i < 200; ++i) {
      Script s;
      // Declared after s, so it is destroyed first: the lock is given up before the handle that
      // owns the instance goes away.
      auto hold = s.lock();
      s.set(var::gResampleSource, a);
      s.set(var::overWm1, 1.0f);
    }
  };
  std::thread t1(worker), t2(worker), t3(worker);
  t1.join();
  t2.join();
  t3.join();
  // Each Script tore its instance down as it went and released `a`.
  EXPECT_EQ(a->refCount(), 1u);
}

// --- instances -----------------------------------------------------------

// A value for variable i that differs from instance to instance (`salt`).
void setDistinct(Script& s, int i, int salt,
                 std::vector<Ref<Allocation>>& keep) {
  // Numbers encode both arguments as 100 * salt + i. Since i stays below 22, no two pairs collide:
  // salt 1 with variable 21 gives 121, and salt 2 with variable 0 gives 200.
  switch (s.variableType(i)) {
    case VarType::kFloat:
      // The added quarter is exact in a float at this size, so holdsDistinct can compare with ==.
      // Salt 2 and variable 5 give 205.25.
      s.set(i, static_cast<float>(100 * salt + i) + 0.25f);
      break;
    case VarType::kInt32:
    case VarType::kOpaque32:
      s.set(i, int32_t{100 * salt + i});
      break;
    case VarType::kAllocationRef:
      // The size carries the identity: the width is the salt and the height is the variable index.
      // The extra reference in keep lets a test see from the count whether an instance still holds
      // the allocation.
      keep.push_back(Allocation::create(Element::pixel(), salt, i));
      s.set(i, keep.back());
      break;
    case VarType::kSamplerRef:
      // No reference is kept outside the instance, so the sampler does not appear in the counts
      // taken over keep.
      s.set(i, Sampler::create(salt, salt, salt, salt));
      break;
  }
}

::testing::AssertionResult holdsDistinct(const Script& s, int i, int salt) {
  const VariableValue v = s.get(i);
  bool ok = false;
  if (auto* f = std::get_if<float>(&v)) {
    ok = *f == static_cast<float>(100 * salt + i) + 0.25f;
  } else if (auto* n = std::get_if<int32_t>(&v)) {
    ok = *n == 100 * salt + i;
  } else if (auto* a = std::get_if<Ref<Allocation>>(&v)) {
    // The reference is tested before it is followed, so an emptied slot yields a failed assertion
    // and not a null dereference.
    ok = *a && (*a)->width() == salt && (*a)->height() == i;
  } else if (auto* smp = std::get_if<Ref<Sampler>>(&v)) {
    ok = *smp && (*smp)->magFilter() == salt && (*smp)->wrapT() == salt;
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "variable " << i << " does not hold instance " << salt << "'s value";
}

TEST(Instances, HoldTheirOwnVariables) {
  Script a, b, c;
  std::vector<Ref<Allocation>> keep;
  // Both instances are filled completely before anything is read back. If they shared storage, a
  // would hold the values written last, those of b.
  for (int i = 0; i < 22; ++i) {
    setDistinct(a, i, 1, keep);
    setDistinct(b, i, 2, keep);
  }
  for (int i = 0; i < 22; ++i) {
    EXPECT_TRUE(holdsDistinct(a, i, 1));
    EXPECT_TRUE(holdsDistinct(b, i, 2));
  }
  // c was never set: still every variable at zero.
  for (int i = 0; i < 22; ++i) EXPECT_TRUE(isZero(c.get(i))) << i;
  // Each allocation is held by the test and by the one instance bound to it.
  for (const auto& r : keep) EXPECT_EQ(r->refCount(), 2u);
}

// Two teardowns of one instance run while another stays bound: the explicit one, then the one at
// the end of the scope. The survivor is compared in full after each.
TEST(Instances, TeardownOfOneLeavesTheOtherIntact) {
  std::vector<Ref<Allocation>> keep;
  Script survivor;
  for (int i = 0; i < 22; ++i) setDistinct(survivor, i, 3, keep);
  {
    Script other;
    for (int i = 0; i < 22; ++i) setDistinct(other, i, 4, keep);
    other.teardown();
    for (int i = 0; i < 22; ++i) EXPECT_TRUE(holdsDistinct(survivor, i, 3));
    // The other one's references are gone, its values stay.
    EXPECT_FALSE(std::get<Ref<Allocation>>(other.get(var::gResampleSource)));
    EXPECT_TRUE(holdsDistinct(other, var::saturation, 4));
    // Binds new objects so that the second teardown has something to release as well.
    for (int i = 0; i < 22; ++i) setDistinct(other, i, 4, keep);
  }  // its last handle goes: a second teardown, of its own block alone
  for (int i = 0; i < 22; ++i) EXPECT_TRUE(holdsDistinct(survivor, i, 3));
  size_t heldBySurvivor = 0;
  for (const auto& r : keep) {
    EXPECT_LE(r->refCount(), 2u);
    // keep ends with 21 allocations: seven of the survivor and two sets of seven bound to the
    // other instance. Those 14 must be back to a count of 1, leaving seven at 2.
    heldBySurvivor += r->refCount() == 2u ? 1 : 0;
  }
  EXPECT_EQ(heldBySurvivor, 7u);  // its seven allocation variables
}

// A film look over a w x h picture with settings that depend on `salt`.
struct Look {
  Ref<Allocation> in, out, blur1, blur2, curve;
  float saturation, vignette;
};

Look makeLook(int32_t w, int32_t h, uint32_t salt) {
  Look l;
  // Unsigned arithmetic wraps by definition, so a given salt produces the same bytes in every run,
  // and different salts start from different states.
  uint32_t state = salt * 2654435761u + 1;
  const auto noise = [&] {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of a generator that wraps at a power of two repeat
    // after very short periods.
    return static_cast<uint8_t>(state >> 24);
  };
  for (Ref<Allocation>* a : {&l.in, &l.blur1, &l.blur2}) {
    *a = Allocation::create(Element::pixel(), w, h);
    for (int32_t y = 0; y < h; ++y) {
      // x counts bytes, four to a pixel, and not pixels.
      for (int32_t x = 0; x < 4 * w; ++x) (*a)->at(0, y)[x] = noise();
    }
  }
  l.out = Allocation::create(Element::pixel(), w, h);
  l.curve = Allocation::create(Element::pixel(), 512, 0);
  for (int32_t x = 0; x < 4 * 512; ++x) l.curve->data()[x] = noise();
  // These two settings differ even when the pictures are the same: salt 1 gives 0.75 and 0.2, salt
  // 2 gives 1.0 and 0.4.
  l.saturation = 0.5f + 0.25f * static_cast<float>(salt);
  l.vignette = 0.2f * static_cast<float>(salt);
  return l;
}

// Sets eleven variables and leaves the rest as they are. Rebinding a Script with another look
// replaces everything that the first bindLook wrote, so nothing of it lingers.
void bindLook(Script& s, const Look& l) {
  // The picture must be at least two pixels wide and two rows high, otherwise this divides by
  // zero. A width of 301 gives 1/300, which maps the last column, 300, to 1.
  s.set(var::overWm1, 1.0f / static_cast<float>(l.in->width() - 1));
  s.set(var::overHm1, 1.0f / static_cast<float>(l.in->rows() - 1));
  s.set(var::blurLookupTexture1, l.blur1);
  s.set(var::blurLookupTexture2, l.blur2);
  s.set(var::curveLookupTexture, l.curve);
  s.set(var::saturation, l.saturation);
  s.set(var::blurStrength, 0.5f);
  s.set(var::blurBlend, 0.25f);
  s.set(var::vignetteStrength, l.vignette);
  s.set(var::vignetteStretchFac0, 1.0f);
  s.set(var::vignetteStretchFac1, 1.0f);
}

std::vector<uint8_t> bytesOf(const Allocation& a) {
  std::vector<uint8_t> v;
  // Copies row by row, taking 4 * width bytes from the start of each, so the result does not
  // depend on how far apart the rows lie in memory.
  for (int32_t y = 0; y < a.rows(); ++y) {
    v.insert(v.end(), a.at(0, y), a.at(0, y) + 4 * size_t(a.width()));
  }
  return v;
}

// The bytes of `l` run on a Script of its own, alone.
std::vector<uint8_t> lookAlone(const Look& l) {
  // The Look is const, but its output allocation is still written. The returned bytes are a copy,
  // so a later launch into the same output does not change them.
  Script s;
  bindLook(s, l);
  s.launch(kSlotFilmBase, l.in.get(), l.out.get());
  return bytesOf(*l.out);
}

TEST(Instances, TwoScriptsLaunchConcurrentlyAndGiveTheBytesOfARunAlone) {
  const int32_t w = 301, h = 203;
  Look looks[2] = {makeLook(w, h, 1), makeLook(w, h, 2)};
  const std::vector<uint8_t> alone[2] = {lookAlone(looks[0]),
                                         lookAlone(looks[1])};
  // If both looks gave the same picture, a mix-up between the instances would go unnoticed.
  ASSERT_NE(alone[0], alone[1]);

  // Each thread binds its own Script once, then launches it over and over,
  // one thread with the pool and one on itself, while the other does the
  // same; every output is its run alone.
  std::atomic<int> bad[2] = {0, 0};
  const auto run = [&](int k) {
    Script s;
    bindLook(s, looks[k]);
    Ref<Allocation> out = Allocation::create(Element::pixel(), w, h);
    for (int round = 0; round < 30; ++round) {
      s.launch(kSlotFilmBase, looks[k].in.get(), out.get(),
               {.threads = k == 0 ? 0 : 1});
      // Threads only count mismatches. The expectations run on the main thread after the joins,
      // when the counters are final.
      if (bytesOf(*out) != alone[k]) bad[k].fetch_add(1);
    }
  };
  std::thread t0(run, 0), t1(run, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(bad[0].load(), 0);
  EXPECT_EQ(bad[1].load(), 0);
}

TEST(Instances, ConcurrentScriptsNeverWaitForEachOthersLock) {
  // One thread holds a's lock for the whole of b's look on another thread:
  // with one lock for both, b's first call would wait for ever.
  const Look look = makeLook(64, 48, 3);
  const std::vector<uint8_t> alone = lookAlone(look);
  Script a, b;
  auto held = a.lock();
  std::promise<std::vector<uint8_t>> done;
  std::future<std::vector<uint8_t>> result = done.get_future();
  std::thread other([&] {
    bindLook(b, look);
    b.launch(kSlotFilmBase, look.in.get(), look.out.get());
    done.set_value(bytesOf(*look.out));
  });
  // Waiting with a limit turns a blocked thread into a reported failure. Joining straight away
  // would hang the test instead.
  const bool finished =
      result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Must come before the join: if b is in fact waiting for this lock, releasing it is what lets
  // the other thread finish.
  held.unlock();
  other.join();
  EXPECT_TRUE(finished) << "b waited for a's lock";
  EXPECT_EQ(result.get(), alone);
}

TEST(Instances, OneScriptFromTwoThreadsKeepsEachSequenceWhole) {
  // Both threads configure and launch the same Script under its lock, each
  // with its own settings: every output is the look of its own settings.
  const int32_t w = 97, h = 61;
  Look looks[2] = {makeLook(w, h, 1), makeLook(w, h, 2)};
  // Both looks read the same pictures, so only saturation and vignette tell them apart. This has
  // to happen before lookAlone, or the expected bytes for the second look would come from
  // different inputs.
  looks[1].in = looks[0].in;
  looks[1].blur1 = looks[0].blur1;
  looks[1].blur2 = looks[0].blur2;
  looks[1].curve = looks[0].curve;
  const std::vector<uint8_t> alone[2] = {lookAlone(looks[0]),
                                         lookAlone(looks[1])};
  ASSERT_NE(alone[0], alone[1]);
  Script shared;
  std::atomic<int> bad{0};
  const auto run = [&](int k) {
    Ref<Allocation> out = Allocation::create(Element::pixel(), w, h);
    for (int round = 0; round < 40; ++round) {
      // Held across binding and launching. Otherwise the other thread could rebind the settings in
      // between, and this launch would render with its saturation or vignette. The calls below run
      // on the thread that holds the lock, so the lock must let its own holder through.
      auto hold = shared.lock();
      bindLook(shared, looks[k]);
      shared.launch(kSlotFilmBase, looks[k].in.get(), out.get());
      if (bytesOf(*out) != alone[k]) bad.fetch_add(1);
    }
  };
  std::thread t0(run, 0), t1(run, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace filmlook
