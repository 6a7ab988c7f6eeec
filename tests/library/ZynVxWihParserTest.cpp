/*
 * Builds 120-byte header images, feeds them to the parser under test and checks the element tree,
 * the bytes written back and the errors raised. A test fills a Wih, image() turns it into bytes in
 * one coding, and refresh() hands these to the parser, which makes elements as the tree is walked.
 * A write of an unchanged branch gives back the bytes it was read from; a changed one is rebuilt
 * from its elements, so expected output is a second image() of an edited Wih. The coding given to
 * refresh() must be the one the image was built with.
 */
#include <gtest/gtest.h>

#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxWihParser.hpp"

namespace {

using Element = ZynSyntaxElement;
using test::HeaderImage;

struct Wih : test::StandardFields {
  // Version, structure length and flags, in that order; 120 is also the size that image()
  // produces.
  Wih() : StandardFields(1, 120, 7) {}
  const char16_t* serviceName = u"ORDERS";
  const char16_t* serviceStep = u"STEP1";
  std::uint8_t tokenByte = 0xA5;
  const char16_t* reserved = u"";
};

// A header image: integers by the header encoding's byte order, texts in its ccsid.
std::vector<std::uint8_t> image(const Wih& w, std::int32_t headerEncoding, std::int32_t ccsid,
                                const char16_t* structId = u"WIH ") {
  // The common start takes 32 bytes, which puts ServiceName at byte 32; 32 + 8 + 16 + 32 more make
  // 120. Short texts are filled with NUL: in a single-byte set ORDERS is six characters and 26 NUL
  // bytes.
  HeaderImage h = test::standardStart(structId, w, headerEncoding, ccsid);
  h.text(ZynString(w.serviceName), 32, ccsid, u'\0')
      .text(ZynString(w.serviceStep), 8, ccsid, u'\0')
      .fill(16, w.tokenByte)
      .text(ZynString(w.reserved), 32, ccsid, u'\0');
  return h.data();
}

using WihParser = test::HeaderParser<ZynVxwihParser>;

using C = ZynVxConstants::VxwihParser;

using test::Coding;

class WihCodings : public ::testing::TestWithParam<Coding> {};

TEST_P(WihCodings, ParsesLazilyIntoNineElementsInTreeOrder) {
  const Coding c = GetParam();
  WihParser p;
  EXPECT_EQ(p.refresh(image(Wih{}, c.encoding, c.ccsid), c.encoding, c.ccsid), 120);
  Element* root = p.root();
  EXPECT_EQ(root->name(), ZynString(u"VXWIH"));
  EXPECT_EQ(root->typeWithoutFlags(), Element::NameType);
  // The raw accessor follows the links as they are and starts no parsing, so null here means
  // refresh() built nothing below the root.
  EXPECT_EQ(root->firstChildRaw(), nullptr);
  EXPECT_FALSE(root->hasFlags(Element::FirstChildParsed));

  Element* first = root->firstChild();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(p.parser.fieldCounter(), 1);
  EXPECT_TRUE(root->hasFlags(Element::FirstChildParsed));
  EXPECT_FALSE(root->hasFlags(Element::AllChildrenParsed));
  // Called for its side effect: asking for a sibling not yet built runs one parse step.
  first->nextSibling();
  EXPECT_EQ(p.parser.fieldCounter(), 2);

  // Collecting the names walks to the last sibling and so finishes the parse. The order is that of
  // the tree, not of the bytes: Format is second although it starts at byte 20.
  EXPECT_EQ(test::childNames(root),
            (std::vector<std::string>{"Version", "Format", "Encoding", "CodedCharSetId", "Flags",
                                      "ServiceName", "ServiceStep", "MsgToken", "Reserved"}));
  EXPECT_TRUE(root->hasFlags(Element::FirstChildParsed | Element::AllChildrenParsed));
  // One text serves all codings, because Encoding and CodedCharSetId show the values stored in the
  // header, not the coding it was read in. Format keeps its padding spaces, while the NUL filling
  // of the other texts is dropped.
  EXPECT_EQ(test::dumpTree(root),
            "VXWIH [01000000]\n"
            "  Version [03000000] INTEGER=1\n"
            "  Format [03000000] CHARACTER=VXSTR   \n"
            "  Encoding [03000000] INTEGER=273\n"
            "  CodedCharSetId [03000000] INTEGER=500\n"
            "  Flags [03000000] INTEGER=7\n"
            "  ServiceName [03000000] CHARACTER=ORDERS\n"
            "  ServiceStep [03000000] CHARACTER=STEP1\n"
            "  MsgToken [03000000] BLOB=A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5\n"
            "  Reserved [03000000] CHARACTER=\n");
  EXPECT_TRUE(p.parser.isUnchanged());
}

TEST_P(WihCodings, UnchangedWriteIsByteIdenticalAndAChangeRebuilds) {
  const Coding c = GetParam();
  WihParser p;
  Wih w;
  w.reserved = u"kept";
  const auto bytes = image(w, c.encoding, c.ccsid);
  p.refresh(bytes, c.encoding, c.ccsid);
  EXPECT_EQ(test::writeBranch(p.parser, c.encoding, c.ccsid), bytes);
  test::parseAll(p.root());
  EXPECT_EQ(test::writeBranch(p.parser, c.encoding, c.ccsid), bytes);

  // Setting a value marks the branch changed, so the next write is put together from the elements
  // and must differ from the input in ServiceName alone.
  p.field(C::iServiceNameName)->setValue(ZynString(u"PAY"));
  EXPECT_FALSE(p.parser.isUnchanged());
  Wih changed = w;
  changed.serviceName = u"PAY";
  EXPECT_EQ(test::writeBranch(p.parser, c.encoding, c.ccsid), image(changed, c.encoding, c.ccsid));
}

INSTANTIATE_TEST_SUITE_P(Encodings, WihCodings,
                         ::testing::Values(Coding{546, 819}, Coding{273, 500}, Coding{273, 1208},
                                           Coding{546, 37}));

TEST(ZynVxwihParser, RebuildsInAnotherCodedCharSetAndByteOrder) {
  WihParser p;
  p.refresh(image(Wih{}, 546, 819), 546, 819);
  p.field(C::iFlagsName)->setValue(ZynValue(7));
  // Written big-endian in EBCDIC: every text converted, every integer reversed.
  EXPECT_EQ(test::writeBranch(p.parser, 273, 500), image(Wih{}, 273, 500));
}

TEST(ZynVxwihParser, VersionAndStrucLengthAreNotTestedAndTheRestOfTheBufferIsNotTaken) {
  WihParser p;
  Wih w;
  w.version = 2;
  w.strucLength = 4000;
  auto bytes = image(w, 546, 1208);
  // Adds 180 bytes behind the header. They must stay untaken although StrucLength claims 4000.
  bytes.resize(300, 0x5A);
  EXPECT_EQ(p.refresh(bytes, 546, 1208), 120);
  EXPECT_EQ(p.parser.bitStream().length(), 120u);
  EXPECT_EQ(p.field(C::version)->value().integerValue(), 2);
  EXPECT_EQ(test::writeBranch(p.parser, 546, 1208).size(), 120u);
}

TEST(ZynVxwihParser, CharacterRules) {
  WihParser p;
  Wih w;
  w.format = u"VXSTR";
  w.serviceStep = u"";
  p.refresh(image(w, 546, 1208), 546, 1208);
  EXPECT_EQ(p.field(C::format)->value().characterValue(), ZynString(u"VXSTR   "));
  EXPECT_EQ(p.field(C::iServiceStepName)->value().characterValue(), ZynString(u""));

  // A Format of ten characters is cut to eight without an error. ServiceName is filled with NUL
  // instead of spaces: three characters leave 29 NUL bytes up to byte 64.
  p.field(C::format)->setValue(ZynString(u"ABCDEFGHIJ"));
  p.field(C::iServiceNameName)->setValue(ZynString(u"abc"));
  auto out = test::writeBranch(p.parser, 546, 1208);
  EXPECT_EQ(std::string(out.begin() + 20, out.begin() + 28), "ABCDEFGH");
  EXPECT_EQ(std::string(out.begin() + 32, out.begin() + 35), "abc");
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 35, out.begin() + 64),
            std::vector<std::uint8_t>(29, 0));

  p.field(C::format)->setValue(ZynString(u"VXSTR"));
  out = test::writeBranch(p.parser, 546, 1208);
  EXPECT_EQ(std::string(out.begin() + 20, out.begin() + 28), "VXSTR   ");
}

