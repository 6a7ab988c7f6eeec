// Every fixed-layout header through the same cases, driven by its own layout table: names, short
// buffer, wrong struct id, lazy parse in tree order, unchanged byte copy, rebuild after a change,
// rebuild in another coded character set and byte order, the fix-ups of Encoding and
// CodedCharSetId, the next-parser questions, the properties, the writer's checks and its
// failures, trace labels. What a header is called and which rules it takes is stated by hand in
// its row; the expected bytes come from its layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "LayoutImage.hpp"
#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxFixedHeader.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxParserFactory.hpp"
#include "ZynVxSapBmhParser.hpp"
#include "ZynVxSapParser.hpp"
#include "ZynVxTbhParser.hpp"
#include "ZynVxWihParser.hpp"
#include "ZynVxdlhParser.hpp"
#include "ZynVxkbhParser.hpp"
#include "ZynVxmdParser.hpp"
#include "ZynVxmdeParser.hpp"
#include "ZynVxrmhParser.hpp"

namespace {

namespace K = ZynVxConstants;
using Element = ZynSyntaxElement;
using L = ZynVxHeaderLayout;
using test::Coding;
using test::Image;

struct Header {
  const char* name;
  const char16_t* className;  // what the factory makes it by
  const char16_t* rootName;
  ZynString (*staticClassName)();
  ZynString (*staticRootName)();
  L::Flags rules;             // the layout's flags, flag by flag
  std::int32_t ccsidForZero;  // what nextParserCodedCharSetId gives for a CodedCharSetId of 0
  // Trace labels: the class they start with, and the writer's and the Encoding property's own.
  const char* traceClass;
  const char* writeLabel;
  const char* encodingPropertyLabel;
  // An integer element whose value does not come from its bytes without a message context, and
  // the one the image holds there to read back as itself.
  const ZynConstText* notFromBytes = nullptr;
  std::int32_t notFromBytesValue = 0;
  // An element whose value never reaches a message insert, and what stands there instead.
  const ZynConstText* masked = nullptr;
  const char* mask = nullptr;
  // Whether a kept parser tells its step over the next header unread (ZynParser::stepUnread).
  bool stepsUnread = true;

