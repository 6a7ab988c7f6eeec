/*
 * Turns a PCF message into an element tree and back. Reading is lazy: refreshElementsFromBitStream
 * checks the whole message and resets the cursor, and then each parse callback makes parseNextItem
 * add children to the root, first the header fields and then one parameter structure at a time.
 * The parse state, offset and parameter counter carry the position between those calls, and the
 * structure readers rely on the counts and lengths checked beforehand. Writing either copies the
 * unchanged bytes or walks the children, collecting the parameter structures apart from the header
 * until their number is known.
 */
#include "ZynVxPcfParser.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <string>

#include "ZynException.hpp"
#include "ZynVxBranchHelpers.hpp"
#include "ZynVxCommon.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

using Element = ZynSyntaxElement;
using C = ZynVxConstants::VxpcfParser;

namespace {

// Kept apart from the next number: this one is for a type that cannot stand in a parameter, the
// next for a type that is valid but not handled here.
constexpr std::uint32_t kWrongParameterType = zynMessageNumber(ZynSeverity::Error, 6121);
constexpr std::uint32_t kUnhandledParameterType = zynMessageNumber(ZynSeverity::Error, 6122);

constexpr int kTypeAndName = 6;
// The string-list elements that any message may make, however short it is.
constexpr std::int64_t kListStringFloor = 4096;
// States 0 to 6 are also the indexes into kHeaderFields, so this number must stay equal to the
// count of rows there, and fieldNames must keep one more entry than that.
constexpr int kParameterState = 7;
constexpr int kCompleteState = 8;
// What the host base asks for; its pool never gives less than its own element.
constexpr int kElementSize = 100;

// The header's fields in tree order, with where they lie.
struct HeaderField {
  // Reading uses the offset into the raw bytes, and writing uses the member pointer into a VXCFH;
  // both must name the same field.
  const ZynConstText* name;
  std::int32_t offset;
  std::int32_t VXCFH::*member;
};
// StrucLength and ParameterCount have no row, so they never become elements. The writer sets the
// first to a constant and counts the second itself.
const HeaderField kHeaderFields[] = {
    {&C::iTypeName, offsetof(VXCFH, Type), &VXCFH::Type},
    {&C::iVersionName, offsetof(VXCFH, Version), &VXCFH::Version},
    {&C::iCommandName, offsetof(VXCFH, Command), &VXCFH::Command},
    {&C::iMsgSeqNumberName, offsetof(VXCFH, MsgSeqNumber), &VXCFH::MsgSeqNumber},
    {&C::iControlName, offsetof(VXCFH, Control), &VXCFH::Control},
    {&C::iCompCodeName, offsetof(VXCFH, CompCode), &VXCFH::CompCode},
    {&C::iReasonName, offsetof(VXCFH, Reason), &VXCFH::Reason},
};
constexpr std::int32_t kParameterCountOffset = offsetof(VXCFH, ParameterCount);

// WOX5902's field name by parse state: the seven header fields, then every parameter structure.
using FieldNames = std::array<ZynString, 8>;

// Built by the first call, on whichever thread; every later call sees it complete.
const FieldNames& fieldNames() {
  static const FieldNames names{ZynString(C::iTypeName),    ZynString(C::iVersionName),
                                ZynString(C::iCommandName), ZynString(C::iMsgSeqNumberName),
                                ZynString(C::iControlName), ZynString(C::iCompCodeName),
                                ZynString(C::iReasonName),  ZynString(u"Parameter")};
  return names;
}

// The smallest multiple of 4 not below n.
std::int64_t padded(std::int64_t n) {
  // For lengths of zero or more: 5 gives 8 / 4 * 4 = 8, 8 gives 11 / 4 * 4 = 8, and 0 stays 0.
  return (n + 3) / 4 * 4;
}

// Keeps the low 32 bits and drops the rest without an error: 4294967295 becomes -1, and 4294967297
// becomes 1.
std::int32_t low32(const ZynValue& value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integerValue()));
}

// The value, refused (recoverable) unless it is a valid value of the kind.
ZynValue checked(ZynValue value, ZynValue::Kind kind) {
  value.checkType(kind);
  value.checkValid();
  return value;
}

}  // namespace

