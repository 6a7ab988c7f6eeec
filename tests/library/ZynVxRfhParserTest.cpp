// The version 1 rules-and-formatting header: the fixed part, the option tokens and their
// failures, the writer, the next-parser naming and the properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BranchSupport.hpp"
#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxPropertyParser.hpp"
#include "ZynVxRfhParser.hpp"

namespace {

using Element = ZynSyntaxElement;
using C = ZynVxConstants::VxrfhParser;
using Bytes = std::vector<std::uint8_t>;
using test::Coding;

using RfhParser = test::HeaderParser<ZynVxrfhParser>;

// A header as an application lays it out: the fixed part, then the option bytes as given.
struct Rfh {
  // These fields are what the header says of the data after it. The byte order and code page of
  // the header's own bytes come from the Coding given to image, so the two can differ: a header in
  // 546 and 819 still states 273 and 500 here.
  std::int32_t version = 1;
  std::int32_t encoding = 273;
  std::int32_t ccsid = 500;
  const char16_t* format = u"VXSTR";
  std::int32_t flags = 7;
  Bytes options;
  // Any negative value asks image for the computed length, so a negative length cannot be put into
  // a header this way. The refusal test writes its -4 over the finished bytes instead.
  std::int32_t strucLength = -1;  // -1: 32 and the option bytes
};

// Converts the text and nothing more: no terminating zero and no padding. Tests that compare with
// a rebuilt header add those themselves.
Bytes optionBytes(const ZynString& text, int ccsid) {
  const std::string b = ZynConverter::setCodepage(ccsid, 0)->fromUnicode(text);
  return Bytes(b.begin(), b.end());
}

// Lays the fields out at fixed offsets: id 0, Version 4, StrucLength 8, Encoding 12,
// CodedCharSetId 16, Format 20, Flags 28, options 32. Tests that patch or read single bytes, such
// as offset 8 for the length or 20 for the Format, depend on this order.
Bytes image(const Rfh& r, Coding c) {
  // The 32 is four bytes of id, six integers of four bytes and eight of Format, less one integer
  // that is counted once: 4 + 5 * 4 + 8. With the options "a b" in a single-byte code page the
  // length comes to 35.
  const std::int32_t length =
      r.strucLength >= 0 ? r.strucLength : 32 + static_cast<std::int32_t>(r.options.size());
  test::HeaderImage h;
  h.text(ZynString(u"RFH "), 4, c.ccsid)
      .int32(r.version, c.encoding)
      .int32(length, c.encoding)
      .int32(r.encoding, c.encoding)
      .int32(r.ccsid, c.encoding)
      .text(ZynString(r.format), 8, c.ccsid, u' ')
      .int32(r.flags, c.encoding)
      .bytes(r.options);
  return h.data();
}

// The options are converted in the code page the header itself is written in, not in the ccsid its
// field states, because that is how the parser reads them.
Bytes withOptions(const char16_t* text, Coding c) {
  Rfh r;
  r.options = optionBytes(ZynString(text), c.ccsid);
  return image(r, c);
}

// The pairs after the five fixed fields, "name=value" or "name" for one without a value, and the
// failures met on the way, "!" and the nested message with its insert: every step asked for
// until the tree is complete.
std::vector<std::string> pairsAndFailures(RfhParser& p) {
  std::vector<std::string> out;
  // State 7 means complete. The loop steps on after a failure, which is how the recovery gets
  // tested, and the limit of 20 ends it if a failing step makes no progress; the AllChildrenParsed
  // check below then reports that.
  for (int steps = 0; p.parser.parseState() < 7 && steps < 20; ++steps) {
    try {
      p.parser.parseNextItem();
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstParsing);
      EXPECT_EQ(e.inserts()[1].text, "OptionBuffer");
      const ZynException* nested = e.nested();
      // A name c without a value gives "!WOX6022 c". The failure is taken from the nested
      // exception, since the outer one just says that parsing OptionBuffer failed.
      out.push_back("!" + nested->messageId() + " " + nested->inserts().at(0).text);
    }
  }
  EXPECT_TRUE(p.root()->hasFlags(Element::AllChildrenParsed));
  // The first five children are taken to be the fixed fields by position, not by name, so the
  // function suits a tree that was read, with none of those fields detached.
  int index = 0;
  for (Element* e = p.root()->firstChildRaw(); e; e = e->nextSiblingRaw()) {
    if (index++ < 5) continue;
    const ZynValue v = e->value();
    // An element without a value gives its bare name, while an empty character value keeps the
    // equals sign: "c" against "a=". A pair with empty name and empty value therefore shows as
    // "=".
    out.push_back(e->name().toUtf8() +
                  (v.kind() == ZynValue::None ? "" : "=" + v.characterValue().toUtf8()));
  }
  return out;
}

// The expected list holds failures first and then the pairs in tree order, so it does not show at
// which step a failure came.
struct TokenCase {
  const char* what;
  const char16_t* options;
  std::vector<std::string> expected;
};

// Two cases worth tracing. In "a b c" the pair a=b is made, then c finds no value: the step fails
// with WOX6022, c stays in the tree without a value, and the next step ends the parse with an
// empty pair. In "\"ab\"cd ef" the closing quote ends ab, cd starts at once as its value, and ef
// is left as the name without one. A quoted empty name at the end, as in a b "", gives the empty
// pair with no failure.
const TokenCase kTokenCases[] = {
    {"one pair", u"A B", {"A=B"}},
    {"blanks around and between", u"  a  b   c d  ", {"a=b", "c=d"}},
    {"doubled quotes in quoted tokens", u"\"x y\" \"say \"\"hi\"\"\"", {"x y=say \"hi\""}},
    {"a quote inside a plain token is a character", u"a\"b c\"", {"a\"b=c\""}},
    {"an unclosed quote runs to the end", u"k \"v w", {"k=v w"}},
    {"a closing quote ends the token at once", u"\"ab\"cd ef", {"!WOX6022 ef", "ab=cd", "ef", "="}},
    {"only blanks separate", u"k v\tw", {"k=v\tw"}},
    {"a quoted empty token", u"a b \"\"", {"a=b", "="}},
    {"an empty quoted value", u"a \"\" c d", {"a=", "c=d"}},
    {"a name without a value, and the recovery", u"a b c", {"!WOX6022 c", "a=b", "c", "="}},
    {"blanks only", u"    ", {"!WOX6021 4", "="}},
    {"no option text", u"", {}},
};