  Header& readingWithoutContext(const ZynConstText& element, std::int32_t value) {
    notFromBytes = &element;
    notFromBytesValue = value;
    return *this;
  }
  Header& masking(const ZynConstText& element, const char* shown) {
    masked = &element;
    mask = shown;
    return *this;
  }
  Header& tellingNoStepUnread() {
    stepsUnread = false;
    return *this;
  }
};

template <class P>
Header of(const char* name, const char16_t* className, const char16_t* rootName, L::Flags rules,
          std::int32_t ccsidForZero, const char* traceClass, const char* writeLabel,
          const char* encodingPropertyLabel) {
  return Header{name,  className,    rootName,   &P::className, &P::rootName,
                rules, ccsidForZero, traceClass, writeLabel,    encodingPropertyLabel};
}

const Header kHeaders[] = {
    of<ZynVxmdParser>("Descriptor", u"VXHMD", u"VXMD",
                      L::kIntegersLittleEndian | L::kStructIdBeforeBase | L::kWriterSkipsNull |
                          L::kNoFixUps | L::kWriteFailureNamesRoot | L::kWriteFailureSaysNamed,
                      0, "ZynVxmdParser", "writeVxmd", "encodingProperty")
        // Expiry is a time stamp only against a context's receive time: without one, -1.
        .readingWithoutContext(K::VxmdParser::expiry, -1),
    of<ZynVxwihParser>("WorkInformation", u"VXHWIH", u"VXWIH", L::kAttachBeforeValue, -2,
                       "ZynVxwihParser", "writeVxwih", "encodingProperty"),
    of<ZynVxdlhParser>("DeadLetter", u"VXDEAD", u"VXDLH",
                       L::kAttachBeforeValue | L::kCcsidZeroIsHostDefault |
                           L::kWriteFailureNamesRoot | L::kOwnWriteFailurePasses,
                       0, "ZynVxdlhParser", "writeVxdlh", "encodingProperty"),
    of<ZynVxmdeParser>("DescriptorExtension", u"VXHMDE", u"VXMDE",
                       L::kAttachBeforeValue | L::kCcsidZeroIsHostDefault |
                           L::kWriteFailureNamesRoot | L::kOwnWriteFailurePasses |
                           L::kStructIdMismatchForStructure,
                       0, "ZynVxmdeParser", "writeVxmde", "encodingProperty"),
    of<ZynVxkbhParser>("TransactionManagerBridge", u"VXKAZ", u"VXKBH",
                       L::kAttachBeforeValue | L::kWritesOwnCoding | L::kWriteFailureNamesRoot |
                           L::kStructIdMismatchForStructure,
                       0, "ZynVxkbhParser", "writeVxkbh", "encodingProperty")
        // Always written through it, for the coding it hands on: never told unread.
        .tellingNoStepUnread(),
    of<ZynVxtbhParser>("TransactionServerBridge", u"VXTOVA", u"VXTBH",
                       L::kAttachBeforeValue | L::kWritesOwnCoding | L::kWriteFailureNamesRoot, 0,
                       "ZynVxtbhParser", "writeVxtbh", "encodingProperty")
        .tellingNoStepUnread(),  // as the other bridge
    // The lower-case "encodingproperty" of the SAP link and reference-message headers is their
    // label by design.
    of<ZynVxSapParser>("SapLink", u"VXHSAP", u"VXSAPH",
                       L::kAttachBeforeValue | L::kCcsidZeroIsHostDefault |
                           L::kWriteFailureNamesRoot | L::kStructIdMismatchForStructure,
                       0, "ZynVxSapParser", "writeVxSap", "encodingproperty")
        .masking(K::VxSapParser::password, "********"),
    of<ZynVxSapBmhParser>("SapBmh", u"VXHBMH", u"VXBMH",
                          L::kAttachBeforeValue | L::kCcsidZeroIsHostDefault |
                              L::kWriteFailureNamesRoot | L::kStructIdMismatchForStructure,
                          0, "ZynVxSapBmhParser", "writeVxSapBmh", "encodingProperty"),
    of<ZynVxrmhParser>("ReferenceMessage", u"VXHREF", u"VXRMH",
                       L::kAttachBeforeValue | L::kCcsidZeroIsHostDefault |
                           L::kWriteFailureNamesRoot | L::kStructIdMismatchForStructure,
                       0, "ZynVxrmhParser", "writeVxrmh", "encodingproperty")
        .tellingNoStepUnread(),  // its refresh checks its length
};

void PrintTo(const Header& header, std::ostream* out) {
  *out << header.name;
}

std::vector<std::string> textsOf(const ZynInserts& inserts) {
  std::vector<std::string> texts;
  for (const ZynInsert& insert : inserts) texts.push_back(insert.text);
  return texts;
}

// The parser and its layout, made through the factory like the host makes them.
struct Subject {
  explicit Subject(const Header& h)
      : parser(woxGetVXParserFactory()->createMessage(ZynString(h.className), &group)) {
    if (!parser) return;
    parser->initialize();
    header = dynamic_cast<ZynVxHeaderWithLayout*>(parser.get());
  }
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> parser;
  ZynVxHeaderWithLayout* header = nullptr;
};

class HeaderConformance : public ::testing::TestWithParam<Header> {
 protected:
  void SetUp() override { renew(); }
  // A new parser of the header.
  void renew() {
    subject = std::make_unique<Subject>(GetParam());
    ASSERT_NE(subject->header, nullptr) << "the factory makes no fixed-layout header";
    layout = &subject->header->layout();
  }
  int refresh(const std::vector<std::uint8_t>& bytes, Coding c) {
    held = bytes;
    return subject->parser->refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(held.data(), static_cast<std::uint32_t>(held.size())), c.encoding, c.ccsid);
  }
  ZynParser& parser() { return *subject->parser; }
  Element* element(const ZynConstText& name) {
    return parser().rootElement()->firstChild(6, Element::NameValueType, ZynString(name));
  }
  bool rule(L::Flags flag) const { return (GetParam().rules & flag) != 0; }
  // The image of the layout as this header reads it back without a message context.
  Image image(Coding c) const {
    Image i(*layout, c);
    if (GetParam().notFromBytes) i.with(*GetParam().notFromBytes, GetParam().notFromBytesValue);
    return i;
  }
  const ZynVxField& field(const ZynConstText& name) const {
    for (std::int32_t i = 0; i < layout->fieldCount; ++i)
      if (layout->fields[i].name && layout->fields[i].name->view() == name.view())
        return layout->fields[i];
    ADD_FAILURE() << "no field " << ZynString(name).toUtf8();
    return layout->fields[0];
  }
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

TEST_P(HeaderConformance, TakesTheNamesAndRulesOfItsRow) {
  const Header& h = GetParam();
  EXPECT_EQ(parser().parserClass(), ZynString(h.className));
  EXPECT_EQ(parser().parserGroupName(), ZynString(h.className));
  EXPECT_EQ(parser().parserDomainName(), ZynString(h.className));
  EXPECT_EQ(parser().rootElement()->name(), ZynString(h.rootName));
  EXPECT_EQ(h.staticClassName(), ZynString(h.className));
  EXPECT_EQ(h.staticRootName(), ZynString(h.rootName));
  EXPECT_EQ(layout->flags, h.rules);
  EXPECT_EQ(layout->codedCharSetIdForAbsentOrZero, h.ccsidForZero);
}

TEST_P(HeaderConformance, RefusesAShortBufferAndAWrongStructId) {
  const Header& h = GetParam();
  const Coding c{546, 1208};
  // One byte short, and shorter than any version of the header.
  for (const std::size_t size : {static_cast<std::size_t>(layout->length - 1), std::size_t{10}}) {
    auto bytes = image(c).bytes();
    bytes.resize(size);
    try {
      refresh(bytes, c);
      ADD_FAILURE() << "a short buffer was taken: " << size;
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::InvalidBufferParameters);
      EXPECT_EQ(e.text(), "Invalid buffer parameters");
      EXPECT_EQ(textsOf(e.inserts()), (std::vector<std::string>{ZynString(h.rootName).toUtf8(),
                                                                ZynString(h.className).toUtf8()}));
    }
  }
  const std::string mismatch = rule(L::kStructIdMismatchForStructure)
                                   ? "Structure id mismatch for structure at offset"
                                   : "Structure id mismatch at offset";
  auto bytes = image(c).bytes();
  bytes[1] = 'X';
  struct Refusal {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Coding announced;
  };
  // The struct id in another code page than the one announced: EBCDIC read as Latin-1, and as
  // UTF-8, where its bytes are not even text.
  const Refusal refusals[] = {
      {"other characters", bytes, c},
      {"EBCDIC announced as Latin-1", image({546, 500}).bytes(), {546, 819}},
      {"EBCDIC announced as UTF-8", image({546, 500}).bytes(), {546, 1208}},
  };
  for (const Refusal& r : refusals) {
    renew();
    try {
      refresh(r.bytes, r.announced);
      ADD_FAILURE() << "a wrong struct id was taken: " << r.what;
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::StructureIdMismatch) << r.what;
      EXPECT_EQ(e.text(), mismatch) << r.what;
      EXPECT_EQ(textsOf(e.inserts()), std::vector<std::string>{"0"}) << r.what;
      EXPECT_EQ(e.nested(), nullptr) << r.what;
    }
  }
}