ZynVxpcfParser::ZynVxpcfParser(ZynMessageGroup* group) : ZynParser(group, kElementSize) {
  ZynTraceScope trace("ZynVxpcfParser::ZynVxpcfParser", static_cast<const void*>(group));
  // Builds the shared name table now, so that the error path of parseNextItem finds it ready.
  fieldNames();
}

ZynVxpcfParser::~ZynVxpcfParser() = default;

ZynString ZynVxpcfParser::className() {
  return ZynString(C::parserClassName);
}

ZynString ZynVxpcfParser::rootName() {
  return ZynString(C::rootElementName);
}

const ZynString& ZynVxpcfParser::parserGroupName() const {
  return parserClass();
}
const ZynString& ZynVxpcfParser::parserDomainName() const {
  return parserClass();
}
const ZynString& ZynVxpcfParser::parserClass() const {
  // Static because the three methods above and here return a reference, which must outlive the
  // call.
  static const ZynString name(C::parserClassName);
  return name;
}

void ZynVxpcfParser::initializeInner() {
  ZynTraceScope trace("ZynVxpcfParser::initializeInner");
  ZynParser::initializeInner();
  zynVxCreateRoot(*this, C::rootElementName);
  iParseState = 0;
}

// Each of the three paths ends in a throw. The callers depend on that: one goes on to index a
// table with the type, and the other has no value to return.
void ZynVxpcfParser::refuseType(const char* label, std::int32_t type) {
  if (type == VXCFT_COMMAND || type == VXCFT_RESPONSE) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, kWrongParameterType,
                           "Command and Response are only valid for Command Type, not Parameter "
                           "Type"));
  }
  if (type == VXCFT_EVENT || type == VXCFT_USER) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, kUnhandledParameterType,
                           "Parameter type whilst valid is not handled by the PCF parser ")
             << ZynString(type == VXCFT_EVENT ? u"Event" : u"User"));
  }
  zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, kWrongParameterType,
                         "Unrecognised parameter type in PCF message")
           << type);
}

// The insert is a byte offset into the message: the start of the structure at fault, or the end it
// claims when that lies beyond the buffer.
void ZynVxpcfParser::refuseLength(const char* label, long long insert) {
  zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::InvalidStructureLength,
                         "Invalid buffer parameters")
           << rootName() << className() << insert);
}

