// ZynVxNamedConstants: the row type of the seven named-constant tables and the one loop that
// appends a table to the host's constant list.
//
// Each table is a constexpr array of rows, one row per line, built with the makers below; its
// builder (a ZynVxParserFactory operation) only hands the array to append. A row's scope is
// always the empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZynParser.hpp"
#include "ZynString.hpp"

namespace ZynVxNamedConstants {

enum class Kind : std::uint8_t {
  Integer,    // a 32-bit int, stored sign-extended
  Long,       // a 32-bit number through the host value's long constructor
  Wide,       // a 64-bit number: the masks whose 32nd bit is set stay positive
  Character,  // an 8-bit literal converted with the host's compiler converter
  Bytes,      // a byte string of the literal's bytes, or of zeros
};

struct Row {
  ZynConstText name;
  Kind kind;
  std::int64_t number;  // the integer kinds
  const char* bytes;    // Character and Bytes; null for a byte string of zeros
  std::int32_t length;  // Character and Bytes
};

// The widest empty identifier is 40 bytes.
constexpr std::int32_t kMaxZeros = 64;

constexpr Row integer(ZynConstText name, std::int32_t value) {
  return {name, Kind::Integer, value, nullptr, 0};
}
constexpr Row fromLong(ZynConstText name, std::int32_t value) {
  return {name, Kind::Long, value, nullptr, 0};
}
constexpr Row wide(ZynConstText name, std::int64_t value) {
  return {name, Kind::Wide, value, nullptr, 0};
}
// The literal's characters without its NUL; trailing blanks are part of the value.
template <std::size_t N>
constexpr Row text(ZynConstText name, const char (&literal)[N]) {
  return {name, Kind::Character, 0, literal, static_cast<std::int32_t>(N - 1)};
}
// The literal's bytes without its NUL.
template <std::size_t N>
constexpr Row bytes(ZynConstText name, const char (&literal)[N]) {
  return {name, Kind::Bytes, 0, literal, static_cast<std::int32_t>(N - 1)};
}
// count zero bytes; a count above kMaxZeros does not compile in a constexpr table.
constexpr Row zeros(ZynConstText name, std::int32_t count) {
  return count >= 0 && count <= kMaxZeros ? Row{name, Kind::Bytes, 0, nullptr, count}
                                          : throw "zeros: too long";
}

// Appends one entry per row, in order, at the end of constants. A host failure (memory,
// conversion) passes out: the rows before it stay appended, the failing one is not.
void append(std::vector<ConstantEntry>& constants, const Row* rows, std::size_t count);

template <std::size_t N>
void append(std::vector<ConstantEntry>& constants, const Row (&rows)[N]) {
  append(constants, rows, N);
}

}  // namespace ZynVxNamedConstants
