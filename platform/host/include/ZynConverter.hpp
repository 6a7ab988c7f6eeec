// Code-page converters, behind ICU (ucnv).
//
// Contract:
// - ZynConverter::setCodepage(ccsid, byteOrder) gives the converter shared by the process for
//   that pair; it is never freed, and callers never free it.
// - Coded character sets: a ccsid is mapped to ICU's "ibm-<ccsid>" table, except 1208 (UTF-8),
//   1200, 1201, 13488 and 17584 (UTF-16), 819 (ISO-8859-1) and 1252 (windows-1252). 0 and -2
//   mean the local code page (the process has no queue-manager or inherited code page of its
//   own to stand for them). An unknown ccsid raises ZynConversionException (WOX2334).
// - Byte order (UTF-16 only; ignored elsewhere): 1 big-endian, -1 little-endian, 0 big-endian.
//   UTF-16 is written without a byte-order mark.
// - The local code page and the compiler's literal code page are UTF-8 (1208) here.
// - A byte sequence or a character that cannot be converted raises ZynConversionException
//   (WOX2333); nothing is substituted.
// - Pad flag: on reading (toUnicode, toUnicodeAtMost), true removes trailing pad characters
//   from the result; false keeps everything. On writing, true fills the rest of the field with
//   the pad character in the target code page (a pad that does not fit whole leaves zero
//   bytes); false leaves the rest of the field as it was.
// - Cutting to a width never splits a character: the text stops at the last whole character.
// - A code page of one byte per character without shift states, and the ASCII part of UTF-8,
//   convert through tables read from ICU once per converter: a text all of whose bytes or
//   characters are in the table converts without ICU, to the same result; any other goes
//   through ICU (and fails there as it would). toUnicodeByTable is that table alone: the units
//   of bytes all in the table, one a byte (what toUnicodeAtMost gives for them, without the
//   U+0000), and false for any others, which are then for the other calls to convert.
// - Threads: setCodepage and the local and compiler converters may be asked for from any thread
//   at once (the registry is locked). A converter object holds only constant fields and is
//   shared by every thread: each thread converts through ICU converters of its own, opened on
//   its first conversion in that code page and closed when the thread ends (a conversion after
//   that, from a late destructor, opens a temporary one).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ZynString.hpp"

class ZynWriteBuffer;
class ZynConverterCPP;

class ZynConverter {
 public:
  virtual ~ZynConverter() = default;

  static ZynConverterCPP* setCodepage(std::int32_t ccsid, std::int32_t byteOrder);
  static ZynConverterCPP* createLocalConverter();
  static ZynConverterCPP* createCompilerConverter();
  static constexpr std::int32_t localCcsid() { return 1208; }
  static ZynString localToUnicode(const char* text);
  static ZynString localToUnicode(const char* text, std::int32_t length);
  static std::string unicodeToLocal(const ZynString& text);

  std::int32_t ccsid() const { return iCcsid; }
  std::int32_t byteOrder() const { return iByteOrder; }
  virtual std::int32_t maxBytesPerCharacter() const = 0;

  // The text of count bytes.
  virtual ZynString toUnicode(const std::uint8_t* bytes, std::int32_t count, bool pad = false,
                              char16_t padCharacter = u' ') const = 0;
  ZynString toUnicode(const std::string& bytes) const {
    return toUnicode(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<std::int32_t>(bytes.size()));
  }
  // Converts count bytes into destination, at most capacity - 1 units, and puts a U+0000 after
  // them; returns the number of units (before the U+0000).
  virtual std::int32_t toUnicodeAtMost(char16_t* destination, std::int32_t capacity,
                                       const std::uint8_t* bytes, std::int32_t count, bool pad,
                                       char16_t padCharacter) const = 0;

  // The text converted into a fixed field of length bytes; length gives back the bytes the
  // text took (before padding).
  virtual void fromUnicode(std::uint8_t* field, std::int32_t& length, const ZynString& text,
                           bool pad, char16_t padCharacter) const = 0;
  // The text converted, whole.
  virtual std::string fromUnicode(const ZynString& text) const = 0;
  // The text converted and appended to a write buffer (no padding); returns the bytes appended.
  virtual std::int32_t fromUnicode(ZynWriteBuffer& buffer, const ZynString& text) const = 0;
  // The text converted into width bytes, cut and padded as the pad flag says; returns the bytes
  // the text took (before padding).
  virtual std::int32_t fromUnicodeAtMost(std::uint8_t* destination, std::int32_t width,
                                         const ZynString& text, bool pad,
                                         char16_t padCharacter) const = 0;

 protected:
  ZynConverter(std::int32_t ccsid, std::int32_t byteOrder) : iCcsid(ccsid), iByteOrder(byteOrder) {}

 private:
  std::int32_t iCcsid;
  std::int32_t iByteOrder;
};

// The ICU-backed converter that setCodepage hands out.
class ZynConverterCPP : public ZynConverter {
 public:
  ZynConverterCPP(std::int32_t ccsid, std::int32_t byteOrder, std::string icuName);
  ~ZynConverterCPP() override;

  const std::string& icuName() const { return iIcuName; }
  std::int32_t maxBytesPerCharacter() const override { return iMaxBytes; }
  ZynString toUnicode(const std::uint8_t* bytes, std::int32_t count, bool pad = false,
                      char16_t padCharacter = u' ') const override;
  using ZynConverter::toUnicode;
  std::int32_t toUnicodeAtMost(char16_t* destination, std::int32_t capacity,
                               const std::uint8_t* bytes, std::int32_t count, bool pad,
                               char16_t padCharacter) const override;
  void fromUnicode(std::uint8_t* field, std::int32_t& length, const ZynString& text, bool pad,
                   char16_t padCharacter) const override;
  std::string fromUnicode(const ZynString& text) const override;
  // Converts count bytes into count units through the table (see the contract above); false,
  // with units partly written, when a byte is not in it. Not virtual: a parser converting many
  // short fields asks it first.
  bool toUnicodeByTable(char16_t* units, const std::uint8_t* bytes, std::int32_t count) const {
    return tableDecodesInto(units, bytes, count);
  }
  std::int32_t fromUnicode(ZynWriteBuffer& buffer, const ZynString& text) const override;
  std::int32_t fromUnicodeAtMost(std::uint8_t* destination, std::int32_t width,
                                 const ZynString& text, bool pad,
                                 char16_t padCharacter) const override;

 private:
  // The table conversions: false when a byte or character is not in the table.
  bool tableDecodes(const std::uint8_t* bytes, std::int32_t count) const;
  bool tableEncodes(const char16_t* units, std::int32_t count) const;
  // Decodes count bytes into units through the table; false, with units partly written, when a
  // byte is not in it.
  bool tableDecodesInto(char16_t* units, const std::uint8_t* bytes, std::int32_t count) const;

  std::string iIcuName;
  std::int32_t iMaxBytes = 1;
  // The table of a single-byte code page or of UTF-8's ASCII part; empty for any other.
  bool iTabled = false;
  bool iAsciiAsIs = false;  // every byte below 0x80 is in the table as the character itself
  std::array<char16_t, 256> iUnitOfByte{};
  std::array<bool, 256> iByteDecodes{};
  std::array<std::int16_t, 256> iByteOfUnit{};  // for characters below U+0100; -1 for none
};
