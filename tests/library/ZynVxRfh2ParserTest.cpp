// The version 2 rules-and-formatting header parser: the refresh and its refusals, the lazy parse
// of the fixed fields and folders, the folder-text grammar, folder mode, the elements' lazy
// values and change marking, the byte copy of an unchanged header, the header built from a
// changed or hand-built tree, the properties and the naming of the next parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "LibrarySupport.hpp"
#include "Rfh2Image.hpp"
#include "ZynException.hpp"
#include "ZynHostParsers.hpp"
#include "ZynMessage.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxPropertyParser.hpp"
#include "ZynVxRfh2Parser.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Element = ZynSyntaxElement;
using test::Rfh2Image;
namespace K = ZynVxConstants;
namespace M = ZynVxrfh2Messages;

ZynMessageOptions folderModeOptions() {
  ZynMessageOptions options;
  options.iWords[2] = 0x10000;
  return options;
}

// One parser on its own message group over bytes it holds (exactly those bytes, so that a read
// past them is a read past the vector under the sanitizers).
struct Rfh2 {
  Rfh2() { parser.initialize(); }
  int refresh(const Bytes& bytes, int encoding = 546, int ccsid = 1208, bool folderMode = false) {
    held.push_back(std::make_unique<Bytes>(bytes));
    held.back()->shrink_to_fit();
    return parser.refreshElementsFromBitStream(
        nullptr, folderMode ? folderModeOptions() : ZynMessageOptions(),
        ZynBuffer(held.back()->data(), static_cast<std::uint32_t>(held.back()->size())), encoding,
        ccsid);
  }
  Element* root() { return parser.rootElement(); }
  Bytes write(int encoding = 546, int ccsid = 1208, bool folderMode = false) {
    ZynWriteBuffer out;
    parser.refreshBitStreamFromElements(folderMode ? folderModeOptions() : ZynMessageOptions(), out,
                                        root(), encoding, ccsid);
    return test::bytesOf(out.view());
  }

  ZynMessageGroup group;
  ZynVxrfh2Parser parser{&group};
  std::vector<std::unique_ptr<Bytes>> held;
};

// The mark-up of a subtree: a tag as <name>children</>, an attribute as @name="value" and a
// text as 'value'; through the lazy accessors, or only the links already made. A name whose
// hash is not the name's own (which the searches by hash rely on) shows a '#' first.
void markup(Element* e, bool lazy, std::string& out) {
  const std::uint32_t kind = e->typeWithoutFlags() & Element::NameValueType;
  if (kind != Element::ValueType && e->nameHash() != e->name().hash()) out += "#";
  if (kind == Element::NameValueType) {
    out += "@" + e->name().toUtf8() + "=\"" + e->actualValue().valueAsCharacter().toUtf8() + "\"";
    return;
  }
  if (kind == Element::ValueType) {
    out += "'" + e->actualValue().valueAsCharacter().toUtf8() + "'";
    return;
  }
  out += "<" + e->name().toUtf8() + ">";
  for (Element* c = lazy ? e->firstChild() : e->firstChildRaw(); c;
       c = lazy ? c->nextSibling() : c->nextSiblingRaw())
    markup(c, lazy, out);
  out += "</>";
}

// The folder elements below the root (after the six fixed fields outside folder mode).
std::string folders(Element* root, bool lazy, int skip = 6) {
  std::string out;
  int n = 0;
  for (Element* c = lazy ? root->firstChild() : root->firstChildRaw(); c;
       c = lazy ? c->nextSibling() : c->nextSiblingRaw())
    if (n++ >= skip) markup(c, lazy, out);
  return out;
}

// The innermost exception of a chain as "number:insert|insert...".
std::string innermost(const ZynException& e) {
  const ZynException* at = &e;
  while (at->nested()) at = at->nested();
  std::string out = std::to_string(zynCatalogueNumber(at->number())) + ":";
  for (std::size_t i = 0; i < at->inserts().size(); ++i)
    out += (i ? "|" : "") + at->inserts()[i].text;
  return out;
}

// The folders of a header parsed through parseLastChild, or through a walk of the lazy
// accessors; "!" and the innermost failure when the parse fails.
std::string parsed(const Bytes& header, bool lazy, int encoding = 546) {
  Rfh2 p;
  p.refresh(header, encoding);
  try {
    if (lazy) return folders(p.root(), true);
    p.root()->lastChild();
    return folders(p.root(), false);
  } catch (const ZynException& e) {
    return "!" + innermost(e);
  }
}

// The folders a parse leaves, only the links it made, after it failed or ended.
std::string leftAfter(const Bytes& header, bool lazy) {
  Rfh2 p;
  p.refresh(header);
  try {
    if (lazy)
      folders(p.root(), true);
    else
      p.root()->lastChild();
  } catch (const ZynException&) {
  }
  return folders(p.root(), false);
}

struct FolderCase {
  const char* what;
  std::u16string text;
  const char* expected;
};

const FolderCase kFolderCases[] = {
    {"white space only", u"   \t ", ""},
    {"nested tags and a text", u"<mcd><Msd>x</Msd></mcd>", "<mcd><Msd>'x'</></>"},
    {"attributes closed by />", u"<a x=\"1\" y='2'/>  ", "<a>@x=\"1\"@y=\"2\"</>"},
    {"/> closes the element, its parent goes on", u"<a><b/>t</a>", "<a><b></>'t'</>"},
    {"white space about = and apostrophes", u"<a x = '1' ></a>", "<a>@x=\"1\"</>"},
    {"the other quote inside a value", u"<a x='say \"<>\"'/>", "<a>@x=\"say \"<>\"\"</>"},
    {"white space after > is text", u"<a> <b>z</b></a>", "<a>' '<b>'z'</></>"},
    {"white space after an end tag is not", u"<a><b>z</b>  <c/></a>", "<a><b>'z'</><c></></>"},
    {"repeated attributes stay", u"<a x='1' x='2'/>", "<a>@x=\"1\"@x=\"2\"</>"},
    {"two top-level tags", u"<a/><b></b>", "<a></><b></>"},
    {"name characters", u"<_a:b-c.d$e/>", "<_a:b-c.d$e></>"},
    {"an end tag with trailing characters", u"<a></a junk >", "<a></>"},
    {"/ right after the name is passed over", u"<a/ x='1'></a>", "<a>@x=\"1\"</>"},
    {"entities in texts and values", u"<a v='&quot;&apos;'>x&lt;y&gt;z&amp;lt;</a>",
     "<a>@v=\"\"'\"'x<y>z&lt;'</>"},
    {"letters beyond Latin-1", u"<名前 属性='値'>テキスト</名前>",
     "<名前>@属性=\"値\"'テキスト'</>"},
    {"an ideographic space ends a name", u"<a\u3000x='1'/>", "<a>@x=\"1\"</>"},
    {"names, values and texts longer than eight units",
     u"<aLongTagName-1.2:x aLongAttribute_$='a value of some length'>a text of some length"
     u"</aLongTagName-1.2:x>",
     "<aLongTagName-1.2:x>@aLongAttribute_$=\"a value of some length\"'a text of some length'</>"},
    {"names alike in length and at both ends", u"<abcd axyd='1' abcd='2'><axyd/><abcd/></abcd>",
     "<abcd>@axyd=\"1\"@abcd=\"2\"<axyd></><abcd></></>"},
    {"names that begin alike", u"<ab abc='1' ab='2'><abc/><a/><ab/></ab>",
     "<ab>@abc=\"1\"@ab=\"2\"<abc></><a></><ab></></>"},
    {"names of eight and nine units", u"<abcdefgh abcdefghi='1'><abcdefghi/><abcdefgh/></abcdefgh>",
     "<abcdefgh>@abcdefghi=\"1\"<abcdefghi></><abcdefgh></></>"},
    {"names met before that go on", u"<x><abcd/><abcde/><abcd abcd='1' abcde='2'/></x>",
     "<x><abcd></><abcde></><abcd>@abcd=\"1\"@abcde=\"2\"</></>"},
    {"a tag's name met before, then ended by =", u"<x><abcd/><abcd=/></x>", "!6050:15"},
    {"names alike in their first unit and length", u"<x><abcd/><aabf/></x>",
     "<x><abcd></><aabf></></>"},
    {"an attribute's name met before, then ended by >", u"<a abcd='1' abcd>", "!6050:16"},
    {"a letter beyond ASCII in a long name", u"<abcdefgh\u00e9ijklmnopq r='1'/>",
     "<abcdefgh\u00e9ijklmnopq>@r=\"1\"</>"},
    {"a / right after a long name", u"<abcdefghijk/>", "<abcdefghijk></>"},
    {"a character beyond ASCII that ends a long name", u"<abcdefghij\u00d7='1'/>", "!6050:11"},
    {"an @ in a long name", u"<abcdefghij@/>", "!6050:11"},
    {"a [ in a long name", u"<abcdefghij[/>", "!6050:11"},
    {"text outside a tag", u"  hello<a/>", "!6049:2"},
    {"a name starting with a digit", u"<1a/>", "!6050:1"},
    {"a comment", u"<!-- x -->", "!6050:1"},
    {"an attribute name followed by >", u"<a b>", "!6050:4"},
    {"an attribute without =", u"<a b >", "!6047:5|<a b |>"},
    {"a value without quotes", u"<a b=1>", "!6045:5|<a b=|1>"},
    {"a value without its closing quote", u"<a b='1></a>", "!6042:12|<a b='1></a>"},
    {"mismatched end tag", u"<a></b>", "!6046:6|<a></b|>"},
    {"an end tag alike in length to the one inner tag's name", u"<x><ab></ac></x><y/>",
     "!6046:11|<x><ab></ac|></x><y/>"},
    {"an end tag alike in length to a long inner tag's name", u"<x><abcdefghij></abcdefghik></x>",
     "!6046:27|defghij></abcdefghik|></x>"},
    {"the text ends right after >", u"<a>", "!6042:3|<a>"},
    {"/ not followed by >", u"<a x='1' /b>", "!0:10|<a x='1' /|b>"},
    {"a folder ending inside an element", u"<a><b/>", "!6049:7"},
    {"a text running to the end of the folder", u"<a>xyz", "!6049:6"},
    {"an end tag at the top of a folder", u"</x>", "!6046:3|</x|>"},
    {"an end tag of the root's name at the top", u"</VXRFH2>", "!6049:8"},
    {"at most 20 characters each side", u"<a>0123456789012345678901234</b>",
     "!6046:31|89012345678901234</b|>"},
};

class FolderText : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderText, GivesTheSameResultThroughParseLastChildAndALazyWalk) {
  const FolderCase& c = GetParam();
  const Bytes header = Rfh2Image().folder(c.text, true).bytes();
  EXPECT_EQ(parsed(header, false), c.expected) << c.what;
  EXPECT_EQ(parsed(header, true), c.expected) << c.what;
  // A failure leaves the elements of the steps before it, whichever way they were taken.
  EXPECT_EQ(leftAfter(header, false), leftAfter(header, true)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Rfh2, FolderText, ::testing::ValuesIn(kFolderCases));

// A folder failure reaches the host as WOX5902 wrapping WOX6048 wrapping the first exception.
TEST(Rfh2Parser, FolderFailuresAreWrappedWithTheFieldAndPosition) {
  struct Case {
    Bytes header;
    const char* field;
    std::uint32_t inner;
  };
  const Case cases[] = {
      {Rfh2Image().folder(u"<a><b/>").bytes(), "NameValueData", M::NestingIncomplete},
      {Rfh2Image().folderBytes(Bytes(8, ' '), 6).bytes(), "NameValueLength", M::FolderSizeInvalid},
  };
  for (const Case& c : cases) {
    Rfh2 p;
    p.refresh(c.header);
    try {
      test::parseAll(p.root());
      ADD_FAILURE() << "no failure";
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstParsing);
      ASSERT_EQ(e.inserts().size(), 4u);
      EXPECT_EQ(e.inserts()[0].text, "VXRFH2");
      EXPECT_EQ(e.inserts()[1].text, c.field);
      ASSERT_NE(e.nested(), nullptr);
      EXPECT_EQ(e.nested()->number(), M::ErrorInFolder);
      ASSERT_NE(e.nested()->nested(), nullptr);
      EXPECT_EQ(e.nested()->nested()->number(), c.inner);
    }
  }
}