// Every TEST_P on this fixture runs once for each Coding in the instantiation below, so expected
// values must hold in all of those byte orders and code pages.
class ZynVxrfhTokens : public ::testing::TestWithParam<Coding> {};

TEST_P(ZynVxrfhTokens, ReadsTheTokenTable) {
  const Coding c = GetParam();
  for (const TokenCase& t : kTokenCases) {
    RfhParser p;
    p.refresh(withOptions(t.options, c), c.encoding, c.ccsid);
    std::vector<std::string> got = pairsAndFailures(p);
    // The failures first, then the pairs they left behind.
    std::stable_partition(got.begin(), got.end(), [](const std::string& s) { return s[0] == '!'; });
    EXPECT_EQ(got, t.expected) << t.what;
  }
}

TEST_P(ZynVxrfhTokens, OptionBytesEndAtTheFirstZeroByte) {
  const Coding c = GetParam();
  Rfh r;
  // Three bytes of text, five zeros and one more letter make nine option bytes, so the refresh
  // takes 32 + 9 = 41. The C after the zeros belongs to the header's length but must not turn up
  // as a name.
  r.options = optionBytes(ZynString(u"A B"), c.ccsid);
  r.options.insert(r.options.end(), 5, 0);
  r.options.push_back(optionBytes(ZynString(u"C"), c.ccsid)[0]);
  RfhParser p;
  ASSERT_EQ(p.refresh(image(r, c), c.encoding, c.ccsid), 41);
  EXPECT_EQ(pairsAndFailures(p), (std::vector<std::string>{"A=B"}));
}

TEST_P(ZynVxrfhTokens, ReadsTheFixedFieldsInTheRefreshsByteOrderAndCodePage) {
  const Coding c = GetParam();
  RfhParser p;
  Rfh r;
  r.format = u"VXSTR";
  // Without option bytes the header is the fixed part alone, and 32 is the smallest length
  // accepted.
  EXPECT_EQ(p.refresh(image(r, c), c.encoding, c.ccsid), 32);
  // The Format keeps the blanks that pad it to eight characters; code that compares it with a name
  // must allow for them.
  EXPECT_EQ(test::dumpTree(p.root()),
            "VXRFH [01000000] CHARACTER=\n"
            "  Version [03000000] INTEGER=1\n"
            "  Encoding [03000000] INTEGER=273\n"
            "  CodedCharSetId [03000000] INTEGER=500\n"
            "  Format [03000000] CHARACTER=VXSTR   \n"
            "  Flags [03000000] INTEGER=7\n");
  // No step was asked for here: walking the tree for the dump drove the parse to its end, and with
  // no options the end comes without a pair.
  EXPECT_EQ(p.parser.parseState(), 7);
  // Unchanged and written in the coding it was read in, the header comes back byte for byte,
  // without the terminator and padding a rebuilt one would get.
  EXPECT_EQ(p.write(c.encoding, c.ccsid), image(r, c));
}

INSTANTIATE_TEST_SUITE_P(ZynVxrfh, ZynVxrfhTokens,
                         ::testing::Values(Coding{546, 819}, Coding{273, 819}, Coding{273, 500},
                                           Coding{546, 1208}));

// The parser's own state decides what a step reads; the element passed in does not. The test first
// passes the root and then the Version element, and gets the next child of the root each time.
TEST(ZynVxrfhParser, EachStepAddsOneElementWhicheverElementItIsAskedAbout) {
  RfhParser p;
  p.refresh(withOptions(u"a b c d", {546, 819}), 546, 819);
  EXPECT_FALSE(p.root()->hasFlags(Element::FirstChildParsed));
  ZynSyntaxElement* unrelated = p.root();
  // Seven steps: five fixed fields and the two pairs a=b and c=d. A pair is one element, so its
  // two tokens take a single step.
  for (int i = 1; i <= 7; ++i) {
    p.parser.parseFirstChild(unrelated);
    EXPECT_EQ(test::madeChildren(p.root()), static_cast<std::size_t>(i)) << i;
    if (i == 1) {
      EXPECT_TRUE(p.root()->hasFlags(Element::FirstChildParsed));
      unrelated = p.root()->firstChildRaw();
    }
  }
  EXPECT_TRUE(p.root()->hasFlags(Element::AllChildrenParsed));
  // Once the branch is complete a further request is harmless and adds no element.
  p.parser.parseRightSibling(unrelated);
  EXPECT_EQ(test::madeChildren(p.root()), 7u);
}

// The refusals, each leaving the parser with the message it held before.
struct RefusalCase {
  const char* what;
  // Takes a copy of the good header and returns the damaged one, so the good bytes stay available
  // for the comparison at the end of each case.
  std::function<Bytes(Bytes)> damage;
  std::uint32_t number;
  std::vector<std::string> inserts;
};

TEST(ZynVxrfhParser, RefusesABadBitStreamAndKeepsWhatItHad) {
  const Coding c{273, 819};
  // 32 + 3 = 35 bytes, which makes the StrucLength of 37 below run two bytes past the end.
  const Bytes good = withOptions(u"a b", c);
  // Makes a damage function that overwrites the StrucLength at offset 8, in the header's byte
  // order.
  const auto strucLength = [&](std::int32_t value) {
    // Captures by copy because value is a parameter of the outer lambda and is gone by the time
    // the loop below runs the damage.
    return [=](Bytes b) {
      zynVxWriteInt32(b.data() + 8, value, c.encoding);
      return b;
    };
  };
  const RefusalCase cases[] = {
      {"31 bytes",
       [](Bytes b) { return Bytes(b.begin(), b.begin() + 31); },
       ZynVxMessages::InvalidBufferParameters,
       {"VXRFH", "VXHRF"}},
      {"StrucLength past the bit stream",
       strucLength(37),
       ZynVxMessages::InvalidStructureLength,
       {"VXRFH", "VXHRF", "37"}},
      {"StrucLength negative",
       strucLength(-4),
       ZynVxMessages::InvalidStructureLength,
       {"VXRFH", "VXHRF", "-4"}},
      {"StrucLength below the fixed part",
       strucLength(31),
       ZynVxMessages::InvalidStructureLength,
       {"VXRFH", "VXHRF", "31"}},
      {"StrucLength 0",
       strucLength(0),
       ZynVxMessages::InvalidStructureLength,
       {"VXRFH", "VXHRF", "0"}},
      {"another struct id",
       [](Bytes b) {
         // The third byte is the H of the id, so the header now begins "RFX " and everything after
         // it is still well formed.
         b[2] = 'X';
         return b;
       },
       ZynVxMessages::StructureIdMismatch,
       {"0"}},
  };
  for (const RefusalCase& k : cases) {
    RfhParser p;
    p.refresh(good, c.encoding, c.ccsid);
    // The good message is parsed to its end first, so the checks after the refusal can tell a kept
    // tree from one that was emptied or begun again.
    ASSERT_EQ(test::parseAll(p.root()), 7) << k.what;
    const Bytes bad = k.damage(good);
    try {
      p.parser.refreshElementsFromBitStream(
          nullptr, ZynMessageOptions(),
          ZynBuffer(bad.data(), static_cast<std::uint32_t>(bad.size())), c.encoding, c.ccsid);
      ADD_FAILURE() << k.what << ": taken";
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), k.number) << k.what;
      EXPECT_EQ(test::insertTexts(e), k.inserts) << k.what;
    }
    // Still the message before: its tree, and its bytes written as they were read.
    EXPECT_EQ(test::childNames(p.root()).size(), 6u) << k.what;
    EXPECT_EQ(p.write(c.encoding, c.ccsid), good) << k.what;
  }
}

