// The RFH2 parser's tokeniser: its scanning primitives over the character tables, and the steps
// that read one element and a whole run.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "ZynUtility.hpp"
#include "ZynVxRfh2Internal.hpp"

using ZynVxrfh2Internal::findUnit;
using ZynVxrfh2Internal::kBothFlags;
using ZynVxrfh2Internal::KnownNames;

namespace {

constexpr std::int32_t kContextUnits = 20;

// The tokeniser's classes of U+0000 to U+00FF in one table: the host's white space, name start
// and name continuation, with the punctuation names may hold besides. Characters above U+00FF
// are the host's to class.
enum : std::uint8_t { kSpace = 1, kBeginsName = 2, kContinuesName = 4 };
constexpr std::array<std::uint8_t, 256> tokenClasses() {
  const std::array<std::uint8_t, 256> host = zynCheckTable();
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c)
    table[c] =
        static_cast<std::uint8_t>((host[c] & 4 ? kSpace : 0) | (host[c] & 1 ? kBeginsName : 0) |
                                  (host[c] & 2 ? kContinuesName : 0));
  for (const char16_t c : {u'_', u':', u'$'}) table[c] |= kBeginsName | kContinuesName;
  for (const char16_t c : {u'-', u'.'}) table[c] |= kContinuesName;
  return table;
}
constexpr std::array<std::uint8_t, 256> kTokenClasses = tokenClasses();

// The white space of U+0000 to U+0020 as bits: nearly every unit tested is ASCII, and most of
// those lie above U+0020.
constexpr std::uint64_t asciiSpaceBits() {
  std::uint64_t bits = 0;
  for (int c = 0; c <= 0x20; ++c)
    if (kTokenClasses[static_cast<std::size_t>(c)] & kSpace) bits |= std::uint64_t{1} << c;
  return bits;
}
constexpr std::uint64_t kAsciiSpaceBits = asciiSpaceBits();
constexpr bool noSpaceFrom21To7F() {
  for (int c = 0x21; c < 0x80; ++c)
    if (kTokenClasses[static_cast<std::size_t>(c)] & kSpace) return false;
  return true;
}
static_assert(noSpaceFrom21To7F(), "isWhiteSpace takes no unit from U+0021 to U+007F for space");

[[gnu::always_inline]] inline bool isWhiteSpace(char16_t c) {
  if (c <= 0x20) return (kAsciiSpaceBits >> c) & 1;
  if (c < 0x80) return false;
  return c < 0x100 ? (kTokenClasses[c] & kSpace) != 0
                   : ZynUtility::checkCharacter(c, ZynUtility::WhiteSpace);
}
[[gnu::always_inline]] inline bool mayBeginName(char16_t c) {
  return c < 0x100 ? (kTokenClasses[c] & kBeginsName) != 0
                   : ZynUtility::checkCharacter(c, ZynUtility::NameStart);
}
[[gnu::always_inline]] inline bool mayContinueName(char16_t c) {
  return c < 0x100 ? (kTokenClasses[c] & kContinuesName) != 0
                   : ZynUtility::checkCharacter(c, ZynUtility::NameContinue);
}

// The classes of ASCII as nameEnd's vector test has them.
constexpr bool asciiContinuesName(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '-' && c <= ':' && c != '/') ||
         c == '_' || c == '$';
}
constexpr bool vectorTestMatchesTable() {
  for (int c = 0; c < 0x80; ++c)
    if (asciiContinuesName(c) != ((kTokenClasses[c] & kContinuesName) != 0)) return false;
  return true;
}
static_assert(vectorTestMatchesTable(), "nameEnd's vector test is the table's for ASCII");

// Whether name holds the units [from, to). Out of line, as the end tags a folder run does not
// know at once are few.
[[gnu::noinline]] bool sameUnits(const ZynString& name, const char16_t* from, const char16_t* to) {
  if (name.length() != to - from) return false;
  for (const char16_t* unit = name.data(); from != to; ++from, ++unit)
    if (*from != *unit) return false;
  return true;
}

