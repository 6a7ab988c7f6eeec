// ZynString: the host's 16-bit text.
//
// Contract:
// - Holds UTF-16 code units (char16_t). Copies share one body through an atomic reference
//   count; a change to a shared body copies it first, so copies are independent values.
// - A string built from a ZynConstText (the host's name constants) points at the constant's
//   storage and allocates nothing until it is changed.
// - The null string (default constructed) is distinct from the empty string "" but compares
//   equal to it; isNull tells them apart (the read cursor answers the null string).
// - Equality is the same length and the same code units: no case folding, no trimming.
//   Less-than is lexicographic over code units.
// - hash16 is the host's 16-bit name hash (FNV-1a over the units, folded to 16 bits); it is
//   constexpr so that name constants carry their hash.
// - Narrow text: fromAscii/fromUtf8 build a string; toUtf8 renders one for logs and tools.
// - A borrowed string (borrow) views text that its maker keeps alive for as long as that string
//   object: it holds no body and counts nothing. Only that object depends on the text: a copy
//   or a move of it takes a body of its own, and a change to it copies first.
// - sharedSubstring is a part of the string that shares its body (no copy; the whole body stays
//   alive while the part does); substring always copies. A part of a borrowed string is a copy.
// - refillBody lets whoever holds a string alone change its body in place (a maker that fills
//   the same room text after text): it refuses, and does nothing, while any other string holds
//   that body, when the string views only a part of it, and when it has none of its own.
// - Threads: one ZynString object is not locked: it is changed by one thread at a time and read
//   by others only while no one changes it. Distinct objects may be used on different threads
//   even when they share a body: the count is atomic, and a change copies the body first while
//   it is shared. Strings built from a ZynConstText share only constant storage.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

constexpr std::uint16_t zynHash16(const char16_t* data, std::size_t length) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < length; ++i) {
    h ^= static_cast<std::uint16_t>(data[i]);
    h *= 16777619u;
  }
  return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFFu));
}

// A text constant with its hash, constant-initialised so that it is safe to use from any
// static object at load.
struct ZynConstText {
  const char16_t* data;
  std::int32_t length;
  std::uint16_t hash;

  template <std::size_t N>
  constexpr ZynConstText(const char16_t (&literal)[N])
      : data(literal), length(static_cast<std::int32_t>(N - 1)), hash(zynHash16(literal, N - 1)) {}
  constexpr std::u16string_view view() const {
    return std::u16string_view(data, static_cast<std::size_t>(length));
  }
};

class ZynString {
 public:
  ZynString() = default;  // the null string
  ZynString(const char16_t* text);
  ZynString(const char16_t* text, std::int32_t length);
  ZynString(std::u16string_view text);
  ZynString(const std::u16string& text) : ZynString(std::u16string_view(text)) {}
  ZynString(const ZynConstText& constant) : iData(constant.data), iLength(constant.length) {}
  // A string of count copies of unit (the sized fill).
  ZynString(std::int32_t count, char16_t unit);

  // The text of a string built elsewhere, taken without a copy.
  explicit ZynString(std::u16string&& text);

  ZynString(const ZynString& other)
      : iBody(other.iBody), iData(other.iData), iLength(other.iLength) {
    if (other.iBorrowed) ownCopy();
  }
  // A move leaves the source null: its view must not outlive the body it gave away.
  ZynString(ZynString&& other) noexcept
      : iBody(std::move(other.iBody)),
        iData(std::exchange(other.iData, nullptr)),
        iLength(std::exchange(other.iLength, 0)) {
    if (std::exchange(other.iBorrowed, false)) ownCopy();
  }
  ZynString& operator=(const ZynString& other) {
    if (this != &other) {
      iBody = other.iBody;
      iData = other.iData;
      iLength = other.iLength;
      iBorrowed = false;
      if (other.iBorrowed) ownCopy();
    }
    return *this;
  }
  ZynString& operator=(ZynString&& other) noexcept {
    if (this != &other) {
      iBody = std::move(other.iBody);
      iData = std::exchange(other.iData, nullptr);
      iLength = std::exchange(other.iLength, 0);
      iBorrowed = false;
      if (std::exchange(other.iBorrowed, false)) ownCopy();
    }
    return *this;
  }