// The first header is parsed completely before the second refresh. State and children must both
// start over; otherwise the second header's fields would be taken as already read, or a=b would
// still be there.
TEST(ZynVxrfhParser, ARefreshStartsTheBranchAgain) {
  RfhParser p;
  p.refresh(withOptions(u"a b", {546, 819}), 546, 819);
  test::parseAll(p.root());
  p.refresh(withOptions(u"c d e f", {546, 819}), 546, 819);
  EXPECT_EQ(pairsAndFailures(p), (std::vector<std::string>{"c=d", "e=f"}));
}

// Deleting the one element parsed so far leaves the rest to read and to write, as deleting it
// from the whole branch does.
TEST(ZynVxrfhParser, DetachingTheOnlyElementParsedLeavesTheRestToRead) {
  const Coding c{546, 819};
  // Returns the names left and the bytes written, once with Version as the one element parsed and
  // once after a full parse.
  const auto detachFirst = [&](bool parseWholeFirst) {
    RfhParser p;
    p.refresh(withOptions(u"a 1 b 2", c), c.encoding, c.ccsid);
    // Asking for the last child makes the parser read the whole branch; the answer itself is not
    // needed.
    if (parseWholeFirst) p.root()->lastChild();
    p.root()->firstChild()->detach();
    // The names first: the write parses on.
    const std::vector<std::string> names = test::childNames(p.root());
    return std::make_pair(names, p.write(c.encoding, c.ccsid));
  };
  const auto partly = detachFirst(false);
  // After Version is gone the parse goes on with Encoding. The position is kept in the parser's
  // state and not worked out from the children present, or the empty branch would be read from
  // Version again.
  EXPECT_EQ(partly.first,
            (std::vector<std::string>{"Encoding", "CodedCharSetId", "Format", "Flags", "a", "b"}));
  EXPECT_EQ(partly, detachFirst(true));
}

// Any edit of an element a search has just found, the parse stopped right after it, gives the
// tree and the bytes the same edit gives after a full parse: a step makes a pair whole, and what
// the parse reads next depends on nothing the pairs made hold.
TEST(ZynVxrfhParser, AnEditOfAnElementFoundPartWayGivesWhatItGivesAfterAFullParse) {
  const Coding c{546, 819};
  // The new value "v w" contains a blank, so the edit also takes the writer through its quoting. A
  // null name selects the root.
  test::expectEditsFoundPartWayAsAfterAFullParse<RfhParser>(
      withOptions(u"a 1 b 2 c 3", c), c.encoding, c.ccsid,
      {{"the first pair", u"a", ZynValue(ZynString(u"v w"))},
       {"a pair with pairs after it", u"b", ZynValue(ZynString(u"v w"))},
       {"the root", nullptr, ZynValue(ZynString(u"v"))}},
      "\n  c [03000000] CHARACTER=3\n");
}

// The header with these options as the writer builds it: the option text ends with U+0000 and is
// padded with blanks to a multiple of four bytes.
Bytes rebuiltWithOptions(const char16_t* text, Coding c) {
  Rfh r;
  // The terminator is added with an explicit length of 1, because a literal read up to its first
  // zero would be empty. In a single-byte code page "app 1 b 2 c 3" is 13 bytes, 14 with the zero,
  // and two blanks bring it to 16.
  r.options = optionBytes(ZynString(text) + ZynString(u"\0", 1), c.ccsid);
  // The blank is converted like the text, since its byte differs between code pages, and it is
  // added whole so that a character is not split.
  const Bytes blank = optionBytes(ZynString(u" "), c.ccsid);
  while (r.options.size() % 4) r.options.insert(r.options.end(), blank.begin(), blank.end());
  return image(r, c);
}

// A pair's name reaches the bytes: renamed alone, found part-way or after a full parse, with
// nothing marking the branch changed, a pair is written under its new name (quoted where it must
// be) and reads back so; an unchanged header is still copied as read. (A pair's type does not
// reach the bytes: a pair has no children, so a name element writes its own value as a pair does.)
TEST(ZynVxrfhParser, ARenameOfAPairAloneIsWritten) {
  for (const Coding c : {Coding{546, 819}, Coding{273, 500}}) {
    SCOPED_TRACE(c.ccsid);
    // Each header is written in the coding it was read in. That is the case where an unchanged
    // header is copied, so a rename that went unnoticed would show up as the old bytes.
    test::expectNameOrTypeEditsWritten<RfhParser>(
        withOptions(u"a 1 b 2 c 3", c), c.encoding, c.ccsid,
        {{"the first pair", u"a", u"app", 0, rebuiltWithOptions(u"app 1 b 2 c 3", c)},
         {"a pair with pairs after it, to a name with a blank", u"b", u"x y", 0,
          rebuiltWithOptions(u"a 1 \"x y\" 2 c 3", c)},
         {"the last pair", u"c", u"VXPSTopic", 0, rebuiltWithOptions(u"a 1 b 2 VXPSTopic 3", c)}});
  }
}

// The struct id is compared after conversion from the header's code page; comparing raw bytes with
// ASCII letters would refuse this header.
TEST(ZynVxrfhParser, AStructIdInAnEbcdicCodePagePasses) {
  RfhParser p;
  EXPECT_EQ(p.refresh(image(Rfh{}, {785, 500}), 785, 500), 32);
  EXPECT_EQ(p.field(C::format)->value().characterValue(), ZynString(u"VXSTR   "));
}

