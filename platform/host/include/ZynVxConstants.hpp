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
//
// Threads: constants only, so safe from any thread.
#pragma once

#include "ZynString.hpp"

namespace ZynVxConstants {

// These texts are repeated as separate constants in the header structs below, not shared, so a new
// spelling must be made in each of them too. VxPropertyParser, VxpcfParser and NeonParser declare
// none of the three, so nothing here vouches for such a field under their roots.
struct CommonVxFields {
  // A static constexpr data member is implicitly inline from C++17 on, so the constants can be
  // bound to references from several source files without a definition elsewhere.
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
};

// The class name and the root element name differ by one letter, VXHWIH against VXWIH. The first
// names the parser, the second the element at the top of its tree, so using one for the other
// names something else.
struct VxwihParser {
  static constexpr ZynConstText parserClassName{u"VXHWIH"};
  static constexpr ZynConstText rootElementName{u"VXWIH"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  // Go by the text, not the C++ name: members here and in later structs may carry an i prefix and
  // a Name suffix that the element does not have. So iServiceNameName stands for the element
  // "ServiceName".
  static constexpr ZynConstText iFlagsName{u"Flags"};
  static constexpr ZynConstText iServiceNameName{u"ServiceName"};
  static constexpr ZynConstText iServiceStepName{u"ServiceStep"};
  static constexpr ZynConstText iMsgTokenName{u"MsgToken"};
  static constexpr ZynConstText iReservedName{u"Reserved"};
};

// Several member names differ from their element texts, so read the literal before building a path
// by hand: sourceQueueName is "SourceQueue", userId is "UserIdentifier" and sequenceNumber is
// "MsgSeqNumber".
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
  // DistributionList::msgId is spelled "msgId", with a small first letter. The two constants name
  // fields of different trees and must not be swapped.
  static constexpr ZynConstText msgId{u"MsgId"};
  static constexpr ZynConstText correlId{u"CorrelId"};
  static constexpr ZynConstText backoutCount{u"BackoutCount"};
  static constexpr ZynConstText replyToQ{u"ReplyToQ"};
  static constexpr ZynConstText replyToQMgr{u"ReplyToQMgr"};
  // VxSapParser::userId has the same C++ name but the text "UserId", so code moved from one header
  // to the other changes its meaning without a compile error.
  static constexpr ZynConstText userId{u"UserIdentifier"};
  static constexpr ZynConstText accountingToken{u"AccountingToken"};
  static constexpr ZynConstText applIdentityData{u"ApplIdentityData"};
  // The same text as VxdlhParser::iPutApplicationTypeName and VxSapBmhParser::putApplType, as
  // PutApplName, PutDate and PutTime are also shared by the three headers.
  static constexpr ZynConstText putApplType{u"PutApplType"};
  static constexpr ZynConstText putApplName{u"PutApplName"};
  static constexpr ZynConstText putDate{u"PutDate"};
  static constexpr ZynConstText putTime{u"PutTime"};
  static constexpr ZynConstText applOriginData{u"ApplOriginData"};
  // GroupId, MsgSeqNumber, Offset, MsgFlags and OriginalLength appear with equal texts in
  // VxmdeParser. A search by name alone therefore cannot tell which of the two headers a field
  // belongs to; the root element must decide.
  static constexpr ZynConstText groupId{u"GroupId"};
  static constexpr ZynConstText sequenceNumber{u"MsgSeqNumber"};
  static constexpr ZynConstText offset{u"Offset"};
  static constexpr ZynConstText msgFlags{u"MsgFlags"};
  static constexpr ZynConstText originalLength{u"OriginalLength"};
};

// The exception to the naming rules above: the root is "Properties", not a structure name, and the
// class name has twelve characters, more than the eight of a Format such as "VXHWIH  ". No field
// names are fixed here.
struct VxPropertyParser {
  static constexpr ZynConstText parserClassName{u"VXPROPERTIES"};
  static constexpr ZynConstText rootElementName{u"Properties"};
};

// The class name VXDEAD and the root VXDLH have only the VX in common, so neither can be worked
// out from the other by adding or dropping a letter; both constants are needed.
struct VxdlhParser {
  static constexpr ZynConstText parserClassName{u"VXDEAD"};
  static constexpr ZynConstText rootElementName{u"VXDLH"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  // "Reason" is also a field of VxtbhParser, VxSapBmhParser and VxpcfParser, so look it up below
  // the right root.
  static constexpr ZynConstText iReasonName{u"Reason"};
  static constexpr ZynConstText iDestQNameName{u"DestQName"};
  static constexpr ZynConstText iDestQMgrNameName{u"DestQMgrName"};
  // The member name is written out but the element text is the short "PutApplType", which keeps it
  // equal to the text in VxmdParser.
  static constexpr ZynConstText iPutApplicationTypeName{u"PutApplType"};
  static constexpr ZynConstText iPutApplicationNameName{u"PutApplName"};
  static constexpr ZynConstText iPutDate{u"PutDate"};
  static constexpr ZynConstText iPutTime{u"PutTime"};
};
// Besides the version, the three common fields and Flags, this header has the five fields that
// VxmdParser also names, from GroupId to OriginalLength. Keep the texts of both structs the same
// if code is to handle either header by one set of names.
struct VxmdeParser {
  static constexpr ZynConstText parserClassName{u"VXHMDE"};
  static constexpr ZynConstText rootElementName{u"VXMDE"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  static constexpr ZynConstText iFlagsName{u"Flags"};
  static constexpr ZynConstText iGroupIdName{u"GroupId"};
  static constexpr ZynConstText iMsgSeqNumberName{u"MsgSeqNumber"};
  static constexpr ZynConstText iOffsetName{u"Offset"};
  static constexpr ZynConstText iMsgFlagsName{u"MsgFlags"};
  static constexpr ZynConstText iOriginalLengthName{u"OriginalLength"};
};
// As with VxdlhParser, the class name VXKAZ does not lead to the root name VXKBH.
struct VxkbhParser {
  static constexpr ZynConstText parserClassName{u"VXKAZ"};
  static constexpr ZynConstText rootElementName{u"VXKBH"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  static constexpr ZynConstText iFlagsName{u"Flags"};
  static constexpr ZynConstText iOverrideNameName{u"OverrideName"};
  static constexpr ZynConstText iMapNameName{u"MapName"};
  // A field of its own beside "Format": a look-up under CommonVxFields::format finds the header's
  // Format and not this one. VxtbhParser has a field with the same text.
  static constexpr ZynConstText iReplyToFormatName{u"ReplyToFormat"};
  static constexpr ZynConstText iAuthenticatorName{u"Authenticator"};
  static constexpr ZynConstText iTranInstanceIdName{u"TranInstanceId"};
  static constexpr ZynConstText iTranStateName{u"TranState"};
  static constexpr ZynConstText iCommitModeName{u"CommitMode"};
  static constexpr ZynConstText iSecurityScopeName{u"SecurityScope"};
  static constexpr ZynConstText iReserved{u"Reserved"};
};
// The class name VXTOVA and the root VXTBH are again unrelated. This is the struct with the most
// near-alike names, so compare whole texts: "Facility", for example, is also the start of
// "FacilityKeepTime" and "FacilityLike".
struct VxtbhParser {
  static constexpr ZynConstText parserClassName{u"VXTOVA"};
  static constexpr ZynConstText rootElementName{u"VXTBH"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  static constexpr ZynConstText iFlagsName{u"Flags"};
  static constexpr ZynConstText iReturnCodeName{u"ReturnCode"};
  static constexpr ZynConstText iCompCodeName{u"CompCode"};
  static constexpr ZynConstText iReasonName{u"Reason"};
  static constexpr ZynConstText iUOWControlName{u"UOWControl"};
  static constexpr ZynConstText iGetWaitIntervalName{u"GetWaitInterval"};
  static constexpr ZynConstText iLinkTypeName{u"LinkType"};
  static constexpr ZynConstText iOutputDataLengthName{u"OutputDataLength"};
  static constexpr ZynConstText iFacilityKeepTimeName{u"FacilityKeepTime"};
  static constexpr ZynConstText iADSDescriptorName{u"ADSDescriptor"};
  static constexpr ZynConstText iConversationalTaskName{u"ConversationalTask"};
  static constexpr ZynConstText iTaskEndStatusName{u"TaskEndStatus"};
  static constexpr ZynConstText iFacilityName{u"Facility"};
  static constexpr ZynConstText iFunctionName{u"Function"};
  static constexpr ZynConstText iAbendCodeName{u"AbendCode"};
  static constexpr ZynConstText iAuthenticatorName{u"Authenticator"};
  // The reserved fields are numbered 1 to 4 so that each has a name of its own under the one root;
  // VxwihParser, VxkbhParser and VxSapParser have a single one, named plain "Reserved".
  static constexpr ZynConstText iReserved1Name{u"Reserved1"};
  static constexpr ZynConstText iReplyToFormatName{u"ReplyToFormat"};
  static constexpr ZynConstText iRemoteSysIdName{u"RemoteSysId"};
  static constexpr ZynConstText iRemoteTransIdName{u"RemoteTransId"};
  // One of three transaction names in this header, with "RemoteTransId" and "NextTransactionId";
  // note that the remote one uses the shorter spelling.
  static constexpr ZynConstText iTransactionIdName{u"TransactionId"};
  static constexpr ZynConstText iFacilityLikeName{u"FacilityLike"};
  static constexpr ZynConstText iAttentionIdName{u"AttentionId"};
  static constexpr ZynConstText iStartCodeName{u"StartCode"};
  static constexpr ZynConstText iCancelCodeName{u"CancelCode"};
  static constexpr ZynConstText iNextTransactionIdName{u"NextTransactionId"};
  static constexpr ZynConstText iReserved2Name{u"Reserved2"};
  static constexpr ZynConstText iReserved3Name{u"Reserved3"};
  static constexpr ZynConstText iCursorPositionName{u"CursorPosition"};
  static constexpr ZynConstText iErrorOffsetName{u"ErrorOffset"};
  static constexpr ZynConstText iInputItemName{u"InputItem"};
  static constexpr ZynConstText iReserved4Name{u"Reserved4"};
};
// The H changes place here: the class name is VXHSAP and the root is VXSAPH, so the usual step of
// dropping the H after VX does not give the root name.
struct VxSapParser {
  static constexpr ZynConstText parserClassName{u"VXHSAP"};
  static constexpr ZynConstText rootElementName{u"VXSAPH"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  static constexpr ZynConstText flags{u"Flags"};
  static constexpr ZynConstText client{u"Client"};
  static constexpr ZynConstText language{u"Language"};
  static constexpr ZynConstText hostName{u"HostName"};
  // Spelled "UserId", unlike the "UserIdentifier" that VxmdParser::userId stands for.
  static constexpr ZynConstText userId{u"UserId"};
  // The name of the element only; the value is held in the message tree, not here.
  static constexpr ZynConstText password{u"Password"};
  static constexpr ZynConstText systemNumber{u"SystemNumber"};
  static constexpr ZynConstText reserved{u"Reserved"};
};
// The Sap in the struct's name is in neither text: the class is VXHBMH and the root VXBMH. It
// shares no class or root name with VxSapParser, so the two are told apart by either constant.
struct VxSapBmhParser {
  static constexpr ZynConstText parserClassName{u"VXHBMH"};
  static constexpr ZynConstText rootElementName{u"VXBMH"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  static constexpr ZynConstText errorType{u"ErrorType"};
  static constexpr ZynConstText reason{u"Reason"};
  static constexpr ZynConstText putApplType{u"PutApplType"};
  static constexpr ZynConstText putApplName{u"PutApplName"};
  static constexpr ZynConstText putDate{u"PutDate"};
  static constexpr ZynConstText putTime{u"PutTime"};
};
// The class name is VXHREF, while the root follows the struct's name, VXRMH.
struct VxrmhParser {
  static constexpr ZynConstText parserClassName{u"VXHREF"};
  static constexpr ZynConstText rootElementName{u"VXRMH"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  static constexpr ZynConstText iFlagsName{u"Flags"};
  static constexpr ZynConstText iObjectTypeName{u"ObjectType"};
  static constexpr ZynConstText iObjectInstanceIdName{u"ObjectInstanceId"};
  static constexpr ZynConstText iSrcEnvName{u"SrcEnv"};
  static constexpr ZynConstText iSrcNameName{u"SrcName"};
  static constexpr ZynConstText iDestEnvName{u"DestEnv"};
  static constexpr ZynConstText iDestNameName{u"DestName"};
  static constexpr ZynConstText iDataLogicalLengthName{u"DataLogicalLength"};
  static constexpr ZynConstText iDataLogicalOffsetName{u"DataLogicalOffset"};
  // A second field, not another spelling of the one above. "DataLogicalOffset" is a prefix of this
  // text, so a comparison that stops at the shorter length would take one for the other.
  static constexpr ZynConstText iDataLogicalOffset2Name{u"DataLogicalOffset2"};
};
// VXHRF and VXRFH are each a prefix of the matching Vxrfh2Parser text, VXHRF2 and VXRFH2. Compare
// whole names when choosing between the two headers, or the second is taken for the first.
struct VxrfhParser {
  static constexpr ZynConstText parserClassName{u"VXHRF"};
  static constexpr ZynConstText rootElementName{u"VXRFH"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText flags{u"Flags"};
  // The option names that hand a message to the other firm's message parser: the texts of the
  // named constants VXNVS_APPL_TYPE and VXNVS_MSG_TYPE without their trailing blank, which no
  // option token can hold unquoted.
  static constexpr ZynConstText optAppGrp{u"OPT_APP_GRP"};
  static constexpr ZynConstText optMsgType{u"OPT_MSG_TYPE"};
};

// The class name and the root hold the same letters in a different order, VXHRF2 and VXRFH2, which
// makes a mix-up easy to miss when reading.
struct Vxrfh2Parser {
  static constexpr ZynConstText parserClassName{u"VXHRF2"};
  static constexpr ZynConstText rootElementName{u"VXRFH2"};
  static constexpr ZynConstText version{u"Version"};
  static constexpr ZynConstText format{u"Format"};
  static constexpr ZynConstText encoding{u"Encoding"};
  static constexpr ZynConstText codedCharSetId{u"CodedCharSetId"};
  static constexpr ZynConstText flags{u"Flags"};
  // A second character set field beside CodedCharSetId, and spelled with CCSID, so the common
  // codedCharSetId constant does not find it.
  static constexpr ZynConstText nameValueCCSID{u"NameValueCCSID"};
};

// The root is VXCFH, not the class name VXPCF. There are no constants for Format, Encoding or
// CodedCharSetId, so generic code that relies on CommonVxFields must allow for their absence under
// this root.
struct VxpcfParser {
  static constexpr ZynConstText parserClassName{u"VXPCF"};
  static constexpr ZynConstText rootElementName{u"VXCFH"};
  static constexpr ZynConstText iTypeName{u"Type"};
  static constexpr ZynConstText iVersionName{u"Version"};
  static constexpr ZynConstText iCommandName{u"Command"};
  static constexpr ZynConstText iMsgSeqNumberName{u"MsgSeqNumber"};
  static constexpr ZynConstText iControlName{u"Control"};
  static constexpr ZynConstText iCompCodeName{u"CompCode"};
  static constexpr ZynConstText iReasonName{u"Reason"};
  static constexpr ZynConstText iParameterName{u"Parameter"};
  // Distinct from "Parameter" above, which is its prefix; code that walks the parameters has to
  // test for both names.
  static constexpr ZynConstText iParameterListName{u"ParameterList"};
};

// The other firm's message parser, to which a version 1 rules-and-formatting header hands a
// message that carries its application-group or message-type option.
struct NeonParser {
  // The one class name here that does not begin with VX, and the struct has no root element name
  // to go with it.
  static constexpr ZynConstText parserClassName{u"NEON"};
};

// The destination list of the output node, in the local environment.
// The destination list of the local environment and the reply folder. A field constant and
// the set of its value texts cannot share one name in C++: the values are under the field's
// name capitalised (DistributionList::transactionMode, DistributionList::TransactionMode::no).
// The hashes that a look-up compares first are each constant's own (ZynConstText::hash).
struct DistributionList {
  // The levels nest as Destination, then VX, then DestinationData, with queueName and the other
  // fields given as constants below.
  static constexpr ZynConstText folder{u"Destination"};
  static constexpr ZynConstText entry{u"VX"};
  // Another name for an entry, beside "VX". Code that looks for one text only does not see an
  // entry made under the other.
  static constexpr ZynConstText entry2{u"VXDestinationList"};
  static constexpr ZynConstText defaultsFolder{u"Defaults"};
  static constexpr ZynConstText destinationFolder{u"DestinationData"};
  // These four value texts are repeated in the value sets nested below. Change a spelling in both
  // places, or a value written with one constant will not match the other.
  static constexpr ZynConstText no{u"no"};
  static constexpr ZynConstText yes{u"yes"};
  static constexpr ZynConstText automatic{u"automatic"};
  static constexpr ZynConstText asQdef{u"asQdef"};