TEST(ZynVxwihParser, WriterIgnoresUnknownChildrenAndFillsMissingOnesFromTheDefaults) {
  WihParser p;
  p.refresh(image(Wih{}, 546, 1208), 546, 1208);
  // With each field already an element, the ones detached below are really absent at the write,
  // not merely unparsed.
  test::parseAll(p.root());
  p.root()->setValue(6, Element::NameValueType, ZynString(u"Unknown"), 0, ZynValue(99), true);
  p.field(C::iFlagsName)->detach();
  p.field(C::iMsgTokenName)->detach();
  Wih expected;
  expected.flags = 0;
  expected.tokenByte = 0;
  EXPECT_EQ(test::writeBranch(p.parser, 546, 1208), image(expected, 546, 1208));
}

TEST(ZynVxwihParser, ABadFieldFailsTheParseStepWithTheFieldsName) {
  WihParser p;
  auto bytes = image(Wih{}, 546, 1208);
  bytes[32] = 0xFF;  // not UTF-8: ServiceName cannot be converted
  p.refresh(bytes, 546, 1208);
  Element* e = p.root()->firstChild();
  // Four steps from Version lead to Flags, the fifth element, so the next step is the one that
  // reads ServiceName.
  for (int i = 0; i < 4; ++i) e = e->nextSibling();
  try {
    e->nextSibling();
    FAIL();
  } catch (const ZynParserException& x) {
    EXPECT_EQ(x.number(), 0x8000170Eu);  // WOX5902, warning
    ASSERT_EQ(x.inserts().size(), 4u);
    // The inserts give the parser, the field and the header in hex from its first byte; the
    // converter's own exception stays attached as the cause.
    EXPECT_EQ(x.inserts()[0].text, "VXWIH");
    EXPECT_EQ(x.inserts()[1].text, "ServiceName");
    EXPECT_EQ(x.inserts()[2].text.substr(0, 8), "57494820");  // "WIH " as log text
    ASSERT_NE(x.nested(), nullptr);
    EXPECT_NE(dynamic_cast<const ZynConversionException*>(x.nested()), nullptr);
  }
  EXPECT_EQ(p.parser.fieldCounter(), 5);  // not advanced
  // Asking again meets the same field, and the failed step left no half-made element behind.
  EXPECT_THROW(e->nextSibling(), ZynParserException);
  int children = 0;
  // Raw links again, so that counting does not run the failing step once more.
  for (Element* c = p.root()->firstChildRaw(); c; c = c->nextSiblingRaw()) ++children;
  EXPECT_EQ(children, 5);
  EXPECT_TRUE(p.parser.isUnchanged());
}