// A caller that goes on after a failure gets the same failure again, never a tree read on from
// the middle of what failed.
TEST(Rfh2Parser, AFailedStepFailsAgainTheSameWay) {
  const std::u16string texts[] = {u"<a><b>x</b><\\c>y</c></a>", u"<a x='1'", u"<a></a junk",
                                  u"<a><b/ x='1'"};
  for (const std::u16string& folder : texts) {
    Rfh2 p;
    p.refresh(Rfh2Image().folder(folder, true).bytes());
    std::string first;
    for (int attempt = 0; attempt < 3; ++attempt) {
      try {
        p.parser.parseLastChild(p.root());
        ADD_FAILURE() << ZynString(folder).toUtf8();
      } catch (const ZynParserException& e) {
        if (attempt == 0) first = innermost(e);
        EXPECT_EQ(innermost(e), first) << ZynString(folder).toUtf8();
      }
    }
    // Nothing of the failed step is in the tree.
    const std::string tree = folders(p.root(), false);
    EXPECT_EQ(tree.find("\\"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("@x"), std::string::npos) << tree;
  }
}

// Asking again after a failed step, however often, keeps nothing more than the first failure
// kept: no further folder text, no further element.
TEST(Rfh2Parser, AFailedStepAskedAgainKeepsNothingMore) {
  Bytes badFormat = Rfh2Image().folder(u"<a/>").bytes();
  badFormat[20] = 0xFF;  // not UTF-8
  Bytes noConverter = Rfh2Image().folder(u"<a/>").bytes();
  noConverter[32] = 0x92;  // NameValueCCSID 4242
  noConverter[33] = 0x10;
  struct Case {
    const char* what;
    Bytes bytes;
    bool folderMode;
  };
  const Case cases[] = {
      {"a folder failing in its first element",
       Rfh2Image().folder(u"<a/>").folder(u"<1b/>").bytes(), false},
      {"a folder failing after empty ones",
       Rfh2Image().folder(u"   ").folder(u"").folder(u"<1b/>").bytes(), false},
      {"a Format that does not convert", badFormat, false},
      {"a NameValueCCSID without a converter", noConverter, false},
      {"folder mode failing in the refresh", Rfh2Image().encode(u"<a x=1/>"), true},
  };
  for (const Case& c : cases) {
    Rfh2 p;
    if (c.folderMode) p.refresh(Rfh2Image().folder(u"<kept/>").bytes());
    std::size_t texts = 0, elements = 0;
    std::string tree;
    for (int attempt = 0; attempt < 3; ++attempt) {
      try {
        if (c.folderMode) {
          p.refresh(c.bytes, 546, 1208, true);
        } else {
          if (attempt == 0) p.refresh(c.bytes);
          p.root()->lastChild();
        }
        ADD_FAILURE() << c.what;
      } catch (const ZynParserException&) {
      }
      if (attempt == 0) {
        texts = p.parser.keptFolderTextCount();
        elements = p.parser.elementPool().size();
        markup(p.root(), false, tree);
      }
      EXPECT_EQ(p.parser.keptFolderTextCount(), texts) << c.what << " " << attempt;
      EXPECT_EQ(p.parser.elementPool().size(), elements) << c.what << " " << attempt;
    }
    std::string after;
    markup(p.root(), false, after);
    EXPECT_EQ(after, tree) << c.what;
  }
}

// The same folders in every byte order and folder code page give the same tree.
TEST(Rfh2Parser, ReadsTheLengthWordsInTheRefreshsByteOrderAndFoldersInTheirCodePage) {
  const std::u16string texts[] = {u"<mcd><Msd>jms_text</Msd></mcd>",
                                  u"<usr><Price cur='EUR'>12 &lt; 13</Price><Tag/></usr>",
                                  u"<a>äöü ß</a>"};
  std::string reference;
  for (int encoding : {546, 273}) {
    for (int nameValueCcsid : {1208, 819, 500, 1200}) {
      Rfh2Image image(encoding, 1208, nameValueCcsid);
      for (const std::u16string& t : texts) image.folder(t);
      const Bytes header = image.bytes();
      const std::string tree = parsed(header, true, encoding);
      if (reference.empty()) reference = tree;
      EXPECT_EQ(tree, reference) << encoding << " " << nameValueCcsid;
      EXPECT_EQ(parsed(header, false, encoding), reference) << encoding << " " << nameValueCcsid;
    }
  }
  EXPECT_EQ(reference,
            "<mcd><Msd>'jms_text'</></><usr><Price>@cur=\"EUR\"'12 < 13'</><Tag></></><a>'äöü "
            "ß'</>");
}

TEST(Rfh2Parser, GivesTheSixFixedFieldsInTreeOrder) {
  Rfh2 p;
  const Bytes header =
      Rfh2Image(273, 500, 819).version(1).format(u"VXHRF").flags(7).nextCoding(785, 37).bytes();
  EXPECT_EQ(p.refresh(header, 273, 500), 36);
  EXPECT_EQ(test::dumpTree(p.root()),
            "VXRFH2 [01000000] CHARACTER=\n"
            "  Version [03000000] INTEGER=1\n"
            "  Format [03000000] CHARACTER=VXHRF   \n"
            "  Encoding [03000000] INTEGER=785\n"
            "  CodedCharSetId [03000000] INTEGER=37\n"
            "  Flags [03000000] INTEGER=7\n"
            "  NameValueCCSID [03000000] INTEGER=819\n");
  EXPECT_TRUE(p.root()->hasFlags(Element::AllChildrenParsed));
  EXPECT_EQ(p.parser.nextParserClassName(), ZynString(u"VXHRF"));
  EXPECT_EQ(p.parser.nextParserEncoding(), 785);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 37);
}

TEST(Rfh2Parser, EachStepAddsOneElementAndTheRootIsCompleteAfterTheSixthWithoutFolders) {
  Rfh2 p;
  p.refresh(Rfh2Image().bytes());
  Element* root = p.root();
  EXPECT_FALSE(root->hasFlags(Element::FirstChildParsed));
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(root->hasFlags(Element::AllChildrenParsed)) << i;
    p.parser.parseRightSibling(root->lastChildRaw() ? root->lastChildRaw() : root);
    if (i == 0) p.parser.parseFirstChild(root);
  }
  EXPECT_EQ(p.root()->lastChildRaw()->name(), ZynString(K::Vxrfh2Parser::nameValueCCSID));
  EXPECT_TRUE(root->hasFlags(Element::AllChildrenParsed));
  EXPECT_TRUE(p.parser.isComplete());
  // A complete branch is asked no more: every drive returns at once.
  p.parser.parseFirstChild(root);
  p.parser.parseLastChild(root->firstChildRaw());
  EXPECT_EQ(test::childNames(root).size(), 6u);
}

// Refusals of the refresh, each leaving a parser that had read a header as it was.
TEST(Rfh2Parser, RefusesABadHeaderAndKeepsWhatItHadRead) {
  const Bytes good = Rfh2Image().folder(u"<mcd><Msd>x</Msd></mcd>").bytes();
  Bytes badId = good;
  badId[0] = 'r';
  struct Case {
    const char* what;
    Bytes bytes;
    int ccsid;
    bool folderMode;
    std::uint32_t number;
    std::string inserts;
  };
  const Case cases[] = {
      {"35 bytes", Bytes(good.begin(), good.begin() + 35), 1208, false,
       ZynVxMessages::InvalidBufferParameters, "VXRFH2|VXHRF2"},
      {"StrucLength past the bit stream", Rfh2Image().strucLength(40).bytes(), 1208, false,
       ZynVxMessages::InvalidStructureLength, "VXRFH2|VXHRF2|40"},
      {"negative StrucLength", Rfh2Image().strucLength(-8).bytes(), 1208, false,
       ZynVxMessages::InvalidStructureLength, "VXRFH2|VXHRF2|-8"},
      {"StrucLength below 36", Rfh2Image().strucLength(20).bytes(), 1208, false,
       ZynVxMessages::InvalidStructureLength, "VXRFH2|VXHRF2|20"},
      {"struct id rfh", badId, 1208, false, ZynVxMessages::StructureIdMismatch, "0"},
      {"an unknown code page", good, 4242, false, ZynHostMessages::UnknownCodePage, ""},
      {"folder mode, empty", Bytes(), 1208, true, ZynVxMessages::ExceptionWhilstParsing, ""},
      {"folder mode, a bad first tag", Bytes{'<', '1', '/', '>'}, 1208, true,
       ZynVxMessages::ExceptionWhilstParsing, ""},
  };
  for (const Case& c : cases) {
    Rfh2 p;
    p.refresh(good);
    p.root()->firstChild();
    p.root()->firstChildRaw()->nextSibling();  // two fields parsed
    const std::string before = test::dumpTree(p.root());
    try {
      p.refresh(c.bytes, 546, c.ccsid, c.folderMode);
      ADD_FAILURE() << c.what << ": refreshed";
    } catch (const ZynRecoverableException& e) {
      EXPECT_EQ(e.number(), c.number) << c.what;
      if (!c.inserts.empty()) {
        std::string inserts;
        for (std::size_t i = 0; i < e.inserts().size(); ++i)
          inserts += (i ? "|" : "") + e.inserts()[i].text;
        EXPECT_EQ(inserts, c.inserts) << c.what;
      }
    }
    EXPECT_EQ(test::dumpTree(p.root()), before) << c.what;
    EXPECT_EQ(p.write(), good) << c.what;
    EXPECT_FALSE(p.parser.folderMode()) << c.what;
  }
}

TEST(Rfh2Parser, TakesStrucLengthBytesAndLeavesTheRestToTheNextParser) {
  Rfh2Image image;
  image.folder(u"<a>1</a>");
  Bytes header = image.bytes();
  const std::size_t length = header.size();
  header.insert(header.end(), {'b', 'o', 'd', 'y'});
  Rfh2 p;
  EXPECT_EQ(p.refresh(header), static_cast<int>(length));
  EXPECT_EQ(folders(p.root(), true), "<a>'1'</>");
  EXPECT_EQ(p.write(), Bytes(header.begin(), header.begin() + static_cast<long>(length)));
}

TEST(Rfh2Parser, ChecksEveryFolderLengthAgainstStrucLength) {
  const Bytes eight(8, ' ');
  struct Case {
    const char* what;
    Bytes header;
    std::string expected;
  };
  const Case cases[] = {
      {"an empty folder in the middle",
       Rfh2Image().folder(u"<a/>").folderBytes({}).folder(u"<b/>").bytes(), "<a></><b></>"},
      {"an empty folder filling the last 4 bytes",
       Rfh2Image().folder(u"<a/>").folderBytes({}).bytes(), "!6042:8"},
      {"a length not a multiple of 4", Rfh2Image().folderBytes(eight, 6).bytes(), "!6043:6"},
      {"a negative length", Rfh2Image().folderBytes(eight, -4).bytes(), "!6043:-4"},
      {"a length past StrucLength", Rfh2Image().folderBytes(Bytes(4, ' '), 8).bytes(), "!6044:8"},
      {"a length that would overflow", Rfh2Image().folderBytes(eight, 0x7FFFFFFC).bytes(),
       "!6044:2147483644"},
      {"U+0000 fill is dropped, blanks kept",
       Rfh2Image().folderBytes({'<', 'a', '/', '>', ' ', ' ', 0, 0}).bytes(), "<a></>"},
      {"U+0000 only", Rfh2Image().folderBytes(Bytes(8, 0)).bytes(), ""},
      {"StrucLength not on a folder boundary", Rfh2Image().raw({1, 2}).bytes(), "!6042:0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(c.header, true), c.expected) << c.what;
    EXPECT_EQ(parsed(c.header, false), c.expected) << c.what;
  }
}

TEST(Rfh2Parser, AnEmptyFolderIsSkippedInTheStepThatReadsTheNextOne) {
  Rfh2 p;
  p.refresh(Rfh2Image().folder(u"<a/>").folderBytes({}).folderBytes({}).folder(u"<b/>").bytes());
  Element* root = p.root();
  Element* a = root->firstChild();
  for (int i = 0; i < 6; ++i) a = a->nextSibling();
  ASSERT_EQ(a->name(), ZynString(u"a"));
  Element* b = a->nextSibling();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name(), ZynString(u"b"));
  EXPECT_EQ(b->nextSibling(), nullptr);
  EXPECT_TRUE(p.parser.isComplete());
}

