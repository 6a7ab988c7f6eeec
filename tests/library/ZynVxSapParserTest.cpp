/*
 * Builds header images field by field from two small structs of values, feeds them to the SAP
 * header parser and the BMH header parser, and checks the tree, the bytes written back and the
 * log. Most tests refresh from an image, change or detach elements, write, and compare with a
 * second image or with the text at a fixed offset. Refresh does not read the fields: they are
 * parsed on demand, so a bad field shows up in parseAll. The offsets used throughout follow from
 * the field widths in the two image functions, so a changed width moves every later offset.
 */
#include <gtest/gtest.h>

#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxSapBmhParser.hpp"
#include "ZynVxSapParser.hpp"

namespace {

using Element = ZynSyntaxElement;
using test::HeaderImage;
using S = ZynVxConstants::VxSapParser;
using B = ZynVxConstants::VxSapBmhParser;

// Field values of a 108-byte SAP header. The three base arguments are version 1, structure length
// 108 and flags 3; format, encoding and coded character set come from the defaults of the base.
// Tests copy it and change one field to describe the expected output.
struct Sap : test::StandardFields {
  Sap() : StandardFields(1, 108, 3), reserved({0x12, 0x34}) {}
  const char16_t* client = u"800";
  const char16_t* language = u"E";
  const char16_t* hostName = u"sapprd01";
  const char16_t* userId = u"RFCUSER";
  const char16_t* password = u"Hunter2";
  const char16_t* systemNumber = u"00";
  // Raw bytes that take no part in character conversion. There must be two of them, as they fill
  // offsets 106 and 107 and bring the header to 108 bytes.
  std::vector<std::uint8_t> reserved;
};

// Character fields blank-padded, as the writer pads them.
std::vector<std::uint8_t> image(const Sap& s, std::int32_t headerEncoding, std::int32_t ccsid,
                                const char16_t* structId = u"SAPH") {
  // The standard start fills 32 bytes: the structure id, version, length, encoding, coded
  // character set, the format at 20 and the flags at 28. The rest follows at client 32, language
  // 35, host name 36, user id 84, password 96, system number 104 and reserved 106, which ends at
  // 108.
  HeaderImage h = test::standardStart(structId, s, headerEncoding, ccsid);
  h.text(ZynString(s.client), 3, ccsid)
      .text(ZynString(s.language), 1, ccsid)
      .text(ZynString(s.hostName), 48, ccsid)
      .text(ZynString(s.userId), 12, ccsid)
      .text(ZynString(s.password), 8, ccsid)
      .text(ZynString(s.systemNumber), 2, ccsid)
      .bytes(s.reserved);
  return h.data();
}

// Field values of an 80-byte BMH header, which has no length field and no flags. The encoding and
// ccsid here are values stored in the header; the ones the header itself is written in are
// arguments of image.
struct Bmh {
  std::int32_t version = 1;
  std::int32_t errorType = 2;
  std::int32_t reason = 17;
  std::int32_t encoding = 273;
  std::int32_t ccsid = 500;
  const char16_t* format = u"VXSTR";
  std::int32_t putApplType = 28;
  const char16_t* putApplName = u"sapgw";
  const char16_t* putDate = u"20031231";
  // Hours, minutes, seconds and hundredths, two digits each: 13053742 is 13:05:37.42.
  const char16_t* putTime = u"13053742";
};

std::vector<std::uint8_t> image(const Bmh& b, std::int32_t headerEncoding, std::int32_t ccsid,
                                const char16_t* structId = u"BMH ") {
  // The id and five integers take 24 bytes, so format is at 24, putApplType at 32, putApplName at
  // 36, putDate at 64 and putTime at 72, ending at 80. Date and time are padded with NUL and not
  // with blanks, which matters as soon as a test gives fewer than eight characters.
  HeaderImage h;
  h.text(ZynString(structId), 4, ccsid)
      .int32(b.version, headerEncoding)
      .int32(b.errorType, headerEncoding)
      .int32(b.reason, headerEncoding)
      .int32(b.encoding, headerEncoding)
      .int32(b.ccsid, headerEncoding)
      .text(ZynString(b.format), 8, ccsid)
      .int32(b.putApplType, headerEncoding)
      .text(ZynString(b.putApplName), 28, ccsid)
      .text(ZynString(b.putDate), 8, ccsid, u'\0')
      .text(ZynString(b.putTime), 8, ccsid, u'\0');
  return h.data();
}

template <class P>
using Parser = test::HeaderParser<P>;
using SapParser = Parser<ZynVxSapParser>;
using BmhParser = Parser<ZynVxSapBmhParser>;

// Built from a byte range, so embedded NUL bytes stay in the result and count in comparisons. The
// range must lie inside the bytes, as nothing here checks it.
std::string textAt(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + width));
}

