// The RFH2 parser's writer: the byte copy of an unchanged header, the header built from a
// changed or hand-built tree, its fixed part, padding, entities and folder mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Rfh2Support.hpp"

namespace {

using namespace rfh2test;

// Checks the bytes the RFH2 writer produces against images put together independently. Trees are
// built by hand or read from a header, then written in a chosen encoding and coded character set.
// An unchanged tree asked for in the form it was read in is copied; otherwise the header is built
// anew from fixed fields, defaults and one padded folder per folder element. Failure cases call
// the parser with their own buffer, so they can also check how much was written before the
// exception. ParserDefaults objects set values the writer falls back on, so they must exist before
// the write they affect.
struct Coding {
  int encoding;
  int nameValueCcsid;
};

struct TreeCase {
  const char* what;
  std::function<void(Element* root)> build;
  std::vector<std::u16string> folders;  // what the writer must make of them, in order
  // Matches the Flags field the test adds first, so only a case that adds another Flags has to set
  // it.
  std::int32_t flags = 3;
};

// Each case adds to a root that already holds the six fixed fields. The folder strings are given
// without padding, because the number of blanks depends on the code page of the run.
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
       // Quotes and apostrophes are escaped in text as well as in attribute values, even where XML
       // would let them stand.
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
       // The attribute is added after the text, so the writer cannot close the start tag at the
       // first child that is not an attribute; it has to look through the children for attributes
       // first.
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
       // The text between a and b stands directly under the root and belongs to no folder, so it
       // leaves no trace in the output.
       tag(root, u"a");
       text(root, ZynString(u"dropped"));
       field(root, K::Vxrfh2Parser::flags, ZynValue(5LL));  // the last Flags counts
       text(tag(root, u"b"), ZynValue(42LL));
     },
     {u"<a/>", u"<b>42</b>"},
     5},
};

// Eight trees times four codings give 32 tests. The codings vary byte order and the folders' code
// page independently, so a mix-up of the two shows.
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
  // Called after the fixed fields are in place, so a field added by the case comes later and takes
  // precedence.
  c.build(root);
  // The header's own coded character set is 1208 throughout; only the folders use the
  // NameValueCCSID of the run.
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
  // The tree has no Encoding and no CodedCharSetId, so the 546 and 850 in the expected bytes
  // depend on this object.
  test::ParserDefaults defaults(546, 850);
  for (int encoding : {546, 273}) {
    Rfh2 p;
    field(p.root(), K::Vxrfh2Parser::nameValueCCSID, ZynValue(819LL));
    text(tag(tag(p.root(), u"mcd"), u"Msd"), ZynString(u"xml"));
    const std::string folder = "<mcd><Msd>xml</Msd></mcd>   ";
    test::HeaderImage expected;
    // Put together from plain integers and bytes, without Rfh2Image, so an error in that helper
    // cannot hide one in the writer.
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
  // Writes the length low byte first, which fits the encoding 546 used for these cases, and in one
  // byte, so the folder must stay below 256 bytes. The text must come already padded.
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
         // The letter takes two bytes here, so the folder is 3 + 2 + 4 = 9 bytes and gets three
         // blanks to reach 12.
         text(tag(root, u"a"), ZynString(u"é"));
       },
       {546, 850, 0},
       u"",
       folderOf("<a>\xC3\xA9</a>   ")},
      {"a name-value element named like a field but of the raw-bytes type is a folder",
       [](Element* root) {
         // The type decides, not the name: taken as a field, this element would be refused or
         // change the version instead of becoming a folder.
         Element* raw = add(root, Element::RawBytesType, u"Version");
         // The length 4 leaves out the literal's closing zero byte; four bytes are already aligned
         // and get no blanks.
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
      // One folder string with two top-level elements. The rebuild gives each its own length word
      // and padding, drops the blank between a and b, and puts the attribute in double quotes.
      image.format(u"VXSTR").nextCoding(0, 0).flags(9).folder(
          u"<mcd><Msd>jms_text</Msd></mcd><usr><a>1</a> <b x='y'>2</b></usr>");
      Bytes header = image.bytes();
      // Format takes bytes 20 to 27 and VXSTR fills 20 to 24, so these three are its padding. They
      // come back as blanks in the rebuilt header.
      std::fill(header.begin() + 25, header.begin() + 28, 0);  // Format padded with NULs
      Rfh2 p;
      p.refresh(header, encoding, 1208);
      tagNamed(tagNamed(p.root(), u"usr"), u"a")->setValue(ZynString(u"chänged"));
      const Bytes first = p.write(encoding, 1208);

      Rfh2Image expected(encoding, 1208, nameValueCcsid);
      // The header was read with 0 and 0 for the next coding; a rebuild replaces both by the
      // defaults.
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
      // Without this q would be unchanged and would return a copy of its bytes, which proves
      // nothing about the rebuild.
      q.parser.setChanged();
      EXPECT_EQ(q.write(encoding, 1208), first) << encoding << " " << nameValueCcsid;
    }
  }
}