// The root names the folder's first tag; text may stand under it; an end tag of the root ends
// the folder.
TEST(Rfh2Parser, FolderModeParsesOneFolderStraightUnderTheRoot) {
  const FolderCase cases[] = {
      {"a first tag names the root", u"<mcd><Msd>x</Msd></mcd>", "<mcd><Msd>'x'</></>"},
      {"attributes of the first tag", u"<usr a='1'>t</usr>", "<usr>@a=\"1\"'t'</>"},
      {"text directly under the root", u"abc<x/>", "<VXRFH2>'abc'<x></></>"},
      {"the root's end tag ends the folder", u"<a/><b/>", "<a></>"},
      {"an end tag of the root with more after it", u"<a></a><b/>", "<a></>"},
      {"a folder left open", u"<a><b/>", "<a><b></></>"},
  };
  for (const FolderCase& c : cases) {
    for (bool lazy : {true, false}) {
      Rfh2 p;
      // In a message the root has a parent, which no end tag may reach.
      Rfh2 message;
      message.root()->parserAttachAsLastChild(p.root());
      const Bytes bytes = Rfh2Image().encode(c.text);
      EXPECT_EQ(p.refresh(bytes, 546, 1208, true), static_cast<int>(bytes.size()));
      EXPECT_TRUE(p.parser.folderMode());
      if (!lazy) p.root()->lastChild();
      std::string out;
      markup(p.root(), lazy, out);
      EXPECT_EQ(out, c.expected) << c.what << (lazy ? " lazy" : "");
      EXPECT_EQ(message.root()->firstChildRaw(), p.root()) << c.what;
      EXPECT_EQ(message.root()->lastChildRaw(), p.root()) << c.what;
      EXPECT_TRUE(p.parser.isComplete()) << c.what;
      EXPECT_EQ(p.write(546, 1208, true), bytes) << c.what;
    }
  }
}

TEST(Rfh2Parser, FolderModeReadsUtf16InTheRefreshsByteOrder) {
  for (int encoding : {546, 273}) {
    Rfh2 p;
    p.refresh(Rfh2Image(encoding, 1208, 1200).encode(u"<mcd><Msd>x</Msd></mcd>"), encoding, 1200,
              true);
    std::string out;
    markup(p.root(), true, out);
    EXPECT_EQ(out, "<mcd><Msd>'x'</></>") << encoding;
  }
}

Element* tagNamed(Element* parent, const char16_t* name) {
  return parent->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(name));
}

// A parsed folder's elements, by path below the root.
struct Folder {
  explicit Folder(const std::u16string& text) { p.refresh(Rfh2Image().folder(text).bytes()); }
  ZynVxrfh2SyntaxElement* at(std::initializer_list<const char16_t*> path) {
    Element* e = p.root();
    for (const char16_t* name : path) e = tagNamed(e, name);
    return static_cast<ZynVxrfh2SyntaxElement*>(e);
  }
  ZynVxrfh2SyntaxElement* child(std::initializer_list<const char16_t*> path, int index) {
    Element* c = at(path)->firstChild();
    while (index-- > 0) c = c->nextSibling();
    return static_cast<ZynVxrfh2SyntaxElement*>(c);
  }
  Rfh2 p;
};

TEST(Rfh2Element, DecodesEntitiesOnceAndOnlyWhenRead) {
  Folder f(u"<a v='x&amp;&lt;y'>&quot;q&apos;&gt;</a>");
  ZynVxrfh2SyntaxElement* attribute = f.child({u"a"}, 0);
  ZynVxrfh2SyntaxElement* text = f.child({u"a"}, 1);
  EXPECT_EQ(attribute->valueState(), ZynVxrfh2SyntaxElement::Raw);
  EXPECT_EQ(text->valueState(), ZynVxrfh2SyntaxElement::Raw);
  EXPECT_EQ(attribute->value().characterValue(), ZynString(u"x&<y"));
  EXPECT_EQ(attribute->valueState(), ZynVxrfh2SyntaxElement::Computed);
  EXPECT_EQ(text->valueState(), ZynVxrfh2SyntaxElement::Raw);
  EXPECT_EQ(text->actualValue().characterValue(), ZynString(u"\"q'>"));
}

TEST(Rfh2Element, RefusesAnyOtherEntityOnEveryRead) {
  for (const char16_t* folder : {u"<a>&#65;</a>", u"<a>a & b</a>", u"<a>&amp</a>", u"<a v='&'/>"}) {
    Folder f(folder);
    ZynVxrfh2SyntaxElement* e = f.child({u"a"}, 0);
    for (int read = 0; read < 2; ++read) {
      try {
        e->value();
        ADD_FAILURE() << ZynString(folder).toUtf8();
      } catch (const ZynParserException& x) {
        EXPECT_EQ(x.number(), M::UnrecognisedEntity);
        ASSERT_EQ(x.inserts().size(), 1u);
        EXPECT_EQ(x.inserts()[0].text, "VXRFH2");
      }
      EXPECT_EQ(e->valueState(), ZynVxrfh2SyntaxElement::Raw);
    }
  }
}

TEST(Rfh2Element, ATagsValueComesFromItsTexts) {
  struct Case {
    const char16_t* folder;
    ZynValue::Kind kind;
    const char16_t* value;
    bool simple;
  };
  const Case cases[] = {
      {u"<a>one</a>", ZynValue::Character, u"one", true},
      {u"<a>one<b>inner</b>two</a>", ZynValue::Character, u"onetwo", false},
      {u"<a x='1' y='2'/>", ZynValue::Character, u"", false},
      {u"<a></a>", ZynValue::None, u"", true},
      {u"<a x='1'>t</a>", ZynValue::Character, u"t", true},
  };
  for (const Case& c : cases) {
    Folder f(c.folder);
    ZynValue value = f.at({u"a"})->value();
    EXPECT_EQ(value.kind(), c.kind) << ZynString(c.folder).toUtf8();
    if (c.kind == ZynValue::Character) {
      EXPECT_EQ(value.characterValue(), ZynString(c.value)) << ZynString(c.folder).toUtf8();
    }
    Folder g(c.folder);
    bool simple = !c.simple;
    value = g.at({u"a"})->simpleValue(simple);
    EXPECT_EQ(simple, c.simple) << ZynString(c.folder).toUtf8();
    if (c.kind == ZynValue::Character) {
      EXPECT_EQ(value.characterValue(), ZynString(c.value)) << ZynString(c.folder).toUtf8();
    }
  }
}

TEST(Rfh2Element, SimpleValueLeavesOutChildrenWithTheHostFlag) {
  Folder f(u"<a>x<b>y</b>z</a>");
  ZynVxrfh2SyntaxElement* a = f.at({u"a"});
  Element* b = f.child({u"a"}, 1);
  b->setType(b->typeWithoutFlags() | ZynVxrfh2SyntaxElement::IgnoredBySimpleValue);
  bool simple = false;
  EXPECT_EQ(a->simpleValue(simple).characterValue(), ZynString(u"xz"));
  EXPECT_TRUE(simple);
  f.child({u"a"}, 2)->setType(Element::ValueType | ZynVxrfh2SyntaxElement::IgnoredBySimpleValue);
  EXPECT_EQ(a->simpleValue(simple).characterValue(), ZynString(u"x"));
  EXPECT_TRUE(simple);
}

TEST(Rfh2Element, SettingATagsValueSetsItsOneText) {
  {
    Folder f(u"<a>one<b/>two</a>");
    f.at({u"a"})->setValue(ZynString(u"new"));
    EXPECT_EQ(folders(f.p.root(), true), "<a>'new'<b></></>");
  }
  {
    Folder f(u"<a x='1'/>");
    f.at({u"a"})->setValue(42);
    EXPECT_EQ(folders(f.p.root(), true), "<a>@x=\"1\"'42'</>");
    EXPECT_EQ(f.child({u"a"}, 1)->typeWithoutFlags(), Element::ValueType);
    EXPECT_EQ(f.child({u"a"}, 1)->value().kind(), ZynValue::Integer);
  }
}

// Reading never clears the unchanged mark; setting any folder element does, so the header is no
// longer copied as it was read; the actual-value setters do not.
TEST(Rfh2Element, OnlySettingAValueMarksTheHeaderChanged) {
  const Bytes header = Rfh2Image().folder(u"<a x='1'>t<b>u</b></a>").bytes();
  const auto fresh = [&](Rfh2& p) {
    p.refresh(header);
    test::dumpTree(p.root());  // every value read, tags' computed values included
    bool simple = false;
    static_cast<ZynVxrfh2SyntaxElement*>(tagNamed(p.root(), u"a"))->simpleValue(simple);
    EXPECT_TRUE(p.parser.isUnchanged());
    EXPECT_EQ(p.write(), header);
  };
  const std::function<void(Element*)> setters[] = {
      [](Element* a) { a->firstChild()->setValue(ZynString(u"2")); },
      [](Element* a) { a->firstChild()->nextSibling()->setValue(ZynString(u"t2")); },
      [](Element* a) { a->setValue(ZynString(u"t3")); },
      [](Element* a) { tagNamed(a, u"b")->firstChild()->setValue(7LL); },
  };
  for (const auto& set : setters) {
    Rfh2 p;
    fresh(p);
    const std::string changed = folders(p.root(), true);
    set(tagNamed(p.root(), u"a"));
    EXPECT_FALSE(p.parser.isUnchanged());
    const Bytes rebuilt = p.write();
    EXPECT_NE(rebuilt, header);
    EXPECT_EQ(parsed(rebuilt, true), folders(p.root(), true));
    EXPECT_NE(parsed(rebuilt, true), changed);
  }
  Rfh2 p;
  fresh(p);
  Element* a = tagNamed(p.root(), u"a");
  a->firstChild()->setActualValue(ZynValue(ZynString(u"9")));
  a->firstChild()->nextSibling()->setActualValue(5LL);
  EXPECT_TRUE(p.parser.isUnchanged());
  EXPECT_EQ(p.write(), header);
}

TEST(Rfh2Element, ARawBytesElementTakesOnlyAValidByteString) {
  Folder f(u"<a>t</a>");
  ZynVxrfh2SyntaxElement* t = f.child({u"a"}, 0);
  t->setType(Element::RawBytesType);
  const std::uint8_t bytes[] = {1, 2};
  EXPECT_THROW(t->setValue(ZynString(u"x")), ZynTypeException);
  EXPECT_THROW(t->setValue(ZynValue::null(ZynValue::ByteArray)), ZynRecoverableException);
  EXPECT_TRUE(f.p.parser.isUnchanged());
  EXPECT_EQ(t->valueState(), ZynVxrfh2SyntaxElement::Raw);
  t->setValue(ZynValue(ZynByteArray(bytes, 2)));
  EXPECT_EQ(t->value().byteArrayLength(), 2);
  EXPECT_FALSE(f.p.parser.isUnchanged());
}

TEST(Rfh2Element, ShowsItsStateInTheLog) {
  Folder f(u"<a>t</a><b x='v'/>");
  ZynVxrfh2SyntaxElement* x = f.child({u"b"}, 0);
  const std::string log = x->asLogString().toUtf8();
  EXPECT_EQ(log.substr(0, 1024), std::string(1024, '\0'));
  EXPECT_EQ(log.substr(1024),
            "ZynRfh2SyntaxElement state follows...iFolderDataIndex='0' iValueStart='14' "
            "iValueState='1' Base class state follows...v... end of base class state...... end "
            "of ZynXmlSyntaxElement state");
}

// A value keeps the text it was read from, whatever the parser reads afterwards.
TEST(Rfh2Element, DecodesFromItsOwnFolderTextAfterAResetOrARefresh) {
  Rfh2 p;
  p.refresh(Rfh2Image().folder(u"<a>first</a>").folder(u"<b>second</b>").bytes());
  test::parseAll(p.root());
  Element* second = tagNamed(p.root(), u"b")->firstChild();
  EXPECT_EQ(static_cast<ZynVxrfh2SyntaxElement*>(second)->folderDataIndex(), 1);
  Element* first = tagNamed(p.root(), u"a")->firstChild();
  p.parser.reset(false);
  p.refresh(Rfh2Image().folder(u"<c>other text here</c>").bytes());
  test::parseAll(p.root());
  EXPECT_EQ(first->value().characterValue(), ZynString(u"first"));
  EXPECT_EQ(second->value().characterValue(), ZynString(u"second"));
  // After a reset a parse step reads nothing of a bit stream that may be gone.
  Rfh2 q;
  q.refresh(Rfh2Image().folder(u"<a>1</a>").bytes());
  q.root()->firstChild();
  q.parser.reset(false);
  EXPECT_THROW(q.parser.parseLastChild(q.root()), ZynParserException);
}

