// ZynValue: a host value, a kind and a valid flag.
//
// Contract:
// - Kinds with numbers: 1 boolean, 2 INTEGER (64-bit), 3 FLOAT, 4 DECIMAL (unused), 5
//   CHARACTER, 6 time, 7 GMT time, 8 date, 9 time stamp, 10 GMT time stamp, 11 interval,
//   12 byte array (BLOB). Kind 0 is the empty value (no kind, not valid); null(kind) is a
//   typed null (that kind, not valid).
// - An int is stored sign-extended (-1 stays -1); an unsigned 32-bit value stays positive.
// - checkType(kind) raises the recoverable ZynTypeException WOX2330 (inserts: the kind asked,
//   the kind held); checkValid raises the recoverable WOX2329 "Value not valid".
// - The typed accessors do no check: on a value of another kind, or an invalid one, they give
//   the zero of their kind (false, 0, 0.0, the empty text, 0001-01-01, 00:00:00, no bytes).
// - valueAsCharacter is the character form of any kind: decimal integers, "TRUE"/"FALSE",
//   the text itself, upper-case hexadecimal bytes, "YYYY-MM-DD", "HH:MM:SS.ffffff",
//   "YYYY-MM-DD HH:MM:SS.ffffff", intervals as seconds; a value that is not valid gives the
//   empty text.
// - Threads: a value is not locked: it is changed by one thread at a time. Copies share their
//   text and bytes (the bytes as a shared array that never changes), so copies may be used on
//   different threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZynString.hpp"
#include "ZynTime.hpp"

// Bytes as a source of BLOB values (pointer and length, copied when a value is made).
struct ZynByteArray {
  const std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  ZynByteArray() = default;
  ZynByteArray(const std::uint8_t* bytes, std::int32_t count) : data(bytes), length(count) {}
  ZynByteArray(const std::vector<std::uint8_t>& bytes)
      : data(bytes.data()), length(static_cast<std::int32_t>(bytes.size())) {}
};

class ZynValue {
 public:
  enum Kind : std::int32_t {
    None = 0,
    Boolean = 1,
    Integer = 2,
    Float = 3,
    Decimal = 4,
    Character = 5,
    Time = 6,
    GmtTime = 7,
    Date = 8,
    TimeStamp = 9,
    GmtTimeStamp = 10,
    Interval = 11,
    ByteArray = 12,
  };

  ZynValue() = default;
  static ZynValue null(Kind kind);

  // The simple kinds inline: parsers make one for every field they read.
  ZynValue(bool value) : iKind(Boolean), iValid(true), iBoolean(value) {}
  ZynValue(int value) : iKind(Integer), iValid(true), iInteger(value) {}
  ZynValue(long value) : iKind(Integer), iValid(true), iInteger(value) {}
  ZynValue(long long value)
      : iKind(Integer), iValid(true), iInteger(static_cast<std::int64_t>(value)) {}
  ZynValue(unsigned value)
      : iKind(Integer), iValid(true), iInteger(static_cast<std::int64_t>(value)) {}
  ZynValue(double value) : iKind(Float), iValid(true), iDouble(value) {}
  ZynValue(const ZynString& value) : iKind(Character), iValid(true), iText(value) {}
  ZynValue(ZynString&& value) : iKind(Character), iValid(true), iText(std::move(value)) {}
  ZynValue(const char16_t* value) : ZynValue(ZynString(value)) {}
  ZynValue(const ZynConstText& value) : ZynValue(ZynString(value)) {}
  ZynValue(const ZynByteArray& value);
  ZynValue(const ZynDate& value);
  ZynValue(const ZynTime& value);
  ZynValue(const ZynGmtTime& value);
  ZynValue(const ZynTimeStamp& value);
  ZynValue(const ZynGmtTimeStamp& value);
  ZynValue(const ZynInterval& value);

  Kind kind() const { return iKind; }
  bool isValid() const { return iValid; }
  void checkType(Kind kind) const;
  void checkValid() const;

  bool booleanValue() const;
  std::int64_t integerValue() const;
  double doubleValue() const;
  const ZynString& characterValue() const;
  ZynDate dateValue() const;
  ZynTime timeValue() const;  // the time of a time or GMT time
  ZynGmtTime gmtTimeValue() const;
  ZynTimeStamp timeStampValue() const;  // of a time stamp or GMT time stamp
  ZynGmtTimeStamp gmtTimeStampValue() const;
  ZynInterval intervalValue() const;
  const std::vector<std::uint8_t>& byteArrayValue() const;
  std::int32_t byteArrayLength() const {
    return static_cast<std::int32_t>(byteArrayValue().size());
  }

  ZynString valueAsCharacter() const;
  static const char* kindName(Kind kind);

  // The same kind, validity and contents.
  friend bool operator==(const ZynValue& a, const ZynValue& b);
  friend bool operator!=(const ZynValue& a, const ZynValue& b) { return !(a == b); }

 private:
  Kind iKind = None;
  bool iValid = false;
  bool iBoolean = false;
  std::int64_t iInteger = 0;
  double iDouble = 0.0;
  ZynString iText;
  std::shared_ptr<const std::vector<std::uint8_t>> iBytes;
  ZynTimeStamp iStamp;  // date, time and time-stamp kinds
  ZynInterval iInterval;
};