TEST(ZynVxrfhParser, AFailingFieldLeavesNoHalfMadeElementAndIsReadAgain) {
  // 0xFF is no UTF-8: the Format cannot be read.
  Bytes bytes = image(Rfh{}, {546, 1208});
  // Offset 20 is the first byte of the Format, after the id and four integers.
  bytes[20] = 0xFF;
  RfhParser p;
  p.refresh(bytes, 546, 1208);
  // The second attempt must fail in the same way as the first: a failed step does not move the
  // parser past the field.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      test::parseAll(p.root());
      ADD_FAILURE() << "parsed";
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstParsing);
      EXPECT_EQ(e.inserts()[0].text, "VXRFH");
      EXPECT_EQ(e.inserts()[1].text, "Format");
      ASSERT_NE(e.nested(), nullptr);
      EXPECT_EQ(e.nested()->number(), ZynHostMessages::ConversionFailed);
    }
    // State 3 stands for the three fields already made, Version, Encoding and CodedCharSetId, with
    // the Format still the next to read.
    EXPECT_EQ(p.parser.parseState(), 3);
    EXPECT_EQ(test::madeChildren(p.root()), 3u);
  }
}

TEST(ZynVxrfhParser, OptionBytesThatAreNoTextAreMetAgainByTheNextStep) {
  Rfh r;
  // The bad byte comes after a readable "a ", yet no pair or half pair is made from what precedes
  // it.
  r.options = {'a', ' ', 0xB8, 'b'};  // 0xB8 begins no UTF-8 character
  RfhParser p;
  p.refresh(image(r, {546, 1208}), 546, 1208);
  // Five steps make the fixed fields, so the next one is the first to touch the options.
  for (int i = 0; i < 5; ++i) p.parser.parseNextItem();
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      p.parser.parseNextItem();
      ADD_FAILURE() << "parsed";
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.inserts()[1].text, "OptionBuffer");
      ASSERT_NE(e.nested(), nullptr);
      EXPECT_EQ(e.nested()->number(), ZynHostMessages::ConversionFailed);
    }
    // The state stays at 5 and Flags stays the last child, so the conversion is tried again by the
    // next step and not skipped.
    EXPECT_EQ(p.parser.parseState(), 5);
    EXPECT_EQ(p.root()->lastChildRaw()->name(), ZynString(u"Flags"));
  }
}

// A parser that was given no buffer fails on its first field with a parser exception, in the same
// outer and nested form as any other failed step.
TEST(ZynVxrfhParser, AStepBeforeAnyRefreshFails) {
  RfhParser p;
  try {
    p.parser.parseNextItem();
    ADD_FAILURE() << "parsed";
  } catch (const ZynParserException& e) {
    EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstParsing);
    EXPECT_EQ(e.inserts()[1].text, "Version");
    ASSERT_NE(e.nested(), nullptr);
    EXPECT_EQ(e.nested()->number(), ZynVxMessages::ParseWithNullBuffer);
  }
}

// ---- Writing --------------------------------------------------------------------------------

// A tree of the five fixed fields and the pairs, built by hand on a parser that read nothing.
std::unique_ptr<RfhParser> built(const std::vector<std::pair<ZynString, ZynValue>>& children) {
  // The children keep the order given, and a name may occur more than once. No bytes were read, so
  // a write has nothing to copy and must build the header from the tree.
  auto p = std::make_unique<RfhParser>();
  for (const auto& [name, value] : children) {
    Element* e = p->root()->createLastChild();
    e->setType(Element::NameValueType);
    e->setName(name);
    e->setValue(value);
  }
  return p;
}

TEST(ZynVxrfhParser, QuotesTokensThatNeedIt) {
  // An empty token, a blank or a quote calls for quotes, and a quote inside is doubled: a"b
  // becomes "a""b". A tab does not, as the reader separates tokens at blanks alone. The writer
  // quotes a"b even though the reader would take it plain.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"plain", u"plain"},     {u"", u"\"\""},       {u"a b", u"\"a b\""},
      {u"a\"b", u"\"a\"\"b\""}, {u"\"", u"\"\"\"\""}, {u"tab\there", u"tab\there"},
  };
  for (const auto& [token, quoted] : cases)
    EXPECT_EQ(ZynVxrfhParser::quoteToken(ZynString(token)), ZynString(quoted))
        << ZynString(token).toUtf8();
}

TEST(ZynVxrfhParser, WritesTheDefaultHeaderAndAlignsWithBlanks) {
  // Sets the default encoding and ccsid for this test's scope, so the expected header does not
  // depend on the machine or on other tests.
  test::ParserDefaults defaults(546, 819);
  auto p = built({});
  Rfh expected;
  expected.encoding = 546;
  expected.ccsid = 819;
  expected.format = u"";
  expected.flags = 0;
  // Even without a pair the writer puts out the terminating zero and pads it with three blanks, so
  // a built header is at least 36 bytes long, where one that was read may be 32.
  expected.options = {0, ' ', ' ', ' '};
  EXPECT_EQ(p->write(546, 819), image(expected, {546, 819}));

  auto pairs = built({{ZynString(u"a"), ZynValue(u"b")}, {ZynString(u"c"), ZynValue(u"d")}});
  // Seven characters and the zero make eight bytes, already a multiple of four, so no blank
  // follows.
  expected.options = optionBytes(ZynString(u"a b c d"), 819);
  expected.options.push_back(0);
  // Written in 273, the header still states Encoding 546: the coding of the write changes how the
  // fields are laid down, not what this one says.
  EXPECT_EQ(pairs->write(273, 819), image(expected, {273, 819}));
}