// Names are views of the folder text and a value without entities shares it; a copy of the
// subtree into another parser's tree owns what it holds, so it outlives the header's texts.
TEST(Rfh2Element, NamesViewTheFolderTextAndCopiesOutliveIt) {
  ZynMessageGroup group;
  ZynVxrfh2Parser target(&group);
  target.initialize();
  Element* copy = target.createElement();
  {
    Folder f(u"<order id='7'><item>Box</item><note>a &amp; b</note></order>");
    ZynVxrfh2SyntaxElement* order = f.at({u"order"});
    EXPECT_TRUE(order->name().isBorrowed());
    const ZynString* text = f.p.parser.keptFolderText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(order->name().data(), text->data() + 1);
    const ZynValue box = f.child({u"order", u"item"}, 0)->value();
    EXPECT_EQ(box.characterValue().data(), text->data() + 20);  // shared, not copied
    order->copyTo(*copy);
  }  // the header's parser, its elements and its texts are gone
  EXPECT_EQ(copy->name(), ZynString(u"order"));
  EXPECT_FALSE(copy->name().isBorrowed());
  std::string out;
  markup(copy, false, out);
  EXPECT_EQ(out, "<order>@id=\"7\"<item>'Box'</><note>'a & b'</></>");
}

// ---------------------------------------------------------------------------------------------
// Edits part-way through a parse.

// A flow that finds an element by name leaves the parser part-way through it. Deleting the
// element then, and going on (adding a child, reading to the end, writing), gives what deleting
// it from the whole tree gives, one step at a time (trace on) or in folder runs (trace off).
struct PartParsedEdit {
  const char* what;
  bool folderMode;
  std::vector<const char16_t*> path;  // tags found by name, one below the other
  std::size_t detached;               // the one of them detached
};

const PartParsedEdit kPartParsedEdits[] = {
    {"a tag whose start tag is being read", false, {u"usr", u"a"}, 1},
    {"a tag with a child being read", false, {u"usr", u"a", u"b"}, 1},
    {"a tag whose parent goes on", false, {u"usr", u"a", u"b"}, 2},
    {"a folder's top-level tag", false, {u"usr", u"a"}, 0},
    {"the last tag of a folder", false, {u"usr", u"d"}, 1},
    {"a tag of folder mode", true, {u"a", u"b"}, 0},
};

const std::u16string kEditedFolder = u"<usr><a x='1'><b>t</b><c/>u</a><d>2</d></usr>";

// What the flow does next: add a child to the detached element's parent, parse to the end, walk
// the parent's subtree, or write.
enum class GoOn { AddChild, ParseToEnd, Walk, Write };

struct EditOutcome {
  std::string tree;      // the branch after the write, only the links made
  std::string detached;  // the detached element's subtree, only the links made
  Bytes written;
  bool operator==(const EditOutcome& o) const {
    return tree == o.tree && detached == o.detached && written == o.written;
  }
};

std::ostream& operator<<(std::ostream& out, const EditOutcome& o) {
  return out << o.tree << " / " << o.detached << " / " << o.written.size() << " bytes";
}

// The branch of a header, or of a folder-mode bit stream, through the lazy accessors.
std::string branch(Element* root, bool folderMode, bool lazy) {
  if (!folderMode) return folders(root, lazy);
  std::string out;
  markup(root, lazy, out);
  return out;
}

class PartParsed : public ::testing::TestWithParam<std::tuple<PartParsedEdit, GoOn, bool>> {
 protected:
  Bytes bitStream() const {
    const PartParsedEdit& edit = std::get<0>(GetParam());
    if (edit.folderMode) return Rfh2Image().encode(kEditedFolder);
    return Rfh2Image()
        .folder(u"<mcd><Msd>jms_text</Msd></mcd>")
        .folder(kEditedFolder)
        .folder(u"<other><e>3</e></other>")
        .bytes();
  }
  EditOutcome edit(bool parseWholeFirst) {
    const auto& [edit, goOn, traced] = GetParam();
    const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
    Rfh2 p;
    p.refresh(bitStream(), 546, 1208, edit.folderMode);
    if (parseWholeFirst) p.root()->lastChild();
    Element* at = p.root();
    Element* detached = nullptr;
    for (std::size_t i = 0; i < edit.path.size(); ++i) {
      at = tagNamed(at, edit.path[i]);
      EXPECT_NE(at, nullptr) << ZynString(edit.path[i]).toUtf8();
      if (!at) return {};
      if (i == edit.detached) detached = at;
    }
    Element* parent = detached->parent();
    detached->detach();
    EXPECT_EQ(detached->parent(), nullptr);
    switch (goOn) {
      case GoOn::AddChild: {
        Element* z = parent->createLastChild();
        z->setType(Element::NameType);
        z->setName(ZynString(u"z"));
        break;
      }
      case GoOn::ParseToEnd:
        p.root()->lastChild();
        break;
      case GoOn::Walk: {
        std::string rest;
        markup(parent, true, rest);
        break;
      }
      case GoOn::Write:
        break;
    }
    EditOutcome outcome;
    outcome.written = p.write(546, 1208, edit.folderMode);
    outcome.tree = branch(p.root(), edit.folderMode, false);
    markup(detached, false, outcome.detached);
    return outcome;
  }
};

TEST_P(PartParsed, DetachingAnElementGivesWhatDetachingItFromTheWholeTreeGives) {
  const bool folderMode = std::get<0>(GetParam()).folderMode;
  const EditOutcome partly = edit(false);
  const EditOutcome whole = edit(true);
  EXPECT_EQ(partly, whole);
  if (!folderMode) {
    EXPECT_NE(partly.tree.find("<other>"), std::string::npos) << partly.tree;
  }
  // The rebuild reads back as the tree it was written from.
  Rfh2 q;
  q.refresh(partly.written, 546, 1208, folderMode);
  EXPECT_EQ(branch(q.root(), folderMode, true), partly.tree);
}

INSTANTIATE_TEST_SUITE_P(Rfh2, PartParsed,
                         ::testing::Combine(::testing::ValuesIn(kPartParsedEdits),
                                            ::testing::Values(GoOn::AddChild, GoOn::ParseToEnd,
                                                              GoOn::Walk, GoOn::Write),
                                            ::testing::Bool()));

// The element detached is parsed to its own end, not further: a later folder that does not parse
// fails only when it is reached, and one that ends inside the element keeps it where it is.
TEST(Rfh2Parser, DetachingAPartlyParsedElementParsesOnlyThatElement) {
  for (const bool traced : {false, true}) {
    const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
    Rfh2 later;
    later.refresh(Rfh2Image().folder(u"<usr><a><b>t</b></a><d/></usr>").folder(u"<bad>").bytes());
    Element* usr = tagNamed(later.root(), u"usr");
    tagNamed(usr, u"a")->detach();
    EXPECT_EQ(folders(later.root(), false), "<usr></>");
    EXPECT_THROW(later.root()->lastChild(), ZynParserException);
    EXPECT_EQ(folders(later.root(), false), "<usr><d></></><bad></>");

    Rfh2 inside;
    inside.refresh(Rfh2Image().folder(u"<usr><a><b>t</b></usr>").bytes());
    Element* a = tagNamed(tagNamed(inside.root(), u"usr"), u"a");
    try {
      a->detach();
      ADD_FAILURE() << "detached";
    } catch (const ZynParserException& e) {
      EXPECT_EQ(innermost(e).substr(0, 5), "6046:") << traced;
    }
    EXPECT_NE(a->parent(), nullptr);
    EXPECT_TRUE(inside.parser.isUnchanged());
  }
}

// Whichever way it steps, the tokeniser never attaches to a parent that is gone: an element
// taken out while the parser is inside it ends the folder's parse with the nesting failure.
TEST(Rfh2Parser, AnElementUnlinkedWhileBeingReadFailsTheFolderInBothTraceStates) {
  std::string failures[2];
  for (const bool traced : {false, true}) {
    const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
    Rfh2 p;
    p.refresh(Rfh2Image().folder(u"<usr><a x='1'><b>t</b></a><d>2</d></usr>").bytes());
    Element* usr = tagNamed(p.root(), u"usr");
    tagNamed(usr, u"a")->parserUnlink();
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        p.root()->lastChild();
        ADD_FAILURE() << "parsed";
      } catch (const ZynParserException& e) {
        EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstParsing);
        failures[traced] = innermost(e);
      }
    }
    EXPECT_EQ(folders(p.root(), false), "<usr></>");
  }
  EXPECT_EQ(failures[0].substr(0, 5), "6049:");
  EXPECT_EQ(failures[0], failures[1]);
}

// A whole message whose header lost a partly parsed element is written with the header rebuilt
// without it, the descriptor and the body as they were.
TEST(Rfh2Parser, AMessageIsWrittenAfterAPartlyParsedElementOfItsHeaderIsDetached) {
  test::LibraryParsers parsers;
  const Bytes descriptor = test::bytesOf(test::descriptor("VXHRF2  "));
  const Bytes message = test::concat(
      descriptor,
      Rfh2Image().folder(u"<mcd><Msd>jms_text</Msd></mcd>").folder(kEditedFolder).bytes(),
      Bytes{'h', 'i'});
  const Bytes expected = test::concat(
      descriptor,
      Rfh2Image().folder(u"<mcd><Msd>jms_text</Msd></mcd>").folder(u"<usr><d>2</d></usr>").bytes(),
      Bytes{'h', 'i'});
  for (const bool traced : {false, true}) {
    const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
    ZynMessageGroup group;
    ZynMessage read(&group, nullptr, ZynMessageOptions(),
                    ZynBuffer(message.data(), static_cast<std::uint32_t>(message.size())),
                    ZynString(u"VxRoot"));
    read.refreshElementsFromBitStream();
    Element* header = read.rootElement()->firstChild(Element::CompareName, 0,
                                                     ZynString(K::Vxrfh2Parser::rootElementName));
    ASSERT_NE(header, nullptr);
    tagNamed(tagNamed(header, u"usr"), u"a")->detach();
    EXPECT_EQ(test::bytesOf(read.refreshBitStreamFromElements()), expected) << traced;
  }
}

// A group keeps the parser when its message ends and hands it out renewed: the next message
// parses as on a new parser, and the elements and texts of the one before are gone.
TEST(Rfh2Parser, AKeptParserParsesTheNextMessageAsANewOneDoes) {
  test::LibraryParsers parsers;
  ZynMessageGroup group;
  const ZynString className(K::Vxrfh2Parser::parserClassName);
  const Bytes first = Rfh2Image().folder(u"<a><b x='1'>one</b><c/></a>").bytes();
  const Bytes second = Rfh2Image().folder(u"<mcd><Msd>xml</Msd></mcd>").folder(u"<u>2</u>").bytes();
  const auto parse = [](ZynParser& parser, const Bytes& bytes) {
    parser.refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 546, 1208);
    parser.rootElement()->lastChild();
    return folders(parser.rootElement(), false);
  };
  std::unique_ptr<ZynParser> parser =
      ZynParserManager::parserManager().createParser(className, &group);
  ASSERT_NE(parser, nullptr);
  EXPECT_TRUE(parser->isReusable());
  EXPECT_EQ(parse(*parser, first), "<a><b>@x=\"1\"'one'</><c></></>");
  const ZynParser* kept = parser.get();
  group.keepParser(std::move(parser));
  parser = ZynParserManager::parserManager().createParser(className, &group);
  ASSERT_EQ(parser.get(), kept);
  EXPECT_EQ(parser->elementPool().size(), 1u);  // the root alone, as initializeInner makes it
  EXPECT_EQ(static_cast<ZynVxrfh2Parser*>(parser.get())->keptFolderText(), nullptr);
  EXPECT_EQ(parse(*parser, second), "<mcd><Msd>'xml'</></><u>'2'</>");
  Rfh2 fresh;
  fresh.refresh(second);
  fresh.root()->lastChild();
  EXPECT_EQ(test::dumpTree(parser->rootElement()), test::dumpTree(fresh.root()));
  EXPECT_EQ(parser->elementPool().size(), fresh.parser.elementPool().size());
  EXPECT_EQ(test::writeBranch(*parser, 546, 1208), second);
}

