#include "runtime/allocation.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "runtime/error.h"

namespace filmlook {
namespace {

constexpr size_t kRowAlign = 64;
constexpr size_t kMapThreshold = size_t{1} << 20;

std::atomic<size_t> gOwnedBytes{0};
std::atomic<size_t> gPeakOwnedBytes{0};

void countOwned(size_t bytes) {
  const size_t now = gOwnedBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  size_t peak = gPeakOwnedBytes.load(std::memory_order_relaxed);
  while (now > peak && !gPeakOwnedBytes.compare_exchange_weak(
                           peak, now, std::memory_order_relaxed)) {
  }
}

// Released mapped blocks kept for the next allocation of the same size,
// longest kept first. Created once and never destroyed, so allocations
// released during the process's exit still find it.
class SpareBlocks {
 public:
  static SpareBlocks& get() {
    static SpareBlocks* const spares = new SpareBlocks();
    return *spares;
  }

  // A kept block of exactly `bytes` bytes, the most recently kept, or null.
  void* take(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = blocks_.size(); i-- > 0;) {
      if (blocks_[i].bytes == bytes) {
        void* p = blocks_[i].data;
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
        held_ -= bytes;
        return p;
      }
    }
    return nullptr;
  }

  // Keeps the block, or unmaps it when it alone exceeds the limit.
  void give(void* data, size_t bytes) {
    std::vector<Block> drop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (bytes <= limit_) {
        blocks_.push_back({data, bytes});
        held_ += bytes;
      } else {
        drop.push_back({data, bytes});
      }
      trim(drop);
    }
    unmap(drop);
  }

  size_t held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

  size_t limit() {
    std::lock_guard<std::mutex> lock(mutex_);
    return limit_;
  }

  void setLimit(size_t bytes) {
    std::vector<Block> drop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      limit_ = bytes;
      trim(drop);
    }
    unmap(drop);
  }

  void releaseAll() {
    std::vector<Block> drop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      drop.swap(blocks_);
      held_ = 0;
    }
    unmap(drop);
  }

 private:
  struct Block {
    void* data;
    size_t bytes;
  };

  // Moves the longest-kept blocks to `drop` until the rest fit the limit.
  void trim(std::vector<Block>& drop) {
    size_t n = 0;
    while (held_ > limit_) {
      held_ -= blocks_[n].bytes;
      drop.push_back(blocks_[n++]);
    }
    blocks_.erase(blocks_.begin(),
                  blocks_.begin() + static_cast<std::ptrdiff_t>(n));
  }

  static void unmap(const std::vector<Block>& blocks) {
    for (const Block& b : blocks) munmap(b.data, b.bytes);
  }

  std::mutex mutex_;
  std::vector<Block> blocks_;
  size_t held_ = 0;
  size_t limit_ = size_t{256} << 20;
};

// Whether at least half the pages of the `bytes` bytes at `data` are in
// memory (true when the system does not say).
bool mostlyResident(void* data, size_t bytes) {
  static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((bytes + page - 1) / page);
  if (mincore(data, bytes, in.data()) != 0) return true;
  size_t resident = 0;
  for (const unsigned char c : in) resident += c & 1;
  return resident * 2 >= in.size();
}

// Zeroes the bytes of each row past its last element (none when rows are
// packed).
void zeroRowPadding(uint8_t* data, uint64_t rowBytes, uint64_t stride,
                    uint64_t rows) {
  if (stride == rowBytes) return;
  for (uint64_t y = 0; y < rows; ++y) {
    std::memset(data + y * stride + rowBytes, 0,
                static_cast<size_t>(stride - rowBytes));
  }
}

// The row stride for rows of `rowBytes` bytes: the next multiple of
// kRowAlign where that pads the row by at most a sixteenth, else the row
// itself (a 1-pixel-wide picture padded to 64 bytes would take 16 times its
// size).
uint64_t strideFor(uint64_t rowBytes) {
  const uint64_t padded = (rowBytes + kRowAlign - 1) / kRowAlign * kRowAlign;
  return (padded - rowBytes) * 16 <= rowBytes ? padded : rowBytes;
}