TEST(ZynVxrfhParser, AwkwardTokensComeBackAsTheyWent) {
  // Version stands last and among the pairs on purpose. The writer finds fixed fields by name and
  // puts this one at its place in the fixed part, so four pairs come back and not five.
  const std::vector<std::pair<ZynString, ZynValue>> pairs = {
      {ZynString(u"with blank"), ZynValue(u"say \"hi\"")},
      {ZynString(u""), ZynValue(u"")},
      {ZynString(u"\"\""), ZynValue(u" lead and trail ")},
      {ZynString(u"VXPSTopic"), ZynValue(u"a/b\tc")},
      {ZynString(u"Version"), ZynValue(7)},
  };
  for (const Coding c : {Coding{546, 819}, Coding{273, 500}, Coding{785, 1208}}) {
    auto p = built(pairs);
    const Bytes written = p->write(c.encoding, c.ccsid);
    RfhParser back;
    // The refresh takes in the padding too. The pairs are unaffected by it, since the option text
    // ends at the zero before the blanks.
    ASSERT_EQ(back.refresh(written, c.encoding, c.ccsid), static_cast<int>(written.size()));
    EXPECT_EQ(written.size() % 4, 0u);
    EXPECT_EQ(pairsAndFailures(back),
              (std::vector<std::string>{"with blank=say \"hi\"", "=", "\"\"= lead and trail ",
                                        "VXPSTopic=a/b\tc"}));
    EXPECT_EQ(back.field(C::version)->value().integerValue(), 7);
    // Read back unchanged, the same bytes again; rebuilt, too.
    EXPECT_EQ(back.write(c.encoding, c.ccsid), written);
    // Marking the branch changed rules out the copy of the bytes read, so this second write shows
    // that rebuilding gives the same result.
    back.parser.setChanged();
    EXPECT_EQ(back.write(c.encoding, c.ccsid), written);
  }
}

// Covers the choice between copying and rebuilding: the same coding and no change copies, while
// another coding or an edited field rebuilds from the tree.
TEST(ZynVxrfhParser, RebuildsWhenChangedOrWrittenInAnotherCoding) {
  const Coding c{273, 500};
  const Bytes read = withOptions(u"k v", c);
  RfhParser p;
  p.refresh(read, c.encoding, c.ccsid);
  test::parseAll(p.root());
  // The copy is the 35 bytes that were read. The rebuilt headers below have 36, because the writer
  // adds the terminating zero.
  EXPECT_EQ(p.write(c.encoding, c.ccsid), read);
  // Written in another code page and byte order: the same header in those.
  EXPECT_EQ(p.write(546, 819), [] {
    Rfh r;
    r.options = optionBytes(ZynString(u"k v"), 819);
    r.options.push_back(0);
    return image(r, {546, 819});
  }());
  // Setting a value through the element is enough to mark the branch changed, so the same coding
  // that was copied above is now rebuilt.
  p.field(C::flags)->setValue(ZynValue(9));
  Rfh changed;
  changed.flags = 9;
  changed.options = optionBytes(ZynString(u"k v"), 500);
  changed.options.push_back(0);
  EXPECT_EQ(p.write(c.encoding, c.ccsid), image(changed, c));
}

TEST(ZynVxrfhParser, TheWritersFixUps) {
  // The defaults of 273 and 37 differ from the 546 and 819 used for the write, so a result shows
  // where it came from. An Encoding of 0 becomes the default 273, a missing CodedCharSetId the
  // default 37, and a CodedCharSetId of -2 the 819 being written. A missing Encoding gives 546,
  // not the default.
  test::ParserDefaults defaults(273, 37);
  struct FixUp {
    const char* what;
    std::vector<std::pair<ZynString, ZynValue>> tree;
    std::int32_t version, encoding, ccsid;
    const char* format;
  };
  const FixUp cases[] = {
      {"no fields", {}, 1, 546, 37, "        "},
      {"Encoding 0", {{ZynString(u"Encoding"), ZynValue(0)}}, 1, 273, 37, "        "},
      {"CodedCharSetId -2",
       {{ZynString(u"CodedCharSetId"), ZynValue(-2)}},
       1,
       546,
       819,
       "        "},
      {"CodedCharSetId 1208",
       {{ZynString(u"CodedCharSetId"), ZynValue(1208)}},
       1,
       546,
       1208,
       "        "},
      {"short Format", {{ZynString(u"Format"), ZynValue(u"VXSTR")}}, 1, 546, 37, "VXSTR   "},
      {"long Format", {{ZynString(u"Format"), ZynValue(u"ABCDEFGHIJ")}}, 1, 546, 37, "ABCDEFGH"},
      {"Version 3", {{ZynString(u"Version"), ZynValue(3)}}, 3, 546, 37, "        "},
  };
  for (const FixUp& k : cases) {
    const Bytes b = built(k.tree)->write(546, 819);
    // The trees hold fixed fields at most, so the options are the zero and three blanks: 32 + 4 =
    // 36. A field mistaken for a pair would make the header longer.
    ASSERT_EQ(b.size(), 36u) << k.what;
    EXPECT_EQ(zynVxReadInt32(b.data() + 4, 546), k.version) << k.what;
    EXPECT_EQ(zynVxReadInt32(b.data() + 8, 546), 36) << k.what;
    EXPECT_EQ(zynVxReadInt32(b.data() + 12, 546), k.encoding) << k.what;
    EXPECT_EQ(zynVxReadInt32(b.data() + 16, 546), k.ccsid) << k.what;
    // The Format is brought to exactly eight characters: VXSTR gets three blanks, and ABCDEFGHIJ
    // loses its last two.
    EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 28), k.format) << k.what;
  }
}

TEST(ZynVxrfhParser, AnOptionTextAndItsPaddingGoInOneByteOrder) {
  // UTF-16 written for a little-endian encoding: the blank that aligns the header is in the
  // byte order of the text before it, the one the reader converts with.
  auto p = built({{ZynString(u"a"), ZynValue(u"bc")}});
  const Bytes b = p->write(546, 1200);
  // "a bc" and the zero are five characters of two bytes, ten in all; one blank brings the options
  // to 12 and the header to 44.
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(Bytes(b.begin() + 32, b.end()), (Bytes{0, 'a', 0, ' ', 0, 'b', 0, 'c', 0, 0, 0, ' '}));
  // The integers do follow encoding 546, although the option text above has its high byte first.
  EXPECT_EQ(zynVxReadInt32(b.data() + 8, 546), 44);
}

TEST(ZynVxrfhParser, ANameChildWritesItsFirstChildsValue) {
  // An ordinary pair stands first, so the expected text also shows that both kinds of element are
  // written in tree order, parted by a blank.
  auto p = built({{ZynString(u"n"), ZynValue(u"y")}});
  Element* name = p->root()->createLastChild();
  name->setType(Element::NameType);
  name->setName(ZynString(u"m"));
  Element* value = name->createLastChild();
  value->setValue(ZynValue(u"x"));
  const Bytes b = p->write(546, 819);
  // The length of 8 is given so that the terminating zero takes part in the comparison.
  EXPECT_EQ(std::string(b.begin() + 32, b.begin() + 40), std::string("n y m x\0", 8));
}

