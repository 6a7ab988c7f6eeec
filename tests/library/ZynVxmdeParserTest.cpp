/*
 * Exercises ZynVxmdeParser on a 72-byte VXMDE header: bytes are read into a tree of a root and ten
 * fields, fields are changed or detached, and the tree is written back. The expected bytes are
 * built by image() from an Mde, without the parser. Which path a write takes matters throughout:
 * an untouched tree written in the coding it was read in gives back the same bytes, while a
 * changed field or another encoding or code page makes the writer rebuild the header from the
 * tree. The second half uses that difference to pin down which Version a rebuild accepts.
 */
#include <gtest/gtest.h>

#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxmdeParser.hpp"

namespace {

using Element = ZynSyntaxElement;
using test::HeaderImage;
using C = ZynVxConstants::VxmdeParser;

// The low half, 0x1718, is 5912 in decimal; the top bit carries the severity.
constexpr std::uint32_t kWox5912 = 0x80001718u;  // warning

// The header's values before encoding. They are chosen to be recognisable in the dump: msgFlags
// 0x18 prints as 24, and groupId as 24 times 47.
struct Mde : test::StandardFields {
  Mde() : StandardFields(2, 72, 0) {}
  std::vector<std::uint8_t> groupId = std::vector<std::uint8_t>(24, 0x47);
  std::int32_t msgSeqNumber = 3;
  std::int32_t offset = 4096;
  std::int32_t msgFlags = 0x18;
  std::int32_t originalLength = 10000;
};

// headerEncoding and ccsid say how the header itself is coded; m.encoding and m.ccsid are merely
// values stored in it, so the two pairs may differ. groupId goes in as raw bytes and is the same
// in every coding.
std::vector<std::uint8_t> image(const Mde& m, std::int32_t headerEncoding, std::int32_t ccsid,
                                const char16_t* structId = u"MDE ") {
  HeaderImage h = test::standardStart(structId, m, headerEncoding, ccsid);
  h.bytes(m.groupId)
      .int32(m.msgSeqNumber, headerEncoding)
      .int32(m.offset, headerEncoding)
      .int32(m.msgFlags, headerEncoding)
      .int32(m.originalLength, headerEncoding);
  return h.data();
}

using MdeParser = test::HeaderParser<ZynVxmdeParser>;

// The parser refreshed with the header in UTF-8, little-endian.
std::unique_ptr<MdeParser> refreshed(const Mde& m = Mde{}) {
  return MdeParser::refreshedFrom(image(m, 546, 1208), 546, 1208);
}

// Every field read and written back by hand, in both byte orders and in ASCII and EBCDIC.
TEST(ZynVxmdeParser, ParsesTenElementsAndWritesThemBackInEveryCoding) {
  // The dump is the same for the four codings, since Encoding 273 and CodedCharSetId 500 are
  // contents of the header and not the coding it is read in.
  for (const test::Coding c : {test::Coding{546, 1208}, test::Coding{273, 500},
                               test::Coding{273, 819}, test::Coding{546, 37}}) {
    SCOPED_TRACE(c.ccsid);
    const auto bytes = image(Mde{}, c.encoding, c.ccsid);
    const auto p = MdeParser::refreshedFrom(bytes, c.encoding, c.ccsid);
    EXPECT_EQ(p->parser.bitStream().length(), 72u);
    EXPECT_EQ(test::dumpTree(p->root()),
              "VXMDE [01000000]\n"
              "  Version [03000000] INTEGER=2\n"
              "  Format [03000000] CHARACTER=VXSTR   \n"
              "  Encoding [03000000] INTEGER=273\n"
              "  CodedCharSetId [03000000] INTEGER=500\n"
              "  Flags [03000000] INTEGER=0\n"
              "  GroupId [03000000] BLOB=474747474747474747474747474747474747474747474747\n"
              "  MsgSeqNumber [03000000] INTEGER=3\n"
              "  Offset [03000000] INTEGER=4096\n"
              "  MsgFlags [03000000] INTEGER=24\n"
              "  OriginalLength [03000000] INTEGER=10000\n");
    EXPECT_EQ(test::writeBranch(p->parser, c.encoding, c.ccsid), bytes);

    // The change forces a rebuild, so from here the writer's own layout is compared and not a copy
    // of what was read.
    p->field(C::iOffsetName)->setValue(ZynValue(8192));
    Mde changed;
    changed.offset = 8192;
    EXPECT_EQ(test::writeBranch(p->parser, c.encoding, c.ccsid),
              image(changed, c.encoding, c.ccsid));
  }
}

// StrucLength is tried right, zero, and at 500, which is more than the 200 bytes supplied. The
// parser takes 72 each time and leaves the other 128 bytes for whatever follows.
TEST(ZynVxmdeParser, Takes72BytesWhateverStrucLengthSays) {
  for (const std::int32_t strucLength : {72, 0, 500}) {
    Mde m;
    m.strucLength = strucLength;
    auto bytes = image(m, 546, 1208);
    bytes.resize(200, 0x41);
    MdeParser p;
    EXPECT_EQ(p.refresh(bytes, 546, 1208), 72);
    EXPECT_EQ(p.parser.bitStream().length(), 72u);
    // The root and its ten fields.
    EXPECT_EQ(test::parseAll(p.root()), 11);
    // Rebuilt from the tree, StrucLength is 72 again.
    p.field(C::iFlagsName)->setValue(ZynValue(0));
    m.strucLength = 72;
    // Flags was 0 already, so setting it to 0 counts as a change although the value is the same;
    // that is what replaces a StrucLength of 0 or 500 by 72.
    EXPECT_EQ(test::writeBranch(p.parser, 546, 1208), image(m, 546, 1208));
  }
}

TEST(ZynVxmdeParser, AnotherVersionIsParsedAndCopiedButNotRebuilt) {
  Mde m;
  m.version = 1;
  const auto bytes = image(m, 546, 1208);
  {
    MdeParser p;
    p.refresh(bytes, 546, 1208);
    test::parseAll(p.root());
    EXPECT_EQ(p.field(C::version)->value().integerValue(), 1);
    // Same encoding, same code page and no change: the bytes are copied, and the Version is not
    // looked at.
    EXPECT_EQ(test::writeBranch(p.parser, 546, 1208), bytes);
  }
  struct Rebuild {
    const char* what;
    bool change;
    int encoding, ccsid;
  };
  // Three separate reasons for a rebuild. In the last two the tree is untouched and just one half
  // of the coding differs from 546 and 1208.
  for (const Rebuild r :
       {Rebuild{"changed", true, 546, 1208}, Rebuild{"encoding", false, 273, 1208},
        Rebuild{"ccsid", false, 546, 819}}) {
    MdeParser p;
    p.refresh(bytes, 546, 1208);
    // Flags is changed and not Version, so the refusal comes from the Version 1 that was read.
    if (r.change) p.field(C::iFlagsName)->setValue(ZynValue(1));
    try {
      test::writeBranch(p.parser, r.encoding, r.ccsid);
      ADD_FAILURE() << r.what;
    } catch (const ZynParserException& e) {
      // Raised for the Version element itself: it passes the writer's catch as it is.
      EXPECT_EQ(e.number(), kWox5912) << r.what;
      ASSERT_EQ(e.inserts().size(), 3u) << r.what;
      EXPECT_EQ(e.inserts()[0].text, "VXMDE");
      EXPECT_EQ(e.inserts()[1].text, "Version");
      EXPECT_EQ(e.inserts()[2].text, "1");
      EXPECT_EQ(e.nested(), nullptr) << r.what;
    }
  }
  // Setting Version to 2 both marks the tree as changed and makes it acceptable, so the same
  // header can now be rebuilt.
  MdeParser p;
  p.refresh(bytes, 546, 1208);
  p.field(C::version)->setValue(ZynValue(2));
  m.version = 2;
  EXPECT_EQ(test::writeBranch(p.parser, 546, 1208), image(m, 546, 1208));
}

TEST(ZynVxmdeParser, OriginalLengthIsTakenWithoutChecks) {
  auto p = refreshed();
  p->field(C::iOriginalLengthName)->setValue(ZynValue(-5));
  auto out = test::writeBranch(p->parser, 546, 1208);
  // OriginalLength is the last integer, bytes 68 to 71. -5 is 0xFFFFFFFB, which in little-endian
  // order is FB FF FF FF.
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 68, out.end()),
            (std::vector<std::uint8_t>{0xFB, 0xFF, 0xFF, 0xFF}));
  // Neither a null nor another kind is refused; they give the host's integer of them.
  for (const ZynValue& v : {ZynValue::null(ZynValue::Integer), ZynValue(u"12")}) {
    p->field(C::iOriginalLengthName)->setValue(v);
    out = test::writeBranch(p->parser, 546, 1208);
    EXPECT_EQ(zynVxReadInt32(out.data() + 68, 546), v.integerValue());
  }
}

