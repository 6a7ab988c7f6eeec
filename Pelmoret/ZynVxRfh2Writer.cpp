// The RFH2 parser's writer: the bytes that were parsed while the branch is unchanged, or the
// header built from the tree, its fixed part over the default one and its folders as mark-up.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ZynVxCommon.hpp"
#include "ZynVxRfh2Internal.hpp"

using ZynVxrfh2Internal::kKindBits;

namespace {

// Offsets of the fixed part's integers.
constexpr std::int32_t kVersionAt = 4, kStrucLengthAt = 8, kEncodingAt = 12, kCcsidAt = 16,
                       kFormatAt = 20, kFlagsAt = 28, kNameValueCcsidAt = 32;
// writeVxrfh2 turns these fields from host byte order to the output encoding. The format is absent
// because it holds characters, not an integer.
constexpr std::int32_t kIntegerFields[] = {kVersionAt, kStrucLengthAt, kEncodingAt,
                                           kCcsidAt,   kFlagsAt,       kNameValueCcsidAt};

// The record is a plain byte array, so the integer is copied out with memcpy instead of being read
// through a cast pointer. The value is taken to be in host byte order.
std::int32_t nativeAt(const std::uint8_t* record, std::int32_t offset) {
  std::int32_t value;
  std::memcpy(&value, record + offset, 4);
  return value;
}
void setNativeAt(std::uint8_t* record, std::int32_t offset, std::int32_t value) {
  std::memcpy(record + offset, &value, 4);
}

// What the writer makes of an element, by its type word without the top four flag bits.
enum class Kind { Untyped, Name, Value, Attribute, RawBytes };
// The raw bytes type is compared as a whole word first, because the mask below keeps just the kind
// bits and would lose what sets it apart.
Kind kindOf(const Element* e) {
  const std::uint32_t type = e->typeWithoutFlags();
  if (type == Element::RawBytesType) return Kind::RawBytes;
  switch (type & kKindBits) {
    case Element::NameType:
      return Kind::Name;
    case Element::ValueType:
      return Kind::Value;
    case Element::NameValueType:
      return Kind::Attribute;
    default:
      return Kind::Untyped;
  }
}

// The text with the five special characters as entities, appended to out as it is read.
void appendWithEntities(std::u16string& out, std::u16string_view text) {
  std::size_t run = 0;  // start of the characters not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::u16string_view entity;
    switch (text[i]) {
      case u'"':
        entity = u"&quot;";
        break;
      case u'&':
        entity = u"&amp;";
        break;
      case u'\'':
        entity = u"&apos;";
        break;
      case u'<':
        entity = u"&lt;";
        break;
      case u'>':
        entity = u"&gt;";
        break;
      default:
        // An ordinary character goes straight to the next turn of the loop, so the copying below
        // the switch runs for special characters alone.
        continue;
    }
    // For a<b the loop stops at i = 1, copies "a", adds the entity and sets run to 2. The append
    // after the loop then brings the "b".
    out.append(text.substr(run, i - run));
    out.append(entity);
    run = i + 1;
  }
  // If the last character was a special one, run equals the length, and substr gives an empty view
  // there instead of throwing.
  out.append(text.substr(run));
}

// The name goes out as it stands and the value with entities, so a double quote inside the value
// cannot end the attribute early.
void appendAttribute(std::u16string& out, Element* attribute) {
  out.append(attribute->name().view());
  out.append(u"=\"");
  appendWithEntities(out, attribute->actualValue().valueAsCharacter().view());
  out.push_back(u'"');
}

}  // namespace

// Each entity is four to six characters long and replaces one, so an equal length means nothing
// was replaced and the caller's text is left alone.
void ZynVxrfh2Parser::createStandardEntities(ZynString& text) {
  ZynTraceScope trace("ZynVxrfh2Parser::createStandardEntities", text.length());
  std::u16string out;
  out.reserve(static_cast<std::size_t>(text.length()));
  appendWithEntities(out, text.view());
  if (static_cast<std::int32_t>(out.size()) != text.length()) text = ZynString(out);
}