// Every text a log record holds, nested exceptions included.
void collectTexts(const ZynInserts& inserts, std::string& out) {
  for (const ZynInsert& insert : inserts) {
    // The line break keeps neighbouring texts apart, so a search cannot match across the end of
    // one and the start of the next.
    out += insert.text + "\n";
    if (insert.nested) collectTexts(insert.nested->inserts(), out);
  }
}
std::string everythingLogged() {
  std::string out;
  for (const ZynLogRecord& r : ZynLog::records()) {
    out += r.label + "\n" + r.text + "\n";
    collectTexts(r.inserts, out);
  }
  return out;
}

using test::Coding;

// Runs each test below once for every pair of encoding and coded character set in the
// instantiation.
class ZynVxSapCodings : public ::testing::TestWithParam<Coding> {};

TEST_P(ZynVxSapCodings, SapParsesTwelveElementsAndRoundTrips) {
  const Coding c = GetParam();
  SapParser p;
  const auto bytes = image(Sap{}, c.encoding, c.ccsid);
  EXPECT_EQ(p.refresh(bytes, c.encoding, c.ccsid), 108);
  // Twelve elements for fourteen fields: the structure id and the structure length get no element.
  // Character values keep their blank padding in the tree, so HostName shows all 48 characters.
  EXPECT_EQ(test::dumpTree(p.root()),
            "VXSAPH [01000000]\n"
            "  Version [03000000] INTEGER=1\n"
            "  Format [03000000] CHARACTER=VXSTR   \n"
            "  Encoding [03000000] INTEGER=273\n"
            "  CodedCharSetId [03000000] INTEGER=500\n"
            "  Flags [03000000] INTEGER=3\n"
            "  Client [03000000] CHARACTER=800\n"
            "  Language [03000000] CHARACTER=E\n"
            "  HostName [03000000] CHARACTER=sapprd01                                        \n"
            "  UserId [03000000] CHARACTER=RFCUSER     \n"
            "  Password [03000000] CHARACTER=Hunter2 \n"
            "  SystemNumber [03000000] CHARACTER=00\n"
            "  Reserved [03000000] BLOB=1234\n");
  EXPECT_TRUE(p.root()->hasFlags(Element::FirstChildParsed | Element::AllChildrenParsed));
  // Nothing has been changed and the coding is the one read, so the output must equal the input
  // byte for byte.
  EXPECT_EQ(p.write(c.encoding, c.ccsid), bytes);

  // A change rebuilds from the tree: blank padding puts back the very same bytes.
  p.field(S::hostName)->setValue(ZynString(u"HOST"));
  Sap changed;
  changed.hostName = u"HOST";
  EXPECT_EQ(p.write(c.encoding, c.ccsid), image(changed, c.encoding, c.ccsid));
}