// Whether the length units at p are those at units: eight of each compared at once when the name
// has at most eight and eightEach says both have eight to load, one by one otherwise.
[[gnu::always_inline]] inline bool sameUnitsAt(const char16_t* units, std::int32_t length,
                                               const char16_t* p, bool eightEach) {
#if defined(__SSE2__)
  if (length <= 8 && eightEach) {
    const __m128i same = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(units)));
    const unsigned wanted = (1u << (2 * length)) - 1;
    return (static_cast<unsigned>(_mm_movemask_epi8(same)) & wanted) == wanted;
  }
#endif
  for (std::int32_t i = 0; i < length; ++i)
    if (p[i] != units[i]) return false;
  return true;
}

// Past "name>" when the units from p are the name and '>' and the name scan would find that
// very name there (its first unit begins a name, each continues one); null otherwise. A name
// this parser made as a view of the text being read ([text, end)) passed that scan when it was
// made, so only its units are compared. Out of line: a folder run asks it only of the tags open
// when it began.
[[gnu::noinline]] const char16_t* closesTag(const ZynString& name, const char16_t* p,
                                            const char16_t* text, const char16_t* end) {
  const std::int32_t length = name.length();
  if (length == 0 || end - p <= length || p[length] != u'>') return nullptr;
  const char16_t* const units = name.data();
  const auto at = reinterpret_cast<std::uintptr_t>(units);
  const bool scanned =
      name.isBorrowed() && at >= reinterpret_cast<std::uintptr_t>(text) &&
      at + 2 * static_cast<std::uintptr_t>(length) <= reinterpret_cast<std::uintptr_t>(end);
  if (scanned) {
    if (!sameUnitsAt(units, length, p, end - p >= 8 && end - units >= 8)) return nullptr;
  } else {
    if (!mayBeginName(*p)) return nullptr;
    for (std::int32_t i = 0; i < length; ++i)
      if (p[i] != units[i] || !mayContinueName(p[i])) return nullptr;
  }
  return p + length + 1;
}

// The first unit at or after p that is not white space, or end.
[[gnu::always_inline]] inline const char16_t* skipSpaceFrom(const char16_t* p,
                                                            const char16_t* end) {
  while (p < end && isWhiteSpace(*p)) ++p;
  return p;
}

#if defined(__SSE2__)
// Units of x within [low, high], as all-ones lanes.
[[gnu::always_inline]] inline __m128i unitsWithin(__m128i x, char16_t low, char16_t high) {
  const __m128i offset = _mm_sub_epi16(x, _mm_set1_epi16(static_cast<short>(low)));
  return _mm_cmpeq_epi16(_mm_subs_epu16(offset, _mm_set1_epi16(static_cast<short>(high - low))),
                         _mm_setzero_si128());
}
#endif

// The first unit at or after p that may not continue a name, or end. Eight units at a time are
// tested against ASCII's name characters; a unit above U+007F stops the test and is classed
// alone. Out of line: a folder run scans only the names it meets for the first time (see
// KnownNames), and its loop then keeps no register for the test's constants.
[[gnu::noinline]] const char16_t* nameEnd(const char16_t* p, const char16_t* end) {
  for (;;) {
#if defined(__SSE2__)
    for (; end - p >= 8; p += 8) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i letter = unitsWithin(_mm_or_si128(x, _mm_set1_epi16(0x20)), u'a', u'z');
      const __m128i punctuationOrDigit =
          _mm_andnot_si128(_mm_cmpeq_epi16(x, _mm_set1_epi16(u'/')), unitsWithin(x, u'-', u':'));
      const __m128i other = _mm_or_si128(_mm_cmpeq_epi16(x, _mm_set1_epi16(u'_')),
                                         _mm_cmpeq_epi16(x, _mm_set1_epi16(u'$')));
      const int continues =
          _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, other), punctuationOrDigit));
      if (continues != 0xFFFF) {
        p += __builtin_ctz(static_cast<unsigned>(~continues)) >> 1;
        if (*p < 0x80) return p;  // an ASCII unit the test refused ends the name
        break;
      }
    }
#endif
    if (end - p < 8) {
      while (p < end && mayContinueName(*p)) ++p;
      return p;
    }
    if (!mayContinueName(*p)) return p;
    ++p;  // a unit above U+007F that continues the name
  }
}

