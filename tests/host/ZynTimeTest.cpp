/*
 * Checks dates, times, time stamps and intervals against tables of known values, then the clock
 * they are read from. Cases on both sides of the epoch and at both ends of the calendar, years 1
 * to 9999, are where a wrong rounding direction or an overflow would show. Refused values are
 * caught by one helper that hands the exception back, so a test can look at its number and
 * inserts. The clock is state shared by the whole process, so its tests go through a fixture that
 * puts it back after each one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ZynException.hpp"
#include "ZynTime.hpp"

namespace {

// The unit of the arithmetic here is the microsecond. A day is 86400000000 of them, beyond 32
// bits, so both constants are 64-bit.
constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kDay = 86400 * kSecond;

// Runs the action and gives back a copy of the recoverable exception it raised, or nothing if it
// returned normally. An exception of another type passes through and fails the test.
std::optional<ZynRecoverableException> refusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZynRecoverableException& e) {
    return e;
  }
  return std::nullopt;
}

// Keeps the inserts in the order the exception holds them, so a comparison checks their positions
// too.
std::vector<std::string> insertTexts(const ZynException& e) {
  std::vector<std::string> texts;
  for (const ZynInsert& insert : e.inserts()) texts.push_back(insert.text);
  return texts;
}

// The day after a date, by the calendar rules alone.
ZynDate nextDay(const ZynDate& date) {
  // Trying day + 1 first leaves month lengths and leap years to isValid: 28 February 2024 gives
  // the 29th, while 28 February 2023 falls through to 1 March.
  if (ZynDate::isValid(date.day() + 1, date.month(), date.year())) {
    return ZynDate(date.day() + 1, date.month(), date.year());
  }
  if (date.month() < 12) return ZynDate(1, date.month() + 1, date.year());
  // After 31 December 9999 this would ask for year 10000, which the constructor refuses, so
  // callers must stop at the last day.
  return ZynDate(1, 1, date.year() + 1);
}

}  // namespace

TEST(ZynDateTime, RefusesValuesOutsideTheCalendarWithTheirArguments) {
  // One row serves both types. The third value is 64-bit for the microseconds and is narrowed for
  // a year, which the years in the table fit.
  struct Case {
    bool isDate;
    std::int32_t a, b;
    std::int64_t c;  // day, month, year or hours, minutes, microseconds
    bool accepted;
  };
  // The leap-year rows cover each branch of the rule: 2024 divides by 4, 1900 by 100 but not 400,
  // and 2000 by 400. For times the third value holds seconds and fraction together, so 59999999 is
  // 59.999999 seconds and 60000000 is one too many.
  const Case cases[] = {
      {true, 29, 2, 2023, false}, {true, 29, 2, 2024, true},      {true, 29, 2, 1900, false},
      {true, 29, 2, 2000, true},  {true, 1, 13, 2024, false},     {true, 0, 1, 2024, false},
      {true, 31, 4, 2024, false}, {true, 31, 12, 9999, true},     {true, 1, 1, 10000, false},
      {true, 1, 1, 0, false},     {true, 1, 1, 1, true},          {false, 24, 0, 0, false},
      {false, 23, 60, 0, false},  {false, 0, 0, 60000000, false}, {false, 23, 59, 59999999, true},
      {false, -1, 0, 0, false},   {false, 0, 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.isDate ? "date " : "time ") + std::to_string(c.a) + " " + std::to_string(c.b) +
                 " " + std::to_string(c.c));
    const bool valid = c.isDate ? ZynDate::isValid(c.a, c.b, static_cast<std::int32_t>(c.c))
                                : ZynTime::isValid(c.a, c.b, c.c);
    EXPECT_EQ(valid, c.accepted);
    // The constructor has to agree with isValid on every row, so both are asked about the same
    // values.
    const auto raised = refusal([&] {
      if (c.isDate) {
        ZynDate(c.a, c.b, static_cast<std::int32_t>(c.c));
      } else {
        ZynTime(c.a, c.b, c.c);
      }
    });
    if (c.accepted) {
      EXPECT_FALSE(raised.has_value());
    } else {
      ASSERT_TRUE(raised.has_value());
      EXPECT_EQ(raised->number(), ZynHostMessages::InvalidDateTime);
      // The inserts are the rejected arguments as decimal text, in constructor order.
      EXPECT_EQ(insertTexts(*raised),
                (std::vector<std::string>{std::to_string(c.a), std::to_string(c.b),
                                          std::to_string(c.c)}));
    }
  }
}

TEST(ZynDate, DaysSinceEpochMatchKnownDays) {
  struct Case {
    ZynDate date;
    std::int64_t days;
  };
  // 1 March 2000 is 30 years of 365 days, 7 leap days and the 60 days of January and February:
  // 10950 + 7 + 60 = 11017. A 400-year cycle has 146097 days, so 1 March 1600 is -135080 and the
  // leap day before it -135081.
  const Case cases[] = {
      {ZynDate(1, 1, 1970), 0},     {ZynDate(31, 12, 1969), -1},
      {ZynDate(1, 3, 2000), 11017}, {ZynDate(29, 2, 1600), -135081},
      {ZynDate(), -719162},         {ZynDate(31, 12, 9999), 2932896},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date.asText().toUtf8());
    EXPECT_EQ(c.date.daysSinceEpoch(), c.days);
    EXPECT_EQ(ZynDate::fromDaysSinceEpoch(c.days), c.date);
  }
}

// Every day of years 1 to 9999: the day numbers are consecutive and each converts back.
TEST(ZynDate, EveryDayRoundTripsAndFollowsTheCalendar) {
  // A default date is 1 January of year 1, the first day of the calendar.
  ZynDate expected;
  const std::int64_t first = expected.daysSinceEpoch();
  const std::int64_t last = ZynDate(31, 12, 9999).daysSinceEpoch();
  for (std::int64_t days = first; days <= last; ++days) {
    const ZynDate date = ZynDate::fromDaysSinceEpoch(days);
    // A plain comparison with FAIL ends the test at the first wrong day. With over three and a
    // half million days, a separate expectation for each could report the same mistake endlessly.
    if (!(date == expected) || date.daysSinceEpoch() != days) {
      FAIL() << "day " << days << " gives " << date.asText().toUtf8() << ", expected "
             << expected.asText().toUtf8();
    }
    // The last day has no successor in the calendar, and asking for one would throw.
    if (days < last) expected = nextDay(expected);
  }
}

// A day converted again, right after or after another day, on one thread or on several at
// once, is the same date.
TEST(ZynDate, ADayConvertedAgainIsTheSameDate) {
  const ZynDate dates[] = {ZynDate(29, 2, 2024), ZynDate(1, 1, 1), ZynDate(31, 12, 9999),
                           ZynDate(31, 12, 1969), ZynDate(1, 1, 1970)};
  // Each pair converts a twice in a row and then b, and the next pair returns to a. A result
  // remembered from an earlier call and reused for the wrong day would show here.
  for (const ZynDate& a : dates)
    for (const ZynDate& b : dates) {
      EXPECT_EQ(ZynDate::fromDaysSinceEpoch(a.daysSinceEpoch()), a);
      EXPECT_EQ(ZynDate::fromDaysSinceEpoch(a.daysSinceEpoch()), a);
      EXPECT_EQ(ZynDate::fromDaysSinceEpoch(b.daysSinceEpoch()), b);
    }
  // The threads only count mismatches; the total is checked once they have all been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const ZynDate& date : dates)
    threads.emplace_back([&wrong, date] {
      // Each thread repeats its own date while the others convert different ones, so a result
      // leaking between threads would be counted.
      for (int i = 0; i < 20000; ++i)
        if (!(ZynDate::fromDaysSinceEpoch(date.daysSinceEpoch()) == date)) ++wrong;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(ZynDate, DayNumbersOutsideTheCalendarAreRefused) {
  // The first two are one day beyond each end. The other two are the extremes of the type, where
  // adding any offset before the range check could overflow.
  const std::int64_t outside[] = {ZynDate().daysSinceEpoch() - 1,
                                  ZynDate(31, 12, 9999).daysSinceEpoch() + 1, INT64_MAX, INT64_MIN};
  for (std::int64_t days : outside) {
    SCOPED_TRACE(days);
    const auto raised = refusal([&] { ZynDate::fromDaysSinceEpoch(days); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->number(), ZynHostMessages::InvalidDateTime);
  }
}

TEST(ZynDateTime, TextForms) {
  struct Case {
    ZynString text;
    const char* expected;
  };
  // Fields are padded to fixed widths, so year 987 becomes 0987. An interval stays in seconds
  // however long it is, and -1 microsecond keeps its minus sign although its whole seconds are
  // zero.
  const Case cases[] = {
      {ZynDate().asText(), "0001-01-01"},
      {ZynDate(29, 2, 2024).asText(), "2024-02-29"},
      {ZynTime().asText(), "00:00:00.000000"},
      {ZynTime(23, 59, 59999999).asText(), "23:59:59.999999"},
      {ZynTime(7, 5, 3000042).asText(), "07:05:03.000042"},
      {ZynTimeStamp(987, 6, 5, 4, 3, 2000001).asText(), "0987-06-05 04:03:02.000001"},
      {ZynInterval(1, 0.0).asText(), "0.000000"},
      {ZynInterval(1, -1.5).asText(), "-1.500000"},
      {ZynInterval::fromMicroseconds(1, 86400 * kSecond + 7).asText(), "86400.000007"},
      {ZynInterval::fromMicroseconds(1, -1).asText(), "-0.000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text.toUtf8(), c.expected);
}

TEST(ZynTimeStamp, MicrosecondsSinceEpochRoundTripBeforeAndAfterTheEpoch) {
  const ZynTimeStamp stamps[] = {
      ZynTimeStamp(1970, 1, 1, 0, 0, 0),
      ZynTimeStamp(1969, 12, 31, 23, 59, 59999999),
      ZynTimeStamp(1, 1, 1, 0, 0, 0),
      ZynTimeStamp(9999, 12, 31, 23, 59, 59999999),
      ZynTimeStamp(2024, 2, 29, 12, 34, 56789012),
  };
  for (const ZynTimeStamp& stamp : stamps) {
    SCOPED_TRACE(stamp.asText().toUtf8());
    const std::int64_t micros = stamp.microsecondsSinceEpoch();
    // The time of day counts forward from midnight even before the epoch. For the last microsecond
    // of 1969 the day is -1, so -86400000000 + 86399999999 = -1. Converting back must therefore
    // round the day down, not towards zero.
    EXPECT_EQ(micros, stamp.date().daysSinceEpoch() * kDay + stamp.time().microsecondsOfDay());
    EXPECT_EQ(ZynTimeStamp::fromMicrosecondsSinceEpoch(micros), stamp);
  }
  EXPECT_EQ(ZynTimeStamp(1969, 12, 31, 23, 59, 59999999).microsecondsSinceEpoch(), -1);
}

TEST(ZynInterval, SecondsRoundToTheNearestMicrosecondWithASign) {
  struct Case {
    double seconds;
    std::int32_t sign;
    std::uint64_t micros;
  };
  // 1.0000004 seconds is 1000000.4 microseconds and rounds down, while 1.0000006 rounds up.
  // Whatever rounds to zero gets sign 1, even from a negative input, so zero has a single form.
  const Case cases[] = {
      {1.0000004, 1, 1000000},
      {1.0000006, 1, 1000001},
      {-2.5, -1, 2500000},
      {-0.0000004, 1, 0},
      {0.0, 1, 0},
      {-0.0, 1, 0},
      {86400.0, 1, 86400000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const ZynInterval interval(1, c.seconds);
    EXPECT_EQ(interval.sign(), c.sign);
    EXPECT_EQ(interval.microseconds(), c.micros);
    EXPECT_EQ(interval, ZynInterval::fromMicroseconds(1, interval.signedMicroseconds()));
  }
  // The count is split into a sign and an unsigned magnitude, and the qualifier is carried along
  // unchanged.
  const ZynInterval fromCount = ZynInterval::fromMicroseconds(7, -42);
  EXPECT_EQ(fromCount.qualifier(), 7);
  EXPECT_EQ(fromCount.sign(), -1);
  EXPECT_EQ(fromCount.microseconds(), 42u);
}

TEST(ZynTimeStamp, AddingAnIntervalCrossesDayMonthAndYearBoundaries) {
  struct Case {
    ZynTimeStamp start;
    std::int64_t micros;
    ZynTimeStamp expected;
  };
  // The fifth row lands at -86400000001 microseconds, which is day -2 with 86399999999 left over:
  // the last microsecond of 30 December 1969. In the last row 366 days make exactly one year
  // because 29 February 2000 lies between.
  const Case cases[] = {
      {ZynTimeStamp(2023, 12, 31, 23, 59, 59500000), kSecond,
       ZynTimeStamp(2024, 1, 1, 0, 0, 500000)},
      {ZynTimeStamp(2024, 2, 28, 23, 0, 0), 3600 * kSecond, ZynTimeStamp(2024, 2, 29, 0, 0, 0)},
      {ZynTimeStamp(2023, 2, 28, 23, 0, 0), 3600 * kSecond, ZynTimeStamp(2023, 3, 1, 0, 0, 0)},
      {ZynTimeStamp(2024, 3, 1, 0, 0, 0), -1, ZynTimeStamp(2024, 2, 29, 23, 59, 59999999)},
      {ZynTimeStamp(1970, 1, 1, 0, 0, 0), -kDay - 1, ZynTimeStamp(1969, 12, 30, 23, 59, 59999999)},
      {ZynTimeStamp(2000, 1, 31, 12, 0, 0), 366 * kDay, ZynTimeStamp(2001, 1, 31, 12, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.asText().toUtf8() + " + " + std::to_string(c.micros));
    const ZynInterval interval = ZynInterval::fromMicroseconds(1, c.micros);
    // Compared as text so that a failure prints readable dates.
    EXPECT_EQ((c.start + interval).asText().toUtf8(), c.expected.asText().toUtf8());

    const ZynGmtTimeStamp gmt(c.start);
    const auto gmtSum = gmt + interval;
    // The sum must keep the GMT type; falling back to the plain time stamp would lose the
    // distinction at compile time.
    static_assert(std::is_same_v<decltype(gmtSum), const ZynGmtTimeStamp>, "stays GMT");
    EXPECT_EQ(gmtSum, ZynGmtTimeStamp(c.expected));
  }
}

TEST(ZynTimeStamp, AddingPastTheCalendarIsRefused) {
  const ZynTimeStamp last(9999, 12, 31, 23, 59, 59999999);
  // One microsecond steps just past the calendar. The largest count would also overflow 64 bits if
  // added to this positive start unchecked.
  const ZynInterval intervals[] = {ZynInterval::fromMicroseconds(1, 1),
                                   ZynInterval::fromMicroseconds(1, INT64_MAX)};
  for (const ZynInterval& interval : intervals) {
    const auto raised = refusal([&] { (void)(last + interval); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->number(), ZynHostMessages::InvalidDateTime);
  }
  // The same at the other end: the start is already negative, so adding the lowest 64-bit value
  // cannot be represented.
  const auto raised =
      refusal([] { (void)(ZynTimeStamp() + ZynInterval::fromMicroseconds(1, INT64_MIN)); });
  ASSERT_TRUE(raised.has_value());
}

TEST(ZynTimeStamp, SubtractGivesSignedDistanceWithTheQualifier) {
  const ZynTimeStamp earlier(1999, 12, 31, 23, 59, 30000000);
  const ZynTimeStamp later(2000, 3, 1, 0, 0, 15000001);
  const std::int64_t distance = later.microsecondsSinceEpoch() - earlier.microsecondsSinceEpoch();
  // From 23:59:30 to midnight is 30 seconds, then January and February 2000 give 31 + 29 days,
  // then 15.000001 seconds follow.
  ASSERT_EQ(distance, (31 + 29) * kDay + 45 * kSecond + 1);

  const ZynInterval forward = timestampSubtract(later, earlier, 3);
  EXPECT_EQ(forward.qualifier(), 3);
  EXPECT_EQ(forward.sign(), 1);
  EXPECT_EQ(forward.microseconds(), static_cast<std::uint64_t>(distance));
  EXPECT_EQ(earlier + forward, later);

  // Swapping the arguments changes only the sign. Adding either result to the time stamp that was
  // subtracted gives the other one back.
  const ZynInterval backward = timestampSubtract(earlier, later, 1);
  EXPECT_EQ(backward.sign(), -1);
  EXPECT_EQ(backward.microseconds(), static_cast<std::uint64_t>(distance));
  EXPECT_EQ(later + backward, earlier);

  const ZynInterval none = timestampSubtract(later, later, 1);
  EXPECT_EQ(none.sign(), 1);
  EXPECT_EQ(none.microseconds(), 0u);
}

// Tests that change the clock or the local offset belong in this fixture; otherwise a fixed time
// would carry over into whichever test runs next.
class ZynClockTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion as well, so a test that stops early still restores both
  // settings.
  void TearDown() override {
    ZynClock::useSystemClock();
    ZynClock::setLocalOffset(0);
  }
  // Reads the system clock without going through ZynClock, as an independent reference.
  static std::int64_t systemNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

TEST_F(ZynClockTest, FixedClockStandsStillAndMovesOnlyWhenAdvanced) {
  const ZynTimeStamp start(2021, 6, 30, 23, 59, 59999000);
  ZynClock::set(start);
  EXPECT_TRUE(ZynClock::isFixed());
  EXPECT_EQ(ZynClock::nowMicroseconds(), start.microsecondsSinceEpoch());
  EXPECT_EQ(ZynTimeStamp::currentGMTTime(), ZynGmtTimeStamp(start));

  // 59999000 + 1500 = 60000500 microseconds, which is 500 into the next minute and here also the
  // next day and month.
  ZynClock::advance(1500);
  EXPECT_EQ(ZynTimeStamp::currentGMTTime(), ZynGmtTimeStamp(2021, 7, 1, 0, 0, 500));
  EXPECT_EQ(ZynTimeStamp::currentGMTTime(), ZynGmtTimeStamp(2021, 7, 1, 0, 0, 500));
}

TEST_F(ZynClockTest, LocalTimeIsGmtPlusTheOffset) {
  ZynClock::set(ZynTimeStamp(2024, 12, 31, 23, 30, 0));
  // An hour ahead carries the local reading over the year end, while the GMT reading stays where
  // the clock was set.
  ZynClock::setLocalOffset(3600 * kSecond);
  EXPECT_EQ(ZynClock::localOffset(), 3600 * kSecond);
  const auto local = ZynTimeStamp::currentTime();
  static_assert(std::is_same_v<decltype(local), const ZynTimeStamp>, "local is not GMT");
  EXPECT_EQ(local, ZynTimeStamp(2025, 1, 1, 0, 30, 0));
  EXPECT_EQ(ZynTimeStamp::currentGMTTime(), ZynGmtTimeStamp(2024, 12, 31, 23, 30, 0));
}

TEST_F(ZynClockTest, SleepOnAFixedClockAdvancesItAndReturnsAtOnce) {
  ZynClock::set(ZynTimeStamp(2020, 1, 1, 0, 0, 0));
  const std::int64_t before = ZynClock::nowMicroseconds();
  const auto wallStart = std::chrono::steady_clock::now();
  // The argument is in milliseconds: 3600 * 1000 is one hour, and the fixed clock must move by
  // that much in microseconds.
  zynSleep(3600 * 1000);
  const auto wallTaken = std::chrono::steady_clock::now() - wallStart;
  // The bound is loose for slow machines but far below the hour a real sleep would take.
  EXPECT_LT(wallTaken, std::chrono::seconds(5));
  EXPECT_EQ(ZynClock::nowMicroseconds() - before, 3600 * kSecond);
}

TEST_F(ZynClockTest, ConcurrentAdvancesAreAllCounted) {
  ZynClock::set(ZynTimeStamp(2020, 1, 1, 0, 0, 0));
  const std::int64_t before = ZynClock::nowMicroseconds();
  constexpr int kThreads = 8;
  constexpr int kSteps = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kSteps; ++i) {
        // Half the steps add 3 microseconds directly and half add 1000 through a sleep of one
        // millisecond. The total is 8 * 5000 * 1003 = 40120000, and a lost update would leave it
        // short.
        if (i % 2 == 0) {
          ZynClock::advance(3);
        } else {
          zynSleep(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ZynClock::nowMicroseconds() - before,
            static_cast<std::int64_t>(kThreads) * (kSteps / 2) * (3 + 1000));
}

// Whole seconds: the fixed clock's exactly; the system clock's between the second before the
// reading before and the second of the reading after.
TEST_F(ZynClockTest, SecondsAreTheClocksWholeSeconds) {
  // One microsecond before a full second, so the advance below must move the whole seconds on by
  // one.
  ZynClock::set(ZynTimeStamp(2021, 6, 30, 23, 59, 59999999));
  EXPECT_EQ(ZynClock::nowSeconds(), ZynClock::nowMicroseconds() / kSecond);
  ZynClock::advance(1);
  EXPECT_EQ(ZynClock::nowSeconds(), ZynClock::nowMicroseconds() / kSecond);
  ZynClock::useSystemClock();
  const std::int64_t before = ZynClock::nowMicroseconds() / kSecond;
  const std::int64_t seconds = ZynClock::nowSeconds();
  const std::int64_t after = ZynClock::nowMicroseconds() / kSecond;
  EXPECT_GE(seconds, before - 1);
  EXPECT_LE(seconds, after);
}

TEST_F(ZynClockTest, SystemClockFollowsRealTimeAndIgnoresAdvance) {
  ZynClock::set(ZynTimeStamp(1990, 1, 1, 0, 0, 0));
  ZynClock::useSystemClock();
  EXPECT_FALSE(ZynClock::isFixed());
  // The clock was fixed in 1990 before being released, so neither that time nor this year-long
  // advance may show in the reading.
  ZynClock::advance(365 * kDay);
  const std::int64_t now = ZynTimeStamp::currentGMTTime().microsecondsSinceEpoch();
  EXPECT_LT(std::abs(now - systemNow()), 5 * kSecond);

  const auto wallStart = std::chrono::steady_clock::now();
  zynSleep(20);
  // Measured on the steady clock, which adjustments of the system time do not disturb.
  EXPECT_GE(std::chrono::steady_clock::now() - wallStart, std::chrono::milliseconds(20));
}
