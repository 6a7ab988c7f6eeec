/*
 * Implements a UTF-16 string whose copies can share one body, with conversions to and from UTF-8,
 * integers and hexadecimal text. Editing goes through mutableBody, which first gives the string a
 * body of its own, and then through sync, since the edit may have moved or resized the text. A
 * null string, with no data pointer, is kept distinct from an empty one. Positions and counts out
 * of range are mostly clamped, while at() throws.
 */
#include "ZynString.hpp"

#include <limits>

#include "ZynException.hpp"

ZynString::ZynString(const char16_t* text)
    : ZynString(text ? std::u16string_view(text) : std::u16string_view()) {
  if (!text) {
    // The delegated constructor has built an empty body. It is dropped here, so that null text
    // gives a null string and not an empty one.
    iBody.reset();
    iData = nullptr;
    iLength = 0;
  }
}

// The length is not checked: it must not be negative, and text must have that many units.
ZynString::ZynString(const char16_t* text, std::int32_t length)
    : ZynString(std::u16string_view(text, static_cast<std::size_t>(length))) {}

ZynString::ZynString(std::u16string_view text) : iBody(std::make_shared<std::u16string>(text)) {
  sync();
}

ZynString::ZynString(std::u16string&& text)
    : iBody(std::make_shared<std::u16string>(std::move(text))) {
  sync();
}

// Gives a borrowed string storage of its own; a null one stays null. As the method is noexcept, a
// failed allocation ends the program.
void ZynString::ownCopy() noexcept {
  iBorrowed = false;
  if (!iData) return;
  iBody = std::make_shared<std::u16string>(iData, static_cast<std::size_t>(iLength));
  sync();
}

ZynString::ZynString(std::int32_t count, char16_t unit)
    : iBody(
          std::make_shared<std::u16string>(static_cast<std::size_t>(count < 0 ? 0 : count), unit)) {
  sync();
}

ZynString ZynString::fromAscii(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Each byte becomes one unit. The step through unsigned char stops sign extension: 0xE9 gives
  // 0x00E9, not 0xFFE9.
  for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return ZynString(out);
}

ZynString ZynString::fromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // These defaults stand when no branch below fits, as for a stray continuation byte or a
    // sequence cut off by the end: one U+FFFD is written and one byte is skipped.
    char32_t cp = 0xFFFD;
    std::size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
      // For C3 A9 this is 3 << 6 | 0x29, or U+00E9.
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      n = 2;
    } else if ((c >> 4) == 0xE && i + 2 < text.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      n = 3;
    } else if ((c >> 3) == 0x1E && i + 3 < text.size()) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
      n = 4;
    }
    if (cp >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed. U+1F600 leaves 0xF600, whose upper bits 0x3D
      // give D83D and whose lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return ZynString(out);
}