TEST_P(ZynVxSapCodings, BmhParsesTenElementsWithDateAndTimeAndRoundTrips) {
  const Coding c = GetParam();
  BmhParser p;
  const auto bytes = image(Bmh{}, c.encoding, c.ccsid);
  EXPECT_EQ(p.refresh(bytes, c.encoding, c.ccsid), 80);
  // The tree order is not the byte order: Format, Encoding and CodedCharSetId come right after
  // Version, while in the bytes ErrorType and Reason precede them.
  EXPECT_EQ(test::dumpTree(p.root()),
            "VXBMH [01000000]\n"
            "  Version [03000000] INTEGER=1\n"
            "  Format [03000000] CHARACTER=VXSTR   \n"
            "  Encoding [03000000] INTEGER=273\n"
            "  CodedCharSetId [03000000] INTEGER=500\n"
            "  ErrorType [03000000] INTEGER=2\n"
            "  Reason [03000000] INTEGER=17\n"
            "  PutApplType [03000000] INTEGER=28\n"
            "  PutApplName [03000000] CHARACTER=sapgw                       \n"
            "  PutDate [03000000] DATE=2003-12-31\n"
            "  PutTime [03000000] TIME=13:05:37.420000\n");
  EXPECT_EQ(p.write(c.encoding, c.ccsid), bytes);

  // Rebuilt in another coded character set and byte order: the same digits.
  const Coding other = c.ccsid == 500 ? Coding{546, 1208} : Coding{273, 500};
  EXPECT_EQ(p.write(other.encoding, other.ccsid), image(Bmh{}, other.encoding, other.ccsid));
}

// The pairs cover both byte orders, 546 with the low byte first and 273 with the high byte first,
// and single-byte as well as UTF-8 text.
INSTANTIATE_TEST_SUITE_P(ZynVxSap, ZynVxSapCodings,
                         ::testing::Values(Coding{546, 1208}, Coding{273, 500}, Coding{273, 819}));