TEST(ZynVxmdeParser, ABranchWithoutFieldsIsWrittenWithTheDefaults) {
  // 1047 differs from the 1208 the header is read in and the 500 it is written in, so finding it
  // in the output shows that it came from the host default.
  test::DefaultCcsid defaultCcsid(1047);
  auto p = refreshed();
  test::parseAll(p->root());
  for (const ZynConstText* name : {&C::encoding, &C::codedCharSetId, &C::format, &C::iGroupIdName,
                                   &C::iMsgSeqNumberName, &C::iOriginalLengthName})
    p->field(*name)->detach();
  Mde expected;
  // The default is 546 even though this write uses 273: a missing Encoding is not filled in from
  // the write's own encoding.
  expected.encoding = 546;
  expected.ccsid = 1047;  // no element: 0, the host default
  expected.format = u"";  // eight blanks
  expected.groupId.assign(24, 0);
  expected.msgSeqNumber = 1;
  expected.originalLength = -1;
  EXPECT_EQ(test::writeBranch(p->parser, 273, 500), image(expected, 273, 500));
}

TEST(ZynVxmdeParser, NineIntegersFollowTheWritesEncoding) {
  Mde m;
  // Four different bytes, so a swap that is left out or done by halves shows up.
  m.flags = 0x01020304;
  auto p = refreshed(m);
  p->field(C::iFlagsName)->setValue(ZynValue(0x01020304));  // changed: rebuilt
  const auto big = test::writeBranch(p->parser, 273, 1208);
  const auto little = image(m, 546, 1208);
  // The offsets of the nine integers. Flags at 28 is 01 02 03 04 in big and 04 03 02 01 in little,
  // so byte i of one is byte 3 - i of the other.
  for (const std::size_t at : {4u, 8u, 12u, 16u, 28u, 56u, 60u, 64u, 68u})
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(big[at + i], little[at + 3 - i]) << at;
  EXPECT_EQ(std::vector<std::uint8_t>(big.begin() + 8, big.begin() + 12),
            (std::vector<std::uint8_t>{0, 0, 0, 72}));
  // Format at 20 to 27 and GroupId at 32 to 55 are not integers and must come out the same in both
  // byte orders.
  EXPECT_EQ(std::vector<std::uint8_t>(big.begin() + 20, big.begin() + 28),
            std::vector<std::uint8_t>(little.begin() + 20, little.begin() + 28));
  EXPECT_EQ(std::vector<std::uint8_t>(big.begin() + 32, big.begin() + 56),
            std::vector<std::uint8_t>(little.begin() + 32, little.begin() + 56));
}

