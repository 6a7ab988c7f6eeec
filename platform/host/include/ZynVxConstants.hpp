// The host's name constants of the queue manager's headers.
//
// Every constant is a ZynConstText: constant-initialised text with its hash, safe to use from
// any static object at load. The texts follow three rules:
// - a parser's class name is the Format text that names its header, cut at the first blank
//   ("VXHWIH" for a header announced by the Format "VXHWIH  ");
// - a header's root element is named after its structure ("VXWIH");
// - field elements carry the field names ("Version", "Format", "Encoding", ...), and the common
//   Format, Encoding and CodedCharSetId texts equal those of every header, so a field created
//   under a header's own constant is found under the common one.
#pragma once

#include "ZynString.hpp"

namespace ZynVxConstants {

struct CommonVxFields {
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
};

struct VxwihParser {
  static constexpr ZynConstText parserClassName{u"VXHWIH"};
  static constexpr ZynConstText rootElementName{u"VXWIH"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  static constexpr ZynConstText iFlagsName{u"Flags"};
  static constexpr ZynConstText iServiceNameName{u"ServiceName"};
  static constexpr ZynConstText iServiceStepName{u"ServiceStep"};
  static constexpr ZynConstText iMsgTokenName{u"MsgToken"};
  static constexpr ZynConstText iReservedName{u"Reserved"};
};

struct VxmdParser {
  static constexpr ZynConstText parserClassName{u"VXHMD"};
  static constexpr ZynConstText rootElementName{u"VXMD"};
  static constexpr ZynConstText sourceQueueName{u"SourceQueue"};
  static constexpr ZynConstText transactional{u"Transactional"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText report{u"Report"};
  static constexpr ZynConstText msgType{u"MsgType"};
  static constexpr ZynConstText expiry{u"Expiry"};
  static constexpr ZynConstText feedback{u"Feedback"};
  static constexpr ZynConstText priority{u"Priority"};
  static constexpr ZynConstText persistence{u"Persistence"};
  static constexpr ZynConstText msgId{u"MsgId"};
  static constexpr ZynConstText correlId{u"CorrelId"};
  static constexpr ZynConstText backoutCount{u"BackoutCount"};
  static constexpr ZynConstText replyToQ{u"ReplyToQ"};
  static constexpr ZynConstText replyToQMgr{u"ReplyToQMgr"};
  static constexpr ZynConstText userId{u"UserIdentifier"};
  static constexpr ZynConstText accountingToken{u"AccountingToken"};
  static constexpr ZynConstText applIdentityData{u"ApplIdentityData"};
  static constexpr ZynConstText putApplType{u"PutApplType"};
  static constexpr ZynConstText putApplName{u"PutApplName"};
  static constexpr ZynConstText putDate{u"PutDate"};
  static constexpr ZynConstText putTime{u"PutTime"};
  static constexpr ZynConstText applOriginData{u"ApplOriginData"};
  static constexpr ZynConstText groupId{u"GroupId"};
  static constexpr ZynConstText sequenceNumber{u"MsgSeqNumber"};
  static constexpr ZynConstText offset{u"Offset"};
  static constexpr ZynConstText msgFlags{u"MsgFlags"};
  static constexpr ZynConstText originalLength{u"OriginalLength"};
};

struct VxPropertyParser {
  static constexpr ZynConstText parserClassName{u"VXPROPERTIES"};
  static constexpr ZynConstText rootElementName{u"Properties"};
};

}  // namespace ZynVxConstants