// A kept parser fills the rooms of the folder texts of the message before with the next
// message's folders, but never one whose text is still held: a value read from it stays as it
// was read, and each message reads as a new parser reads it.
TEST(Rfh2Parser, AKeptParserNeverOverwritesAFolderTextStillHeld) {
  test::LibraryParsers parsers;
  ZynMessageGroup group;
  const ZynString className(K::Vxrfh2Parser::parserClassName);
  const std::u16string texts[][2] = {
      {u"<a><b>first value</b></a>", u"<usr><n>1</n></usr>"},
      {u"<a>short</a>", u"<a>a longer text than the one before it</a>"},
      {u"<x>\u00e9</x>", u"<usr><n>2</n><m>3</m></usr>"},
      {u"<a><b>held</b></a>", u"<c>x</c>"},
      {u"<zzzzzzzzzzzzzzzzzzzzzz>overwritten?</zzzzzzzzzzzzzzzzzzzzzz>", u"<d/>"},
  };
  std::vector<ZynValue> held;
  std::vector<std::string> expected;
  for (const auto& pair : texts) {
    const Bytes header = Rfh2Image().folder(pair[0], true).folder(pair[1]).bytes();
    std::unique_ptr<ZynParser> parser =
        ZynParserManager::parserManager().createParser(className, &group);
    ASSERT_NE(parser, nullptr);
    parser->refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(header.data(), static_cast<std::uint32_t>(header.size())), 546, 1208);
    parser->rootElement()->lastChild();
    Rfh2 fresh;
    fresh.refresh(header);
    EXPECT_EQ(folders(parser->rootElement(), false), folders(fresh.root(), true));
    // The first folder's innermost text, read and held past the message's end.
    Element* e = parser->rootElement()->lastChildRaw()->previousSibling();
    while (e->firstChildRaw()) e = e->firstChildRaw();
    held.push_back(e->value());
    expected.push_back(held.back().valueAsCharacter().toUtf8());
    group.keepParser(std::move(parser));
  }
  for (std::size_t i = 0; i < held.size(); ++i)
    EXPECT_EQ(held[i].valueAsCharacter().toUtf8(), expected[i]) << i;
  EXPECT_EQ(expected.front(), "first value");
}

// Everything a parse leaves of an element, read without parsing or decoding: its type word
// with the flags, its name and whether that is a view, the name's hash, its value state and
// folder index, and its value (a raw one as where it lies), then its children.
void detail(Element* e, std::string& out) {
  const auto* r = static_cast<ZynVxrfh2SyntaxElement*>(e);
  char type[16];
  std::snprintf(type, sizeof type, "%08x", e->type());
  out += "(" + std::string(type) + " " + e->name().toUtf8() + (e->name().isBorrowed() ? "~" : "") +
         " #" + std::to_string(e->nameHash()) + " s" + std::to_string(r->valueState()) + " f" +
         std::to_string(r->folderDataIndex());
  if (r->valueState() == ZynVxrfh2SyntaxElement::Raw) {
    out += " @" + std::to_string(r->valueStart()) + "+" + std::to_string(r->valueLength());
  } else {
    const ZynValue value = e->actualValue();
    out += std::string(" ") + ZynValue::kindName(value.kind()) + (value.isValid() ? "=" : " null") +
           value.valueAsCharacter().toUtf8();
  }
  for (Element* c = e->firstChildRaw(); c; c = c->nextSiblingRaw()) detail(c, out);
  out += ")";
}

// The tree and the parser's state after a parse of the header, with the failure that stopped
// it (number and field name of the outer one, number of the innermost); only the failure of a
// refresh that refused the header.
std::string parseLeaves(ZynVxrfh2Parser& parser, const Bytes& header, int encoding, int ccsid,
                        bool lazy) {
  std::string out;
  try {
    parser.refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(header.data(), static_cast<std::uint32_t>(header.size())), encoding, ccsid);
  } catch (const ZynException& e) {
    return "!refresh " + innermost(e);
  }
  try {
    if (lazy)
      test::parseAll(parser.rootElement());
    else
      parser.rootElement()->lastChild();
  } catch (const ZynException& e) {
    out += "!" + std::to_string(zynCatalogueNumber(e.number())) + " " +
           (e.inserts().size() > 1 ? e.inserts()[1].text : "") + " " + innermost(e) + "\n";
  }
  detail(parser.rootElement(), out);
  out += " state " + std::to_string(parser.parseState()) + " folders " +
         std::to_string(parser.folderData().size());
  return out;
}

struct CodingCase {
  const char* what;
  Bytes header;
  int encoding;
  int ccsid;
  bool fails;
};

// The header with count bytes from at all set to byte.
Bytes withBytes(Bytes header, std::ptrdiff_t at, std::ptrdiff_t count, std::uint8_t byte) {
  std::fill(header.begin() + at, header.begin() + at + count, byte);
  return header;
}

// One kept parser through headers of every coding, each fully parsed, against a new parser's
// walk of the lazy accessors over the same header: the same tree, element by element, and the
// same state, whatever the parser read before (a Format, struct id or folder coding it read
// last, the same bytes in another coding).
TEST(Rfh2Parser, AFullParseOfAKeptParserLeavesWhatTheLazyStepsOfANewOneLeave) {
  test::LibraryParsers parsers;
  const std::u16string folder = u"<jms><Dst>queue:///Q</Dst><Dlv>2</Dlv></jms>";
  const CodingCase cases[] = {
      {"UTF-8 folders", Rfh2Image().folder(folder).folder(u"<usr><a>1</a></usr>").bytes(), 546,
       1208, false},
      {"the same header again", Rfh2Image().folder(folder).folder(u"<usr><a>1</a></usr>").bytes(),
       546, 1208, false},
      {"another Format, flags and NameValueCCSID",
       Rfh2Image(546, 1208, 819)
           .format(u"VXHRF")
           .flags(7)
           .version(1)
           .folder(u"<a>\u00e9</a>")
           .bytes(),
       546, 1208, false},
      {"UTF-16 folders, little-endian", Rfh2Image(546, 1208, 1200).folder(folder).bytes(), 546,
       1208, false},
      {"UTF-16 folders, big-endian", Rfh2Image(273, 1208, 1200).folder(folder).bytes(), 273, 1208,
       false},
      {"an EBCDIC fixed part", Rfh2Image(785, 500, 1208).format(u"VXSTR").folder(folder).bytes(),
       785, 500, false},
      {"the Format bytes of before in another code page",
       withBytes(Rfh2Image(785, 500, 1208).folder(folder).bytes(), 20, 8, 0x41), 785, 500, false},
      {"the same Format bytes in UTF-8", withBytes(Rfh2Image().folder(folder).bytes(), 20, 8, 0x41),
       546, 1208, false},
      {"no folders", Rfh2Image().format(u"X").bytes(), 546, 1208, false},
      {"a Format that does not convert", withBytes(Rfh2Image().folder(folder).bytes(), 20, 8, 0xFF),
       546, 1208, true},
      {"an unknown NameValueCCSID", withBytes(Rfh2Image().folder(folder).bytes(), 32, 4, 0x42), 546,
       1208, true},
      {"the struct id bytes of before in another code page", Rfh2Image().folder(folder).bytes(),
       546, 500, true},
      {"the header before the failures", Rfh2Image().folder(folder).bytes(), 546, 1208, false},
  };
  ZynMessageGroup group;
  const ZynString className(K::Vxrfh2Parser::parserClassName);
  for (const CodingCase& c : cases) {
    std::unique_ptr<ZynParser> kept =
        ZynParserManager::parserManager().createParser(className, &group);
    ASSERT_NE(kept, nullptr);
    Rfh2 fresh;
    const std::string full =
        parseLeaves(static_cast<ZynVxrfh2Parser&>(*kept), c.header, c.encoding, c.ccsid, false);
    EXPECT_EQ(full, parseLeaves(fresh.parser, c.header, c.encoding, c.ccsid, true)) << c.what;
    EXPECT_EQ(full.find('!') != std::string::npos, c.fails) << c.what << full;
    group.keepParser(std::move(kept));
  }
}

TEST(Rfh2Parser, IsMadeByTheFactoryForItsClassName) {
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> parser(
      woxGetVXParserFactory()->createMessage(ZynString(K::Vxrfh2Parser::parserClassName), &group));
  ASSERT_NE(dynamic_cast<ZynVxrfh2Parser*>(parser.get()), nullptr);
  EXPECT_EQ(parser->parserClass(), ZynString(u"VXHRF2"));
  EXPECT_GT(parser->elementPool().elementSize(), sizeof(ZynSyntaxElement));
}

// A whole message: descriptor, this header, body; read, walked and written back unchanged.
TEST(Rfh2Parser, ChainsBetweenTheDescriptorAndTheBody) {
  test::LibraryParsers parsers;
  const Bytes header = Rfh2Image(546, 1208, 1208)
                           .format(u"VXSTR")
                           .folder(u"<mcd><Msd>jms_text</Msd></mcd>")
                           .folder(u"<usr><id>7</id></usr>")
                           .bytes();
  const Bytes message =
      test::concat(test::bytesOf(test::descriptor("VXHRF2  ")), header, Bytes{'h', 'i'});
  ZynMessageGroup group;
  ZynMessage read(&group, nullptr, ZynMessageOptions(),
                  ZynBuffer(message.data(), static_cast<std::uint32_t>(message.size())),
                  ZynString(u"VxRoot"));
  read.refreshElementsFromBitStream();
  const std::string tree = test::dumpTree(read.rootElement());
  EXPECT_NE(tree.find("  VXRFH2 [01000000]"), std::string::npos) << tree;
  EXPECT_NE(tree.find("      Msd [01000000] CHARACTER=jms_text"), std::string::npos) << tree;
  const ZynBuffer written = read.refreshBitStreamFromElements();
  EXPECT_EQ(test::bytesOf(written), message);
}

// ---------------------------------------------------------------------------------------------
// The writer.

// Trees built by hand below a parser's root, the way a flow builds them.
Element* add(Element* parent, std::uint32_t type, const char16_t* name = nullptr) {
  Element* e = parent->createLastChild();
  e->setType(type);
  if (name) e->setName(ZynString(name));
  return e;
}
Element* tag(Element* parent, const char16_t* name) {
  return add(parent, Element::NameType, name);
}
Element* attribute(Element* parent, const char16_t* name, const ZynValue& value) {
  Element* e = add(parent, Element::NameValueType, name);
  e->setValue(value);
  return e;
}
Element* text(Element* parent, const ZynValue& value) {
  Element* e = add(parent, 0);
  e->setValue(value);
  return e;
}
Element* field(Element* root, const ZynConstText& name, const ZynValue& value) {
  Element* e = add(root, Element::NameValueType);
  e->setName(name);
  e->setValue(value);
  return e;
}

struct Coding {
  int encoding;
  int nameValueCcsid;
};

struct TreeCase {
  const char* what;
  std::function<void(Element* root)> build;
  std::vector<std::u16string> folders;  // what the writer must make of them, in order
  std::int32_t flags = 3;
};

const TreeCase kTreeCases[] = {
    {"mcd with Msd xml: 25 characters, 3 blanks",
     [](Element* root) { text(tag(tag(root, u"mcd"), u"Msd"), ZynString(u"xml")); },
     {u"<mcd><Msd>xml</Msd></mcd>"}},
    {"two attributes and no other child",
     [](Element* root) {
       Element* a = tag(root, u"a");
       attribute(a, u"x", ZynString(u"1"));
       attribute(a, u"y", ZynValue(2LL));
     },
     {u"<a x=\"1\" y=\"2\"/>"}},
    {"an element without children", [](Element* root) { tag(root, u"e"); }, {u"<e/>"}},
    {"entities in a text and an attribute value",
     [](Element* root) {
       Element* t = tag(root, u"t");
       attribute(t, u"v", ZynString(u"say \"hi\""));
       text(t, ZynString(u"<&''>"));
     },
     {u"<t v=\"say &quot;hi&quot;\">&lt;&amp;&apos;&apos;&gt;</t>"}},
    {"letters that take two bytes in UTF-8",
     [](Element* root) { text(tag(root, u"n"), ZynString(u"äöü")); },
     {u"<n>äöü</n>"}},
    {"attributes go into the start tag wherever they stand",
     [](Element* root) {
       Element* m = tag(root, u"m");
       text(m, ZynString(u" t "));
       attribute(m, u"a", ZynString(u"1"));
       tag(m, u"k");
     },
     {u"<m a=\"1\"> t <k/></m>"}},
    {"an untyped child opens the tag and writes nothing",
     [](Element* root) { add(tag(root, u"u"), 0); },
     {u"<u></u>"}},
    {"each folder element its own folder, fixed fields and values between them skipped",
     [](Element* root) {
       tag(root, u"a");
       text(root, ZynString(u"dropped"));
       field(root, K::Vxrfh2Parser::flags, ZynValue(5LL));  // the last Flags counts
       text(tag(root, u"b"), ZynValue(42LL));
     },
     {u"<a/>", u"<b>42</b>"},
     5},
};