// Walks the parameter structures without making elements and returns the bytes that belong to this
// message, header included. The buffer must already be known to hold a full header, since the
// count is read without a check. Bytes after the last counted structure are not claimed.
int ZynVxpcfParser::calculateClaimedBufferSize(int encoding, const ZynBuffer& buffer) {
  static const char* const label = "ZynVxpcfParser::calculateClaimedBufferSize";
  ZynTraceScope trace(label, encoding, buffer.length());
  const std::uint8_t* data = buffer.data();
  // Lengths in 64 bits, never more than an int can answer.
  const std::int64_t length =
      std::min<std::int64_t>(buffer.length(), std::numeric_limits<std::int32_t>::max());
  // A zero or negative count runs the loop no times, and only the header is claimed.
  const std::int32_t count = zynVxReadInt32(data + kParameterCountOffset, encoding);
  std::int64_t offset = VXCFH_STRUC_LENGTH;
  // Empty strings take no bytes, so a string list's Count is bounded only by the message: all
  // the lists of one message together make no more elements than it has bytes, or than a floor
  // that a small message may still hold (the writer lays out any number of empty strings in the
  // 24 bytes of their structure, and reads what it wrote again).
  const std::int64_t listStringLimit = std::max(length, kListStringFloor);
  std::int64_t listStrings = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    // Type and StrucLength take 4 bytes each, and both must lie inside the buffer before they are
    // read.
    if (offset + 8 > length) refuseLength(label, offset);
    const std::uint8_t* structure = data + offset;
    const std::int32_t type = zynVxReadInt32(structure, encoding);
    const std::int64_t strucLength = zynVxReadInt32(structure + 4, encoding);
    // Indexed by type less VXCFT_INTEGER, so it relies on the four type constants being
    // consecutive in this order.
    static const std::int64_t fixedParts[] = {VXCFIN_STRUC_LENGTH, VXCFST_STRUC_LENGTH_FIXED,
                                              VXCFIL_STRUC_LENGTH_FIXED, VXCFSL_STRUC_LENGTH_FIXED};
    // Must come before the next line, which uses the type as an index.
    if (type < VXCFT_INTEGER || type > VXCFT_STRING_LIST) refuseType(label, type);
    // A zero or negative length is refused here too, so the offset moves forward on every turn.
    if (strucLength < fixedParts[type - VXCFT_INTEGER]) refuseLength(label, offset);
    if (offset + strucLength > length) refuseLength(label, offset + strucLength);
    // The fixed part lies inside the buffer now: its counts must fit the structure.
    std::int64_t needed = VXCFIN_STRUC_LENGTH;
    if (type == VXCFT_STRING) {
      const std::int64_t stringLength =
          zynVxReadInt32(structure + offsetof(VXCFST, StringLength), encoding);
      // Here and below, -1 marks a count or length that cannot be right. A structure may be longer
      // than needed: a string of 5 bytes needs the fixed part plus 5, and a StrucLength of the
      // fixed part plus 8 is accepted.
      needed = stringLength < 0 ? -1 : VXCFST_STRUC_LENGTH_FIXED + stringLength;
    } else if (type == VXCFT_INTEGER_LIST) {
      const std::int64_t values = zynVxReadInt32(structure + offsetof(VXCFIL, Count), encoding);
      needed = values < 0 ? -1 : VXCFIL_STRUC_LENGTH_FIXED + 4 * values;
    } else if (type == VXCFT_STRING_LIST) {
      const std::int64_t strings = zynVxReadInt32(structure + offsetof(VXCFSL, Count), encoding);
      const std::int64_t stringLength =
          zynVxReadInt32(structure + offsetof(VXCFSL, StringLength), encoding);
      // The total runs across all string lists. A 200-byte message may hold 4096 strings in all, a
      // 10000-byte one 10000. A negative count is added as well, but the same turn then refuses
      // the message, so the lowered total is not used again.
      listStrings += strings;
      needed = strings < 0 || stringLength < 0 || listStrings > listStringLimit
                   ? -1
                   : VXCFSL_STRUC_LENGTH_FIXED + strings * stringLength;
    }
    if (needed < 0 || needed > strucLength) refuseLength(label, offset);
    // Moves by the declared length, not by the needed one, so that padding is skipped.
    offset += strucLength;
  }
  trace.setResult(static_cast<long long>(offset));
  // The cast loses nothing, because no structure was let past a length already capped at the
  // largest int.
  return static_cast<int>(offset);
}

int ZynVxpcfParser::refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                                 const ZynMessageOptions& options,
                                                 const ZynBuffer& buffer, int encoding, int ccsid) {
  static const char* const label = "ZynVxpcfParser::refreshElementsFromBitStream";
  ZynTraceScope trace(label, static_cast<const void*>(defaults), buffer.length(), encoding, ccsid);
  // The size calculation reads the parameter count from the header, so a shorter buffer has to be
  // refused first.
  if (buffer.length() < static_cast<std::uint32_t>(VXCFH_STRUC_LENGTH)) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::InvalidBufferParameters,
                           "Invalid buffer parameters")
             << rootName() << className());
  }
  // Every check first: a refused bit stream leaves this parser as it was.
  ZynConverterCPP* converter =
      iConverter && ccsid == iConverterCcsid ? iConverter : ZynConverter::setCodepage(ccsid, 0);
  // Throws on the first bad structure, while no member has been assigned yet.
  const int claimed = calculateClaimedBufferSize(encoding, buffer);

  iConverter = converter;
  iConverterCcsid = ccsid;
  // Mainly a sign that there is a bit stream to parse or copy: the field readers go through
  // bitStream(), not through this pointer.
  iData = buffer.data();
  // The length of the whole buffer, which may go beyond the claimed part.
  iLength = buffer.length();
  iOffset = VXCFH_STRUC_LENGTH;
  iParameterCounter = 0;
  Element* root = rootElement();
  root->parserDetachChildren();  // a new bit stream starts the branch again
  ZynParser::refreshElementsFromBitStream(defaults, options,
                                          ZynBuffer(buffer, 0, static_cast<std::uint32_t>(claimed)),
                                          encoding, ccsid);
  iParseState = 0;
  // With the children gone, the flags must go too, or the root would still count as parsed and the
  // new message would not be read on demand.
  root->clearFlags(Element::FirstChildParsed | Element::AllChildrenParsed);
  trace.setResult(claimed);
  return claimed;
}

