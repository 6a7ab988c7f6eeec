#include "ZynTime.hpp"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "ZynException.hpp"

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;
constexpr std::int64_t kMicrosPerHour = 60 * kMicrosPerMinute;
constexpr std::int64_t kMicrosPerDay = 24 * kMicrosPerHour;

constexpr bool isLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr std::int32_t daysInMonth(std::int32_t month, std::int32_t year) {
  constexpr std::int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Proleptic Gregorian day number, counted from 1970-01-01. The year is shifted to start in
// March so that the leap day falls at the end of it, and eras of 400 years repeat exactly.
constexpr std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct Civil {
  std::int64_t year;
  std::int64_t month;
  std::int64_t day;
};

// The inverse of daysFromCivil.
constexpr Civil civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  return Civil{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr std::int64_t kFirstDay = daysFromCivil(1, 1, 1);
constexpr std::int64_t kLastDay = daysFromCivil(9999, 12, 31);
// A packed day (number above, date below) that no day of the calendar has.
constexpr std::uint64_t kNoDayPacked = std::uint64_t{0x80000000} << 32;
static_assert(kFirstDay > -0x7FFFFFFF && kLastDay < 0x7FFFFFFF, "a day number fits 32 bits");

static_assert(daysFromCivil(1970, 1, 1) == 0, "the epoch is day 0");
static_assert(daysFromCivil(2000, 3, 1) == 11017, "2000-02-29 exists");
static_assert(civilFromDays(kLastDay).year == 9999 && civilFromDays(kLastDay).day == 31, "");

// Floor division, so that times before the epoch land on the day they belong to.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

std::uint64_t magnitudeOf(std::int64_t microseconds) {
  // The magnitude is capped so that signedMicroseconds always fits.
  if (microseconds == std::numeric_limits<std::int64_t>::min()) {
    return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return static_cast<std::uint64_t>(microseconds < 0 ? -microseconds : microseconds);
}

// Clock state: constant-initialised and trivially destructible, so that it can be read from
// static constructors (and destructors) of other libraries in any order.
std::atomic<std::int64_t> gFixedMicroseconds{0};
std::atomic<std::int64_t> gLocalOffset{0};

}  // namespace

// ---- ZynDate ----

ZynDate::ZynDate(std::int32_t day, std::int32_t month, std::int32_t year) {
  if (!isValid(day, month, year)) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "ZynDate::ZynDate",
                           ZynHostMessages::InvalidDateTime, "Invalid date or time")
             << day << month << year);
  }
  iDay = day;
  iMonth = month;
  iYear = year;
}

bool ZynDate::isValid(std::int32_t day, std::int32_t month, std::int32_t year) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  return day >= 1 && day <= daysInMonth(month, year);
}

std::int64_t ZynDate::daysSinceEpoch() const {
  return daysFromCivil(iYear, iMonth, iDay);
}

ZynDate ZynDate::fromDaysSinceEpoch(std::int64_t days) {
  if (days < kFirstDay || days > kLastDay) {
    // No calendar date to report, so the day count is the insert.
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "ZynDate::fromDaysSinceEpoch",
                           ZynHostMessages::InvalidDateTime, "Invalid date or time")
             << static_cast<long long>(days));
  }
  // The clock is read day after day in the same day: its date is kept, packed with the day's
  // number, and taken again without the calendar's arithmetic.
  static std::atomic<std::uint64_t> last{kNoDayPacked};
  const std::uint64_t kept = last.load(std::memory_order_relaxed);
  ZynDate date;
  if (static_cast<std::int32_t>(kept >> 32) == days) {
    date.iYear = static_cast<std::int32_t>(kept >> 9 & 0x3FFF);
    date.iMonth = static_cast<std::int32_t>(kept >> 5 & 0xF);
    date.iDay = static_cast<std::int32_t>(kept & 0x1F);
    return date;
  }
  const Civil civil = civilFromDays(days);
  date = ZynDate(static_cast<std::int32_t>(civil.day), static_cast<std::int32_t>(civil.month),
                 static_cast<std::int32_t>(civil.year));
  last.store(static_cast<std::uint64_t>(static_cast<std::uint32_t>(days)) << 32 |
                 static_cast<std::uint64_t>(date.iYear) << 9 |
                 static_cast<std::uint64_t>(date.iMonth) << 5 |
                 static_cast<std::uint64_t>(date.iDay),
             std::memory_order_relaxed);
  return date;
}