TEST_P(HeaderConformance, ParsesLazilyInTreeOrderInEveryCoding) {
  for (const Coding c : kCodings) {
    SCOPED_TRACE(c.ccsid);
    const auto bytes = image(c).bytes();
    EXPECT_EQ(refresh(bytes, c), layout->length);
    Element* root = parser().rootElement();
    EXPECT_EQ(root->firstChildRaw(), nullptr);
    ASSERT_NE(root->firstChild(), nullptr);
    EXPECT_EQ(root->firstChildRaw(), root->lastChildRaw());  // one element a step
    EXPECT_EQ(test::childNames(root), layoutNames());
    EXPECT_TRUE(root->hasFlags(Element::FirstChildParsed | Element::AllChildrenParsed));
  }
}

// Deleting the one field parsed so far leaves the rest to read and to write, as deleting it from
// the whole branch does.
TEST_P(HeaderConformance, DetachingTheOnlyFieldParsedLeavesTheRestToRead) {
  for (const Coding c : kCodings) {
    SCOPED_TRACE(c.ccsid);
    const auto bytes = image(c).bytes();
    const auto detachFirst = [&](bool parseWholeFirst) {
      refresh(bytes, c);
      Element* root = parser().rootElement();
      if (parseWholeFirst) root->lastChild();
      root->firstChild()->detach();
      // The names first: the write parses on.
      const std::vector<std::string> names = test::childNames(root);
      return std::make_pair(names, test::writeBranch(parser(), c.encoding, c.ccsid));
    };
    const auto partly = detachFirst(false);
    std::vector<std::string> rest = layoutNames();
    rest.erase(rest.begin());
    EXPECT_EQ(partly.first, rest);
    EXPECT_EQ(partly, detachFirst(true));
  }
}

TEST_P(HeaderConformance, CopiesAnUnchangedHeaderAndRebuildsAChangedOne) {
  for (const Coding c : kCodings) {
    SCOPED_TRACE(c.ccsid);
    const auto bytes = image(c).bytes();
    refresh(bytes, c);
    EXPECT_EQ(test::writeBranch(parser(), c.encoding, c.ccsid), bytes);
    test::parseAll(parser().rootElement());
    EXPECT_EQ(test::writeBranch(parser(), c.encoding, c.ccsid), bytes);

    for (const ZynVxField::Kind kind : {ZynVxField::Characters, ZynVxField::Integer}) {
      const ZynVxField* field = changeable(kind);
      if (!field) continue;
      const ZynString name(*field->name);
      refresh(bytes, c);
      Image changed = image(c).changing(name);
      if (rule(L::kWritesOwnCoding)) changed.codedAs(c);
      Element* e = element(*field->name);
      ASSERT_NE(e, nullptr);
      for (std::int32_t i = 0; i < layout->fieldCount; ++i) {
        if (&layout->fields[i] != field) continue;
        if (kind == ZynVxField::Integer)
          e->setValue(ZynValue(changed.integer(i, *field)));
        else
          e->setValue(changed.text(i, *field));
      }
      EXPECT_FALSE(parser().isUnchanged());
      EXPECT_EQ(test::writeBranch(parser(), c.encoding, c.ccsid), changed.bytes()) << name.toUtf8();
    }
  }
}

// A field's name reaches the bytes: renamed alone, found part-way or after a full parse, with
// nothing marking the branch changed, the field is no longer in the tree and is written as its
// default. A field's type does not reach them: retyped alone, the header is rebuilt as read.
TEST_P(HeaderConformance, ARenameOrARetypeOfAFieldAloneIsAChangeOfTheBranch) {
  const ZynVxField* field = changeable(ZynVxField::Integer);
  if (!field) GTEST_SKIP() << "no integer field of its own";
  for (const Coding c : {Coding{546, 1208}, Coding{273, 500}}) {
    for (const bool parseWholeFirst : {false, true}) {
      SCOPED_TRACE(std::to_string(c.ccsid) + (parseWholeFirst ? ", after a full parse" : ""));
      const auto bytes = image(c).bytes();
      Image renamed = image(c).with(*field->name, field->defaultInteger);
      Image rebuilt = image(c);
      if (rule(L::kWritesOwnCoding)) {
        renamed.codedAs(c);
        rebuilt.codedAs(c);
      }
      ASSERT_NE(renamed.bytes(), bytes) << "the default is the image's value";

      refresh(bytes, c);
      if (parseWholeFirst) parser().rootElement()->lastChild();
      element(*field->name)->setName(ZynString(u"Renamed"));
      EXPECT_FALSE(parser().isUnchanged());
      EXPECT_EQ(test::writeBranch(parser(), c.encoding, c.ccsid), renamed.bytes());

      refresh(bytes, c);
      if (parseWholeFirst) parser().rootElement()->lastChild();
      element(*field->name)->setType(Element::NameType);
      EXPECT_FALSE(parser().isUnchanged());
      EXPECT_EQ(test::writeBranch(parser(), c.encoding, c.ccsid), rebuilt.bytes());
    }
  }
}

TEST_P(HeaderConformance, RebuildsInAnotherCodingAndByteOrder) {
  const Coding read{546, 1208};
  for (const Coding written : {Coding{273, 500}, Coding{785, 37}, Coding{546, 819}}) {
    SCOPED_TRACE(written.ccsid);
    refresh(image(read).bytes(), read);
    Image expected = image(written);
    if (rule(L::kWritesOwnCoding)) expected.codedAs(written);
    EXPECT_EQ(test::writeBranch(parser(), written.encoding, written.ccsid), expected.bytes());
  }
}

