/*
 * Checks how a 172-byte dead-letter header becomes an element tree and is written back, with most
 * weight on the fields that have rules of their own: PutDate, PutTime and PutApplName. Input comes
 * from image(), or in one test from a real VXDLH structure, and goes through refresh() in the
 * coding it was built with. Eight digits that form a valid date or time become typed values, and
 * other text stays text. Since an unchanged header is written back as its own bytes, tests of the
 * writing rules first set a field, which forces a rebuild from the elements.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "VxApi.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxdlhParser.hpp"

namespace {

using Element = ZynSyntaxElement;
using test::HeaderImage;
using C = ZynVxConstants::VxdlhParser;

// The low half is the message number in hex: 0x170E is 5902, raised when a field cannot be parsed,
// and 0x1718 is 5912, raised when one cannot be written.
constexpr std::uint32_t kWox5902 = 0x8000170Eu;  // warning
constexpr std::uint32_t kWox5912 = 0x80001718u;  // warning

// Field values of one header. The encoding and ccsid members are only stored in it; the coding of
// the image itself is passed to image() separately, so the two can differ.
struct Dlh {
  std::int32_t version = 1;
  std::int32_t reason = 2035;
  const char16_t* destQName = u"ORDERS.IN";
  const char16_t* destQMgrName = u"QM1";
  std::int32_t encoding = 273;
  std::int32_t ccsid = 500;
  const char16_t* format = u"VXSTR";
  std::int32_t putApplType = 6;
  const char16_t* putApplName = u"router";
  // Year, month and day without separators. The time below is hour, minute, second and hundredths,
  // so 12304567 means 12:30:45.67.
  const char16_t* putDate = u"20031231";
  const char16_t* putTime = u"12304567";
};

// A header image in the field order of VXDLH: integers by the header encoding's byte order,
// texts in its ccsid.
std::vector<std::uint8_t> image(const Dlh& d, std::int32_t headerEncoding, std::int32_t ccsid,
                                const char16_t* structId = u"DLH ") {
  // The widths fix the offsets used throughout: Reason at 8, the queue names at 12 and 60,
  // Encoding at 108, Format at 116, PutApplName at 128, PutDate at 156, PutTime at 164, end at
  // 172. Format alone is filled with spaces, the other texts with NUL.
  HeaderImage h;
  h.text(ZynString(structId), 4, ccsid)
      .int32(d.version, headerEncoding)
      .int32(d.reason, headerEncoding)
      .text(ZynString(d.destQName), 48, ccsid, u'\0')
      .text(ZynString(d.destQMgrName), 48, ccsid, u'\0')
      .int32(d.encoding, headerEncoding)
      .int32(d.ccsid, headerEncoding)
      .text(ZynString(d.format), 8, ccsid, u' ')
      .int32(d.putApplType, headerEncoding)
      .text(ZynString(d.putApplName), 28, ccsid, u'\0')
      .text(ZynString(d.putDate), 8, ccsid, u'\0')
      .text(ZynString(d.putTime), 8, ccsid, u'\0');
  return h.data();
}

// Copies n bytes unconverted, embedded NULs included. The range must lie inside the vector, as
// nothing is checked here.
std::string textAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t n) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

using DlhParser = test::HeaderParser<ZynVxdlhParser>;

// The parser refreshed with the header in UTF-8, little-endian.
std::unique_ptr<DlhParser> refreshed(const Dlh& d = Dlh{}) {
  return DlhParser::refreshedFrom(image(d, 546, 1208), 546, 1208);
}

using test::Coding;

class DlhCodings : public ::testing::TestWithParam<Coding> {};

TEST_P(DlhCodings, ParsesElevenElementsWithADateAndATimeAndWritesThemBack) {
  const Coding c = GetParam();
  DlhParser p;
  const auto bytes = image(Dlh{}, c.encoding, c.ccsid);
  EXPECT_EQ(p.refresh(bytes, c.encoding, c.ccsid), 172);
  EXPECT_EQ(p.root()->firstChildRaw(), nullptr);
  // The four fields shared with other headers come first in the tree, so Reason is fifth although
  // its bytes directly follow Version.
  EXPECT_EQ(test::dumpTree(p.root()),
            "VXDLH [01000000]\n"
            "  Version [03000000] INTEGER=1\n"
            "  Format [03000000] CHARACTER=VXSTR   \n"
            "  Encoding [03000000] INTEGER=273\n"
            "  CodedCharSetId [03000000] INTEGER=500\n"
            "  Reason [03000000] INTEGER=2035\n"
            "  DestQName [03000000] CHARACTER=ORDERS.IN\n"
            "  DestQMgrName [03000000] CHARACTER=QM1\n"
            "  PutApplType [03000000] INTEGER=6\n"
            "  PutApplName [03000000] CHARACTER=router\n"
            "  PutDate [03000000] DATE=2003-12-31\n"
            "  PutTime [03000000] GMTTIME=12:30:45.670000\n");
  EXPECT_TRUE(p.root()->hasFlags(Element::FirstChildParsed | Element::AllChildrenParsed));
  const ZynTime t = p.field(C::iPutTime)->value().timeValue();
  EXPECT_EQ(t.hours(), 12);
  EXPECT_EQ(t.minutes(), 30);
  // The seconds are part of this number: 45 seconds and 67 hundredths are 45,000,000 + 670,000
  // microseconds.
  EXPECT_EQ(t.microseconds(), 45670000);

  EXPECT_EQ(test::writeBranch(p.parser, c.encoding, c.ccsid), bytes);
  // Rebuilt from the tree: the date and time go back to the same eight digits.
  p.field(C::iReasonName)->setValue(ZynValue(2053));
  Dlh changed;
  changed.reason = 2053;
  EXPECT_EQ(test::writeBranch(p.parser, c.encoding, c.ccsid), image(changed, c.encoding, c.ccsid));
}

// Byte order and character set vary independently: 273 with 819 has high-byte-first integers
// beside ASCII-based text, and 546 with 37 the reverse pairing with EBCDIC.
INSTANTIATE_TEST_SUITE_P(ZynVxdlhParser, DlhCodings,
                         ::testing::Values(Coding{546, 1208}, Coding{273, 500}, Coding{273, 819},
                                           Coding{546, 37}));

TEST(ZynVxdlhParser, TheLayoutIsTheOneOfVxdlh) {
  // A header built field by field in VXDLH, as a node putting to a dead-letter queue does.
  VXDLH dlh{};
  test::setText(dlh.StrucId, VXDLH_STRUC_ID);
  dlh.Version = VXDLH_VERSION_1;
  dlh.Reason = 2085;
  test::setText(dlh.DestQName, "Q.OUT");
  test::setText(dlh.DestQMgrName, "QM2");
  dlh.Encoding = 546;
  dlh.CodedCharSetId = 1208;
  test::setText(dlh.Format, "VXSTR   ");
  dlh.PutApplType = 28;
  test::setText(dlh.PutApplName, "flow");
  test::setText(dlh.PutDate, "20040105");
  test::setText(dlh.PutTime, "09050350");
  // Takes the structure's memory as the message bytes. The integers are in the host's own order
  // and are read as 546 below, so the test presumes a little-endian host, and it holds only if the
  // structure has no padding between its fields.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&dlh);
  const std::vector<std::uint8_t> bytes(raw, raw + sizeof dlh);

  DlhParser p;
  EXPECT_EQ(p.refresh(bytes, 546, 1208), VXDLH_LENGTH);
  EXPECT_EQ(p.field(C::iReasonName)->value().integerValue(), 2085);
  EXPECT_EQ(p.field(C::iDestQNameName)->value().characterValue(), ZynString(u"Q.OUT"));
  EXPECT_EQ(p.field(C::iDestQMgrNameName)->value().characterValue(), ZynString(u"QM2"));
  EXPECT_EQ(p.field(C::iPutApplicationTypeName)->value().integerValue(), 28);
  EXPECT_EQ(p.field(C::iPutApplicationNameName)->value().characterValue(), ZynString(u"flow"));
  // ZynDate takes day, month, year, the reverse of the digits 20040105. In the time, the digits
  // 0350 are 3.50 seconds, hence 3500000 microseconds.
  EXPECT_EQ(p.field(C::iPutDate)->value().dateValue(), ZynDate(5, 1, 2004));
  EXPECT_EQ(p.field(C::iPutTime)->value().timeValue(), ZynTime(9, 5, 3500000));
  p.field(C::version)->setValue(ZynValue(1));  // changed: rebuilt from the tree
  EXPECT_FALSE(p.parser.isUnchanged());
  EXPECT_EQ(test::writeBranch(p.parser, 546, 1208), bytes);
}

TEST(ZynVxdlhParser, TakesExactly172Bytes) {
  DlhParser p;
  auto bytes = image(Dlh{}, 546, 1208);
  bytes.resize(400, 0x41);
  EXPECT_EQ(p.refresh(bytes, 546, 1208), 172);
  EXPECT_EQ(p.parser.bitStream().length(), 172u);
  EXPECT_EQ(test::writeBranch(p.parser, 546, 1208).size(), 172u);
}

TEST(ZynVxdlhParser, ADateOrTimeTheHostRefusesStaysItsTextWithoutAWarning) {
  struct Case {
    const char16_t* putDate;
    const char16_t* putTime;
  };
  const Case cases[] = {
      {u"20031332", u"24000000"},  // month 13, hour 24
      {u"20030229", u"12306000"},  // no leap day, 60 seconds
      {u"00000101", u"12600000"},  // year 0, minute 60
      // Not eight digits: the host's number reading would take these as a valid midnight, or
      // as a time written back with other digits.
      {u"", u""},  // NUL bytes, as in the default image
      {u"YESTERDY", u"NOON    "},
      {u"2003", u"1230"},
      {u" 2031231", u" 9053000"},
      {u"+2031231", u"-9053000"},
  };
  for (const Case& k : cases) {
    test::ScopedLogLevel level(3);
    Dlh d;
    d.putDate = k.putDate;
    d.putTime = k.putTime;
    auto p = refreshed(d);
    // Twelve is the root plus eleven fields: a refused date or time still yields its element and
    // does not stop the parse.
    EXPECT_EQ(test::parseAll(p->root()), 12);
    const ZynValue date = p->field(C::iPutDate)->value();
    const ZynValue time = p->field(C::iPutTime)->value();
    EXPECT_EQ(date.kind(), ZynValue::Character);
    EXPECT_EQ(date.characterValue(), ZynString(k.putDate));
    EXPECT_EQ(time.kind(), ZynValue::Character);
    EXPECT_EQ(time.characterValue(), ZynString(k.putTime));
    EXPECT_TRUE(test::recordsOf(kWox5902).empty());
    // Kept as text, written back as text.
    p->field(C::iReasonName)->setValue(ZynValue(1));
    // Reason was set so that the header is rebuilt; without a change the write would return the
    // input bytes and say nothing about how text in these two fields is written.
    d.reason = 1;
    EXPECT_EQ(test::writeBranch(p->parser, 546, 1208), image(d, 546, 1208));
  }
}

TEST(ZynVxdlhParser, APutDateThatIsNotEvenTextFailsTheParseStep) {
  auto bytes = image(Dlh{}, 546, 1208);
  // Byte 156 is the first of PutDate. Text that is no date is kept, but bytes that cannot be
  // converted to text at all leave no value to keep, so the step fails.
  bytes[156] = 0xFF;  // not UTF-8
  DlhParser p;
  p.refresh(bytes, 546, 1208);
  try {
    test::parseAll(p.root());
    FAIL();
  } catch (const ZynParserException& e) {
    EXPECT_EQ(e.number(), kWox5902);
    ASSERT_GE(e.inserts().size(), 2u);
    EXPECT_EQ(e.inserts()[0].text, "VXDLH");
    EXPECT_EQ(e.inserts()[1].text, "PutDate");
    ASSERT_NE(e.nested(), nullptr);
    EXPECT_NE(dynamic_cast<const ZynConversionException*>(e.nested()), nullptr);
  }
  // The nine fields from Version to PutApplName were parsed; the counter stays at the one that
  // failed.
  EXPECT_EQ(p.parser.fieldCounter(), 9);
}

TEST(ZynVxdlhParser, WritesDatesAndTimesAsEightDigitsAndOtherValuesAsText) {
  struct Case {
    const char* what;
    ZynValue putDate;
    ZynValue putTime;
    std::string date;  // the eight bytes written
    std::string time;
  };
  const std::string nuls(8, '\0');
  // Hundredths are cut, not rounded: 59999999 microseconds give 5999, where rounding would reach
  // 60 seconds. The year 987 is filled to four digits as 0987. The expected texts with NULs carry
  // an explicit length, because a string built from the literal alone would end at the first NUL.
  const Case cases[] = {
      {"date and GMT time", ZynValue(ZynDate(5, 1, 2004)), ZynValue(ZynGmtTime(9, 5, 3500000)),
       "20040105", "09050350"},
      {"hundredths truncated", ZynValue(ZynDate(1, 12, 987)),
       ZynValue(ZynGmtTime(23, 59, 59999999)), "09871201", "23595999"},
      {"local time", ZynValue(ZynDate(29, 2, 2000)), ZynValue(ZynTime(0, 0, 0)), "20000229",
       "00000000"},
      {"texts", ZynValue(ZynString(u"TODAY")), ZynValue(ZynString(u"NOW")),
       std::string("TODAY\0\0\0", 8), std::string("NOW\0\0\0\0\0", 8)},
      {"texts cut to eight", ZynValue(ZynString(u"2004010599")), ZynValue(ZynString(u"0905035099")),
       "20040105", "09050350"},
      // A PutTime is taken as its character text without a type check; the host's character
      // text of an integer is empty.
      {"integer time", ZynValue(ZynString(u"")), ZynValue(93000), nuls, nuls},
  };
  for (const Case& k : cases) {
    auto p = refreshed();
    p->field(C::iPutDate)->setValue(k.putDate);
    p->field(C::iPutTime)->setValue(k.putTime);
    const auto out = test::writeBranch(p->parser, 546, 1208);
    EXPECT_EQ(textAt(out, 156, 8), k.date) << k.what;
    EXPECT_EQ(textAt(out, 164, 8), k.time) << k.what;
  }
  // In EBCDIC the digits are converted too.
  auto p = refreshed();
  p->field(C::iPutDate)->setValue(ZynValue(ZynDate(5, 1, 2004)));
  const auto out = test::writeBranch(p->parser, 273, 500);
  // An EBCDIC digit is 0xF0 plus its value, so 20040105 starts F2 F0 F0 F4. The second eight bytes
  // are PutTime, untouched in the tree as 12304567.
  EXPECT_EQ(textAt(out, 156, 16),
            "\xF2\xF0\xF0\xF4\xF0\xF1\xF0\xF5\xF1\xF2\xF3\xF0\xF4\xF5\xF6\xF7");
}

// A PutApplName that cannot be converted fails in the measuring of its own rule, and is wrapped
// like any other write failure.
TEST(ZynVxdlhParser, APutApplNameThatCannotBeConvertedIsWox5912NamingTheRootElement) {
  DlhParser p;
  p.refresh(image(Dlh{}, 546, 819), 546, 819);
  // The euro sign has no code in character set 819, so the name fails in conversion before its
  // length can matter.
  p.field(C::iPutApplicationNameName)->setValue(ZynString(u"\u20ac"));
  try {
    test::writeBranch(p.parser, 546, 819);
    FAIL();
  } catch (const ZynParserException& e) {
    EXPECT_EQ(e.number(), kWox5912);
    ASSERT_EQ(e.inserts().size(), 4u);
    EXPECT_EQ(e.inserts()[0].text, "VXDLH");
    EXPECT_EQ(e.inserts()[1].text, "PutApplName");
    EXPECT_EQ(e.inserts()[2].text, "\u20ac");
    ASSERT_NE(e.nested(), nullptr);
    EXPECT_EQ(e.nested()->number(), ZynHostMessages::ConversionFailed);
  }
}

TEST(ZynVxdlhParser, APutApplNameThatDoesNotFitIsRefusedNotCut) {
  // One name, the character set it is written in and whether it fits the field. The limit is 28
  // bytes after conversion, not 28 characters.
  struct Case {
    const char* what;
    int ccsid;
    ZynString name;
    bool fits;
  };
  const ZynString ascii27(std::u16string(27, u'a'));
  // The converted lengths decide: 26 letters and a two-byte character are 28 bytes and fit, 27 and
  // the same character are 29 and do not. In UTF-16 each letter takes two bytes, so 14 fill the
  // field and 15 need 30.
  const Case cases[] = {
      {"28 single-byte", 819, ZynString(std::u16string(28, u'n')), true},
      {"29 single-byte", 819, ZynString(std::u16string(29, u'n')), false},
      {"28 EBCDIC", 500, ZynString(std::u16string(28, u'n')), true},
      {"26 and a two-byte character", 1208, ZynString(std::u16string(26, u'a') + u"\u00e9"), true},
      {"27 and a two-byte character", 1208, ZynString(std::u16string(27, u'a') + u"\u00e9"), false},
      // A cut never splits a character: a four-byte one at byte 27 would vanish from a 30-byte
      // area and leave its last two bytes NUL.
      {"27 and a four-byte character", 1208, ZynString(std::u16string(27, u'a') + u"\U0001F600"),
       false},
      {"14 in UTF-16", 1200, ZynString(std::u16string(14, u'n')), true},
      {"15 in UTF-16", 1200, ZynString(std::u16string(15, u'n')), false},
  };
  for (const Case& k : cases) {
    auto p = refreshed();
    p->field(C::iPutApplicationNameName)->setValue(k.name);
    if (k.fits) {
      const auto out = test::writeBranch(p->parser, 546, k.ccsid);
      // The expected field starts as 28 NUL bytes and is filled by the converter. Reading the
      // written bytes back must then give the whole name, which shows that nothing was cut.
      std::vector<std::uint8_t> field(28, 0);
      ZynConverter::setCodepage(k.ccsid, 0)
          ->fromUnicodeAtMost(field.data(), 28, k.name, true, u'\0');
      EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 128, out.begin() + 156), field) << k.what;
      EXPECT_EQ(ZynConverter::setCodepage(k.ccsid, 0)->toUnicode(out.data() + 128, 28, true, u'\0'),
                k.name)
          << k.what;
      continue;
    }
    try {
      test::writeBranch(p->parser, 546, k.ccsid);
      ADD_FAILURE() << k.what;
    } catch (const ZynParserException& e) {
      // Raised for the child itself, so it passes the writer's catch as it is: three inserts
      // and nothing nested.
      EXPECT_EQ(e.number(), kWox5912) << k.what;
      // One insert fewer than for a failed conversion, and no cause, since here the length rule
      // itself raises the exception.
      ASSERT_EQ(e.inserts().size(), 3u) << k.what;
      EXPECT_EQ(e.inserts()[0].text, "VXDLH");
      EXPECT_EQ(e.inserts()[1].text, "PutApplName");
      EXPECT_EQ(e.inserts()[2].text, k.name.toUtf8());
      EXPECT_EQ(e.nested(), nullptr) << k.what;
    }
  }
}

TEST(ZynVxdlhParser, IntegersFollowTheWritesEncoding) {
  auto p = refreshed();
  test::parseAll(p->root());
  const auto little = test::writeBranch(p->parser, 546, 1208);
  p->field(C::iReasonName)->setValue(ZynValue(2035));  // same value, changed branch
  const auto big = test::writeBranch(p->parser, 273, 1208);
  // Offset and expected value of each of the five integers in the layout.
  struct At {
    std::size_t offset;
    std::uint32_t value;
  };
  for (const At a : {At{4, 1}, At{8, 2035}, At{108, 273}, At{112, 500}, At{124, 6}}) {
    // Both values are built from the most significant byte down: at offset + 3 in the
    // little-endian image, at offset in the big-endian one. 2035 is 0x07F3, stored as F3 07 00 00
    // and 00 00 07 F3.
    std::uint32_t l = 0, b = 0;
    for (int i = 3; i >= 0; --i) {
      l = l << 8 | little[a.offset + static_cast<std::size_t>(i)];
      b = b << 8 | big[a.offset + 3 - static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(l, a.value) << a.offset;
    EXPECT_EQ(b, a.value) << a.offset;
  }
  // Nothing else moves.
  for (std::size_t i = 12; i < 108; ++i) EXPECT_EQ(little[i], big[i]) << i;
  // The range from 128 holds PutApplName, PutDate and PutTime, which are text and so do not depend
  // on the byte order.
  for (std::size_t i = 128; i < 172; ++i) EXPECT_EQ(little[i], big[i]) << i;
}

}  // namespace