// The units that end a name where a folder run looks for one and the scan would stop there: the
// white space up to U+0020 and, after a tag's name, '>' and '/', after an attribute's, '='. As
// bits of the units below U+0040, none of which continues a name.
constexpr std::uint64_t kEndsTagName =
    kAsciiSpaceBits | std::uint64_t{1} << u'>' | std::uint64_t{1} << u'/';
constexpr std::uint64_t kEndsAttributeName = kAsciiSpaceBits | std::uint64_t{1} << u'=';
constexpr bool endersEndNames(std::uint64_t bits) {
  for (int c = 0; c < 64; ++c)
    if ((bits >> c & 1) && (kTokenClasses[static_cast<std::size_t>(c)] & kContinuesName))
      return false;
  return true;
}
static_assert(endersEndNames(kEndsTagName | kEndsAttributeName), "a name ends at each of them");

}  // namespace

// The scanning primitives run for nearly every character: inline, with the loops in locals (the
// stores to the members would otherwise be made for every character) and the failures out of
// line.
[[gnu::always_inline]] inline void ZynVxrfh2Parser::advance(bool required) {
  ++iPosition;
  if (iPosition >= iFolderLength) {
    if (required) throwEndOfMessage();
    return;
  }
  iCurrentChar = iText[iPosition];
}

[[gnu::always_inline]] inline void ZynVxrfh2Parser::skipWhiteSpace(bool required) {
  if (iPosition < iFolderLength && isWhiteSpace(iCurrentChar)) skipWhiteSpaceRun();
  if (required && iPosition >= iFolderLength) throwEndOfMessage();
}

void ZynVxrfh2Parser::skipWhiteSpaceRun() {
  const char16_t* const text = iText;
  const std::int32_t length = iFolderLength;
  std::int32_t at = iPosition;
  char16_t c = iCurrentChar;
  while (at < length && isWhiteSpace(c)) {
    ++at;
    c = at < length ? text[at] : u'\0';
  }
  iPosition = at;
  iCurrentChar = c;
}

[[gnu::always_inline]] inline void ZynVxrfh2Parser::scanName(bool tag) {
  if (!mayBeginName(iCurrentChar))
    throwAtPosition(M::NameSyntax, "Syntax Error in RFH2 name", false);
  const char16_t* const text = iText;
  const std::int32_t length = iFolderLength;
  std::int32_t at = iPosition;
  while (at < length && mayContinueName(text[at])) ++at;
  iPosition = at;
  if (at >= length) {
    iCurrentChar = u'\0';
    throwEndOfMessage();
  }
  const char16_t c = iCurrentChar = text[at];
  const bool ends = isWhiteSpace(c) || (tag ? c == u'>' || c == u'/' : c == u'=');
  if (!ends) throwAtPosition(M::NameSyntax, "Syntax Error in RFH2 name", false);
}

[[gnu::always_inline]] inline void ZynVxrfh2Parser::goToTagNameEnd() {
  scanName(true);
}

[[gnu::always_inline]] inline void ZynVxrfh2Parser::goToAttributeNameEnd() {
  scanName(false);
}

void ZynVxrfh2Parser::goToTagEnd() {
  const char16_t* end = iText + iFolderLength;
  const char16_t* at = std::find(iText + iPosition, end, u'>');
  iPosition = static_cast<std::int32_t>(at - iText);
  if (at == end) {
    iCurrentChar = u'\0';
    throwEndOfMessage();
  }
  iCurrentChar = u'>';
  advance(false);
}

ZynString ZynVxrfh2Parser::beforeErrorString() const {
  const std::int32_t end = std::min(iPosition, iFolderLength);
  const std::int32_t start = std::max(0, end - kContextUnits);
  return ZynString(iText + start, end - start);
}

ZynString ZynVxrfh2Parser::afterErrorString() const {
  const std::int32_t start = std::min(iPosition, iFolderLength);
  const std::int32_t end = std::min(iFolderLength, start + kContextUnits);
  return ZynString(iText + start, end - start);
}

