// The version 2 rules-and-formatting header parser: the refresh and its refusals, the lazy parse
// of the fixed fields and folders, the folder-text grammar, folder mode, the elements' lazy
// values and change marking, and the byte copy of an unchanged header.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LibrarySupport.hpp"
#include "Rfh2Image.hpp"
#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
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
// text as 'value'; through the lazy accessors, or only the links already made.
void markup(Element* e, bool lazy, std::string& out) {
  const std::uint32_t kind = e->typeWithoutFlags() & Element::NameValueType;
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
    {"text outside a tag", u"  hello<a/>", "!6049:2"},
    {"a name starting with a digit", u"<1a/>", "!6050:1"},
    {"a comment", u"<!-- x -->", "!6050:1"},
    {"an attribute name followed by >", u"<a b>", "!6050:4"},
    {"an attribute without =", u"<a b >", "!6047:5|<a b |>"},
    {"a value without quotes", u"<a b=1>", "!6045:5|<a b=|1>"},
    {"a value without its closing quote", u"<a b='1></a>", "!6042:12|<a b='1></a>"},
    {"mismatched end tag", u"<a></b>", "!6046:6|<a></b|>"},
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
    set(tagNamed(p.root(), u"a"));
    EXPECT_FALSE(p.parser.isUnchanged());
    EXPECT_THROW(p.write(), ZynParserException);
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
