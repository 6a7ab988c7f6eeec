// ZynVxtbhParser: the transaction-server bridge header (struct id "TBH "), 164 bytes in version
// 1 and 180 bytes in version 2, where four integers follow the version 1 fields.
//
// The refresh reads the Version word, so the header takes exactly its own length and the next
// parser starts where it ends; a Version below 2 is a version 1 header. A header stating version
// 2 in fewer than 180 bytes is refused like any short buffer. A branch whose Version is below 2
// is written in 164 bytes, one of version 2 or more (or without a Version) in 180.
#pragma once

#include "ZynVxBridgeHeaderParser.hpp"

class ZynVxtbhParser : public ZynVxBridgeHeaderParser {
 public:
  static constexpr std::int32_t kVersion1Length = 164;
  static constexpr std::int32_t kVersion2Length = 180;
  static constexpr std::int32_t kVersion1Elements = 32;
  static constexpr std::int32_t kVersion2Elements = 36;

  explicit ZynVxtbhParser(ZynMessageGroup* group);
  ~ZynVxtbhParser() override;

  void checkHeader(const std::uint8_t* header, std::int32_t length, int encoding) override;
  std::int32_t minimumLength() const override;
  std::int32_t elementCount() const override;
  void reset(bool flag) override;

  // The Version read by the latest refresh; 0 before any.
  std::int32_t headerVersion() const { return iHeaderVersion; }

  static ZynString className();
  static ZynString rootName();
  static const ZynVxHeaderLayout& headerLayout();

 protected:
  std::int32_t headerLength(const std::uint8_t* header, std::int32_t available,
                            int encoding) override;
  std::int32_t appendImage(ZynWriteBuffer& buffer, Image& image, ZynSyntaxElement* element,
                           int encoding, int ccsid) override;

 private:
  std::int32_t iHeaderVersion = 0;
};