std::string ZynString::toUtf8() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(iLength));
  for (std::int32_t i = 0; i < iLength; ++i) {
    char32_t cp = iData[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < iLength && iData[i + 1] >= 0xDC00 &&
        iData[i + 1] < 0xE000) {
      // Joins a pair again: D83D DE00 gives 0x10000 + 0xF400 + 0x200, or U+1F600. The extra step
      // of i skips the second half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (iData[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // U+1F600 comes out as F0 9F 98 80.
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

char16_t ZynString::at(std::int32_t index) const {
  if (index < 0 || index >= iLength) {
    ZynRecoverableException e(nullptr, __FILE__, __LINE__, "ZynString::at",
                              ZynLog::iDefaultLogSource, ZynHostMessages::InvalidIndex,
                              "Invalid index");
    e << index << iLength;
    zynThrow(e);
  }
  return iData[index];
}

// A negative start counts as 0; a start at or past the end finds nothing and gives -1.
std::int32_t ZynString::find(char16_t unit, std::int32_t from) const {
  for (std::int32_t i = from < 0 ? 0 : from; i < iLength; ++i)
    if (iData[i] == unit) return i;
  return -1;
}

ZynString ZynString::substring(std::int32_t start, std::int32_t count) const {
  if (start < 0) start = 0;
  if (start > iLength) start = iLength;
  // A negative count means up to the end. Comparing with what is left avoids a sum that could
  // overflow: start 4 and count 10 in a string of 6 units give the last 2.
  if (count < 0 || count > iLength - start) count = iLength - start;
  return ZynString(view().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}

// Shares the body instead of copying, so even a short part keeps the whole body alive. A borrowed
// string is copied, as it has no body that could keep its text alive.
ZynString ZynString::sharedSubstring(std::int32_t start, std::int32_t count) const {
  if (start < 0) start = 0;
  if (start > iLength) start = iLength;
  if (count < 0 || count > iLength - start) count = iLength - start;
  if (iBorrowed || !iData) return substring(start, count);
  ZynString part;
  part.iBody = iBody;  // none for a constant's storage, which lives for ever
  part.iData = iData + start;
  part.iLength = count;
  return part;
}

// Returns a body that no other string shares and that holds exactly this string's text. The caller
// must call sync() after its edit: until then iData may point to storage that has been replaced.
// The capacity is a hint, and 0 asks for no extra room.
std::u16string& ZynString::mutableBody(std::int32_t capacity) {
  iBorrowed = false;  // a borrowed string has no body: the test below copies it
  // A part of a body (sharedSubstring) is copied too, even when it is the body's last holder.
  if (!iBody || iBody.use_count() > 1 || iData != iBody->data() ||
      static_cast<std::size_t>(iLength) != iBody->size()) {
    auto body = std::make_shared<std::u16string>();
    body->reserve(static_cast<std::size_t>(capacity > iLength ? capacity : iLength));
    body->assign(data(), static_cast<std::size_t>(iLength));
    iBody = std::move(body);
  } else if (capacity > 0) {
    iBody->reserve(static_cast<std::size_t>(capacity));
  }
  return *iBody;
}

void ZynString::reserve(std::int32_t capacity) {
  mutableBody(capacity);
  sync();
}

ZynString& ZynString::append(char16_t unit) {
  mutableBody(0).push_back(unit);
  sync();
  return *this;
}

ZynString& ZynString::append(const ZynString& text) {
  // Hold the other body while appending: text may be this string.
  const ZynString keep = text;
  return append(keep.data(), keep.length());
}

ZynString& ZynString::append(const char16_t* text, std::int32_t length) {
  if (length <= 0) {
    // Appending nothing still turns a null string into an empty one.
    if (!iData) *this = ZynString(u"");
    return *this;
  }
  // Copied first, since text may point into this string's own storage, which mutableBody or the
  // append can move.
  const std::u16string copy(text, static_cast<std::size_t>(length));
  mutableBody(iLength + length).append(copy);
  sync();
  return *this;
}

ZynString& ZynString::insert(std::int32_t position, const ZynString& text) {
  // The copy keeps the text intact when a string is inserted into itself.
  const std::u16string copy(text.view());
  if (position < 0) position = 0;
  if (position > iLength) position = iLength;
  mutableBody(iLength + text.length()).insert(static_cast<std::size_t>(position), copy);
  sync();
  return *this;
}

ZynString& ZynString::replace(std::int32_t position, std::int32_t count, const ZynString& text) {
  const std::u16string copy(text.view());
  if (position < 0) position = 0;
  if (position > iLength) position = iLength;
  // A negative or too large count replaces everything from position to the end; a count of 0 makes
  // this an insertion.
  if (count < 0 || count > iLength - position) count = iLength - position;
  mutableBody(0).replace(static_cast<std::size_t>(position), static_cast<std::size_t>(count), copy);
  sync();
  return *this;
}

void ZynString::truncate(std::int32_t length) {
  if (length < 0) length = 0;
  // Only shortens. Returning here also spares a shared body from being copied when nothing would
  // change.
  if (length >= iLength) return;
  mutableBody(0).resize(static_cast<std::size_t>(length));
  sync();
}

void ZynString::clear() {
  // A null string stays null, because its length is 0 already.
  truncate(0);
}

// Reads leading blanks and tabs, one optional sign and then digits up to the first other
// character. Text without digits gives 0, and values out of range are held at the nearest 32-bit
// limit.
std::int32_t zynWcsToInt(const char16_t* text, std::int32_t count) {
  std::int32_t i = 0;
  while (i < count && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < count && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  std::int64_t value = 0;
  for (; i < count && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Stops before the 64-bit value can overflow. The 1 lets 2147483648 through, which is in range
    // once negated; 99999999999 stops at ten digits and gives 2147483647.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) break;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::int32_t zynWcsToInt(const ZynString& text) {
  return zynWcsToInt(text.data(), text.length());
}

ZynString zynIntToWcs(std::int64_t value) {
  return ZynString::fromAscii(std::to_string(value));
}

ZynString convertBinaryToHexString(const std::uint8_t* bytes, std::int32_t length) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  // Two digits for each byte, upper half first: 0x3F gives 3F. A length of 0 or less gives an
  // empty string without reading bytes.
  std::u16string out(static_cast<std::size_t>(length > 0 ? length : 0) * 2, u'0');
  for (std::size_t i = 0; i < out.size() / 2; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return ZynString(std::move(out));
}
