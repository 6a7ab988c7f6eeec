// ZynVxmdParser: the message descriptor (364 bytes, version 2, struct id "MD  ").
//
// On the fixed-header mechanism with its own differences: two elements come from the message
// context (the input queue's name and whether the message was got in a unit of work), Expiry
// becomes a time stamp against the context's receive time and back (without a context it reads
// as -1, and a rebuild writes the Expiry the bytes held unless a caller edited the element), and
// while the host marks the bit stream unchanged the next-parser and property questions are
// answered from the descriptor bytes instead of the tree. Its layout takes the rules of always
// little-endian integers, no fix-ups of Encoding and CodedCharSetId and a writer that keeps the
// default for a null.
#pragma once

#include "VxApi.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxFixedHeader.hpp"
#include "ZynVxParser.hpp"

class ZynVxmdParser : public ZynVxFixedHeader<ZynVxParser> {
 public:
  static constexpr std::int32_t kLength = 364;
  static constexpr std::int32_t kElements = 30;

  explicit ZynVxmdParser(ZynMessageGroup* group);
  ~ZynVxmdParser() override;

  void setNextParserClassName(const ZynString& className, ZynSyntaxElement* element,
                              bool flag) override;
  ZynString nextParserClassName() override;
  int nextParserEncoding() override;
  int nextParserCodedCharSetId() override;

  PropertyStatus encodingProperty(ZynSyntaxElement* target) override;
  PropertyStatus codedCharSetIdProperty(ZynSyntaxElement* target) override;
  PropertyStatus transactionalProperty(ZynSyntaxElement* target) override;
  PropertyStatus persistenceProperty(ZynSyntaxElement* target) override;
  PropertyStatus creationTimeProperty(ZynSyntaxElement* target) override;
  PropertyStatus expirationTimeProperty(ZynSyntaxElement* target) override;
  PropertyStatus priorityProperty(ZynSyntaxElement* target) override;
  PropertyStatus replyIdentifierProperty(ZynSyntaxElement* target) override;
  PropertyStatus setEncodingProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                     PropertyAction action) override;
  PropertyStatus setCodedCharSetIdProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                           PropertyAction action) override;
  PropertyStatus setTransactionalProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                          PropertyAction action) override;
  PropertyStatus setPersistenceProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                        PropertyAction action) override;
  PropertyStatus setCreationTimeProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                         PropertyAction action) override;
  PropertyStatus setExpirationTimeProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                           PropertyAction action) override;
  PropertyStatus setPriorityProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                     PropertyAction action) override;
  PropertyStatus setReplyIdentifierProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                            PropertyAction action) override;

  static ZynString className();
  static ZynString rootName();
  // The element name of a tree index 0 to 29, the empty text otherwise.
  static ZynString fieldName(std::int32_t index);
  // The default descriptor: every write that is not a byte copy starts from it.
  static const VXMD& defaultVxmd();

  // The Expiry of a GMT time stamp against a reference time: 1 when it is not later, otherwise
  // 1 plus the remaining tenths of a second (truncated), at most the largest 32-bit value.
  static std::int32_t expiryOf(const ZynGmtTimeStamp& expiration, const ZynTimeStamp& reference);

 protected:
  ZynValue readField(const ZynVxField& field, const std::uint8_t* header, int encoding) override;
  void writeField(const ZynVxField& field, std::int32_t fieldIndex, const ZynValue& value,
                  ZynSyntaxElement* child, Image& image) override;
  [[noreturn]] void throwParseFailure(const ZynVxField& field,
                                      const ZynRecoverableException& caught) override;
  bool nextUnread(const std::uint8_t* header, int encoding, ZynChainStep& step) override;

 private:
  std::int32_t headerInt(std::int32_t offset) const;
  ZynMessageContext* context() const;
  ZynValue expiryValue(std::int32_t expiry) const;
  ZynSyntaxElement* treeField(const ZynConstText& name);
  PropertyStatus copyFromTree(const ZynConstText& name, ZynSyntaxElement* target);
  PropertyStatus setField(ZynSyntaxElement* root, const ZynConstText& name, const ZynValue& value);
};
