// The compute runtime on its own: allocations, descriptor reading, variable
// setting, launch refusals and the launcher's coverage, exercised through a
// small module of its own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "runtime/allocation.h"
#include "runtime/clear_object.h"
#include "runtime/descriptor.h"
#include "runtime/error.h"
#include "runtime/loaded_module.h"
#include "runtime/sampler.h"

namespace filmlook {
namespace {

using ::testing::HasSubstr;

// Runs the callable and hands back the message of the Error it throws, so a test can match the
// text with HasSubstr. Only Error and types derived from it are caught; an exception of another
// kind passes through and fails the calling test.
template <typename F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  // When nothing was thrown, this placeholder comes back; it holds none of the expected fragments,
  // so the match fails and the printed text says why.
  return "(no error)";
}

TEST(Allocation, CreateGivesZeroedAlignedRows) {
  Ref<Allocation> a = Allocation::create(Element::pixel(), 300, 3);
  EXPECT_EQ(a->width(), 300);
  EXPECT_EQ(a->height(), 3);
  EXPECT_EQ(a->rows(), 3);
  // 300 pixels of 4 bytes are 1200 bytes; the next multiple of 64 is 1216. The checks ask for the
  // alignment and the minimum, not for that exact figure.
  EXPECT_EQ(a->stride() % 64, 0);
  EXPECT_GE(a->stride(), 1200);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a->data()) % 64, 0u);
  for (int y = 0; y < 3; ++y) {
    // at(0, y) yields a byte pointer, so x counts the row's 1200 bytes here and not its 300
    // pixels.
    for (int x = 0; x < 1200; ++x) EXPECT_EQ(a->at(0, y)[x], 0);
  }
  // Large allocations come from mmap: zeroed and aligned all the same.
  Ref<Allocation> big = Allocation::create(Element::pixel(), 1024, 300);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big->data()) % 64, 0u);
  for (int y : {0, 150, 299}) {
    for (int x : {0, 511, 1023}) EXPECT_EQ(std::memcmp(big->at(x, y), "\0\0\0\0", 4), 0);
  }
  big->at(1023, 299)[3] = 7;  // the last byte is writable
  // Height 0 makes a one-dimensional allocation: it still has one row, and here that row is
  // packed, 256 one-byte elements in 256 bytes.
  Ref<Allocation> line = Allocation::create(Element::byte(), 256, 0);
  EXPECT_EQ(line->rows(), 1);
  EXPECT_EQ(line->byteSize(), 256u);
}

struct RowCase {
  Element element;
  int32_t width;
  int32_t height;
};

class AllocationRows : public ::testing::TestWithParam<RowCase> {};

// Padding each row to 64 bytes is cheap for wide rows and ruinous for narrow ones: at 1 x 4000000
// pixels it would turn 16 MB into 256 MB. Rows are therefore padded only when the added bytes are
// at most a sixteenth of the row. 252 pixels are 1008 bytes, padded by 16 to 1024; 5 pixels are 20
// bytes and would need 44 more, so they are not.
TEST_P(AllocationRows, PadOnlyWhereItCostsASixteenthOfTheRowAtMost) {
  const RowCase c = GetParam();
  const size_t before = Allocation::ownedBytes();
  Ref<Allocation> a = Allocation::create(c.element, c.width, c.height);
  const size_t row = size_t{c.element.size} * static_cast<size_t>(c.width);
  const size_t stride = static_cast<size_t>(a->stride());
  EXPECT_GE(stride, row);
  // Multiplying the padding by 16, instead of dividing the row by it, keeps the comparison exact
  // in integers. For a 12-byte row it allows no padding at all.
  EXPECT_LE((stride - row) * 16, row);
  // Aligned wherever the padding is that cheap.
  const size_t padded = (row + 63) / 64 * 64;
  // The converse of the bound above: where the padding is affordable it must be there. 257 pixels
  // are 1028 bytes, 60 short of 1088, and 60 * 16 = 960 is within 1028.
  if ((padded - row) * 16 <= row) {
    EXPECT_EQ(stride, padded);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a->data()) % 64, 0u);
  // What the allocation holds: its rows, rounded up to the alignment.
  const size_t held = Allocation::ownedBytes() - before;
  EXPECT_GE(held, stride * static_cast<size_t>(a->rows()));
  // The rounding applies to the block as a whole, so it adds less than 64 bytes however many rows
  // there are. 3 x 1000 pixels need 12000 bytes and hold 12032.
  EXPECT_LT(held, stride * static_cast<size_t>(a->rows()) + 64);
  a->at(c.width - 1, a->rows() - 1)[c.element.size - 1] = 1;  // writable
  // Assigning an empty reference drops the only one, so the bytes must leave the count before the
  // final comparison.
  a = Ref<Allocation>();
  EXPECT_EQ(Allocation::ownedBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, AllocationRows,
    ::testing::Values(RowCase{Element::pixel(), 1, 4000000},
                      RowCase{Element::pixel(), 5, 3},
                      RowCase{Element::pixel(), 3, 1000},
                      RowCase{Element::pixel(), 252, 10},
                      RowCase{Element::pixel(), 257, 10},
                      RowCase{Element::pixel(), 4000000, 1},
                      RowCase{Element::byte(), 1, 5000},
                      RowCase{Element::byte(), 1009, 7}),
    [](const ::testing::TestParamInfo<RowCase>& i) {
      // GoogleTest accepts only letters, digits and underscores in a parameterised test's name,
      // and the names must differ. The first shape becomes "1x4000000_of_4_bytes".
      return std::to_string(i.param.width) + "x" +
             std::to_string(i.param.height) + "_of_" +
             std::to_string(i.param.element.size) + "_bytes";
    });

// Each allocation is 1024 * 256 * 4 bytes, 1 MiB. Two are alive together in the inner scope and
// only one afterwards, so the peak stays at 2 MiB above the base although three were made.
// Measuring from `base` keeps the test independent of whatever else is held.
TEST(Allocation, PeakOwnedBytesFollowsTheMostHeldAtOnce) {
  Allocation::resetPeakOwnedBytes();
  const size_t base = Allocation::ownedBytes();
  EXPECT_EQ(Allocation::peakOwnedBytes(), base);
  {
    Ref<Allocation> a = Allocation::create(Element::pixel(), 1024, 256);
    Ref<Allocation> b = Allocation::create(Element::pixel(), 1024, 256);
  }
  Ref<Allocation> c = Allocation::create(Element::pixel(), 1024, 256);
  EXPECT_EQ(Allocation::peakOwnedBytes(), base + 2 * 1024 * 256 * 4);
  // A reset lowers the peak to what is owned at that moment, not to zero: `c` is still alive, so 1
  // MiB above the base remains.
  Allocation::resetPeakOwnedBytes();
  EXPECT_EQ(Allocation::peakOwnedBytes(), base + 1024 * 256 * 4);
}