std::string shapeText(int32_t width, int32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Checks everything but the stride and the memory; returns the row size in
// bytes.
uint64_t checkShape(const Element& e, int32_t width, int32_t height) {
  if (width < 1) {
    throw Error("allocation: width " + std::to_string(width) +
                " is below 1");
  }
  if (height < 0) {
    throw Error("allocation: height " + std::to_string(height) +
                " is negative (0 makes a one-dimensional allocation)");
  }
  if (e.size == 0) throw Error("allocation: element size is 0");
  if (e.described) {
    const uint32_t want = texelSizeFor(e.kind, e.type);
    if (want != 0 && want != e.size) {
      throw Error("allocation: element of kind " + std::to_string(e.kind) +
                  " and type " + std::to_string(e.type) + " is " +
                  std::to_string(want) + " bytes, not " +
                  std::to_string(e.size));
    }
  }
  return static_cast<uint64_t>(width) * e.size;
}

uint64_t spanBytes(uint64_t rowBytes, int64_t stride, int32_t height) {
  const uint64_t rows = height == 0 ? 1 : static_cast<uint64_t>(height);
  return (rows - 1) * static_cast<uint64_t>(stride) + rowBytes;
}

}  // namespace

uint32_t texelSizeFor(int32_t kind, int32_t type) {
  switch (kind) {
    case KIND_L:
    case KIND_A:
      return 1;
    case KIND_LA:
      return 2;
    case KIND_RGB:
      return type == TYPE_UNSIGNED_565 ? 2 : 4;
    case KIND_RGBA:
      return 4;
    default:
      return 0;
  }
}

Element Element::texel(int32_t kind, int32_t type) {
  const uint32_t size = texelSizeFor(kind, type);
  if (size == 0) {
    throw Error("element: data kind " + std::to_string(kind) +
                " is none of KIND_L, KIND_A, KIND_LA, KIND_RGB, KIND_RGBA");
  }
  return {size, true, type, kind};
}

bool isPixelElement(const Element& e) {
  if (e.size != 4) return false;
  if (!e.described) return true;
  return e.type == TYPE_UNSIGNED_8 && (e.kind == KIND_RGBA || e.kind == 0);
}

Ref<Allocation> Allocation::create(const Element& element, int32_t width,
                                   int32_t height, uint32_t usage) {
  return make(element, width, height, usage, true);
}

Ref<Allocation> Allocation::createForOverwrite(const Element& element,
                                               int32_t width, int32_t height,
                                               uint32_t usage) {
  return make(element, width, height, usage, false);
}