ZynString ZynDate::asText() const {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(iYear),
                static_cast<int>(iMonth), static_cast<int>(iDay));
  return ZynString::fromAscii(text);
}

// ---- ZynTime ----

ZynTime::ZynTime(std::int32_t hours, std::int32_t minutes, std::int64_t microseconds) {
  if (!isValid(hours, minutes, microseconds)) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "ZynTime::ZynTime",
                           ZynHostMessages::InvalidDateTime, "Invalid date or time")
             << hours << minutes << static_cast<long long>(microseconds));
  }
  iHours = hours;
  iMinutes = minutes;
  iMicroseconds = microseconds;
}

bool ZynTime::isValid(std::int32_t hours, std::int32_t minutes, std::int64_t microseconds) {
  return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && microseconds >= 0 &&
         microseconds < kMicrosPerMinute;
}

std::int64_t ZynTime::microsecondsOfDay() const {
  return iHours * kMicrosPerHour + iMinutes * kMicrosPerMinute + iMicroseconds;
}

ZynString ZynTime::asText() const {
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02lld.%06lld", static_cast<int>(iHours),
                static_cast<int>(iMinutes),
                static_cast<long long>(iMicroseconds / kMicrosPerSecond),
                static_cast<long long>(iMicroseconds % kMicrosPerSecond));
  return ZynString::fromAscii(text);
}

// ---- ZynInterval ----

ZynInterval::ZynInterval(std::int32_t qualifier, double seconds) : iQualifier(qualifier) {
  // NaN is taken as no time; a length beyond the 64-bit count is capped, not wrapped.
  const double magnitude = std::isnan(seconds) ? 0.0 : std::fabs(seconds) * 1e6;
  constexpr double kLimit = 9223372036854775807.0;  // rounds up to 2^63
  if (magnitude >= kLimit) {
    iMicroseconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  } else {
    iMicroseconds = static_cast<std::uint64_t>(std::llround(magnitude));
  }
  iSign = seconds < 0 && iMicroseconds != 0 ? -1 : 1;
}

ZynInterval ZynInterval::fromMicroseconds(std::int32_t qualifier, std::int64_t microseconds) {
  ZynInterval interval;
  interval.iQualifier = qualifier;
  interval.iMicroseconds = magnitudeOf(microseconds);
  interval.iSign = microseconds < 0 ? -1 : 1;
  return interval;
}

ZynString ZynInterval::asText() const {
  char text[48];
  const std::uint64_t perSecond = static_cast<std::uint64_t>(kMicrosPerSecond);
  std::snprintf(text, sizeof text, "%s%llu.%06llu", iSign < 0 ? "-" : "",
                static_cast<unsigned long long>(iMicroseconds / perSecond),
                static_cast<unsigned long long>(iMicroseconds % perSecond));
  return ZynString::fromAscii(text);
}

// ---- ZynTimeStamp ----

std::int64_t ZynTimeStamp::microsecondsSinceEpoch() const {
  return iDate.daysSinceEpoch() * kMicrosPerDay + iTime.microsecondsOfDay();
}

