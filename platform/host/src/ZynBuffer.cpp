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

void ZynWriteBuffer::appendOwn(const std::uint8_t* bytes, std::uint32_t count) {
  const std::vector<std::uint8_t> copy(bytes, bytes + count);  // the data may move as it grows
  append(copy.data(), count);
}

void ZynWriteBuffer::overwrite(std::uint32_t offset, const std::uint8_t* bytes,
                               std::uint32_t count) {
  if (std::uint64_t{offset} + count > length())
    invalidIndex("ZynWriteBuffer::overwrite", std::uint64_t{offset} + count, length());
  // An empty view may have no data, and memmove must not be given a null source.
  if (count > 0) std::memmove(data() + offset, bytes, count);
}

void ZynWriteBuffer::truncate(std::uint32_t newLength) {
  if (newLength >= length()) return;
  iBytes.resize(iStart + newLength);
  iBytes.push_back(0);
}

void ZynWriteBuffer::placeFor(const std::uint8_t* source, std::uint32_t count) {
  if (length() != 0) return;
  constexpr std::size_t kLine = 64;
  constexpr std::size_t kPage = 4096;
  // Room first: a later growth would move the data again.
  iBytes.clear();
  iBytes.reserve(count + kPage / 2 + kLine + 1);
  const auto base = reinterpret_cast<std::uintptr_t>(iBytes.data());
  const auto from = reinterpret_cast<std::uintptr_t>(source);
  std::size_t start = (from - base) % kLine;
  // Stores at the place within a page where the next loads come from slow the loads down.
  const std::size_t apart = (base + start - from) % kPage;
  if (apart < 2 * kLine || apart > kPage - 2 * kLine) start += kPage / 2;
  iBytes.assign(start + 1, 0);
  iStart = start;
}
