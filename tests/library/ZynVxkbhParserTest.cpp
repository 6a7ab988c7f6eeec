/*
 * Checks an 84-byte header whose parser passes a coding on to the data behind it: the coding of
 * its latest refresh or write, not the one its own fields name. Images are built from a Kbh, read
 * through refresh() and compared as a tree or as written bytes. A rebuilt header has its Encoding
 * and CodedCharSetId fields set to the coding of the write, so expected images go through
 * codedAs(); an unchanged header written in the coding it was read in is copied with its fields as
 * they were.
 */
#include <gtest/gtest.h>

#include "BridgeChain.hpp"
#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynHostParsers.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxkbhParser.hpp"

namespace {

using Element = ZynSyntaxElement;
using test::HeaderImage;
using C = ZynVxConstants::VxkbhParser;

struct Kbh : test::StandardFields {
  // Version, structure length and flags, as in the other headers with these standard fields; 84 is
  // the full size of the image.
  Kbh() : StandardFields(1, 84, 7) {}
  const char16_t* overrideName = u"OVR";
  const char16_t* mapName = u"MAP1";
  const char16_t* replyToFormat = u"VXSTR";
  const char16_t* authenticator = u"AUTH";
  std::uint8_t instanceByte = 0x3C;
  const char16_t* tranState = u"S";
  const char16_t* commitMode = u"1";
  const char16_t* securityScope = u"L";
  const char16_t* reserved = u" ";
};

// A header image: integers by the header encoding's byte order, texts in its ccsid.
std::vector<std::uint8_t> image(const Kbh& k, std::int32_t headerEncoding, std::int32_t ccsid,
                                const char16_t* structId = u"KBH ") {
  // After the 32 bytes of the common start come four texts of 8 bytes, 16 bytes of TranInstanceId
  // up to byte 80, and four fields of one byte each, which end at 84.
  HeaderImage h = test::standardStart(structId, k, headerEncoding, ccsid);
  h.text(ZynString(k.overrideName), 8, ccsid, u'\0')
      .text(ZynString(k.mapName), 8, ccsid, u'\0')
      .text(ZynString(k.replyToFormat), 8, ccsid, u'\0')
      .text(ZynString(k.authenticator), 8, ccsid, u'\0')
      .fill(16, k.instanceByte)
      .text(ZynString(k.tranState), 1, ccsid, u'\0')
      .text(ZynString(k.commitMode), 1, ccsid, u'\0')
      .text(ZynString(k.securityScope), 1, ccsid, u'\0')
      .text(ZynString(k.reserved), 1, ccsid, u'\0');
  return h.data();
}

// The header with its Encoding and CodedCharSetId fields saying the coding it is read in.
Kbh codedAs(Kbh k, int encoding, int ccsid) {
  // The parameter is a copy, so the caller's header keeps its own values and can be used again.
  k.encoding = encoding;
  k.ccsid = ccsid;
  return k;
}

using KbhParser = test::HeaderParser<ZynVxkbhParser>;

TEST(ZynVxkbhParser, ParsesLazilyIntoFourteenElementsInTreeOrder) {
  KbhParser p;
  Kbh k;
  k.encoding = 546;
  k.ccsid = 437;
  // The header is read as 273 and 500 while its fields say 546 and 437. The dump must show the
  // stored values, which proves that they are not replaced on reading.
  EXPECT_EQ(p.refresh(image(k, 273, 500), 273, 500), 84);
  EXPECT_EQ(p.root()->firstChildRaw(), nullptr);
  p.root()->firstChild();
  EXPECT_EQ(p.parser.fieldCounter(), 1);
  EXPECT_EQ(test::dumpTree(p.root()),
            "VXKBH [01000000]\n"
            "  Version [03000000] INTEGER=1\n"
            "  Format [03000000] CHARACTER=VXSTR   \n"
            "  Encoding [03000000] INTEGER=546\n"
            "  CodedCharSetId [03000000] INTEGER=437\n"
            "  Flags [03000000] INTEGER=7\n"
            "  OverrideName [03000000] CHARACTER=OVR\n"
            "  MapName [03000000] CHARACTER=MAP1\n"
            "  ReplyToFormat [03000000] CHARACTER=VXSTR\n"
            "  Authenticator [03000000] CHARACTER=AUTH\n"
            "  TranInstanceId [03000000] BLOB=3C3C3C3C3C3C3C3C3C3C3C3C3C3C3C3C\n"
            "  TranState [03000000] CHARACTER=S\n"
            "  CommitMode [03000000] CHARACTER=1\n"
            "  SecurityScope [03000000] CHARACTER=L\n"
            "  Reserved [03000000] CHARACTER= \n");
  EXPECT_TRUE(p.root()->hasFlags(Element::FirstChildParsed | Element::AllChildrenParsed));
  EXPECT_EQ(p.parser.fieldCounter(), ZynVxkbhParser::kElements);
}

using test::Coding;

class ZynVxkbhCodings : public ::testing::TestWithParam<Coding> {};

TEST_P(ZynVxkbhCodings, RoundTripsAndRebuildsWithAllFiveIntegersInTheWritesByteOrder) {
  const Coding c = GetParam();
  KbhParser p;
  // The fields already name the coding of the write, so the copied and the rebuilt form agree in
  // them and differ only where the test sets a value.
  const Kbh k = codedAs(Kbh{}, c.encoding, c.ccsid);
  const auto bytes = image(k, c.encoding, c.ccsid);
  p.refresh(bytes, c.encoding, c.ccsid);
  EXPECT_EQ(test::writeBranch(p.parser, c.encoding, c.ccsid), bytes);
  test::parseAll(p.root());
  EXPECT_EQ(test::writeBranch(p.parser, c.encoding, c.ccsid), bytes);

  // A negative number fills the high bytes as well, so a wrong byte order or a lost sign would
  // show.
  p.field(C::iFlagsName)->setValue(ZynValue(-9));
  p.field(C::version)->setValue(ZynValue(2));
  Kbh changed = k;
  changed.flags = -9;
  changed.version = 2;
  EXPECT_EQ(test::writeBranch(p.parser, c.encoding, c.ccsid), image(changed, c.encoding, c.ccsid));
}

INSTANTIATE_TEST_SUITE_P(ZynVxkbh, ZynVxkbhCodings,
                         ::testing::Values(Coding{546, 819}, Coding{273, 500}, Coding{785, 37},
                                           Coding{546, 1208}));

TEST(ZynVxkbhParser, TakesEightyFourBytesWhateverVersionAndStrucLengthSay) {
  KbhParser p;
  Kbh k;
  k.version = 9;
  k.strucLength = 4000;
  auto bytes = image(k, 546, 1208);
  bytes.resize(300, 0x5A);
  EXPECT_EQ(p.refresh(bytes, 546, 1208), 84);
  EXPECT_EQ(p.parser.bitStream().length(), 84u);
  EXPECT_EQ(p.field(C::version)->value().integerValue(), 9);
}

TEST(ZynVxkbhParser, HandsOnTheCodingOfItsLatestRefreshOrWriteNotItsFields) {
  KbhParser p;
  // Before the first refresh or write there is no coding to hand on, and both values are 0.
  EXPECT_EQ(p.parser.nextParserEncoding(), 0);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 0);
  Kbh k;
  k.encoding = 546;
  k.ccsid = 437;
  p.refresh(image(k, 273, 500), 273, 500);
  EXPECT_EQ(p.field(C::encoding)->value().integerValue(), 546);
  EXPECT_EQ(p.field(C::codedCharSetId)->value().integerValue(), 437);
  EXPECT_EQ(p.parser.nextParserEncoding(), 273);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 500);

  // A property set shows in the tree only.
  ZynMessageGroup group;
  // A second parser supplies the source element, so the value 785 comes from outside the tree that
  // is being changed.
  ZynVxkbhParser other(&group);
  other.initialize();
  Element* source = other.createElement();
  source->setActualValue(ZynValue(785));
  EXPECT_EQ(p.parser.setEncodingProperty(source, p.root(), ZynParser::Create), ZynParser::Done);
  EXPECT_EQ(p.field(C::encoding)->value().integerValue(), 785);
  EXPECT_EQ(p.parser.nextParserEncoding(), 273);

  // The write overrides the 785 just set in the tree: the output names 546 and 819, and the same
  // pair becomes the coding handed on.
  const auto out = test::writeBranch(p.parser, 546, 819);
  EXPECT_EQ(out, image(codedAs(k, 546, 819), 546, 819));
  EXPECT_EQ(p.parser.nextParserEncoding(), 546);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 819);
}