// Each value has the wrong type for its place: text for an integer field, and integers for an
// option and for the Format. The writer does not convert them.
TEST(ZynVxrfhParser, AValueTheWriterCannotTakeFailsBeforeAnythingIsWritten) {
  const std::pair<ZynString, ZynValue> cases[] = {
      {ZynString(u"Version"), ZynValue(u"one")},
      {ZynString(u"option"), ZynValue(42)},
      {ZynString(u"Format"), ZynValue(3)},
  };
  for (const auto& [name, value] : cases) {
    auto p = built({{name, value}});
    ZynWriteBuffer out;
    // One byte is already in the buffer. The length of 1 checked at the end shows that the failing
    // write appended nothing after it, not even the struct id.
    out.appendByte(0x11);
    try {
      p->parser.refreshBitStreamFromElements(ZynMessageOptions(), out, p->root(), 546, 819);
      ADD_FAILURE() << name.toUtf8() << ": written";
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstWriting);
      ASSERT_EQ(e.inserts().size(), 4u);
      EXPECT_EQ(e.inserts()[0].text, "VXRFH");
      EXPECT_EQ(e.inserts()[1].text, name.toUtf8());
      EXPECT_EQ(e.inserts()[2].text, value.valueAsCharacter().toUtf8());
      ASSERT_NE(e.nested(), nullptr);
      EXPECT_EQ(e.nested()->number(), ZynHostMessages::WrongValueType);
    }
    EXPECT_EQ(out.length(), 1u);
  }
}

// ---- Next parser ----------------------------------------------------------------------------

// Names the other firm's factory reports for its own parser, for a scope.
class OtherFirmsConstant : public ZynParserFactory {
 public:
  // The manager is shared by the whole process, so the factory must be taken out again when the
  // object goes; otherwise later cases would still see its constant and the manager would be left
  // with a factory that no longer exists.
  OtherFirmsConstant() { ZynParserManager::parserManager().registerFactory(this); }
  ~OtherFirmsConstant() override { ZynParserManager::parserManager().unregisterFactory(this); }
  void reportAllClasses(std::vector<ZynString>&, void*) override {}
  // This entry is what turns NEONMSG into the class name NEONPARSER in the test below.
  void reportAllConstants(std::vector<ConstantEntry>& constants, void*) override {
    constants.emplace_back(ZynString(u"NEONMSG"), ZynString(u"ParserClassName"),
                           ZynValue(u"NEONPARSER"));
  }
  ZynParser* createMessage(const ZynString&, ZynMessageGroup*) override { return nullptr; }
};

TEST(ZynVxrfhParser, NamesTheNextParserByFormatOrRoutesToTheOtherFirm) {
  struct NextCase {
    const char* what;
    const char16_t* options;
    bool otherFirmsConstant;
    const char* expected;
  };
  // An OPT_APP_GRP or OPT_MSG_TYPE pair outranks the Format and gives NEON. The group value
  // NEONMSG is looked up among the registered constants instead, giving NEONPARSER or, with none
  // registered, an empty name. As a message type NEONMSG has no such meaning.
  const NextCase cases[] = {
      {"Format", u"a b", false, "VXSTR"},
      {"application group", u"a b OPT_APP_GRP orders", false, "NEON"},
      {"message type", u"OPT_MSG_TYPE m1", false, "NEON"},
      {"application group NEONMSG", u"OPT_APP_GRP NEONMSG", true, "NEONPARSER"},
      {"NEONMSG after the message type", u"OPT_MSG_TYPE m OPT_APP_GRP NEONMSG", true, "NEONPARSER"},
      {"NEONMSG without the constant", u"OPT_APP_GRP NEONMSG", false, ""},
      {"NEONMSG as the message type", u"OPT_MSG_TYPE NEONMSG", true, "NEON"},
  };
  for (const NextCase& k : cases) {
    std::unique_ptr<OtherFirmsConstant> constant;
    // Lives for one iteration, so a case with false does not see the constant of the case before
    // it.
    if (k.otherFirmsConstant) constant = std::make_unique<OtherFirmsConstant>();
    RfhParser p;
    p.refresh(withOptions(k.options, {546, 819}), 546, 819);
    // Asked straight after the refresh, so the parser must read as far as it needs by itself. The
    // name comes back without the blanks that pad the Format.
    EXPECT_EQ(p.parser.nextParserClassName().toUtf8(), k.expected) << k.what;
  }
  auto none = built({});
  EXPECT_EQ(none->parser.nextParserClassName(), ZynString(u""));
}

TEST(ZynVxrfhParser, HandsOnItsEncodingAndCodedCharacterSet) {
  RfhParser p;
  p.refresh(image(Rfh{}, {546, 819}), 546, 819);
  // These are the values in the fields, not the 546 and 819 the header was read in, since they
  // describe the data after it.
  EXPECT_EQ(p.parser.nextParserEncoding(), 273);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 500);
  auto none = built({});
  EXPECT_EQ(none->parser.nextParserEncoding(), 0);
  // A missing field answers 0, but a field that is present with a null value throws, so a caller
  // can tell the two apart.
  auto invalid = built({{ZynString(u"Encoding"), ZynValue::null(ZynValue::Integer)}});
  try {
    invalid->parser.nextParserEncoding();
    ADD_FAILURE() << "answered";
  } catch (const ZynRecoverableException& e) {
    EXPECT_EQ(e.number(), ZynHostMessages::ValueNotValid);
  }
  // Text that looks like a number is not converted: the ccsid must be held as an integer.
  auto text = built({{ZynString(u"CodedCharSetId"), ZynValue(u"500")}});
  EXPECT_THROW(text->parser.nextParserCodedCharSetId(), ZynTypeException);
}

TEST(ZynVxrfhParser, RecordsOrDropsTheNextParsersClass) {
  test::KnownClass known;
  auto p = built({{ZynString(u"Format"), ZynValue(u"OLD")}});
  // An existing Format is replaced, and where there is none, as in the second tree, the field is
  // created.
  p->parser.setNextParserClassName(ZynString(u"VXSTR"), p->root(), false);
  EXPECT_EQ(p->field(C::format)->value().characterValue(), ZynString(u"VXSTR"));
  auto created = built({});
  created->parser.setNextParserClassName(ZynString(u"VXHMD"), created->root(), false);
  EXPECT_EQ(created->field(C::format)->value().characterValue(), ZynString(u"VXHMD"));

  // With an empty name and the last argument true, the Format is dropped if it names a known
  // class. NOSUCH is not one and stays; VXSTR is, padding blanks and all, and goes.
  p->field(C::format)->setValue(ZynValue(u"NOSUCH  "));
  p->parser.setNextParserClassName(ZynString(), p->root(), true);
  EXPECT_NE(p->field(C::format), nullptr);
  p->field(C::format)->setValue(ZynValue(u"VXSTR   "));
  p->parser.setNextParserClassName(ZynString(), p->root(), true);
  EXPECT_EQ(p->field(C::format), nullptr);
}