void ZynVxrfh2Parser::throwEndOfMessage() {
  zynThrow(ZYN_EXCEPTION(ZynParserException, this, "ZynVxrfh2Parser::parseNextElement",
                         M::EndOfMessage, "End of message encountered unexpectedly")
           << iPosition << beforeErrorString());
}

void ZynVxrfh2Parser::throwAtPosition(std::uint32_t number, const char* text, bool context) {
  ZynParserException e =
      ZYN_EXCEPTION(ZynParserException, this, "ZynVxrfh2Parser::parseNextElement", number, text);
  e << iPosition;
  if (context) e << beforeErrorString() << afterErrorString();
  zynThrow(e);
}

[[gnu::always_inline]] inline ZynSyntaxElement* ZynVxrfh2Parser::closeElement(Element* element) {
  element->setFlags(kBothFlags);
  return element == rootElement() ? nullptr : element->parent();
}

[[gnu::always_inline]] inline void ZynVxrfh2Parser::nameTag(Element* element, std::int32_t start,
                                                            std::int32_t length,
                                                            std::uint16_t hash) {
  element->parserSetType(Element::NameType);
  // The text stays with the parser while the element exists: the name is a view of it.
  element->setNameView(iText + start, length, hash);
  element->clearFlags(kBothFlags);
}

[[gnu::always_inline]] inline ZynSyntaxElement* ZynVxrfh2Parser::addTag(
    Maker& maker, Element* parent, const char16_t* name, std::int32_t length, std::uint16_t hash,
    Origin origin) {
  // The text stays with the parser while the element exists: the name is a view of it. A tag
  // has its children to come: neither flag.
  auto* element =
      maker.makeLastChild(parent, this,
                          ZynVxrfh2SyntaxElement::Made{Element::NameType, true, name, length, hash,
                                                       origin.initialWord, 0, 0, 0});
  parent->setFlags(Element::FirstChildParsed);
  return element;
}

[[gnu::always_inline]] inline ZynVxrfh2SyntaxElement* ZynVxrfh2Parser::addAttribute(
    Maker& maker, Element* parent, const char16_t* name, std::int32_t length, std::uint16_t hash,
    std::int32_t valueStart, std::int32_t valueLength, Origin origin) {
  return maker.makeLastChild(
      parent, this,
      ZynVxrfh2SyntaxElement::Made{Element::NameValueType | kBothFlags, true, name, length, hash,
                                   origin.rawWord, origin.textNumber, valueStart, valueLength});
}

[[gnu::always_inline]] inline ZynVxrfh2SyntaxElement* ZynVxrfh2Parser::addText(
    Maker& maker, Element* parent, std::int32_t start, std::int32_t length, Origin origin) {
  return maker.makeLastChild(
      parent, this,
      ZynVxrfh2SyntaxElement::Made{Element::ValueType | kBothFlags, false, nullptr, 0, 0,
                                   origin.rawWord, origin.textNumber, start, length});
}