// Elements are made strictly in message order, so a first child and a right sibling both come from
// the same single step and the element passed in is not needed.
void ZynVxpcfParser::parseFirstChild(Element*) {
  ZynTraceScope trace("ZynVxpcfParser::parseFirstChild");
  parseNextItem();
}

void ZynVxpcfParser::parseRightSibling(Element*) {
  ZynTraceScope trace("ZynVxpcfParser::parseRightSibling");
  parseNextItem();
}

// Runs to the complete state. Every step below that state either moves the state or the parameter
// counter on, or throws, which is what ends the loop.
void ZynVxpcfParser::parseLastChild(Element*) {
  ZynTraceScope trace("ZynVxpcfParser::parseLastChild");
  while (iParseState < kCompleteState) parseNextItem();
}

// The offset counts from the start of the message, not from the current structure. The encoding
// given with the bit stream decides the byte order.
std::int32_t ZynVxpcfParser::int32At(std::int32_t offset) const {
  const ZynBuffer& bytes = bitStream();
  (void)bytes[static_cast<std::uint32_t>(offset) + 3];  // the host's index check
  return zynVxReadInt32(bytes.data() + offset, encoding());
}

ZynString ZynVxpcfParser::stringAt(std::int32_t offset, std::int32_t length) const {
  const ZynBuffer& bytes = bitStream();
  // Only the last byte needs the index check; an empty string has none, and offset + length - 1
  // would then point before its start.
  if (length > 0) (void)bytes[static_cast<std::uint32_t>(offset) + length - 1];
  // Uses the converter chosen for the message's ccsid; the code page field inside a string
  // structure is not consulted.
  return iConverter->toUnicode(bytes.data() + offset, length, false, u'\0');
}

// Adds one child to the root per call. With a ParameterCount of 2, calls 1 to 7 make the header
// fields, calls 8 and 9 make the parameters, and the ninth also sets the complete state. A further
// call adds nothing.
void ZynVxpcfParser::parseNextItem() {
  static const char* const label = "ZynVxpcfParser::parseNextItem";
  ZynTraceScope trace(label, iParseState);
  try {
    if (!iData) {
      zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::ParseWithNullBuffer,
                             "parseNextItem called when the buffer was null"));
    }
    Element* root = rootElement();
    const std::int32_t parameterCount = int32At(kParameterCountOffset);
    if (iParseState < kParameterState) {
      const HeaderField& field = kHeaderFields[iParseState];
      const std::int32_t value = int32At(field.offset);
      Element* element = createElement();
      element->parserSetType(Element::NameValueType);
      element->parserSetName(*field.name);
      element->setActualValue(value);
      root->parserAttachAsLastChild(element);
      if (iParseState == kParameterState - 1) iParameterCounter = 0;
    } else if (iParseState == kParameterState) {
      // The structure is read in full before any element is made, and the offset and counter move
      // only after the element is attached. If reading fails, the position still points at this
      // parameter.
      const Parameter parameter = parseNextParm();
      const std::int32_t strucLength = int32At(iOffset + 4);
      Element* element = createElement();
      element->parserSetType(Element::NameValueType);
      // The name records whether the structure was a list, and the writer later picks the list or
      // the single form by it. A list with one value therefore stays a list.
      element->parserSetName(parameter.list ? C::iParameterListName : C::iParameterName);
      element->setActualValue(parameter.identifier);
      for (const ZynValue& value : parameter.values) {
        Element* child = createElement();
        child->parserSetType(Element::ValueType);
        child->setActualValue(value);
        element->parserAttachAsLastChild(child);
      }
      root->parserAttachAsLastChild(element);
      // Steps over the padding as well, since StrucLength includes it.
      iOffset += strucLength;
      ++iParameterCounter;
      // Ends at the counted number of parameters, or earlier if no 4-byte integer fits at the new
      // offset. With a length of 100, offset 96 goes on (99 is below 100) and offset 97 stops (100
      // is not).
      if (iParameterCounter >= parameterCount ||
          static_cast<std::int64_t>(iOffset) + 3 >= static_cast<std::int64_t>(iLength))
        iParseState = kCompleteState;
    }
    // Must stand before the increment below, because the state is still 0 only while the first
    // field is being handled.
    if (iParseState == 0) root->setFlags(Element::FirstChildParsed);
    // After the seventh field the state goes from 6 to 7, and straight on to 8 when there are no
    // parameters, so that no structure is read beyond the header.
    if (iParseState < kParameterState && ++iParseState == kParameterState && parameterCount <= 0)
      iParseState = kCompleteState;
    if (iParseState == kCompleteState) root->setFlags(Element::AllChildrenParsed);
  } catch (const ZynRecoverableException& caught) {
    // There are eight names, so a state of 8 is brought down to 7, the entry for parameters.
    const std::size_t state = static_cast<std::size_t>(std::min(iParseState, kParameterState));
    // Wraps the first error with the field name and the message bytes. Exceptions that are not
    // recoverable pass through unwrapped.
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::ExceptionWhilstParsing,
                           "Exception whilst parsing")
             << rootName() << fieldNames()[state] << bitStream().asLogString() << caught);
  }
}

