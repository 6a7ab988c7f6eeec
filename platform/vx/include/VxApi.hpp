// The queue manager's programming interface: calls, structures and constants.
//
// Every field is std::int32_t or a fixed byte array, so each structure has the exact size of its
// wire form whatever the size of long; sizes are checked below. Integers in these structures are
// in the platform's own byte order.
//
// Calling conventions and behaviours chosen where the callers leave them open:
// - Input scalars are passed by value; structures and out or in/out values by pointer. Every call
//   ends with CompCode and Reason. Hconn and Hobj are std::int32_t, -1 means none.
// - Names are compared case-sensitively after trailing NULs and blanks are cut; names returned by
//   VXINQ are blank-padded.
// - A blank QMgrName connects to the first queue manager defined. A second VXCONN to the same
//   queue manager on the same thread answers CC 1, RC 2002 and the handle it already holds; to
//   another queue manager it makes a second connection. A handle is accepted from any thread; an
//   Hobj is refused (2019) on any connection but the one that opened it. VXCONN while the queue
//   manager quiesces succeeds.
// - VXDISC with uncommitted work commits it, closes every handle of the connection and sets
//   the caller's Hconn to -1.
// - A model queue open creates a dynamic queue of the model's definition type: DynamicQName
//   ending in '*' gives a generated name (the prefix, then unique hex digits), any other name
//   is taken as it is; the name is written back into ObjectName. "AVX.*" on another object is
//   ignored. A temporary dynamic queue is deleted, with its messages, when the handle that
//   created it is closed or its connection ends. VXCO_DELETE_PURGE of a predefined queue is
//   refused with 2045; VXCO_DELETE of a non-empty queue with 2055.
// - VXCA_CREATION_DATE is "YYYY-MM-DD" blank-padded to 12 and VXCA_CREATION_TIME is "HH.MM.SS",
//   both GMT from the queue manager's clock (vxSetClock in VxClock.hpp).
// - VXINQ writes nothing unless it succeeds. IntAttrCount and CharAttrLength may exceed what
//   the selectors need; characters are written in selector order from the start.
// - VXGET: messages come highest priority first, in put order within a priority. A zero MsgId
//   or CorrelId under its match option matches any message. A truncated get (2080) leaves the
//   message where it is and the browse cursor where it was, fills the descriptor and the buffer
//   as far as it goes, and reports the full length. Of the GMO's output fields a version-2 get
//   writes back GroupStatus, SegmentStatus and Segmentation (also on 2080); the PMO's output
//   fields are not written back.
// - Groups and segments: a message belongs to the group named by its GroupId when its MsgFlags
//   carry VXMF_MSG_IN_GROUP or VXMF_LAST_MSG_IN_GROUP, and is a segment of logical message
//   MsgSeqNumber of that group when they carry VXMF_SEGMENT or VXMF_LAST_SEGMENT (a segmented
//   message without group flags is a group of one). Puts store all four fields as given and
//   never segment. Segments of one logical message follow each other by Offset: each begins
//   where the one before ended.
//   - Without VXGMO_LOGICAL_ORDER messages come in queue order, whatever their group.
//   - With it a get outside a group takes the first message in queue order that is not in a
//     group or that starts one (MsgSeqNumber 1, Offset 0); inside a group it takes only that
//     group's next segment or next MsgSeqNumber, whatever the match options, and answers 2033
//     while that one is not there. The handle remembers where it is; VXBACK on its connection
//     makes it start again. Browses ignore the option and keep their queue-order cursor.
//   - With VXGMO_ALL_MSGS_AVAILABLE a message of a group is eligible only when every message
//     of the group up to the one flagged last, with all its segments, is there.
//   - With VXGMO_COMPLETE_MSG a segment is eligible only as the first (Offset 0) of a logical
//     message all of whose segments are there; the get joins them into one message, whose
//     descriptor is the first segment's with Offset 0, the segment flags cleared and the group
//     flags of all segments. A truncated joined get (2080) leaves every segment on the queue.
//   - GroupStatus is VXGS_MSG_IN_GROUP or VXGS_LAST_MSG_IN_GROUP from the flags of the message
//     got (blank outside groups); SegmentStatus VXSS_SEGMENT or VXSS_LAST_SEGMENT (blank for a
//     whole or joined message); Segmentation VXSEG_ALLOWED when VXMF_SEGMENTATION_ALLOWED is
//     set, else blank.
// - A version-1 descriptor carries the fields up to ApplOriginData: a get writes no more, and a
//   put takes the group and segment fields as their defaults.
// - With VXGMO_CONVERT, messages of Format "VXSTR   " are converted to the descriptor's
//   CodedCharSetId (0 is the queue manager's); other formats come unchanged with CC 0. If the
//   converted data would not fit the buffer but the original does, the message is taken
//   unconverted with CC 1, RC 2120; a CCSID the converter does not know leaves it unconverted
//   with CC 1, RC 2119. VXXCNVC answers CC 2, RC 2190 when the target is too small (DataLength
//   then gives the length needed), 2111 or 2115 for an unknown source or target CCSID.
// - Messages whose Expiry (tenths of a second) has run out on the queue manager's clock are
//   discarded when a get or browse meets them; every get scans the whole queue first. A get or
//   browse returns what is left of Expiry in whole tenths, at least 1 (a joined message the
//   least of its segments'); 0 and negative values are unlimited and come back as put. The
//   countdown runs from the put and goes on across VXBACK. A put leaves the caller's Expiry.
// - Input opens: VXOO_INPUT_EXCLUSIVE on a queue another handle (of any connection) has open
//   for input, and any input open while an exclusive one is open, answer CC 2, RC 2042.
//   VXOO_INPUT_AS_Q_DEF opens shared. An alias counts against its base queue. Browse, output
//   and inquire opens are never refused for it.
// - Puts resolve Priority -1 and Persistence 2 to the queue's defaults, store BackoutCount 0 and
//   write generated identifiers and the context the queue manager supplies back to the caller's
//   descriptor. A get saves the message's context for pass-context puts only on a handle opened
//   with VXOO_SAVE_ALL_CONTEXT. Pass-context puts need a Context handle that has got a message
//   (2097 for a bad handle, 2098 when nothing was got); there is no context-authority check.
// - Opens naming another queue manager (ObjectQMgrName) need it among the queue manager's known
//   remote names (else 2087) and may only put (else 2045); so may remote queue definitions,
//   which also answer VXIA_Q_TYPE. Their messages are kept apart, for inspection. Alternate-user
//   opens are refused (2035) only once authority checking is on, unless the user is granted the
//   object. Opens for inquire of a queue defined without inquiry answer 2045.
// - Sync point: one unit of work per connection. Gets under VXGMO_SYNCPOINT (or
//   _SYNCPOINT_IF_PERSISTENT for persistent messages) are hidden until VXCMIT; VXBACK puts them
//   back in their place with BackoutCount one higher. Puts under VXPMO_SYNCPOINT appear at
//   VXCMIT. Gets and puts with neither option are outside the unit of work. VXBEGIN answers
//   CC 0, or 2128 when a unit of work is already open or work is pending; VXCMIT and VXBACK with
//   nothing to do answer CC 0.
// - Quiescing fails only the calls that carry a fail-if-quiescing option (2161, or 2202 for a
//   quiescing connection) and wakes the gets that wait with it. A stopping queue manager fails
//   every call with 2162, a broken connection every call with 2009; a queue manager that goes
//   down breaks its connections and refuses connects with the reason it was given. A connection
//   that breaks has its unit of work backed out at once. VXDISC of a broken connection still
//   ends it, answering 2009.
// - A get waits up to WaitInterval milliseconds of the queue manager's clock (-1 without end);
//   the wait also ends after the same span of real time, so a fixed clock nobody moves cannot
//   hang a caller.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The message descriptor, version 2.
struct VXMD {
  char StrucId[4];
  std::int32_t Version;
  std::int32_t Report;
  std::int32_t MsgType;
  std::int32_t Expiry;  // tenths of a second, -1 unlimited
  std::int32_t Feedback;
  std::int32_t Encoding;
  std::int32_t CodedCharSetId;
  char Format[8];
  std::int32_t Priority;
  std::int32_t Persistence;
  std::uint8_t MsgId[24];
  std::uint8_t CorrelId[24];
  std::int32_t BackoutCount;
  char ReplyToQ[48];
  char ReplyToQMgr[48];
  char UserIdentifier[12];
  std::uint8_t AccountingToken[32];
  char ApplIdentityData[32];
  std::int32_t PutApplType;
  char PutApplName[28];
  char PutDate[8];  // YYYYMMDD
  char PutTime[8];  // HHMMSShh
  char ApplOriginData[4];
  std::uint8_t GroupId[24];
  std::int32_t MsgSeqNumber;
  std::int32_t Offset;
  std::int32_t MsgFlags;
  std::int32_t OriginalLength;
};

