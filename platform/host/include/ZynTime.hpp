// Dates, times, time stamps, intervals and the host clock.
//
// Contract:
// - ZynDate(day, month, year), in that argument order: years 1 to 9999, real calendar days
//   (Gregorian, leap years). ZynTime(hours, minutes, microseconds): hours 0-23, minutes 0-59,
//   microseconds within the minute 0 to 59,999,999. A value outside these is refused with the
//   recoverable WOX2332 (inserts: the three arguments).
// - ZynGmtTime and ZynGmtTimeStamp are the GMT forms of ZynTime and ZynTimeStamp: the same
//   fields, another kind of value.
// - ZynInterval(qualifier, seconds): a length of time kept as a sign (+1 or -1) and a count
//   of microseconds (seconds rounded to the nearest microsecond). Qualifier 1 is the only one
//   the library uses; it is kept, not interpreted.
// - A time stamp plus an interval is a time stamp of the same kind; timestampSubtract(later,
//   earlier, qualifier) is the interval from earlier to later (negative when later is
//   earlier).
// - The clock: ZynTimeStamp::currentGMTTime and currentTime read one host clock, which is the
//   system clock unless a test or the host program fixes it (ZynClock::set) and moves it
//   (ZynClock::advance). Local time is GMT plus an offset that defaults to 0 and is a clock
//   setting. zynSleep sleeps on the system clock; on a fixed clock it moves the clock forward
//   by the time asked and returns at once.
// - Threads: dates, times, time stamps and intervals are plain values (not locked). The clock is
//   atomic: any thread may read, set or move it at any time. Each zynSleep on a fixed clock
//   moves it by its own time, so two threads that sleep 10 ms at once move it 20 ms.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "ZynString.hpp"

class ZynDate {
 public:
  ZynDate() = default;  // 0001-01-01
  ZynDate(std::int32_t day, std::int32_t month, std::int32_t year);
  std::int32_t day() const { return iDay; }
  std::int32_t month() const { return iMonth; }
  std::int32_t year() const { return iYear; }
  // Days since 1970-01-01 (negative before).
  std::int64_t daysSinceEpoch() const;
  static ZynDate fromDaysSinceEpoch(std::int64_t days);
  static bool isValid(std::int32_t day, std::int32_t month, std::int32_t year);
  ZynString asText() const;  // "YYYY-MM-DD"
  friend bool operator==(const ZynDate& a, const ZynDate& b) {
    return a.iDay == b.iDay && a.iMonth == b.iMonth && a.iYear == b.iYear;
  }

 private:
  std::int32_t iDay = 1;
  std::int32_t iMonth = 1;
  std::int32_t iYear = 1;
};

class ZynTime {
 public:
  ZynTime() = default;  // 00:00:00
  ZynTime(std::int32_t hours, std::int32_t minutes, std::int64_t microseconds);
  std::int32_t hours() const { return iHours; }
  std::int32_t minutes() const { return iMinutes; }
  std::int64_t microseconds() const { return iMicroseconds; }  // within the minute
  std::int64_t microsecondsOfDay() const;
  static bool isValid(std::int32_t hours, std::int32_t minutes, std::int64_t microseconds);
  ZynString asText() const;  // "HH:MM:SS.ffffff"
  friend bool operator==(const ZynTime& a, const ZynTime& b) {
    return a.iHours == b.iHours && a.iMinutes == b.iMinutes && a.iMicroseconds == b.iMicroseconds;
  }

 private:
  std::int32_t iHours = 0;
  std::int32_t iMinutes = 0;
  std::int64_t iMicroseconds = 0;
};

class ZynGmtTime : public ZynTime {
 public:
  using ZynTime::ZynTime;
  ZynGmtTime() = default;
  explicit ZynGmtTime(const ZynTime& time) : ZynTime(time) {}
};

class ZynInterval {
 public:
  ZynInterval() = default;
  ZynInterval(std::int32_t qualifier, double seconds);
  static ZynInterval fromMicroseconds(std::int32_t qualifier, std::int64_t microseconds);
  std::int32_t qualifier() const { return iQualifier; }
  std::int32_t sign() const { return iSign; }
  std::uint64_t microseconds() const { return iMicroseconds; }  // the magnitude
  std::int64_t signedMicroseconds() const {
    return iSign * static_cast<std::int64_t>(iMicroseconds);
  }
  ZynString asText() const;  // "[-]S.ffffff" seconds
  friend bool operator==(const ZynInterval& a, const ZynInterval& b) {
    return a.iQualifier == b.iQualifier && a.signedMicroseconds() == b.signedMicroseconds();
  }