void ZynVxrfh2Parser::parseNextElement(bool first) {
  ZynTraceScope trace("ZynVxrfh2Parser::parseNextElement", first, iPosition);
  Element* parent = iCurrentParent;
  if (!parent || iPosition >= iFolderLength) {
    iCurrentParent = nullptr;
    return;
  }
  std::int32_t textStart = iPosition;
  skipWhiteSpace(false);
  if (iPosition >= iFolderLength) {
    iCurrentParent = nullptr;
    return;
  }

  if (iInStartTag) {
    skipWhiteSpace(true);
    if (iCurrentChar == u'>') {
      iInStartTag = false;
      advance(true);
      textStart = iPosition;
    } else if (iCurrentChar == u'/') {
      advance(true);
      skipWhiteSpace(true);
      if (iCurrentChar != u'>')
        throwAtPosition(M::SlashWithoutGreater, "/ not followed by >", true);
      iInStartTag = false;
      advance(false);
      iCurrentParent = closeElement(parent);
      return;
    } else {
      const std::int32_t nameStart = iPosition;
      goToAttributeNameEnd();
      const std::int32_t nameLength = iPosition - nameStart;
      skipWhiteSpace(true);
      if (iCurrentChar != u'=') throwAtPosition(M::NoEquals, "No equals for attribute", true);
      advance(true);
      skipWhiteSpace(true);
      const char16_t quote = iCurrentChar;
      if (quote != u'"' && quote != u'\'')
        throwAtPosition(M::ValueNotQuoted, "Value must start with a single or double quote", true);
      advance(true);
      const std::int32_t valueStart = iPosition;
      const char16_t* end = iText + iFolderLength;
      const char16_t* close = std::find(iText + iPosition, end, quote);
      iPosition = static_cast<std::int32_t>(close - iText);
      if (close == end) throwEndOfMessage();
      iCurrentChar = quote;
      const std::int32_t valueLength = iPosition - valueStart;
      advance(true);  // the start tag must go on after the value
      skipWhiteSpace(true);
      Maker maker(elementPool(), this);
      ZynVxrfh2SyntaxElement* attribute =
          addAttribute(maker, parent, iText + nameStart, nameLength,
                       zynHash16(iText + nameStart, static_cast<std::size_t>(nameLength)),
                       valueStart, valueLength, origin());
      if (ZynLog::isTraceActive())
        ZynLog::trace("New attribute element created")
            << attribute->name() << ZynString(iText + valueStart, valueLength);
      iCurrentParent = parent;
      return;
    }
  }

  if (iCurrentChar != u'<') {
    if (parent == rootElement() && !iFolderMode)
      throwAtPosition(M::NestingIncomplete, "Folder nesting incomplete", false);
    const char16_t* end = iText + iFolderLength;
    const char16_t* open = std::find(iText + iPosition + 1, end, u'<');
    if (open == end) {
      iPosition = iFolderLength;  // text up to the end of the folder is dropped
      iCurrentParent = nullptr;
      return;
    }
    iPosition = static_cast<std::int32_t>(open - iText);
    iCurrentChar = u'<';
    Maker maker(elementPool(), this);
    ZynVxrfh2SyntaxElement* text =
        addText(maker, parent, textStart, iPosition - textStart, origin());
    if (ZynLog::isTraceActive())
      ZynLog::trace("New text element created")
          << static_cast<const void*>(text) << ZynString(iText + textStart, iPosition - textStart);
    iCurrentParent = parent;
    return;
  }

  advance(true);
  if (iCurrentChar == u'/') {
    advance(true);
    const std::int32_t nameStart = iPosition;
    goToTagNameEnd();
    // The root's present name may be a flow's: its end tag matches the name the parse gave it.
    const std::u16string_view open = parent == rootElement() ? iRootTag : parent->name().view();
    if (open !=
        std::u16string_view(iText + nameStart, static_cast<std::size_t>(iPosition - nameStart)))
      throwAtPosition(M::MismatchedTags, "Mismatched start/end tag names", true);
    // Only folder mode has a root of the folder's own tag; a folder's top level has no tag open.
    if (parent == rootElement() && !iFolderMode)
      throwAtPosition(M::NestingIncomplete, "Folder nesting incomplete", false);
    goToTagEnd();
    iCurrentParent = closeElement(parent);
    return;
  }

  const std::int32_t nameStart = iPosition;
  goToTagNameEnd();
  const std::int32_t nameLength = iPosition - nameStart;
  // "/>" right after the name closes the element; a '/' followed by anything else is passed
  // over and the start tag goes on.
  bool closed = false;
  if (iCurrentChar == u'/') {
    advance(true);
    skipWhiteSpace(true);
    closed = iCurrentChar == u'>';
  }
  const std::uint16_t hash = zynHash16(iText + nameStart, static_cast<std::size_t>(nameLength));
  Element* element = parent;
  if (first) {
    nameTag(element, nameStart, nameLength, hash);
    iRootTag = element->name().view();
  } else {
    Maker maker(elementPool(), this);
    element = addTag(maker, parent, iText + nameStart, nameLength, hash, origin());
  }
  if (ZynLog::isTraceActive())
    ZynLog::trace("New tag element created")
        << static_cast<const void*>(element) << element->name();
  iInStartTag = true;
  parent = element;
  if (closed) {
    parent = closeElement(element);
    iInStartTag = false;
    advance(false);
  }
  iCurrentParent = parent;
}