// A branch is copied only when nothing was changed and it is asked for in the form it was read
// in; in another encoding or another coded character set it is built again (its struct id and
// Format then in that coded character set, its folders still in their NameValueCCSID).
TEST(Rfh2Writer, BuildsAnUnchangedHeaderAskedForInAnotherEncodingOrCodedCharacterSet) {
  // Each pair departs from the 546 and 1208 the header was read in by one value, so either
  // difference alone must prevent the copy.
  const struct {
    int encoding;
    int ccsid;
  } others[] = {{273, 1208}, {546, 500}, {546, 819}};
  for (const auto& other : others) {
    SCOPED_TRACE(::testing::Message() << other.encoding << " " << other.ccsid);
    Rfh2Image image(546, 1208, 1208);
    // The single quotes mark the copy: a rebuilt folder has double quotes, so the two ways of
    // writing can be told apart in the bytes.
    image.folder(u"<a x='1'>t</a>");
    Rfh2 p;
    p.refresh(image.bytes(), 546, 1208);
    Rfh2Image expected(other.encoding, other.ccsid, 1208);
    expected.folder(u"<a x=\"1\">t</a>");
    EXPECT_EQ(p.write(other.encoding, other.ccsid), expected.bytes());
    // Building the header anew does not count as a change, so the next write in the form it was
    // read in is still the plain copy.
    EXPECT_TRUE(p.parser.isUnchanged());
    EXPECT_EQ(p.write(546, 1208), image.bytes());
  }
}