  // Makes this object a view of length units at text, which the caller keeps alive and
  // unchanged for as long as this object views it (see the contract above).
  void borrow(const char16_t* text, std::int32_t length) {
    iBody.reset();
    iData = text;
    iLength = length;
    iBorrowed = true;
  }
  bool isBorrowed() const { return iBorrowed; }
  // True when the string holds a body, its own or shared: only then does its end release
  // anything (a borrowed string, the null string and a constant's text hold none).
  bool holdsBody() const { return iBody != nullptr; }

  static ZynString fromAscii(std::string_view text);
  static ZynString fromUtf8(std::string_view text);
  std::string toUtf8() const;

  bool isNull() const { return iData == nullptr; }
  bool isEmpty() const { return iLength == 0; }
  std::int32_t length() const { return iLength; }
  const char16_t* data() const { return iData ? iData : u""; }
  char16_t operator[](std::int32_t index) const { return iData[index]; }
  char16_t at(std::int32_t index) const;  // WOX2114 on a bad index
  std::u16string_view view() const {
    return std::u16string_view(data(), static_cast<std::size_t>(iLength));
  }
  std::uint16_t hash() const { return zynHash16(data(), static_cast<std::size_t>(iLength)); }

  // Position of the first unit equal to unit at or after from, or -1.
  std::int32_t find(char16_t unit, std::int32_t from = 0) const;
  ZynString substring(std::int32_t start, std::int32_t count = -1) const;
  // The same part, sharing this string's body (see the contract above).
  ZynString sharedSubstring(std::int32_t start, std::int32_t count = -1) const;

  void reserve(std::int32_t capacity);
  ZynString& append(char16_t unit);
  ZynString& append(const ZynString& text);
  ZynString& append(const char16_t* text, std::int32_t length);
  ZynString& operator+=(const ZynString& text) { return append(text); }
  ZynString& operator+=(char16_t unit) { return append(unit); }
  ZynString& insert(std::int32_t position, const ZynString& text);
  ZynString& replace(std::int32_t position, std::int32_t count, const ZynString& text);
  void truncate(std::int32_t length);
  void clear();

  // fill(body) changes the text of the body that this string alone holds and views whole, and
  // the string then views all of it; false, and nothing done, otherwise (see the contract).
  template <class Fill>
  bool refillBody(Fill&& fill) {
    if (!iBody || iBody.use_count() != 1 || iData != iBody->data() ||
        static_cast<std::size_t>(iLength) != iBody->size())
      return false;
    fill(*iBody);
    sync();
    return true;
  }

  // True when two copies share one body (for tests of the sharing contract).
  bool sharesBodyWith(const ZynString& other) const { return iData == other.iData; }

  // Copies of one text (a name assigned from another, compared with it message after message)
  // are told equal by their units' address, without a pass over the units.
  friend bool operator==(const ZynString& a, const ZynString& b) {
    return a.iLength == b.iLength && (a.iData == b.iData || a.view() == b.view());
  }
  friend bool operator!=(const ZynString& a, const ZynString& b) { return !(a == b); }
  friend bool operator<(const ZynString& a, const ZynString& b) { return a.view() < b.view(); }
  friend ZynString operator+(ZynString a, const ZynString& b) { return a.append(b); }

 private:
  // Makes the body unique and able to hold capacity units.
  std::u16string& mutableBody(std::int32_t capacity);
  // The view of the whole body, after a change of it. Inline: a refill of the same room ends
  // with it for every message.
  void sync() {
    iData = iBody->data();
    iLength = static_cast<std::int32_t>(iBody->size());
  }
  // A copy of the viewed text as this string's own body (noexcept callers: an allocation that
  // fails ends the process, as it would for any text).
  void ownCopy() noexcept;

  std::shared_ptr<std::u16string> iBody;
  const char16_t* iData = nullptr;
  std::int32_t iLength = 0;
  bool iBorrowed = false;  // in the room the length leaves, so the string stays 32 bytes
};

// The decimal number written in the first count characters: optional blanks, an optional sign,
// then digits; it stops at the first non-digit (no digits give 0) and saturates at the 32-bit
// limits.
std::int32_t zynWcsToInt(const char16_t* text, std::int32_t count);
std::int32_t zynWcsToInt(const ZynString& text);
// The decimal digits of the number, without leading zeros; a negative number has a '-'.
ZynString zynIntToWcs(std::int64_t value);
// Two upper-case hexadecimal digits per byte.
ZynString convertBinaryToHexString(const std::uint8_t* bytes, std::int32_t length);