class HandBuiltTree : public ::testing::TestWithParam<std::tuple<TreeCase, Coding>> {};

TEST_P(HandBuiltTree, IsWrittenByteForByte) {
  const TreeCase& c = std::get<0>(GetParam());
  const Coding coding = std::get<1>(GetParam());
  Rfh2 p;
  Element* root = p.root();
  field(root, K::Vxrfh2Parser::version, ZynValue(2LL));
  field(root, K::Vxrfh2Parser::format, ZynString(u"VXSTR"));
  field(root, K::Vxrfh2Parser::encoding, ZynValue(785LL));
  field(root, K::Vxrfh2Parser::codedCharSetId, ZynValue(37LL));
  field(root, K::Vxrfh2Parser::flags, ZynValue(3LL));
  field(root, K::Vxrfh2Parser::nameValueCCSID, ZynValue(coding.nameValueCcsid));
  c.build(root);
  Rfh2Image expected(coding.encoding, 1208, coding.nameValueCcsid);
  expected.format(u"VXSTR").nextCoding(785, 37).flags(c.flags);
  for (const std::u16string& folder : c.folders) expected.folder(folder);
  EXPECT_EQ(p.write(coding.encoding, 1208), expected.bytes()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Rfh2, HandBuiltTree,
                         ::testing::Combine(::testing::ValuesIn(kTreeCases),
                                            ::testing::Values(Coding{546, 819}, Coding{546, 1208},
                                                              Coding{273, 819},
                                                              Coding{273, 1208})));

// The one case spelt out byte for byte: 25 characters in a single-byte code page take three
// blanks to 28 bytes, and the length word holds 28.
TEST(Rfh2Writer, WritesTheMcdExampleAs28BytesOfFolder) {
  test::ParserDefaults defaults(546, 850);
  for (int encoding : {546, 273}) {
    Rfh2 p;
    field(p.root(), K::Vxrfh2Parser::nameValueCCSID, ZynValue(819LL));
    text(tag(tag(p.root(), u"mcd"), u"Msd"), ZynString(u"xml"));
    const std::string folder = "<mcd><Msd>xml</Msd></mcd>   ";
    test::HeaderImage expected;
    expected.bytes({'R', 'F', 'H', ' '})
        .int32(2, encoding)
        .int32(36 + 4 + 28, encoding)
        .int32(546, encoding)
        .int32(850, encoding)
        .fill(8, ' ')
        .int32(0, encoding)
        .int32(819, encoding)
        .int32(28, encoding)
        .bytes(Bytes(folder.begin(), folder.end()));
    EXPECT_EQ(p.write(encoding, 819), expected.data()) << encoding;
  }
}

// What a tree leaves out keeps the default part; the writer's fix-ups of Encoding and
// CodedCharSetId.
TEST(Rfh2Writer, FillsTheFixedPartFromTheDefaultsAndTheFixUps) {
  test::ParserDefaults defaults(785, 850);
  struct Case {
    const char* what;
    std::function<void(Element*)> build;
    struct {
      std::int32_t encoding, ccsid, nameValueCcsid;
    } fixed;
    std::u16string format;
    Bytes folder;  // with its length word
  };
  const auto folderOf = [](const std::string& t) {
    Bytes bytes{static_cast<std::uint8_t>(t.size()), 0, 0, 0};
    bytes.insert(bytes.end(), t.begin(), t.end());
    return bytes;
  };
  const Case cases[] = {
      {"no fields at all", [](Element*) {}, {546, 850, 1208}, u"", {}},
      {"Encoding 0 and CodedCharSetId 0",
       [](Element* root) {
         field(root, K::Vxrfh2Parser::encoding, ZynValue(0LL));
         field(root, K::Vxrfh2Parser::codedCharSetId, ZynValue(0LL));
       },
       {785, 850, 1208},
       u"",
       {}},
      {"CodedCharSetId -2 is the coded character set written in",
       [](Element* root) { field(root, K::Vxrfh2Parser::codedCharSetId, ZynValue(-2LL)); },
       {546, 819, 1208},
       u"",
       {}},
      {"the last of two fields counts",
       [](Element* root) {
         field(root, K::Vxrfh2Parser::encoding, ZynValue(273LL));
         field(root, K::Vxrfh2Parser::encoding, ZynValue(4369LL));
       },
       {4369, 850, 1208},
       u"",
       {}},
      {"a Format longer than eight characters is cut",
       [](Element* root) { field(root, K::Vxrfh2Parser::format, ZynString(u"VXSTRING1")); },
       {546, 850, 1208},
       u"VXSTRING",
       {}},
      {"NameValueCCSID 0: the folder in the local code page, the header says 0",
       [](Element* root) {
         field(root, K::Vxrfh2Parser::nameValueCCSID, ZynValue(0LL));
         text(tag(root, u"a"), ZynString(u"é"));
       },
       {546, 850, 0},
       u"",
       folderOf("<a>\xC3\xA9</a>   ")},
      {"a name-value element named like a field but of the raw-bytes type is a folder",
       [](Element* root) {
         Element* raw = add(root, Element::RawBytesType, u"Version");
         raw->setValue(ZynValue(ZynByteArray(reinterpret_cast<const std::uint8_t*>("<v/>"), 4)));
       },
       {546, 850, 1208},
       u"",
       folderOf("<v/>")},
  };
  for (const Case& c : cases) {
    Rfh2 p;
    c.build(p.root());
    test::HeaderImage expected;
    expected.bytes({'R', 'F', 'H', ' '})
        .int32(2, 546)
        .int32(36 + static_cast<std::int32_t>(c.folder.size()), 546)
        .int32(c.fixed.encoding, 546)
        .int32(c.fixed.ccsid, 546)
        .text(c.format, 8, 819, u' ')
        .int32(0, 546)
        .int32(c.fixed.nameValueCcsid, 546)
        .bytes(c.folder);
    EXPECT_EQ(p.write(546, 819), expected.data()) << c.what;
  }
}

// Parse, change one value, write: the change and the writer's rules, nothing else; the rebuild
// of what that reads is the same again.
TEST(Rfh2Writer, RebuildsAChangedHeaderThatReadsBackAsWritten) {
  test::ParserDefaults defaults(785, 850);
  for (int encoding : {546, 273}) {
    for (int nameValueCcsid : {819, 1208}) {
      Rfh2Image image(encoding, 1208, nameValueCcsid);
      image.format(u"VXSTR").nextCoding(0, 0).flags(9).folder(
          u"<mcd><Msd>jms_text</Msd></mcd><usr><a>1</a> <b x='y'>2</b></usr>");
      Bytes header = image.bytes();
      std::fill(header.begin() + 25, header.begin() + 28, 0);  // Format padded with NULs
      Rfh2 p;
      p.refresh(header, encoding, 1208);
      tagNamed(tagNamed(p.root(), u"usr"), u"a")->setValue(ZynString(u"chänged"));
      const Bytes first = p.write(encoding, 1208);

      Rfh2Image expected(encoding, 1208, nameValueCcsid);
      expected.format(u"VXSTR").nextCoding(785, 850).flags(9);
      expected.folder(u"<mcd><Msd>jms_text</Msd></mcd>")
          .folder(u"<usr><a>chänged</a><b x=\"y\">2</b></usr>");
      EXPECT_EQ(first, expected.bytes()) << encoding << " " << nameValueCcsid;

      Rfh2 q;
      q.refresh(first, encoding, 1208);
      EXPECT_EQ(test::dumpTree(q.root()),
                "VXRFH2 [01000000] CHARACTER=\n"
                "  Version [03000000] INTEGER=2\n"
                "  Format [03000000] CHARACTER=VXSTR   \n"
                "  Encoding [03000000] INTEGER=785\n"
                "  CodedCharSetId [03000000] INTEGER=850\n"
                "  Flags [03000000] INTEGER=9\n"
                "  NameValueCCSID [03000000] INTEGER=" +
                    std::to_string(nameValueCcsid) +
                    "\n"
                    "  mcd [01000000] CHARACTER=\n"
                    "    Msd [01000000] CHARACTER=jms_text\n"
                    "       [02000000] CHARACTER=jms_text\n"
                    "  usr [01000000] CHARACTER=\n"
                    "    a [01000000] CHARACTER=chänged\n"
                    "       [02000000] CHARACTER=chänged\n"
                    "    b [01000000] CHARACTER=2\n"
                    "      x [03000000] CHARACTER=y\n"
                    "       [02000000] CHARACTER=2\n");
      q.parser.setChanged();
      EXPECT_EQ(q.write(encoding, 1208), first) << encoding << " " << nameValueCcsid;
    }
  }
}

// A branch is copied only when nothing was changed and it is asked for in the form it was read
// in; in another encoding or another coded character set it is built again (its struct id and
// Format then in that coded character set, its folders still in their NameValueCCSID).
TEST(Rfh2Writer, BuildsAnUnchangedHeaderAskedForInAnotherEncodingOrCodedCharacterSet) {
  const struct {
    int encoding;
    int ccsid;
  } others[] = {{273, 1208}, {546, 500}, {546, 819}};
  for (const auto& other : others) {
    SCOPED_TRACE(::testing::Message() << other.encoding << " " << other.ccsid);
    Rfh2Image image(546, 1208, 1208);
    image.folder(u"<a x='1'>t</a>");
    Rfh2 p;
    p.refresh(image.bytes(), 546, 1208);
    Rfh2Image expected(other.encoding, other.ccsid, 1208);
    expected.folder(u"<a x=\"1\">t</a>");
    EXPECT_EQ(p.write(other.encoding, other.ccsid), expected.bytes());
    EXPECT_TRUE(p.parser.isUnchanged());
    EXPECT_EQ(p.write(546, 1208), image.bytes());
  }
}

std::string failure(const std::function<void()>& write) {
  try {
    write();
  } catch (const ZynException& e) {
    std::string out = std::to_string(zynCatalogueNumber(e.number()));
    for (const ZynInsert& insert : e.inserts())
      if (insert.kind != ZynInsert::Kind::Exception) out += "|" + insert.text;
    if (e.nested()) out += "|<" + std::to_string(zynCatalogueNumber(e.nested()->number())) + ">";
    return out;
  }
  return "written";
}

TEST(Rfh2Writer, RefusesAFixedFieldOfTheWrongKindBeforeWritingAnything) {
  struct Case {
    const char* what;
    std::function<void(Element*)> build;
    const char* expected;
  };
  const Case cases[] = {
      {"a Version holding text",
       [](Element* r) { field(r, K::Vxrfh2Parser::version, ZynString(u"two")); },
       "5912|VXRFH2|Version|two|<2330>"},
      {"a Format holding a number",
       [](Element* r) { field(r, K::Vxrfh2Parser::format, ZynValue(7LL)); },
       "5912|VXRFH2|Format|7|<2330>"},
      {"a null Flags",
       [](Element* r) { field(r, K::Vxrfh2Parser::flags, ZynValue::null(ZynValue::Integer)); },
       "5912|VXRFH2|Flags||<2329>"},
      {"a Format that Latin-1 cannot hold",
       [](Element* r) { field(r, K::Vxrfh2Parser::format, ZynString(u"€")); },
       "5912|VXRFH2|Format|€|<2333>"},
  };
  for (const Case& c : cases) {
    Rfh2 p;
    tag(p.root(), u"a");
    c.build(p.root());
    ZynWriteBuffer out;
    EXPECT_EQ(failure([&] {
                p.parser.refreshBitStreamFromElements(ZynMessageOptions(), out, p.root(), 546, 819);
              }),
              c.expected)
        << c.what;
    EXPECT_EQ(out.length(), 0u) << c.what;
  }
}

// A folder of raw bytes is copied as it stands and padded like any other; a blank of two bytes
// cannot bring five bytes to a multiple of four.
TEST(Rfh2Writer, PadsARawBytesFolderOrRefusesWhatCannotBeAligned) {
  for (int nameValueCcsid : {819, 1200}) {
    Rfh2 p;
    field(p.root(), K::Vxrfh2Parser::nameValueCCSID, ZynValue(nameValueCcsid));
    Element* raw = add(p.root(), Element::RawBytesType, u"raw");
    raw->setValue(ZynValue(ZynByteArray(reinterpret_cast<const std::uint8_t*>("<x/>!"), 5)));
    if (nameValueCcsid == 819) {
      Rfh2Image expected(546, 1208, 819);
      expected.format(u"").nextCoding(546, 0).folderBytes({'<', 'x', '/', '>', '!', ' ', ' ', ' '});
      test::ParserDefaults defaults(546, 0);
      EXPECT_EQ(p.write(546, 1208), expected.bytes());
    } else {
      // The fourth blank is never written; the buffer keeps the three.
      ZynWriteBuffer out;
      EXPECT_EQ(failure([&] {
                  p.parser.refreshBitStreamFromElements(ZynMessageOptions(), out, p.root(), 546,
                                                        1208);
                }),
                "6041|1200");
      EXPECT_EQ(out.length(), 36u + 4 + 5 + 3 * 2);
    }
  }
}

TEST(Rfh2Writer, FolderModeWritesOneElementsTagAndSubtreeInTheCallsCoding) {
  for (int encoding : {546, 273}) {
    for (int ccsid : {1208, 1200}) {
      Rfh2 p;
      text(tag(p.root(), u"Msd"), ZynString(u"x<y"));
      Element* raw = add(p.root(), Element::RawBytesType, u"raw");
      raw->setValue(ZynValue(ZynByteArray(reinterpret_cast<const std::uint8_t*>("\x01\x02"), 2)));
      const Rfh2Image coding(encoding, ccsid, ccsid);
      const Bytes expected = test::concat(coding.encode(u"<VXRFH2><Msd>x&lt;y</Msd>"), Bytes{1, 2},
                                          coding.encode(u"</VXRFH2>"));
      EXPECT_EQ(p.write(encoding, ccsid, true), expected) << encoding << " " << ccsid;
    }
  }
  // Only a name element has a tag of its own.
  Rfh2 p;
  Element* value = text(p.root(), ZynString(u"v"));
  ZynWriteBuffer out;
  for (Element* target : {value, field(p.root(), K::Vxrfh2Parser::flags, ZynValue(1LL))}) {
    EXPECT_EQ(failure([&] {
                p.parser.refreshBitStreamFromElements(folderModeOptions(), out, target, 546, 1208);
              }),
              "5907|VXRFH2|16777216|v");
  }
  EXPECT_EQ(out.length(), 0u);
  // A folder-mode write in a coded character set does not leave the next full write without
  // its struct id.
  Rfh2 q;
  EXPECT_EQ(q.write(273, 500, true), Rfh2Image(273, 500, 500).encode(u"<VXRFH2/>"));
  test::ParserDefaults defaults(546, 500);
  EXPECT_EQ(q.write(273, 500), Rfh2Image(273, 500, 1208).format(u"").nextCoding(546, 500).bytes());
}

TEST(Rfh2Writer, CreatesTheStandardEntitiesInOnePass) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u""},
      {u"plain text", u"plain text"},
      {u"a<b>c", u"a&lt;b&gt;c"},
      {u"\"&'", u"&quot;&amp;&apos;"},
      {u"&lt;", u"&amp;lt;"},  // the ampersand of an entity just made is not escaped again
  };
  for (const auto& [in, out] : cases) {
    ZynString t(in);
    ZynVxrfh2Parser::createStandardEntities(t);
    EXPECT_EQ(t, ZynString(out)) << ZynString(in).toUtf8();
  }
  // A long value of nothing but special characters, written and read back.
  std::u16string value;
  for (int i = 0; i < 50000; ++i) value += u"<&>\"'";
  Rfh2 p;
  Element* a = tag(p.root(), u"a");
  attribute(a, u"v", ZynString(value));
  text(a, ZynString(value));
  Rfh2 q;
  q.refresh(p.write());
  Element* read = tagNamed(q.root(), u"a");
  EXPECT_EQ(read->firstChild()->value().characterValue(), ZynString(value));
  EXPECT_EQ(read->value().characterValue(), ZynString(value));
}