// The dead-letter header, version 1, in front of a message put to a dead-letter queue.
struct VXDLH {
  char StrucId[4];
  std::int32_t Version;
  std::int32_t Reason;
  char DestQName[48];
  char DestQMgrName[48];
  std::int32_t Encoding;
  std::int32_t CodedCharSetId;
  char Format[8];
  std::int32_t PutApplType;
  char PutApplName[28];
  char PutDate[8];
  char PutTime[8];
};

// The object descriptor. Version 1 ends after AlternateUserId (168 bytes); version 3 is the
// full 336 bytes.
struct VXOD {
  char StrucId[4];
  std::int32_t Version;
  std::int32_t ObjectType;
  char ObjectName[48];
  char ObjectQMgrName[48];
  char DynamicQName[48];
  char AlternateUserId[12];
  // Version 2 and later.
  std::int32_t RecsPresent;
  std::int32_t KnownDestCount;
  std::int32_t UnknownDestCount;
  std::int32_t InvalidDestCount;
  std::int32_t ObjectRecOffset;
  std::int32_t ResponseRecOffset;
  // Version 3.
  std::uint8_t AlternateSecurityId[40];  // byte 0 the length, byte 1 the type (VXSIDT_...)
  char ResolvedQName[48];
  char ResolvedQMgrName[48];
  std::uint8_t Reserved[8];
};