Ref<Allocation> Allocation::make(const Element& element, int32_t width,
                                 int32_t height, uint32_t usage, bool zeroed) {
  const uint64_t rowBytes = checkShape(element, width, height);
  const uint64_t stride = strideFor(rowBytes);
  if (stride > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    throw Error("allocation: a row of " + std::to_string(width) +
                " elements of " + std::to_string(element.size) +
                " bytes exceeds the 32-bit row stride");
  }
  const uint64_t rows = height == 0 ? 1 : static_cast<uint64_t>(height);
  if (rows > std::numeric_limits<size_t>::max() / 2 / stride) {
    throw Error("allocation: " + shapeText(width, height) +
                " elements do not fit in memory");
  }
  // aligned_alloc takes a multiple of the alignment.
  const size_t total = static_cast<size_t>(
      (rows * stride + kRowAlign - 1) / kRowAlign * kRowAlign);
  // Large blocks come from a spare of the same size, cleared here unless the
  // caller overwrites every element, or else from the kernel, zeroed
  // lazily: a fresh picture whose decoder fails early costs the pages it
  // touched, not its whole size.
  const bool mapped = total >= kMapThreshold;
  void* p = mapped ? SpareBlocks::get().take(total) : nullptr;
  if (p != nullptr && !mostlyResident(p, total)) {
    // Its pages mostly went back to the system (released with madvise as
    // their rows were done with): in the holes they left the kernel faults
    // in 4 KiB at a time, where a fresh mapping takes huge pages.
    munmap(p, total);
    p = nullptr;
  }
  if (p != nullptr) {
    if (zeroed) {
      std::memset(p, 0, total);
    } else {
      zeroRowPadding(static_cast<uint8_t*>(p), rowBytes, stride, rows);
    }
  } else if (mapped) {
    p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
             -1, 0);
    if (p == MAP_FAILED && SpareBlocks::get().held() != 0) {
      // The spares may be what the system lacks: give them all back, retry.
      SpareBlocks::get().releaseAll();
      p = mmap(nullptr, total, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (p == MAP_FAILED) {
      p = nullptr;
    } else {
      // Transparent huge pages, where the system offers them on request:
      // one fault per 2 MiB instead of per 4 KiB when the picture is first
      // written. A refusal leaves ordinary pages.
      madvise(p, total, MADV_HUGEPAGE);
    }
  } else {
    // Small blocks are cleared either way: it costs little and keeps their
    // padding zero.
    p = std::aligned_alloc(kRowAlign, total);
    if (p != nullptr) std::memset(p, 0, total);
  }
  if (p == nullptr) {
    throw Error("allocation: cannot allocate " + std::to_string(total) +
                " bytes for " + shapeText(width, height) + " elements");
  }
  Ref<Allocation> a = Ref<Allocation>::adopt(new Allocation());
  a->data_ = static_cast<uint8_t*>(p);
  a->stride_ = static_cast<int32_t>(stride);
  a->width_ = width;
  a->height_ = height;
  a->element_ = element;
  a->usage_ = usage;
  a->owned_ = true;
  a->mappedBytes_ = mapped ? total : 0;
  a->ownedBytes_ = total;
  countOwned(total);
  return a;
}

Ref<Allocation> Allocation::wrap(void* data, size_t bytes, int64_t stride,
                                 const Element& element, int32_t width,
                                 int32_t height, uint32_t usage,
                                 std::function<void()> onRelease) {
  if (data == nullptr) throw Error("allocation: wrapped memory is null");
  const uint64_t rowBytes = checkShape(element, width, height);
  if (stride < 0 || static_cast<uint64_t>(stride) < rowBytes) {
    throw Error("allocation: stride " + std::to_string(stride) +
                " bytes is smaller than a row of " + std::to_string(rowBytes) +
                " bytes");
  }
  if (stride > std::numeric_limits<int32_t>::max()) {
    throw Error("allocation: stride " + std::to_string(stride) +
                " exceeds the 32-bit row stride");
  }
  const uint64_t rows = height == 0 ? 1 : static_cast<uint64_t>(height);
  if (rows - 1 > 0 &&
      static_cast<uint64_t>(stride) >
          (std::numeric_limits<uint64_t>::max() - rowBytes) / (rows - 1)) {
    throw Error("allocation: " + shapeText(width, height) +
                " elements overflow the address range");
  }
  const uint64_t need = spanBytes(rowBytes, stride, height);
  if (need > bytes) {
    throw Error("allocation: " + shapeText(width, height) +
                " elements with stride " + std::to_string(stride) + " need " +
                std::to_string(need) + " bytes, the memory holds " +
                std::to_string(bytes));
  }
  Ref<Allocation> a = Ref<Allocation>::adopt(new Allocation());
  a->data_ = static_cast<uint8_t*>(data);
  a->stride_ = static_cast<int32_t>(stride);
  a->width_ = width;
  a->height_ = height;
  a->element_ = element;
  a->usage_ = usage;
  a->owned_ = false;
  a->onRelease_ = std::move(onRelease);
  return a;
}

Ref<Allocation> Allocation::window(const Ref<Allocation>& rows,
                                   int32_t firstRow) {
  if (!rows) throw Error("allocation: a window of no allocation");
  if (firstRow < 0 ||
      int64_t{firstRow} + rows->rows() > std::numeric_limits<int32_t>::max()) {
    throw Error("allocation: a window of " + std::to_string(rows->rows()) +
                " rows from picture row " + std::to_string(firstRow) +
                " lies outside rows 0 to 2147483646");
  }
  Ref<Allocation> keep = rows;
  Ref<Allocation> w = wrap(rows->data(), rows->byteSize(), rows->stride(),
                           rows->element(), rows->width(), rows->height(),
                           rows->usage(), [keep]() mutable { keep = nullptr; });
  w->firstRow_ = firstRow;
  return w;
}

size_t Allocation::byteSize() const {
  return static_cast<size_t>(spanBytes(
      static_cast<uint64_t>(width_) * element_.size, stride_, height_));
}

size_t Allocation::ownedBytes() {
  return gOwnedBytes.load(std::memory_order_relaxed);
}

size_t Allocation::peakOwnedBytes() {
  return gPeakOwnedBytes.load(std::memory_order_relaxed);
}

void Allocation::resetPeakOwnedBytes() {
  gPeakOwnedBytes.store(ownedBytes(), std::memory_order_relaxed);
}

size_t Allocation::spareBytes() { return SpareBlocks::get().held(); }

size_t Allocation::spareLimit() { return SpareBlocks::get().limit(); }

void Allocation::setSpareLimit(size_t bytes) {
  SpareBlocks::get().setLimit(bytes);
}

Allocation::~Allocation() {
  if (owned_) gOwnedBytes.fetch_sub(ownedBytes_, std::memory_order_relaxed);
  if (owned_ && mappedBytes_ != 0) {
    SpareBlocks::get().give(data_, mappedBytes_);
  } else if (owned_) {
    std::free(data_);
  } else if (onRelease_) {
    onRelease_();
  }
}

}  // namespace filmlook
