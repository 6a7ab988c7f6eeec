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
// - Storage: a value holds only what its kind needs (one storage that every kind shares), so
//   that an element's value costs 40 bytes; a value of the simple kinds, and the empty value,
//   are built, copied and destroyed without a call.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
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

  // Provided, so that a ZynValue() is not zero-filled first: a value of no kind stores nothing.
  ZynValue() {}
  static ZynValue null(Kind kind);
  ZynValue(const ZynValue& other) : iKind(other.iKind), iValid(other.iValid) {
    if (holdsObject(iKind))
      copyObject(other);
    else
      copyPlain(other);
  }
  ZynValue(ZynValue&& other) noexcept : iKind(other.iKind), iValid(other.iValid) {
    if (holdsObject(iKind))
      moveObject(std::move(other));
    else
      copyPlain(other);
  }
  ZynValue& operator=(const ZynValue& other);
  ZynValue& operator=(ZynValue&& other) noexcept;
  ~ZynValue() {
    if (holdsObject(iKind)) destroyObject();
  }

  // The simple kinds inline: parsers make one for every field they read.
  ZynValue(bool value) : iKind(Boolean), iValid(true), iStorage(value) {}
  ZynValue(int value) : iKind(Integer), iValid(true), iStorage(std::int64_t{value}) {}
  ZynValue(long value) : iKind(Integer), iValid(true), iStorage(static_cast<std::int64_t>(value)) {}
  ZynValue(long long value)
      : iKind(Integer), iValid(true), iStorage(static_cast<std::int64_t>(value)) {}
  ZynValue(unsigned value)
      : iKind(Integer), iValid(true), iStorage(static_cast<std::int64_t>(value)) {}
  ZynValue(double value) : iKind(Float), iValid(true), iStorage(value) {}
  ZynValue(const ZynString& value) : iKind(Character), iValid(true), iStorage(Unset{}) {
    new (&iStorage.text) ZynString(value);
  }
  ZynValue(ZynString&& value) : iKind(Character), iValid(true), iStorage(Unset{}) {
    new (&iStorage.text) ZynString(std::move(value));
  }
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
  // True when the value holds a text or bytes: the kinds whose end releases something.
  bool holdsTextOrBytes() const { return holdsObject(iKind); }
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
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  // The kinds whose storage is an object with a destructor: the text and the bytes.
  static bool holdsObject(Kind kind) { return kind == Character || kind == ByteArray; }
  void copyObject(const ZynValue& other);
  void moveObject(ZynValue&& other) noexcept;
  void destroyObject() noexcept;
  // The storage of a fresh value of the kind: the zero of its kind.
  void constructEmpty(Kind kind);
  // A simple kind's storage copied by its own members: a value just made has stored them one
  // by one, and a load of all 32 bytes would wait for those stores to reach the cache (a wide
  // load is not forwarded from narrower stores), which cost a parser's field more than the rest
  // of its move.
  void copyPlain(const ZynValue& other) {
    switch (other.iKind) {
      case Boolean:
        iStorage.boolean = other.iStorage.boolean;
        break;
      case Integer:
      case Float:
        iStorage.integer = other.iStorage.integer;
        break;
      case Time:
      case GmtTime:
      case Date:
      case TimeStamp:
      case GmtTimeStamp:
        new (&iStorage.stamp) ZynTimeStamp(other.iStorage.stamp);
        break;
      case Interval:
        new (&iStorage.interval) ZynInterval(other.iStorage.interval);
        break;
      default:  // nothing stored
        break;
    }
  }

  // The storage as whole words.
  struct Plain {
    std::uint64_t words[4];
  };
  struct Unset {};
  // A value stores the member of its kind alone, and no other word of its storage is read
  // (copyPlain, copyObject): the kinds with no member of their own (None, a Decimal, which holds
  // none) leave it as it is, so that a parser's element, whose value most often stays None, is
  // made without a store to it.
  union Storage {
    Storage() {}
    explicit Storage(bool value) : boolean(value) {}
    explicit Storage(std::int64_t value) : integer(value) {}
    explicit Storage(double value) : real(value) {}
    explicit Storage(Unset) {}  // for the member built in place next
    ~Storage() {}
    Plain plain;
    bool boolean;
    std::int64_t integer;
    double real;
    ZynString text;
    Bytes bytes;
    ZynTimeStamp stamp;  // date, time and time-stamp kinds
    ZynInterval interval;
  };
  static_assert(sizeof(ZynString) <= sizeof(Plain) && sizeof(Bytes) <= sizeof(Plain) &&
                    sizeof(ZynTimeStamp) <= sizeof(Plain) && sizeof(ZynInterval) <= sizeof(Plain),
                "every kind fits the shared storage");

  Kind iKind = None;
  bool iValid = false;
  Storage iStorage;
};