TEST(ZynVxmdeParser, NextParserCodedCharSetIdGivesZeroForAbsentOrZero) {
  Mde m;
  m.ccsid = 0;
  m.encoding = 785;
  // The three answers follow the tree as it stands at the time of the call: a value set or an
  // element detached after refresh shows in the next call. The class name comes back without
  // Format's trailing blanks.
  auto p = refreshed(m);
  EXPECT_EQ(p->parser.nextParserClassName(), ZynString(u"VXSTR"));
  EXPECT_EQ(p->parser.nextParserEncoding(), 785);
  EXPECT_EQ(p->parser.nextParserCodedCharSetId(), 0);
  p->field(C::codedCharSetId)->setValue(ZynValue(437));
  EXPECT_EQ(p->parser.nextParserCodedCharSetId(), 437);
  p->field(C::codedCharSetId)->detach();
  p->field(C::encoding)->detach();
  EXPECT_EQ(p->parser.nextParserCodedCharSetId(), 0);
  EXPECT_EQ(p->parser.nextParserEncoding(), 0);
}

}  // namespace

// ---- The Version the writer accepts, by the parser's public operations alone ----

namespace {

// A version 2 image of the layout's own values, little-endian, with the Version given.
std::vector<std::uint8_t> mdeOfVersion(std::int32_t version) {
  auto bytes = test::Image(ZynVxmdeParser::headerLayout(), test::Coding{546, 1208}).bytes();
  // Overwrites bytes 4 to 7, lowest byte first: 3 gives 03 00 00 00 and -1 gives FF FF FF FF. The
  // cast to unsigned keeps the shift well defined for negative versions.
  for (std::size_t i = 0; i < 4; ++i)
    bytes[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(version) >> (8 * i));
  return bytes;
}

// The caller must make sure that the write is a rebuild, by an encoding other than the one read or
// by a changed field; a plain copy would not throw. The null nested() shows that the error was
// raised for Version directly and not wrapped.
void expectVersionRefused(test::HeaderParser<ZynVxmdeParser>& p, int encoding,
                          std::int32_t version) {
  try {
    p.write(encoding, 1208);
    ADD_FAILURE() << version;
  } catch (const ZynParserException& e) {
    EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstWriting) << version;
    ASSERT_EQ(e.inserts().size(), 3u) << version;
    EXPECT_EQ(e.inserts()[0].text, "VXMDE");
    EXPECT_EQ(e.inserts()[1].text, "Version");
    EXPECT_EQ(e.inserts()[2].text, std::to_string(version));
    EXPECT_EQ(e.nested(), nullptr) << version;
  }
}