// Neither the reader, the writer nor the walks of the tests keep a stack as deep as the tree.
TEST(Rfh2Writer, WritesAndReadsBackAFolderNested100000Deep) {
  constexpr int kDepth = 100000;
  std::u16string folder;
  folder.reserve(kDepth * 7 + 1);
  for (int i = 0; i < kDepth; ++i) folder += u"<a>";
  folder += u"x";
  for (int i = 0; i < kDepth; ++i) folder += u"</a>";
  const Bytes header = Rfh2Image().folder(folder).bytes();
  Rfh2 p;
  p.refresh(header);
  EXPECT_EQ(test::parseAll(p.root()), 1 + 6 + kDepth + 1);
  p.parser.setChanged();
  const Bytes rebuilt = p.write();
  EXPECT_EQ(rebuilt, header);
  Rfh2 q;
  q.refresh(rebuilt);
  EXPECT_EQ(test::parseAll(q.root()), 1 + 6 + kDepth + 1);
  Element* inner = q.root()->lastChildRaw();
  for (int depth = 1; depth < kDepth; ++depth) inner = inner->firstChildRaw();
  EXPECT_EQ(inner->name(), ZynString(u"a"));
  EXPECT_EQ(inner->value().characterValue(), ZynString(u"x"));
}

// ---------------------------------------------------------------------------------------------
// Properties and the next parser.

struct NextCase {
  const char* what;
  std::u16string format;
  const char16_t* folder;  // none for a header without folders
  const char16_t* known;   // the class the host knows
  const char* expected;
};

TEST(Rfh2Properties, NameTheNextParserFromTheFormatOrMsd) {
  const NextCase cases[] = {
      {"a Format the host knows", u"VXSTR", u"<mcd><Msd>jms_text</Msd></mcd>", u"VXSTR", "VXSTR"},
      {"in lower case, known upper-cased", u"vxstr", u"<mcd><Msd>jms_text</Msd></mcd>", u"VXSTR",
       "vxstr"},
      {"cut at its first blank", u"AB CD", u"<mcd><Msd>m</Msd></mcd>", u"AB", "AB"},
      {"an unknown Format with Msd", u"OTHER", u"<mcd><Msd>jms_text</Msd></mcd>", u"VXSTR",
       "jms_text"},
      {"an unknown Format without Msd", u"OTHER", u"<mcd><Set>s</Set></mcd>", u"VXSTR", "OTHER"},
      {"an Msd without text", u"OTHER", u"<mcd><Msd/></mcd>", u"VXSTR", "OTHER"},
      {"Msd only in the second mcd", u"OTHER", u"<mcd/><mcd><Msd>m</Msd></mcd>", u"VXSTR", "OTHER"},
      {"neither Format nor Msd", u"", nullptr, u"VXSTR", ""},
  };
  for (const NextCase& c : cases) {
    test::KnownClass known(c.known);
    Rfh2Image image;
    image.format(c.format);
    if (c.folder) image.folder(c.folder);
    Rfh2 p;
    p.refresh(image.bytes());
    EXPECT_EQ(p.parser.nextParserClassName().toUtf8(), c.expected) << c.what;
  }
}

TEST(Rfh2Properties, AnMsdOfAnotherKindIsRefusedWhenItWouldNameTheParser) {
  Rfh2 p;
  p.refresh(Rfh2Image().format(u"OTHER").folder(u"<mcd><Msd>m</Msd></mcd>").bytes());
  tagNamed(tagNamed(p.root(), u"mcd"), u"Msd")->setValue(7LL);
  EXPECT_THROW(p.parser.nextParserClassName(), ZynTypeException);
  test::KnownClass known(u"OTHER");
  EXPECT_EQ(p.parser.nextParserClassName(), ZynString(u"OTHER"));
}

TEST(Rfh2Properties, TraceTheNameChosen) {
  Rfh2 p;
  p.refresh(Rfh2Image().format(u"OTHER").folder(u"<mcd><Msd>jms</Msd></mcd>").bytes());
  test::ScopedLogLevel level(3);
  p.parser.nextParserClassName();
  bool found = false;
  for (const ZynLogRecord& r : ZynLog::records())
    if (r.kind == ZynLogKind::Exit && r.label == "ZynVxrfh2Message::nextParserClassName")
      found = r.insertText(0) == "jms";
  EXPECT_TRUE(found);
}

// The Msd value after setNextParserClassName, "-" for none, and the Format's.
std::string nextNaming(Element* root) {
  Element* msd = root->child(ZynPath(u"mcd.Msd"));
  Element* format = root->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"Format"));
  return "Msd=" + (msd ? msd->value().valueAsCharacter().toUtf8() : std::string("-")) +
         " Format=" + (format ? format->value().valueAsCharacter().toUtf8() : std::string("-"));
}

TEST(Rfh2Properties, SetNextParserClassNameKeepsMsdNamingTheParser) {
  struct Case {
    const char* what;
    std::u16string format;
    const char16_t* folder;
    const char16_t* className;
    bool flag;
    const char* expected;
    bool unchanged;
    const char* read = nullptr;  // after a write and a read, when that differs
  };
  const Case cases[] = {
      {"Msd differing only in case stays", u"OTHER", u"<mcd><Msd>jms_text</Msd></mcd>", u"JMS_TEXT",
       true, "Msd=jms_text Format=OTHER   ", true},
      {"another name replaces Msd", u"OTHER", u"<mcd><Msd>jms_text</Msd></mcd>", u"jms_bytes", true,
       "Msd=jms_bytes Format=OTHER   ", false},
      {"a shorter Msd is replaced", u"OTHER", u"<mcd><Msd>jms_tex</Msd></mcd>", u"jms_text", true,
       "Msd=jms_text Format=OTHER   ", false},
      {"mcd and Msd are made when missing", u"OTHER", u"<usr/>", u"jms_map", true,
       "Msd=jms_map Format=OTHER   ", false},
      {"a known Format goes", u"VXSTR", u"<mcd><Msd>x</Msd></mcd>", u"jms_text", true,
       "Msd=jms_text Format=-", false, "Msd=jms_text Format=        "},
      {"with the flag false only Format names the class", u"OTHER",
       u"<mcd><Msd>jms_text</Msd></mcd>", u"Other2", false, "Msd=jms_text Format=Other2", false,
       "Msd=jms_text Format=Other2  "},
      {"a Format of the same class in another case stays", u"vxstr", nullptr, u"VXSTR", false,
       "Msd=- Format=vxstr   ", true},
  };
  test::KnownClass known(u"VXSTR");
  for (const Case& c : cases) {
    Rfh2Image image;
    image.format(c.format);
    if (c.folder) image.folder(c.folder);
    Rfh2 p;
    p.refresh(image.bytes());
    p.parser.setNextParserClassName(ZynString(c.className), p.root(), c.flag);
    EXPECT_EQ(nextNaming(p.root()), c.expected) << c.what;
    EXPECT_EQ(p.parser.isUnchanged(), c.unchanged) << c.what;
    // What is set is written.
    Rfh2 q;
    q.refresh(p.write());
    EXPECT_EQ(nextNaming(q.root()), c.read ? c.read : c.expected) << c.what;
  }
  // A non-character Msd is simply replaced.
  Rfh2 p;
  p.refresh(Rfh2Image().format(u"OTHER").folder(u"<mcd><Msd>m</Msd></mcd>").bytes());
  tagNamed(tagNamed(p.root(), u"mcd"), u"Msd")->setValue(7LL);
  p.parser.setNextParserClassName(ZynString(u"m"), p.root(), true);
  EXPECT_EQ(nextNaming(p.root()), "Msd=m Format=OTHER   ");
}