// The get-message options, version 2.
struct VXGMO {
  char StrucId[4];
  std::int32_t Version;
  std::int32_t Options;
  std::int32_t WaitInterval;  // milliseconds, -1 unlimited
  std::int32_t Signal1;
  std::int32_t Signal2;
  char ResolvedQName[48];
  std::int32_t MatchOptions;
  char GroupStatus;
  char SegmentStatus;
  char Segmentation;
  char Reserved1;
  std::uint8_t MsgToken[16];
  std::int32_t ReturnedLength;
};

// The put-message options, 152 bytes; only the first 128 are read.
struct VXPMO {
  char StrucId[4];
  std::int32_t Version;
  std::int32_t Options;
  std::int32_t Timeout;
  std::int32_t Context;  // the Hobj whose context a pass-context put takes
  std::int32_t KnownDestCount;
  std::int32_t UnknownDestCount;
  std::int32_t InvalidDestCount;
  char ResolvedQName[48];
  char ResolvedQMgrName[48];
  // Version 2.
  std::int32_t RecsPresent;
  std::int32_t PutMsgRecFields;
  std::int32_t PutMsgRecOffset;
  std::int32_t ResponseRecOffset;
  std::int32_t Reserved1;
  std::int32_t Reserved2;
};

struct VXCNO {
  char StrucId[4];
  std::int32_t Version;
  std::int32_t Options;
};

struct VXBO {
  char StrucId[4];
  std::int32_t Version;
  std::int32_t Options;
};

// Option blocks of the internal entry points (libvx_lpi.so, VxLpi.hpp). libvx_lpi_none.so, built
// beside it, exports none of them: a caller pointed at that file finds the entry points missing.
struct LGO {
  char StrucId[4];
  std::int32_t Version;
  std::int32_t Options;
  std::int32_t Reserved1;
  std::int32_t Reserved2;
};

struct LSO {
  char StrucId[4];
  std::int32_t Version;
  std::int32_t Options;
  std::int32_t Action;  // recorded, not interpreted
};

struct LPOP {
  char StrucId[4];
  std::int32_t Version;
  std::int32_t Options;
  std::int32_t Reserved;
};

// The programmable command format: a header, then ParameterCount parameter structures one after
// another, each starting with its Type and StrucLength (the whole structure's length, its step
// to the next). These are the fixed parts; a string structure's text, an integer list's values
// and a string list's strings follow them and are counted in StrucLength.
struct VXCFH {
  std::int32_t Type;
  std::int32_t StrucLength;
  std::int32_t Version;
  std::int32_t Command;
  std::int32_t MsgSeqNumber;
  std::int32_t Control;
  std::int32_t CompCode;
  std::int32_t Reason;
  std::int32_t ParameterCount;
};

struct VXCFIN {
  std::int32_t Type;
  std::int32_t StrucLength;
  std::int32_t Parameter;
  std::int32_t Value;
};

struct VXCFST {
  std::int32_t Type;
  std::int32_t StrucLength;
  std::int32_t Parameter;
  std::int32_t CodedCharSetId;
  std::int32_t StringLength;  // StringLength bytes follow
};

struct VXCFIL {
  std::int32_t Type;
  std::int32_t StrucLength;
  std::int32_t Parameter;
  std::int32_t Count;  // Count integers follow
};

struct VXCFSL {
  std::int32_t Type;
  std::int32_t StrucLength;
  std::int32_t Parameter;
  std::int32_t CodedCharSetId;
  std::int32_t Count;
  std::int32_t StringLength;  // Count strings of StringLength bytes each follow
};

// ---- Calls ----------------------------------------------------------------------------------

void VXCONN(const char* QMgrName, std::int32_t* Hconn, std::int32_t* CompCode,
            std::int32_t* Reason);
void VXCONNX(const char* QMgrName, VXCNO* ConnectOpts, std::int32_t* Hconn, std::int32_t* CompCode,
             std::int32_t* Reason);
void VXDISC(std::int32_t* Hconn, std::int32_t* CompCode, std::int32_t* Reason);
void VXOPEN(std::int32_t Hconn, VXOD* ObjDesc, std::int32_t Options, std::int32_t* Hobj,
            std::int32_t* CompCode, std::int32_t* Reason);
void VXCLOSE(std::int32_t Hconn, std::int32_t* Hobj, std::int32_t Options, std::int32_t* CompCode,
             std::int32_t* Reason);