bool ZynVxrfh2Parser::onlySpaceLeft() const {
  const char16_t* const end = iText + iFolderLength;
  return skipSpaceFrom(iText + iPosition, end) == end;
}

void ZynVxrfh2Parser::parseFolderRun(bool started) {
  // Only inside a folder of a header, and only while nothing is traced: the run writes no trace
  // items of the steps it takes. A folder startFolderRun started is one.
  if (!started && (iParseState != InFolder || iFolderMode || !iHeader || ZynLog::isTraceActive()))
    return;
  // A long folder learns its few names at once and is read faster with a table of its own on the
  // stack, which nothing else can reach; a short one is read with the names of the messages
  // before.
  if (iFolderLength - iPosition > kOwnNamesFrom) {
    ZynVxrfh2KnownName own[kKnownNames];
    KnownNames::forget(own);
    runFolder(own);
  } else {
    runFolder(iKnownNames);
  }
}

[[gnu::always_inline]] inline void ZynVxrfh2Parser::runFolder(
    ZynVxrfh2KnownName (&knownNames)[kKnownNames]) {
  // parseNextElement's steps with the cursor in a local pointer (the current character is the
  // unit it points at, read when needed). A step that would end the folder, fail, or close the
  // root is not taken: the cursor goes back to where that step began and the step is left to
  // parseNextItem, which takes it (and fails or ends the folder) as it always does.
  const char16_t* const text = iText;
  const char16_t* const end = text + iFolderLength;
  Element* const root = rootElement();
  const char16_t* p = text + iPosition;
  bool inStartTag = iInStartTag;
  Element* parent = iCurrentParent;
  const Origin from = origin();
  KnownNames names(knownNames);
  Maker maker(elementPool(), this);
  // The tags this run opened that are open still: the innermost of those parent leads back to.
  std::size_t opened = 0;
  // Each step starts at one of two labels, as it starts inside a start tag or not; the step that
  // ends the one before knows which, so it goes there directly. What a step closes is never the
  // root (a step that would close it is left to parseNextItem), so closing gives the parent.
  const char16_t* stepAt = p;
  bool stepInStartTag = inStartTag;
  const char16_t* textStart = p;
  if (!parent) goto done;
  if (inStartTag) goto startTagStep;
  goto contentStep;

startTagStep:
  if (p >= end) goto done;
  stepAt = p;
  stepInStartTag = true;
  if (*p != u'>') {  // most start tags end right after the name
    p = skipSpaceFrom(p, end);
    if (p == end) goto undo;
  }
startTagAt:  // p before end at a unit that is not white space, where the step began or after it
  if (*p == u'>') {
    if (++p == end) goto undo;
    textStart = p;
    inStartTag = false;
    goto content;
  }
  if (*p == u'/') {
    if (parent == root || ++p == end) goto undo;
    p = skipSpaceFrom(p, end);
    if (p == end || *p != u'>') goto undo;
    inStartTag = false;
    ++p;
    goto closeParent;
  }
  {
    const char16_t* const nameStart = p;
    std::uint16_t hash;
    if (!names.find(p, end, kEndsAttributeName, p, hash)) {
      if (!mayBeginName(*p)) goto undo;
      p = nameEnd(p, end);
      if (p == end || !(*p == u'=' || isWhiteSpace(*p))) goto undo;
      hash = names.learn(nameStart, p, end);
    }
    const char16_t* const nameStop = p;
    if (*p != u'=') {
      p = skipSpaceFrom(p, end);
      if (p == end || *p != u'=') goto undo;
    }
    if (++p == end) goto undo;
    if (*p != u'"' && *p != u'\'') {  // most values are quoted right after the '='
      p = skipSpaceFrom(p, end);
      if (p == end || (*p != u'"' && *p != u'\'')) goto undo;
    }
    const char16_t quote = *p;
    if (++p == end) goto undo;
    const char16_t* const valueStart = p;
    p = findUnit(p, end, quote);
    if (p == end) goto undo;
    const char16_t* const valueStop = p;
    if (++p == end) goto undo;
    p = skipSpaceFrom(p, end);
    if (p == end) goto undo;
    const auto nameLength = static_cast<std::int32_t>(nameStop - nameStart);
    addAttribute(maker, parent, nameStart, nameLength, hash,
                 static_cast<std::int32_t>(valueStart - text),
                 static_cast<std::int32_t>(valueStop - valueStart), from);
    // The next step's white space is skipped already.
    stepAt = p;
    goto startTagAt;
  }

closeParent:  // p after the end of parent's tag
  // A tag taken out of the tree while it was being read has no parent to go back to: that step
  // is parseNextItem's, which ends the folder there.
  if (!parent->parent()) goto undo;
  parent->setFlags(kBothFlags);
  parent = parent->parent();
  if (opened) --opened;
contentStep:
  if (p >= end) goto done;
  stepAt = p;
  stepInStartTag = false;
  textStart = p;
  if (*p == u'<') goto content;  // most steps here: no white space to skip
  p = skipSpaceFrom(p, end);
  if (p == end) goto undo;
content:  // p before end; the step began at stepAt, its text at textStart
  if (*p != u'<') {
    if (parent == root) goto undo;
    p = findUnit(p + 1, end, u'<');
    if (p == end) goto undo;
    addText(maker, parent, static_cast<std::int32_t>(textStart - text),
            static_cast<std::int32_t>(p - textStart), from);
    goto contentStep;
  }
  if (++p == end) goto undo;
  if (*p == u'/') {
    if (++p == end) goto undo;
    if (opened) {
      // A tag this run opened: its name is a view of units the scan took from this text before
      // p (so eight load there when they do at p), and most end tags are that name and '>',
      // compared where they stand.
      const ZynString& name = parent->name();
      const std::int32_t length = name.length();
      if (end - p > length && p[length] == u'>' &&
          sameUnitsAt(name.data(), length, p, end - p >= 8)) {
        p += length + 1;
        goto closeParent;
      }
    } else if (parent != root) {
      // Most end tags are the open tag's name and '>': compared with that name where they
      // stand, the end is known without a scan for it.
      const char16_t* const close = closesTag(parent->name(), p, text, end);
      if (close) {
        p = close;
        goto closeParent;
      }
    }
    const char16_t* const nameStart = p;
    if (!mayBeginName(*p)) goto undo;
    p = nameEnd(p, end);
    if (p == end || !(isWhiteSpace(*p) || *p == u'>' || *p == u'/') || parent == root ||
        !sameUnits(parent->name(), nameStart, p))
      goto undo;
    p = findUnit(p, end, u'>');
    if (p == end) goto undo;
    ++p;
    goto closeParent;
  }
  {
    const char16_t* const nameStart = p;
    std::uint16_t hash;
    if (!names.find(p, end, kEndsTagName, p, hash)) {
      if (!mayBeginName(*p)) goto undo;
      p = nameEnd(p, end);
      if (p == end || !(isWhiteSpace(*p) || *p == u'>' || *p == u'/')) goto undo;
      hash = names.learn(nameStart, p, end);
    }
    const auto nameLength = static_cast<std::int32_t>(p - nameStart);
    bool closed = false;
    if (*p == u'/') {
      if (++p == end) goto undo;
      p = skipSpaceFrom(p, end);
      if (p == end) goto undo;
      closed = *p == u'>';
    }
    Element* element = addTag(maker, parent, nameStart, nameLength, hash, from);
    if (closed) {
      element->setFlags(kBothFlags);
      inStartTag = false;
      ++p;
      goto contentStep;
    }
    inStartTag = true;
    parent = element;
    ++opened;
    goto startTagStep;
  }

undo:
  p = stepAt;
  inStartTag = stepInStartTag;
done:
  // As the one-step path leaves it: the unit at the position; once at the end, the '>' of the
  // step that got there.
  if (p < end)
    iCurrentChar = *p;
  else if (p != text + iPosition)  // where the run began
    iCurrentChar = p[-1];
  iPosition = static_cast<std::int32_t>(p - text);
  iInStartTag = inStartTag;
  iCurrentParent = parent;
}