// Takes one of three routes: a copy of the parsed bytes, the mark-up of one element in folder
// mode, or a whole header made by writeVxrfh2. The buffer may already hold data; the result counts
// what this call appended.
int ZynVxrfh2Parser::refreshBitStreamFromElements(const ZynMessageOptions& options,
                                                  ZynWriteBuffer& buffer, Element* element,
                                                  int encoding, int ccsid) {
  static const char* const label = "ZynVxrfh2Parser::refreshBitStreamFromElements";
  ZynTraceScope trace(label, static_cast<const void*>(&options), static_cast<const void*>(&buffer),
                      static_cast<const void*>(element), encoding, ccsid);
  const bool folderMode = isFolderMode(options);
  if (!iOutputConverter || ccsid != iOutputCcsid) {
    iOutputConverter = ZynConverter::setCodepage(ccsid, 0);
    iOutputCcsid = ccsid;
  }
  // Folder mode writes no fixed part and needs neither text. Otherwise they are converted again
  // when the output converter is not the one they were made with.
  if (!folderMode && iOutputTextsConverter != iOutputConverter) {
    std::memset(iOutputStrucId, 0, sizeof iOutputStrucId);
    std::memset(iOutputFormat, 0, sizeof iOutputFormat);
    iOutputConverter->fromUnicodeAtMost(iOutputStrucId, 4, ZynString(u"RFH "), true, u'\0');
    iOutputConverter->fromUnicodeAtMost(iOutputFormat, 8, ZynString(u"        "), true, u'\0');
    iOutputTextsConverter = iOutputConverter;
  }
  iOutputEncoding = encoding;
  const std::uint32_t start = buffer.length();
  // The parsed bytes fit just the same request: the whole unchanged tree, in the same mode,
  // encoding and code page. If one of these differs, the bytes must be built from the elements.
  if (isRefreshed() && isUnchanged() && element == rootElement() && folderMode == iFolderMode &&
      (iHeader || iFolderMode) && encoding == this->encoding() && ccsid == codedCharSetId()) {
    const ZynBuffer& bytes = bitStream();
    buffer.reserve(bytes.length() + 1);
    buffer.append(bytes);
  } else if (folderMode) {
    // Folder mode has to start at an element that can open a tag, so a type with the value bit is
    // refused before anything is written.
    if (element->typeWithoutFlags() & Element::ValueType) {
      Element* root = rootElement();
      zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, M::InvalidTarget,
                             "Invalid target - must have a target syntax element of type NAME")
               << rootName() << static_cast<std::int64_t>(root->typeWithoutFlags())
               << root->value().valueAsCharacter());
    }
    std::u16string& text = iWriteText;
    text.clear();
    // Text collects in iWriteText and reaches the buffer early just where raw bytes interrupt it.
    // The moveText that follows brings over what is left; without it the closing tags would be
    // missing.
    appendElementToBuffer(text, element, buffer, ccsid, zynVxConverterByteOrder(encoding));
    moveText(buffer, text, ccsid, zynVxConverterByteOrder(encoding));
  } else {
    // The layers go from general to particular: the default record, then the two texts in the
    // output code page, then in writeVxrfh2 the fields found in the tree.
    std::uint8_t fixedPart[kFixedLength];
    std::memcpy(fixedPart, defaultVxrfh2(), sizeof fixedPart);
    std::memcpy(fixedPart, iOutputStrucId, sizeof iOutputStrucId);
    std::memcpy(fixedPart + kFormatAt, iOutputFormat, sizeof iOutputFormat);
    writeVxrfh2(fixedPart, buffer, element);
  }
  const int written = static_cast<int>(buffer.length() - start);
  trace.setResult(written);
  return written;
}