void VXINQ(std::int32_t Hconn, std::int32_t Hobj, std::int32_t SelectorCount,
           const std::int32_t* Selectors, std::int32_t IntAttrCount, std::int32_t* IntAttrs,
           std::int32_t CharAttrLength, char* CharAttrs, std::int32_t* CompCode,
           std::int32_t* Reason);
void VXGET(std::int32_t Hconn, std::int32_t Hobj, VXMD* MsgDesc, VXGMO* GetMsgOpts,
           std::int32_t BufferLength, void* Buffer, std::int32_t* DataLength,
           std::int32_t* CompCode, std::int32_t* Reason);
void VXPUT(std::int32_t Hconn, std::int32_t Hobj, VXMD* MsgDesc, VXPMO* PutMsgOpts,
           std::int32_t BufferLength, const void* Buffer, std::int32_t* CompCode,
           std::int32_t* Reason);
void VXBEGIN(std::int32_t Hconn, VXBO* BeginOptions, std::int32_t* CompCode, std::int32_t* Reason);
void VXCMIT(std::int32_t Hconn, std::int32_t* CompCode, std::int32_t* Reason);
void VXBACK(std::int32_t Hconn, std::int32_t* CompCode, std::int32_t* Reason);
void VXXCNVC(std::int32_t Hconn, std::int32_t Options, std::int32_t SourceCCSID,
             std::int32_t SourceLength, const char* SourceBuffer, std::int32_t TargetCCSID,
             std::int32_t TargetLength, char* TargetBuffer, std::int32_t* DataLength,
             std::int32_t* CompCode, std::int32_t* Reason);

// ---- Structures -----------------------------------------------------------------------------

}  // extern "C"

static_assert(sizeof(VXMD) == 364, "VXMD is 364 bytes");
static_assert(offsetof(VXMD, Format) == 32 && offsetof(VXMD, MsgId) == 48 &&
                  offsetof(VXMD, BackoutCount) == 96 && offsetof(VXMD, UserIdentifier) == 196 &&
                  offsetof(VXMD, PutApplType) == 272 && offsetof(VXMD, PutDate) == 304 &&
                  offsetof(VXMD, GroupId) == 324 && offsetof(VXMD, OriginalLength) == 360,
              "VXMD field offsets");

static_assert(sizeof(VXDLH) == 172, "VXDLH is 172 bytes");
static_assert(offsetof(VXDLH, Encoding) == 108 && offsetof(VXDLH, Format) == 116 &&
                  offsetof(VXDLH, PutApplName) == 128 && offsetof(VXDLH, PutTime) == 164,
              "VXDLH field offsets");

static_assert(sizeof(VXOD) == 336, "VXOD is 336 bytes");
static_assert(offsetof(VXOD, ObjectName) == 12 && offsetof(VXOD, ObjectQMgrName) == 60 &&
                  offsetof(VXOD, DynamicQName) == 108 && offsetof(VXOD, AlternateUserId) == 156 &&
                  offsetof(VXOD, RecsPresent) == 168 && offsetof(VXOD, AlternateSecurityId) == 192,
              "VXOD field offsets");
static_assert(sizeof(VXGMO) == 100, "VXGMO is 100 bytes");
static_assert(offsetof(VXGMO, ResolvedQName) == 24 && offsetof(VXGMO, MatchOptions) == 72 &&
                  offsetof(VXGMO, GroupStatus) == 76 && offsetof(VXGMO, MsgToken) == 80 &&
                  offsetof(VXGMO, ReturnedLength) == 96,
              "VXGMO field offsets");
static_assert(sizeof(VXPMO) == 152, "VXPMO is 152 bytes");
static_assert(offsetof(VXPMO, Context) == 16 && offsetof(VXPMO, ResolvedQName) == 32 &&
                  offsetof(VXPMO, ResolvedQMgrName) == 80 && offsetof(VXPMO, RecsPresent) == 128,
              "VXPMO field offsets");
static_assert(sizeof(VXCNO) == 12 && sizeof(VXBO) == 12, "VXCNO and VXBO are 12 bytes");
static_assert(sizeof(LGO) == 20 && sizeof(LSO) == 16 && sizeof(LPOP) == 16,
              "LGO is 20 bytes, LSO and LPOP 16");
static_assert(sizeof(VXCFH) == 36 && offsetof(VXCFH, Command) == 12 &&
                  offsetof(VXCFH, Reason) == 28 && offsetof(VXCFH, ParameterCount) == 32,
              "VXCFH is 36 bytes");
static_assert(sizeof(VXCFIN) == 16 && offsetof(VXCFIN, Parameter) == 8 &&
                  offsetof(VXCFIN, Value) == 12,
              "VXCFIN is 16 bytes");
static_assert(sizeof(VXCFST) == 20 && offsetof(VXCFST, CodedCharSetId) == 12 &&
                  offsetof(VXCFST, StringLength) == 16,
              "VXCFST's fixed part is 20 bytes");