TEST(ZynVxkbhParser, TheByteCopyOfAnUnchangedHeaderIsAWriteInTheCodingItWasReadIn) {
  KbhParser p;
  Kbh k;
  k.encoding = 546;
  k.ccsid = 437;
  const auto bytes = image(k, 273, 500);
  p.refresh(bytes, 273, 500);
  test::parseAll(p.root());
  // Rebuilt in another coding, then copied in the one it was read in: each write is handed on.
  EXPECT_EQ(test::writeBranch(p.parser, 546, 819), image(codedAs(k, 546, 819), 546, 819));
  EXPECT_EQ(p.parser.nextParserEncoding(), 546);
  // The rebuild put 546 and 819 into the output without marking the branch changed, so the next
  // write may still copy the original bytes.
  ASSERT_TRUE(p.parser.isUnchanged());
  // A copy does not touch the fields: the output still says 546 and 437, although it is written,
  // and handed on, as 273 and 500.
  EXPECT_EQ(test::writeBranch(p.parser, 273, 500), bytes);
  EXPECT_EQ(p.parser.nextParserEncoding(), 273);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 500);
}

TEST(ZynVxkbhParser, OneCharacterFields) {
  {  // absent ones get their defaults, in the output coded character set
    KbhParser p;
    p.refresh(image(Kbh{}, 273, 500), 273, 500);
    // Detaching all four leaves the writer nothing but its defaults for bytes 80 to 83.
    for (const ZynConstText* name :
         {&C::iTranStateName, &C::iCommitModeName, &C::iSecurityScopeName, &C::iReserved})
      p.field(*name)->detach();
    const auto out = test::writeBranch(p.parser, 273, 500);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 80, out.end()),
              (std::vector<std::uint8_t>{0x40, 0xF0, 0xC3, 0x40}));  // " 0C " in EBCDIC
  }
  struct Case {
    ZynValue value;
    std::uint8_t written;
  };
  // A longer text gives its first character, and an empty or null one gives a NUL byte, not the
  // default that an absent field gets.
  const Case cases[] = {
      {ZynValue(u"2"), '2'}, {ZynValue(u"xy"), 'x'},
      {ZynValue(u""), 0},    {ZynValue::null(ZynValue::Character), 0},
      {ZynValue(5), '5'},  // any other kind: its character form
  };
  for (const Case& c : cases) {
    KbhParser p;
    p.refresh(image(Kbh{}, 546, 819), 546, 819);
    p.field(C::iCommitModeName)->setValue(c.value);
    // CommitMode is the second of the one-byte fields that start at byte 80.
    EXPECT_EQ(test::writeBranch(p.parser, 546, 819).at(81), c.written)
        << c.value.valueAsCharacter().toUtf8();
  }
  {  // a NUL byte reads as the empty text
    KbhParser p;
    Kbh k;
    k.reserved = u"";
    p.refresh(image(k, 546, 819), 546, 819);
    EXPECT_EQ(p.field(C::iReserved)->value().characterValue(), ZynString(u""));
  }
}

TEST(ZynVxkbhParser, TheDataAfterItIsReadAndWrittenInTheHeadersOwnCoding) {
  Kbh k;
  k.encoding = 546;  // what the fields say is not what follows
  k.ccsid = 1208;
  // Kept as raw bytes, so any conversion on the way through the chain would show in the comparison
  // below.
  const std::vector<std::uint8_t> body = {0xC1, 0xC2, 0xC3};
  test::Chain m(ZynVxkbhParser::className(), test::concat(image(k, 273, 500), body), 273, 500);
  EXPECT_EQ(test::childNames(m.root.rootElement()),
            (std::vector<std::string>{"Properties", "VXKBH", "BLOB"}));
  // The parser of the data behind the header. It must be given 273 and 500, the coding of the
  // header itself, where the fields would have led to 546 and 1208.
  ZynParser* blob = m.root.headerParsers().at(1);
  EXPECT_EQ(blob->encoding(), 273);
  EXPECT_EQ(blob->codedCharSetId(), 500);
  EXPECT_EQ(test::bytesOf(blob->bitStream()), body);
  EXPECT_EQ(m.write(), m.bytes);
}

}  // namespace
