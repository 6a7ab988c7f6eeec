/*
 * Checks a value type that holds one of several kinds of data, or a null of a kind, or nothing at
 * all. Most tests run over one shared set of sample values, one for each kind that can be built
 * here, and compare what the value reports with what went in. They cover kind and validity checks,
 * typed access, text forms, equality, and copying and moving between kinds. Errors are caught by a
 * helper that returns the exception for inspection.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ZynException.hpp"
#include "ZynValue.hpp"

namespace {

// The leading zero byte matters: the length must not stop at it, and the hexadecimal form must
// keep both its digits.
const std::vector<std::uint8_t> kBytes = {0x00, 0xAB, 0x7F, 0x10};

// One valid value of every kind that can hold one, none of them the zero of its kind.
std::vector<ZynValue> oneOfEachKind() {
  // The order matches the list of kinds in the first test, which pairs them by index. The contents
  // must differ from the zero of their kind because the accessor test tells a real result from a
  // refusal that way. Decimal is absent and appears below only as a null.
  return {
      ZynValue(true),
      ZynValue(42),
      ZynValue(2.5),
      ZynValue(ZynString(u"text")),
      ZynValue(ZynTime(1, 2, 3000004)),
      ZynValue(ZynGmtTime(5, 6, 7000008)),
      ZynValue(ZynDate(9, 10, 2011)),
      ZynValue(ZynTimeStamp(2012, 1, 2, 3, 4, 5000006)),
      ZynValue(ZynGmtTimeStamp(2013, 7, 8, 9, 10, 11000012)),
      ZynValue(ZynInterval(1, -3.25)),
      ZynValue(ZynByteArray(kBytes)),
  };
}

// Returns a copy of the exception as type E, or nothing if the action returned normally. Types
// derived from E are caught too, while unrelated ones pass through and fail the test.
template <class E>
std::optional<E> raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace

TEST(ZynValue, EachConstructorGivesItsKindAndAValidValue) {
  const ZynValue::Kind kinds[] = {
      ZynValue::Boolean,      ZynValue::Integer,  ZynValue::Float,     ZynValue::Character,
      ZynValue::Time,         ZynValue::GmtTime,  ZynValue::Date,      ZynValue::TimeStamp,
      ZynValue::GmtTimeStamp, ZynValue::Interval, ZynValue::ByteArray,
  };
  const std::vector<ZynValue> values = oneOfEachKind();
  // Stops here if the lists differ in length, since the loop indexes both.
  ASSERT_EQ(values.size(), std::size(kinds));
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(ZynValue::kindName(kinds[i]));
    EXPECT_EQ(values[i].kind(), kinds[i]);
    EXPECT_TRUE(values[i].isValid());
    EXPECT_NO_THROW(values[i].checkType(kinds[i]));
    EXPECT_NO_THROW(values[i].checkValid());
  }
  // A default value has no kind and is not valid, unlike a typed null, which keeps its kind.
  const ZynValue empty;
  EXPECT_EQ(empty.kind(), ZynValue::None);
  EXPECT_FALSE(empty.isValid());
}

TEST(ZynValue, KindNames) {
  // The byte array is the one whose name differs from its enumerator: it is called BLOB.
  const std::pair<ZynValue::Kind, const char*> names[] = {
      {ZynValue::None, "NONE"},
      {ZynValue::Boolean, "BOOLEAN"},
      {ZynValue::Integer, "INTEGER"},
      {ZynValue::Float, "FLOAT"},
      {ZynValue::Decimal, "DECIMAL"},
      {ZynValue::Character, "CHARACTER"},
      {ZynValue::Time, "TIME"},
      {ZynValue::GmtTime, "GMTTIME"},
      {ZynValue::Date, "DATE"},
      {ZynValue::TimeStamp, "TIMESTAMP"},
      {ZynValue::GmtTimeStamp, "GMTTIMESTAMP"},
      {ZynValue::Interval, "INTERVAL"},
      {ZynValue::ByteArray, "BLOB"},
  };
  for (const auto& [kind, name] : names) EXPECT_STREQ(ZynValue::kindName(kind), name);
}

TEST(ZynValue, CheckTypeRaisesARecoverableTypeExceptionNamingBothKinds) {
  const ZynValue text(ZynString(u"5"));
  // The same failure is caught here by its recoverable type and further down as ZynTypeException,
  // so handlers for either will see it.
  const auto e = raised<ZynRecoverableException>([&] { text.checkType(ZynValue::Integer); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->number(), ZynHostMessages::WrongValueType);
  EXPECT_EQ(e->text(), "Value of the wrong type");
  ASSERT_EQ(e->inserts().size(), 2u);
  // The requested kind comes first, then the kind the value has.
  EXPECT_EQ(e->inserts()[0].text, "INTEGER");
  EXPECT_EQ(e->inserts()[1].text, "CHARACTER");

  EXPECT_TRUE(raised<ZynTypeException>([&] { text.checkType(ZynValue::Integer); }).has_value());
  // A time stamp and a GMT time stamp are different kinds.
  EXPECT_TRUE(raised<ZynTypeException>([] {
                ZynValue(ZynGmtTimeStamp()).checkType(ZynValue::TimeStamp);
              }).has_value());
}

TEST(ZynValue, TypedNullHasItsKindButIsNotValid) {
  // Kind and validity are separate checks: a null passes checkType for its own kind and fails only
  // checkValid. Code that needs contents has to call both.
  for (ZynValue::Kind kind : {ZynValue::Integer, ZynValue::Decimal, ZynValue::ByteArray}) {
    SCOPED_TRACE(ZynValue::kindName(kind));
    const ZynValue value = ZynValue::null(kind);
    EXPECT_EQ(value.kind(), kind);
    EXPECT_FALSE(value.isValid());
    EXPECT_NO_THROW(value.checkType(kind));
    const auto e = raised<ZynRecoverableException>([&] { value.checkValid(); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->number(), ZynHostMessages::ValueNotValid);
    EXPECT_EQ(e->messageId(), "WOX2329");
  }
}

TEST(ZynValue, IntegersKeepTheirNumericValue) {
  struct Case {
    ZynValue value;
    std::int64_t expected;
  };
  // 4024434943 is above the largest 32-bit signed value. Passing through an int on the way to 64
  // bits would turn it into -270532353.
  const Case cases[] = {
      {ZynValue(-1), -1},
      {ZynValue(-1L), -1},
      {ZynValue(std::numeric_limits<int>::min()), std::numeric_limits<int>::min()},
      {ZynValue(std::numeric_limits<long long>::min()), std::numeric_limits<long long>::min()},
      {ZynValue(4024434943u), 4024434943LL},
      {ZynValue(std::numeric_limits<unsigned>::max()), 4294967295LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.value.kind(), ZynValue::Integer);
    EXPECT_EQ(c.value.integerValue(), c.expected);
  }
}

// Each accessor gives its contents only for its own kinds and the zero otherwise, including
// for nulls of its own kind.
TEST(ZynValue, TypedAccessorsGiveZeroForOtherKindsAndNulls) {
  std::vector<ZynValue> values = oneOfEachKind();
  // With the nulls of the same eleven kinds and the empty value, the loop covers 23 values.
  for (const ZynValue& v : oneOfEachKind()) values.push_back(ZynValue::null(v.kind()));
  values.push_back(ZynValue());
  for (const ZynValue& v : values) {
    SCOPED_TRACE(std::string(ZynValue::kindName(v.kind())) + (v.isValid() ? "" : " null"));
    // Tells whether an accessor that serves the given kinds should return contents for v: v must
    // be valid and of one of them. A null is refused first, even for its own kind.
    const auto own = [&](std::initializer_list<ZynValue::Kind> kinds) {
      if (!v.isValid()) return false;
      for (ZynValue::Kind kind : kinds) {
        if (v.kind() == kind) return true;
      }
      return false;
    };
    // The sample Boolean is true, so false here means the accessor gave its zero.
    EXPECT_EQ(v.booleanValue(), own({ZynValue::Boolean}));
    EXPECT_EQ(v.integerValue() != 0, own({ZynValue::Integer}));
    EXPECT_EQ(v.doubleValue() != 0.0, own({ZynValue::Float}));
    EXPECT_EQ(!v.characterValue().isEmpty(), own({ZynValue::Character}));
    EXPECT_EQ(!(v.dateValue() == ZynDate()), own({ZynValue::Date}));
    // The plain time accessor also serves GMT times, but the GMT accessor does not serve plain
    // ones. The time stamp accessors below are one-way in the same manner.
    EXPECT_EQ(!(v.timeValue() == ZynTime()), own({ZynValue::Time, ZynValue::GmtTime}));
    EXPECT_EQ(!(v.gmtTimeValue() == ZynGmtTime()), own({ZynValue::GmtTime}));
    EXPECT_EQ(!(v.timeStampValue() == ZynTimeStamp()),
              own({ZynValue::TimeStamp, ZynValue::GmtTimeStamp}));
    EXPECT_EQ(!(v.gmtTimeStampValue() == ZynGmtTimeStamp()), own({ZynValue::GmtTimeStamp}));
    EXPECT_EQ(!(v.intervalValue() == ZynInterval()), own({ZynValue::Interval}));
    EXPECT_EQ(v.byteArrayLength() != 0, own({ZynValue::ByteArray}));
  }
}

TEST(ZynValue, EmptyTextOfAnotherKindOutlivesTheValue) {
  // The temporary value is gone at the end of this statement, so the reference must point to
  // something outside it.
  const ZynString& text = ZynValue(7).characterValue();
  EXPECT_TRUE(text.isEmpty());
  // A different value of a different kind returns the same address, so the empty text is one
  // shared object.
  EXPECT_EQ(&text, &ZynValue(ZynDate()).characterValue());
}

TEST(ZynValue, ByteArraysAreCopiedInAndSharedBetweenCopies) {
  std::vector<std::uint8_t> source = kBytes;
  const ZynValue blob{ZynByteArray(source)};
  // Changing the source afterwards must not reach the value, which holds its own copy.
  source[0] = 0xFF;
  EXPECT_EQ(blob.byteArrayValue(), kBytes);

  const ZynValue copy = blob;
  // Equal addresses show that copying a value does not copy its bytes.
  EXPECT_EQ(copy.byteArrayValue().data(), blob.byteArrayValue().data());

  // Three ways to build an array without bytes. Each must give a valid value of length zero, not a
  // null.
  for (const ZynByteArray& none : {ZynByteArray(), ZynByteArray(std::vector<std::uint8_t>()),
                                   ZynByteArray(kBytes.data(), 0)}) {
    const ZynValue empty(none);
    EXPECT_EQ(empty.kind(), ZynValue::ByteArray);
    EXPECT_TRUE(empty.isValid());
    EXPECT_EQ(empty.byteArrayLength(), 0);
    EXPECT_EQ(empty.valueAsCharacter().toUtf8(), "");
  }
}

TEST(ZynValue, CharacterFormOfEachKind) {
  struct Case {
    ZynValue value;
    const char* expected;
  };
  // The large negative integer needs more than 32 bits, and the floats take a short form that
  // still identifies them, so 0.1 does not appear with trailing digits. GMT kinds carry no zone
  // mark in their text.
  const Case cases[] = {
      {ZynValue(true), "TRUE"},
      {ZynValue(false), "FALSE"},
      {ZynValue(-1234567890123LL), "-1234567890123"},
      {ZynValue(4024434943u), "4024434943"},
      {ZynValue(0.1), "0.1"},
      {ZynValue(-2.5), "-2.5"},
      {ZynValue(1e300), "1e+300"},
      {ZynValue(ZynString(u"h\u00e9llo")), "h\u00e9llo"},
      {ZynValue(ZynByteArray(kBytes)), "00AB7F10"},
      {ZynValue(ZynDate(5, 3, 812)), "0812-03-05"},
      {ZynValue(ZynTime(9, 8, 7000006)), "09:08:07.000006"},
      {ZynValue(ZynGmtTime(23, 59, 59999999)), "23:59:59.999999"},
      {ZynValue(ZynTimeStamp(2024, 2, 29, 13, 14, 15160000)), "2024-02-29 13:14:15.160000"},
      {ZynValue(ZynGmtTimeStamp(1970, 1, 1, 0, 0, 0)), "1970-01-01 00:00:00.000000"},
      {ZynValue(ZynInterval(1, -90.5)), "-90.500000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ZynValue::kindName(c.value.kind()));
    EXPECT_EQ(c.value.valueAsCharacter().toUtf8(), c.expected);
  }
  EXPECT_EQ(ZynValue::null(ZynValue::Float).valueAsCharacter().toUtf8(), "");
}

TEST(ZynValue, FloatCharacterFormReadsBackExactly) {
  // Includes the smallest and largest positive doubles and numbers that need up to 17 digits,
  // where a fixed shorter precision would read back as a neighbour.
  for (double d : {1.0 / 3.0, 5e-324, 1.7976931348623157e308, -123456.789, 0.30000000000000004}) {
    const std::string text = ZynValue(d).valueAsCharacter().toUtf8();
    double back = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    // The parser must reach the end of the text; stopping early could still leave a plausible
    // number.
    EXPECT_EQ(result.ptr, text.data() + text.size()) << text;
    EXPECT_EQ(back, d) << text;
  }
}

TEST(ZynValue, InvalidValuesGiveEmptyNotNullText) {
  // Callers can rely on getting real, if empty, text. Null text is a separate state of the string
  // type.
  for (const ZynValue& v :
       {ZynValue(), ZynValue::null(ZynValue::Character), ZynValue::null(ZynValue::TimeStamp)}) {
    const ZynString text = v.valueAsCharacter();
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(text.isNull());
  }
}

TEST(ZynValue, EqualityNeedsTheSameKindValidityAndContents) {
  struct Case {
    ZynValue a;
    ZynValue b;
    bool equal;
  };
  const std::vector<std::uint8_t> sameBytes = kBytes;
  // Numbers are not converted for comparison, so integer 5 differs from float 5.0, though int and
  // long long both become the same integer kind. A null equals a null of its own kind but not a
  // zero. Intervals of equal length still differ if their qualifiers do.
  const Case cases[] = {
      {ZynValue(5), ZynValue(5LL), true},
      {ZynValue(5), ZynValue(6), false},
      {ZynValue(5), ZynValue(5.0), false},
      {ZynValue(ZynString(u"a")), ZynValue(ZynString(u"a")), true},
      {ZynValue(ZynString(u"a")), ZynValue(ZynString(u"A")), false},
      {ZynValue::null(ZynValue::Integer), ZynValue::null(ZynValue::Integer), true},
      {ZynValue::null(ZynValue::Integer), ZynValue::null(ZynValue::Float), false},
      {ZynValue::null(ZynValue::Integer), ZynValue(0), false},
      {ZynValue(), ZynValue(), true},
      {ZynValue(ZynTime(1, 2, 3)), ZynValue(ZynGmtTime(1, 2, 3)), false},
      {ZynValue(ZynTimeStamp(2000, 1, 1, 0, 0, 0)), ZynValue(ZynGmtTimeStamp(2000, 1, 1, 0, 0, 0)),
       false},
      {ZynValue(ZynByteArray(kBytes)), ZynValue(ZynByteArray(sameBytes)), true},
      {ZynValue(ZynByteArray(kBytes)), ZynValue(ZynByteArray(kBytes.data(), 3)), false},
      {ZynValue(ZynInterval(1, 2.0)), ZynValue(ZynInterval(2, 2.0)), false},
      {ZynValue(ZynInterval(1, 2.0)), ZynValue(ZynInterval(1, -2.0)), false},
      {ZynValue(ZynDate(1, 2, 2003)), ZynValue(ZynDate(1, 2, 2003)), true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Both orders and the inequality operator are checked, so that all three answers agree.
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal);
    EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal);
    EXPECT_EQ(cases[i].a != cases[i].b, !cases[i].equal);
  }
}

// The kinds share one storage: every copy, move and assignment between any two kinds (nulls and
// the empty value among them) gives the source's kind, validity and contents, and leaves no part
// of what the target held before.
TEST(ZynValue, CopiesMovesAndAssignmentsBetweenAnyKindsKeepTheSourceWhole) {
  std::vector<ZynValue> values = oneOfEachKind();
  values.push_back(ZynValue());
  values.push_back(ZynValue::null(ZynValue::Character));
  values.push_back(ZynValue::null(ZynValue::ByteArray));
  values.push_back(ZynValue::null(ZynValue::Integer));
  // Fifteen values as source against the same fifteen as target give 225 pairs, among them text
  // over bytes, null over text and a kind over itself.
  for (const ZynValue& source : values) {
    SCOPED_TRACE(ZynValue::kindName(source.kind()));
    const ZynValue copied(source);
    EXPECT_EQ(copied, source);
    // The move takes from a copy, because the source is needed again for the comparison and the
    // inner loop.
    ZynValue moveFrom(source);
    const ZynValue moved(std::move(moveFrom));
    EXPECT_EQ(moved, source);
    for (const ZynValue& before : values) {
      SCOPED_TRACE(ZynValue::kindName(before.kind()));
      // The target starts out holding another value, so the assignment has to dispose of it before
      // or while taking the new contents.
      ZynValue assigned(before);
      assigned = source;
      EXPECT_EQ(assigned, source);
      // Compares the contents by a second route that does not depend on the equality operator of
      // the value.
      EXPECT_EQ(assigned.valueAsCharacter(), source.valueAsCharacter());
      ZynValue moveAssigned(before);
      ZynValue temporary(source);
      moveAssigned = std::move(temporary);
      EXPECT_EQ(moveAssigned, source);
    }
  }
  // A value assigned from what it holds itself.
  ZynValue self(ZynString(u"self"));
  // Assigning through a reference to the same object: an assignment that released the old contents
  // first would lose the text it is about to copy.
  const ZynValue& alias = self;
  self = alias;
  EXPECT_EQ(self.characterValue(), ZynString(u"self"));
  // Text and bytes stay shared with the copies they came from.
  const ZynValue text(ZynString(u"shared"));
  ZynValue other(7);
  other = text;
  // Checked after replacing an integer, so sharing has to survive assignment across kinds and not
  // only copy construction.
  EXPECT_TRUE(other.characterValue().sharesBodyWith(text.characterValue()));
  // Fails the build if a new kind makes the storage outgrow this limit.
  static_assert(sizeof(ZynValue) <= 40, "a value is one kind word and one shared storage");
}