static_assert(sizeof(VXCFIL) == 16 && offsetof(VXCFIL, Count) == 12,
              "VXCFIL's fixed part is 16 bytes");
static_assert(sizeof(VXCFSL) == 24 && offsetof(VXCFSL, Count) == 16 &&
                  offsetof(VXCFSL, StringLength) == 20,
              "VXCFSL's fixed part is 24 bytes");

constexpr std::int32_t VXMD_LENGTH = 364;
constexpr std::int32_t VXMD_VERSION_1 = 1;
constexpr std::int32_t VXMD_VERSION_2 = 2;
constexpr char VXMD_STRUC_ID[] = "MD  ";
constexpr std::int32_t VXDLH_LENGTH = 172;
constexpr std::int32_t VXDLH_VERSION_1 = 1;
constexpr char VXDLH_STRUC_ID[] = "DLH ";

constexpr std::int32_t VXOD_VERSION_1 = 1;
constexpr std::int32_t VXOD_VERSION_3 = 3;
constexpr std::int32_t VXOD_CURRENT_LENGTH = 336;
constexpr char VXOD_STRUC_ID[] = "OD  ";
constexpr std::int32_t VXGMO_VERSION_1 = 1;
constexpr std::int32_t VXGMO_VERSION_2 = 2;
constexpr char VXGMO_STRUC_ID[] = "GMO ";
constexpr std::int32_t VXPMO_VERSION_1 = 1;
constexpr std::int32_t VXPMO_VERSION_2 = 2;
constexpr std::int32_t VXPMO_CURRENT_LENGTH = 152;
constexpr char VXPMO_STRUC_ID[] = "PMO ";
constexpr std::int32_t VXCNO_VERSION_1 = 1;
constexpr char VXCNO_STRUC_ID[] = "CNO ";
constexpr std::int32_t VXBO_VERSION_1 = 1;
constexpr char VXBO_STRUC_ID[] = "BO  ";
constexpr char LGO_STRUC_ID[] = "LGO ";
constexpr char LSO_STRUC_ID[] = "LSO ";
constexpr char LPOP_STRUC_ID[] = "LPOP";

// The command format's structure types, lengths and header values.
constexpr std::int32_t VXCFT_COMMAND = 1;
constexpr std::int32_t VXCFT_RESPONSE = 2;
constexpr std::int32_t VXCFT_INTEGER = 3;
constexpr std::int32_t VXCFT_STRING = 4;
constexpr std::int32_t VXCFT_INTEGER_LIST = 5;
constexpr std::int32_t VXCFT_STRING_LIST = 6;
constexpr std::int32_t VXCFT_EVENT = 7;
constexpr std::int32_t VXCFT_USER = 8;
constexpr std::int32_t VXCFH_STRUC_LENGTH = 36;
constexpr std::int32_t VXCFH_VERSION_1 = 1;
constexpr std::int32_t VXCFIN_STRUC_LENGTH = 16;
constexpr std::int32_t VXCFST_STRUC_LENGTH_FIXED = 20;
constexpr std::int32_t VXCFIL_STRUC_LENGTH_FIXED = 16;
constexpr std::int32_t VXCFSL_STRUC_LENGTH_FIXED = 24;
constexpr std::int32_t VXCMD_NONE = 0;
constexpr std::int32_t VXCFC_LAST = 1;
constexpr std::int32_t VXCFC_NOT_LAST = 0;

// Handles.
constexpr std::int32_t VXHC_UNUSABLE_HCONN = -1;
constexpr std::int32_t VXHO_UNUSABLE_HOBJ = -1;
constexpr std::int32_t VXHO_NONE = 0;

// Completion codes.
constexpr std::int32_t VXCC_OK = 0;
constexpr std::int32_t VXCC_WARNING = 1;
constexpr std::int32_t VXCC_FAILED = 2;
constexpr std::int32_t VXCC_UNKNOWN = -1;