// Walks the children twice. The first pass puts the fixed fields into fixedPart in host byte
// order; the second writes each folder behind it with its own length word. The structure length is
// known last and is patched in at the end.
void ZynVxrfh2Parser::writeVxrfh2(std::uint8_t* fixedPart, ZynWriteBuffer& buffer,
                                  Element* element) {
  static const char* const label = "ZynVxrfh2Parser::writeVxrfh2";
  ZynTraceScope trace(label, static_cast<const void*>(element));
  // The fixed fields, wherever they stand among the folders; the last of a name counts.
  struct Field {
    const ZynConstText& name;
    std::int32_t offset;
  };
  static const Field fields[] = {
      {K::Vxrfh2Parser::version, kVersionAt},
      {K::Vxrfh2Parser::encoding, kEncodingAt},
      {K::Vxrfh2Parser::codedCharSetId, kCcsidAt},
      {K::Vxrfh2Parser::format, kFormatAt},
      {K::Vxrfh2Parser::flags, kFlagsAt},
      {K::Vxrfh2Parser::nameValueCCSID, kNameValueCcsidAt},
  };
  for (Element* child = element->firstChild(); child; child = child->nextSibling()) {
    if (kindOf(child) != Kind::Attribute) continue;
    const Field* field = nullptr;
    for (const Field& f : fields)
      if (child->name().view() == f.name.view()) {
        field = &f;
        break;
      }
    // A name-value child with another name is left out of the header, since the second pass skips
    // that kind too.
    if (!field) continue;
    // Declared outside the try block so that the handler can still report the value that was
    // refused.
    ZynValue value;
    try {
      value = child->actualValue();
      if (field->offset == kFormatAt) {
        value.checkType(ZynValue::Character);
        value.checkValid();
        iOutputConverter->fromUnicodeAtMost(fixedPart + kFormatAt, 8, value.characterValue(), true,
                                            u' ');
      } else {
        value.checkType(ZynValue::Integer);
        value.checkValid();
        // The cast keeps the low 32 bits of the wider value: -1 stays -1, and 4294967297 becomes
        // 1.
        setNativeAt(fixedPart, field->offset,
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integerValue())));
      }
    } catch (const ZynRecoverableException& caught) {
      zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::ExceptionWhilstWriting,
                             "Exception whilst writing field name")
               << rootName() << child->name() << value.valueAsCharacter() << caught);
    }
  }
  if (nativeAt(fixedPart, kEncodingAt) == 0)
    setNativeAt(fixedPart, kEncodingAt, ZynParser::iDefaultEncoding.load());
  const std::int32_t ccsid = nativeAt(fixedPart, kCcsidAt);
  if (ccsid == 0)
    setNativeAt(fixedPart, kCcsidAt, ZynParser::iDefaultCcsid.load());
  else if (ccsid == kZynVxInheritCcsid)
    setNativeAt(fixedPart, kCcsidAt, iOutputCcsid);
  // Must be read before the loop below changes the byte order in place. On a little-endian host
  // with big-endian output, 1208 (0x000004B8) would read back as 0xB8040000.
  const std::int32_t folderCcsid = nativeAt(fixedPart, kNameValueCcsidAt);
  for (std::int32_t offset : kIntegerFields)
    zynVxWriteInt32(fixedPart + offset, nativeAt(fixedPart, offset), iOutputEncoding);

  const std::uint32_t headerStart = buffer.length();
  buffer.append(fixedPart, kFixedLength);
  const int byteOrder = zynVxConverterByteOrder(iOutputEncoding);
  std::u16string& text = iWriteText;
  std::uint8_t word[4] = {};
  for (Element* child = element->firstChild(); child; child = child->nextSibling()) {
    const Kind kind = kindOf(child);
    if (kind != Kind::Name && kind != Kind::RawBytes) continue;
    const std::uint32_t lengthAt = buffer.length();
    // Holds the place of the length word. Whatever word contains now, zero or the previous
    // folder's length, is overwritten once this folder is complete.
    buffer.append(word, 4);
    const std::uint32_t dataStart = buffer.length();
    text.clear();
    appendElementToBuffer(text, child, buffer, folderCcsid, byteOrder);
    moveText(buffer, text, folderCcsid, byteOrder);
    // Pads the folder to a multiple of four bytes. Ten bytes take two one-byte blanks or a single
    // two-byte one; an odd length with two-byte blanks stays odd, so after three blanks the loop
    // gives up.
    for (int blanks = 0; (buffer.length() - dataStart) % 4 != 0; ++blanks) {
      if (blanks == 3) {
        zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, M::CannotAlign,
                               "Impossible to align this message using codepage ")
                 << folderCcsid);
      }
      moveText(buffer, u" ", folderCcsid, byteOrder);
    }
    // The length counts the folder's data and its blanks but not the length word: ten bytes and
    // two blanks give 12.
    zynVxWriteInt32(word, static_cast<std::int32_t>(buffer.length() - dataStart), iOutputEncoding);
    buffer.overwrite(lengthAt, word, 4);
  }
  zynVxWriteInt32(word, static_cast<std::int32_t>(buffer.length() - headerStart), iOutputEncoding);
  buffer.overwrite(headerStart + kStrucLengthAt, word, 4);
}