ZynVxpcfParser::Parameter ZynVxpcfParser::parseNextParm() {
  static const char* const label = "ZynVxpcfParser::parseNextParm";
  ZynTraceScope trace(label, iOffset);
  switch (const std::int32_t type = int32At(iOffset)) {
    case VXCFT_INTEGER:
      return parseIntegerParm();
    case VXCFT_STRING:
      return parseStringParm();
    case VXCFT_INTEGER_LIST:
      return parseIntegerListParm();
    case VXCFT_STRING_LIST:
      return parseStringListParm();
    default:
      // Does not return, so the switch needs no value after it.
      refuseType(label, type);
  }
}

ZynVxpcfParser::Parameter ZynVxpcfParser::parseIntegerParm() {
  return {false,
          int32At(iOffset + offsetof(VXCFIN, Parameter)),
          {ZynValue(int32At(iOffset + offsetof(VXCFIN, Value)))}};
}

ZynVxpcfParser::Parameter ZynVxpcfParser::parseStringParm() {
  // The length is in bytes and leaves out the padding, so padding bytes do not reach the text.
  const std::int32_t length = int32At(iOffset + offsetof(VXCFST, StringLength));
  return {false,
          int32At(iOffset + offsetof(VXCFST, Parameter)),
          {ZynValue(stringAt(iOffset + VXCFST_STRUC_LENGTH_FIXED, length))}};
}

ZynVxpcfParser::Parameter ZynVxpcfParser::parseIntegerListParm() {
  Parameter parameter{true, int32At(iOffset + offsetof(VXCFIL, Parameter)), {}};
  const std::int32_t count = int32At(iOffset + offsetof(VXCFIL, Count));
  // A negative count turned into size_t would ask for an enormous reservation, hence the floor of
  // 0.
  parameter.values.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (std::int32_t i = 0; i < count; ++i)
    parameter.values.emplace_back(int32At(iOffset + VXCFIL_STRUC_LENGTH_FIXED + 4 * i));
  return parameter;
}

// Every string in the list takes the same number of bytes and they lie end to end: with a length
// of 8, the third string starts 16 bytes after the fixed part. The product i * length stays within
// range because the size check has already fitted count * length into the structure.
ZynVxpcfParser::Parameter ZynVxpcfParser::parseStringListParm() {
  Parameter parameter{true, int32At(iOffset + offsetof(VXCFSL, Parameter)), {}};
  const std::int32_t count = int32At(iOffset + offsetof(VXCFSL, Count));
  const std::int32_t length = int32At(iOffset + offsetof(VXCFSL, StringLength));
  parameter.values.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (std::int32_t i = 0; i < count; ++i)
    parameter.values.emplace_back(
        stringAt(iOffset + VXCFSL_STRUC_LENGTH_FIXED + i * length, length));
  return parameter;
}