ZynTimeStamp ZynTimeStamp::fromMicrosecondsSinceEpoch(std::int64_t microseconds) {
  const std::int64_t days = floorDiv(microseconds, kMicrosPerDay);
  // By remainder, not days * kMicrosPerDay, which overflows at the ends of the 64-bit range.
  std::int64_t ofDay = microseconds % kMicrosPerDay;
  if (ofDay < 0) ofDay += kMicrosPerDay;
  const ZynTime time(static_cast<std::int32_t>(ofDay / kMicrosPerHour),
                     static_cast<std::int32_t>(ofDay % kMicrosPerHour / kMicrosPerMinute),
                     ofDay % kMicrosPerMinute);
  return ZynTimeStamp(ZynDate::fromDaysSinceEpoch(days), time);
}

ZynString ZynTimeStamp::asText() const {
  ZynString text = iDate.asText();
  text.append(u' ');
  text.append(iTime.asText());
  return text;
}

ZynGmtTimeStamp ZynTimeStamp::currentGMTTime() {
  return ZynGmtTimeStamp(fromMicrosecondsSinceEpoch(ZynClock::nowMicroseconds()));
}

ZynTimeStamp ZynTimeStamp::currentTime() {
  return fromMicrosecondsSinceEpoch(
      saturatingAdd(ZynClock::nowMicroseconds(), ZynClock::localOffset()));
}

// A result outside the calendar is refused by fromMicrosecondsSinceEpoch; the sum saturates
// first so that an enormous interval is refused rather than wrapped into range.
ZynTimeStamp operator+(const ZynTimeStamp& stamp, const ZynInterval& interval) {
  return ZynTimeStamp::fromMicrosecondsSinceEpoch(
      saturatingAdd(stamp.microsecondsSinceEpoch(), interval.signedMicroseconds()));
}

ZynGmtTimeStamp operator+(const ZynGmtTimeStamp& stamp, const ZynInterval& interval) {
  return ZynGmtTimeStamp(static_cast<const ZynTimeStamp&>(stamp) + interval);
}

ZynInterval timestampSubtract(const ZynTimeStamp& later, const ZynTimeStamp& earlier,
                              std::int32_t qualifier) {
  // Both ends lie within years 1-9999, so the difference cannot overflow.
  return ZynInterval::fromMicroseconds(
      qualifier, later.microsecondsSinceEpoch() - earlier.microsecondsSinceEpoch());
}

// ---- ZynClock ----

// Constant-initialised as the clock state above; a member, so that nowSeconds reads it inline.
std::atomic<bool> ZynClock::sFixed{false};

void ZynClock::set(const ZynTimeStamp& gmt) {
  gFixedMicroseconds.store(gmt.microsecondsSinceEpoch(), std::memory_order_release);
  sFixed.store(true, std::memory_order_release);
}

// Only a fixed clock moves; the system clock is not ours to change, so this does nothing then.
void ZynClock::advance(std::int64_t microseconds) {
  if (sFixed.load(std::memory_order_acquire)) {
    gFixedMicroseconds.fetch_add(microseconds, std::memory_order_acq_rel);
  }
}

void ZynClock::useSystemClock() {
  sFixed.store(false, std::memory_order_release);
}

bool ZynClock::isFixed() {
  return sFixed.load(std::memory_order_acquire);
}

std::int64_t ZynClock::fixedMicroseconds() {
  return gFixedMicroseconds.load(std::memory_order_acquire);
}

std::int64_t ZynClock::fixedOrFullSeconds() {
  return nowMicroseconds() / kMicrosPerSecond;
}

void ZynClock::setLocalOffset(std::int64_t microseconds) {
  gLocalOffset.store(microseconds, std::memory_order_release);
}

std::int64_t ZynClock::localOffset() {
  return gLocalOffset.load(std::memory_order_acquire);
}

// ---- zynSleep ----

void zynSleep(std::int32_t milliseconds) {
  const std::int64_t asked = milliseconds > 0 ? milliseconds : 0;
  if (ZynClock::isFixed()) {
    ZynClock::advance(asked * 1000);
    // Let other threads run, as a real sleep would, without waiting.
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(asked));
}
