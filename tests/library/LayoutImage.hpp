// A header image made from a parser's own layout table: every field gets a value of its kind that
// reads back as itself, so one builder serves every fixed-layout header (tests and benchmarks).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZynConverter.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxFixedHeader.hpp"

namespace test {

// An encoding and a coded character set.
struct Coding {
  int encoding;
  int ccsid;
};

// Values of an image built from the layout: Encoding 785, CodedCharSetId 1208, Version 2,
// Format "VXSTR", StrucLength the layout's length, every other integer and text its own value.
class Image {
 public:
  Image(const ZynVxHeaderLayout& layout, Coding coding) : iLayout(layout), iCoding(coding) {}

  // The field of this name gets another value of its kind.
  Image& changing(const ZynString& name) {
    iChanged = name;
    return *this;
  }
  // The integer field of this name holds value.
  Image& with(const ZynConstText& name, std::int32_t value) {
    iIntegers.emplace_back(name.view(), value);
    return *this;
  }
  // Encoding and CodedCharSetId hold these.
  Image& codedAs(Coding coding) {
    return with(*iLayout.encodingName, coding.encoding)
        .with(*iLayout.codedCharSetIdName, coding.ccsid);
  }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(iLayout.length), 0);
    ZynConverterCPP* converter = ZynConverter::setCodepage(iCoding.ccsid, 0);
    for (std::int32_t i = 0; i < iLayout.fieldCount; ++i) {
      const ZynVxField& f = iLayout.fields[i];
      std::uint8_t* at = out.data() + f.offset;
      switch (f.kind) {
        case ZynVxField::Integer:
          zynVxWriteInt32(at, integer(i, f),
                          iLayout.has(ZynVxHeaderLayout::kIntegersLittleEndian)
                              ? kZynVxNativeEncoding
                              : iCoding.encoding);
          break;
        case ZynVxField::Characters:
        case ZynVxField::Date:  // a text that makes no date or time reads back as itself
        case ZynVxField::GmtTime:
        case ZynVxField::Time:
          converter->fromUnicodeAtMost(at, f.width, text(i, f), true, f.name ? f.pad : u'\0');
          break;
        case ZynVxField::Bytes:
          for (std::int32_t b = 0; b < f.width; ++b)
            at[b] = static_cast<std::uint8_t>(i * 16 + b + (isChanged(f) ? 1 : 0));
          break;
        case ZynVxField::Custom:
          break;
      }
    }
    return out;
  }

  bool isChanged(const ZynVxField& f) const {
    return f.name && !iChanged.isNull() && f.name->view() == iChanged.view();
  }
  std::int32_t integer(std::int32_t index, const ZynVxField& f) const {
    if (!f.name) return f.offset == 8 ? iLayout.length : 0;  // StrucLength, or a locator
    for (const auto& [name, value] : iIntegers)
      if (name == f.name->view()) return value;
    if (f.name->view() == iLayout.encodingName->view()) return 785;
    if (f.name->view() == iLayout.codedCharSetIdName->view()) return 1208;
    if (f.name->view() == ZynVxConstants::VxwihParser::version.view()) return 2;
    return 10 + index + (isChanged(f) ? 100 : 0);
  }
  ZynString text(std::int32_t index, const ZynVxField& f) const {
    if (!f.name) return ZynString(iLayout.structId, 4);
    if (f.name->view() == iLayout.formatName->view())
      return ZynString(isChanged(f) ? u"VXNEW" : u"VXSTR");
    std::u16string t = u"T" + std::u16string(1, static_cast<char16_t>(u'a' + index % 26));
    if (isChanged(f)) t += u"x";
    return ZynString(t.substr(0, static_cast<std::size_t>(f.width)));
  }

 private:
  const ZynVxHeaderLayout& iLayout;
  Coding iCoding;
  ZynString iChanged;
  std::vector<std::pair<std::u16string_view, std::int32_t>> iIntegers;
};

}  // namespace test
