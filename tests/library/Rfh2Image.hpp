// Version 2 rules-and-formatting header images for the tests, the fuzz seeds and the benchmark:
// the fixed part by hand, each folder text converted to the header's NameValueCCSID and padded
// with blanks to a multiple of four bytes, or folder bytes given as they are.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "ZynConverter.hpp"
#include "ZynString.hpp"

namespace test {

class Rfh2Image {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // A length that is what the parts add up to.
  static constexpr std::int64_t kCounted = INT64_MIN;

  // Integers in the byte order of encoding, StrucId and Format in ccsid, folders in
  // nameValueCcsid (UTF-16 in the byte order of encoding).
  explicit Rfh2Image(int encoding = 546, int ccsid = 1208, int nameValueCcsid = 1208)
      : iEncoding(encoding), iCcsid(ccsid), iNameValueCcsid(nameValueCcsid) {}

  Rfh2Image& version(std::int32_t v) {
    iVersion = v;
    return *this;
  }
  Rfh2Image& format(const std::u16string& f) {
    iFormat = f;
    return *this;
  }
  Rfh2Image& flags(std::int32_t f) {
    iFlags = f;
    return *this;
  }
  Rfh2Image& nextCoding(std::int32_t encoding, std::int32_t ccsid) {
    iNextEncoding = encoding;
    iNextCcsid = ccsid;
    return *this;
  }
  // A StrucLength other than the one the parts add up to.
  Rfh2Image& strucLength(std::int32_t length) {
    iStrucLength = length;
    return *this;
  }
  // A folder holding text, padded with blanks (or with U+0000, which the reader drops).
  Rfh2Image& folder(const std::u16string& text, bool padWithNul = false) {
    Bytes data = encode(text);
    const Bytes blank = encode(padWithNul ? std::u16string(1, u'\0') : u" ");
    while (data.size() % 4 != 0) data.insert(data.end(), blank.begin(), blank.end());
    return folderBytes(data);
  }
  // A folder of these bytes; its length word holds their count unless told otherwise.
  Rfh2Image& folderBytes(const Bytes& data, std::int64_t lengthWord = kCounted) {
    int32(iFolders,
          static_cast<std::int32_t>(lengthWord == kCounted ? static_cast<std::int64_t>(data.size())
                                                           : lengthWord));
    iFolders.insert(iFolders.end(), data.begin(), data.end());
    return *this;
  }
  // Bytes after the last folder (inside StrucLength).
  Rfh2Image& raw(const Bytes& data) {
    iFolders.insert(iFolders.end(), data.begin(), data.end());
    return *this;
  }

  Bytes bytes() const {
    Bytes out;
    const Bytes id = text(u"RFH ", 4, u' ');
    out.insert(out.end(), id.begin(), id.end());
    int32(out, iVersion);
    int32(out, iStrucLength != kCounted ? static_cast<std::int32_t>(iStrucLength)
                                        : 36 + static_cast<std::int32_t>(iFolders.size()));
    int32(out, iNextEncoding);
    int32(out, iNextCcsid);
    const Bytes format = text(iFormat, 8, u' ');
    out.insert(out.end(), format.begin(), format.end());
    int32(out, iFlags);
    int32(out, iNameValueCcsid);
    out.insert(out.end(), iFolders.begin(), iFolders.end());
    return out;
  }

  // Text in the folders' coded character set.
  Bytes encode(const std::u16string& text) const {
    const std::string bytes =
        ZynConverter::setCodepage(iNameValueCcsid, byteOrder())->fromUnicode(ZynString(text));
    return Bytes(bytes.begin(), bytes.end());
  }

 private:
  int byteOrder() const { return (iEncoding & 0xF) == 1 ? 1 : (iEncoding & 0xF) == 2 ? -1 : 0; }
  void int32(Bytes& out, std::int32_t value) const {
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    const bool little = (iEncoding & 0xF) == 2;
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (little ? 8 * i : 8 * (3 - i))));
  }
  Bytes text(const std::u16string& t, int width, char16_t pad) const {
    Bytes field(static_cast<std::size_t>(width), 0);
    ZynConverter::setCodepage(iCcsid, 0)->fromUnicodeAtMost(field.data(), width, ZynString(t), true,
                                                            pad);
    return field;
  }

  int iEncoding;
  int iCcsid;
  int iNameValueCcsid;
  std::int32_t iVersion = 2;
  std::u16string iFormat = u"VXSTR";
  std::int32_t iFlags = 0;
  std::int32_t iNextEncoding = 546;
  std::int32_t iNextCcsid = 1208;
  std::int64_t iStrucLength = kCounted;
  Bytes iFolders;
};

}  // namespace test