using KnownStr = test::KnownClass;

TEST(ZynVxwihParser, SetNextParserClassName) {
  KnownStr known;
  {  // flag false sets Format without comparing, even to the same class
    WihParser p;
    p.refresh(image(Wih{}, 546, 1208), 546, 1208);
    p.parser.setNextParserClassName(ZynString(u"VXSTR"), p.root(), false);
    // The unpadded text proves the replacement: a Format left as parsed would still end in three
    // spaces.
    EXPECT_EQ(p.field(C::format)->value().characterValue(), ZynString(u"VXSTR"));
    EXPECT_FALSE(p.parser.isUnchanged());
  }
  {  // flag true: a Format the registry knows is detached
    WihParser p;
    p.refresh(image(Wih{}, 546, 1208), 546, 1208);
    p.parser.setNextParserClassName(ZynString(u"X"), p.root(), true);
    EXPECT_EQ(p.field(C::format), nullptr);
  }
  {  // flag true: an unknown one stays
    WihParser p;
    Wih w;
    w.format = u"OTHER";
    p.refresh(image(w, 546, 1208), 546, 1208);
    p.parser.setNextParserClassName(ZynString(u"X"), p.root(), true);
    EXPECT_NE(p.field(C::format), nullptr);
  }
}

TEST(ZynVxwihParser, AParseStepOnACompleteBranchAddsNothing) {
  WihParser p;
  p.refresh(image(Wih{}, 546, 1208), 546, 1208);
  // Runs the parse to its end. The two direct calls below then ask for more than the header holds
  // and must return without adding an element.
  p.root()->lastChild();
  ASSERT_EQ(p.parser.fieldCounter(), 9);
  p.parser.parseRightSibling(p.root()->lastChildRaw());
  p.parser.parseFirstChild(p.root());
  // Ten is the root plus its nine fields.
  EXPECT_EQ(test::parseAll(p.root()), 10);
  EXPECT_EQ(p.parser.fieldCounter(), 9);
}

TEST(ZynVxwihParser, ARefreshStartsTheBranchAgain) {
  WihParser p;
  p.refresh(image(Wih{}, 546, 1208), 546, 1208);
  p.root()->firstChild();
  Wih second;
  second.flags = 99;
  p.refresh(image(second, 546, 1208), 546, 1208);
  EXPECT_EQ(p.parser.fieldCounter(), 0);
  EXPECT_FALSE(p.root()->hasFlags(Element::FirstChildParsed));
  EXPECT_EQ(p.root()->firstChildRaw(), nullptr);  // the elements of the first header are gone
  EXPECT_EQ(test::parseAll(p.root()), 10);
  EXPECT_EQ(p.field(C::iFlagsName)->value().integerValue(), 99);
  EXPECT_TRUE(p.parser.isUnchanged());
}

}  // namespace
