/*
 * Drives ZynVxtbhParser with header bytes built by hand and compares the element tree, the
 * returned length and the rewritten bytes with expectations built the same way. A Tbh holds field
 * values, image() turns one into bytes, refresh() reads those into a parser, and the test then
 * changes elements or writes the branch and compares it with a second image. The central rule is
 * that Version picks the layout: 164 bytes below 2, 180 bytes from 2 up. The last part checks that
 * rule again with bytes made from the parser's own layout instead of the hand-written one.
 */
#include <gtest/gtest.h>

#include "BridgeChain.hpp"
#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynHostParsers.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxTbhParser.hpp"
#include "ZynVxkbhParser.hpp"

namespace {

using Element = ZynSyntaxElement;
using test::HeaderImage;
using C = ZynVxConstants::VxtbhParser;

// Distinct values everywhere, so that a field read or written at another offset shows.
struct Tbh : test::StandardFields {
  // Version 2, StrucLength 180, Flags 1. The base supplies the rest of the standard start,
  // including Encoding 273 and CodedCharSetId 500, which the tree dump relies on.
  Tbh() : StandardFields(2, 180, 1) {}
  std::int32_t returnCode = 11;
  std::int32_t compCode = 12;
  std::int32_t reason = 13;
  // From here to outputDataLength the values equal the defaults the parser writes for absent
  // fields (273, -2, 1, -1). AbsentFieldsAreWrittenWithTheirDefaults compares against a plain Tbh,
  // so changing one of them breaks that test.
  std::int32_t uowControl = 273;
  std::int32_t getWaitInterval = -2;
  std::int32_t linkType = 1;
  std::int32_t outputDataLength = -1;
  std::int32_t facilityKeepTime = 14;
  std::int32_t adsDescriptor = 15;
  std::int32_t conversationalTask = 16;
  std::int32_t taskEndStatus = 17;
  std::uint8_t facilityByte = 0x5C;
  // The order is that of the character fields in the header, and kTextWidths runs parallel to it.
  // Texts shorter than their field are padded with NULs by image(), and the padding does not show
  // in the parsed value.
  const char16_t* texts[15] = {u"FUNC", u"ABND", u"AUTHENT", u"R1",   u"REPLYFMT",
                               u"SYS",  u"RTRN", u"TRAN",    u"LIKE", u"A",
                               u"STRT", u"CNCL", u"NEXT",    u"R2",   u"R3"};
  // These four are non-zero on purpose: the parser writes 0 for them when they are absent, so a
  // lost value can be told from a kept one.
  std::int32_t cursorPosition = 21;
  std::int32_t errorOffset = 22;
  std::int32_t inputItem = 23;
  std::int32_t reserved4 = 24;
};
// The widths add up to 80. With 32 bytes of standard start, 44 for eleven integers and 8 for the
// facility, that gives 164, and the four version 2 integers bring it to 180.
constexpr std::int32_t kTextWidths[15] = {4, 4, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 8, 8};

// A header image: integers by the header encoding's byte order, texts in its ccsid; the four
// version 2 fields when length is 180.
std::vector<std::uint8_t> image(const Tbh& t, std::int32_t headerEncoding, std::int32_t ccsid,
                                std::int32_t length = 180, const char16_t* structId = u"TBH ") {
  // StrucLength and Version come from t, not from the length argument, so a caller asking for 164
  // bytes normally passes version1() to keep the two in step.
  HeaderImage h = test::standardStart(structId, t, headerEncoding, ccsid);
  for (const std::int32_t v : {t.returnCode, t.compCode, t.reason, t.uowControl, t.getWaitInterval,
                               t.linkType, t.outputDataLength, t.facilityKeepTime, t.adsDescriptor,
                               t.conversationalTask, t.taskEndStatus})
    h.int32(v, headerEncoding);
  h.fill(8, t.facilityByte);
  for (int i = 0; i < 15; ++i) h.text(ZynString(t.texts[i]), kTextWidths[i], ccsid, u'\0');
  if (length == 180)
    for (const std::int32_t v : {t.cursorPosition, t.errorOffset, t.inputItem, t.reserved4})
      h.int32(v, headerEncoding);
  return h.data();
}

Tbh version1() {
  Tbh t;
  t.version = 1;
  t.strucLength = 164;
  return t;
}

// A rebuilt header states the coding it was written in, so expected images need these two fields
// set to the write's coding. The Tbh is taken by value, which leaves the caller's copy as it was.
Tbh codedAs(Tbh t, int encoding, int ccsid) {
  t.encoding = encoding;
  t.ccsid = ccsid;
  return t;
}

// Names in tree order. StrucLength has no element: it cannot be read or set through the tree and
// is worked out from Version on each rebuild.
const std::vector<std::string> kVersion1Names = {
    "Version",       "Format",           "Encoding",         "CodedCharSetId", "Flags",
    "ReturnCode",    "CompCode",         "Reason",           "UOWControl",     "GetWaitInterval",
    "LinkType",      "OutputDataLength", "FacilityKeepTime", "ADSDescriptor",  "ConversationalTask",
    "TaskEndStatus", "Facility",         "Function",         "AbendCode",      "Authenticator",
    "Reserved1",     "ReplyToFormat",    "RemoteSysId",      "RemoteTransId",  "TransactionId",
    "FacilityLike",  "AttentionId",      "StartCode",        "CancelCode",     "NextTransactionId",
    "Reserved2",     "Reserved3"};

std::vector<std::string> version2Names() {
  std::vector<std::string> names = kVersion1Names;
  names.insert(names.end(), {"CursorPosition", "ErrorOffset", "InputItem", "Reserved4"});
  return names;
}

using TbhParser = test::HeaderParser<ZynVxtbhParser>;

// Returns void because ASSERT_EQ needs that. The size check must come first, since the two inserts
// are then indexed: the branch name, followed by the parser class name.
void expectShortBuffer(const ZynParserException& e) {
  EXPECT_EQ(e.number(), ZynVxMessages::InvalidBufferParameters);
  ASSERT_EQ(e.inserts().size(), 2u);
  EXPECT_EQ(e.inserts()[0].text, "VXTBH");
  EXPECT_EQ(e.inserts()[1].text, "VXTOVA");
}

TEST(ZynVxtbhParser, AVersion2HeaderHas36ElementsAndTakes180Bytes) {
  for (const std::int32_t version : {2, 3}) {
    for (const std::size_t size : {180u, 300u}) {
      TbhParser p;
      Tbh t;
      t.version = version;
      auto bytes = image(t, 273, 500);
      // At 300 the header is followed by 120 filler bytes. Refresh must still claim 180 and leave
      // the rest to the next parser.
      bytes.resize(size, 0x5A);
      EXPECT_EQ(p.refresh(bytes, 273, 500), 180);
      EXPECT_EQ(p.parser.bitStream().length(), 180u);
      EXPECT_EQ(test::childNames(p.root()), version2Names());
      // Checked after childNames has walked the children, because the tree is parsed lazily.
      EXPECT_TRUE(p.root()->hasFlags(Element::FirstChildParsed | Element::AllChildrenParsed));
    }
  }
  TbhParser p;
  p.refresh(image(Tbh{}, 273, 500), 273, 500);
  // The dump pins name, type and value of each field together. Format keeps its trailing blanks,
  // while the NUL-padded texts end at their last character.
  EXPECT_EQ(test::dumpTree(p.root()),
            "VXTBH [01000000]\n"
            "  Version [03000000] INTEGER=2\n"
            "  Format [03000000] CHARACTER=VXSTR   \n"
            "  Encoding [03000000] INTEGER=273\n"
            "  CodedCharSetId [03000000] INTEGER=500\n"
            "  Flags [03000000] INTEGER=1\n"
            "  ReturnCode [03000000] INTEGER=11\n"
            "  CompCode [03000000] INTEGER=12\n"
            "  Reason [03000000] INTEGER=13\n"
            "  UOWControl [03000000] INTEGER=273\n"
            "  GetWaitInterval [03000000] INTEGER=-2\n"
            "  LinkType [03000000] INTEGER=1\n"
            "  OutputDataLength [03000000] INTEGER=-1\n"
            "  FacilityKeepTime [03000000] INTEGER=14\n"
            "  ADSDescriptor [03000000] INTEGER=15\n"
            "  ConversationalTask [03000000] INTEGER=16\n"
            "  TaskEndStatus [03000000] INTEGER=17\n"
            "  Facility [03000000] BLOB=5C5C5C5C5C5C5C5C\n"
            "  Function [03000000] CHARACTER=FUNC\n"
            "  AbendCode [03000000] CHARACTER=ABND\n"
            "  Authenticator [03000000] CHARACTER=AUTHENT\n"
            "  Reserved1 [03000000] CHARACTER=R1\n"
            "  ReplyToFormat [03000000] CHARACTER=REPLYFMT\n"
            "  RemoteSysId [03000000] CHARACTER=SYS\n"
            "  RemoteTransId [03000000] CHARACTER=RTRN\n"
            "  TransactionId [03000000] CHARACTER=TRAN\n"
            "  FacilityLike [03000000] CHARACTER=LIKE\n"
            "  AttentionId [03000000] CHARACTER=A\n"
            "  StartCode [03000000] CHARACTER=STRT\n"
            "  CancelCode [03000000] CHARACTER=CNCL\n"
            "  NextTransactionId [03000000] CHARACTER=NEXT\n"
            "  Reserved2 [03000000] CHARACTER=R2\n"
            "  Reserved3 [03000000] CHARACTER=R3\n"
            "  CursorPosition [03000000] INTEGER=21\n"
            "  ErrorOffset [03000000] INTEGER=22\n"
            "  InputItem [03000000] INTEGER=23\n"
            "  Reserved4 [03000000] INTEGER=24\n");
}

TEST(ZynVxtbhParser, AVersionBelow2IsAVersion1HeaderOf32ElementsAnd164Bytes) {
  for (const std::int32_t version : {1, 0, -5}) {
    // 180 and 300 bytes would have room for a version 2 header, so these sizes show that Version
    // decides the length and the buffer size does not.
    for (const std::size_t size : {164u, 179u, 180u, 300u}) {
      TbhParser p;
      Tbh t = version1();
      t.version = version;
      auto bytes = image(t, 546, 1208, 164);
      bytes.resize(size, 0x5A);
      EXPECT_EQ(p.refresh(bytes, 546, 1208), 164) << version << " " << size;
      EXPECT_EQ(p.parser.bitStream().length(), 164u);
      EXPECT_EQ(p.parser.headerVersion(), version);
      // The lazy parse ends by itself after the last version 1 field.
      Element* e = p.root()->firstChild();
      // 31 steps from the first child reach the 32nd and last one, Reserved3.
      for (int i = 1; i < ZynVxtbhParser::kVersion1Elements; ++i) e = e->nextSibling();
      // Tested before nextSibling is asked once more, so the flag must have been set by reaching
      // the last field and not by a failed search for another.
      EXPECT_TRUE(p.root()->hasFlags(Element::AllChildrenParsed));
      EXPECT_EQ(e->nextSibling(), nullptr);
      EXPECT_EQ(test::childNames(p.root()), kVersion1Names);
      EXPECT_EQ(p.field(C::iCursorPositionName), nullptr);
    }
  }
}

TEST(ZynVxtbhParser, ShortBuffersAreRefused) {
  // A header that states version 2 in fewer than its 180 bytes: refused by the refresh, before
  // anything is read past the buffer or handed to the next parser.
  for (const std::size_t size : {164u, 170u, 179u}) {
    // Version has to be read in the stated encoding before the length can be judged, so the
    // refusal is tried in two encodings.
    for (const int encoding : {546, 273}) {
      TbhParser p;
      auto bytes = image(Tbh{}, encoding, 1208);
      bytes.resize(size);
      try {
        p.refresh(bytes, encoding, 1208);
        // ADD_FAILURE rather than FAIL, so that the checks below and the remaining sizes still
        // run.
        ADD_FAILURE() << size;
      } catch (const ZynParserException& e) {
        expectShortBuffer(e);
      }
      // Nothing of the refused header is parsed or written back: the branch is as it was.
      EXPECT_EQ(p.root()->firstChild(), nullptr);
      TbhParser untouched;
      EXPECT_EQ(test::writeBranch(p.parser, encoding, 1208),
                test::writeBranch(untouched.parser, encoding, 1208));
    }
  }
  {  // the struct id is told first
    TbhParser p;
    // Wrong in two ways, a bad struct id and only 170 bytes, to fix which error is reported.
    auto bytes = image(Tbh{}, 546, 1208, 180, u"TBHX");
    bytes.resize(170);
    try {
      p.refresh(bytes, 546, 1208);
      FAIL();
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::StructureIdMismatch);
    }
  }
}