// Any Version but 2, above or below it, is refused by a rebuild; a byte copy keeps it.
class ZynVxmdeWrittenVersion : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ZynVxmdeWrittenVersion, OnlyVersion2IsRebuilt) {
  const std::int32_t version = GetParam();
  const auto bytes = mdeOfVersion(version);
  test::HeaderParser<ZynVxmdeParser> read;
  read.refresh(bytes, 546, 1208);
  EXPECT_EQ(read.field(C::version)->value().integerValue(), version);
  EXPECT_EQ(read.write(546, 1208), bytes);
  // Encoding 273 is what forces the rebuild here. The refused write leaves the parser usable, as
  // the next two lines rely on.
  expectVersionRefused(read, 273, version);
  read.field(C::version)->setValue(ZynValue(2));
  EXPECT_EQ(read.write(546, 1208), mdeOfVersion(2));

  // The other way round: a good Version is read and a bad one set, so even the encoding that was
  // read, 546, leads to a rebuild.
  test::HeaderParser<ZynVxmdeParser> set;
  set.refresh(mdeOfVersion(2), 546, 1208);
  set.field(C::version)->setValue(ZynValue(version));
  expectVersionRefused(set, 546, version);
}

// Both neighbours of 2 and both ends of the 32-bit range; 2 itself is left out as it would not be
// refused.
INSTANTIATE_TEST_SUITE_P(ZynVxmdeWriting, ZynVxmdeWrittenVersion,
                         ::testing::Values(3, 4, INT32_MAX, 1, 0, -1, INT32_MIN));

}  // namespace
