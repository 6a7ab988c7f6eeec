// Every fixed-layout header through the same cases, driven by its own layout table: short
// buffer, wrong struct id, lazy parse in tree order, unchanged byte copy, rebuild after a change,
// rebuild in another coded character set, both byte orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "LayoutImage.hpp"
#include "LibrarySupport.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxFixedHeader.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

namespace K = ZynVxConstants;
using Element = ZynSyntaxElement;

struct Header {
  const char* name;
  ZynConstText className;
  bool writesOwnCoding;  // the bridges write the encoding and ccsid of the write into the header
};

const Header kHeaders[] = {
    {"WorkInformation", K::VxwihParser::parserClassName, false},
    {"DeadLetter", K::VxdlhParser::parserClassName, false},
    {"DescriptorExtension", K::VxmdeParser::parserClassName, false},
    {"TransactionManagerBridge", K::VxkbhParser::parserClassName, true},
    {"TransactionServerBridge", K::VxtbhParser::parserClassName, true},
    {"SapLink", K::VxSapParser::parserClassName, false},
    {"SapBmh", K::VxSapBmhParser::parserClassName, false},
    {"ReferenceMessage", K::VxrmhParser::parserClassName, false},
};

void PrintTo(const Header& header, std::ostream* out) {
  *out << header.name;
}

using test::Coding;
using test::Image;

// The parser and its layout, made through the factory like the host makes them.
struct Subject {
  explicit Subject(const Header& h)
      : parser(woxGetVXParserFactory()->createMessage(ZynString(h.className), &group)) {
    if (!parser) return;
    parser->initialize();
    fixed = dynamic_cast<ZynVxFixedHeaderParser*>(parser.get());
  }
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> parser;
  ZynVxFixedHeaderParser* fixed = nullptr;
};

class HeaderConformance : public ::testing::TestWithParam<Header> {
 protected:
  void SetUp() override {
    subject = std::make_unique<Subject>(GetParam());
    if (!subject->fixed) GTEST_SKIP() << "the factory does not make this header yet";
    layout = &subject->fixed->layout();
  }
  int refresh(const std::vector<std::uint8_t>& bytes, Coding c) {
    held = bytes;
    return subject->parser->refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(held.data(), static_cast<std::uint32_t>(held.size())), c.encoding, c.ccsid);
  }
  ZynParser& parser() { return *subject->parser; }
  std::vector<std::string> layoutNames() const {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < layout->fieldCount; ++i)
      if (layout->fields[i].name) names.push_back(ZynString(*layout->fields[i].name).toUtf8());
    return names;
  }
  // A named field of a kind the generic image can change.
  const ZynVxField* changeable(ZynVxField::Kind kind) const {
    for (std::int32_t i = 0; i < layout->fieldCount; ++i) {
      const ZynVxField& f = layout->fields[i];
      if (f.name && f.kind == kind && f.name->view() != layout->encodingName->view() &&
          f.name->view() != layout->codedCharSetIdName->view() &&
          f.name->view() != K::VxwihParser::version.view())
        return &f;
    }
    return nullptr;
  }

  std::unique_ptr<Subject> subject;
  const ZynVxHeaderLayout* layout = nullptr;
  std::vector<std::uint8_t> held;
};

const Coding kCodings[] = {{546, 1208}, {273, 500}, {785, 37}, {546, 819}};

TEST_P(HeaderConformance, RefusesAShortBufferAndAWrongStructId) {
  auto bytes = Image(*layout, {546, 1208}).bytes();
  bytes.pop_back();
  try {
    refresh(bytes, {546, 1208});
    FAIL() << "a short buffer was taken";
  } catch (const ZynParserException& e) {
    EXPECT_EQ(e.number(), ZynVxMessages::InvalidBufferParameters);
  }
  bytes = Image(*layout, {546, 1208}).bytes();
  bytes[1] = 'X';
  try {
    refresh(bytes, {546, 1208});
    FAIL() << "a wrong struct id was taken";
  } catch (const ZynParserException& e) {
    EXPECT_EQ(e.number(), ZynVxMessages::StructureIdMismatch);
    EXPECT_EQ(e.inserts().at(0).text, "0");
  }
}