using test::Coding;

class ZynVxtbhCodings : public ::testing::TestWithParam<Coding> {};

// Covers the two ways of writing: an unchanged header, first unparsed and then fully parsed, must
// come back byte for byte, and a changed one must be rebuilt from its elements.
TEST_P(ZynVxtbhCodings, EachVersionRoundTripsAndRebuildsInItsOwnLength) {
  const Coding c = GetParam();
  for (const std::int32_t length : {164, 180}) {
    TbhParser p;
    // The stated coding is made equal to the real one. Otherwise the rebuild after the ReturnCode
    // change would differ in Encoding and CodedCharSetId as well.
    const Tbh t = codedAs(length == 164 ? version1() : Tbh{}, c.encoding, c.ccsid);
    const auto bytes = image(t, c.encoding, c.ccsid, length);
    p.refresh(bytes, c.encoding, c.ccsid);
    EXPECT_EQ(test::writeBranch(p.parser, c.encoding, c.ccsid), bytes);
    test::parseAll(p.root());
    EXPECT_EQ(test::writeBranch(p.parser, c.encoding, c.ccsid), bytes);

    // All twenty integers, StrucLength included, in the write's byte order.
    p.field(C::iReturnCodeName)->setValue(ZynValue(-7));
    Tbh changed = t;
    changed.returnCode = -7;
    EXPECT_EQ(test::writeBranch(p.parser, c.encoding, c.ccsid),
              image(changed, c.encoding, c.ccsid, length));
  }
}