  static constexpr ZynConstText queueManagerName{u"queueManagerName"};
  static constexpr ZynConstText queueName{u"queueName"};
  static constexpr ZynConstText transactionMode{u"transactionMode"};
  // The element is "persistenceMode", although the constant and its value set are called
  // PersistenceOption.
  static constexpr ZynConstText persistenceOption{u"persistenceMode"};
  static constexpr ZynConstText newMsgId{u"newMsgId"};
  static constexpr ZynConstText newCorrelId{u"newCorrelId"};
  // The identifier itself, whereas newMsgId above is a no or yes choice whose values are in
  // NewMsgId. correlationIdentifier, with the text "correlId", and newCorrelId form the same pair.
  static constexpr ZynConstText msgId{u"msgId"};
  static constexpr ZynConstText correlationIdentifier{u"correlId"};
  static constexpr ZynConstText segmentationAllowed{u"segmentationAllowed"};
  static constexpr ZynConstText alternateUserAuthority{u"alternateUserAuthority"};
  static constexpr ZynConstText userIdentifier{u"userIdentifier"};
  static constexpr ZynConstText accountingToken{u"accountingToken"};
  static constexpr ZynConstText applIdentityData{u"applIdentityData"};
  static constexpr ZynConstText replyToQ{u"replyToQ"};
  static constexpr ZynConstText replyToQMgr{u"replyToQMgr"};
  static constexpr ZynConstText report{u"report"};
  // This field and tempDynamicQueue take "true" or "false", while newMsgId, newCorrelId,
  // segmentationAllowed and alternateUserAuthority take "no" or "yes".
  static constexpr ZynConstText pubSubList{u"pubSubList"};
  static constexpr ZynConstText tempDynamicQueue{u"tempDynamicQueue"};

