// The module frame: descriptor bytes, variable table, kernel slots and the
// teardown of the filmlook module itself.
#include <cmath>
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
#include "script/variables.h"

namespace filmlook {
namespace {

using ::testing::HasSubstr;

TEST(Descriptor, IsTheExactText) {
  std::span<const char> d = script::descriptorText();
  ASSERT_EQ(d.size(), 484u);
  EXPECT_EQ(d.back(), '\0');
  const std::string text(d.data(), d.size() - 1);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  std::vector<std::string> lines;
  size_t start = 0;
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

TEST(Script, RefusesWrongKindsAndUnknownNames) {
  Script s;
  Ref<Allocation> a = Allocation::create(Element::pixel(), 1, 1);
  EXPECT_THROW(s.set(var::blurLookupTexture1, 1.0f), TypeError);
  EXPECT_THROW(s.set(var::sampler, a), TypeError);
  EXPECT_THROW(s.set(var::gResampleSource, Sampler::create()), TypeError);
  EXPECT_THROW(s.set(var::saturation, int32_t{1}), TypeError);
  EXPECT_THROW(s.set(var::brightnessY, 1.0f), TypeError);
  EXPECT_THROW(s.set(22, 1.0f), Error);
  EXPECT_THROW(s.set("saturaton", 1.0f), Error);
  try {
    s.set(var::sampler, a);
  } catch (const TypeError& e) {
    EXPECT_THAT(e.what(), HasSubstr("set sampler: a sampler reference variable cannot take a allocation"));
  }
  s.set("saturation", 0.25f);
  EXPECT_EQ(std::get<float>(s.get(var::saturation)), 0.25f);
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
    ADD_FAILURE() << "slot 0 launched";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("slot 0 (root) holds no kernel"));
  }
  EXPECT_THROW(s.launch(4, a.get(), b.get()), Error);
  EXPECT_THROW(s.launch("root", a.get(), b.get()), Error);
  EXPECT_THROW(s.launch("filmBase", a.get(), b.get()), Error);
}

// --- teardown ----------------------------------------------------------

struct Clear {
  bool samplerForm;
  const void* slot;
  const RefCounted* object;
};
std::vector<Clear> gClears;
void recordClear(bool samplerForm, const void* slot, const RefCounted* object) {
  gClears.push_back({samplerForm, slot, object});
}

const void* const kSlotOrder[8] = {
    &script::blurLookupTexture1, &script::blurLookupTexture2,
    &script::curveLookupTexture, &script::brightnessSource,
    &script::curveSourceDef,     &script::blendStyleMem,
    &script::sampler,            &script::gResampleSource};

TEST(Teardown, OfAFreshModuleClearsEightEmptySlotsInOrder) {
  Script s;
  gClears.clear();
  setClearObjectObserver(&recordClear);
  script::teardown();
  setClearObjectObserver(nullptr);
  ASSERT_EQ(gClears.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(gClears[i].slot, kSlotOrder[i]) << i;
    EXPECT_EQ(gClears[i].samplerForm, i == 6) << i;
    EXPECT_EQ(gClears[i].object, nullptr) << i;
  }
  for (int i = 0; i < 22; ++i) {
    VariableValue v = s.get(i);
    if (auto* f = std::get_if<float>(&v)) {
      EXPECT_EQ(*f, 0.0f) << i;
    } else if (auto* n = std::get_if<int32_t>(&v)) {
      EXPECT_EQ(*n, 0) << i;
    } else if (auto* a = std::get_if<Ref<Allocation>>(&v)) {
      EXPECT_FALSE(*a) << i;
    } else {
      EXPECT_FALSE(std::get<Ref<Sampler>>(v)) << i;
    }
  }
}

TEST(Teardown, ReleasesEachBoundObjectOnceAndKeepsTheOtherVariables) {
  Script s;
  const int refs[] = {2, 3, 4, 11, 12, 13, 21};
  std::vector<Ref<Allocation>> allocs;
  for (int i : refs) {
    allocs.push_back(Allocation::create(Element::pixel(), 1, 1));
    s.set(i, allocs.back());
  }
  Ref<Sampler> smp = Sampler::create();
  s.set(var::sampler, smp);
  // Every other variable gets a distinct value.
  const int floats[] = {0, 1, 5, 6, 7, 8, 9, 10, 16, 17};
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
    EXPECT_EQ(gClears[i].slot, kSlotOrder[i]);
    EXPECT_EQ(gClears[i].samplerForm, i == 6);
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

TEST(Teardown, RunsWhenTheLastScriptGoesAndAReloadStartsAtZero) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), 1, 1);
  {
    Script s;
    Script shared;  // the same module
    s.set(var::curveLookupTexture, a);
    s.set(var::saturation, 3.0f);
    EXPECT_EQ(std::get<float>(shared.get(var::saturation)), 3.0f);
    EXPECT_EQ(a->refCount(), 2u);
  }
  EXPECT_EQ(a->refCount(), 1u);
  Script fresh;
  EXPECT_EQ(std::get<float>(fresh.get(var::saturation)), 0.0f);
}

TEST(Teardown, SharedLoadingFromManyThreadsReleasesEverything) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), 1, 1);
  auto worker = [&] {
    for (int i = 0; i < 200; ++i) {
      Script s;
      auto hold = s.lock();
      s.set(var::gResampleSource, a);
      s.set(var::overWm1, 1.0f);
    }
  };
  std::thread t1(worker), t2(worker), t3(worker);
  t1.join();
  t2.join();
  t3.join();
  // The last Script of each load tore the module down and released `a`.
  EXPECT_EQ(a->refCount(), 1u);
}

}  // namespace
}  // namespace filmlook
