// The RFH2 parser's element: where its raw value lies in the folder text it was read from,
// and the value decoded from there, entities included, when first read.
#include <cstring>
#include <string>
#include <string_view>

#include "ZynVxRfh2Internal.hpp"

using ZynVxrfh2Internal::findUnit;
using ZynVxrfh2Internal::isNameElement;
using ZynVxrfh2Internal::isValueElement;
using ZynVxrfh2Internal::kBothFlags;
using ZynVxrfh2Internal::kKindBits;

namespace {

// The text takes in the ampersand and the semicolon, so its size is the number of units the
// decoding steps over.
struct Entity {
  std::u16string_view text;
  char16_t character;
};
// In the order they are tried.
constexpr Entity kEntities[] = {
    {u"&quot;", u'"'}, {u"&apos;", u'\''}, {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'},
};

}  // namespace

// A new field that makes the element larger stops the build here.
static_assert(sizeof(ZynVxrfh2SyntaxElement) == sizeof(ZynSyntaxElement) + 16,
              "the element's own fields take sixteen bytes");

ZynVxrfh2Parser* ZynVxrfh2SyntaxElement::rfh2Parser() const {
  // The parser's pool is the only maker of this class.
  return static_cast<ZynVxrfh2Parser*>(parser());
}

// Sets the folder index together with the Initial state, using index 0 when there is no parser
// yet. iFolderText is not reset: actualValue has it used only in state Raw, and setLazyValue
// writes it whenever it sets that state.
void ZynVxrfh2SyntaxElement::initialize() {
  ZynSyntaxElement::initialize();
  const ZynVxrfh2Parser* owner = rfh2Parser();
  iFolderWord =
      folderWord(owner ? static_cast<std::uint32_t>(owner->currentFolderIndex()) : 0, Initial);
  iValueStart = iValueLength = 0;
}

// Notes only where the value lies, in UTF-16 units; nothing is copied or decoded until actualValue
// asks. The number of the folder text is taken now, so that a later read goes back to the text
// these positions belong to.
[[gnu::always_inline]] inline void ZynVxrfh2SyntaxElement::setLazyValue(std::int32_t start,
                                                                        std::int32_t length) {
  iValueStart = start;
  iValueLength = length;
  setValueState(Raw);
  iFolderText = rfh2Parser()->keptFolderTextNumber();
}

void ZynVxrfh2SyntaxElement::calculateActualValue() {
  const ZynString* const folderText = rfh2Parser()->keptFolderText(iFolderText);
  const std::u16string_view text = folderText ? folderText->view() : std::u16string_view();
  const std::size_t start = static_cast<std::size_t>(iValueStart);
  const std::size_t end = start + static_cast<std::size_t>(iValueLength);
  // The signs are tested as well because a negative number turns into a huge one in the casts
  // above. A value may end exactly at the end of the text: start 10 and length 5 pass with 15
  // units and throw with 14.
  if (iValueStart < 0 || iValueLength < 0 || end > text.size()) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr,
                           "ZynVxrfh2SyntaxElement::calculateActualValue",
                           ZynHostMessages::InvalidIndex, "Invalid index")
             << iValueStart + iValueLength << static_cast<std::int32_t>(text.size()));
  }
  // An '&' is looked for within the value only, not on through the rest of the folder text;
  // eight units at a time, as the tokeniser looks.
  const auto nextAmpersand = [&text, end](std::size_t from) {
    // Gives end when there is no ampersand, which is what the tests of amp against end rely on.
    return static_cast<std::size_t>(findUnit(text.data() + from, text.data() + end, u'&') -
                                    text.data());
  };
  std::size_t amp = nextAmpersand(start);
  if (amp >= end) {
    // Most values: the text's own units, made into the value in place.
    setStoredValue(ZynValue(folderText->sharedSubstring(iValueStart, iValueLength)),
                   rfh2Parser()->elementPool());
    setValueState(Computed);
    return;
  }
  // For the six units a&lt;b, "a" is copied, the four units of the entity become "<", and the tail
  // "b" follows, giving a<b. An entity shrinks to one unit, so the reserved raw length is enough.
  std::u16string out;
  out.reserve(end - start);
  std::size_t at = start;
  while (amp < end) {
    out.append(text.substr(at, amp - at));
    const Entity* match = nullptr;
    for (const Entity& entity : kEntities)
      if (text.compare(amp, entity.text.size(), entity.text) == 0) {
        match = &entity;
        break;
      }
    // Only the five entities of the table are known; a numeric one such as &#65; throws too.
    // Nothing has been stored by then, so the element stays Raw and the next read tries again.
    if (!match) {
      zynThrow(ZYN_EXCEPTION(ZynParserException, nullptr,
                             "ZynVxrfh2SyntaxElement::calculateActualValue", M::UnrecognisedEntity,
                             "Unrecognised entity substitution")
               << ZynString(K::Vxrfh2Parser::rootElementName));
    }
    out.push_back(match->character);
    // The search goes on behind the entity, so a decoded ampersand is not read again: &amp;lt;
    // gives &lt; and not <.
    at = amp + match->text.size();
    amp = at < end ? nextAmpersand(at) : end;
  }
  if (at < end) out.append(text.substr(at, end - at));
  setStoredValue(ZynValue(ZynString(std::move(out))), rfh2Parser()->elementPool());
  setValueState(Computed);
}