// Encoding 0 and CodedCharSetId 0 and -2 stand for a default; the writer puts that in by the
// header's rule, and the tree keeps what it holds.
TEST_P(HeaderConformance, FixesUpEncodingAndCodedCharSetIdByItsRule) {
  test::ParserDefaults defaults(785, 1047);
  const Coding written{273, 500};
  const ZynVxField& encoding = field(*layout->encodingName);
  const ZynVxField& ccsid = field(*layout->codedCharSetIdName);
  struct Case {
    const char* what;
    bool present;  // otherwise both elements are removed
    std::int32_t encoding, ccsid;
  };
  const Case cases[] = {
      {"zero", true, 0, 0},
      {"inherit", true, 0, -2},
      {"other", true, 273, 1208},
      {"absent", false, encoding.defaultInteger, ccsid.defaultInteger},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    renew();
    refresh(image({546, 1208}).bytes(), {546, 1208});
    test::parseAll(parser().rootElement());
    if (k.present) {
      element(*layout->encodingName)->setValue(ZynValue(k.encoding));
      element(*layout->codedCharSetIdName)->setValue(ZynValue(k.ccsid));
    } else {
      element(*layout->encodingName)->detach();
      element(*layout->codedCharSetIdName)->detach();
    }
    Coding expected{k.encoding, k.ccsid};
    if (rule(L::kWritesOwnCoding)) {
      expected = written;
    } else if (!rule(L::kNoFixUps)) {
      if (expected.encoding == 0) expected.encoding = 785;
      if (expected.ccsid == 0) expected.ccsid = rule(L::kCcsidZeroIsHostDefault) ? 1047 : 500;
      if (expected.ccsid == -2) expected.ccsid = 500;
    }
    EXPECT_EQ(test::writeBranch(parser(), written.encoding, written.ccsid),
              image(written).codedAs(expected).bytes());
    if (k.present) {
      EXPECT_EQ(element(*layout->encodingName)->value().integerValue(), k.encoding);
      EXPECT_EQ(element(*layout->codedCharSetIdName)->value().integerValue(), k.ccsid);
    }
  }
}

// A bridge header hands on the coding of its latest refresh or write; every other header its
// Encoding and CodedCharSetId elements, a CodedCharSetId of 0 (or none) as its row says.
TEST_P(HeaderConformance, AnswersTheNextParserQuestionsByItsRule) {
  const bool own = rule(L::kWritesOwnCoding);
  const std::int32_t zero = GetParam().ccsidForZero;
  refresh(image({546, 1208}).bytes(), {546, 1208});
  EXPECT_EQ(parser().nextParserClassName(), ZynString(u"VXSTR"));
  EXPECT_EQ(parser().nextParserEncoding(), own ? 546 : 785);
  EXPECT_EQ(parser().nextParserCodedCharSetId(), 1208);

  element(*layout->encodingName)->setValue(ZynValue(273));
  element(*layout->codedCharSetIdName)->setValue(ZynValue(0));
  EXPECT_EQ(parser().nextParserEncoding(), own ? 546 : 273);
  EXPECT_EQ(parser().nextParserCodedCharSetId(), own ? 1208 : zero);
  element(*layout->codedCharSetIdName)->setValue(ZynValue(437));
  EXPECT_EQ(parser().nextParserCodedCharSetId(), own ? 1208 : 437);

  element(*layout->encodingName)->detach();
  element(*layout->codedCharSetIdName)->detach();
  element(*layout->formatName)->detach();
  EXPECT_EQ(parser().nextParserEncoding(), own ? 546 : 0);
  EXPECT_EQ(parser().nextParserCodedCharSetId(), own ? 1208 : zero);
  EXPECT_EQ(parser().nextParserClassName(), ZynString(u""));

  if (own) return;
  renew();
  refresh(image({546, 1208}).bytes(), {546, 1208});
  element(*layout->encodingName)->setValue(ZynValue::null(ZynValue::Integer));
  try {
    parser().nextParserEncoding();
    FAIL() << "a null Encoding was handed on";
  } catch (const ZynRecoverableException& e) {
    EXPECT_EQ(e.number(), ZynHostMessages::ValueNotValid);
  }
}

TEST_P(HeaderConformance, EncodingAndCodedCharSetIdProperties) {
  refresh(image({546, 1208}).bytes(), {546, 1208});
  ZynMessageGroup group;
  ZynVxwihParser other(&group);
  other.initialize();
  Element* target = other.createElement();
  EXPECT_EQ(parser().encodingProperty(target), ZynParser::Done);
  EXPECT_EQ(target->value().integerValue(), 785);
  EXPECT_EQ(parser().codedCharSetIdProperty(target), ZynParser::Done);
  EXPECT_EQ(target->value().integerValue(), 1208);
  EXPECT_TRUE(parser().isUnchanged());

  Element* source = other.createElement();
  source->setActualValue(ZynValue(37));
  EXPECT_EQ(parser().setEncodingProperty(source, parser().rootElement(), ZynParser::Create),
            ZynParser::Done);
  EXPECT_EQ(element(*layout->encodingName)->value().integerValue(), 37);
  EXPECT_FALSE(parser().isUnchanged());

  element(*layout->codedCharSetIdName)->detach();
  target->setActualValue(ZynValue(1));
  EXPECT_EQ(parser().codedCharSetIdProperty(target), ZynParser::FieldAbsent);
  EXPECT_EQ(target->value().integerValue(), 1);
  EXPECT_EQ(parser().setCodedCharSetIdProperty(source, parser().rootElement(), ZynParser::Create),
            ZynParser::Done);
  EXPECT_EQ(element(*layout->codedCharSetIdName)->value().integerValue(), 37);
}