// Reason codes.
constexpr std::int32_t VXRC_NONE = 0;
constexpr std::int32_t VXRC_ALREADY_CONNECTED = 2002;
constexpr std::int32_t VXRC_BUFFER_ERROR = 2004;
constexpr std::int32_t VXRC_BUFFER_LENGTH_ERROR = 2005;
constexpr std::int32_t VXRC_CHAR_ATTR_LENGTH_ERROR = 2006;
constexpr std::int32_t VXRC_CONNECTION_BROKEN = 2009;
constexpr std::int32_t VXRC_DATA_LENGTH_ERROR = 2010;
constexpr std::int32_t VXRC_HCONN_ERROR = 2018;
constexpr std::int32_t VXRC_HOBJ_ERROR = 2019;
constexpr std::int32_t VXRC_INT_ATTR_COUNT_ERROR = 2021;
constexpr std::int32_t VXRC_MD_ERROR = 2026;
constexpr std::int32_t VXRC_MSG_TOO_BIG_FOR_Q = 2030;
constexpr std::int32_t VXRC_NO_MSG_AVAILABLE = 2033;
constexpr std::int32_t VXRC_NOT_AUTHORIZED = 2035;
constexpr std::int32_t VXRC_NOT_OPEN_FOR_BROWSE = 2036;
constexpr std::int32_t VXRC_NOT_OPEN_FOR_INPUT = 2037;
constexpr std::int32_t VXRC_NOT_OPEN_FOR_INQUIRE = 2038;
constexpr std::int32_t VXRC_NOT_OPEN_FOR_OUTPUT = 2039;
constexpr std::int32_t VXRC_OBJECT_IN_USE = 2042;
constexpr std::int32_t VXRC_OBJECT_TYPE_ERROR = 2043;
constexpr std::int32_t VXRC_OD_ERROR = 2044;
constexpr std::int32_t VXRC_OPTION_NOT_VALID_FOR_TYPE = 2045;
constexpr std::int32_t VXRC_OPTIONS_ERROR = 2046;
constexpr std::int32_t VXRC_PERSISTENCE_ERROR = 2047;
constexpr std::int32_t VXRC_PRIORITY_EXCEEDS_MAXIMUM = 2049;
constexpr std::int32_t VXRC_PRIORITY_ERROR = 2050;
constexpr std::int32_t VXRC_Q_DELETED = 2052;
constexpr std::int32_t VXRC_Q_FULL = 2053;
constexpr std::int32_t VXRC_Q_NOT_EMPTY = 2055;
constexpr std::int32_t VXRC_Q_MGR_NAME_ERROR = 2058;
constexpr std::int32_t VXRC_Q_MGR_NOT_AVAILABLE = 2059;
constexpr std::int32_t VXRC_SELECTOR_COUNT_ERROR = 2065;
constexpr std::int32_t VXRC_SELECTOR_ERROR = 2067;
constexpr std::int32_t VXRC_SELECTOR_NOT_FOR_TYPE = 2068;
constexpr std::int32_t VXRC_TRUNCATED_MSG_ACCEPTED = 2079;
constexpr std::int32_t VXRC_TRUNCATED_MSG_FAILED = 2080;
constexpr std::int32_t VXRC_UNKNOWN_ALIAS_BASE_Q = 2082;
constexpr std::int32_t VXRC_UNKNOWN_OBJECT_NAME = 2085;
constexpr std::int32_t VXRC_UNKNOWN_REMOTE_Q_MGR = 2087;
constexpr std::int32_t VXRC_CONTEXT_HANDLE_ERROR = 2097;
constexpr std::int32_t VXRC_CONTEXT_NOT_AVAILABLE = 2098;
constexpr std::int32_t VXRC_OBJECT_ALREADY_EXISTS = 2100;
constexpr std::int32_t VXRC_OBJECT_DAMAGED = 2101;
constexpr std::int32_t VXRC_NOT_CONVERTED = 2119;
constexpr std::int32_t VXRC_CONVERTED_MSG_TOO_BIG = 2120;
constexpr std::int32_t VXRC_NO_EXTERNAL_PARTICIPANTS = 2121;
constexpr std::int32_t VXRC_UOW_IN_PROGRESS = 2128;
constexpr std::int32_t VXRC_OBJECT_NAME_ERROR = 2152;
constexpr std::int32_t VXRC_BO_ERROR = 2134;
constexpr std::int32_t VXRC_CNO_ERROR = 2139;
constexpr std::int32_t VXRC_Q_MGR_QUIESCING = 2161;
constexpr std::int32_t VXRC_Q_MGR_STOPPING = 2162;
constexpr std::int32_t VXRC_PMO_ERROR = 2173;
constexpr std::int32_t VXRC_GMO_ERROR = 2186;
constexpr std::int32_t VXRC_CONVERTED_STRING_TOO_BIG = 2190;
constexpr std::int32_t VXRC_CONNECTION_QUIESCING = 2202;
constexpr std::int32_t VXRC_SOURCE_CCSID_ERROR = 2111;
constexpr std::int32_t VXRC_TARGET_CCSID_ERROR = 2115;
constexpr std::int32_t VXRC_SOURCE_LENGTH_ERROR = 2143;
constexpr std::int32_t VXRC_TARGET_LENGTH_ERROR = 2144;

// Open options.
constexpr std::int32_t VXOO_INPUT_AS_Q_DEF = 0x1;
constexpr std::int32_t VXOO_INPUT_SHARED = 0x2;
constexpr std::int32_t VXOO_INPUT_EXCLUSIVE = 0x4;
constexpr std::int32_t VXOO_BROWSE = 0x8;
constexpr std::int32_t VXOO_OUTPUT = 0x10;
constexpr std::int32_t VXOO_INQUIRE = 0x20;
constexpr std::int32_t VXOO_SAVE_ALL_CONTEXT = 0x80;
constexpr std::int32_t VXOO_PASS_IDENTITY_CONTEXT = 0x100;
constexpr std::int32_t VXOO_PASS_ALL_CONTEXT = 0x200;
constexpr std::int32_t VXOO_SET_IDENTITY_CONTEXT = 0x400;
constexpr std::int32_t VXOO_SET_ALL_CONTEXT = 0x800;
constexpr std::int32_t VXOO_ALTERNATE_USER_AUTHORITY = 0x1000;
constexpr std::int32_t VXOO_FAIL_IF_QUIESCING = 0x2000;