 private:
  std::int32_t iQualifier = 1;
  std::int32_t iSign = 1;
  std::uint64_t iMicroseconds = 0;
};

class ZynGmtTimeStamp;

class ZynTimeStamp {
 public:
  ZynTimeStamp() = default;
  ZynTimeStamp(const ZynDate& date, const ZynTime& time) : iDate(date), iTime(time) {}
  ZynTimeStamp(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hours,
               std::int32_t minutes, std::int64_t microseconds)
      : iDate(day, month, year), iTime(hours, minutes, microseconds) {}
  const ZynDate& date() const { return iDate; }
  const ZynTime& time() const { return iTime; }
  // Microseconds since 1970-01-01 00:00:00.
  std::int64_t microsecondsSinceEpoch() const;
  static ZynTimeStamp fromMicrosecondsSinceEpoch(std::int64_t microseconds);
  ZynString asText() const;  // "YYYY-MM-DD HH:MM:SS.ffffff"

  static ZynGmtTimeStamp currentGMTTime();
  static ZynTimeStamp currentTime();

  friend bool operator==(const ZynTimeStamp& a, const ZynTimeStamp& b) {
    return a.iDate == b.iDate && a.iTime == b.iTime;
  }

 private:
  ZynDate iDate;
  ZynTime iTime;
};

class ZynGmtTimeStamp : public ZynTimeStamp {
 public:
  using ZynTimeStamp::ZynTimeStamp;
  ZynGmtTimeStamp() = default;
  explicit ZynGmtTimeStamp(const ZynTimeStamp& stamp) : ZynTimeStamp(stamp) {}
  ZynGmtTimeStamp(const ZynDate& date, const ZynGmtTime& time) : ZynTimeStamp(date, time) {}
  ZynGmtTime gmtTime() const { return ZynGmtTime(time()); }
};

ZynTimeStamp operator+(const ZynTimeStamp& stamp, const ZynInterval& interval);
ZynGmtTimeStamp operator+(const ZynGmtTimeStamp& stamp, const ZynInterval& interval);
ZynInterval timestampSubtract(const ZynTimeStamp& later, const ZynTimeStamp& earlier,
                              std::int32_t qualifier);

// The host clock.
class ZynClock {
 public:
  // Fixes the clock at a GMT time stamp; it moves only through advance and zynSleep.
  static void set(const ZynTimeStamp& gmt);
  static void advance(std::int64_t microseconds);
  // Back to the system clock.
  static void useSystemClock();
  static bool isFixed();
  // GMT, since the epoch. Inline, as the reader stamps each message with it: the system clock
  // is the real-time clock read straight through clock_gettime, not through a call into the
  // standard library's clock, its nanoseconds cut to microseconds toward zero as that does.
  static std::int64_t nowMicroseconds() {
    if (!sFixed.load(std::memory_order_acquire)) {
      timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      return (static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec) / 1000;
    }
    return fixedMicroseconds();
  }
  // Whole seconds since the epoch, for ages counted in seconds: on the system clock read from
  // its coarse form, which costs a fraction of a full reading and may lag it by a scheduler
  // tick (so it may name the second before the one nowMicroseconds names). Inline, as the
  // cache of open queues reads it twice a message: time() answers the coarse clock's seconds,
  // without the sequence check of a full coarse reading.
  static std::int64_t nowSeconds() {
    if (!sFixed.load(std::memory_order_acquire)) {
      const std::time_t now = std::time(nullptr);
      if (now != static_cast<std::time_t>(-1)) return static_cast<std::int64_t>(now);
    }
    return fixedOrFullSeconds();
  }
  static void setLocalOffset(std::int64_t microseconds);
  static std::int64_t localOffset();

 private:
  // The fixed clock's seconds; on the system clock, the full reading's (time() had none).
  static std::int64_t fixedOrFullSeconds();
  static std::int64_t fixedMicroseconds();

  static std::atomic<bool> sFixed;
};

void zynSleep(std::int32_t milliseconds);