INSTANTIATE_TEST_SUITE_P(ZynVxtbh, ZynVxtbhCodings,
                         ::testing::Values(Coding{546, 819}, Coding{273, 500}, Coding{785, 37},
                                           Coding{546, 1208}));

TEST(ZynVxtbhParser, TheWrittenLengthFollowsTheVersionElement) {
  // readLength picks both the image and the Tbh it is built from; the written pair is what the
  // output must state. In "1 to 2", 164 bytes are read and 180 written, the last 16 being zero. In
  // "2 to 0" the Version stays 0 and is not raised to 1. With no Version element, 2 is written.
  struct Case {
    const char* what;
    std::int32_t readLength;
    ZynValue version;  // an empty value: the element is removed
    std::int32_t writtenVersion, writtenLength;
  };
  const Case cases[] = {
      {"1 to 2", 164, ZynValue(2), 2, 180},
      {"2 to 1", 180, ZynValue(1), 1, 164},
      {"2 to 0", 180, ZynValue(0), 0, 164},
      {"no Version", 164, ZynValue(), 2, 180},
  };
  for (const Case& c : cases) {
    TbhParser p;
    const Tbh read = c.readLength == 164 ? version1() : Tbh{};
    p.refresh(image(read, 546, 1208, c.readLength), 546, 1208);
    // Parsing the whole branch first means the removed or changed Version is the only difference
    // from what was read.
    test::parseAll(p.root());
    if (c.version.kind() == ZynValue::None)
      p.field(C::version)->detach();
    else
      p.field(C::version)->setValue(c.version);
    Tbh expected = codedAs(read, 546, 1208);
    expected.version = c.writtenVersion;
    expected.strucLength = c.writtenLength;
    if (c.readLength == 164)  // a version 1 branch has no version 2 fields: their defaults
      expected.cursorPosition = expected.errorOffset = expected.inputItem = expected.reserved4 = 0;
    const auto out = test::writeBranch(p.parser, 546, 1208);
    EXPECT_EQ(out, image(expected, 546, 1208, c.writtenLength)) << c.what;
  }
}