// ---------------------------------------------------------------------------------------------
int ZynVxpcfParser::refreshBitStreamFromElements(const ZynMessageOptions& options,
                                                 ZynWriteBuffer& buffer, Element* element,
                                                 int encoding, int ccsid) {
  ZynTraceScope trace("ZynVxpcfParser::refreshBitStreamFromElements",
                      static_cast<const void*>(&options), static_cast<const void*>(element),
                      encoding, ccsid);
  // Both members must be set before writeVxpcf runs, since appendInts and textConverter read them
  // instead of taking arguments.
  iOutputEncoding = encoding;
  iOutputCcsid = ccsid;
  const std::uint32_t start = buffer.length();
  // The received bytes may be copied only when nothing in the tree has changed, the whole tree is
  // asked for, and encoding and code page are the same. If any of these fails, the message is
  // built again from the elements.
  if (iData && isRefreshed() && isUnchanged() && element == rootElement() &&
      encoding == this->encoding() && ccsid == codedCharSetId()) {
    buffer.append(bitStream());
  } else {
    // Values for fields that have no element, so a tree holding only parameters still gets a full
    // header. ParameterCount has to start at 0 because each written structure adds 1 to it.
    VXCFH header{VXCFT_COMMAND,
                 VXCFH_STRUC_LENGTH,
                 VXCFH_VERSION_1,
                 VXCMD_NONE,
                 1,
                 VXCFC_LAST,
                 VXCC_OK,
                 VXRC_NONE,
                 0};
    writeVxpcf(header, buffer, element);
  }
  // The buffer may already hold earlier output, so only the growth is reported.
  const int appended = static_cast<int>(buffer.length() - start);
  trace.setResult(appended);
  return appended;
}

ZynConverterCPP* ZynVxpcfParser::textConverter() const {
  // Every string in the code page the write is given, as the header before announces it and a
  // reader converts it back.
  return ZynConverter::setCodepage(iOutputCcsid, 0);
}

// Writes each value as 4 bytes in the output encoding. The callers list the fields in structure
// order, so the order of the arguments is the layout.
void ZynVxpcfParser::appendInts(ZynWriteBuffer& parameters,
                                std::initializer_list<std::int32_t> values) const {
  for (const std::int32_t value : values) {
    std::uint8_t bytes[4];
    zynVxWriteInt32(bytes, value, iOutputEncoding);
    parameters.append(bytes, 4);
  }
}

// Header fields may stand anywhere among the children, and if one occurs twice the later value
// wins. Nothing reaches the output buffer until the walk is over, so a refused value leaves it as
// it was.
void ZynVxpcfParser::writeVxpcf(VXCFH& header, ZynWriteBuffer& buffer, Element* element) {
  static const char* const label = "ZynVxpcfParser::writeVxpcf";
  ZynTraceScope trace(label, static_cast<const void*>(element));
  // Held back because the header goes first but its ParameterCount is known only after the last
  // child.
  ZynWriteBuffer parameters;
  parameters.reserve(4096);
  // The lazy accessors complete the parse as the walk goes.
  for (Element* child = element->firstChild(); child; child = child->nextSibling()) {
    const ZynValue value = child->value();
    try {
      const HeaderField* field = nullptr;
      for (const HeaderField& f : kHeaderFields)
        if (child->name().view() == f.name->view()) field = &f;
      if (field)
        header.*field->member = low32(checked(value, ZynValue::Integer));
      else
        appendParameterToString(parameters, child, header);
    } catch (const ZynRecoverableException& caught) {
      zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::ExceptionWhilstWriting,
                             "Exception whilst writing field name")
               << rootName() << child->name() << value.valueAsCharacter() << caught);
    }
  }
  ZynWriteBuffer fixed;
  appendInts(fixed,
             {header.Type, header.StrucLength, header.Version, header.Command, header.MsgSeqNumber,
              header.Control, header.CompCode, header.Reason, header.ParameterCount});
  buffer.append(fixed.view());
  buffer.append(parameters.view());
}