// Each test starts with no spares and the default limit, and leaves it so.
class SpareBlocks : public ::testing::Test {
 protected:
  // A limit of 0 drops the spares already kept, and putting the limit back allows new ones.
  // Without this, blocks released by an earlier test would show up in spareBytes().
  void SetUp() override {
    limit_ = Allocation::spareLimit();
    Allocation::setSpareLimit(0);
    Allocation::setSpareLimit(limit_);
  }
  void TearDown() override { Allocation::setSpareLimit(limit_); }

  size_t limit_ = 0;
};

struct SpareCase {
  const char* what;
  int32_t width;
  int32_t height;
  bool kept;  // whether its memory becomes a spare when released
};

// Walks each size through release, a request for another size and a request for the same size.
// Blocks of 1 MiB or more are kept: 1024 x 256 pixels are exactly 1048576 bytes and stay, while
// 1024 x 255 are 1044480 and go.
TEST_F(SpareBlocks, LargeBlocksServeTheNextOfTheirSizeClearedAndSmallOnesGo) {
  const SpareCase cases[] = {
      {"2 MiB, packed rows", 1024, 512, true},
      {"1.2 MB, padded rows", 1000, 300, true},
      {"exactly 1 MiB", 1024, 256, true},
      {"under 1 MiB", 1024, 255, false},
      {"256 KiB", 256, 256, false},
  };
  for (const SpareCase& c : cases) {
    SCOPED_TRACE(c.what);
    Allocation::setSpareLimit(0);  // what the last case released
    Allocation::setSpareLimit(limit_);
    const size_t owned = Allocation::ownedBytes();
    Ref<Allocation> a = Allocation::create(Element::pixel(), c.width, c.height);
    // Taken from the owned count, this includes row padding: 1000 x 300 pixels hold 4032 * 300 =
    // 1209600 bytes, not 1200000. The fill and the check for zeros below then reach the padding
    // too.
    const size_t bytes = Allocation::ownedBytes() - owned;
    // After the release this address is only compared, not read through, since a block that was
    // not kept no longer belongs to the test.
    uint8_t* const memory = a->data();
    // A nonzero pattern over the whole block makes a reused byte that was not cleared visible in
    // the count below.
    std::memset(memory, 0xAB, bytes);
    a = Ref<Allocation>();
    EXPECT_EQ(Allocation::ownedBytes(), owned);  // spares are not owned
    EXPECT_EQ(Allocation::spareBytes(), c.kept ? bytes : 0u);
    // Another size leaves the spare where it is.
    Ref<Allocation> other = Allocation::create(Element::pixel(), c.width + 16, c.height);
    EXPECT_EQ(Allocation::spareBytes(), c.kept ? bytes : 0u);
    Ref<Allocation> b = Allocation::create(Element::pixel(), c.width, c.height);
    // Only a kept block has a predictable address. For the others the allocator may or may not
    // return the same memory, so nothing is asked.
    if (c.kept) {
      EXPECT_EQ(b->data(), memory);
    }
    EXPECT_EQ(Allocation::spareBytes(), 0u);
    size_t nonZero = 0;
    for (size_t i = 0; i < bytes; ++i) nonZero += b->data()[i] != 0;
    EXPECT_EQ(nonZero, 0u);
  }
}

TEST_F(SpareBlocks, ForOverwriteTakesASpareAsItIsButClearsTheRowPadding) {
  // 1000 pixels: rows of 4000 bytes padded to 4032.
  Ref<Allocation> a = Allocation::create(Element::pixel(), 1000, 300);
  ASSERT_EQ(a->stride(), 4032);
  uint8_t* const memory = a->data();
  // Dirties pixels and padding alike. The reused block may hand the old pixel bytes on, which is
  // why only the padding is checked for `b`.
  std::memset(memory, 0xAB, size_t{4032} * 300);
  a = Ref<Allocation>();
  Ref<Allocation> b = Allocation::createForOverwrite(Element::pixel(), 1000, 300);
  EXPECT_EQ(b->data(), memory);
  EXPECT_EQ(b->stride(), 4032);
  size_t nonZeroPadding = 0;
  for (int32_t y = 0; y < 300; ++y) {
    // The last 32 bytes of each row lie outside the 4000 bytes of pixels, so a caller that
    // overwrites every pixel still leaves them as they were. The allocation has to clear them
    // itself.
    for (int32_t i = 4000; i < 4032; ++i) nonZeroPadding += b->at(0, y)[i] != 0;
  }
  EXPECT_EQ(nonZeroPadding, 0u);
  // Fresh memory for overwrite is the system's zeroed pages; small blocks
  // are cleared either way.
  for (const auto& [w, h] : {std::pair{1000, 301}, std::pair{100, 10}}) {
    Ref<Allocation> c = Allocation::createForOverwrite(Element::pixel(), w, h);
    size_t nonZero = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t i = 0; i < c->stride(); ++i) nonZero += c->at(0, y)[i] != 0;
    }
    EXPECT_EQ(nonZero, 0u) << w << " x " << h;
  }
}

// Pages of the `bytes` bytes at `data` that are in memory.
size_t residentPages(const uint8_t* data, size_t bytes) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // One byte for each page, rounded up so that a partly used last page has its entry.
  std::vector<unsigned char> in((bytes + page - 1) / page);
  // mincore needs an address on a page boundary and fails otherwise, so this helper suits only
  // page-aligned blocks.
  EXPECT_EQ(mincore(const_cast<uint8_t*>(data), bytes, in.data()), 0);
  size_t n = 0;
  // Only the lowest bit says whether the page is resident; the other bits are reserved and must
  // not be counted.
  for (const unsigned char c : in) n += c & 1;
  return n;
}