// What the writer demands of each field by its check: a checked field refuses a value of another
// kind and a null (unless the header keeps the default for a null), any field refuses a byte
// array of another length or a text it cannot convert; an unchecked one takes any value. Each
// refusal is a WOX5912 that names the root element or the class, the element and its value, and
// nests the cause.
TEST_P(HeaderConformance, TheWriterTakesOrRefusesEachFieldsValueByItsCheck) {
  const Header& h = GetParam();
  struct Attempt {
    std::string what;
    const ZynVxField* field;
    ZynValue value;
    std::uint32_t refusal;  // the nested message number; 0 when the write succeeds
    std::vector<std::string> nestedInserts;
  };
  std::vector<Attempt> attempts;
  const bool nullKept = rule(L::kWriterSkipsNull);
  const ZynVxField* converted = nullptr;
  for (std::int32_t i = 0; i < layout->fieldCount; ++i) {
    const ZynVxField& f = layout->fields[i];
    if (!f.name || f.kind == ZynVxField::Custom) continue;
    const std::string name = ZynString(*f.name).toUtf8();
    const bool checked = f.check == ZynVxField::Checked;
    const std::uint32_t wrongType = checked ? ZynHostMessages::WrongValueType : 0;
    const std::uint32_t notValid = nullKept ? 0 : ZynHostMessages::ValueNotValid;
    switch (f.kind) {
      case ZynVxField::Integer:
        attempts.push_back({name + " as text", &f, ZynValue(u"1"), wrongType, {}});
        if (checked)
          attempts.push_back({name + " null", &f, ZynValue::null(ZynValue::Integer), notValid, {}});
        break;
      case ZynVxField::Characters:
        if (checked && !converted) converted = &f;
        attempts.push_back({name + " as an integer", &f, ZynValue(5), wrongType, {}});
        if (checked)
          attempts.push_back(
              {name + " null", &f, ZynValue::null(ZynValue::Character), notValid, {}});
        break;
      case ZynVxField::Date:
      case ZynVxField::GmtTime:
      case ZynVxField::Time: {
        const ZynValue::Kind own = f.kind == ZynVxField::Date      ? ZynValue::Date
                                   : f.kind == ZynVxField::GmtTime ? ZynValue::GmtTime
                                                                   : ZynValue::Time;
        attempts.push_back({name + " as an integer", &f, ZynValue(20040105), wrongType, {}});
        attempts.push_back({name + " null", &f, ZynValue::null(own), notValid, {}});
        if (checked)
          attempts.push_back(
              {name + " null text", &f, ZynValue::null(ZynValue::Character), notValid, {}});
        break;
      }
      case ZynVxField::Bytes: {
        const std::string width = std::to_string(f.width);
        for (const std::int32_t length : {f.width - 1, f.width + 1}) {
          const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length), 0xAB);
          attempts.push_back({name + " of " + std::to_string(length) + " bytes",
                              &f,
                              ZynValue(ZynByteArray(bytes)),
                              ZynVxMessages::LengthMustBeCorrect,
                              {name, std::to_string(length), width}});
        }
        attempts.push_back(
            {name + " as text", &f, ZynValue(u"text"), ZynHostMessages::WrongValueType, {}});
        attempts.push_back({name + " null", &f, ZynValue::null(ZynValue::ByteArray), notValid, {}});
        break;
      }
      case ZynVxField::Custom:
        break;
    }
  }
  ASSERT_NE(converted, nullptr);
  // The Euro sign has no byte in code page 819.
  attempts.push_back({ZynString(*converted->name).toUtf8() + " not convertible",
                      converted,
                      ZynValue(u"\u20ac"),
                      ZynHostMessages::ConversionFailed,
                      {}});

  const char* wording = rule(L::kWriteFailureSaysNamed) ? "Exception whilst writing field named"
                                                        : "Exception whilst writing field name";
  const std::string first =
      ZynString(rule(L::kWriteFailureNamesRoot) ? h.rootName : h.className).toUtf8();
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.what);
    renew();
    refresh(image({546, 819}).bytes(), {546, 819});
    element(*a.field->name)->setValue(a.value);
    try {
      test::writeBranch(parser(), 546, 819);
      EXPECT_EQ(a.refusal, 0u) << "taken";
    } catch (const ZynParserException& e) {
      ASSERT_NE(a.refusal, 0u) << "refused";
      EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstWriting);
      EXPECT_EQ(e.text(), wording);
      const std::string shown =
          h.masked && a.field->is(*h.masked) ? h.mask : a.value.valueAsCharacter().toUtf8();
      EXPECT_EQ(textsOf(e.inserts()).size(), 4u);
      EXPECT_EQ(e.inserts().at(0).text, first);
      EXPECT_EQ(e.inserts().at(1).text, ZynString(*a.field->name).toUtf8());
      EXPECT_EQ(e.inserts().at(2).text, shown);
      ASSERT_NE(e.nested(), nullptr);
      EXPECT_EQ(e.nested()->number(), a.refusal);
      for (std::size_t i = 0; i < a.nestedInserts.size(); ++i)
        EXPECT_EQ(e.nested()->inserts().at(i).text, a.nestedInserts[i]);
    }
  }
}

TEST_P(HeaderConformance, TracesEntriesAtServiceLevelAndPropertiesAtDebugLevel) {
  const Header& h = GetParam();
  const auto label = [&](const char* what) { return std::string(h.traceClass) + "::" + what; };
  for (const int level : {3, 4}) {
    SCOPED_TRACE(level);
    test::ScopedLogLevel scoped(level);
    renew();
    EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, label(h.traceClass)), 1u);
    refresh(image({546, 1208}).bytes(), {546, 1208});
    EXPECT_EQ(ZynLog::count(ZynLogKind::Exit, label("refreshElementsFromBitStream")), 1u);
    parser().rootElement()->lastChild();
    EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, label("parseLastChild")), 1u);
    ZynMessageGroup group;
    ZynVxwihParser other(&group);
    other.initialize();
    EXPECT_EQ(parser().encodingProperty(other.createElement()), ZynParser::Done);
    EXPECT_EQ(ZynLog::count(ZynLogKind::DebugEntry, label(h.encodingPropertyLabel)),
              level >= 4 ? 1u : 0u);
    element(*layout->formatName)->setValue(ZynValue(u"VXSTR"));
    test::writeBranch(parser(), 546, 1208);
    EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, label(h.writeLabel)), 1u);
  }
}