bool ZynVxpcfParser::appendParameterToString(ZynWriteBuffer& parameters, Element* element,
                                             VXCFH& header) {
  ZynTraceScope trace("ZynVxpcfParser::appendParameterToString", static_cast<const void*>(element));
  // NameValueType may be made of several bits, so all of them are required, not just one.
  if ((element->type() & Element::NameValueType) != Element::NameValueType) return false;
  const std::u16string_view name = element->name().view();
  const bool written = name == C::iParameterName.view() ? appendParameter(element, parameters)
                       : name == C::iParameterListName.view()
                           ? appendParameterList(element, parameters)
                           : false;
  // Raised only for a structure really written, so that the header's count agrees with what
  // follows it. An element with another name is passed over without an error.
  if (written) ++header.ParameterCount;
  return written;
}

bool ZynVxpcfParser::appendParameter(Element* element, ZynWriteBuffer& parameters) {
  return appendByFirstChild(element, parameters, &ZynVxpcfParser::appendIntegerParm,
                            &ZynVxpcfParser::appendStringParm);
}

bool ZynVxpcfParser::appendParameterList(Element* element, ZynWriteBuffer& parameters) {
  return appendByFirstChild(element, parameters, &ZynVxpcfParser::appendIntegerListParm,
                            &ZynVxpcfParser::appendStringListParm);
}

// The kind of the first child's value chooses between the integer and the string structure. No
// child, or a value of another kind, writes nothing and gives false, so the element is not
// counted.
bool ZynVxpcfParser::appendByFirstChild(Element* element, ZynWriteBuffer& parameters,
                                        StructureWriter integers, StructureWriter strings) {
  Element* first = element->firstChild();
  if (!first) return false;
  switch (first->value().kind()) {
    case ZynValue::Integer:
      (this->*integers)(element, parameters);
      return true;
    case ZynValue::Character:
      (this->*strings)(element, parameters);
      return true;
    default:
      return false;
  }
}

// Takes only the first child, which appendByFirstChild has already found to exist; further
// children are not written.
void ZynVxpcfParser::appendIntegerParm(Element* element, ZynWriteBuffer& parameters) {
  const std::int32_t identifier = low32(checked(element->value(), ZynValue::Integer));
  const std::int32_t value = low32(checked(element->firstChild()->value(), ZynValue::Integer));
  appendInts(parameters, {VXCFT_INTEGER, VXCFIN_STRUC_LENGTH, identifier, value});
}

void ZynVxpcfParser::appendStringParm(Element* element, ZynWriteBuffer& parameters) {
  const std::int32_t identifier = low32(checked(element->value(), ZynValue::Integer));
  const ZynValue text = checked(element->firstChild()->value(), ZynValue::Character);
  const std::string bytes = textConverter()->fromUnicode(text.characterValue());
  // Counts converted bytes, not characters, because one character may take several bytes in the
  // output code page.
  const auto length = static_cast<std::int32_t>(bytes.size());
  const auto area = static_cast<std::int32_t>(padded(length));
  // A string of 5 bytes has an area of 8: StrucLength covers all 8, the length field says 5, and
  // three zero bytes follow the text.
  appendInts(parameters,
             {VXCFT_STRING, VXCFST_STRUC_LENGTH_FIXED + area, identifier, iOutputCcsid, length});
  parameters.append(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    static_cast<std::uint32_t>(length));
  for (std::int32_t i = length; i < area; ++i) parameters.appendByte(0);
}

void ZynVxpcfParser::appendIntegerListParm(Element* element, ZynWriteBuffer& parameters) {
  const std::int32_t identifier = low32(checked(element->value(), ZynValue::Integer));
  // The values are collected first because the count precedes them, and so that a child of the
  // wrong kind is refused before any byte of the structure is appended.
  std::vector<std::int32_t> values;
  for (Element* child = element->firstChild(); child; child = child->nextSibling())
    values.push_back(low32(checked(child->value(), ZynValue::Integer)));
  const auto count = static_cast<std::int32_t>(values.size());
  appendInts(parameters,
             {VXCFT_INTEGER_LIST, VXCFIL_STRUC_LENGTH_FIXED + 4 * count, identifier, count});
  for (const std::int32_t value : values) appendInts(parameters, {value});
}

