#include "ZynBuffer.hpp"

#include <cstring>

#include "ZynException.hpp"

namespace {
[[noreturn]] void invalidIndex(const char* function, std::uint64_t index, std::uint64_t length) {
  ZynRecoverableException e(nullptr, __FILE__, __LINE__, function, ZynLog::iDefaultLogSource,
                            ZynHostMessages::InvalidIndex, "Invalid index");
  e << static_cast<unsigned long long>(index) << static_cast<unsigned long long>(length);
  zynThrow(e);
}
}  // namespace

void ZynBuffer::refuse(std::uint32_t offset, std::uint32_t length, std::uint32_t available) {
  invalidIndex("ZynBuffer::ZynBuffer", std::uint64_t{offset} + length, available);
}

std::uint8_t ZynBuffer::operator[](std::uint32_t index) const {
  if (index >= iLength) invalidIndex("ZynBuffer::operator[]", index, iLength);
  return iData[index];
}

ZynString ZynBuffer::asLogString() const {
  static const char16_t digits[] = u"0123456789abcdef";
  constexpr std::uint32_t shown = 1024;
  std::u16string out;
  const std::uint32_t n = iLength < shown ? iLength : shown;
  out.reserve(n * 2 + 32);
  for (std::uint32_t i = 0; i < n; ++i) {
    out.push_back(digits[iData[i] >> 4]);
    out.push_back(digits[iData[i] & 0xF]);
  }
  if (iLength > shown) {
    out += u"... (";
    for (char c : std::to_string(iLength)) out.push_back(static_cast<char16_t>(c));
    out += u" bytes)";
  }
  return ZynString(out);
}

void ZynWriteBuffer::grow(std::size_t capacity) {
  // The memory is not cleared: every byte of the data is written before it is read.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[capacity]);
  if (iBytes)
    std::memcpy(bytes.get() + iStart, iBytes.get() + iStart, std::size_t{iLength} + 1);
  else
    bytes[iStart] = 0;  // a buffer's first memory: its empty data is followed by the zero byte
  iBytes = std::move(bytes);
  iCapacity = capacity;
}

void ZynWriteBuffer::appendGrowing(const std::uint8_t* bytes, std::uint32_t count) {
  const std::uint8_t* old = iBytes.get();
  const bool own = old && bytes >= old && bytes < old + iCapacity;
  const std::size_t at = own ? static_cast<std::size_t>(bytes - old) : 0;
  grow(std::max(iStart + iLength + std::size_t{count} + 1, 2 * iCapacity));
  if (own) bytes = iBytes.get() + at;  // its own bytes moved with the data
  append(bytes, count);
}

void ZynWriteBuffer::reserve(std::uint32_t count) {
  const std::size_t needed = iStart + iLength + std::size_t{count} + 1;
  if (needed > iCapacity) grow(needed);
}

void ZynWriteBuffer::overwrite(std::uint32_t offset, const std::uint8_t* bytes,
                               std::uint32_t count) {
  if (std::uint64_t{offset} + count > length())
    invalidIndex("ZynWriteBuffer::overwrite", std::uint64_t{offset} + count, length());
  // An empty view may have no data, and memmove must not be given a null source.
  if (count > 0) std::memmove(data() + offset, bytes, count);
}

void ZynWriteBuffer::placeFor(const std::uint8_t* source, std::uint32_t count) {
  if (length() != 0) return;
  constexpr std::size_t kLine = 64;
  constexpr std::size_t kPage = 4096;
  // Room first: a later growth would move the data again. Nothing is kept, so nothing is copied.
  const std::size_t needed = std::size_t{count} + kPage / 2 + kLine + 1;
  if (needed > iCapacity) {
    iBytes.reset();
    iStart = 0;
    grow(needed);
  }
  const auto base = reinterpret_cast<std::uintptr_t>(iBytes.get());
  const auto from = reinterpret_cast<std::uintptr_t>(source);
  std::size_t start = (from - base) % kLine;
  // Stores at the place within a page where the next loads come from slow the loads down.
  const std::size_t apart = (base + start - from) % kPage;
  if (apart < 2 * kLine || apart > kPage - 2 * kLine) start += kPage / 2;
  iStart = start;
  iBytes[start] = 0;
}