// ---- Properties -----------------------------------------------------------------------------

// The topics of a property tree: a target and its siblings named "Topic".
struct PropertyTree {
  PropertyTree() : parser(&group) { parser.initialize(); }
  // Topics below a fresh root of the property parser, as the host's property tree holds them.
  Element* topics(const std::vector<const char16_t*>& values) {
    // Returns the first topic, the one the property calls take as target or source; the others are
    // reached as its siblings. An empty list would give null.
    Element* root = parser.rootElement();
    Element* first = nullptr;
    for (const char16_t* v : values) {
      Element* e = parser.createElement();
      e->setType(Element::NameValueType);
      e->setName(ZynString(u"Topic"));
      e->setActualValue(ZynValue(v));
      root->parserAttachAsLastChild(e);
      if (!first) first = e;
    }
    return first;
  }
  // Declared before the parser because the parser's constructor takes its address, and destroyed
  // after it for the same reason.
  ZynMessageGroup group;
  ZynVxPropertyParser parser;
};

TEST(ZynVxrfhParser, AnswersItsProperties) {
  using Getter = ZynParser::PropertyStatus (ZynParser::*)(Element*);
  struct GetCase {
    const char* what;
    Getter get;
    const char16_t* options;
    ZynParser::PropertyStatus status;
    const char* value;
  };
  // With no such field the status is FieldAbsent and the target keeps the empty value it was
  // given, so the last two columns must agree on this.
  const GetCase cases[] = {
      {"encoding", &ZynParser::encodingProperty, u"", ZynParser::Done, "273"},
      {"ccsid", &ZynParser::codedCharSetIdProperty, u"", ZynParser::Done, "500"},
      {"message set", &ZynParser::messageSetProperty, u"OPT_APP_GRP set1", ZynParser::Done, "set1"},
      {"no message set", &ZynParser::messageSetProperty, u"a b", ZynParser::FieldAbsent, ""},
      {"message type", &ZynParser::messageTypeProperty, u"OPT_MSG_TYPE t1", ZynParser::Done, "t1"},
      {"no message type", &ZynParser::messageTypeProperty, u"", ZynParser::FieldAbsent, ""},
      {"persistence", &ZynParser::persistenceProperty, u"", ZynParser::FieldAbsent, ""},
  };
  for (const GetCase& k : cases) {
    RfhParser p;
    p.refresh(withOptions(k.options, {546, 819}), 546, 819);
    PropertyTree tree;
    Element* target = tree.topics({u""});
    EXPECT_EQ((p.parser.*k.get)(target), k.status) << k.what;
    EXPECT_EQ(target->value().valueAsCharacter().toUtf8(), k.value) << k.what;
  }
  // A branch without its Encoding has none.
  RfhParser p;
  p.refresh(image(Rfh{}, {546, 819}), 546, 819);
  // Detaching the field must not make the parser fall back to the encoding it was refreshed with.
  p.field(C::encoding)->detach();
  PropertyTree tree;
  EXPECT_EQ(p.parser.encodingProperty(tree.topics({u""})), ZynParser::FieldAbsent);
}

TEST(ZynVxrfhParser, ItsSettersAnswerAsItsOwnTableSays) {
  using Setter =
      ZynParser::PropertyStatus (ZynParser::*)(Element*, Element*, ZynParser::PropertyAction);
  struct SetCase {
    Setter set;
    const char16_t* field;
    ZynParser::PropertyStatus status;
  };
  // FieldAbsent from the first two setters does not mean that nothing happened: the loop below
  // finds the field set in all four cases. Callers cannot use this status to tell whether the
  // value was stored.
  const SetCase cases[] = {
      {&ZynParser::setEncodingProperty, u"Encoding", ZynParser::FieldAbsent},
      {&ZynParser::setCodedCharSetIdProperty, u"CodedCharSetId", ZynParser::FieldAbsent},
      {&ZynParser::setMessageSetProperty, u"OPT_APP_GRP", ZynParser::Done},
      {&ZynParser::setMessageTypeProperty, u"OPT_MSG_TYPE", ZynParser::Done},
  };
  for (const SetCase& k : cases) {
    RfhParser p;
    p.refresh(withOptions(u"a b", {546, 819}), 546, 819);
    PropertyTree tree;
    Element* source = tree.topics({u"785"});
    EXPECT_EQ((p.parser.*k.set)(source, p.root(), ZynParser::Create), k.status)
        << ZynString(k.field).toUtf8();
    Element* set = p.root()->firstChild(4, 0, ZynString(k.field));
    ASSERT_NE(set, nullptr);
    // The value arrives as the text the source held, for Encoding and CodedCharSetId as well.
    EXPECT_EQ(set->value().characterValue(), ZynString(u"785"));
    // The branch has to count as changed, or the next write in the same coding would copy the old
    // bytes.
    EXPECT_FALSE(p.parser.isUnchanged());
  }
}

std::vector<std::string> topicValues(Element* root, const char16_t* name) {
  std::vector<std::string> out;
  // Walks with the parsing accessors, so a header that was just refreshed is read to its end and
  // topics late in the options are found. Order and duplicates are kept.
  for (Element* e = root->firstChild(); e; e = e->nextSibling())
    if (e->name() == ZynString(name)) out.push_back(e->value().characterValue().toUtf8());
  return out;
}