// Close options.
constexpr std::int32_t VXCO_NONE = 0;
constexpr std::int32_t VXCO_DELETE = 1;
constexpr std::int32_t VXCO_DELETE_PURGE = 2;

// Get options.
constexpr std::int32_t VXGMO_NONE = 0;
constexpr std::int32_t VXGMO_WAIT = 0x1;
constexpr std::int32_t VXGMO_SYNCPOINT = 0x2;
constexpr std::int32_t VXGMO_NO_SYNCPOINT = 0x4;
constexpr std::int32_t VXGMO_BROWSE_FIRST = 0x10;
constexpr std::int32_t VXGMO_BROWSE_NEXT = 0x20;
constexpr std::int32_t VXGMO_ACCEPT_TRUNCATED_MSG = 0x40;
constexpr std::int32_t VXGMO_SYNCPOINT_IF_PERSISTENT = 0x1000;
constexpr std::int32_t VXGMO_FAIL_IF_QUIESCING = 0x2000;
constexpr std::int32_t VXGMO_CONVERT = 0x4000;
constexpr std::int32_t VXGMO_LOGICAL_ORDER = 0x8000;
constexpr std::int32_t VXGMO_COMPLETE_MSG = 0x10000;
constexpr std::int32_t VXGMO_ALL_MSGS_AVAILABLE = 0x20000;
constexpr std::int32_t VXWI_UNLIMITED = -1;

// What a get reports in VXGMO GroupStatus, SegmentStatus and Segmentation.
constexpr char VXGS_NOT_IN_GROUP = ' ';
constexpr char VXGS_MSG_IN_GROUP = 'G';
constexpr char VXGS_LAST_MSG_IN_GROUP = 'L';
constexpr char VXSS_NOT_A_SEGMENT = ' ';
constexpr char VXSS_SEGMENT = 'S';
constexpr char VXSS_LAST_SEGMENT = 'L';
constexpr char VXSEG_INHIBITED = ' ';
constexpr char VXSEG_ALLOWED = 'A';

// Match options.
constexpr std::int32_t VXMO_NONE = 0;
constexpr std::int32_t VXMO_MATCH_MSG_ID = 0x1;
constexpr std::int32_t VXMO_MATCH_CORREL_ID = 0x2;

// Put options.
constexpr std::int32_t VXPMO_NONE = 0;
constexpr std::int32_t VXPMO_SYNCPOINT = 0x2;
constexpr std::int32_t VXPMO_NO_SYNCPOINT = 0x4;
constexpr std::int32_t VXPMO_DEFAULT_CONTEXT = 0x20;
constexpr std::int32_t VXPMO_NEW_MSG_ID = 0x40;
constexpr std::int32_t VXPMO_NEW_CORREL_ID = 0x80;
constexpr std::int32_t VXPMO_PASS_IDENTITY_CONTEXT = 0x100;
constexpr std::int32_t VXPMO_PASS_ALL_CONTEXT = 0x200;
constexpr std::int32_t VXPMO_SET_IDENTITY_CONTEXT = 0x400;
constexpr std::int32_t VXPMO_SET_ALL_CONTEXT = 0x800;
constexpr std::int32_t VXPMO_ALTERNATE_USER_AUTHORITY = 0x1000;
constexpr std::int32_t VXPMO_FAIL_IF_QUIESCING = 0x2000;
constexpr std::int32_t VXPMO_NO_CONTEXT = 0x4000;

// Connect options.
constexpr std::int32_t VXCNO_NONE = 0;
constexpr std::int32_t VXCNO_FASTPATH_BINDING = 0x1;

// Begin options.
constexpr std::int32_t VXBO_NONE = 0;

// Object types.
constexpr std::int32_t VXOT_Q = 1;
constexpr std::int32_t VXOT_Q_MGR = 5;

// Queue types.
constexpr std::int32_t VXQT_LOCAL = 1;
constexpr std::int32_t VXQT_MODEL = 2;
constexpr std::int32_t VXQT_ALIAS = 3;
constexpr std::int32_t VXQT_REMOTE = 6;
constexpr std::int32_t VXQT_CLUSTER = 7;

// Definition types.
constexpr std::int32_t VXQDT_PREDEFINED = 1;
constexpr std::int32_t VXQDT_PERMANENT_DYNAMIC = 2;
constexpr std::int32_t VXQDT_TEMPORARY_DYNAMIC = 3;