// The structure has one length for all its strings, so the shorter ones are padded to the longest.
// In a single-byte code page, "AB" and "ABCDE" give a count of 2, a length of 5 and 10 bytes of
// data, which two zero bytes bring to 12.
void ZynVxpcfParser::appendStringListParm(Element* element, ZynWriteBuffer& parameters) {
  const std::int32_t identifier = low32(checked(element->value(), ZynValue::Integer));
  ZynConverterCPP* converter = textConverter();
  std::vector<std::string> strings;
  std::size_t stringLength = 0;
  for (Element* child = element->firstChild(); child; child = child->nextSibling()) {
    const ZynValue text = checked(child->value(), ZynValue::Character);
    strings.push_back(converter->fromUnicode(text.characterValue()));
    stringLength = std::max(stringLength, strings.back().size());
  }
  // A blank is not the same byte in every code page, so it is converted like the text.
  const std::string blank = converter->fromUnicode(ZynString(u" "));
  std::string data;
  for (std::string& s : strings) {
    while (!blank.empty() && s.size() + blank.size() <= stringLength) s += blank;
    // Fills what whole blanks could not: with a two-byte blank and a gap of 3, one blank goes in
    // and one zero byte follows. Nothing is cut off, as no string is longer than stringLength.
    s.resize(stringLength, '\0');
    data += s;
  }
  const auto count = static_cast<std::int32_t>(strings.size());
  const auto area = static_cast<std::int32_t>(padded(static_cast<std::int64_t>(data.size())));
  // These zero bytes belong to the structure's length but not to any string.
  data.resize(static_cast<std::size_t>(area), '\0');
  // 0 says the queue manager's code page, the host's default: true only when written in it.
  const std::int32_t declared = iOutputCcsid == ZynParser::iDefaultCcsid.load() ? 0 : iOutputCcsid;
  appendInts(parameters, {VXCFT_STRING_LIST, VXCFSL_STRUC_LENGTH_FIXED + area, identifier, declared,
                          count, static_cast<std::int32_t>(stringLength)});
  parameters.append(reinterpret_cast<const std::uint8_t*>(data.data()),
                    static_cast<std::uint32_t>(data.size()));
}

// ---------------------------------------------------------------------------------------------
ZynParser::PropertyStatus ZynVxpcfParser::encodingProperty(Element* target) {
  // Looks the value up by path below the root element; the status returned is that of the lookup.
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxpcfParser::encodingProperty");
  return zynVxPathProperty(rootElement(), ZynPath(ZynVxConstants::CommonVxFields::encoding),
                           target);
}

ZynParser::PropertyStatus ZynVxpcfParser::codedCharSetIdProperty(Element* target) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxpcfParser::codedCharSetIdProperty");
  return zynVxPathProperty(rootElement(), ZynPath(ZynVxConstants::CommonVxFields::codedCharSetId),
                           target);
}

ZynParser::PropertyStatus ZynVxpcfParser::setEncodingProperty(Element* source, Element* root,
                                                              PropertyAction) {
  // Stores the value under the same name that encodingProperty looks up, and reports Done whatever
  // the action asked for.
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxpcfParser::setEncodingProperty");
  root->setValue(kTypeAndName, Element::NameValueType,
                 ZynString(ZynVxConstants::CommonVxFields::encoding), 0, source->value(), true);
  return Done;
}

ZynParser::PropertyStatus ZynVxpcfParser::setCodedCharSetIdProperty(Element* source, Element* root,
                                                                    PropertyAction) {
  // Works as setEncodingProperty does, under the name that codedCharSetIdProperty looks up.
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxpcfParser::setCodedCharSetIdProperty");
  root->setValue(kTypeAndName, Element::NameValueType,
                 ZynString(ZynVxConstants::CommonVxFields::codedCharSetId), 0, source->value(),
                 true);
  return Done;
}