// A property target as the host gives one: an element of its property parser's branch.
struct PropertyTarget {
  PropertyTarget() {
    parser.initialize();
    target = parser.createElement();
    target->setType(Element::NameValueType);
    target->setName(ZynString(u"Target"));
    parser.rootElement()->parserAttachAsLastChild(target);
  }
  std::string result(ZynParser::PropertyStatus status) {
    std::string out = std::to_string(status);
    if (status == ZynParser::Done) out += ":" + target->value().valueAsCharacter().toUtf8();
    return out;
  }
  ZynMessageGroup group;
  ZynVxPropertyParser parser{&group};
  Element* target;
};

TEST(Rfh2Properties, GettersAnswerFromMcdAndTheFixedFields) {
  struct Case {
    const char* what;
    std::vector<std::u16string> folders;
    bool folderMode;
    std::function<void(Element*)> edit;
    const char* expected;  // set type fmt encoding ccsid
  };
  const auto none = [](Element*) {};
  const Case cases[] = {
      {"no folders", {}, false, none, "0 0 0 2:785 2:37"},
      {"mcd without Set",
       {u"<mcd><Type>t</Type><Fmt>f</Fmt></mcd>"},
       false,
       none,
       "1 2:t 2:f 2:785 2:37"},
      {"the first mcd and the first field count",
       {u"<mcd><Set>s1</Set><Set>s2</Set></mcd>", u"<mcd><Type>t</Type></mcd>"},
       false,
       none,
       "2:s1 1 1 2:785 2:37"},
      {"the type of a field is not compared",
       {u"<mcd Set='a'/>"},
       false,
       none,
       "2:a 1 1 2:785 2:37"},
      {"no Encoding or CodedCharSetId element",
       {u"<mcd><Set>s</Set></mcd>"},
       false,
       [](Element* root) {
         root->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"Encoding"))->detach();
         root->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"CodedCharSetId"))->detach();
       },
       "2:s 1 1 1 1"},
      {"folder mode has no fixed fields", {u"<mcd><Set>s</Set></mcd>"}, true, none, "0 0 0 1 1"},
  };
  for (const Case& c : cases) {
    Rfh2 p;
    if (c.folderMode) {
      p.refresh(Rfh2Image().encode(c.folders[0]), 546, 1208, true);
    } else {
      Rfh2Image image;
      image.nextCoding(785, 37);
      for (const std::u16string& f : c.folders) image.folder(f);
      p.refresh(image.bytes());
    }
    c.edit(p.root());
    using Getter = ZynParser::PropertyStatus (ZynParser::*)(Element*);
    std::string out;
    for (Getter get : {&ZynParser::messageSetProperty, &ZynParser::messageTypeProperty,
                       &ZynParser::messageFormatProperty, &ZynParser::encodingProperty,
                       &ZynParser::codedCharSetIdProperty}) {
      PropertyTarget t;
      out += (out.empty() ? "" : " ") + t.result((p.parser.*get)(t.target));
    }
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

// The topics as a run of siblings starting with the target, the further ones property elements
// of the target's own parser with their flag cleared.
TEST(Rfh2Properties, TopicGetterGivesEveryTopicAsASiblingOfTheTarget) {
  const std::u16string psc =
      u"<psc><Topic>a/b</Topic><Other>o</Other><Topic>c</Topic><Topic>d/e</Topic></psc>";
  {
    Rfh2 p;
    p.refresh(Rfh2Image().folder(u"<mcd/>").folder(psc).bytes());
    PropertyTarget t;
    EXPECT_EQ(p.parser.topicProperty(t.target), ZynParser::Done);
    std::string run;
    for (Element* e = t.target; e; e = e->nextSiblingRaw()) {
      run += e->name().toUtf8() + "=" + e->value().valueAsCharacter().toUtf8() + " ";
      EXPECT_EQ(e->parser(), &t.parser);
      if (e == t.target) {
        // The property parser's own elements keep their flag set.
        EXPECT_EQ(dynamic_cast<ZynPropertySyntaxElement&>(*e).propertyFlag(), 1);
        continue;
      }
      EXPECT_EQ(e->typeWithoutFlags(), Element::NameValueType);
      auto* property = dynamic_cast<ZynPropertySyntaxElement*>(e);
      ASSERT_NE(property, nullptr);
      EXPECT_EQ(property->propertyFlag(), 0);
    }
    EXPECT_EQ(run, "Target=a/b Topic=c Topic=d/e ");
    EXPECT_EQ(t.parser.rootElement()->lastChildRaw()->value().valueAsCharacter(),
              ZynString(u"d/e"));
  }
  // A target of another parser gets its topics all the same; its elements carry no such flag.
  Rfh2 p;
  p.refresh(Rfh2Image().folder(u"<a/>").folder(u"<b/>").folder(psc).bytes());
  Rfh2 other;
  other.refresh(Rfh2Image().folder(u"<x/>").folder(u"<y/>").folder(u"<z/>").bytes());
  test::parseAll(other.root());
  Element* target = tagNamed(other.root(), u"z");
  EXPECT_EQ(p.parser.topicProperty(target), ZynParser::Done);
  int added = 0;
  for (Element* e = target->nextSiblingRaw(); e; e = e->nextSiblingRaw(), ++added) {
    EXPECT_EQ(static_cast<ZynVxrfh2SyntaxElement*>(e)->folderDataIndex(), 2);
    EXPECT_EQ(e->name(), ZynString(u"Topic"));
  }
  EXPECT_EQ(added, 2);
  // Without psc, or without a Topic in it.
  for (const char16_t* folder : {u"<mcd/>", u"<psc><Other/></psc>"}) {
    Rfh2 q;
    q.refresh(Rfh2Image().folder(folder).bytes());
    PropertyTarget t;
    EXPECT_EQ(q.parser.topicProperty(t.target),
              folder[1] == u'm' ? ZynParser::FolderAbsent : ZynParser::FieldAbsent);
    EXPECT_EQ(t.target->nextSiblingRaw(), nullptr);
  }
}

// The message set, type and format setters answer 1, those of Encoding and CodedCharSetId 2;
// each sets the tree, which the next write carries.
TEST(Rfh2Properties, SettersSetTheTreeAndAnswerAsTheirTableSays) {
  using Setter =
      ZynParser::PropertyStatus (ZynParser::*)(Element*, Element*, ZynParser::PropertyAction);
  struct Case {
    const char* what;
    Setter set;
    ZynValue value;
    ZynParser::PropertyStatus status;
    const char* expected;  // the folders and fixed fields after a write and a read
  };
  const Case cases[] = {
      {"message set", &ZynParser::setMessageSetProperty, ZynString(u"s2"), ZynParser::FieldAbsent,
       "785 37 <mcd><Set>'s2'</><Type>'t'</></><usr></>"},
      {"message type", &ZynParser::setMessageTypeProperty, ZynString(u"t2"), ZynParser::FieldAbsent,
       "785 37 <mcd><Set>'s'</><Type>'t2'</></><usr></>"},
      {"message format", &ZynParser::setMessageFormatProperty, ZynString(u"f"),
       ZynParser::FieldAbsent, "785 37 <mcd><Set>'s'</><Type>'t'</><Fmt>'f'</></><usr></>"},
      {"encoding", &ZynParser::setEncodingProperty, ZynValue(273LL), ZynParser::Done,
       "273 37 <mcd><Set>'s'</><Type>'t'</></><usr></>"},
      {"coded character set", &ZynParser::setCodedCharSetIdProperty, ZynValue(500LL),
       ZynParser::Done, "785 500 <mcd><Set>'s'</><Type>'t'</></><usr></>"},
  };
  for (const Case& c : cases) {
    for (ZynParser::PropertyAction action :
         {ZynParser::Create, ZynParser::ChangeExisting, ZynParser::Remove}) {
      Rfh2 p;
      p.refresh(Rfh2Image()
                    .nextCoding(785, 37)
                    .folder(u"<mcd><Set>s</Set><Type>t</Type></mcd>")
                    .folder(u"<usr/>")
                    .bytes());
      PropertyTarget source;
      source.target->setActualValue(c.value);
      EXPECT_EQ((p.parser.*c.set)(source.target, p.root(), action), c.status) << c.what;
      EXPECT_FALSE(p.parser.isUnchanged()) << c.what;
      Rfh2 q;
      q.refresh(p.write());
      EXPECT_EQ(std::to_string(q.parser.nextParserEncoding()) + " " +
                    std::to_string(q.parser.nextParserCodedCharSetId()) + " " +
                    folders(q.root(), true),
                c.expected)
          << c.what << " " << action;
    }
  }
  // On a header without mcd the path is made; without Encoding the field is.
  Rfh2 p;
  p.refresh(Rfh2Image().bytes());
  p.root()->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"Encoding"))->detach();
  PropertyTarget source;
  source.target->setActualValue(ZynString(u"s"));
  EXPECT_EQ(p.parser.setMessageSetProperty(source.target, p.root(), ZynParser::ChangeExisting),
            ZynParser::FieldAbsent);
  source.target->setActualValue(ZynValue(273LL));
  EXPECT_EQ(p.parser.setEncodingProperty(source.target, p.root(), ZynParser::ChangeExisting),
            ZynParser::Done);
  EXPECT_EQ(folders(p.root(), true, 5), "<mcd><Set>'s'</></>@Encoding=\"273\"");
}

// psc's Topic fields, other children and whether psc is there at all.
std::string topics(Element* root) {
  Element* psc = tagNamed(root, u"psc");
  if (!psc) return "no psc";
  std::string out;
  for (Element* c = psc->firstChild(); c; c = c->nextSibling())
    out += (out.empty() ? "" : " ") + c->name().toUtf8() + "=" +
           c->value().valueAsCharacter().toUtf8();
  return out;
}

TEST(Rfh2Properties, SetTopicPropertyOverwritesRemovesAndAppendsByItsAction) {
  const std::u16string three =
      u"<psc><Topic>t1</Topic><Topic>t2</Topic><Other>o</Other><Topic>t3</Topic></psc>";
  struct Case {
    const char* what;
    const char16_t* folder;
    int sources;
    ZynParser::PropertyAction action;
    ZynParser::PropertyStatus status;
    const char* expected;
  };
  const Case cases[] = {
      {"two over three", three.c_str(), 2, ZynParser::Create, ZynParser::Done,
       "Topic=s1 Topic=s2 Other=o"},
      {"three over three", three.c_str(), 3, ZynParser::ChangeExisting, ZynParser::Done,
       "Topic=s1 Topic=s2 Other=o Topic=s3"},
      {"four over three", three.c_str(), 4, ZynParser::ChangeExisting, ZynParser::Done,
       "Topic=s1 Topic=s2 Other=o Topic=s3 Topic=s4"},
      {"remove all three", three.c_str(), 2, ZynParser::Remove, ZynParser::FieldAbsent, "Other=o"},
      {"no psc, change existing", u"<mcd/>", 2, ZynParser::ChangeExisting, ZynParser::FieldAbsent,
       "no psc"},
      {"no psc, remove", u"<mcd/>", 2, ZynParser::Remove, ZynParser::FieldAbsent, "no psc"},
      {"no psc, create", u"<mcd/>", 2, ZynParser::Create, ZynParser::Done, "Topic=s1 Topic=s2"},
      {"psc without Topic", u"<psc><Other>o</Other></psc>", 1, ZynParser::ChangeExisting,
       ZynParser::Done, "Other=o Topic=s1"},
  };
  for (const Case& c : cases) {
    Rfh2 p;
    p.refresh(Rfh2Image().folder(c.folder).bytes());
    // The new topics: a run of property elements named Topic, another property among them.
    PropertyTarget source;
    source.target->setName(ZynPropertyDefinitions::topic);
    source.target->setActualValue(ZynString(u"s1"));
    Element* last = source.target;
    for (int i = 2; i <= c.sources; ++i) {
      if (i == 2) {
        Element* other = source.parser.createElement();
        other->setType(Element::NameValueType);
        other->setName(ZynString(u"Priority"));
        last->parserAttachAfter(other);
        last = other;
      }
      Element* next = source.parser.createElement();
      next->setType(Element::NameValueType);
      next->setName(ZynPropertyDefinitions::topic);
      next->setActualValue(ZynString(u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i))));
      last->parserAttachAfter(next);
      last = next;
    }
    EXPECT_EQ(p.parser.setTopicProperty(source.target, p.root(), c.action), c.status) << c.what;
    EXPECT_EQ(topics(p.root()), c.expected) << c.what;
    Rfh2 q;
    q.refresh(p.write());
    EXPECT_EQ(topics(q.root()), c.expected) << c.what;
  }
}

}  // namespace