ZynValue ZynVxrfh2SyntaxElement::actualValue() {
  if (valueState() == Raw) calculateActualValue();
  return storedValue();
}

// Computed keeps a raw value still waiting from being decoded over the new one.
void ZynVxrfh2SyntaxElement::setActualValue(const ZynValue& value) {
  ZynSyntaxElement::setActualValue(value);
  setValueState(Computed);
}

ZynValue ZynVxrfh2SyntaxElement::value() {
  bool simple = false;
  return tagValue(false, simple);
}

ZynValue ZynVxrfh2SyntaxElement::simpleValue(bool& isSimple) {
  return tagValue(true, isSimple);
}

// An element with the value bit answers with its own value, even if it has the name bit too. A
// name element's value is put together from its children on each call and stored through the base
// class, which leaves out the Computed marking of this class's setter.
ZynValue ZynVxrfh2SyntaxElement::tagValue(bool simpleRules, bool& isSimple) {
  const std::uint32_t type = typeWithoutFlags();
  if (type & ValueType) {
    isSimple = true;
    return actualValue();
  }
  if (!(type & NameType)) {
    isSimple = false;
    ZynSyntaxElement::setActualValue(ZynValue());
    return storedValue();
  }
  const auto counts = [simpleRules](const Element* c) {
    return !simpleRules || !(c->typeWithoutFlags() & IgnoredBySimpleValue);
  };
  Element* first = firstChild();
  if (!simpleRules) {
    if (!first) {
      ZynSyntaxElement::setActualValue(ZynValue());
      return storedValue();
    }
    // A single text is the tag's value as it stands.
    if (!first->nextSibling() && isValueElement(first)) return first->actualValue();
  } else {
    Element* only = nullptr;
    int counted = 0;
    // Two are enough to know that there is not exactly one.
    for (Element* c = first; c && counted < 2; c = c->nextSibling())
      if (counts(c)) {
        only = c;
        ++counted;
      }
    // With children that are all ignored, the code goes on to the loop below and gives an empty
    // string that is not simple.
    if (counted == 0 && !first) {
      isSimple = true;
      ZynSyntaxElement::setActualValue(ZynValue());
      return storedValue();
    }
    if (counted == 1 && isValueElement(only)) {
      isSimple = true;
      return only->actualValue();
    }
  }
  ZynString text(u"");
  bool sawTag = false;
  bool sawText = false;
  for (Element* c = first; c; c = c->nextSibling()) {
    if (!counts(c)) continue;
    // The children "ab", a tag and "cd" give "abcd", not simple; without the tag the same text is
    // simple. The tag's own content is not added.
    if (isValueElement(c)) {
      text.append(c->actualValue().valueAsCharacter());
      sawText = true;
    } else if (isNameElement(c)) {
      sawTag = true;
    }
  }
  isSimple = sawText && !sawTag;
  ZynSyntaxElement::setActualValue(ZynValue(text));
  return storedValue();
}

// Leaves the tag with one text to write to: the first is kept, later ones are detached, and child
// tags stay where they are.
ZynSyntaxElement* ZynVxrfh2SyntaxElement::valueChild() {
  Element* result = nullptr;
  for (Element* c = firstChild(); c;) {
    Element* next = c->nextSibling();  // asked while c is still in place
    if (isValueElement(c)) {
      if (!result)
        result = c;
      else
        c->detach();
    }
    c = next;
  }
  return result ? result : createLastChild();
}

void ZynVxrfh2SyntaxElement::setValue(const ZynValue& value) {
  const std::uint32_t type = typeWithoutFlags();
  if ((type & kKindBits) == NameType) {
    valueChild()->setValue(value);
    return;
  }
  // Checked before anything is stored, so a value of the wrong type leaves the element as it was.
  if (type == RawBytesType) {
    value.checkValid();
    value.checkType(ZynValue::ByteArray);
  }
  ZynSyntaxElement::setActualValue(value);
  setValueState(Computed);
  // The parser's setter: the change is marked below, the element above the header's root too.
  if ((type & 0x00FFFFFFu) == 0) parserSetType(type | ValueType);
  ZynParser* owner = parser();
  // Skipped once the parser counts as changed, so a run of updates does not walk to the root each
  // time.
  if (owner && owner->isUnchanged()) {
    const Element* root = owner->rootElement();
    if (root && root->parent() && root->parent()->parser()) root->parent()->parser()->setChanged();
    owner->setChanged();
  }
}

ZynString ZynVxrfh2SyntaxElement::asLogString() {
  ZynString text(1024, u'\0');
  text.append(ZynString(u"ZynRfh2SyntaxElement state follows..."));
  text.append(ZynString(u"iFolderDataIndex='") + zynIntToWcs(folderDataIndex()) + ZynString(u"' "));
  // Decoding or replacing the value does not clear this position, so it has to be read along with
  // the state that follows.
  text.append(ZynString(u"iValueStart='") + zynIntToWcs(iValueStart) + ZynString(u"' "));
  text.append(ZynString(u"iValueState='") + zynIntToWcs(valueState()) + ZynString(u"' "));
  text.append(ZynString(u"Base class state follows..."));
  text.append(ZynSyntaxElement::asLogString());
  text.append(ZynString(u"... end of base class state..."));
  text.append(ZynString(u"... end of ZynXmlSyntaxElement state"));
  return text;
}