TEST(ZynVxSapParser, BigEndianWriteReversesEveryIntegerOfTheSapHeader) {
  SapParser p;
  Sap s;
  // Four different bytes, so a swap that is missing or only partial shows in the result.
  s.flags = 0x01020304;
  p.refresh(image(s, 546, 819), 546, 819);
  // The change makes write rebuild the header from its elements in the requested byte order.
  p.field(S::client)->setValue(ZynString(u"100"));
  const auto out = p.write(273, 819);
  // Version, StrucLength, Encoding, CodedCharSetId and Flags.
  const std::vector<std::uint8_t> integers(out.begin() + 4, out.begin() + 20);
  // Offsets 4 to 19 hold four integers: 1, 108, 273 as 0x0111 and 500 as 0x01F4. Format lies
  // between them and the flags, which are therefore checked separately at 28.
  EXPECT_EQ(integers,
            (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 108, 0, 0, 1, 17, 0, 0, 1, 0xF4}));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 28, out.begin() + 32),
            (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(ZynVxSapParser, StrucLengthAndVersionAreNotTestedAndOnly108BytesAreTaken) {
  SapParser p;
  Sap s;
  s.version = 3;
  s.strucLength = 2000;
  auto bytes = image(s, 546, 1208);
  // Adds 42 bytes behind the header. With a stated length of 2000 and 150 bytes present, a result
  // of 108 shows that neither number decides how much is taken.
  bytes.resize(150, 0x41);
  EXPECT_EQ(p.refresh(bytes, 546, 1208), 108);
  EXPECT_EQ(p.parser.bitStream().length(), 108u);
  EXPECT_EQ(p.field(S::version)->value().integerValue(), 3);
}

TEST(ZynVxSapParser, EveryCharacterFieldIsWrittenBlankPadded) {
  struct Case {
    const ZynConstText* field;
    const char16_t* value;
    std::size_t at, width;
    std::string written;
  };
  // Values shorter than their field are filled up, HOST with 44 blanks to 48, an empty one becomes
  // blanks only, and one that is too long is cut at the width, here after eight characters.
  const Case cases[] = {
      {&S::format, u"VXSTR", 20, 8, "VXSTR   "},
      {&S::client, u"8", 32, 3, "8  "},
      {&S::hostName, u"HOST", 36, 48, "HOST" + std::string(44, ' ')},
      {&S::userId, u"me", 84, 12, "me" + std::string(10, ' ')},
      {&S::password, u"pw", 96, 8, "pw      "},
      {&S::systemNumber, u"", 104, 2, "  "},
      {&S::format, u"TOOLONGFORMAT", 20, 8, "TOOLONGF"},
  };
  for (const Case& c : cases) {
    SapParser p;
    p.refresh(image(Sap{}, 546, 1208), 546, 1208);
    p.field(*c.field)->setValue(ZynString(c.value));
    EXPECT_EQ(textAt(p.write(546, 1208), c.at, c.width), c.written) << ZynString(*c.field).toUtf8();
  }
}

TEST(ZynVxSapParser, AnEmptyBranchIsWrittenAsTheDefaultHeader) {
  test::DefaultCcsid defaultCcsid(37);
  SapParser p;
  p.refresh(image(Sap{}, 546, 1208), 546, 1208);
  // Parsing comes first so that the loop finds the whole set of elements to detach; before it, the
  // children may not have been built yet.
  test::parseAll(p.root());
  while (Element* child = p.root()->firstChildRaw()) child->detach();
  // The defaults are not uniform: Client and Language are blanks, whereas HostName, UserId and
  // Password are NUL bytes, unlike the blank padding a value set to empty text gets.
  HeaderImage expected;
  expected.text(ZynString(u"SAPH"), 4, 1208)
      .int32(1, 546)
      .int32(108, 546)
      .int32(546, 546)
      .int32(37, 546)  // CodedCharSetId 0 becomes the host's default
      .text(ZynString(u"VXSTR"), 8, 1208)
      .int32(0, 546)
      .text(ZynString(u""), 3, 1208)
      .text(ZynString(u""), 1, 1208)
      .fill(48 + 12 + 8, 0)  // HostName, UserId, Password
      .text(ZynString(u"00"), 2, 1208)
      .fill(2, 0);
  EXPECT_EQ(p.write(546, 1208), expected.data());
}

TEST(ZynVxSapParser, BmhBranchWithoutElementsKeepsTheDefaults) {
  test::DefaultCcsid defaultCcsid(37);
  BmhParser p;
  p.refresh(image(Bmh{}, 546, 1208), 546, 1208);
  test::parseAll(p.root());
  // Only the detached fields fall back: ErrorType to 1, PutDate to eight NUL bytes and
  // CodedCharSetId to the host default of 37. The remaining elements keep what was read.
  p.field(B::errorType)->detach();
  p.field(B::putDate)->detach();
  p.field(B::codedCharSetId)->detach();
  Bmh expected;
  expected.errorType = 1;
  expected.putDate = u"";
  expected.ccsid = 37;
  EXPECT_EQ(p.write(546, 1208), image(expected, 546, 1208));
}

TEST(ZynVxSapParser, BmhDatesAndTimesThatAreNoneStayText) {
  struct Case {
    const char16_t* date;
    const char16_t* time;
    std::string dateDump, timeDump;
  };
  // A value becomes a date or time only if it is eight digits that form a real one. February 30,
  // hour 25 and minute 60 fail on range, 1305 on length, and a leading blank or plus sign fails
  // although a lenient number conversion would accept it.
  const Case cases[] = {
      {u"2003AB31", u"25000000", "CHARACTER=2003AB31", "CHARACTER=25000000"},
      {u"20030230", u"12601234", "CHARACTER=20030230", "CHARACTER=12601234"},
      {u"", u"", "CHARACTER=", "CHARACTER="},  // eight NUL bytes
      {u"ab000000", u"1305", "CHARACTER=ab000000", "CHARACTER=1305"},
      {u" 2031231", u"+1053742", "CHARACTER= 2031231", "CHARACTER=+1053742"},
      {u"19991231", u"23595999", "DATE=1999-12-31", "TIME=23:59:59.990000"},
  };
  for (const Case& c : cases) {
    BmhParser p;
    Bmh b;
    b.putDate = c.date;
    b.putTime = c.time;
    const auto bytes = image(b, 546, 1208);
    p.refresh(bytes, 546, 1208);
    const std::string dump = test::dumpTree(p.root());
    EXPECT_NE(dump.find("PutDate [03000000] " + c.dateDump + "\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("PutTime [03000000] " + c.timeDump + "\n"), std::string::npos) << dump;
    // Whatever they became, a rebuild writes the header's characters back.
    p.field(B::reason)->setValue(ZynValue(17));
    // Reason was set to the 17 it already had, which forces the rebuild without altering the
    // expected bytes.
    EXPECT_EQ(p.write(546, 1208), bytes);
  }
}

TEST(ZynVxSapParser, BmhWritesDatesTimesAndTexts) {
  struct Case {
    const char* what;
    ZynValue date, time;
    std::string writtenDate, writtenTime;
  };
  // Seconds are given in microseconds: 3040000 is 3.04 seconds and is written as 0304. 59999999 is
  // cut to 5999, since rounding up would give second 60. The year 987 gets a leading zero to fill
  // four digits. Expected texts with NUL bytes need an explicit length, or they would end at the
  // first NUL.
  const Case cases[] = {
      {"right-aligned digits", ZynValue(ZynDate(5, 1, 987)), ZynValue(ZynTime(1, 2, 3040000)),
       "09870105", "01020304"},
      {"GMT time and thousandths cut", ZynValue(ZynDate(31, 12, 9999)),
       ZynValue(ZynGmtTime(23, 59, 59999999)), "99991231", "23595999"},
      {"texts NUL-padded", ZynValue(ZynString(u"ABC")), ZynValue(ZynString(u"12")),
       std::string("ABC\0\0\0\0\0", 8), std::string("12\0\0\0\0\0\0", 8)},
      // PutTime takes any other value as its text, which is empty for an integer.
      {"integer time", ZynValue(ZynString(u"")), ZynValue(42), std::string(8, '\0'),
       std::string(8, '\0')},
  };
  for (const Case& c : cases) {
    BmhParser p;
    p.refresh(image(Bmh{}, 546, 1208), 546, 1208);
    p.field(B::putDate)->setValue(c.date);
    p.field(B::putTime)->setValue(c.time);
    const auto out = p.write(546, 1208);
    EXPECT_EQ(textAt(out, 64, 8), c.writtenDate) << c.what;
    EXPECT_EQ(textAt(out, 72, 8), c.writtenTime) << c.what;
  }
  BmhParser p;
  p.refresh(image(Bmh{}, 546, 1208), 546, 1208);
  p.field(B::putApplName)->setValue(ZynString(u"APP"));
  EXPECT_EQ(textAt(p.write(546, 1208), 36, 28), "APP" + std::string(25, ' '));
}

TEST(ZynVxSapParser, APasswordNeverReachesAnInsertOrTrace) {
  struct Case {
    const char* what;
    ZynValue password;
    std::string secret;
    std::uint32_t nested;
  };
  // Each value makes the write fail for a different reason, so the masking is checked on each of
  // these paths. The number 4711 matters because a value of the wrong type could still be turned
  // into text for the message.
  const Case cases[] = {
      // The Euro sign has no byte in code page 819.
      {"not convertible", ZynValue(ZynString(u"s3cr\u20ac7")), "s3cr",
       ZynHostMessages::ConversionFailed},
      {"not a character value", ZynValue(4711), "4711", ZynHostMessages::WrongValueType},
      {"null", ZynValue::null(ZynValue::Character), "", ZynHostMessages::ValueNotValid},
  };
  for (const Case& c : cases) {
    // Set before the parser is made, so that construction, refresh and write are all logged at
    // this level.
    test::ScopedLogLevel level(4);
    SapParser p;
    p.refresh(image(Sap{}, 546, 819), 546, 819);
    test::parseAll(p.root());
    p.field(S::password)->setValue(c.password);
    try {
      p.write(546, 819);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.what;
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstWriting) << c.what;
      ASSERT_EQ(e.inserts().size(), 4u) << c.what;
      EXPECT_EQ(e.inserts()[1].text, "Password") << c.what;
      // The third insert is the place of the field's value; a password is replaced by a fixed mask
      // that does not reveal its length.
      EXPECT_EQ(e.inserts()[2].text, "********") << c.what;
      ASSERT_NE(e.nested(), nullptr) << c.what;
      EXPECT_EQ(e.nested()->number(), c.nested) << c.what;
    }
    const std::string logged = everythingLogged();
    // Shows that the failure did reach the log; without it the searches below would also pass on
    // an empty log.
    EXPECT_NE(logged.find("********"), std::string::npos) << c.what;
    // An empty text is found at position 0 of any string, so the null case has to skip this
    // search.
    if (!c.secret.empty()) {
      EXPECT_EQ(logged.find(c.secret), std::string::npos) << c.what;
    }
    // Nor was the password read in: the original one is nowhere either.
    EXPECT_EQ(logged.find("Hunter2"), std::string::npos) << c.what;
  }

  // Other fields keep their value in the insert.
  SapParser p;
  p.refresh(image(Sap{}, 546, 819), 546, 819);
  // The same wrong type as in the password case, but in a field that is not masked, so the value
  // has to appear.
  p.field(S::userId)->setValue(ZynValue(4711));
  try {
    p.write(546, 819);
    FAIL();
  } catch (const ZynParserException& e) {
    EXPECT_EQ(e.inserts().at(2).text, "4711");
  }
}

TEST(ZynVxSapParser, ParseFailuresOfSapCarryNoBitStreamButThoseOfBmhDo) {
  {
    test::ScopedLogLevel level(4);
    SapParser p;
    auto bytes = image(Sap{}, 546, 1208);
    // Offset 100 is the fifth byte of the password, which spans 96 to 103. The four bytes before
    // it stay intact and are what the search for "Hunt" looks for.
    bytes[100] = 0xFF;  // the password's bytes are no UTF-8
    p.refresh(bytes, 546, 1208);
    try {
      test::parseAll(p.root());
      FAIL();
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstParsing);
      // One insert fewer than for the BMH header below, whose third insert is the header in
      // hexadecimal.
      ASSERT_EQ(e.inserts().size(), 3u);
      EXPECT_EQ(e.inserts()[0].text, "VXSAPH");
      EXPECT_EQ(e.inserts()[1].text, "Password");
      ASSERT_NE(e.nested(), nullptr);
      EXPECT_EQ(e.nested()->number(), ZynHostMessages::ConversionFailed);
    }
    // Nine elements, Version to UserId, precede Password in the tree.
    EXPECT_EQ(p.parser.fieldCounter(), 9);
    // "Hunt" in hexadecimal: no trace item carries the header's bytes.
    EXPECT_EQ(everythingLogged().find("48756E74"), std::string::npos);
  }
  BmhParser p;
  auto bytes = image(Bmh{}, 546, 1208);
  // The fifth byte of PutApplName, which starts at 36.
  bytes[40] = 0xFF;
  p.refresh(bytes, 546, 1208);
  try {
    test::parseAll(p.root());
    FAIL();
  } catch (const ZynParserException& e) {
    ASSERT_EQ(e.inserts().size(), 4u);
    EXPECT_EQ(e.inserts()[0].text, "VXBMH");
    EXPECT_EQ(e.inserts()[1].text, "PutApplName");
    EXPECT_EQ(e.inserts()[2].text.substr(0, 8), "424d4820");  // "BMH "
  }
  // A date whose bytes are no text at all is no date fallback either.
  BmhParser q;
  bytes = image(Bmh{}, 546, 1208);
  // The third byte of PutDate, which starts at 64. Falling back to text needs characters that can
  // be converted, so here the parse fails instead.
  bytes[66] = 0xFF;
  q.refresh(bytes, 546, 1208);
  try {
    test::parseAll(q.root());
    FAIL();
  } catch (const ZynParserException& e) {
    EXPECT_EQ(e.inserts().at(1).text, "PutDate");
  }
}

}  // namespace