TEST_P(HeaderConformance, AParseBeforeAnyRefreshIsRefused) {
  try {
    parser().parseFirstChild(parser().rootElement());
    FAIL() << "parsed without bytes";
  } catch (const ZynParserException& e) {
    EXPECT_EQ(e.number(), ZynVxMessages::ParseWithNullBuffer);
    EXPECT_TRUE(e.inserts().empty());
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
  const auto good = image(c).bytes();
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

namespace {

// While unchanged, a header answers the next-parser questions from its bytes: the answers its
// parsed branch gives, without making an element of the branch for them.
TEST_P(HeaderConformance, AnswersTheNextParserQuestionsFromItsBytesWhileUnchanged) {
  for (const Coding c : kCodings) {
    SCOPED_TRACE(c.ccsid);
    const auto bytes = image(c).bytes();
    // The tree's answers: the same header parsed and marked changed with the same values.
    Subject parsed(GetParam());
    std::vector<std::uint8_t> parsedBytes = bytes;
    parsed.parser->refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(parsedBytes.data(), static_cast<std::uint32_t>(parsedBytes.size())), c.encoding,
        c.ccsid);
    test::parseAll(parsed.parser->rootElement());
    Element* format = parsed.parser->rootElement()->firstChild(6, Element::NameValueType,
                                                               ZynString(*layout->formatName));
    ASSERT_NE(format, nullptr);
    format->setValue(format->value());
    ASSERT_FALSE(parsed.parser->isUnchanged());

    refresh(bytes, c);
    EXPECT_EQ(parser().nextParserClassName(), parsed.parser->nextParserClassName());
    EXPECT_EQ(parser().nextParserEncoding(), parsed.parser->nextParserEncoding());
    EXPECT_EQ(parser().nextParserCodedCharSetId(), parsed.parser->nextParserCodedCharSetId());
    EXPECT_EQ(parser().rootElement()->firstChildRaw(), nullptr);
  }
}

// The Format text and the struct id check remembered from the latest bytes hold only for the
// code page those bytes were read in.
TEST_P(HeaderConformance, RemembersItsFormatAndStructIdOnlyForTheirCodePage) {
  auto bytes = image({546, 819}).bytes();
  bytes[static_cast<std::size_t>(field(*layout->formatName).offset)] = 0x80;
  refresh(bytes, {546, 819});
  EXPECT_EQ(parser().nextParserClassName(), ZynString(u"\u0080XSTR"));
  refresh(bytes, {546, 1252});  // the same bytes: a euro sign there
  EXPECT_EQ(parser().nextParserClassName(), ZynString(u"\u20ACXSTR"));
  EXPECT_THROW(refresh(bytes, {546, 500}), ZynParserException);  // no EBCDIC struct id
}

// A Format whose bytes are not text in the header's code page fails the question as the parse of
// the Format element fails (the descriptor keeps its own rule: the conversion's failure).
TEST_P(HeaderConformance, AFormatThatIsNoTextFailsTheQuestionAsItsParse) {
  const Coding c{546, 1208};
  auto bytes = image(c).bytes();
  bytes[static_cast<std::size_t>(field(*layout->formatName).offset)] = 0xFF;  // never UTF-8
  refresh(bytes, c);
  std::uint32_t parseFailure = 0;
  try {
    test::parseAll(parser().rootElement());
  } catch (const ZynRecoverableException& e) {
    parseFailure = e.number();
  }
  ASSERT_NE(parseFailure, 0u);
  renew();
  refresh(bytes, c);
  const bool descriptor = ZynString(GetParam().className) == ZynString(u"VXHMD");
  try {
    parser().nextParserClassName();
    FAIL() << "a Format of no text was handed on";
  } catch (const ZynRecoverableException& e) {
    EXPECT_EQ(e.number(), descriptor ? ZynHostMessages::ConversionFailed : parseFailure);
  }
}

// A character field whose bytes do not convert fails its own parse step and no other: every
// element before it parses with the value it has in a header without the fault, whichever
// character fields come before it.
TEST_P(HeaderConformance, ACharacterFieldThatDoesNotConvertFailsOnlyItsOwnStep) {
  const Coding c{546, 1208};
  const ZynVxField* last = nullptr;
  for (std::int32_t i = 0; i < layout->fieldCount; ++i) {
    const ZynVxField& f = layout->fields[i];
    if (f.name && f.kind == ZynVxField::Characters && f.name->view() != layout->formatName->view())
      last = &f;
  }
  if (!last) GTEST_SKIP() << "no character field but Format";
  const auto elements = [&](std::vector<std::string>& out) {
    for (Element* e = parser().rootElement()->firstChild(); e; e = e->nextSibling())
      out.push_back(e->name().toUtf8() + "=" + e->value().valueAsCharacter().toUtf8());
  };
  const std::vector<std::uint8_t> good = image(c).bytes();
  refresh(good, c);
  std::vector<std::string> expected;
  elements(expected);
  const auto failing = static_cast<std::size_t>(
      std::find(expected.begin(), expected.end(),
                ZynString(*last->name).toUtf8() + "=" +
                    parser()
                        .rootElement()
                        ->firstChild(6, Element::NameValueType, ZynString(*last->name))
                        ->value()
                        .valueAsCharacter()
                        .toUtf8()) -
      expected.begin());
  ASSERT_LT(failing, expected.size());

  renew();
  std::vector<std::uint8_t> bad = good;
  bad[static_cast<std::size_t>(last->offset)] = 0xFF;  // never UTF-8
  refresh(bad, c);
  std::vector<std::string> got;
  EXPECT_THROW(elements(got), ZynParserException);
  expected.resize(failing);
  EXPECT_EQ(got, expected);
}

// Character fields whose bytes follow each other read as each one alone would read: up to its
// own first NUL, converted by the code page even where a character of a neighbour is not one
// byte, and one cut between two fields fails the step of the first.
TEST_P(HeaderConformance, CharacterFieldsSideBySideReadAsEachAlone) {
  const Coding c{546, 1208};
  // The first two character fields, one right after the other in tree order and in the bytes.
  const ZynVxField* first = nullptr;
  const ZynVxField* second = nullptr;
  const ZynVxField* previous = nullptr;
  for (std::int32_t i = 0; i < layout->fieldCount && !second; ++i) {
    const ZynVxField& f = layout->fields[i];
    if (!f.name) continue;
    if (previous && previous->kind == ZynVxField::Characters && f.kind == ZynVxField::Characters &&
        f.offset == previous->offset + previous->width && previous->width >= 2 && f.width >= 2) {
      first = previous;
      second = &f;
    }
    previous = &f;
  }
  if (!second) GTEST_SKIP() << "no two character fields side by side";
  const auto at = [](const ZynVxField* f, std::int32_t i) {
    return static_cast<std::size_t>(f->offset + i);
  };
  using Bytes = std::vector<std::pair<std::size_t, std::uint8_t>>;
  Bytes full;  // the first field without a NUL
  for (std::int32_t i = 0; i < first->width; ++i)
    full.emplace_back(at(first, i), static_cast<std::uint8_t>('a' + i % 26));
  struct Case {
    const char* what;
    Bytes bytes;
    const ZynVxField* failing;  // the field whose step fails, or null
  };
  const Case cases[] = {
      {"text up to a NUL in each", {}, nullptr},
      {"text to the end of the first", full, nullptr},
      {"a character of two bytes in the first",
       {{at(first, 0), 0xC3}, {at(first, 1), 0xA9}},
       nullptr},
      {"a character of two bytes in the second",
       {{at(second, 0), 0xC3}, {at(second, 1), 0xA9}},
       nullptr},
      {"a character cut between the two",
       {{at(first, first->width - 1), 0xC3}, {at(second, 0), 0xA9}},
       first},
  };
  // The tree-order index of a named field.
  const auto counter = [&](const ZynVxField* f) {
    std::int32_t n = 0;
    for (const ZynVxField* g = layout->fields; g != f; ++g)
      if (g->name) ++n;
    return n;
  };
  ZynConverterCPP* converter = ZynConverter::setCodepage(c.ccsid, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::uint8_t> bytes = image(c).bytes();
    for (const auto& [index, byte] : k.bytes) bytes[index] = byte;
    renew();
    refresh(bytes, c);
    std::int32_t made = 0;
    bool failed = false;
    try {
      for (Element* e = parser().rootElement()->firstChild(); e; e = e->nextSibling()) ++made;
    } catch (const ZynParserException&) {
      failed = true;
    }
    EXPECT_EQ(failed, k.failing != nullptr);
    if (k.failing) {
      EXPECT_EQ(made, counter(k.failing));
    }
    // Each character field parsed holds what its own bytes read as alone.
    for (const ZynVxField* f : {first, second}) {
      if (k.failing && counter(f) >= counter(k.failing)) continue;
      ZynString alone = converter->toUnicode(bytes.data() + f->offset, f->width);
      if (alone.find(u'\0') >= 0) alone = alone.substring(0, alone.find(u'\0'));
      Element* e = element(*f->name);
      ASSERT_NE(e, nullptr) << ZynString(*f->name).toUtf8();
      EXPECT_EQ(e->value().characterValue(), alone) << ZynString(*f->name).toUtf8();
    }
  }
}

// A parser a group kept reads the next header as a new parser would, whatever the message before
// did to its branch: the same tree, answers and writes.
TEST_P(HeaderConformance, AParserAGroupKeptReadsTheNextHeaderAsANewOne) {
  test::LibraryParsers parsers;
  ZynMessageGroup group;
  const ZynString name(GetParam().className);
  std::unique_ptr<ZynParser> kept = ZynParserManager::parserManager().createParser(name, &group);
  ASSERT_NE(kept, nullptr);
  ZynParser* const first = kept.get();
  std::vector<std::uint8_t> before = image({546, 1208}).bytes();
  kept->refreshElementsFromBitStream(
      nullptr, ZynMessageOptions(),
      ZynBuffer(before.data(), static_cast<std::uint32_t>(before.size())), 546, 1208);
  EXPECT_EQ(kept->nextParserClassName(), ZynString(u"VXSTR"));
  test::parseAll(kept->rootElement());
  kept->rootElement()->lastChild()->detach();
  kept->rootElement()->setName(ZynString(u"Renamed"));

  for (const Coding c : kCodings) {
    SCOPED_TRACE(c.ccsid);
    group.keepParser(std::move(kept));
    kept = ZynParserManager::parserManager().createParser(name, &group);
    ASSERT_EQ(kept.get(), first);
    // Nothing of the message before is left to parse.
    EXPECT_EQ(kept->rootElement()->firstChildRaw(), nullptr);
    EXPECT_EQ(kept->rootElement()->name(), ZynString(GetParam().rootName));
    EXPECT_THROW(kept->parseFirstChild(kept->rootElement()), ZynParserException);
    std::vector<std::uint8_t> next = image(c).changing(ZynString(*layout->formatName)).bytes();
    renew();
    refresh(next, c);
    std::vector<std::uint8_t> nextKept = next;
    EXPECT_EQ(kept->refreshElementsFromBitStream(
                  nullptr, ZynMessageOptions(),
                  ZynBuffer(nextKept.data(), static_cast<std::uint32_t>(nextKept.size())),
                  c.encoding, c.ccsid),
              layout->length);
    EXPECT_EQ(kept->nextParserClassName(), ZynString(u"VXNEW"));
    EXPECT_EQ(kept->nextParserEncoding(), parser().nextParserEncoding());
    EXPECT_EQ(kept->nextParserCodedCharSetId(), parser().nextParserCodedCharSetId());
    EXPECT_EQ(test::writeBranch(*kept, c.encoding, c.ccsid), next);
    EXPECT_EQ(test::dumpTree(kept->rootElement()), test::dumpTree(parser().rootElement()));
    EXPECT_EQ(test::writeBranch(*kept, 785, 37), test::writeBranch(parser(), 785, 37));
  }
}

// What a step over a header announces, told unread or read.
struct ChainStepSeen {
  int length;
  std::string nextClass;
  int nextEncoding;
  int nextCcsid;
  bool operator==(const ChainStepSeen& o) const {
    return length == o.length && nextClass == o.nextClass && nextEncoding == o.nextEncoding &&
           nextCcsid == o.nextCcsid;
  }
};

void PrintTo(const ChainStepSeen& s, std::ostream* out) {
  *out << s.length << " bytes, then " << s.nextClass << " in " << s.nextEncoding << "/"
       << s.nextCcsid;
}

// A kept parser tells its step over the next header unread as its refresh of that header then
// answers: the length taken and the next class, encoding and coded character set, read in the
// byte order of the header's own integers, not of the message before.
TEST_P(HeaderConformance, AKeptParserTellsItsStepUnreadAsItsRefreshThenAnswers) {
  test::LibraryParsers parsers;
  ZynMessageGroup group;
  const ZynString name(GetParam().className);
  std::unique_ptr<ZynParser> kept = ZynParserManager::parserManager().createParser(name, &group);
  ASSERT_NE(kept, nullptr);
  const auto refreshKept = [&](std::vector<std::uint8_t>& bytes, Coding c) {
    return kept->refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())), c.encoding, c.ccsid);
  };
  std::vector<std::uint8_t> before = image({546, 1208}).bytes();
  refreshKept(before, {546, 1208});
  // As a chain asks after each refresh: what it learns then, it may tell unread the next time.
  EXPECT_EQ(kept->nextParserClassName(), ZynString(u"VXSTR"));
  for (const int encoding : {546, 273}) {
    SCOPED_TRACE(encoding);
    const Coding c{encoding, 1208};
    // Values of its own, which the header before did not hold.
    std::vector<std::uint8_t> next = image(c).codedAs({273, 437}).bytes();
    group.keepParser(std::move(kept));
    kept = ZynParserManager::parserManager().createParser(name, &group);
    ZynChainStep step;
    const bool unread = kept->stepUnread(
        ZynBuffer(next.data(), static_cast<std::uint32_t>(next.size())), c.encoding, c.ccsid, step);
    EXPECT_EQ(unread, GetParam().stepsUnread);
    if (!unread) continue;
    const ChainStepSeen told{step.length, step.nextClassName.toUtf8(), step.nextEncoding,
                             step.nextCcsid};
    const int length = refreshKept(next, c);
    const ChainStepSeen read{length, kept->nextParserClassName().toUtf8(),
                             kept->nextParserEncoding(), kept->nextParserCodedCharSetId()};
    EXPECT_EQ(told, read);
    EXPECT_EQ(read, (ChainStepSeen{layout->length, "VXSTR", 273, 437}));
  }
}

}  // namespace

