// The queue manager's programming interface: structures and constants.
//
// Every field is std::int32_t or a fixed byte array, so each structure has the exact size of its
// wire form whatever the size of long; sizes are checked below. Integers in these structures are
// in the platform's own byte order.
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

constexpr std::int32_t VXMD_LENGTH = 364;
constexpr std::int32_t VXMD_VERSION_2 = 2;
constexpr char VXMD_STRUC_ID[] = "MD  ";
constexpr std::int32_t VXDLH_LENGTH = 172;
constexpr std::int32_t VXDLH_VERSION_1 = 1;
constexpr char VXDLH_STRUC_ID[] = "DLH ";
