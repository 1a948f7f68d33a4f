// The finishing module through FinishScript: its descriptor from its one
// variable list, grain, halation and lut3d launches giving the bytes of
// their row functions (whole pictures, bands of rows in place, band windows,
// threads), and the launch checks' refusals, which leave the output untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "finish/module.h"
#include "grain/grain.h"
#include "halation/halation.h"
#include "host/finish_script.h"
#include "lut3d/lut3d.h"
#include "runtime/error.h"

namespace filmlook {
namespace {

// Every byte, the fourth of each pixel included, is the top 8 bits of a hash of a counter that
// steps by one per byte, so a size and seed always give the same picture. Neighbouring seeds give
// the same stream one byte apart: byte k for seed 2 is byte k + 1 for seed 1.
Ref<Allocation> noise(int32_t w, int32_t h, uint32_t seed) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < 4 * w; ++x) {
      a->at(0, y)[x] = static_cast<uint8_t>(grain::lowbias32(seed++) >> 24);
    }
  }
  return a;
}

// Rows are addressed by their picture number, so a band window that starts at row y0 reads the
// same way as a whole picture. Only 4 * width bytes of a row are taken, which keeps any stride
// padding out of the comparisons.
std::vector<uint8_t> bytes(const Allocation& a) {
  std::vector<uint8_t> v;
  for (int32_t y = a.firstRow(); y < a.firstRow() + a.rows(); ++y) {
    const uint8_t* row = a.atPictureRow(0, y);
    v.insert(v.end(), row, row + 4 * static_cast<size_t>(a.width()));
  }
  return v;
}

// The copy owns its own pixels, so a launch in place on it leaves the source as it was. Rows are
// copied one by one because the two strides need not be equal.
Ref<Allocation> copyOf(const Allocation& a) {
  Ref<Allocation> c = Allocation::create(Element::pixel(), a.width(), a.rows());
  for (int32_t y = 0; y < a.rows(); ++y) {
    std::memcpy(c->at(0, y), a.at(0, y), 4 * static_cast<size_t>(a.width()));
  }
  return c;
}

// Rows y0 .. y1 - 1 of `full` copied into a window of just those rows.
Ref<Allocation> bandOf(const Allocation& full, int32_t y0, int32_t y1) {
  // The backing allocation counts its rows from 0, hence y - y0 below; the window then gives them
  // back their picture numbers. With y0 = 10 and y1 = 40 it holds 30 rows, numbered 10 to 39.
  Ref<Allocation> rows = Allocation::create(Element::pixel(), full.width(), y1 - y0);
  for (int32_t y = y0; y < y1; ++y) {
    std::memcpy(rows->at(0, y - y0), full.at(0, y),
                4 * static_cast<size_t>(full.width()));
  }
  return Allocation::window(rows, y0);
}

// The descriptor lists the variables by index, no functions, the four
// slots with their signatures (input, output, x, y, kernel: 59) and the two
// object slots, as the module's list declares them.
TEST(FinishModule, DescriptorFollowsItsList) {
  const std::span<const char> d = finish::descriptorText();
  // The span counts the closing NUL, which is left out of the text here and checked on its own
  // below.
  const std::string text(d.data(), d.size() - 1);
  EXPECT_EQ(d.back(), '\0');
  // The order of the names fixes the indices: counted from 0, halationGlow is 10 and lut3dTable is
  // 11, the two object slots at the end. Adding or moving a variable changes the count, the list
  // and possibly those two numbers.
  EXPECT_EQ(text,
            "exportVarCount: 13\nframeWidth\nframeHeight\ngrainStrength\n"
            "grainSize\ngrainColour\ngrainSeed\ngrainShadows\ngrainMidtones\n"
            "grainHighlights\nhalationStrength\nhalationGlow\nlut3dTable\n"
            "lut3dSize\nexportFuncCount: 0\nexportForEachCount: 4\n0 - root\n"
            "59 - grain\n59 - halation\n59 - lut3d\nobjectSlotCount: 2\n10\n"
            "11\n");
  FinishScript s;
  EXPECT_EQ(s.slotIndex("grain"), kSlotGrain);
  EXPECT_EQ(s.slotIndex("halation"), kSlotHalation);
  EXPECT_EQ(s.slotIndex("lut3d"), kSlotLut3d);
  EXPECT_EQ(s.variableIndex("lut3dSize"), finishvar::lut3dSize);
  EXPECT_EQ(s.variableIndex("halationGlow"), finishvar::halationGlow);
}

// A script with all 13 variables bound to valid values, together with the plain settings that
// byRows needs to compute the same result without the script. The members w and h must stay
// declared before the allocations, whose initialisers read them.
struct Fixture {
  int32_t w = 203, h = 77;
  FinishScript script;
  Ref<Allocation> picture = noise(w, h, 1);
  Ref<Allocation> glow = noise(w, h, 2);
  grain::GrainSettings g;
  // A 5^3 table of any entries: one row, 2 Pixels an entry.
  Ref<Allocation> table = noise(2 * 125, 1, 3);

