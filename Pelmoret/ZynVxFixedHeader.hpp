// The mechanism shared by the fixed-layout header parsers: each header is a layout (struct id,
// length, fields with offsets, widths, kinds, element names and default values) and this base
// does the rest: the refresh and its checks, the lazy parse one element a step, the byte copy of
// an unchanged branch, the rebuild from a default image, the writer's fix-ups, chaining to the
// next parser and the Encoding and CodedCharSetId properties.
//
// While the branch is unchanged (no element of it changed, renamed or retyped by a flow since the
// refresh), the next-parser questions are answered from the header's bytes by the same rules the
// elements would be read with, so that chaining past a header nobody reads builds none of its
// elements; the Format text and the struct id check remember the bytes they were last read from
// (in the same code page), so a parser used for message after message converts neither again
// while they do not change. The parsers are reusable (ZynParser::isReusable): reset(true) forgets
// the bit stream, renew keeps the root element while nothing was made below it or done to it, and
// the converters and the default image stay with the parser for its next message.
//
// A member header adds only what is its own by overriding the hooks: headerLength (a header with
// versions of other lengths), readField and writeField (fields of its own kind), appendImage (a
// variable part), the failure messages and the next-parser operations. Where the headers differ
// in a rule of the mechanism, the layout's flags say which rule a header takes. The mechanism is a
// template over its base, so that headers on the host parser and the descriptor on the library's
// parser base share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynParser.hpp"
#include "ZynVxCommon.hpp"
#include "ZynVxParser.hpp"

// One field of a header: where it lies, what kind of value it becomes and what the default image
// holds. A table spells its rows with the builders below, so that each row says its kind and
// only what differs from the usual: ZynVxField::integer(4, C::version).withDefault(1).
struct ZynVxField {
  enum Kind {
    Integer,     // signed 32-bit, element value a 64-bit integer
    Characters,  // fixed-width text, element value up to the first NUL
    Bytes,       // fixed-width bytes, element value a byte array of exactly that width
    Date,        // eight characters yyyymmdd, element value a date (the text when they make none)
    GmtTime,     // eight characters hhmmsscc, element value a GMT time (the text when none)
    Time,        // the same for a header whose time has no zone: a plain time value
    Custom,      // read and written by the member's own readField and writeField
  };
  // What the writer takes as the value of a field; for a date or a time, of a child whose value
  // is not a date or a time, which is then written by the character rule. A byte field always
  // demands a valid byte array of its width.
  enum Check {
    Checked,    // only a valid value of the field's kind (a character value for a date or time)
    Unchecked,  // any value as the host gives it in the field's kind (0 or the empty text for
                // a value of another kind)
    AnyAsText,  // any value's character form (character fields)
  };
  std::int32_t offset;
  std::int32_t width;
  Kind kind;
  const ZynConstText* name;  // null for a field that never becomes an element
  std::int32_t defaultInteger;
  const char* defaultText;  // default of a character field, in the local code page
  char16_t pad;             // pad character of a written character field
  Check check;

  static constexpr ZynVxField integer(std::int32_t offset, const ZynConstText& name) {
    return {offset, 4, Integer, &name, 0, nullptr, u'\0', Checked};
  }
  static constexpr ZynVxField text(std::int32_t offset, std::int32_t width,
                                   const ZynConstText& name) {
    return {offset, width, Characters, &name, 0, nullptr, u'\0', Checked};
  }
  static constexpr ZynVxField bytes(std::int32_t offset, std::int32_t width,
                                    const ZynConstText& name) {
    return {offset, width, Bytes, &name, 0, nullptr, u'\0', Checked};
  }
  static constexpr ZynVxField date(std::int32_t offset, const ZynConstText& name) {
    return {offset, 8, Date, &name, 0, nullptr, u'\0', Checked};
  }
  static constexpr ZynVxField gmtTime(std::int32_t offset, const ZynConstText& name) {
    return {offset, 8, GmtTime, &name, 0, nullptr, u'\0', Checked};
  }
  static constexpr ZynVxField time(std::int32_t offset, const ZynConstText& name) {
    return {offset, 8, Time, &name, 0, nullptr, u'\0', Checked};
  }
  static constexpr ZynVxField custom(std::int32_t offset, std::int32_t width,
                                     const ZynConstText& name) {
    return {offset, width, Custom, &name, 0, nullptr, u'\0', Checked};
  }
  // The four characters every header starts with; never an element, always in the default image.
  static constexpr ZynVxField structId(const char* id) {
    return {0, 4, Characters, nullptr, 0, id, u'\0', Checked};
  }
  // An integer that is no element, such as StrucLength: the default image holds value, and a
  // member's appendImage may set it.
  static constexpr ZynVxField hiddenInteger(std::int32_t offset, std::int32_t value) {
    return {offset, 4, Integer, nullptr, value, nullptr, u'\0', Checked};
  }