// Clearing a block page by page would bring back memory its last user had returned to the system.
// The test tells the two treatments apart by counting resident pages: with 4096-byte pages the 2
// MiB block has 512, all resident when the block was kept whole and none when most of it had been
// given back.
TEST_F(SpareBlocks, OneWhosePagesWentBackIsNotClearedPageByPage) {
  // 1024 x 512 pixels: 2 MiB. Written whole, then all but its first eighth
  // given back to the system as a band-by-band writer does with rows it
  // has encoded.
  const size_t bytes = size_t{1024} * 512 * 4;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const bool givenBack : {false, true}) {
    SCOPED_TRACE(givenBack ? "given back" : "kept");
    Ref<Allocation> a = Allocation::create(Element::pixel(), 1024, 512);
    std::memset(a->data(), 0xAB, bytes);
    if (givenBack) {
      // madvise wants a page-aligned start, so the eighth is rounded down to a whole page. With
      // 4096-byte pages it is 262144 bytes, leaving 64 pages resident.
      const size_t from = bytes / 8 / page * page;
      ASSERT_EQ(madvise(a->data() + from, bytes - from, MADV_DONTNEED), 0);
    }
    a = Ref<Allocation>();
    // The spare counts with its full size even when most of its pages are gone: the address range
    // is still kept.
    ASSERT_EQ(Allocation::spareBytes(), bytes);
    Ref<Allocation> b = Allocation::create(Element::pixel(), 1024, 512);
    EXPECT_EQ(Allocation::spareBytes(), 0u);
    // A kept block is cleared in place; one given back is replaced by fresh
    // pages, none of them touched yet.
    EXPECT_EQ(residentPages(b->data(), bytes),
              givenBack ? 0u : (bytes + page - 1) / page);
    // This scan must follow the page count, because reading a page can make it resident and would
    // spoil the measurement.
    size_t nonZero = 0;
    for (size_t i = 0; i < bytes; ++i) nonZero += b->data()[i] != 0;
    EXPECT_EQ(nonZero, 0u);
  }
}

// The limit is worth 750 rows. Blocks of 300 and 301 rows fit together; adding 302 makes 903, so
// the oldest goes and 603 remain. A block of 800 rows exceeds the limit alone and is turned away
// without pushing out the others.
TEST_F(SpareBlocks, TheLimitBoundsWhatIsKeptLongestKeptFirst) {
  // Rows of 1024 pixels are 4096 bytes, packed.
  const auto bytes = [](size_t rows) { return rows * 4096; };
  Allocation::setSpareLimit(bytes(300) * 2 + bytes(300) / 2);
  {
    Ref<Allocation> first = Allocation::create(Element::pixel(), 1024, 300);
    Ref<Allocation> second = Allocation::create(Element::pixel(), 1024, 301);
    Ref<Allocation> third = Allocation::create(Element::pixel(), 1024, 302);
    Ref<Allocation> tooLarge = Allocation::create(Element::pixel(), 1024, 800);
    first = Ref<Allocation>();
    second = Ref<Allocation>();
    EXPECT_EQ(Allocation::spareBytes(), bytes(300) + bytes(301));
    third = Ref<Allocation>();  // the first goes
    EXPECT_EQ(Allocation::spareBytes(), bytes(301) + bytes(302));
    EXPECT_LE(Allocation::spareBytes(), Allocation::spareLimit());
    tooLarge = Ref<Allocation>();  // larger than the limit alone: not kept
    EXPECT_EQ(Allocation::spareBytes(), bytes(301) + bytes(302));
    // The first's size is no longer kept; the second's is.
    const size_t owned = Allocation::ownedBytes();
    // Taking a spare moves its bytes from the spare count to the owned count, so one falls and the
    // other rises by the same 301 rows.
    Ref<Allocation> again = Allocation::create(Element::pixel(), 1024, 301);
    EXPECT_EQ(Allocation::spareBytes(), bytes(302));
    EXPECT_EQ(Allocation::ownedBytes() - owned, bytes(301));
  }
  // `again` went back last: the 302-row block is now the longest kept.
  Allocation::setSpareLimit(bytes(302) + bytes(301) / 2);
  EXPECT_EQ(Allocation::spareBytes(), bytes(301));
  // With limit 0 the remaining spare is dropped, and a block released later is not kept either.
  Allocation::setSpareLimit(0);
  EXPECT_EQ(Allocation::spareBytes(), 0u);
  Ref<Allocation> none = Allocation::create(Element::pixel(), 1024, 300);
  none = Ref<Allocation>();
  EXPECT_EQ(Allocation::spareBytes(), 0u);
}