TEST_P(HeaderConformance, ParsesLazilyInTreeOrderInEveryCoding) {
  for (const Coding c : kCodings) {
    SCOPED_TRACE(c.ccsid);
    const auto bytes = Image(*layout, c).bytes();
    EXPECT_EQ(refresh(bytes, c), layout->length);
    Element* root = parser().rootElement();
    EXPECT_EQ(root->firstChildRaw(), nullptr);
    ASSERT_NE(root->firstChild(), nullptr);
    EXPECT_EQ(root->firstChildRaw(), root->lastChildRaw());  // one element a step
    EXPECT_EQ(test::childNames(root), layoutNames());
    EXPECT_TRUE(root->hasFlags(Element::FirstChildParsed | Element::AllChildrenParsed));
  }
}

TEST_P(HeaderConformance, CopiesAnUnchangedHeaderAndRebuildsAChangedOne) {
  for (const Coding c : kCodings) {
    SCOPED_TRACE(c.ccsid);
    const auto bytes = Image(*layout, c).bytes();
    refresh(bytes, c);
    EXPECT_EQ(test::writeBranch(parser(), c.encoding, c.ccsid), bytes);
    test::parseAll(parser().rootElement());
    EXPECT_EQ(test::writeBranch(parser(), c.encoding, c.ccsid), bytes);

    for (const ZynVxField::Kind kind : {ZynVxField::Characters, ZynVxField::Integer}) {
      const ZynVxField* field = changeable(kind);
      if (!field) continue;
      const ZynString name(*field->name);
      refresh(bytes, c);
      Image changed(*layout, c, name, GetParam().writesOwnCoding ? c : Coding{0, 0});
      Element* element = parser().rootElement()->firstChild(6, Element::NameValueType, name);
      ASSERT_NE(element, nullptr);
      for (std::int32_t i = 0; i < layout->fieldCount; ++i) {
        if (&layout->fields[i] != field) continue;
        if (kind == ZynVxField::Integer)
          element->setValue(ZynValue(changed.integer(i, *field)));
        else
          element->setValue(changed.text(i, *field));
      }
      EXPECT_FALSE(parser().isUnchanged());
      EXPECT_EQ(test::writeBranch(parser(), c.encoding, c.ccsid), changed.bytes()) << name.toUtf8();
    }
  }
}

TEST_P(HeaderConformance, RebuildsInAnotherCodingAndByteOrder) {
  const Coding read{546, 1208};
  for (const Coding written : {Coding{273, 500}, Coding{785, 37}, Coding{546, 819}}) {
    SCOPED_TRACE(written.ccsid);
    refresh(Image(*layout, read).bytes(), read);
    const Coding own = GetParam().writesOwnCoding ? written : Coding{0, 0};
    EXPECT_EQ(test::writeBranch(parser(), written.encoding, written.ccsid),
              Image(*layout, written, ZynString(), own).bytes());
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, HeaderConformance, ::testing::ValuesIn(kHeaders),
                         [](const ::testing::TestParamInfo<Header>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A refused refresh leaves nothing of the refused buffer or the one before it to parse or copy,
// and does not keep the refused buffer's code page for the next header.
TEST_P(HeaderConformance, ARefusedRefreshLeavesNothingBehind) {
  const Coding c{546, 1208};
  const auto good = Image(*layout, c).bytes();
  for (const char* refusal : {"short", "struct id in another code page"}) {
    SCOPED_TRACE(refusal);
    refresh(good, c);
    std::vector<std::uint8_t> bad = good;
    Coding badCoding = c;
    if (std::string(refusal) == "short") {
      bad.resize(10);
    } else {
      badCoding = {546, 500};  // the ASCII struct id is no EBCDIC one
    }
    EXPECT_THROW(refresh(bad, badCoding), ZynParserException);
    std::fill(held.begin(), held.end(), 0xEE);  // neither buffer may be read from now on
    try {
      test::parseAll(parser().rootElement());
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::ParseWithNullBuffer);
    }
    try {
      const auto written = test::writeBranch(parser(), c.encoding, c.ccsid);
      EXPECT_EQ(std::count(written.begin(), written.end(), 0xEE), 0);
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::ParseWithNullBuffer);
    }
    // The next good header is read in its own code page.
    EXPECT_EQ(refresh(good, c), static_cast<int>(good.size()) > layout->length
                                    ? layout->length
                                    : static_cast<int>(good.size()));
    EXPECT_EQ(test::writeBranch(parser(), c.encoding, c.ccsid), good);
  }
}

}  // namespace