  constexpr ZynVxField withDefault(std::int32_t value) const {
    ZynVxField f = *this;
    f.defaultInteger = value;
    return f;
  }
  constexpr ZynVxField withDefaultText(const char* localText) const {
    ZynVxField f = *this;
    f.defaultText = localText;
    return f;
  }
  constexpr ZynVxField paddedWith(char16_t character) const {
    ZynVxField f = *this;
    f.pad = character;
    return f;
  }
  constexpr ZynVxField unchecked() const {
    ZynVxField f = *this;
    f.check = Unchecked;
    return f;
  }
  constexpr ZynVxField anyAsText() const {
    ZynVxField f = *this;
    f.check = AnyAsText;
    return f;
  }
  constexpr bool is(const ZynConstText& element) const { return name == &element; }
};

// Entry and exit labels of one member class.
struct ZynVxTraceLabels {
  const char* constructor;
  const char* initializeInner;
  const char* refreshElementsFromBitStream;
  const char* refreshBitStreamFromElements;
  const char* parseFirstChild;
  const char* parseLastChild;
  const char* parseRightSibling;
  const char* parseNextItem;
  const char* write;
  const char* setNextParserClassName;
  const char* nextParserClassName;
  const char* nextParserEncoding;
  const char* nextParserCodedCharSetId;
  const char* encodingProperty;
  const char* codedCharSetIdProperty;
  const char* setEncodingProperty;
  const char* setCodedCharSetIdProperty;
  const char* checkLength;
};

#define ZYN_VX_TRACE_LABELS(Class, writer)                                                      \
  ZynVxTraceLabels {                                                                            \
#Class "::" #Class, #Class "::initializeInner", #Class "::refreshElementsFromBitStream",    \
        #Class "::refreshBitStreamFromElements", #Class "::parseFirstChild",                    \
        #Class "::parseLastChild", #Class "::parseRightSibling", #Class "::parseNextItem",      \
        #Class "::" #writer, #Class "::setNextParserClassName", #Class "::nextParserClassName", \
        #Class "::nextParserEncoding", #Class "::nextParserCodedCharSetId",                     \
        #Class "::encodingProperty", #Class "::codedCharSetIdProperty",                         \
        #Class "::setEncodingProperty", #Class "::setCodedCharSetIdProperty",                   \
        #Class "::checkLength"                                                                  \
  }

// True when every field lies inside a header of length bytes (checked at compile time by each
// member, so no parse step can read past the bytes the refresh was given), and every date or time
// takes its eight characters.
template <std::size_t N>
constexpr bool zynVxFieldsFit(const ZynVxField (&fields)[N], std::int32_t length) {
  for (std::size_t i = 0; i < N; ++i) {
    const ZynVxField& f = fields[i];
    if (f.offset < 0 || f.width < 0 || f.offset + f.width > length) return false;
    if ((f.kind == ZynVxField::Date || f.kind == ZynVxField::GmtTime ||
         f.kind == ZynVxField::Time) &&
        f.width != 8)
      return false;
  }
  return N <= 48 && length <= 512;
}

