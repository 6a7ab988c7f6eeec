/*
 * Turns constexpr rows into the host's constant entries. append walks a table once, and valueOf
 * picks the host value's constructor from the row's kind, reading either the number or the bytes
 * and length. The converter is fetched before the loop and passed to each valueOf call, but only
 * text rows use it. Both functions keep no state between calls, so tables can be appended one
 * after another to the same list.
 */
#include "ZynVxNamedConstants.hpp"

#include <algorithm>

#include "ZynConverter.hpp"
#include "ZynValue.hpp"

namespace ZynVxNamedConstants {

namespace {

// Backing store for byte rows whose pointer is null. The row maker zeros() refuses counts above
// kMaxZeros, which keeps the read in valueOf inside this array; a row built by hand must keep the
// same limit.
constexpr std::uint8_t kZeros[kMaxZeros] = {};
constexpr ZynConstText kEmptyScope{u""};

// The converter may be null unless the row is of kind Character, the one case that dereferences
// it.
ZynValue valueOf(const Row& row, const ZynConverterCPP* converter) {
  switch (row.kind) {
    case Kind::Integer:
      return ZynValue(static_cast<int>(row.number));
    case Kind::Long:
      // Narrowed to 32 bits first, so the value is the same whether the platform's long has 32 or
      // 64 bits.
      return ZynValue(static_cast<long>(static_cast<std::int32_t>(row.number)));
    case Kind::Wide:
      // Keeps all 64 bits: 0xEFE000FF arrives as 4024434943, where a 32-bit int would make it
      // -270532353.
      return ZynValue(static_cast<long long>(row.number));
    // The length is explicit, so trailing blanks survive: "GET " is converted as 4 bytes, not 3.
    case Kind::Character:
      return ZynValue(converter->toUnicode(reinterpret_cast<const std::uint8_t*>(row.bytes),
                                           row.length, false, u'\0'));
    // A null pointer means zeros, not an empty value: zeros(name, 8) yields 8 bytes taken from
    // kZeros.
    case Kind::Bytes:
      return ZynValue(ZynByteArray(
          row.bytes ? reinterpret_cast<const std::uint8_t*>(row.bytes) : kZeros, row.length));
  }
  // Reached only by a kind outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks a case.
  return ZynValue();
}

}  // namespace

// Entries already in constants stay in front and keep their order. With a count of 0 nothing is
// appended and no converter is requested.
void append(std::vector<ConstantEntry>& constants, const Row* rows, std::size_t count) {
  // A table with text rows asks the host for its converter once per call; the host owns it.
  const bool hasText =
      std::any_of(rows, rows + count, [](const Row& row) { return row.kind == Kind::Character; });
  // Stays null for a table of numbers and byte strings, which therefore does not depend on the
  // converter being available.
  const ZynConverterCPP* converter = hasText ? ZynConverter::createCompilerConverter() : nullptr;
  const ZynString scope(kEmptyScope);
  for (std::size_t i = 0; i < count; ++i)
    constants.emplace_back(scope, ZynString(rows[i].name), valueOf(rows[i], converter));
}

}  // namespace ZynVxNamedConstants