// Selectors: integers 1-2000, characters 2001-4000.
constexpr std::int32_t VXIA_FIRST = 1;
constexpr std::int32_t VXIA_CODED_CHAR_SET_ID = 2;
constexpr std::int32_t VXIA_CURRENT_Q_DEPTH = 3;
constexpr std::int32_t VXIA_DEFINITION_TYPE = 7;
constexpr std::int32_t VXIA_MAX_Q_DEPTH = 15;
constexpr std::int32_t VXIA_Q_TYPE = 20;
constexpr std::int32_t VXIA_BACKOUT_THRESHOLD = 22;
constexpr std::int32_t VXIA_LAST = 2000;
constexpr std::int32_t VXCA_FIRST = 2001;
constexpr std::int32_t VXCA_BASE_Q_NAME = 2002;
constexpr std::int32_t VXCA_CREATION_DATE = 2004;
constexpr std::int32_t VXCA_CREATION_TIME = 2005;
constexpr std::int32_t VXCA_DEAD_LETTER_Q_NAME = 2006;
constexpr std::int32_t VXCA_Q_MGR_NAME = 2015;
constexpr std::int32_t VXCA_Q_NAME = 2016;
constexpr std::int32_t VXCA_BACKOUT_REQ_Q_NAME = 2019;
constexpr std::int32_t VXCA_LAST = 4000;

// Descriptor values.
constexpr std::int32_t VXMT_REQUEST = 1;
constexpr std::int32_t VXMT_REPLY = 2;
constexpr std::int32_t VXMT_REPORT = 4;
constexpr std::int32_t VXMT_DATAGRAM = 8;
constexpr std::int32_t VXPER_NOT_PERSISTENT = 0;
constexpr std::int32_t VXPER_PERSISTENT = 1;
constexpr std::int32_t VXPER_PERSISTENCE_AS_Q_DEF = 2;
constexpr std::int32_t VXEI_UNLIMITED = -1;
constexpr std::int32_t VXPRI_PRIORITY_AS_Q_DEF = -1;
constexpr std::int32_t VXOL_UNDEFINED = -1;
constexpr std::int32_t VXENC_NATIVE = 546;
constexpr std::int32_t VXCCSI_Q_MGR = 0;
constexpr char VXFMT_NONE[] = "        ";
constexpr char VXFMT_STRING[] = "VXSTR   ";
constexpr char VXFMT_DEAD_LETTER_HEADER[] = "VXDEAD  ";
constexpr std::uint8_t VXMI_NONE[24] = {};
constexpr std::uint8_t VXCI_NONE[24] = {};
constexpr std::int32_t VXMF_NONE = 0x0;
constexpr std::int32_t VXMF_SEGMENTATION_ALLOWED = 0x1;
constexpr std::int32_t VXMF_SEGMENT = 0x2;
constexpr std::int32_t VXMF_LAST_SEGMENT = 0x4;
constexpr std::int32_t VXMF_MSG_IN_GROUP = 0x8;
constexpr std::int32_t VXMF_LAST_MSG_IN_GROUP = 0x10;
constexpr std::uint8_t VXGI_NONE[24] = {};
constexpr std::int32_t VXRO_PASS_CORREL_ID = 0x40;
constexpr std::int32_t VXRO_PASS_MSG_ID = 0x80;
constexpr std::int32_t VUZA_WINDOWS_NT = 11;
constexpr std::int32_t VUZA_BROKER = 26;
constexpr std::int32_t VXFB_APPL_FIRST = 65536;
constexpr std::int32_t VXSIDT_NT_SECURITY_ID = 1;
constexpr std::int32_t VOZIZU_NT_SECURITY_ID = 11;

// The descriptor's default values, stated once: every descriptor the library, its tools and its
// tests start from is this one (all other fields zero, Format and names NUL-filled).
constexpr VXMD vxmdDefault() {
  VXMD d{};
  for (int i = 0; i < 4; ++i) d.StrucId[i] = VXMD_STRUC_ID[i];
  d.Version = VXMD_VERSION_2;
  d.MsgType = VXMT_DATAGRAM;
  d.Expiry = VXEI_UNLIMITED;
  d.Encoding = VXENC_NATIVE;
  d.Priority = VXPRI_PRIORITY_AS_Q_DEF;
  d.Persistence = VXPER_PERSISTENCE_AS_Q_DEF;
  d.MsgSeqNumber = 1;
  d.OriginalLength = VXOL_UNDEFINED;
  return d;
}

// The put-message options every put starts from: version 1, no options, no timeout, no context.
constexpr VXPMO vxpmoDefault() {
  VXPMO p{};
  for (int i = 0; i < 4; ++i) p.StrucId[i] = VXPMO_STRUC_ID[i];
  p.Version = VXPMO_VERSION_1;
  p.Timeout = -1;
  return p;
}

// Fixed names.
constexpr char VX_BROKER_MODEL_QUEUE[] = "SYSTEM.BROKER.MODEL.QUEUE";
constexpr char VX_DYNAMIC_NAME_PATTERN[] = "AVX.*";
