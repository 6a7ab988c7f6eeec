// ZynVxpcfParser: the programmable command format, the queue manager's format of commands,
// their responses and events: the 36-byte header VXCFH, then ParameterCount parameter structures
// (VXCFIN integer, VXCFST string, VXCFIL integer list, VXCFSL string list; VxApi.hpp). It has no
// struct id: it is recognised only by being named, and it names no parser for what follows.
//
// The tree: root "VXCFH" (a Name element); the header's Type, Version, Command, MsgSeqNumber,
// Control, CompCode and Reason as NameValue integers; then one element per structure, made with
// its children in one parse step: "Parameter" (an integer or string structure, one Value child)
// or "ParameterList" (Count Value children), its own value the Parameter identifier. Integers are
// in the byte order of the encoding the refresh is given; every string is converted whole (blanks
// and NULs kept) from the refresh's coded character set, whatever the structure declares.
//
// The writer copies the bytes it was refreshed with while the branch is unchanged and the coding
// is the same; otherwise it builds the header (the tree's header fields over the defaults Type 1,
// Version 1, Command 0, MsgSeqNumber 1, Control 1, CompCode 0, Reason 0) and one structure per
// parameter element, ParameterCount counting them.
//
// Choices where the rules leave room, and faults of the rules mended:
// - A refresh walks and checks every structure before it takes anything: its Type and
//   StrucLength inside the buffer (WOX6118, the offset), a type this parser reads (WOX6121,
//   WOX6122), StrucLength at least the structure's fixed part with its data, Count and
//   StringLength not negative (WOX6118, the offset) and the structure within the buffer (WOX6118,
//   the claimed length so far). Lengths are summed in 64 bits. So a parse step never reads outside
//   the bit stream, and a short message cannot demand more passes or elements than its bytes
//   hold. A refused bit stream leaves the parser as it was; a taken one starts the branch again.
// - A string list of empty strings (StringLength 0) may hold at most one string per byte of the
//   structure after its fixed part; the writer gives such a list that many NUL bytes (padded to
//   a multiple of four), so what it writes it can read.
// - A parameter element is taken from the element pool only once its structure has been read,
//   and the parameter counter counts only parameters attached: a failing step leaves nothing
//   behind and the next one meets the same structure again.
// - Text is written in the coded character set the write is given (0 is the local code page),
//   the one the header before announces and a reader converts with, and not in the host's
//   default: a message in another code page than the connection's reads back as it was written.
//   A string structure declares that coded character set; a string list declares 0, the queue
//   manager's, when it is the host's default (ZynParser::iDefaultCcsid), and otherwise the one
//   written in.
// - A string list's shorter strings are filled out to StringLength with blanks of the text's
//   code page (a remainder too short for a blank with NUL bytes); reading gives the blanks back
//   as part of the text.
//
// Threads: a parser belongs to one message, used by one thread at a time. The table of field
// names is filled once, by the first construction on whichever thread, before any parser can
// read it.
#pragma once

#include <cstdint>
#include <vector>

#include "VxApi.hpp"
#include "ZynConverter.hpp"
#include "ZynParser.hpp"
#include "ZynString.hpp"

class ZynVxpcfParser : public ZynParser {
 public:
  explicit ZynVxpcfParser(ZynMessageGroup* group);
  ~ZynVxpcfParser() override;

  static ZynString className();
  static ZynString rootName();

  void initializeInner() override;
  int refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                   const ZynMessageOptions& options, const ZynBuffer& buffer,
                                   int encoding, int ccsid) override;
  int refreshBitStreamFromElements(const ZynMessageOptions& options, ZynWriteBuffer& buffer,
                                   ZynSyntaxElement* element, int encoding, int ccsid) override;
  void parseFirstChild(ZynSyntaxElement* element) override;
  void parseLastChild(ZynSyntaxElement* element) override;
  void parseRightSibling(ZynSyntaxElement* element) override;
  const ZynString& parserGroupName() const override;
  const ZynString& parserDomainName() const override;
  const ZynString& parserClass() const override;

  PropertyStatus encodingProperty(ZynSyntaxElement* target) override;
  PropertyStatus codedCharSetIdProperty(ZynSyntaxElement* target) override;
  PropertyStatus setEncodingProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                     PropertyAction action) override;
  PropertyStatus setCodedCharSetIdProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                           PropertyAction action) override;

  // The length of the header and the structures its ParameterCount announces, each checked.
  int calculateClaimedBufferSize(int encoding, const ZynBuffer& buffer);
  // One parse step: the next header field or parameter element.
  void parseNextItem();

  // 0 to 6 the next header field, 7 a parameter next, 8 complete.
  int parseState() const { return iParseState; }

 private:
  // One parameter structure as read: its element's name, identifier and children's values.
  struct Parameter {
    bool list;
    std::int32_t identifier;
    std::vector<ZynValue> values;
  };

  std::int32_t int32At(std::int32_t offset) const;
  ZynString stringAt(std::int32_t offset, std::int32_t length) const;
  Parameter parseNextParm();
  Parameter parseIntegerParm();
  Parameter parseStringParm();
  Parameter parseIntegerListParm();
  Parameter parseStringListParm();
  [[noreturn]] void refuseType(const char* label, std::int32_t type);
  [[noreturn]] void refuseLength(const char* label, long long insert);

  void writeVxpcf(VXCFH& header, ZynWriteBuffer& buffer, ZynSyntaxElement* element);
  bool appendParameterToString(ZynWriteBuffer& parameters, ZynSyntaxElement* element,
                               VXCFH& header);
  using StructureWriter = void (ZynVxpcfParser::*)(ZynSyntaxElement*, ZynWriteBuffer&);
  bool appendParameter(ZynSyntaxElement* element, ZynWriteBuffer& parameters);
  bool appendParameterList(ZynSyntaxElement* element, ZynWriteBuffer& parameters);
  // The integer or the string writer, by the first child's value; false for none or another
  // kind.
  bool appendByFirstChild(ZynSyntaxElement* element, ZynWriteBuffer& parameters,
                          StructureWriter integers, StructureWriter strings);
  void appendIntegerParm(ZynSyntaxElement* element, ZynWriteBuffer& parameters);
  void appendStringParm(ZynSyntaxElement* element, ZynWriteBuffer& parameters);
  void appendIntegerListParm(ZynSyntaxElement* element, ZynWriteBuffer& parameters);
  void appendStringListParm(ZynSyntaxElement* element, ZynWriteBuffer& parameters);
  void appendInts(ZynWriteBuffer& parameters, std::initializer_list<std::int32_t> values) const;
  // The converter of the text the writer puts into strings: the write's coded character set.
  ZynConverterCPP* textConverter() const;

  std::int32_t iParameterCounter = 0;
  int iParseState = 0;
  const std::uint8_t* iData = nullptr;
  std::uint32_t iLength = 0;
  std::int32_t iOffset = 0;
  ZynConverterCPP* iConverter = nullptr;
  std::int32_t iConverterCcsid = 0;
  std::int32_t iOutputEncoding = 0;
  std::int32_t iOutputCcsid = 0;
};