  // The script and byRows must be given equal values: the grain ones share g, but the halation
  // strength 0.6 and the table size 5 are written out in both places and have to change together.
  Fixture() {
    g.strength = 0.8f;
    g.size = 0.5f;
    g.colour = 0.3f;
    g.seed = 12;
    script.set(finishvar::frameWidth, w);
    script.set(finishvar::frameHeight, h);
    script.set(finishvar::grainStrength, g.strength);
    script.set(finishvar::grainSize, g.size);
    script.set(finishvar::grainColour, g.colour);
    script.set(finishvar::grainSeed, static_cast<int32_t>(g.seed));
    script.set(finishvar::grainShadows, g.shadows);
    script.set(finishvar::grainMidtones, g.midtones);
    script.set(finishvar::grainHighlights, g.highlights);
    script.set(finishvar::halationStrength, 0.6f);
    script.set(finishvar::halationGlow, glow);
    script.set(finishvar::lut3dTable, table);
    script.set(finishvar::lut3dSize, 5);
  }

  // The row functions over the whole picture, one row at a time.
  std::vector<uint8_t> byRows(int slot) const {
    // The rows are worked on in place in a copy, so the picture stays intact for the launches that
    // are compared with this result.
    Ref<Allocation> out = copyOf(*picture);
    const grain::GrainParams gp = grain::makeGrainParams(g, w, h);
    const halation::HalationParams hp{halation::halationStrength(0.6f),
                                      glow->data(), glow->stride(), w, h, 0};
    const lut3d::Params lp{reinterpret_cast<const lut3d::Entry*>(table->data()),
                           5, 125};
    for (int32_t y = 0; y < h; ++y) {
      // Input and output are the same row, and y is the picture row.
      const RowLaunch l{out->at(0, y), out->at(0, y), static_cast<uint32_t>(y)};
      if (slot == kSlotGrain) {
        grain::grain_row(gp, &l, 0, w);
      } else if (slot == kSlotHalation) {
        halation::halation_row(hp, &l, 0, w);
      } else {
        lut3d::lut3d_row(lp, &l, 0, w);
      }
    }
    return bytes(*out);
  }
};

// Each kernel's launch gives its rows' bytes: whole, on 1 or 3 threads with
// short spans, band by band in place, and from band windows into band
// windows (with the glow a window of the band's rows too).
TEST(FinishModule, LaunchesGiveTheRowFunctionsBytes) {
  Fixture f;
  for (const int slot : {kSlotGrain, kSlotHalation, kSlotLut3d}) {
    const std::vector<uint8_t> want = f.byRows(slot);
    // Guards the comparisons below: if a kernel left the picture unchanged, the in-place checks
    // would pass even when no row had run.
    EXPECT_NE(want, bytes(*f.picture)) << "slot " << slot;
    for (const LaunchOptions o : {LaunchOptions{}, LaunchOptions{1, 0},
                                  LaunchOptions{3, 17}}) {
      Ref<Allocation> out = Allocation::create(Element::pixel(), f.w, f.h);
      f.script.launch(slot, f.picture.get(), out.get(), o);
      EXPECT_EQ(bytes(*out), want) << "slot " << slot << ", threads " << o.threads;
    }
    // Height 77 is not a multiple of 5 or 32, so the last band is short: bands of 32 cover rows 0
    // to 31, 32 to 63 and 64 to 76. The last size is the whole picture in one band.
    for (const int32_t band : {1, 5, 32, f.h}) {
      Ref<Allocation> inPlace = copyOf(*f.picture);
      std::vector<uint8_t> windows;
      for (int32_t y0 = 0; y0 < f.h; y0 += band) {
        const int32_t y1 = std::min(f.h, y0 + band);
        // The previous band left its own glow window bound, which does not hold this band's rows,
        // so the whole glow goes back first.
        f.script.set(finishvar::halationGlow, f.glow);
        f.script.launch(slot, inPlace.get(), inPlace.get(),
                        {.threads = 2, .rows = RowRange{y0, y1}});
        f.script.set(finishvar::halationGlow, bandOf(*f.glow, y0, y1));
        const Ref<Allocation> in = bandOf(*f.picture, y0, y1);
        // The output window carries the same first row as the input, and the launch below gives no
        // row range, so the band's place in the picture comes from the windows alone.
        const Ref<Allocation> out = Allocation::window(
            Allocation::create(Element::pixel(), f.w, y1 - y0), y0);
        f.script.launch(slot, in.get(), out.get());
        const std::vector<uint8_t> b = bytes(*out);
        windows.insert(windows.end(), b.begin(), b.end());
      }
      // Without this the next slot's whole-picture launches would meet the last band's glow
      // window.
      f.script.set(finishvar::halationGlow, f.glow);
      EXPECT_EQ(bytes(*inPlace), want) << "slot " << slot << ", bands of " << band;
      EXPECT_EQ(windows, want) << "slot " << slot << ", windows of " << band;
    }
  }
}