// The number of rows of a field table.
template <std::size_t N>
constexpr std::int32_t zynVxFieldCount(const ZynVxField (&)[N]) {
  return static_cast<std::int32_t>(N);
}

// A row of a field table is the member of the interface header's structure: the same offset
// and width.
#define ZYN_VX_FIELD_IS(fields, index, Struct, member)                                          \
  static_assert(static_cast<std::size_t>((fields)[index].offset) == offsetof(Struct, member) && \
                    static_cast<std::size_t>((fields)[index].width) == sizeof(Struct::member),  \
                #Struct " " #member)

struct ZynVxHeaderLayout {
  // The rules in which the headers differ: a layout names each one it takes.
  enum Flags : std::uint32_t {
    kIntegersLittleEndian = 1u << 0,  // the header's own integers ignore the encoding
    kStructIdBeforeBase = 1u << 1,    // the struct id is tested before the host base is refreshed
    kAttachBeforeValue = 1u << 2,     // a new element is attached before its value is read
    kWriterSkipsNull = 1u << 3,       // a child whose value is not valid keeps the default
    // The writer's fix-ups of Encoding and CodedCharSetId. None of these three: Encoding 0
    // becomes iDefaultEncoding, CodedCharSetId 0 and -2 the coded character set written in.
    kNoFixUps = 1u << 4,                // both are written as the tree holds them
    kWritesOwnCoding = 1u << 5,         // both are the encoding and ccsid written in
    kCcsidZeroIsHostDefault = 1u << 6,  // a CodedCharSetId 0 becomes iDefaultCcsid
    kWriteFailureNamesRoot = 1u << 7,   // WOX5912's first insert: root element, not class name
    kOwnWriteFailurePasses = 1u << 8,   // a WOX5912 raised for a child is not wrapped again
    // The wording of two messages: "Structure id mismatch for structure at offset" instead of
    // "Structure id mismatch at offset", "Exception whilst writing field named" instead of
    // "Exception whilst writing field name".
    kStructIdMismatchForStructure = 1u << 9,
    kWriteFailureSaysNamed = 1u << 10,
  };

  const char16_t* structId;  // four characters
  std::int32_t length;
  const ZynVxField* fields;  // elements in tree order; fields without a name anywhere
  std::int32_t fieldCount;
  const ZynConstText* className;
  const ZynConstText* rootElementName;
  const ZynConstText* formatName;
  const ZynConstText* encodingName;
  const ZynConstText* codedCharSetIdName;
  ZynVxTraceLabels labels;
  Flags flags;
  std::int32_t codedCharSetIdForAbsentOrZero = 0;  // what nextParserCodedCharSetId gives for 0

  constexpr bool has(Flags flag) const { return (flags & flag) != 0; }
};

constexpr ZynVxHeaderLayout::Flags operator|(ZynVxHeaderLayout::Flags a,
                                             ZynVxHeaderLayout::Flags b) {
  return static_cast<ZynVxHeaderLayout::Flags>(static_cast<std::uint32_t>(a) |
                                               static_cast<std::uint32_t>(b));
}

// What every fixed-layout header answers, whichever parser base it is on.
class ZynVxHeaderWithLayout {
 public:
  virtual const ZynVxHeaderLayout& layout() const = 0;

 protected:
  ~ZynVxHeaderWithLayout() = default;
};

template <class Base>
class ZynVxFixedHeader : public Base, public ZynVxHeaderWithLayout {
 public:
  using PropertyStatus = ZynParser::PropertyStatus;
  using PropertyAction = ZynParser::PropertyAction;

  static constexpr std::int32_t kMaxLength = 512;
  static constexpr std::int32_t kMaxFields = 48;

  // The header image a write fills: bytes of every non-integer field, integers apart until the
  // byte-order rule stores them. Image{} is all zeros; a default-initialised one (the parser's
  // default image until defaultImage builds it) is not, so that a parser made for every message
  // does not clear it for nothing.
  struct Image {
    std::array<std::uint8_t, kMaxLength> bytes;
    std::array<std::int32_t, kMaxFields> integers;
  };

  ZynVxFixedHeader(ZynMessageGroup* group, const ZynVxHeaderLayout& layout);
  ~ZynVxFixedHeader() override;

  using Base::bitStream;
  using Base::codedCharSetId;
  using Base::createElement;
  using Base::encoding;
  using Base::isRefreshed;
  using Base::isUnchanged;
  using Base::rootElement;
  using Base::setRootElement;

  void initializeInner() override;
  int refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                   const ZynMessageOptions& options, const ZynBuffer& buffer,
                                   int encoding, int ccsid) override;
  int refreshBitStreamFromElements(const ZynMessageOptions& options, ZynWriteBuffer& buffer,
                                   ZynSyntaxElement* element, int encoding, int ccsid) override;
  void parseFirstChild(ZynSyntaxElement* element) override;
  void parseLastChild(ZynSyntaxElement* element) override;
  void parseRightSibling(ZynSyntaxElement* element) override;
  const ZynString& parserGroupName() const override;
  const ZynString& parserDomainName() const override;
  const ZynString& parserClass() const override;
  // Final: the branch's elements are the host's own class, whose values parseNextItem sets
  // without a copy, and which the pool builds and destroys without a call (createAs, destroysAs).
  ZynSyntaxElement* callElementConstructor(void* memory) final {
    return new (memory) ZynHostSyntaxElement(this);
  }

  void setNextParserClassName(const ZynString& className, ZynSyntaxElement* element,
                              bool flag) override;
  ZynString nextParserClassName() override;
  int nextParserEncoding() override;
  int nextParserCodedCharSetId() override;
  void reset(bool flag) override;
  bool isReusable() const override { return true; }
  // The byte copy of an unchanged header (the converters it caches for a write aside).
  bool writesRefreshedBytes() const override { return iHeader && isRefreshed() && isUnchanged(); }
  // Told from the converter, struct id and Format bytes the latest refresh left: a header of the
  // same code page, struct id and Format as the one before (the usual next message).
  bool stepUnread(const ZynBuffer& buffer, int encoding, int ccsid, ZynChainStep& step) override;
  void renew() override;

  PropertyStatus encodingProperty(ZynSyntaxElement* target) override;
  PropertyStatus codedCharSetIdProperty(ZynSyntaxElement* target) override;
  PropertyStatus setEncodingProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                     PropertyAction action) override;
  PropertyStatus setCodedCharSetIdProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                           PropertyAction action) override;

  const ZynVxHeaderLayout& layout() const override { return iLayout; }
  // The tree-order index of the next element to create.
  std::int32_t fieldCounter() const { return iFieldCounter; }
  // The number of elements of the branch; a header with versions may answer by the version read.
  virtual std::int32_t elementCount() const { return iElementCount; }

 protected:
  // The fewest bytes a refresh accepts (the layout's length unless a version is shorter).
  virtual std::int32_t minimumLength() const { return iLayout.length; }
  // The number of bytes the header takes from a buffer that holds at least minimumLength.
  virtual std::int32_t headerLength(const std::uint8_t* header, std::int32_t available,
                                    int encoding);
  // A refusal of the header's own, after the struct id is known to be right and before the
  // header is taken; length is what headerLength gave, within the buffer.
  virtual void checkHeader(const std::uint8_t* header, std::int32_t length, int encoding);
  // The value of a field read from the header.
  virtual ZynValue readField(const ZynVxField& field, const std::uint8_t* header, int encoding);
  // Stores a child's value into the image; integers into image.integers[index of the field].
  virtual void writeField(const ZynVxField& field, std::int32_t fieldIndex, const ZynValue& value,
                          ZynSyntaxElement* child, Image& image);
  // Stores the integers by the byte-order rule and appends the header; returns the bytes
  // appended. A header with a variable part or another length by version overrides it.
  virtual std::int32_t appendImage(ZynWriteBuffer& buffer, Image& image, ZynSyntaxElement* element,
                                   int encoding, int ccsid);
  // The integers of the image stored into its bytes by the byte-order rule.
  void storeIntegers(Image& image, int encoding);
  // The exceptions that replace a recoverable one met while a field is read or written.
  [[noreturn]] virtual void throwParseFailure(const ZynVxField& field,
                                              const ZynRecoverableException& caught);
  [[noreturn]] virtual void throwWriteFailure(ZynSyntaxElement* child, const ZynValue& value,
                                              const ZynRecoverableException& caught);
  // The byte order of the header's own integers.
  int integerEncoding(int encoding) const {
    return iLayout.has(ZynVxHeaderLayout::kIntegersLittleEndian) ? kZynVxNativeEncoding : encoding;
  }
  const ZynVxField* fieldOfCounter(std::int32_t counter) const;

  // The character rule: width bytes through the input converter, up to the first NUL.
  ZynString readCharacters(const std::uint8_t* bytes, std::int32_t width);
  // The character rule for a character field of the refreshed header: the same text, but the
  // first such read converts every character field of the branch into one text, whose parts the
  // values then share, so that a parse allocates once for its texts and not once per field.
  // Should any field fail to convert, each is read alone, as readCharacters reads it, and fails
  // when its own turn comes.
  ZynString fieldCharacters(const ZynVxField& field);
  // The character rule's conversion: width bytes into units (room for width + 1), giving the
  // number of units before the first NUL.
  std::int32_t convertCharacters(char16_t* units, const std::uint8_t* bytes, std::int32_t width);
  // The character rule for writing: exactly width bytes, cut or padded with pad.
  void writeCharacters(std::uint8_t* bytes, std::int32_t width, const ZynString& text,
                       char16_t pad);
  // Eight characters of year (4), month (2) and day (2) as a date value; the text itself when
  // they make no date the host accepts.
  ZynValue readDate(const std::uint8_t* bytes);
  // Eight characters of hours, minutes, seconds and hundredths (2 each) as a GMT time value; the
  // text itself when they make no time the host accepts.
  ZynValue readTime(const std::uint8_t* bytes);
  // WOX6106 unless actual equals expected.
  void checkLength(const ZynString& fieldName, std::int32_t actual, std::int32_t expected);
  std::int32_t fieldIndex(const ZynConstText& name) const;
  const std::uint8_t* header() const { return iHeader; }
  std::int32_t refreshedLength() const { return iRefreshedLength; }
  ZynConverterCPP* inputConverter() const { return iInputConverter; }
  ZynConverterCPP* outputConverter() const { return iOutputConverter; }
  std::int32_t outputCcsid() const { return iOutputCcsid; }
  // True while the questions may be answered from the bytes: refreshed and unchanged.
  bool fromBytes() const { return isUnchanged() && iHeader; }
  // The Format field's text and that text cut at its first blank, read by the character rule
  // from the refreshed header (which must be there); remembered for the bytes they were read from.
  const ZynString& formatTextFromBytes();
  const ZynString& formatClassFromBytes();
  // The class formatClassFromBytes would answer for a header refreshed in the code page of the
  // latest refresh, when it is the one remembered for its Format bytes; else null.
  const ZynString* rememberedFormatClass(const std::uint8_t* header) const;
  // stepUnread's next-parser answers for the header, as the questions would answer them from the
  // bytes once it is refreshed in encoding; false when they would read the tree instead. A member
  // that answers the questions its own way answers this its own way too.
  virtual bool nextUnread(const std::uint8_t* header, int encoding, ZynChainStep& step);

 private:
  // A field the next-parser questions read: its row and its index in tree order.
  struct NamedField {
    const ZynVxField* field = nullptr;
    std::int32_t counter = -1;
  };
  NamedField namedField(const ZynConstText* name) const;
  // elementCount(), as the latest refresh found it while its header is there.
  std::int32_t branchElements() const { return iHeader ? iBranchElements : elementCount(); }
  // The field when its element is one the branch has (the answer from bytes is then the
  // element's value), else null.
  const ZynVxField* fieldInBranch(const NamedField& named) const;
  int integerFromBytes(const ZynVxField& field) const;
  // Whether the width bytes are the Format bytes remembered.
  bool sameBytes(const std::uint8_t* bytes, std::size_t width) const;
  void checkStructId(const std::uint8_t* bytes);
  void parseNextItem();
  void writeFromTree(Image& image, ZynSyntaxElement* element);
  // The layout index of the first field of this element name; expected is the tree-order index
  // a child in its parsed place has, tried first and moved on.
  std::int32_t fieldIndexOf(const ZynString& name, std::int32_t& expected) const;
  // After the image is filled from the tree and before the integers are stored.
  void fixUpImage(Image& image, int encoding, int ccsid);
  // A date or a time value as its eight digits into 8 bytes; false for a value of another kind.
  // A part too large for its digits is refused (recoverable) rather than written.
  bool writeDate(std::uint8_t* bytes, const ZynValue& value);
  bool writeTime(std::uint8_t* bytes, const ZynValue& value);
  // A character field's value by its check.
  ZynString textOf(const ZynVxField& field, const ZynValue& value) const;
  const Image& defaultImage();
  ZynSyntaxElement* namedChild(ZynSyntaxElement* element, const ZynConstText& name);
  int integerOf(const ZynConstText& name);

  const ZynVxHeaderLayout& iLayout;
  const ZynString iClassName;
  // What a refresh and the next-parser questions read of a header after header, message after
  // message, together ahead of the large tables, on as few cache lines as they fit.
  std::int32_t iElementCount = 0;
  std::int32_t iFieldCounter = 0;
  const std::uint8_t* iHeader = nullptr;
  std::int32_t iBranchElements = 0;  // elementCount() of the latest refresh
  std::int32_t iRefreshedLength = 0;
  ZynConverterCPP* iInputConverter = nullptr;
  std::int32_t iInputCcsid = 0;
  // The struct id bytes that last passed the check, and in which code page.
  std::array<std::uint8_t, 4> iStructIdBytes{};
  ZynConverterCPP* iStructIdConverter = nullptr;
  NamedField iFormatField;
  NamedField iEncodingField;
  NamedField iCcsidField;
  // The Format bytes last read, in which code page, and their text.
  static constexpr std::int32_t kRememberedWidth = 16;
  std::array<std::uint8_t, kRememberedWidth> iFormatBytes{};
  ZynConverterCPP* iFormatConverter = nullptr;
  ZynString iFormatText;
  ZynString iFormatClass;
  // fieldCharacters' text of the refreshed header, and where each field's part of it lies (by
  // layout index; a start of -1 for a field read alone).
  enum class FieldTexts : std::uint8_t { NotConverted, Shared, EachAlone };
  FieldTexts iFieldTextsState = FieldTexts::NotConverted;
  ZynString iFieldTexts;
  std::int32_t iTextFieldCount = 0;
  const ZynVxField& textField(std::int32_t t) const {
    return iLayout.fields[iTextFields[static_cast<std::size_t>(t)]];
  }
  // The tables by field hold only what is written before it is read, and are not cleared when
  // the parser is made. The character fields in tree order: layout index and tree-order index of
  // each (both below kMaxFields).
  std::array<std::int8_t, kMaxFields> iTextFields;
  std::array<std::int8_t, kMaxFields> iTextCounters;
  std::array<std::int32_t, kMaxFields> iNamedFields;     // layout index of each element, tree order
  std::array<std::int32_t, kMaxFields> iFieldTextStart;  // filled when the texts are converted
  std::array<std::int32_t, kMaxFields> iFieldTextLength;
  std::u16string iScratch;
  std::int32_t iOutputCcsid = 0;
  ZynConverterCPP* iOutputConverter = nullptr;
  Image iDefaultImage;
  ZynConverterCPP* iDefaultImageConverter = nullptr;
};

extern template class ZynVxFixedHeader<ZynParser>;
extern template class ZynVxFixedHeader<ZynVxParser>;

// The fixed-layout headers on the host parser.
using ZynVxFixedHeaderParser = ZynVxFixedHeader<ZynParser>;
