// ZynVxrfhParser: the version 1 rules-and-formatting header. A 32-byte fixed part (struct id
// "RFH ", Version, StrucLength, Encoding, CodedCharSetId, Format, Flags) is followed by an option
// buffer up to StrucLength: a text of name and value tokens, read in pairs.
//
// Tokens: only U+0020 separates them, any number of blanks around them. A token that starts
// with a double quote runs to the next double quote not doubled ("" inside it is one double
// quote); its closing quote is consumed and whatever follows starts the next token; an unclosed
// one runs to the end of the text. The option bytes end at the first 0 byte, whatever the code
// page. The writer quotes a token that is empty or holds a blank or a double quote.
//
// The tree: root "VXRFH" (a Name element), then Version, Encoding, CodedCharSetId, Format and
// Flags, then one NameValue per pair (the name token, its value token as text), one element a
// parse step. The integers are in the byte order of the encoding the refresh is given, the texts
// in its coded character set.
//
// Choices where the rules leave room, and faults of the rules mended:
// - A refresh checks everything before it takes anything: the length (WOX6105 below 32 bytes),
//   StrucLength at least the fixed part and within the bit stream (WOX6118, StrucLength the third
//   insert) and the struct id (WOX2162). A refused bit stream leaves the parser as it was; a
//   taken one starts the branch again (the previous message's elements go).
// - A fixed field's value is read before its element is made, so a failing read leaves no
//   half-made element and the next step reads the field again; so are option bytes that are no
//   text in the code page.
// - The option text and the blanks that align the header are written in one byte order, the one
//   the reader converts with (byte-order argument 0). WOX6041 (no alignment with three blanks)
//   leaves the write buffer as it was.
// - The routing value compared with "NEONMSG" is the value of the first application-group
//   option pair; a message routed by its message-type option alone names
//   ZynVxConstants::NeonParser::parserClassName.
// - The topics setTopicProperty appends are NameValue pairs named "VXPSTopic", like the ones read.
// - The host's property tree keeps no flag on its elements, so topicProperty sets none.
// - The element's log dump is its texts alone, without a prefix of empty characters.
//
// Threads: a parser belongs to one message, used by one thread at a time. The class's static
// names are filled once, by the first construction on whichever thread, before any parser can
// read them.
#pragma once

#include <cstdint>

#include "ZynConverter.hpp"
#include "ZynParser.hpp"
#include "ZynString.hpp"
#include "ZynSyntaxElement.hpp"

class ZynVxrfhParser;

// The elements of the version 1 header: a Name element's value is the text of its Value
// children.
class ZynVxrfhSyntaxElement : public ZynSyntaxElement {
 public:
  explicit ZynVxrfhSyntaxElement(ZynVxrfhParser* parser);
  ~ZynVxrfhSyntaxElement() override;

  // A Value or NameValue element's own value; a Name element's is the character forms of its
  // Value children joined (its lazy children parsed on the way); any other element's is null.
  ZynValue value() override;
  ZynString asLogString() override;
  // value(), and in simple whether it is a simple value: true for a value element; for a Name
  // element, when one of its Value children lacks 0x04000000, or none of its children is a name
  // and one of its Value children has it.
  ZynValue simpleValue(bool& simple);
};

class ZynVxrfhParser : public ZynParser {
 public:
  static constexpr std::int32_t kFixedLength = 32;

  explicit ZynVxrfhParser(ZynMessageGroup* group);
  ~ZynVxrfhParser() override;

  static ZynString className();
  static ZynString rootName();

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

  void setNextParserClassName(const ZynString& className, ZynSyntaxElement* element,
                              bool flag) override;
  ZynString nextParserClassName() override;
  int nextParserEncoding() override;
  int nextParserCodedCharSetId() override;

  PropertyStatus messageSetProperty(ZynSyntaxElement* target) override;
  PropertyStatus messageTypeProperty(ZynSyntaxElement* target) override;
  PropertyStatus encodingProperty(ZynSyntaxElement* target) override;
  PropertyStatus codedCharSetIdProperty(ZynSyntaxElement* target) override;
  PropertyStatus topicProperty(ZynSyntaxElement* target) override;
  PropertyStatus setMessageSetProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                       PropertyAction action) override;
  PropertyStatus setMessageTypeProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                        PropertyAction action) override;
  PropertyStatus setEncodingProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                     PropertyAction action) override;
  PropertyStatus setCodedCharSetIdProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                           PropertyAction action) override;
  PropertyStatus setTopicProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                  PropertyAction action) override;

  ZynSyntaxElement* callElementConstructor(void* memory) override;

  // One parse step: the next fixed field or option pair.
  void parseNextItem();
  // The token as the writer puts it into the option text.
  static ZynString quoteToken(const ZynString& token);

  // 0 to 4 the next fixed field, 5 the option text next, 6 a pair next, 7 complete.
  int parseState() const { return iParseState; }

 private:
  // The header image a write fills: integers apart, in the platform's byte order, until the end.
  struct Image {
    std::uint8_t structId[4];
    std::int32_t version;
    std::int32_t encoding;
    std::int32_t codedCharSetId;
    std::uint8_t format[8];
    std::int32_t flags;
  };

  void prepareOptionBuffer();
  ZynString nextToken();
  void skipBlanks();
  void parsePair();
  ZynValue fixedFieldValue(int state);
  std::int32_t strucLength() const;
  const Image& defaultImage();
  void writeVxrfh(Image& image, ZynWriteBuffer& buffer, ZynSyntaxElement* element);
  // The value of the root's first child of the name; absent without one.
  PropertyStatus optionProperty(const ZynString& name, ZynSyntaxElement* target);
  // The root's NameValue child of the name set to the source's value, made when missing.
  static void setField(ZynSyntaxElement* root, const ZynString& name, ZynSyntaxElement* source);
  // The root's first NameValue child of the name, found by its hash; null when there is none.
  ZynSyntaxElement* fixedField(const ZynConstText& name);
  int integerField(const ZynConstText& name);

  int iParseState = 0;
  const std::uint8_t* iHeader = nullptr;
  char16_t iScratch[50] = {};
  ZynConverterCPP* iConverter = nullptr;
  std::int32_t iConverterCcsid = 0;
  std::int32_t iOutputCcsid = 0;
  ZynConverterCPP* iOutputConverter = nullptr;
  std::int32_t iOutputEncoding = 0;
  ZynString iOptionText;
  std::int32_t iPosition = 0;
  std::int32_t iOptionLength = 0;
  Image iDefaultImage{};
  ZynConverterCPP* iDefaultImageConverter = nullptr;
};