TEST(ZynVxtbhParser, AbsentFieldsAreWrittenWithTheirDefaults) {
  TbhParser p;
  Tbh t;
  // 1 to 4 differ from the defaults of these fields, so once the elements are detached the
  // expected 273, -2, 1 and -1 can only come from the parser's defaults.
  t.uowControl = 1;
  t.getWaitInterval = 2;
  t.linkType = 3;
  t.outputDataLength = 4;
  p.refresh(image(t, 546, 1208), 546, 1208);
  for (const ZynConstText* name : {&C::iUOWControlName, &C::iGetWaitIntervalName, &C::iLinkTypeName,
                                   &C::iOutputDataLengthName})
    p.field(*name)->detach();
  EXPECT_EQ(test::writeBranch(p.parser, 546, 1208), image(codedAs(Tbh{}, 546, 1208), 546, 1208));
}

TEST(ZynVxtbhParser, HandsOnAndWritesItsOwnCodingNotItsFields) {
  TbhParser p;
  // Before any refresh there is no coding to hand on, and both values are 0.
  EXPECT_EQ(p.parser.nextParserEncoding(), 0);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 0);
  Tbh t;
  // The fields say 546 and 437 while the bytes are in 273 and 500. The parser must hand on the
  // latter pair, and a write in 546 and 819 must replace 437 by 819 in the header.
  t.encoding = 546;
  t.ccsid = 437;
  const auto bytes = image(t, 273, 500);
  p.refresh(bytes, 273, 500);
  EXPECT_EQ(p.field(C::encoding)->value().integerValue(), 546);
  EXPECT_EQ(p.parser.nextParserEncoding(), 273);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 500);
  EXPECT_EQ(test::writeBranch(p.parser, 546, 819), image(codedAs(t, 546, 819), 546, 819));
  EXPECT_EQ(p.parser.nextParserEncoding(), 546);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 819);
  // The byte copy of the unchanged header is a write in the coding it was read in.
  EXPECT_EQ(test::writeBranch(p.parser, 273, 500), bytes);
  // Each write moves the handed-on coding to its own, so it is back at 273 here.
  EXPECT_EQ(p.parser.nextParserEncoding(), 273);

  // Values set in these two elements do not reach the output: the rebuilt header states 785 and
  // 37.
  p.field(C::encoding)->setValue(ZynValue(0));
  p.field(C::codedCharSetId)->setValue(ZynValue(-2));
  EXPECT_EQ(test::writeBranch(p.parser, 785, 37), image(codedAs(t, 785, 37), 785, 37));
  EXPECT_EQ(p.parser.nextParserEncoding(), 785);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 37);
}

