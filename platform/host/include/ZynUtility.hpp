// ZynUtility: the host's character classification for names and white space.
//
// Contract:
// - checkCharacter(character, class) with three classes: 2 may begin a name, 3 may continue a
//   name, 4 is white space. Any other class is false.
// - For U+0000 to U+00FF the answer is the class's bit in iCheckArray: 1 name start (the ASCII
//   letters and the Latin-1 letters), 2 name continuation (those, the digits and U+00B7),
//   4 white space (U+0009 to U+000D, U+001C to U+001F, U+0020, U+0085, U+00A0).
// - Above U+00FF ICU decides: class 2 u_isalpha, class 3 u_isalnum or a combining mark, class 4
//   u_isspace. A surrogate unit begins and continues a name (a supplementary character is a
//   pair of them), and is never white space.
// - Threads: constant data only, safe from any thread.
#pragma once

#include <array>
#include <cstdint>

// The classes of U+0000 to U+00FF: bit 1 name start, 2 name continuation, 4 white space.
constexpr std::array<std::uint8_t, 256> zynCheckTable() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0x09; c <= 0x0D; ++c) table[c] = 4;
  for (int c = 0x1C; c <= 0x1F; ++c) table[c] = 4;
  table[0x20] = table[0x85] = table[0xA0] = 4;
  for (int c = '0'; c <= '9'; ++c) table[c] = 2;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = table[c + 0x20] = 1 | 2;
  for (int c = 0xC0; c <= 0xFF; ++c)
    if (c != 0xD7 && c != 0xF7) table[c] = 1 | 2;
  table[0xAA] = table[0xB5] = table[0xBA] = 1 | 2;
  table[0xB7] = 2;
  return table;
}

class ZynUtility {
 public:
  static constexpr int NameStart = 2;
  static constexpr int NameContinue = 3;
  static constexpr int WhiteSpace = 4;

  static constexpr std::array<std::uint8_t, 256> iCheckArray = zynCheckTable();

  static bool checkCharacter(char16_t character, int characterClass) {
    if (character < 0x100) {
      const std::uint8_t bits = iCheckArray[character];
      switch (characterClass) {
        case NameStart:
          return (bits & 1) != 0;
        case NameContinue:
          return (bits & 2) != 0;
        case WhiteSpace:
          return (bits & 4) != 0;
        default:
          return false;
      }
    }
    return checkAbove00FF(character, characterClass);
  }

 private:
  static bool checkAbove00FF(char16_t character, int characterClass);
};
