// The version 2 rules-and-formatting header parser: the refresh and its refusals, the lazy parse
// of the fixed fields and folders, the folder-text grammar, folder mode and the parser a group
// keeps for its next message. The element, the edits part-way through a parse, the writer and
// the properties have test files of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Rfh2Support.hpp"
#include "ZynMessage.hpp"
#include "ZynVxPropertyParser.hpp"

namespace {

using namespace rfh2test;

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

// A folder-mode parse part-way through its root, refused a new folder, reads on to the root's end
// tag as it would have, renamed root and all.
TEST(Rfh2Parser, ARefusedFolderModeRefreshLeavesTheRootToEndAsItBegan) {
  for (const bool traced : {false, true}) {
    const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
    Rfh2 p;
    p.refresh(Rfh2Image().encode(u"<usr><a>1</a><b/></usr>"), 546, 1208, true);
    ASSERT_NE(tagNamed(p.root(), u"a"), nullptr);
    EXPECT_THROW(p.refresh(Rfh2Image().encode(u"<x"), 546, 1208, true), ZynParserException);
    p.root()->setName(ZynString(u"renamed"));
    p.root()->lastChild();
    EXPECT_EQ(branch(p.root(), true, false), "<renamed><a>'1'</><b></></>") << traced;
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
         std::to_string(parser.folderCount());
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
      // Where a folder begins and ends: a failure at its first element or further on, a folder
      // of blanks or NULs, a folder that ends with a tag still open, one that is not a text of
      // the converter's table, a folder too long for the structure, and each after one that
      // was read.
      {"text before a folder's first tag", Rfh2Image().folder(u"x<a/>").bytes(), 546, 1208, true},
      {"a second folder whose first tag is no name",
       Rfh2Image().folder(folder).folder(u"<1a/>").bytes(), 546, 1208, true},
      {"a failure after a folder's first tag", Rfh2Image().folder(u"<a><b></a>").bytes(), 546, 1208,
       true},
      {"a folder of blanks between two",
       Rfh2Image().folder(folder).folder(u"    ").folder(folder).bytes(), 546, 1208, false},
      {"a folder of NULs", Rfh2Image().folder(u"\0\0\0\0", true).folder(folder).bytes(), 546, 1208,
       false},
      {"a folder that ends with its tag open",
       Rfh2Image().folder(folder).folder(u"<a><b/>").bytes(), 546, 1208, true},
      {"a folder not of the table", Rfh2Image().folder(u"<a>\u00e9</a>").folder(folder).bytes(),
       546, 1208, false},
      // Blanks after a folder's last tag, its padding among them: before a folder that fails at
      // its first element or at its length, before one that reads, at the header's end, and
      // before text at the top level.
      {"blanks before a folder that fails",
       Rfh2Image().folder(u"<ab>1</ab>").folder(u"<1a/>").bytes(), 546, 1208, true},
      {"blanks before a folder too long",
       Rfh2Image().folder(u"<ab>1</ab>  ").folderBytes(Bytes(8, 0x20), 12).bytes(), 546, 1208,
       true},
      {"blanks before a folder", Rfh2Image().folder(u"<ab>1</ab>\t\n").folder(folder).bytes(), 546,
       1208, false},
      {"blanks at the end", Rfh2Image().folder(folder + u"      ").bytes(), 546, 1208, false},
      {"blanks before text at the top level", Rfh2Image().folder(u"<ab>1</ab>  x ").bytes(), 546,
       1208, true},
      // Names the parser met in the headers before, now as the start of longer names and
      // longer names cut short, in tags and attributes.
      {"names of before, longer", Rfh2Image().folder(u"<jmsx><Dstx a='1'>v</Dstx></jmsx>").bytes(),
       546, 1208, false},
      {"names of before, shorter", Rfh2Image().folder(u"<jm><Ds aa='1'>v</Ds></jm>").bytes(), 546,
       1208, false},
      // "aa" before '>' and "aajn" fall on one entry of the parser's table of names.
      {"a name", Rfh2Image().folder(u"<x><aa>v</aa><b>w</b></x>").bytes(), 546, 1208, false},
      {"a longer name on its entry", Rfh2Image().folder(u"<x><aajn>v</aajn><b>w</b></x>").bytes(),
       546, 1208, false},
      {"a folder longer than the structure",
       Rfh2Image().folder(folder).folderBytes(Bytes(8, 0x20), 12).bytes(), 546, 1208, true},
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

// A full parse's Format elements of many distinct Formats, more than the parsers keep for the
// process, each read as its header carries it; copies of their values outlive the parser that
// made them and the texts it read after them.
TEST(Rfh2Parser, AFullParsesFormatValuesReadAsWrittenAndOutliveTheirParser) {
  std::vector<std::pair<std::u16string, ZynValue>> read;
  {
    Rfh2 p;
    for (int i = 0; i < 100; ++i) {
      const std::u16string format = u"F" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
      p.refresh(Rfh2Image().format(format).folder(u"<a>1</a>").bytes());
      p.root()->lastChild();
      read.emplace_back(format, p.root()->firstChild()->nextSibling()->value());
    }
  }
  for (const auto& [format, value] : read)
    EXPECT_EQ(value.characterValue().view(), format + u"     ") << ZynString(format).toUtf8();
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

}  // namespace
