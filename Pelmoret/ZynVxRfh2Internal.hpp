// What the units of the RFH2 parser share (its element, its refresh and parse steps, the
// tokeniser, the writer and the properties): the kinds of element and the flags they test, the
// converters' byte order, the unit search and the reading of a fixed-part integer. Not part of the
// library's interface.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZynVxCommon.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxRfh2Parser.hpp"

using Element = ZynSyntaxElement;
namespace K = ZynVxConstants;
namespace M = ZynVxrfh2Messages;

namespace ZynVxrfh2Internal {

inline constexpr std::uint32_t kBothFlags = Element::FirstChildParsed | Element::AllChildrenParsed;
inline constexpr std::uint32_t kKindBits = Element::NameType | Element::ValueType;

inline bool isNameElement(const Element* e) {
  return (e->typeWithoutFlags() & kKindBits) == Element::NameType;
}
inline bool isValueElement(const Element* e) {
  return (e->typeWithoutFlags() & kKindBits) == Element::ValueType;
}

// The byte-order argument of the host's converters for an encoding.
inline int byteOrderOf(int encoding) {
  switch (encoding & 0xF) {
    case 1:
      return 1;
    case 2:
      return -1;
    default:
      return 0;
  }
}

// The first unit equal to unit at or after p, or end; eight units at a time where there are
// eight.
[[gnu::always_inline]] inline const char16_t* findUnit(const char16_t* p, const char16_t* end,
                                                       char16_t unit) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
  for (; end - p >= 8; p += 8) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted));
    if (found) return p + (__builtin_ctz(static_cast<unsigned>(found)) >> 1);
  }
#endif
  while (p < end && *p != unit) ++p;
  return p;
}

}  // namespace ZynVxrfh2Internal

// Here, where the parse steps and the tokeniser's reading of the fixed fields both inline it.
inline std::int32_t ZynVxrfh2Parser::readInt32(std::int64_t offset) const {
  return zynVxReadInt32(bitStream().data() + offset, encoding());
}
