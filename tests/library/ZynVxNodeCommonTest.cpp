#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZynVxNodeCommon.hpp"

namespace {

// A text in a fixed field of the local code page (UTF-8) is cut after conversion, at the last
// whole character that fits, and blank-padded: a character of several bytes is never split.
TEST(NodeCommon, ALocalFieldIsCutToWholeCharactersAfterConversion) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string field;  // the 28 bytes
  };
  const std::string a27(27, 'A'), a26(26, 'A');
  const std::vector<Case> cases = {
      {"short", u"short", "short" + std::string(23, ' ')},
      {"longer", u"ZynFlowEngineStandInHostV1.0.0", "ZynFlowEngineStandInHostV1.0"},
      {"two bytes across the end", std::u16string(27, u'A') + u"\u00E9", a27 + " "},
      {"three bytes across the end", std::u16string(26, u'A') + u"\u20AC", a26 + "  "},
      {"two bytes that fit", std::u16string(26, u'A') + u"\u00E9B", a26 + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char field[28];
    ZynVxNodeCommon::localField(field, sizeof field, ZynString(c.text.c_str()));
    EXPECT_EQ(std::string(field, sizeof field), c.field);
  }
}

}  // namespace