// Refusals name the kernel, the variable and the reason, before any row
// runs: the output keeps its bytes.
TEST(FinishModule, RefusesBadBindingsAndWritesNothing) {
  // The spoil member is a plain function pointer, so its lambdas cannot capture and reach
  // everything through the Fixture argument.
  struct Row {
    int slot;
    void (*spoil)(Fixture&);
    const char* message;
  };
  // Each row spoils one binding of a valid fixture, and the whole message is compared, so its
  // numbers follow the fixture's sizes. Table size 1 would need just 1 entry, which the 125 bound
  // ones cover, so only the range check can refuse it.
  const Row rows[] = {
      {kSlotGrain, [](Fixture& f) { f.script.set(finishvar::frameWidth, 0); },
       "grain: frameWidth 0 x frameHeight 77: set the picture's size, at "
       "least 1 x 1"},
      {kSlotGrain, [](Fixture& f) { f.script.set(finishvar::frameHeight, 50); },
       "grain: the launch covers 203 columns of rows 0 .. 76, outside the "
       "203 x 50 frame the grain was made for"},
      {kSlotGrain, [](Fixture& f) { f.script.set(finishvar::grainSize, 0.0f); },
       "grain: grainSize 0 is not above 0"},
      {kSlotGrain,
       [](Fixture& f) { f.script.set(finishvar::grainColour, 1.5f); },
       "grain: grainStrength 0.8 or grainColour 1.5 is not finite "
       "(grainColour: 0 to 1)"},
      {kSlotGrain,
       [](Fixture& f) { f.script.set(finishvar::grainShadows, INFINITY); },
       "grain: the tone response or colour mix is not finite"},
      {kSlotHalation,
       [](Fixture& f) { f.script.clear(finishvar::halationGlow); },
       "halation: halationGlow is empty or does not hold Pixels; bind the "
       "glow image"},
      {kSlotHalation,
       [](Fixture& f) {
         // The size matches the picture, which leaves the element type as the only thing wrong.
         f.script.set(finishvar::halationGlow,
                      Allocation::create(Element::byte(), 203, 77));
       },
       "halation: halationGlow is empty or does not hold Pixels; bind the "
       "glow image"},
      {kSlotHalation,
       [](Fixture& f) { f.script.set(finishvar::halationStrength, -0.5f); },
       "halation: halationStrength is outside 0 to 1"},
      {kSlotHalation,
       [](Fixture& f) {
         f.script.set(finishvar::halationGlow, bandOf(*f.glow, 10, 40));
       },
       "halation: the glow image holds 203 columns of rows 10 .. 39, not the "
       "launch's 203 columns of rows 0 .. 76"},
      {kSlotLut3d, [](Fixture& f) { f.script.clear(finishvar::lut3dTable); },
       "lut3d: lut3dTable is empty or not one row of Pixels aligned to 8 "
       "bytes; bind the table (lut3d::prepareTable, 2 Pixels an entry)"},
      {kSlotLut3d,
       [](Fixture& f) {
         // The width is still the right 250 Pixels; only the second row breaks the rule.
         f.script.set(finishvar::lut3dTable, noise(2 * 125, 2, 1));
       },
       "lut3d: lut3dTable is empty or not one row of Pixels aligned to 8 "
       "bytes; bind the table (lut3d::prepareTable, 2 Pixels an entry)"},
      {kSlotLut3d, [](Fixture& f) { f.script.set(finishvar::lut3dSize, 6); },
       "lut3d: a table of size 6 needs 216 entries; it holds 125"},
      {kSlotLut3d, [](Fixture& f) { f.script.set(finishvar::lut3dSize, 1); },
       "lut3d: table size 1 is outside 2 to 256"},
      {kSlotLut3d, [](Fixture& f) { f.script.set(finishvar::lut3dSize, 300); },
       "lut3d: table size 300 is outside 2 to 256"},
  };
  for (const Row& r : rows) {
    // A new fixture for each row keeps one spoiled binding from reaching the next case.
    Fixture f;
    r.spoil(f);
    // The output starts as noise unlike the picture, so that rows written before a refusal would
    // show up against the saved bytes.
    Ref<Allocation> out = noise(f.w, f.h, 9);
    const std::vector<uint8_t> before = bytes(*out);
    try {
      f.script.launch(r.slot, f.picture.get(), out.get());
      // This records a failure without leaving the test, so the output check and the remaining
      // rows still run.
      ADD_FAILURE() << r.message << ": not refused";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
    EXPECT_EQ(bytes(*out), before) << r.message;
  }
}

}  // namespace
}  // namespace filmlook