// Appends the mark-up of element and all below it to text. Raw bytes go straight to buffer, so on
// return part of the output may be in the buffer and the rest still in text, which the caller must
// move.
void ZynVxrfh2Parser::appendElementToBuffer(std::u16string& text, Element* element,
                                            ZynWriteBuffer& buffer, int ccsid, int byteOrder) {
  ZynTraceScope trace("ZynVxrfh2Parser::appendElementToBuffer", static_cast<const void*>(element),
                      ccsid, byteOrder);
  // Down to the first child written between the tags, on to the next sibling, and back up
  // through the parent links, so that the depth of the tree costs no stack.
  Element* at = element;
  for (;;) {
    Element* content = nullptr;
    switch (kindOf(at)) {
      case Kind::RawBytes: {
        // The text collected so far has to go out first, or the raw bytes would land ahead of the
        // mark-up that precedes them.
        moveText(buffer, text, ccsid, byteOrder);
        text.clear();
        const ZynValue value = at->actualValue();
        value.checkType(ZynValue::ByteArray);
        value.checkValid();
        const std::vector<std::uint8_t>& bytes = value.byteArrayValue();
        buffer.append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        break;
      }
      case Kind::Attribute:
        appendAttribute(text, at);
        break;
      case Kind::Value:
        appendWithEntities(text, at->actualValue().valueAsCharacter().view());
        break;
      case Kind::Name:
        text.push_back(u'<');
        text.append(at->name().view());
        // Attributes belong in the start tag wherever they stand among the children, so all
        // children are looked at here. The first one of another kind becomes the content.
        for (Element* c = at->firstChild(); c; c = c->nextSibling()) {
          if (kindOf(c) == Kind::Attribute) {
            text.push_back(u' ');
            appendAttribute(text, c);
          } else if (!content) {
            content = c;
          }
        }
        // A Name with nothing but attributes closes itself, as in <a x="1"/>. An untyped child
        // counts as content although it writes nothing, which gives <a></a>.
        text.append(content ? u">" : u"/>");
        break;
      case Kind::Untyped:
        break;
    }
    if (content) {
      at = content;
      continue;
    }
    // at is written: close every tag whose content ends with it.
    for (;;) {
      // Tested before any sibling is looked up, so the walk does not run on into the siblings of
      // the element it started from.
      if (at == element) return;
      Element* parent = at->parent();
      Element* next = at->nextSibling();
      while (next && kindOf(next) == Kind::Attribute) next = next->nextSibling();
      if (next) {
        at = next;
        break;
      }
      // In <a><b>x</b></a> the text x has no next sibling, so </b> is written and the walk climbs
      // to b. That has none either, so </a> follows and the walk ends at a.
      text.append(u"</");
      text.append(parent->name().view());
      text.push_back(u'>');
      at = parent;
    }
  }
}

// Converts text and appends it to the buffer. The converter is kept between calls and replaced
// when the code page or the byte order changes, as both decide the bytes.
void ZynVxrfh2Parser::moveText(ZynWriteBuffer& buffer, std::u16string_view text, int ccsid,
                               int byteOrder) {
  if (text.empty()) return;
  // 0 is the local code page, which is also what the host's converters give for it.
  if (!iTextConverter || ccsid != iTextCcsid || byteOrder != iTextByteOrder) {
    iTextConverter = ccsid == 0 ? ZynConverter::createLocalConverter()
                                : ZynConverter::setCodepage(ccsid, byteOrder);
    iTextCcsid = ccsid;
    iTextByteOrder = byteOrder;
  }
  iTextConverter->fromUnicode(buffer, ZynString(text));
}
