// ZynVxBridgeHeaderParser: what the two bridge headers share. The data after a bridge header is
// in the encoding and coded character set the header itself was read or written in, whatever its
// Encoding and CodedCharSetId fields say. So the parser hands on those of its latest refresh or
// write (the byte copy of an unchanged header included); a bridge header's layout takes the rule
// that a rebuilt header gets them in those two fields.
#pragma once

#include "ZynVxFixedHeader.hpp"

class ZynVxBridgeHeaderParser : public ZynVxFixedHeaderParser {
 public:
  ZynVxBridgeHeaderParser(ZynMessageGroup* group, const ZynVxHeaderLayout& layout);
  ~ZynVxBridgeHeaderParser() override;

  int refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                   const ZynMessageOptions& options, const ZynBuffer& buffer,
                                   int encoding, int ccsid) override;
  int refreshBitStreamFromElements(const ZynMessageOptions& options, ZynWriteBuffer& buffer,
                                   ZynSyntaxElement* element, int encoding, int ccsid) override;
  int nextParserEncoding() override;
  int nextParserCodedCharSetId() override;
  void reset(bool flag) override;
  // Its write also takes the coding it is written in, for what follows: always written through
  // it, so never told unread either.
  bool writesRefreshedBytes() const override { return false; }
  bool stepUnread(const ZynBuffer&, int, int, ZynChainStep&) override { return false; }

  // The encoding and coded character set id of the latest refresh or write; 0 before either.
  int ownEncoding() const { return iOwnEncoding; }
  int ownCodedCharSetId() const { return iOwnCcsid; }

 private:
  int iOwnEncoding = 0;
  int iOwnCcsid = 0;
};
