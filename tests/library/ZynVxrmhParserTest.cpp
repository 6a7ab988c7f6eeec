/*
 * Exercises ZynVxrmhParser on a VXRMH header: a fixed part of 108 bytes, then up to four strings,
 * each located by a length and an offset in the fixed part. Rmh holds the values, image() lays
 * them out as the writer is expected to, and putInt() then damages or rearranges single integers
 * to get headers that image() would not build. The tests refresh a parser from such bytes, look at
 * or change the tree, and compare what it writes. Reading accepts strings anywhere inside the
 * stated StrucLength, whereas a rebuild packs them again, so lengths, offsets and StrucLength may
 * all differ from those read.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxrmhParser.hpp"

namespace {

using Element = ZynSyntaxElement;
using test::HeaderImage;
using C = ZynVxConstants::VxrmhParser;

constexpr std::uint32_t kWox6109 = zynMessageNumber(ZynSeverity::Error, 6109);
constexpr std::uint32_t kWox6118 = zynMessageNumber(ZynSeverity::Error, 6118);

// StrucLength is what the image lays out.
struct Rmh : test::StandardFields {
  // Version 1, StrucLength 0 until image() works it out, and Flags 1.
  Rmh() : StandardFields(1, 0, 1) {}
  const char16_t* objectType = u"FILE";
  std::uint8_t instanceByte = 0x5C;
  // SrcEnv, SrcName, DestEnv, DestName; an empty one takes no bytes.
  std::array<const char16_t*, 4> strings{u"env1", u"/data/in/orders.txt", u"", u"QUEUE"};
  std::int32_t dataLogicalLength = 4096;
  std::int32_t dataLogicalOffset = 8;
  std::int32_t dataLogicalOffset2 = 0;
};

// The header as the writer lays it out: the strings right after the fixed part, one after the
// other, each located by its length and offset (0 and 0 when empty).
std::vector<std::uint8_t> image(const Rmh& r, std::int32_t headerEncoding, std::int32_t ccsid,
                                const char16_t* structId = u"RMH ") {
  // The strings are converted before anything is laid out, because lengths and offsets count bytes
  // in the target code page and StrucLength, near the start, needs their total. The defaults in
  // UTF-8 give 108 + 4 + 19 + 0 + 5 = 136.
  ZynConverterCPP* converter = ZynConverter::setCodepage(ccsid, 0);
  std::array<std::string, 4> strings;
  std::int32_t total = ZynVxrmhParser::kFixedLength;
  for (std::size_t i = 0; i < 4; ++i) {
    strings[i] = converter->fromUnicode(ZynString(r.strings[i]));
    total += static_cast<std::int32_t>(strings[i].size());
  }
  // A copy of the standard fields, so that StrucLength can be filled in while r stays as the
  // caller passed it.
  test::StandardFields start = r;
  start.strucLength = total;
  HeaderImage h = test::standardStart(structId, start, headerEncoding, ccsid);
  // ObjectType is padded to 8 bytes with NULs, unlike Format, which is padded with blanks.
  h.text(ZynString(r.objectType), 8, ccsid, u'\0').fill(24, r.instanceByte);
  // For the defaults in UTF-8 the pairs become 4 at 108, 19 at 112, 0 at 0 and 5 at 131. An empty
  // string does not move the position, so DestName follows SrcName directly.
  std::int32_t at = ZynVxrmhParser::kFixedLength;
  for (const std::string& s : strings) {
    const auto length = static_cast<std::int32_t>(s.size());
    h.int32(length, headerEncoding).int32(length ? at : 0, headerEncoding);
    at += length;
  }
  h.int32(r.dataLogicalLength, headerEncoding)
      .int32(r.dataLogicalOffset, headerEncoding)
      .int32(r.dataLogicalOffset2, headerEncoding);
  for (const std::string& s : strings) h.bytes(std::vector<std::uint8_t>(s.begin(), s.end()));
  return h.data();
}

std::int32_t intAt(const std::vector<std::uint8_t>& bytes, std::size_t at, int encoding) {
  return zynVxReadInt32(bytes.data() + at, encoding);
}
// Replaces four bytes in place and adjusts nothing else: a test that moves or adds strings has to
// patch StrucLength as well. The encoding must be the one the image was built with.
void putInt(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value, int encoding) {
  zynVxWriteInt32(bytes.data() + at, value, encoding);
}

using RmhParser = test::HeaderParser<ZynVxrmhParser>;

using test::Coding;

class ZynVxrmhCodings : public ::testing::TestWithParam<Coding> {};

TEST_P(ZynVxrmhCodings, ParsesFourteenElementsAndRoundTrips) {
  const Coding c = GetParam();
  RmhParser p;
  const auto bytes = image(Rmh{}, c.encoding, c.ccsid);
  // The default strings take one byte per character in each of the three code pages used, so one
  // size fits them.
  ASSERT_EQ(bytes.size(), 108u + 4 + 19 + 5);
  EXPECT_EQ(p.refresh(bytes, c.encoding, c.ccsid), static_cast<int>(bytes.size()));
  std::string instanceId;
  for (int i = 0; i < 24; ++i) instanceId += "5C";
  // StrucLength and the string lengths and offsets have no elements of their own, and an empty
  // string still gets one, as DestEnv shows.
  EXPECT_EQ(test::dumpTree(p.root()),
            "VXRMH [01000000]\n"
            "  Version [03000000] INTEGER=1\n"
            "  Format [03000000] CHARACTER=VXSTR   \n"
            "  Encoding [03000000] INTEGER=273\n"
            "  CodedCharSetId [03000000] INTEGER=500\n"
            "  Flags [03000000] INTEGER=1\n"
            "  ObjectType [03000000] CHARACTER=FILE\n"
            "  ObjectInstanceId [03000000] BLOB=" +
                instanceId +
                "\n"
                "  SrcEnv [03000000] CHARACTER=env1\n"
                "  SrcName [03000000] CHARACTER=/data/in/orders.txt\n"
                "  DestEnv [03000000] CHARACTER=\n"
                "  DestName [03000000] CHARACTER=QUEUE\n"
                "  DataLogicalLength [03000000] INTEGER=4096\n"
                "  DataLogicalOffset [03000000] INTEGER=8\n"
                "  DataLogicalOffset2 [03000000] INTEGER=0\n");
  EXPECT_TRUE(p.root()->hasFlags(Element::FirstChildParsed | Element::AllChildrenParsed));
  // Nothing has been changed and the coding is the one read, so the bytes come back as they were.
  EXPECT_EQ(p.write(c.encoding, c.ccsid), bytes);

  // Rebuilt: the strings are laid out again after the fixed part, here and in another coding.
  p.field(C::iFlagsName)->setValue(ZynValue(2));
  Rmh changed;
  changed.flags = 2;
  EXPECT_EQ(p.write(c.encoding, c.ccsid), image(changed, c.encoding, c.ccsid));
  // Picks a code page that differs from the current one in each case; from 273 and 819 just the
  // code page changes, in the other two cases the byte order does too.
  const Coding other = c.ccsid == 500 ? Coding{546, 1208} : Coding{273, 500};
  EXPECT_EQ(p.write(other.encoding, other.ccsid), image(changed, other.encoding, other.ccsid));
}

INSTANTIATE_TEST_SUITE_P(ZynVxrmh, ZynVxrmhCodings,
                         ::testing::Values(Coding{546, 1208}, Coding{273, 500}, Coding{273, 819}));

TEST(ZynVxrmhParser, AFixedPartAloneHasFourEmptyStrings) {
  RmhParser p;
  Rmh r;
  r.strings = {u"", u"", u"", u""};
  const auto bytes = image(r, 546, 1208);
  ASSERT_EQ(bytes.size(), 108u);
  EXPECT_EQ(p.refresh(bytes, 546, 1208), 108);
  // The root and its fourteen fields; the four empty strings count.
  EXPECT_EQ(test::parseAll(p.root()), 15);
  for (const ZynConstText* name :
       {&C::iSrcEnvName, &C::iSrcNameName, &C::iDestEnvName, &C::iDestNameName})
    EXPECT_EQ(p.field(*name)->value(), ZynValue(ZynString(u"")));
  // Flags is 1 already, so the output must equal the input, with 0 for the lengths and offsets of
  // the empty strings.
  p.field(C::iFlagsName)->setValue(ZynValue(1));
  EXPECT_EQ(p.write(546, 1208), bytes);
}

TEST(ZynVxrmhParser, TakesTheStrucLengthItStatesAndLeavesTheRest) {
  RmhParser p;
  Rmh r;
  // 22 letters after the fixed part make StrucLength 130. As SrcEnv is empty, SrcName starts at
  // 108.
  r.strings = {u"", u"ABCDEFGHIJKLMNOPQRSTUV", u"", u""};
  auto bytes = image(r, 546, 819);
  ASSERT_EQ(intAt(bytes, 8, 546), 130);
  ASSERT_EQ(intAt(bytes, 76, 546), 108);
  bytes.insert(bytes.end(), 70, 'x');  // what follows the header
  EXPECT_EQ(p.refresh(bytes, 546, 819), 130);
  EXPECT_EQ(p.parser.bitStream().length(), 130u);
  EXPECT_EQ(p.field(C::iSrcNameName)->value().characterValue(),
            ZynString(u"ABCDEFGHIJKLMNOPQRSTUV"));
  // The 70 bytes after the header are not part of what is written.
  EXPECT_EQ(p.write(546, 819), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 130));
}

TEST(ZynVxrmhParser, StringsAnywhereInsideTheHeaderAreRead) {
  // A sender may leave a gap, overlap strings or point a zero length anywhere.
  RmhParser p;
  Rmh r;
  r.strings = {u"", u"", u"", u""};
  auto bytes = image(r, 273, 500);
  // The tail is converted to code page 500 because the strings are read in the header's own code
  // page. Its 9 bytes take up 108 to 116.
  const std::string tail = ZynConverter::setCodepage(500, 0)->fromUnicode(ZynString(u"..GAPNAME"));
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  // StrucLength has to grow from 108 to 117 with the tail, since a string ending past it is
  // refused.
  putInt(bytes, 8, 117, 273);
  putInt(bytes, 72, 7, 273);  // SrcName "GAPNAME" after a 2-byte gap
  putInt(bytes, 76, 110, 273);
  // GAPNAME starts at 110, so its fourth letter is at 113, and NAME ends at 117 just as SrcName
  // does.
  putInt(bytes, 88, 4, 273);  // DestName "NAME", inside SrcName
  putInt(bytes, 92, 113, 273);
  putInt(bytes, 84, -5, 273);  // DestEnv: length 0, the offset is never used
  EXPECT_EQ(p.refresh(bytes, 273, 500), 117);
  EXPECT_EQ(p.field(C::iSrcNameName)->value().characterValue(), ZynString(u"GAPNAME"));
  EXPECT_EQ(p.field(C::iDestNameName)->value().characterValue(), ZynString(u"NAME"));
  EXPECT_EQ(p.field(C::iDestEnvName)->value().characterValue(), ZynString(u""));
}

TEST(ZynVxrmhParser, WriterPatchesLengthsOffsetsAndStrucLength) {
  struct Case {
    int encoding;
    int ccsid;
    std::string destName;  // as written
  };
  // One string, read in UTF-8, in three output code pages. In UTF-16 it takes 10 bytes, high byte
  // first even though the integers are little-endian: the encoding orders integers, not text. The
  // explicit 10 is needed because the literal contains NULs.
  const Case cases[] = {
      {546, 819, "QUEUE"},
      {273, 819, "QUEUE"},
      {546, 500, "\xD8\xE4\xC5\xE4\xC5"},
      {546, 1200, std::string("\0Q\0U\0E\0U\0E", 10)},
  };
  for (const Case& c : cases) {
    RmhParser p;
    p.refresh(image(Rmh{}, 546, 1208), 546, 1208);
    test::parseAll(p.root());
    // One string is set empty and two have no element at all; both must end up as length 0 and
    // offset 0.
    p.field(C::iSrcEnvName)->setValue(ZynString(u""));
    p.field(C::iSrcNameName)->detach();
    p.field(C::iDestEnvName)->detach();
    const auto out = p.write(c.encoding, c.ccsid);
    const auto length = static_cast<std::int32_t>(108 + c.destName.size());
    ASSERT_EQ(out.size(), static_cast<std::size_t>(length)) << c.ccsid;
    EXPECT_EQ(intAt(out, 8, c.encoding), length);
    // Length and offset of SrcEnv, SrcName, DestEnv and DestName, from byte 64 on. With the other
    // three empty, DestName moves up from 131 to 108, the end of the fixed part; its length is at
    // byte 88.
    const std::int32_t pairs[8] = {0,  0, 0, 0, 0, 0, static_cast<std::int32_t>(c.destName.size()),
                                   108};
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(intAt(out, 64 + 4 * static_cast<std::size_t>(i), c.encoding), pairs[i])
          << c.encoding << "/" << c.ccsid << " integer " << i;
    EXPECT_EQ(std::string(out.begin() + 108, out.end()), c.destName) << c.ccsid;
  }
}

TEST(ZynVxrmhParser, StringsInAnotherCodedCharSet) {
  // Lengths count bytes: read in UTF-8, written in Latin-1 and in UTF-16 they take others.
  RmhParser p;
  Rmh r;
  r.strings = {u"Z\u00fcrich", u"", u"\u00e9t\u00e9", u"Q1"};
  const auto utf8 = image(r, 546, 1208);
  ASSERT_EQ(intAt(utf8, 64, 546), 7);
  p.refresh(utf8, 546, 1208);
  EXPECT_EQ(p.field(C::iSrcEnvName)->value().characterValue(), ZynString(u"Z\u00fcrich"));
  EXPECT_EQ(p.field(C::iDestEnvName)->value().characterValue(), ZynString(u"\u00e9t\u00e9"));

  const auto latin1 = p.write(273, 819);
  EXPECT_EQ(latin1, image(r, 273, 819));
  EXPECT_EQ(intAt(latin1, 64, 273), 6);
  EXPECT_EQ(intAt(latin1, 80, 273), 3);
  // DestEnv follows the 6 bytes of SrcEnv: 108 + 6 = 114. With the length of 7 that was read it
  // would be off by one.
  EXPECT_EQ(intAt(latin1, 84, 273), 114);
  EXPECT_EQ(intAt(latin1, 8, 273), 108 + 6 + 3 + 2);

  const auto utf16 = p.write(546, 1200);
  // Two bytes per character: 12, 6 and 4 bytes, so DestName starts at 126 and the header ends at
  // 130.
  EXPECT_EQ(intAt(utf16, 64, 546), 12);
  EXPECT_EQ(intAt(utf16, 88, 546), 4);
  EXPECT_EQ(intAt(utf16, 92, 546), 108 + 12 + 6);
  EXPECT_EQ(utf16.size(), 108u + 12 + 6 + 4);

  // The output code page 0 is the local one.
  const auto local = p.write(546, 0);
  // The local code page gives the same string bytes as the UTF-8 that was read: 7 + 5 + 2 = 14 of
  // them after the fixed part.
  EXPECT_EQ(std::vector<std::uint8_t>(local.begin() + 108, local.end()),
            std::vector<std::uint8_t>(utf8.begin() + 108, utf8.end()));
}

TEST(ZynVxrmhParser, RefreshRefusals) {
  // change edits a fresh 136-byte image. The third insert is the offending number, and a fourth
  // names the string when the fault lies in one and not in StrucLength itself.
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    std::uint32_t number;
    std::vector<std::string> inserts;
  };
  // The numbers follow from the default layout. SrcName starts at 112, so a length of 25 makes it
  // end at 137, one past the header; with its real 19 it ends at 131, which is too far once
  // StrucLength says 130. DestName, ending at 136, would not fit then either, but SrcName is the
  // one reported. A negative length or offset is reported as it stands.
  const Case cases[] = {
      {"StrucLength beyond the buffer",
       [](auto& b) { putInt(b, 8, 137, 546); },
       kWox6118,
       {"VXRMH", "VXHREF", "137"}},
      {"negative StrucLength",
       [](auto& b) { putInt(b, 8, -1, 546); },
       kWox6118,
       {"VXRMH", "VXHREF", "-1"}},
      {"StrucLength below the fixed part",
       [](auto& b) {
         putInt(b, 8, 100, 546);
         // Clears the eight length and offset integers, so the strings are empty and StrucLength
         // 100, below 108, is left as the one thing to refuse.
         for (std::size_t at = 64; at < 96; at += 4) putInt(b, at, 0, 546);
       },
       kWox6118,
       {"VXRMH", "VXHREF", "100"}},
      {"string past StrucLength",
       [](auto& b) { putInt(b, 72, 25, 546); },
       kWox6118,
       {"VXRMH", "VXHREF", "137", "SrcName"}},
      {"strings past a shorter StrucLength",
       [](auto& b) { putInt(b, 8, 130, 546); },
       kWox6118,
       {"VXRMH", "VXHREF", "131", "SrcName"}},
      {"negative length",
       [](auto& b) { putInt(b, 64, -4, 546); },
       kWox6118,
       {"VXRMH", "VXHREF", "-4", "SrcEnv"}},
      {"negative offset",
       [](auto& b) { putInt(b, 92, -2, 546); },
       kWox6118,
       {"VXRMH", "VXHREF", "-2", "DestName"}},
      {"offset and length that overflow 32 bits",
       [](auto& b) {
         // The sum is 4294967264. Kept in a signed 32-bit integer it would wrap to -32 and seem to
         // lie inside the header, so the expected insert shows that the end is computed in a wider
         // type.
         putInt(b, 80, 0x7FFFFFF0, 546);
         putInt(b, 84, 0x7FFFFFF0, 546);
       },
       kWox6118,
       {"VXRMH", "VXHREF", "4294967264", "DestEnv"}},
  };
  for (const Case& c : cases) {
    Rmh r;
    r.strings = {u"env1", u"/data/in/orders.txt", u"", u"QUEUE"};
    auto bytes = image(r, 546, 1208);
    // The numbers in the cases above hold just for this size; if the default strings change, they
    // must be worked out again.
    ASSERT_EQ(bytes.size(), 136u);
    c.change(bytes);
    RmhParser p;
    try {
      p.refresh(bytes, 546, 1208);
      ADD_FAILURE() << c.what;
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), c.number) << c.what;
      std::vector<std::string> inserts;
      for (const ZynInsert& i : e.inserts()) inserts.push_back(i.text);
      EXPECT_EQ(inserts, c.inserts) << c.what;
      EXPECT_EQ(e.text(), "Invalid buffer parameters") << c.what;
    }
  }
}

TEST(ZynVxrmhParser, FixedCharacterFields) {
  RmhParser p;
  p.refresh(image(Rmh{}, 546, 1208), 546, 1208);
  p.field(C::format)->setValue(ZynString(u"VXRF1"));
  p.field(C::iObjectTypeName)->setValue(ZynString(u"BLOB"));
  const auto out = p.write(546, 819);
  // Format is filled up with blanks and ObjectType with NULs, so the second comparison needs an
  // explicit length of 8 to include them.
  EXPECT_EQ(std::string(out.begin() + 20, out.begin() + 28), "VXRF1   ");
  EXPECT_EQ(std::string(out.begin() + 32, out.begin() + 40), std::string("BLOB\0\0\0\0", 8));
}

TEST(ZynVxrmhParser, WriteFailures) {
  // The outer error says which field was being written, the nested one why. Leaving nestedInserts
  // empty limits the check to the nested number.
  struct Case {
    const char* what;
    const ZynConstText* field;
    ZynValue value;
    std::uint32_t nested;
    std::vector<std::string> nestedInserts;
  };
  // A string field takes no other kind of value: an integer or a date is refused and not turned
  // into text. The date's arguments are day, month and year, hence 2003-02-01.
  const Case cases[] = {
      {"integer SrcEnv", &C::iSrcEnvName, ZynValue(5), kWox6109, {"SrcEnv", "5"}},
      {"date DestName",
       &C::iDestNameName,
       ZynValue(ZynDate(1, 2, 2003)),
       kWox6109,
       {"DestName", "2003-02-01"}},
  };
  for (const Case& c : cases) {
    RmhParser p;
    p.refresh(image(Rmh{}, 546, 1208), 546, 1208);
    p.field(*c.field)->setValue(c.value);
    try {
      p.write(546, 1208);
      ADD_FAILURE() << c.what;
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstWriting) << c.what;
      ASSERT_EQ(e.inserts().size(), 4u) << c.what;
      EXPECT_EQ(e.inserts()[0].text, "VXRMH") << c.what;
      EXPECT_EQ(e.inserts()[1].text, ZynString(*c.field).toUtf8()) << c.what;
      ASSERT_NE(e.nested(), nullptr) << c.what;
      EXPECT_EQ(e.nested()->number(), c.nested) << c.what;
      std::vector<std::string> inserts;
      for (const ZynInsert& i : e.nested()->inserts()) inserts.push_back(i.text);
      if (!c.nestedInserts.empty()) {
        EXPECT_EQ(inserts, c.nestedInserts) << c.what;
      }
    }
  }
  // A null text is no string to append; the host's own check says so.
  RmhParser p;
  p.refresh(image(Rmh{}, 546, 1208), 546, 1208);
  // The kind is right here and just the value is missing. The error arrives with the host's own
  // number, not wrapped in ExceptionWhilstWriting as in the cases above.
  p.field(C::iSrcNameName)->setValue(ZynValue::null(ZynValue::Character));
  try {
    p.write(546, 1208);
    FAIL();
  } catch (const ZynRecoverableException& e) {
    EXPECT_EQ(e.number(), ZynHostMessages::ValueNotValid);
  }
}

TEST(ZynVxrmhParser, TheLastOfTwoElementsOfOneNameIsWritten) {
  RmhParser p;
  Rmh r;
  r.strings = {u"", u"", u"", u"FIRST"};
  p.refresh(image(r, 546, 1208), 546, 1208);
  // With the tree parsed in full beforehand, the new child comes after the DestName that was read.
  test::parseAll(p.root());
  Element* second = p.root()->createLastChild();
  second->setType(Element::NameValueType);
  second->setName(C::iDestNameName);
  second->setValue(ZynString(u"SECOND"));
  Rmh expected;
  expected.strings = {u"", u"", u"", u"SECOND"};
  EXPECT_EQ(p.write(546, 1208), image(expected, 546, 1208));
  // The values collected by one write are not left for the next one.
  second->detach();
  // With both DestName elements gone the header shrinks to its 108 fixed bytes; a SECOND
  // remembered from the previous write would show up here.
  p.field(C::iDestNameName)->detach();
  expected.strings = {u"", u"", u"", u""};
  EXPECT_EQ(p.write(546, 1208), image(expected, 546, 1208));
}

}  // namespace