TEST(ZynVxtbhParser, FieldsWrittenFromValuesOfAnyKind) {
  TbhParser p;
  p.refresh(image(Tbh{}, 546, 1208), 546, 1208);
  // An integer put in a character field is written as its digits, NUL-padded to the width. A text
  // put in an integer field is not converted, even when it is all digits like "9".
  p.field(C::iReserved3Name)->setValue(ZynValue(42));
  p.field(C::iCursorPositionName)->setValue(ZynValue(u"9"));
  p.field(C::iErrorOffsetName)->setValue(ZynValue(0x100000005LL));
  // Six characters for a four-byte field: the text is cut to SIXC.
  p.field(C::iFunctionName)->setValue(ZynValue(u"SIXCHR"));
  Tbh expected = codedAs(Tbh{}, 546, 1208);
  expected.texts[14] = u"42";
  expected.texts[0] = u"SIXC";
  expected.cursorPosition = 0;  // no integer: 0
  expected.errorOffset = 5;     // the low 32 bits
  EXPECT_EQ(test::writeBranch(p.parser, 546, 1208), image(expected, 546, 1208));
}

using test::Chain;

TEST(ZynVxtbhParser, TheNextParserStartsRightAfterEitherVersion) {
  // The body is 22 bytes, so a version 1 message has 186. A parser that wrongly took 180 would not
  // run out of data but swallow 16 body bytes, which the BLOB comparison reveals.
  const std::vector<std::uint8_t> body = {'d', 'a', 't', 'a', 0,  1,  2,  3,  4,  5,  6,
                                          7,   8,   9,   10,  11, 12, 13, 14, 15, 16, 17};
  for (const std::int32_t length : {164, 180}) {
    const Tbh t = codedAs(length == 164 ? version1() : Tbh{}, 546, 1208);
    Chain m(ZynVxtbhParser::className(), test::concat(image(t, 546, 1208, length), body), 546,
            1208);
    EXPECT_EQ(test::childNames(m.root.rootElement()),
              (std::vector<std::string>{"Properties", "VXTBH", "BLOB"}));
    // headerParsers does not count Properties: index 0 is the bridge header and index 1 the body
    // behind it.
    EXPECT_EQ(test::bytesOf(m.root.headerParsers().at(1)->bitStream()), body) << length;
    test::parseAll(m.root.rootElement());
    EXPECT_EQ(m.write(), m.bytes);
  }
}

