/*
 * Decides from ICU's character properties whether one UTF-16 unit may start a name, continue one
 * or be white space.
 */
#include "ZynUtility.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

bool ZynUtility::checkAbove00FF(char16_t character, int characterClass) {
  const UChar32 c = character;
  switch (characterClass) {
    case NameStart:
      // A surrogate is half a character, so its own properties cannot tell; it passes.
      return U16_IS_SURROGATE(c) || u_isalpha(c);
    case NameContinue: {
      if (U16_IS_SURROGATE(c) || u_isalnum(c)) return true;
      const std::int8_t type = u_charType(c);
      return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK;
    }
    case WhiteSpace:
      return !U16_IS_SURROGATE(c) && u_isspace(c);
    default:
      return false;
  }
}