// Four threads cycle through three sizes, 256, 257 and 258 rows, each at least 1 MiB, with
// starting points shifted by `t`. They can therefore pick up blocks another thread has just filled
// and released. A byte that was not cleared would be counted in `dirty`, which is atomic because
// all threads add to it.
TEST_F(SpareBlocks, ThreadsTakingAndGivingBackSparesGetClearedMemory) {
  std::atomic<size_t> dirty{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&dirty, t] {
      for (int i = 0; i < 12; ++i) {
        Ref<Allocation> a =
            Allocation::create(Element::pixel(), 1024, 256 + (i + t) % 3);
        // Sampling the first byte of the four corner pixels keeps each round quick while still
        // looking at both ends of the block.
        for (int32_t y : {0, a->rows() - 1}) {
          for (int32_t x : {0, 1023}) dirty += a->at(x, y)[0] != 0;
        }
        std::memset(a->data(), 0xCD, a->byteSize());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(dirty.load(), 0u);
  EXPECT_LE(Allocation::spareBytes(), Allocation::spareLimit());
}

TEST(Allocation, WrapUsesCallerMemoryAndReleasesIt) {
  // Four rows with a stride of 10 need 38 bytes, not 40: the last row is only as long as its four
  // 2-byte texels.
  std::vector<uint8_t> mem(3 * 10 + 8);
  int released = 0;
  {
    Ref<Allocation> a = Allocation::wrap(mem.data(), mem.size(), 10,
                                         Element::texel(KIND_LA, TYPE_UNSIGNED_8),
                                         4, 4, USAGE_TEXTURE,
                                         [&] { ++released; });
    EXPECT_EQ(a->data(), mem.data());
    EXPECT_EQ(a->stride(), 10);
    // Row 2 begins at byte 20 and texel 3 lies 6 bytes further, which gives 26.
    EXPECT_EQ(a->at(3, 2), mem.data() + 26);
    // Copying the reference shares the one allocation, so the release callback must wait for both
    // to go and then run once. The callback captures `released` by reference, so the counter is
    // declared outside the scope.
    Ref<Allocation> b = a;
    EXPECT_EQ(a->refCount(), 2u);
  }
  EXPECT_EQ(released, 1);
}

// Each case pairs a shape with the fragment its message must hold. Wrapped memory needs rows - 1
// strides plus one row: 4 x 5 pixels at stride 16 take 4 * 16 + 16 = 80 bytes, more than the 64
// there are. A stride of 15 fails earlier, being shorter than a row of 16.
TEST(Allocation, RefusesImpossibleShapes) {
  std::vector<uint8_t> mem(64);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* message;
  } cases[] = {
      {"width 0", [] { Allocation::create(Element::pixel(), 0, 1); }, "width 0"},
      {"negative height", [] { Allocation::create(Element::pixel(), 1, -1); },
       "height -1"},
      {"element of size 0",
       [] { Allocation::create(Element::undescribed(0), 4, 4); }, "size is 0"},
      {"LA of 4 bytes",
       [] { Allocation::create({4, true, TYPE_UNSIGNED_8, KIND_LA}, 4, 4); },
       "2 bytes, not 4"},
      {"565 RGB of 4 bytes",
       [] { Allocation::create({4, true, TYPE_UNSIGNED_565, KIND_RGB}, 4, 4); },
       "2 bytes, not 4"},
      {"L of 2 bytes",
       [] { Allocation::create({2, true, TYPE_UNSIGNED_8, KIND_L}, 4, 4); },
       "1 bytes, not 2"},
      {"row too wide for a 32-bit stride",
       [] { Allocation::create(Element::pixel(), INT32_MAX, 1); }, "32-bit"},
      {"stride below a row",
       [&] { Allocation::wrap(mem.data(), 64, 15, Element::pixel(), 4, 2, 0); },
       "smaller than a row"},
      {"rows past the memory",
       [&] { Allocation::wrap(mem.data(), 64, 16, Element::pixel(), 4, 5, 0); },
       "need 80 bytes, the memory holds 64"},
      {"one row past the memory (1-byte texels)",
       [&] {
         // 8 * 8 + 8 = 72 bytes, so a single row too many is caught for one-byte texels as well.
         Allocation::wrap(mem.data(), 64, 8, Element::texel(KIND_L, TYPE_UNSIGNED_8),
                          8, 9, 0);
       },
       "need 72 bytes"},
      {"null memory",
       [] { Allocation::wrap(nullptr, 64, 16, Element::pixel(), 4, 1, 0); },
       "null"},
      {"stride beyond 32 bits",
       [&] {
         // The stride arrives as a 64-bit value and has to be checked before it is narrowed: cut
         // to 32 bits, this one would become 0.
         Allocation::wrap(mem.data(), 64, int64_t{1} << 32, Element::pixel(), 4,
                          1, 0);
       },
       "exceeds the 32-bit"},
      {"unknown texel kind", [] { Element::texel(12, TYPE_UNSIGNED_8); },
       "data kind 12"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(errorOf(c.make), HasSubstr(c.message)) << c.name;
  }
  // The exact fit is accepted: rows - 1 strides plus one row.
  EXPECT_NO_THROW(Allocation::wrap(mem.data(), 64, 20, Element::pixel(), 4, 3, 0));
  // A 1-D allocation needs one row only, whatever its stride.
  EXPECT_NO_THROW(Allocation::wrap(mem.data(), 16, 16, Element::pixel(), 4, 0, 0));
}

// --- descriptor -----------------------------------------------------------

std::vector<char> text(const std::string& s) {
  // The extra 1 takes in the string's terminating zero, which the parser requires at the end of
  // the text.
  return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1);
}

// The order of the lines carries meaning: a variable's position is the index used by set() and
// get(), and a kernel's position is its launch slot. The object slots 1 and 2 are indexes into the
// variables, here `table` and `look`.
const char* kSmall =
    "exportVarCount: 3\nscale\ntable\nlook\n"
    "exportFuncCount: 0\n"
    "exportForEachCount: 2\n0 - root\n59 - paint\n"
    "objectSlotCount: 2\n1\n2\n";

TEST(Descriptor, ParsesSections) {
  Descriptor d = parseDescriptor(text(kSmall));
  EXPECT_EQ(d.variables, (std::vector<std::string>{"scale", "table", "look"}));
  EXPECT_TRUE(d.functions.empty());
  ASSERT_EQ(d.kernels.size(), 2u);
  EXPECT_EQ(d.kernels[0].signature, 0u);
  EXPECT_EQ(d.kernels[0].name, "root");
  EXPECT_EQ(d.kernels[1].signature, 59u);
  EXPECT_EQ(d.objectSlots, (std::vector<uint32_t>{1, 2}));
}

TEST(Descriptor, RefusesMalformedText) {
  const std::string good = kSmall;
  // Replaces the first occurrence in a fresh copy, so each case breaks one thing. The text to
  // replace must be present, since replace() throws std::out_of_range when find() finds nothing.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {with("exportVarCount: 3", "exportVarCount: 4"), "line 5: bad variable name 'exportFuncCount: 0'"},
      {with("exportVarCount: 3", "exportVarCount:3"), "line 1: expected"},
      {with("exportVarCount: 3", "exportVarCount: 03"), "bad count '03'"},
      {with("exportVarCount: 3", "varCount: 3"), "line 1: expected \"exportVarCount: N\""},
      {with("table\n", "table\r\n"), "line 3: holds a control character"},
      {with("table\n", "ta\tble\n"), "control character"},
      {with("look\n", "scale\n"), "'scale' appears twice"},
      {with("59 - paint", "59-paint"), "expected \"SIGNATURE - NAME\""},
      {with("59 - paint", "63 - paint"), "signature 63 has unknown bits"},
      {with("59 - paint", "27 - paint"), "lacks the kernel bit"},
      {with("objectSlotCount: 2\n1\n2\n", "objectSlotCount: 2\n1\n3\n"), "object slot 3 names no variable"},
      {with("objectSlotCount: 2\n1\n2\n", "objectSlotCount: 2\n2\n1\n"), "not above"},
      {with("objectSlotCount: 2\n1\n2\n", "objectSlotCount: 3\n1\n2\n"), "line 12: missing"},
      {good + "extra\n", "text after the last section"},
      {good.substr(0, good.size() - 1), "does not end with a line feed"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(errorOf([&] { parseDescriptor(text(c.text)); }), HasSubstr(c.message))
        << c.text;
  }
  // Built from the string's own range, which leaves out the terminator that text() adds.
  std::vector<char> noZero(good.begin(), good.end());
  EXPECT_THAT(errorOf([&] { parseDescriptor(noZero); }), HasSubstr("zero byte"));
}

// --- a small module of the test's own -------------------------------------

namespace toy {
// The toy's variable block.
struct Vars {
  float scale;
  // The two pointers stand for counted references: binding an object through set() raises its
  // count, and clearObject() in teardown() gives it back. Writing to them directly would leave the
  // counts wrong.
  Allocation* table;
  Sampler* look;
};
// Counts calls of paintRow, and one row may be covered by several calls. It is atomic because pool
// threads run the rows, and it is shared by all tests, so a test sets it to 0 before relying on
// it.
std::atomic<int> rowCalls;

const Vars& varsOf(const LoadedModule& m) {
  return *static_cast<const Vars*>(m.variables());
}

// What a paint launch takes from its instance's variables.
struct PaintParams {
  float scale;
};

// Adds 1 to byte 0 of every output element, copies the span's x into byte 1,
// its row into byte 2 and the parameter `scale` into byte 3, so coverage,
// addressing and the variables a launch saw can be checked.
void paintRow(const RowLaunch* l, int32_t x1, int32_t x2) {
  rowCalls.fetch_add(1);
  const auto& p = *static_cast<const PaintParams*>(l->params);
  auto* out = static_cast<uint8_t*>(l->out);
  // `l->out` already points at the element x1, so it advances with x from there and is not offset
  // by x1 again.
  for (int32_t x = x1; x < x2; ++x, out += 4) {
    // Adding rather than storing is what reveals an element painted twice: it would hold 2, a
    // missed one 0.
    out[0] = static_cast<uint8_t>(out[0] + 1);
    // Only the low eight bits fit, so x = 300 is stored as 44; the tests cast their expected value
    // the same way.
    out[1] = static_cast<uint8_t>(x);
    out[2] = static_cast<uint8_t>(l->y);
    out[3] = static_cast<uint8_t>(p.scale);
  }
}

void launchPaint(const void* variables, const LaunchArgs& a, LaunchRows& rows) {
  const Vars& v = *static_cast<const Vars*>(variables);
  // Thrown before rows() is called, so a refused launch has not touched the output.
  if (v.table == nullptr) throw Error(std::string(a.kernel) + ": table is empty");
  // The scale is copied into the launch's own parameters, so the rows do not read the variable
  // block. `p` is a local whose address reaches each row as `params`; it is valid only until this
  // function returns.
  const PaintParams p{v.scale};
  rows(&paintRow, &p);
}

// Releases the two object variables in the order of their slots and leaves `scale` alone. The
// lifetime test relies on both the order and the untouched float.
void teardown(void* block) {
  Vars& v = *static_cast<Vars*>(block);
  clearObject(&v.table);
  clearObject(&v.look);
}

// Ties each descriptor name to a type and a place in the block. The names must cover those in the
// descriptor, the reference types must agree with its object slots, and each offset must be in
// bounds and aligned, or constructing the module throws.
const VariableSymbol kVars[] = {
    {"scale", VarType::kFloat, offsetof(Vars, scale)},
    {"table", VarType::kAllocationRef, offsetof(Vars, table)},
    {"look", VarType::kSamplerRef, offsetof(Vars, look)}};
// `root` has signature 0 in the descriptor and no entry here. The module still loads, and only a
// launch of slot 0 is refused.
const KernelSymbol kKernels[] = {{"paint", &launchPaint}};
// Must stay above kDef, which is built from it: objects in one source file are initialised in the
// order of their definitions.
const std::vector<char> kText = text(kSmall);
const ModuleDef kDef{kText, kVars, kKernels, sizeof(Vars), alignof(Vars),
                     &teardown};
}  // namespace toy

class ToyModule : public ::testing::Test {
 protected:
  // Declared before `m` because the module is constructed with it; members are destroyed in
  // reverse order, so the module goes while its pool still exists.
  ThreadPool pool{7};
  LoadedModule m{toy::kDef, pool};
};

TEST_F(ToyModule, SetsByIndexAndNameAndRefusesWrongKinds) {
  m.set(m.variableIndex("scale"), 2.5f);
  EXPECT_EQ(toy::varsOf(m).scale, 2.5f);
  Ref<Allocation> a = Allocation::create(Element::pixel(), 2, 2);
  m.set(1, a);
  EXPECT_EQ(toy::varsOf(m).table, a.get());
  // One reference is the test's and one is held by the variable block.
  EXPECT_EQ(a->refCount(), 2u);
  EXPECT_EQ(std::get<Ref<Allocation>>(m.get(1)).get(), a.get());

  EXPECT_THAT(errorOf([&] { m.set(1, 1.0f); }),
              HasSubstr("set table: an allocation reference variable cannot take a float"));
  EXPECT_THROW(m.set(1, 1.0f), TypeError);
  EXPECT_THROW(m.set(2, a), TypeError);
  EXPECT_THROW(m.set(0, Sampler::create()), TypeError);
  // Kinds must match exactly: an int32_t is not converted for the float variable.
  EXPECT_THROW(m.set(0, int32_t{3}), TypeError);
  EXPECT_THAT(errorOf([&] { m.set(3, 1.0f); }),
              HasSubstr("variable index 3 does not exist"));
  EXPECT_THAT(errorOf([&] { m.set(-1, 1.0f); }), HasSubstr("index -1"));
  EXPECT_THAT(errorOf([&] { m.variableIndex("nope"); }),
              HasSubstr("no variable named 'nope'"));
  // Binding an empty reference is how a variable is cleared; the block's reference is given back,
  // so only the test's remains.
  m.set(1, Ref<Allocation>());
  EXPECT_EQ(toy::varsOf(m).table, nullptr);
  EXPECT_EQ(a->refCount(), 1u);
}

// The cases run from a bad slot through missing and mismatched allocations to the empty table,
// which the kernel's own launch function reports once all else is in order. Afterwards both the
// call counter and the output bytes show that no row ran.
TEST_F(ToyModule, RefusesLaunchesBeforeAnyRowRuns) {
  Ref<Allocation> out = Allocation::create(Element::pixel(), 3, 2);
  Ref<Allocation> in = Allocation::create(Element::pixel(), 3, 2);
  Ref<Allocation> other = Allocation::create(Element::pixel(), 3, 3);
  toy::rowCalls = 0;
  struct Case {
    int slot;
    const Allocation* in;
    Allocation* out;
    const char* message;
  } cases[] = {
      {-1, in.get(), out.get(), "slot -1 does not exist"},
      {2, in.get(), out.get(), "slot 2 does not exist (the module has slots 0 to 1)"},
      {0, in.get(), out.get(), "slot 0 (root) holds no kernel"},
      {1, nullptr, out.get(), "slot 1 (paint): needs an input allocation"},
      {1, in.get(), nullptr, "slot 1 (paint): needs an output allocation"},
      {1, other.get(), out.get(), "input is 3 x 3 but output is 3 x 2"},
      {1, in.get(), out.get(), "paint: table is empty"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(errorOf([&] { m.launch(c.slot, c.in, c.out); }), HasSubstr(c.message));
  }
  EXPECT_THAT(errorOf([&] { m.launch(1, in.get(), out.get(), {.threads = -2}); }),
              HasSubstr("thread count -2"));
  EXPECT_EQ(toy::rowCalls, 0);
  // Steps through the 12 pixel bytes of each of the two rows and jumps by the stride between them,
  // so i = 13 is byte 1 of row 1.
  for (int i = 0; i < 6 * 4; ++i) EXPECT_EQ(out->at(0, 0)[i % 12 + (i / 12) * out->stride()], 0);
}

// Each combination gets a fresh zeroed output, so byte 0 must end at exactly 1 whatever the thread
// count and span limit. Bytes 1 and 2 show that each element was handed its own x and y. The
// shapes include height 0, which is one row, and rows wide enough for x to wrap at 256 many times.
TEST_F(ToyModule, CoversEveryElementOnceForAnyThreadsAndSpans) {
  m.set(1, Allocation::create(Element::pixel(), 1, 1));
  struct Shape {
    int32_t w, h;
  } shapes[] = {{1, 1}, {7, 0}, {1000, 1}, {3, 900}, {517, 301}, {40000, 2}};
  for (Shape s : shapes) {
    for (int threads : {1, 2, 8, 0}) {
      for (int32_t span : {0, 1, 5, 64}) {
        Ref<Allocation> out = Allocation::create(Element::pixel(), s.w, s.h);
        Ref<Allocation> in = Allocation::create(Element::pixel(), s.w, s.h);
        m.launch(1, in.get(), out.get(), {.threads = threads, .maxSpanColumns = span});
        for (int32_t y = 0; y < out->rows(); ++y) {
          for (int32_t x = 0; x < s.w; ++x) {
            const uint8_t* p = out->at(x, y);
            ASSERT_EQ(p[0], 1) << s.w << "x" << s.h << " t" << threads << " s" << span;
            ASSERT_EQ(p[1], static_cast<uint8_t>(x));
            ASSERT_EQ(p[2], static_cast<uint8_t>(y));
          }
        }
      }
    }
  }
}

TEST_F(ToyModule, SharedThreadsNeverSeeEachOthersConfiguration) {
  m.set(1, Allocation::create(Element::pixel(), 1, 1));
  auto worker = [&](int value, int* bad) {
    Ref<Allocation> in = Allocation::create(Element::pixel(), 300, 200);
    Ref<Allocation> out = Allocation::create(Element::pixel(), 300, 200);
    for (int round = 0; round < 40; ++round) {
      // Held until the end of the round, so setting the scale, launching and checking form one
      // step. Released between set() and launch(), it would let another worker's scale into this
      // worker's output.
      auto hold = m.lock();
      m.set(0, static_cast<float>(value));
      m.launch(1, in.get(), out.get(), {.threads = 4});
      for (int32_t y = 0; y < 200; ++y) {
        for (int32_t x = 0; x < 300; ++x) *bad += out->at(x, y)[3] != value;
      }
    }
  };
  // Each worker counts into its own element, so no atomic is needed; the sum is read only after
  // all three joins.
  int bad[3] = {0, 0, 0};
  std::thread a(worker, 11, &bad[0]), b(worker, 22, &bad[1]), c(worker, 33, &bad[2]);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(bad[0] + bad[1] + bad[2], 0);
}

struct ClearLog {
  static inline std::vector<std::pair<bool, const void*>> calls;
  // Records the address of the slot and not the object, so a test can tell which variable was
  // cleared and in what order.
  static void observe(bool samplerForm, const void* slot, const RefCounted*) {
    calls.emplace_back(samplerForm, slot);
  }
};

TEST(ToyModuleLifetime, TeardownClearsObjectSlotsOnceAndKeepsTheRest) {
  ThreadPool pool(0);
  Ref<Allocation> a = Allocation::create(Element::pixel(), 1, 1);
  Ref<Sampler> s = Sampler::create();
  ClearLog::calls.clear();
  // The observer is installed globally, not for one module. It stays in place until the module's
  // scope has ended, so a clearing by the destructor would be logged too, and is removed
  // afterwards so later tests are not recorded.
  setClearObjectObserver(&ClearLog::observe);
  const void* table = nullptr;
  const void* look = nullptr;
  {
    LoadedModule m(toy::kDef, pool);
    // The slot addresses are taken while the block exists; after the scope they serve only for
    // comparison with the log.
    table = &toy::varsOf(m).table;
    look = &toy::varsOf(m).look;
    m.set(0, 4.0f);
    m.set(1, a);
    m.set(2, s);
    m.teardown();
    EXPECT_EQ(a->refCount(), 1u);
    EXPECT_EQ(s->refCount(), 1u);
    EXPECT_EQ(toy::varsOf(m).scale, 4.0f);
  }
  setClearObjectObserver(nullptr);
  // One teardown: the destructor adds none, nothing having been bound since.
  ASSERT_EQ(ClearLog::calls.size(), 2u);
  EXPECT_EQ(ClearLog::calls[0], std::make_pair(false, table));
  EXPECT_EQ(ClearLog::calls[1], std::make_pair(true, look));
}

TEST(ToyModuleLifetime, RefusesDescriptorNamesTheModuleLacks) {
  ThreadPool pool(0);
  using toy::Vars;
  const VariableSymbol vars[] = {
      {"scale", VarType::kFloat, offsetof(Vars, scale)},
      {"table", VarType::kAllocationRef, offsetof(Vars, table)}};
  ModuleDef missingVar = toy::kDef;
  missingVar.variables = vars;
  EXPECT_THAT(errorOf([&] { LoadedModule m(missingVar, pool); }),
              HasSubstr("variable 'look', which the module does not define"));
  ModuleDef missingKernel = toy::kDef;
  missingKernel.kernels = {};
  EXPECT_THAT(errorOf([&] { LoadedModule m(missingKernel, pool); }),
              HasSubstr("kernel 'paint'"));
  // `scale`, index 0, is declared a reference although the descriptor lists only slots 1 and 2.
  // The two offsets are exchanged along with the types, so each variable is still in bounds and
  // aligned and the slot list is the sole disagreement.
  const VariableSymbol wrongSlot[] = {
      {"scale", VarType::kAllocationRef, offsetof(Vars, table)},
      {"table", VarType::kFloat, offsetof(Vars, scale)},
      {"look", VarType::kSamplerRef, offsetof(Vars, look)}};
  ModuleDef slotMismatch = toy::kDef;
  slotMismatch.variables = wrongSlot;
  EXPECT_THAT(errorOf([&] { LoadedModule m(slotMismatch, pool); }),
              HasSubstr("not listed as an object slot"));
}

TEST(ToyModuleLifetime, RefusesAVariableOutsideItsBlock) {
  ThreadPool pool(0);
  using toy::Vars;
  // An offset of sizeof(Vars) is the first byte past the block, so not one byte of the pointer
  // would lie inside it.
  const VariableSymbol outside[] = {
      {"scale", VarType::kFloat, offsetof(Vars, scale)},
      {"table", VarType::kAllocationRef, sizeof(Vars)},
      {"look", VarType::kSamplerRef, offsetof(Vars, look)}};
  ModuleDef def = toy::kDef;
  def.variables = outside;
  EXPECT_THAT(errorOf([&] { LoadedModule m(def, pool); }),
              HasSubstr("variable 'table' lies outside its"));
  // The four bytes from offset 1 are still within the block; here alignment alone is the reason,
  // and it is reported with the same message.
  const VariableSymbol misaligned[] = {
      {"scale", VarType::kFloat, offsetof(Vars, scale) + 1},
      {"table", VarType::kAllocationRef, offsetof(Vars, table)},
      {"look", VarType::kSamplerRef, offsetof(Vars, look)}};
  def.variables = misaligned;
  EXPECT_THAT(errorOf([&] { LoadedModule m(def, pool); }),
              HasSubstr("variable 'scale' lies outside"));
}

// Both instances share one definition and one pool, yet each has its own block. Byte 3 of the
// shared output shows whose scale a launch used, first 7 and then 9, and tearing down `a` leaves
// the table of `b` bound.
TEST(ToyInstances, EachLaunchSeesItsOwnInstancesVariables) {
  ThreadPool pool(3);
  LoadedModule a(toy::kDef, pool), b(toy::kDef, pool);
  a.set(0, 7.0f);
  b.set(0, 9.0f);
  a.set(1, Allocation::create(Element::pixel(), 1, 1));
  // b's table is empty: b refuses while a runs.
  Ref<Allocation> out = Allocation::create(Element::pixel(), 5, 4);
  Ref<Allocation> in = Allocation::create(Element::pixel(), 5, 4);
  EXPECT_THAT(errorOf([&] { b.launch(1, in.get(), out.get()); }),
              HasSubstr("table is empty"));
  a.launch(1, in.get(), out.get());
  EXPECT_EQ(out->at(4, 3)[3], 7);
  b.set(1, Allocation::create(Element::pixel(), 1, 1));
  b.launch(1, in.get(), out.get());
  EXPECT_EQ(out->at(4, 3)[3], 9);
  EXPECT_EQ(toy::varsOf(a).scale, 7.0f);
  a.teardown();
  EXPECT_EQ(toy::varsOf(a).table, nullptr);
  EXPECT_NE(toy::varsOf(b).table, nullptr);
}

TEST(Window, IsTheSameMemoryAddressedByPictureRows) {
  Ref<Allocation> rows = Allocation::create(Element::pixel(), 3, 4);
  rows->at(2, 1)[0] = 77;
  Ref<Allocation> w = Allocation::window(rows, 100);
  EXPECT_EQ(w->firstRow(), 100);
  EXPECT_EQ(w->rows(), 4);
  EXPECT_EQ(w->data(), rows->data());
  // Row 1 of the memory is picture row 101 when the window begins at 100.
  EXPECT_EQ(w->atPictureRow(2, 101)[0], 77);
  EXPECT_EQ(rows->refCount(), 2u);  // the window keeps its memory alive
  const struct {
    int32_t begin, end;
    // The end is exclusive, so 100 to 104 is exactly the window's four rows. An empty range such
    // as 50 to 50 counts as covered even outside the window, having no row to miss.
    bool covered;
  } cases[] = {{100, 104, true}, {101, 103, true}, {99, 101, false},
               {103, 105, false}, {0, 4, false},   {50, 50, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(w->coversRows(c.begin, c.end), c.covered) << c.begin << " to " << c.end;
  }
  EXPECT_TRUE(rows->coversRows(0, 4));
  // A plain allocation begins at picture row 0, so four rows cover 0 to 4 and no further.
  EXPECT_FALSE(rows->coversRows(0, 5));
  // A window of a window names its own rows.
  EXPECT_EQ(Allocation::window(w, 7)->firstRow(), 7);
  w = nullptr;
  EXPECT_EQ(rows->refCount(), 1u);
  EXPECT_THAT(errorOf([&] { Allocation::window(rows, -1); }),
              HasSubstr("window of 4 rows from picture row -1"));
  // Starting at 2147483645, the fourth row would be 2147483648, which no longer fits a 32-bit row
  // number.
  EXPECT_THAT(errorOf([&] { Allocation::window(rows, INT32_MAX - 2); }),
              HasSubstr("lies outside rows 0 to 2147483646"));
}

TEST_F(ToyModule, RowRangesRunTheirPictureRowsAlone) {
  m.set(1, Allocation::create(Element::pixel(), 1, 1));
  const int32_t w = 9, h = 40;
  for (int threads : {1, 4}) {
    // A full-size output, one range at a time: only its rows are written,
    // each with its picture row as y.
    Ref<Allocation> in = Allocation::create(Element::pixel(), w, h);
    Ref<Allocation> out = Allocation::create(Element::pixel(), w, h);
    m.launch(1, in.get(), out.get(), {.threads = threads, .rows = RowRange{5, 17}});
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // The range's end is exclusive: rows 5 to 16 are painted and row 17 is not.
        const bool inside = y >= 5 && y < 17;
        ASSERT_EQ(out->at(x, y)[0], inside ? 1 : 0) << y;
        ASSERT_EQ(out->at(x, y)[2], inside ? y : 0) << y;
      }
    }
    // A window of rows 30 .. 35: its row r is picture row 30 + r.
    Ref<Allocation> band =
        Allocation::window(Allocation::create(Element::pixel(), w, 6), 30);
    Ref<Allocation> bandIn =
        Allocation::window(Allocation::create(Element::pixel(), w, 6), 30);
    // With no range given, the launch covers the output's own rows, here picture rows 30 to 35.
    m.launch(1, bandIn.get(), band.get(), {.threads = threads});
    for (int32_t r = 0; r < 6; ++r) {
      ASSERT_EQ(band->at(w - 1, r)[0], 1);
      ASSERT_EQ(band->at(w - 1, r)[2], 30 + r);
    }
    // Part of the window, and a full-size input over the window's rows.
    m.launch(1, in.get(), band.get(), {.threads = threads, .rows = RowRange{32, 34}});
    for (int32_t r = 0; r < 6; ++r) {
      // The second launch adds 1 to picture rows 32 and 33 only, which are rows 2 and 3 of the
      // window; the others keep the 1 from the first.
      ASSERT_EQ(band->at(0, r)[0], r == 2 || r == 3 ? 2 : 1) << r;
    }
  }
}

// Ranges are given with an exclusive end while the messages name the last row, so 8 to 11 is
// reported as rows 8 to 10. Without a range, equal sizes are not enough: windows starting at rows
// 5 and 6 are refused because their picture rows differ.
TEST_F(ToyModule, RefusesRowRangesAnAllocationDoesNotHold) {
  m.set(1, Allocation::create(Element::pixel(), 1, 1));
  Ref<Allocation> full = Allocation::create(Element::pixel(), 4, 10);
  Ref<Allocation> band =
      Allocation::window(Allocation::create(Element::pixel(), 4, 3), 5);
  Ref<Allocation> otherBand =
      Allocation::window(Allocation::create(Element::pixel(), 4, 3), 6);
  toy::rowCalls = 0;
  struct Case {
    const Allocation* in;
    Allocation* out;
    std::optional<RowRange> rows;
    const char* message;
  } cases[] = {
      {full.get(), full.get(), RowRange{8, 11},
       "input holds picture rows 0 to 9, not all of the launch's rows 8 to 10"},
      {full.get(), band.get(), RowRange{4, 7},
       "output holds picture rows 5 to 7, not all of the launch's rows 4 to 6"},
      {band.get(), full.get(), RowRange{2, 6},
       "input holds picture rows 5 to 7, not all of the launch's rows 2 to 5"},
      {full.get(), full.get(), RowRange{-1, 3}, "rows -1 to 3 are not a range"},
      {full.get(), full.get(), RowRange{5, 4}, "rows 5 to 4 are not a range"},
      {otherBand.get(), band.get(), std::nullopt,
       "input is 4 x 3 (picture rows 6 to 8) but output is 4 x 3 (picture rows 5 to 7)"},
      {band.get(), full.get(), std::nullopt,
       "input is 4 x 3 (picture rows 5 to 7) but output is 4 x 10"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(errorOf([&] { m.launch(1, c.in, c.out, {.rows = c.rows}); }),
                HasSubstr(c.message));
  }
  EXPECT_EQ(toy::rowCalls, 0);
  // An empty range runs nothing and is no error.
  m.launch(1, full.get(), full.get(), {.rows = RowRange{3, 3}});
  EXPECT_EQ(toy::rowCalls, 0);
}

namespace meeting {
// Rows that wait, for up to a minute, until rows of two launches are
// running at the same time.
std::mutex mutex;
std::condition_variable arrived;
// Both this and `met` are guarded by the mutex. The count only rises while rows run, so it records
// arrivals, not how many rows are inside at the moment.
int inside = 0;
bool met = false;

void meetRow(const RowLaunch*, int32_t, int32_t) {
  std::unique_lock<std::mutex> l(mutex);
  ++inside;
  arrived.notify_all();
  // The wait lets go of the mutex, so the other launch's row can enter and count itself. The
  // second arrival finds 2 and passes at once, and its notification wakes the first. If launches
  // ran one after another, the first would time out with `met` still false and the test would fail
  // instead of hanging.
  if (arrived.wait_for(l, std::chrono::seconds(60), [] { return inside >= 2; })) {
    met = true;
  }
}

void launchMeet(const void*, const LaunchArgs&, LaunchRows& rows) {
  rows(&meetRow, nullptr);
}

// Listed as "paint" because the toy descriptor, reused here, demands a kernel of that name.
const KernelSymbol kKernels[] = {{"paint", &launchMeet}};
}  // namespace meeting

TEST(ToyInstances, LaunchesOfTwoInstancesRunConcurrently) {
  {
    const std::lock_guard<std::mutex> l(meeting::mutex);
    meeting::inside = 0;
    meeting::met = false;
  }
  ThreadPool pool(3);
  ModuleDef def = toy::kDef;
  def.kernels = meeting::kKernels;
  LoadedModule a(def, pool), b(def, pool);
  Ref<Allocation> in = Allocation::create(Element::pixel(), 1, 1);
  Ref<Allocation> outA = Allocation::create(Element::pixel(), 1, 1);
  Ref<Allocation> outB = Allocation::create(Element::pixel(), 1, 1);
  // Each launch has one element and so one row call, which means the count can reach 2 only when
  // both launches have entered. Neither module has a table bound; launchMeet does not ask for one.
  std::thread t([&] { a.launch(1, in.get(), outA.get(), {.threads = 1}); });
  b.launch(1, in.get(), outB.get(), {.threads = 1});
  t.join();
  // With both launches over and the thread joined, the shared state can be read without the mutex.
  EXPECT_TRUE(meeting::met) << "the second launch waited for the first";
  EXPECT_EQ(meeting::inside, 2);
}

}  // namespace
}  // namespace filmlook