TEST(ZynVxrfhParser, GivesItsTopicsToThePropertyTree) {
  RfhParser p;
  p.refresh(withOptions(u"VXPSTopic t1 a b VXPSTopic t2 VXPSTopic t3", {546, 819}), 546, 819);
  PropertyTree tree;
  Element* target = tree.topics({u""});
  // The target takes t1 as its own value, and t2 and t3 become new siblings after it. The pair a=b
  // between them is passed over.
  EXPECT_EQ(p.parser.topicProperty(target), ZynParser::Done);
  EXPECT_EQ(topicValues(tree.parser.rootElement(), u"Topic"),
            (std::vector<std::string>{"t1", "t2", "t3"}));
  // The target is the property parser's own and keeps its flag; each topic added after it is a
  // property element of that parser, named as the host defines its topics, with the flag clear.
  EXPECT_EQ(dynamic_cast<ZynPropertySyntaxElement&>(*target).propertyFlag(), 1);
  std::size_t added = 0;
  for (Element* e = target->nextSiblingRaw(); e; e = e->nextSiblingRaw(), ++added) {
    EXPECT_EQ(e->parser(), &tree.parser);
    EXPECT_EQ(e->typeWithoutFlags(), Element::NameValueType);
    EXPECT_EQ(e->name().view(), ZynPropertyDefinitions::topic.view());
    EXPECT_EQ(e->nameHash(), ZynPropertyDefinitions::topic.hash);
    auto* property = dynamic_cast<ZynPropertySyntaxElement*>(e);
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->propertyFlag(), 0);
  }
  EXPECT_EQ(added, 2u);

  RfhParser none;
  none.refresh(withOptions(u"a b", {546, 819}), 546, 819);
  PropertyTree other;
  // Without a topic in the header the target's value is left as it was, not cleared.
  Element* alone = other.topics({u"kept"});
  EXPECT_EQ(none.parser.topicProperty(alone), ZynParser::FieldAbsent);
  EXPECT_EQ(topicValues(other.parser.rootElement(), u"Topic"), (std::vector<std::string>{"kept"}));
}

TEST(ZynVxrfhParser, SetsTopicsFromThePropertyTree) {
  struct TopicCase {
    const char* what;
    std::vector<const char16_t*> source;
    ZynParser::PropertyAction action;
    ZynParser::PropertyStatus status;
    std::vector<std::string> expected;
  };
  // The header starts with three topics. Two from the source replace the first two and remove the
  // third, while four replace all three and add one. Remove deletes them all and answers
  // FieldAbsent, which is its normal result here.
  const TopicCase cases[] = {
      {"fewer", {u"n1", u"n2"}, ZynParser::Create, ZynParser::Done, {"n1", "n2"}},
      {"more",
       {u"n1", u"n2", u"n3", u"n4"},
       ZynParser::Create,
       ZynParser::Done,
       {"n1", "n2", "n3", "n4"}},
      {"removed", {u"n1"}, ZynParser::Remove, ZynParser::FieldAbsent, {}},
  };
  for (const TopicCase& k : cases) {
    const Coding c{273, 500};
    RfhParser p;
    p.refresh(withOptions(u"VXPSTopic t1 a b VXPSTopic t2 VXPSTopic t3", c), c.encoding, c.ccsid);
    PropertyTree tree;
    Element* source = tree.topics(k.source);
    EXPECT_EQ(p.parser.setTopicProperty(source, p.root(), k.action), k.status) << k.what;
    EXPECT_EQ(topicValues(p.root(), u"VXPSTopic"), k.expected) << k.what;
    // Written and read back: the same topics, as pairs.
    RfhParser back;
    back.refresh(p.write(c.encoding, c.ccsid), c.encoding, c.ccsid);
    EXPECT_EQ(topicValues(back.root(), u"VXPSTopic"), k.expected) << k.what;
    // The pair standing between the topics must survive each change.
    EXPECT_EQ(topicValues(back.root(), u"a"), (std::vector<std::string>{"b"})) << k.what;
  }
}

// ---- Elements and statics -------------------------------------------------------------------

TEST(ZynVxrfhSyntaxElement, ANameElementsValueIsItsValueChildrenJoined) {
  RfhParser p;
  Element* name = p.parser.createElement();
  name->setType(Element::NameType);
  const auto add = [&](std::uint32_t type, const char16_t* text) {
    Element* e = p.parser.createElement();
    e->setType(type);
    e->setActualValue(ZynValue(text));
    name->parserAttachAsLastChild(e);
    return e;
  };
  // Of the three children just the two of ValueType count, so ab and cd are joined to abcd and the
  // pair's zz is left out.
  add(Element::ValueType, u"ab");
  add(Element::NameValueType, u"zz");
  Element* marked = add(Element::ValueType, u"cd");
  auto* element = static_cast<ZynVxrfhSyntaxElement*>(name);
  bool simple = false;
  EXPECT_EQ(element->simpleValue(simple).characterValue(), ZynString(u"abcd"));
  EXPECT_TRUE(simple);
  EXPECT_EQ(name->value().characterValue(), ZynString(u"abcd"));

  // Every Value child marked and a name among the children: not simple.
  name->firstChildRaw()->setType(Element::ValueType | 0x04000000);
  marked->setType(Element::ValueType | 0x04000000);
  element->simpleValue(simple);
  EXPECT_FALSE(simple);
  name->firstChildRaw()->nextSiblingRaw()->detach();
  element->simpleValue(simple);
  EXPECT_TRUE(simple);

  Element* untyped = p.parser.createElement();
  // Without a type the element answers with no value although 5 was stored in it: value() depends
  // on the type as well.
  untyped->setType(0);
  untyped->setActualValue(ZynValue(5));
  EXPECT_EQ(untyped->value().kind(), ZynValue::None);
  EXPECT_EQ(untyped->asLogString(),
            ZynString(u"ZynRfhSyntaxElement state follows...Base class state follows..."
                      u"... end of base class state...... end of ZynRfhSyntaxElement state"));
}

TEST(ZynVxrfhParser, TheFirstConstructionsOnManyThreadsAllSeeTheNamesFilled) {
  // Run under ThreadSanitizer as well: the names are filled once, before any parser reads them.
  constexpr int kThreads = 8;
  // Sized before the threads start, so each one writes its own slot without a lock and the vector
  // does not move under them.
  std::vector<std::string> names(kThreads);
  // Options of blanks alone make the parse fail after the fifth field, and the exception then
  // carries names: Flags from the tree, OptionBuffer from the insert. A thread whose parse did not
  // fail would leave its slot empty and be caught below.
  const Bytes bytes = withOptions(u"   ", {546, 819});
  test::runTogether(kThreads, [&](int t) {
    RfhParser p;
    p.refresh(bytes, 546, 819);
    try {
      test::parseAll(p.root());
    } catch (const ZynParserException& e) {
      names[static_cast<std::size_t>(t)] =
          test::childNames(p.root())[4] + " " + e.inserts()[1].text + " " + e.nested()->messageId();
    }
  });
  for (const std::string& n : names) EXPECT_EQ(n, "Flags OptionBuffer WOX6021");
}

}  // namespace