TEST(ZynVxtbhParser, BridgeHeadersChainInTheCodingTheyWereReadIn) {
  // Both headers' fields announce another coding than the one they are in.
  test::HeaderImage kbh;
  // The pieces add up to the 84 bytes stated as the length. The format VXTOVA is the class name
  // that selects ZynVxtbhParser for what follows.
  kbh.text(ZynString(u"KBH "), 4, 500).int32(1, 273).int32(84, 273).int32(546, 273).int32(819, 273);
  kbh.text(ZynString(u"VXTOVA"), 8, 500).int32(0, 273).fill(32, 0).fill(16, 9);
  kbh.text(ZynString(u" 0C "), 4, 500);
  Tbh t = version1();
  t.encoding = 546;
  t.ccsid = 819;
  const std::vector<std::uint8_t> body = {0xC1, 0xC2};
  Chain m(ZynVxkbhParser::className(), test::concat(kbh.data(), image(t, 273, 500, 164), body), 273,
          500);
  EXPECT_EQ(test::childNames(m.root.rootElement()),
            (std::vector<std::string>{"Properties", "VXKBH", "VXTBH", "BLOB"}));
  ZynParser* tbh = m.root.headerParsers().at(1);
  EXPECT_EQ(tbh->encoding(), 273);
  EXPECT_EQ(tbh->codedCharSetId(), 500);
  // FUNC comes out right only if the text was converted from 500, the coding in use, and not from
  // the 819 that both headers state.
  EXPECT_EQ(m.root.rootElement()
                ->firstChild(4, 0, ZynString(u"VXTBH"))
                ->value(ZynPath(C::iFunctionName))
                .characterValue(),
            ZynString(u"FUNC"));
  EXPECT_EQ(test::bytesOf(m.root.headerParsers().at(2)->bitStream()), body);
}

