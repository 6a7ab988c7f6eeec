// Bit streams.
//
// Contract:
// - ZynBuffer views bytes without copying (buffer, offset, length). operator[] checks the
//   index and raises the recoverable WOX2114 "Invalid index" (inserts: index, length).
//   asLogString renders the bytes as hexadecimal log text: at most the first 1024 bytes, with
//   "..." and the total length after a longer buffer.
// - ZynWriteBuffer appends; positions are offsets (the data may move when it grows). It keeps
//   an uncounted zero byte after its data. Bytes already appended can be read and overwritten
//   at an offset (lengths and offsets patched after later appends). placeFor(source, count),
//   on an empty buffer, makes room for count bytes and starts the data where bytes copied from
//   source go fastest: at the same place within a 64-byte line as source, and away from its place
//   within a 4 KB page (the data moves again only when it grows past that room). A new buffer
//   takes no memory until its first byte (its empty data is still followed by a zero byte); it
//   is not copied, only handed on.
// - Threads: neither is locked. A ZynBuffer may be read by any number of threads at once while
//   no one changes the bytes it views; a ZynWriteBuffer is used by one thread at a time, and a
//   view of it is read only while it does not change.
// - ZynCommonBuffer is a reader's get buffer: a capacity of bytes and a used length. resize
//   changes the capacity, keeps the bytes that still fit and cuts the used length to it;
//   setLength is cut to the capacity too. Its log owner is kept for the owner's traces only.
//   Built with lineAt, the byte at that offset starts a 64-byte line whatever the capacity (the
//   reader's body after its descriptor, so that the get copies the body onto whole lines).
//   Used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ZynString.hpp"

class ZynLogSource;

class ZynBuffer {
 public:
  ZynBuffer() = default;
  ZynBuffer(const std::uint8_t* data, std::uint32_t length) : iData(data), iLength(length) {}
  // A view of length bytes at offset of another view; refused (WOX2114) when it does not fit.
  ZynBuffer(const ZynBuffer& buffer, std::uint32_t offset, std::uint32_t length)
      : iData(buffer.iData + offset), iLength(length) {
    if (std::uint64_t{offset} + length > buffer.iLength) refuse(offset, length, buffer.iLength);
  }

  const std::uint8_t* data() const { return iData; }
  std::uint32_t length() const { return iLength; }
  std::uint8_t operator[](std::uint32_t index) const;
  ZynString asLogString() const;

 private:
  [[noreturn]] static void refuse(std::uint32_t offset, std::uint32_t length,
                                  std::uint32_t available);

  const std::uint8_t* iData = nullptr;
  std::uint32_t iLength = 0;
};

class ZynWriteBuffer {
 public:
  ZynWriteBuffer() = default;
  ZynWriteBuffer(const ZynWriteBuffer&) = delete;
  ZynWriteBuffer& operator=(const ZynWriteBuffer&) = delete;

  std::uint32_t length() const { return iLength; }
  const std::uint8_t* data() const { return iBytes ? iBytes.get() + iStart : kNoBytes; }
  std::uint8_t* data() { return iBytes ? iBytes.get() + iStart : noBytes(); }
  void append(const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 0) return;
    // Room for the bytes and the zero byte, or a larger memory (with no memory yet, none).
    if (count >= iCapacity - iStart - iLength) return appendGrowing(bytes, count);
    std::uint8_t* end = iBytes.get() + iStart + iLength;
    // Bytes of its own lie before the end: the two ranges do not overlap.
    std::memcpy(end, bytes, count);
    end[count] = 0;
    iLength += count;
  }
  void placeFor(const std::uint8_t* source, std::uint32_t count);
  void append(const ZynBuffer& bytes) { append(bytes.data(), bytes.length()); }
  void appendByte(std::uint8_t byte) { append(&byte, 1); }
  // Room for count more bytes past the data (and the zero byte); the data does not change.
  void reserve(std::uint32_t count);
  // Replaces count bytes at offset (which must lie within the data).
  void overwrite(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t count);
  void truncate(std::uint32_t length) {
    if (length >= iLength) return;
    iLength = length;
    data()[length] = 0;
  }
  void clear() { truncate(0); }
  ZynBuffer view() const { return ZynBuffer(data(), length()); }

 private:
  // The zero byte of a buffer that has no memory yet (never written: its data is empty).
  static inline const std::uint8_t kNoBytes[1] = {0};
  static std::uint8_t* noBytes() { return const_cast<std::uint8_t*>(kNoBytes); }
  void appendGrowing(const std::uint8_t* bytes, std::uint32_t count);
  // Memory of at least capacity bytes, the data (at the same start) copied over.
  void grow(std::size_t capacity);

  // iStart bytes before the data, the data, the zero byte, room.
  std::unique_ptr<std::uint8_t[]> iBytes;
  std::size_t iCapacity = 0;
  std::size_t iStart = 0;
  std::uint32_t iLength = 0;
};

class ZynCommonBuffer {
 public:
  static constexpr std::uint32_t kLine = 64;

  ZynCommonBuffer(const ZynLogSource* owner, std::uint32_t capacity, std::uint32_t lineAt = 0)
      : iOwner(owner), iLineAt(lineAt) {
    resize(capacity);
  }

  std::uint32_t capacity() const { return iCapacity; }
  void resize(std::uint32_t capacity) {
    // New room, with a line's slack to place the bytes in: what still fits is moved over, the
    // rest is zero as a vector's new bytes are.
    std::vector<std::uint8_t> room(std::size_t{capacity} + kLine);
    const auto address = reinterpret_cast<std::uintptr_t>(room.data()) + iLineAt;
    const std::uint32_t start = static_cast<std::uint32_t>((kLine - address % kLine) % kLine);
    if (!iBytes.empty()) std::copy_n(data(), std::min(iCapacity, capacity), room.data() + start);
    iBytes.swap(room);
    iStart = start;
    iCapacity = capacity;
    iLength = std::min(iLength, capacity);
  }
  std::uint8_t* data() { return iBytes.data() + iStart; }
  const std::uint8_t* data() const { return iBytes.data() + iStart; }
  std::uint32_t length() const { return iLength; }
  void setLength(std::uint32_t length) { iLength = std::min(length, capacity()); }
  ZynBuffer view() const { return ZynBuffer(data(), iLength); }
  const ZynLogSource* owner() const { return iOwner; }

 private:
  const ZynLogSource* iOwner;
  std::uint32_t iLineAt;
  std::vector<std::uint8_t> iBytes;
  std::uint32_t iStart = 0;
  std::uint32_t iCapacity = 0;
  std::uint32_t iLength = 0;
};