  // Has no asQdef, which belongs to PersistenceOption alone among the value sets.
  struct TransactionMode {
    static constexpr ZynConstText no{u"no"};
    static constexpr ZynConstText automatic{u"automatic"};
    static constexpr ZynConstText yes{u"yes"};
  };
  struct PersistenceOption {
    static constexpr ZynConstText no{u"no"};
    static constexpr ZynConstText yes{u"yes"};
    static constexpr ZynConstText asQdef{u"asQdef"};
    static constexpr ZynConstText automatic{u"automatic"};
  };
  // The four aliases below are this very type, not copies of it: a text added or changed here
  // applies to all four fields, and overloads cannot tell them apart.
  struct NoYes {
    static constexpr ZynConstText no{u"no"};
    static constexpr ZynConstText yes{u"yes"};
  };
  using NewMsgId = NoYes;
  using NewCorrelId = NoYes;
  using SegmentationAllowed = NoYes;
  using AlternateUserAuthority = NoYes;
  // The members carry the prefix string because true and false are C++ keywords and cannot be
  // names. PubSubReply, further down, is also an alias of this set.
  struct TrueFalse {
    static constexpr ZynConstText stringTrue{u"true"};
    static constexpr ZynConstText stringFalse{u"false"};
  };
  using PubSubList = TrueFalse;
  using TempDynamicQueue = TrueFalse;