TEST(ZynVxtbhParser, NamesOfTheClassAndItsBranch) {
  EXPECT_EQ(ZynVxtbhParser::className(), ZynString(u"VXTOVA"));
  EXPECT_EQ(ZynVxtbhParser::rootName(), ZynString(u"VXTBH"));
  // Declared before the parser so that it is destroyed after it, as the parser is given its
  // address.
  ZynMessageGroup group;
  ZynVxtbhParser parser(&group);
  EXPECT_EQ(parser.parserClass(), ZynString(u"VXTOVA"));
}

}  // namespace

// ---- The length by Version, by the parser's public operations alone ----

namespace {

// Needs at + 3 to lie inside bytes. The cast to unsigned keeps the shifts well defined for
// negative values: 180 gives B4 00 00 00 and -1 gives four FF bytes.
void putLittleEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// The layout's own values, little-endian, in length bytes with the Version and StrucLength given;
// Encoding and CodedCharSetId are those a write in 546 and ccsid gives the bridge header.
std::vector<std::uint8_t> tbhOf(std::int32_t version, std::int32_t length,
                                std::int32_t ccsid = 1208) {
  auto bytes = test::Image(ZynVxtbhParser::headerLayout(), test::Coding{546, 1208})
                   .codedAs(test::Coding{546, ccsid})
                   .bytes();
  // Version stands at offset 4, behind the four-byte struct id, and StrucLength at 8. With 164 the
  // resize then cuts off the 16 bytes of version 2 fields.
  putLittleEndian(bytes, 4, version);
  putLittleEndian(bytes, 8, length);
  bytes.resize(static_cast<std::size_t>(length));
  return bytes;
}

struct WrittenLength {
  std::int32_t version;
  std::int32_t length;
};

// Must stay in the namespace of WrittenLength, where GoogleTest finds it by argument-dependent
// lookup. It makes failures name the Version instead of dumping raw bytes.
void PrintTo(const WrittenLength& c, std::ostream* os) {
  *os << "Version " << c.version;
}

// Version 2 and every one above it is the 180-byte header, every one below 2 the 164-byte one:
// when read, and when rebuilt from a Version read or set.
class ZynVxtbhLengthByVersion : public ::testing::TestWithParam<WrittenLength> {};

TEST_P(ZynVxtbhLengthByVersion, ReadAndRebuilt) {
  const WrittenLength c = GetParam();
  test::HeaderParser<ZynVxtbhParser> read;
  // StrucLength says 180 in each case, even below version 2, so a result of 164 shows that Version
  // overrules the stated length.
  EXPECT_EQ(read.refresh(tbhOf(c.version, 180), 546, 1208), c.length);
  // The counts include the branch root: 36 fields and 1, or 32 fields and 1.
  EXPECT_EQ(test::parseAll(read.root()), c.length == 180 ? 37 : 33);
  // In another coded character set: rebuilt.
  EXPECT_EQ(read.write(546, 819), tbhOf(c.version, c.length, 819));

  test::HeaderParser<ZynVxtbhParser> set;
  set.refresh(tbhOf(2, 180), 546, 1208);
  // The branch always starts as version 2 here, so cases below 2 must also drop the last four
  // fields when written.
  set.field(C::version)->setValue(ZynValue(c.version));
  EXPECT_EQ(set.write(546, 1208), tbhOf(c.version, c.length));
}

// The negative values show that Version is compared as signed: taken as unsigned, -1 would be far
// above 2 and give 180.
INSTANTIATE_TEST_SUITE_P(ZynVxtbhVersions, ZynVxtbhLengthByVersion,
                         ::testing::Values(WrittenLength{3, 180}, WrittenLength{INT32_MAX, 180},
                                           WrittenLength{2, 180}, WrittenLength{1, 164},
                                           WrittenLength{0, 164}, WrittenLength{-1, 164},
                                           WrittenLength{INT32_MIN, 164}));

}  // namespace
