// What the units of the RFH2 parser share (its element, its refresh and parse steps, the
// tokeniser, the writer and the properties): the kinds of element and the flags they test, the
// unit search, the names the folder runs met and the reading of a fixed-part integer. Not part of
// the library's interface.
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

// The names the folder runs of a parser met, with their hashes: a folder repeats a few names over
// and over, and the messages a kept parser reads repeat the same folders, so a name of up to
// eight units is known where it stands by a compare of the units there with those of the name
// met last at the same entry, and the unit after them: one that ends the name where the run
// looks for it. The name scan would stop at that very unit, since each unit before it continued
// the name when it was met and its first began one; the hash is zynHash16 of exactly those
// units. A name met for the first time is scanned and then learnt.
// An entry tells only of units, never of the text they were met in, so it holds for any text.
// The names live in the parser (its iKnownNames), where a run reaches them from the parser
// itself; a KnownNames is the run's view of them.
class KnownNames {
 public:
  using Entry = ZynVxrfh2KnownName;
  static constexpr std::size_t kEntries = ZynVxrfh2Parser::kKnownNames;
  explicit KnownNames(Entry (&entries)[kEntries]) : iEntries(entries) {}
  // Entries that match nothing: those of a new parser.
  static void forget(Entry (&entries)[kEntries]) {
    for (Entry& entry : entries) entry.wanted = kNever;
  }
#if defined(__SSE2__)
  // Where the name at p ends and its hash, when it is known and the unit there is among enders
  // (kEndsTagName or kEndsAttributeName); false otherwise.
  [[gnu::always_inline]] bool find(const char16_t* p, const char16_t* end, std::uint64_t enders,
                                   const char16_t*& stop, std::uint16_t& hash) const {
    if (end - p <= 8) return false;  // the eight units and the one after the longest name
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const Entry& entry = iEntries[indexOf(units)];
    const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi16(units, _mm_load_si128(reinterpret_cast<const __m128i*>(entry.units)))));
    if ((same & entry.wanted) != entry.wanted) return false;
    const char16_t after = p[entry.length];
    if (after >= 64 || !(enders >> after & 1)) return false;
    stop = p + entry.length;
    hash = entry.hash;
    return true;
  }
  // The hash of the name [name, stop), which the scan took; learnt when it has one to eight
  // units with eight to load.
  [[gnu::always_inline]] std::uint16_t learn(const char16_t* name, const char16_t* stop,
                                             const char16_t* end) {
    const auto length = static_cast<std::int32_t>(stop - name);
    const std::uint16_t hash = zynHash16(name, static_cast<std::size_t>(length));
    if (static_cast<std::uint32_t>(length - 1) > 7u || end - name <= 8) return hash;
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
    Entry& entry = iEntries[indexOf(units)];
    _mm_store_si128(reinterpret_cast<__m128i*>(entry.units), units);
    entry.wanted = (1u << (2 * length)) - 1;
    entry.length = length;
    entry.hash = hash;
    return hash;
  }

 private:
  // By the first four units: those of the name and, for a shorter one, what follows it.
  static std::size_t indexOf(__m128i units) {
#if defined(__x86_64__)
    const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(units));
#else
    const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(units, 4)))
                           << 32 |
                       static_cast<std::uint32_t>(_mm_cvtsi128_si32(units));
#endif
    return static_cast<std::size_t>((first * 0x9E3779B97F4A7C15ull) >> 56);
  }
  static_assert(kEntries == 256, "the index is the top eight bits of the product");
#else
  bool find(const char16_t*, const char16_t*, std::uint64_t, const char16_t*&,
            std::uint16_t&) const {
    return false;
  }
  std::uint16_t learn(const char16_t* name, const char16_t* stop, const char16_t*) {
    return zynHash16(name, static_cast<std::size_t>(stop - name));
  }
#endif

 private:
  // A mask no compare gives: an entry not learnt matches nothing.
  static constexpr std::uint32_t kNever = 0x10000;
  Entry (&iEntries)[kEntries];
};

}  // namespace ZynVxrfh2Internal

// Here, where the parse steps and the tokeniser both inline it.
inline std::int32_t ZynVxrfh2Parser::readInt32(std::int64_t offset) const {
  return zynVxReadInt32(bitStream().data() + offset, encoding());
}
