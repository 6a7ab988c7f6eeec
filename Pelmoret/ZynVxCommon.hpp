// Small helpers shared by the whole library: the reference-count base, the byte order of header
// integers and the encoding and coded character set values the library gives a meaning.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "VxApi.hpp"

// The encoding of little-endian integers: the one the descriptor's integers are always in, and
// the one the library hands on where nothing names another.
constexpr std::int32_t kZynVxNativeEncoding = VXENC_NATIVE;
// A CodedCharSetId of -2: the coded character set of the bytes that hold it.
constexpr std::int32_t kZynVxInheritCcsid = -2;

// The double one unit in the last place below 0.00001: microseconds into tenths of a second that
// round down, so that exactly one second gives exactly 10 (a descriptor's Expiry unit).
inline double zynVxTenthsPerMicrosecond() {
  const std::uint64_t bits = 0x3EE4F8B588E368F0ull;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Copies count bytes through the C library's copy, out of line: a structure as large as a
// descriptor copied inline is one string instruction that costs a few times the library's copy.
void zynVxCopyBytes(void* to, const void* from, std::size_t count);

// An interlocked reference count: share and release return the new count; release frees
// nothing. Assignment copies the other's count.
class ZynShared {
 public:
  ZynShared() = default;
  ZynShared(const ZynShared& other) : iCount(other.count()) {}
  ZynShared& operator=(const ZynShared& other) {
    iCount.store(other.count(), std::memory_order_release);
    return *this;
  }
  ~ZynShared() = default;

  std::int32_t share() { return iCount.fetch_add(1, std::memory_order_acq_rel) + 1; }
  std::int32_t release() { return iCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  std::int32_t count() const { return iCount.load(std::memory_order_acquire); }

 private:
  std::atomic<std::int32_t> iCount{0};
};

// The 32-bit value with its four bytes in reverse order.
constexpr std::int32_t reverseBytes(std::int32_t value) {
  const std::uint32_t v = static_cast<std::uint32_t>(value);
  return static_cast<std::int32_t>((v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) |
                                   (v << 24));
}

// The byte-order argument of the host's converters for an encoding, by its low four bits: 1
// gives 1, 2 gives -1, any other 0.
inline int zynVxConverterByteOrder(int encoding) {
  switch (encoding & 0xF) {
    case 1:
      return 1;
    case 2:
      return -1;
    default:
      return 0;
  }
}

// A header integer at bytes, read by the integer rule: the four bytes as a little-endian value,
// reversed unless the low four bits of the encoding are 2.
inline std::int32_t zynVxReadInt32(const std::uint8_t* bytes, std::int32_t encoding) {
  const std::uint32_t v = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
                          (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
  const std::int32_t value = static_cast<std::int32_t>(v);
  return (encoding & 0xF) == 2 ? value : reverseBytes(value);
}

// The same rule for writing.
inline void zynVxWriteInt32(std::uint8_t* bytes, std::int32_t value, std::int32_t encoding) {
  const std::uint32_t v =
      static_cast<std::uint32_t>((encoding & 0xF) == 2 ? value : reverseBytes(value));
  bytes[0] = static_cast<std::uint8_t>(v);
  bytes[1] = static_cast<std::uint8_t>(v >> 8);
  bytes[2] = static_cast<std::uint8_t>(v >> 16);
  bytes[3] = static_cast<std::uint8_t>(v >> 24);
}
