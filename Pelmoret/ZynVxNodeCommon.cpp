/*
 * Fills the fixed-width structures that the queue nodes hand to the queue manager. Text goes into
 * fields that carry no terminating NUL: blankPadded takes bytes already in the local code page,
 * while localField converts and cuts in one step. writeDeadLetterHeader uses both, and it must run
 * while the message descriptor still has its original values, because markDeadLetter then
 * overwrites the three fields it copies. No state is kept between calls.
 */
#include "ZynVxNodeCommon.hpp"

#include <algorithm>
#include <ctime>

#include "ZynConverter.hpp"
#include "ZynPersonality.hpp"
#include "ZynTime.hpp"

namespace ZynVxNodeCommon {

// Blanks the whole field first, then copies over the front, so a short text needs no separate
// padding: "ORDERS" in a field of 48 leaves 42 blanks. A longer text is cut at width bytes, and no
// NUL is written.
void blankPadded(char* field, std::size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

void localField(char* field, std::size_t width, const ZynString& text) {
  ZynConverter::createLocalConverter()->fromUnicodeAtMost(
      reinterpret_cast<std::uint8_t*>(field), static_cast<std::int32_t>(width), text, true, u' ');
}

// The structure starts as all zeros, so the fields not set here, and the tail of each name, are
// NUL. A null name leaves ObjectName entirely NUL.
VXOD objectDescriptor(std::int32_t type, const char* name) {
  VXOD od{};
  std::memcpy(od.StrucId, VXOD_STRUC_ID, 4);
  od.Version = 1;
  od.ObjectType = type;
  // strnlen stops at the field's size, so a name that fills the field is copied whole without
  // needing a NUL, and a longer one is cut.
  if (name) std::memcpy(od.ObjectName, name, strnlen(name, sizeof od.ObjectName));
  // The literal's NUL is left out; the zeros from the initialisation already end the pattern.
  std::memcpy(od.DynamicQName, VX_DYNAMIC_NAME_PATTERN, sizeof VX_DYNAMIC_NAME_PATTERN - 1);
  return od;
}

// Call this before markDeadLetter(md). That call replaces Encoding, CodedCharSetId and Format, and
// the header is where their original values survive to describe the data behind it.
void writeDeadLetterHeader(VXDLH& header, const VXMD& md, std::int32_t reason,
                           const ZynString& destinationQueue,
                           const ZynString& destinationQueueManager,
                           std::int32_t queueManagerCcsid) {
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.StrucId, VXDLH_STRUC_ID, 4);
  header.Version = 1;
  // A nonzero reason is kept as given; only 0 is replaced, so the header always carries a reason.
  header.Reason = reason != 0 ? reason : VXFB_APPL_FIRST;
  // The name is converted before it is cut, so the field's width limits local code page bytes, not
  // Unicode characters.
  blankPadded(header.DestQName, sizeof header.DestQName,
              ZynConverter::unicodeToLocal(destinationQueue));
  blankPadded(header.DestQMgrName, sizeof header.DestQMgrName,
              ZynConverter::unicodeToLocal(destinationQueueManager));
  header.Encoding = md.Encoding;
  // The header stores an explicit code page in place of 0: with md at 0 and a queue manager at
  // 1208 it records 1208, while an md of 437 stays 437.
  header.CodedCharSetId = md.CodedCharSetId != 0 ? md.CodedCharSetId : queueManagerCcsid;
  std::memcpy(header.Format, md.Format, sizeof header.Format);
  header.PutApplType = VUZA_WINDOWS_NT;
  // Product name and version are joined without a separator, and localField cuts the result to
  // whole characters if it is too long.
  localField(header.PutApplName, sizeof header.PutApplName,
             ZynPersonality::productLongNoSpaceName() + ZynPersonality::productShortVersion());
  // Whole seconds since the epoch; the division drops the fraction, which is why the hundredths
  // below are a fixed 00.
  const std::time_t now = static_cast<std::time_t>(ZynClock::nowMicroseconds() / 1000000);
  std::tm gmt{};
  // The _r form writes into the local gmt, so concurrent calls do not share a buffer. The stamp is
  // GMT, not local time.
  gmtime_r(&now, &gmt);
  char date[16];
  char time[16];
  // Eight digits and a NUL fit the 16 bytes: 5 March 2024 becomes "20240305", and 14:05:09 becomes
  // "14050900". The copies below take only the field's size.
  std::strftime(date, sizeof date, "%Y%m%d", &gmt);
  std::strftime(time, sizeof time, "%H%M%S00", &gmt);
  std::memcpy(header.PutDate, date, sizeof header.PutDate);
  std::memcpy(header.PutTime, time, sizeof header.PutTime);
}

}  // namespace ZynVxNodeCommon