  // The reply folder: whether the requester is a publish/subscribe client.
  static constexpr ZynConstText replyFolder{u"Reply"};
  // The same text as entry, but one level below "Reply" instead of "Destination", so the parent
  // folder tells them apart.
  static constexpr ZynConstText vxReplyFolder{u"VX"};
  static constexpr ZynConstText pubSubReply{u"pubSubReply"};
  using PubSubReply = TrueFalse;
};

// The local environment's record of the queues the output node put a message to: under the
// folder, the VX folder holds one entry per put, in put order.
struct WrittenDestinationList {
  // A folder separate from DistributionList::folder: "Destination" lists where to put, and this
  // one records what was put.
  static constexpr ZynConstText folder{u"WrittenDestination"};
  static constexpr ZynConstText vxFolder{u"VX"};
  // The entries share one name, so after two puts there are two "DestinationData" elements. A
  // look-up that stops at the first sees only the earliest put; walk the siblings to see them all.
  static constexpr ZynConstText entry{u"DestinationData"};
  struct VX {
    static constexpr ZynConstText queueName{u"queueName"};
    static constexpr ZynConstText queueManagerName{u"queueManagerName"};
    // Has no counterpart among the DistributionList fields, unlike the other four names here,
    // whose texts are the same there.
    static constexpr ZynConstText replyIdentifier{u"replyIdentifier"};
    static constexpr ZynConstText msgId{u"msgId"};
    static constexpr ZynConstText correlId{u"correlId"};
  };
};

}  // namespace ZynVxConstants