// Turns the outcome into one string: the catalogue number, the inserts after bars, and the nested
// exception's number in angle brackets, as in 5912|VXRFH2|Version|two|<2330>. Inserts of kind
// Exception are left out, since the nested exception is reported by its number. An exception of
// another type passes through and fails the test.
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
    // The field is added behind the folder a, so the writer has to check the fixed fields across
    // the whole tree before it puts out the first byte.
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
    // The parser is called directly because the buffer has to be looked at after the exception.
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
  // In 819 a blank is one byte, so 5 bytes become 8. In 1200 it is two, so the length runs 5, 7,
  // 9, 11 and stays odd.
  for (int nameValueCcsid : {819, 1200}) {
    Rfh2 p;
    field(p.root(), K::Vxrfh2Parser::nameValueCCSID, ZynValue(nameValueCcsid));
    Element* raw = add(p.root(), Element::RawBytesType, u"raw");
    raw->setValue(ZynValue(ZynByteArray(reinterpret_cast<const std::uint8_t*>("<x/>!"), 5)));
    if (nameValueCcsid == 819) {
      Rfh2Image expected(546, 1208, 819);
      expected.format(u"").nextCoding(546, 0).folderBytes({'<', 'x', '/', '>', '!', ' ', ' ', ' '});
      // The tree has neither Encoding nor CodedCharSetId, so the expected 546 and 0 rely on these
      // defaults being in force for the write.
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
      // 36 of fixed part, 4 for the length word, 5 raw bytes and three blanks of two bytes each:
      // 51. After this failure a caller cannot take the buffer to be empty.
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
      // Serves only to encode text: in folder mode the output has no fixed part, no length word
      // and no padding, so a whole header image would not match.
      const Rfh2Image coding(encoding, ccsid, ccsid);
      // The two raw bytes go out as they are between the encoded tags, whatever the character set,
      // and the folder is not padded after them.
      const Bytes expected = test::concat(coding.encode(u"<VXRFH2><Msd>x&lt;y</Msd>"), Bytes{1, 2},
                                          coding.encode(u"</VXRFH2>"));
      EXPECT_EQ(p.write(encoding, ccsid, true), expected) << encoding << " " << ccsid;
    }
  }
  // Only a name element has a tag of its own.
  Rfh2 p;
  Element* value = text(p.root(), ZynString(u"v"));
  ZynWriteBuffer out;
  // One target is a value and one a fixed field. The expected inserts are the same for both and
  // fit their parent, the root: 16777216 is hexadecimal 01000000, the type the root has in a tree
  // dump, and v is the value its text child gives it.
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
  // The order matters: the folder-mode write has to come first, in the same coded character set as
  // the full write below, to show that nothing it leaves in the parser affects the header.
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
    // Works on the string in place, so the result is read from the argument.
    ZynVxrfh2Parser::createStandardEntities(t);
    EXPECT_EQ(t, ZynString(out)) << ZynString(in).toUtf8();
  }
  // A long value of nothing but special characters, written and read back.
  std::u16string value;
  // Each group of five characters grows to 25, so 250000 characters become 1250000. At this size
  // an approach that shifted the rest of the string for each entity would be very slow.
  for (int i = 0; i < 50000; ++i) value += u"<&>\"'";
  Rfh2 p;
  Element* a = tag(p.root(), u"a");
  attribute(a, u"v", ZynString(value));
  text(a, ZynString(value));
  Rfh2 q;
  q.refresh(p.write());
  Element* read = tagNamed(q.root(), u"a");
  // The attribute is the first child, and the value of the element itself comes from its text, so
  // both copies are compared.
  EXPECT_EQ(read->firstChild()->value().characterValue(), ZynString(value));
  EXPECT_EQ(read->value().characterValue(), ZynString(value));
}

// Neither the reader, the writer nor the walks of the tests keep a stack as deep as the tree.
TEST(Rfh2Writer, WritesAndReadsBackAFolderNested100000Deep) {
  constexpr int kDepth = 100000;
  std::u16string folder;
  // Three characters for a start tag and four for an end tag per level, and one for the x.
  folder.reserve(kDepth * 7 + 1);
  for (int i = 0; i < kDepth; ++i) folder += u"<a>";
  folder += u"x";
  for (int i = 0; i < kDepth; ++i) folder += u"</a>";
  const Bytes header = Rfh2Image().folder(folder).bytes();
  Rfh2 p;
  p.refresh(header);
  // The root, six fixed fields, one element per level and the text in the innermost.
  EXPECT_EQ(test::parseAll(p.root()), 1 + 6 + kDepth + 1);
  // Forces the writer to walk the tree; an unchanged header would be copied without going down
  // into it.
  p.parser.setChanged();
  const Bytes rebuilt = p.write();
  // The folder has no attributes, entities or loose blanks, so building it anew must give exactly
  // the bytes that were read.
  EXPECT_EQ(rebuilt, header);
  Rfh2 q;
  q.refresh(rebuilt);
  EXPECT_EQ(test::parseAll(q.root()), 1 + 6 + kDepth + 1);
  Element* inner = q.root()->lastChildRaw();
  // The root's last child is already the outermost a, so one step fewer than the depth reaches the
  // innermost.
  for (int depth = 1; depth < kDepth; ++depth) inner = inner->firstChildRaw();
  EXPECT_EQ(inner->name(), ZynString(u"a"));
  EXPECT_EQ(inner->value().characterValue(), ZynString(u"x"));
}

}  // namespace
