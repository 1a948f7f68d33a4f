// Allocation: a one- or two-dimensional array of elements, owned by the
// runtime or wrapping memory that the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <filmlook/ref.h>
#include <filmlook/types.h>

namespace filmlook {

// What one element is: its size in bytes and, unless the description is
// missing, its data type and data kind codes (kind 0: no pixel kind).
struct Element {
  uint32_t size = 0;
  bool described = false;
  int32_t type = 0;
  int32_t kind = 0;

  // One Pixel (four unsigned bytes R, G, B, A).
  static Element pixel() { return {4, true, TYPE_UNSIGNED_8, KIND_RGBA}; }
  // One unsigned byte with no pixel kind.
  static Element byte() { return {1, true, TYPE_UNSIGNED_8, 0}; }
  // A texel of a sampled source: the size follows from kind and type
  // (KIND_L, KIND_A: 1; KIND_LA: 2; KIND_RGB: 4, or 2 as TYPE_UNSIGNED_565;
  // KIND_RGBA: 4). Throws Error for a kind outside those five.
  static Element texel(int32_t kind, int32_t type);
  // An element of `size` bytes with no description.
  static Element undescribed(uint32_t size) { return {size, false, 0, 0}; }
};

// Size in bytes that a described element of the five pixel kinds must have,
// or 0 when the kind is not one of them.
uint32_t texelSizeFor(int32_t kind, int32_t type);

class Allocation final : public RefCounted {
 public:
  // A zeroed allocation of width x height elements (height 0: one row, a
  // one-dimensional allocation). The memory starts on a 64-byte boundary,
  // and so does every row where padding it there adds at most a sixteenth
  // to the row (rows of 1008 bytes or more); narrower rows are packed, so
  // a picture takes its own size however narrow it is. Throws
  // Error for a width below 1, a negative height, an element of size 0, a
  // size that does not match its kind, or a shape too large to address.
  static Ref<Allocation> create(const Element& element, int32_t width,
                                int32_t height,
                                uint32_t usage = USAGE_SCRIPT | USAGE_TEXTURE);

  // As create(), for a producer that writes every element before anything
  // reads one (a decoder filling each row): the elements start undefined,
  // so memory taken back from a released allocation of the same size is
  // not cleared again. The row padding past the last element is zeroed.
  static Ref<Allocation> createForOverwrite(
      const Element& element, int32_t width, int32_t height,
      uint32_t usage = USAGE_SCRIPT | USAGE_TEXTURE);

  // Wraps `bytes` bytes at `data` that the caller owns, rows `stride` bytes
  // apart. The memory must stay valid until `onRelease` runs (when the last
  // reference goes). Throws Error, before wrapping anything, when the shape
  // does not fit: a stride smaller than a row, rows that reach past `bytes`,
  // a null pointer, or any of create()'s refusals.
  static Ref<Allocation> wrap(void* data, size_t bytes, int64_t stride,
                              const Element& element, int32_t width,
                              int32_t height, uint32_t usage,
                              std::function<void()> onRelease = {});

  // A window of rows of a larger picture over the memory of `rows`, without
  // a copy (the window keeps `rows` alive): its row r is row firstRow + r of
  // the picture (whatever rows->firstRow()). Launches over a range of the picture's rows address it by
  // the picture's rows, so a band-sized image serves a band of a full-size
  // launch. Throws Error for a negative firstRow or rows that would end past
  // row 2^31 - 1.
  static Ref<Allocation> window(const Ref<Allocation>& rows, int32_t firstRow);

  // Data pointer of the first (full-size) level.
  uint8_t* data() const { return data_; }
  // Row stride in bytes (at least width x element size).
  int32_t stride() const { return stride_; }
  int32_t width() const { return width_; }
  // 0 for a one-dimensional allocation.
  int32_t height() const { return height_; }
  // Number of rows held: height, or 1 for a one-dimensional allocation.
  int32_t rows() const { return height_ == 0 ? 1 : height_; }
  // The picture row its row 0 holds: 0 but for a window().
  int32_t firstRow() const { return firstRow_; }
  // Whether it holds picture rows begin .. end - 1 (any, when end <= begin).
  bool coversRows(int32_t begin, int32_t end) const {
    return end <= begin ||
           (begin >= firstRow_ && int64_t{end} <= int64_t{firstRow_} + rows());
  }
  // Start of element x of picture row y; the caller keeps (x, y) inside it.
  uint8_t* atPictureRow(int32_t x, int32_t y) const {
    return at(x, y - firstRow_);
  }
  bool hasElement() const { return element_.described; }
  int32_t dataType() const { return element_.described ? element_.type : 0; }
  int32_t dataKind() const { return element_.described ? element_.kind : 0; }
  uint32_t elementSize() const { return element_.size; }
  const Element& element() const { return element_; }
  uint32_t usage() const { return usage_; }
  // Bytes from data() to the end of the last element.
  size_t byteSize() const;
  // Start of element (x, y); the caller keeps (x, y) inside the allocation.
  uint8_t* at(int32_t x, int32_t y) const {
    return data_ + static_cast<size_t>(y) * static_cast<size_t>(stride_) +
           static_cast<size_t>(x) * element_.size;
  }
  bool ownsMemory() const { return owned_; }

  // Bytes of memory that the allocations create() made hold now (padding
  // included), and the most they held at once since the last
  // resetPeakOwnedBytes(): the process's picture memory.
  static size_t ownedBytes();
  static size_t peakOwnedBytes();
  static void resetPeakOwnedBytes();

  // Spare blocks. The memory of a large allocation (1 MiB or more, which
  // comes from the kernel) is kept when it is released, and the next
  // create() of exactly that many bytes takes it instead of mapping and
  // faulting in fresh pages: a batch of same-sized pictures maps its
  // memory once. What is kept is bounded: when the spares would exceed the
  // limit (256 MiB unless set), the longest-kept ones go back to the
  // system. A spare whose pages mostly went back to the system meanwhile
  // (its owner released rows it was done with, madvise(MADV_DONTNEED)) is
  // unmapped when taken and fresh memory mapped instead: faulting the holes
  // back in would take 4 KiB at a time, where fresh memory takes huge pages.
  // Spares are not counted in ownedBytes().
  static size_t spareBytes();
  static size_t spareLimit();
  // Sets the limit (0: keep nothing) and gives back at once what exceeds it.
  static void setSpareLimit(size_t bytes);

 private:
  Allocation() = default;
  static Ref<Allocation> make(const Element& element, int32_t width,
                              int32_t height, uint32_t usage, bool zeroed);
  ~Allocation() override;

  uint8_t* data_ = nullptr;
  int32_t stride_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t firstRow_ = 0;
  Element element_;
  uint32_t usage_ = 0;
  bool owned_ = false;
  size_t mappedBytes_ = 0;  // owned memory from mmap, else from aligned_alloc
  size_t ownedBytes_ = 0;   // owned memory, however it was taken
  std::function<void()> onRelease_;
};

// True for a 4-byte element of unsigned bytes: described as TYPE_UNSIGNED_8
// with kind KIND_RGBA or 0, or not described at all.
bool isPixelElement(const Element& e);

}  // namespace filmlook