#include <functional>

namespace {

// A kept parser renewed for its next message has the root element a new one has, whatever the
// message before did to it (its own root element is kept only when nothing was).
TEST_P(HeaderConformance, ARenewedParserHasTheRootElementOfANewOne) {
  test::LibraryParsers parsers;
  struct Case {
    const char* what;
    std::function<void(Element*)> change;
  };
  const Case cases[] = {
      {"nothing", [](Element*) {}},
      {"a value", [](Element* r) { r->setValue(ZynValue(1)); }},
      {"an actual value", [](Element* r) { r->setActualValue(ZynValue(1)); }},
      {"a namespace", [](Element* r) { r->setNamespace(ZynString(u"ns")); }},
      {"a name", [](Element* r) { r->setName(ZynString(u"Other")); }},
      {"a type", [](Element* r) { r->setType(Element::ValueType); }},
      {"a child", [](Element* r) { r->createLastChild(); }},
      {"its children parsed", [](Element* r) { test::parseAll(r); }},
  };
  const ZynString name(GetParam().className);
  const Coding c{546, 1208};
  const auto bytes = image(c).bytes();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ZynMessageGroup group;
    std::unique_ptr<ZynParser> p = ZynParserManager::parserManager().createParser(name, &group);
    std::vector<std::uint8_t> held = bytes;
    p->refreshElementsFromBitStream(nullptr, ZynMessageOptions(),
                                    ZynBuffer(held.data(), static_cast<std::uint32_t>(held.size())),
                                    c.encoding, c.ccsid);
    k.change(p->rootElement());
    group.keepParser(std::move(p));
    p = ZynParserManager::parserManager().createParser(name, &group);
    ASSERT_EQ(group.keptParsers().size(), 0u);
    Element* root = p->rootElement();
    EXPECT_EQ(root->name(), ZynString(GetParam().rootName));
    EXPECT_EQ(root->type(),
              Element::NameType | Element::FirstChildParsed | Element::AllChildrenParsed);
    EXPECT_TRUE(root->nameSpace().isNull());
    EXPECT_FALSE(root->value().isValid());
    EXPECT_EQ(root->value().kind(), ZynValue::None);
    EXPECT_EQ(root->firstChildRaw(), nullptr);
    EXPECT_EQ(root->parent(), nullptr);
    EXPECT_EQ(p->elementPool().size(), 1u);
    EXPECT_FALSE(p->isRefreshed());
    p->refreshElementsFromBitStream(nullptr, ZynMessageOptions(),
                                    ZynBuffer(held.data(), static_cast<std::uint32_t>(held.size())),
                                    c.encoding, c.ccsid);
    EXPECT_EQ(test::childNames(p->rootElement()), layoutNames());
    EXPECT_EQ(test::writeBranch(*p, c.encoding, c.ccsid), bytes);
  }
}

}  // namespace
