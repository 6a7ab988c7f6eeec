/*
 * Pins down what callers may rely on in ZynString: who holds a text's units, when they are copied,
 * and how text is compared, hashed, searched, cut and converted. A string may have its own body,
 * share one with copies or parts, view a constant's storage, or borrow text kept elsewhere; a
 * change has to give the right text whichever state it starts from and leave other holders alone.
 * The tests watch this through data() addresses and sharesBodyWith as well as through the text,
 * and small tables of cases take the conversions to their limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZynException.hpp"
#include "ZynString.hpp"

namespace {

// A name constant in read-only storage: no change may write into it.
constexpr ZynConstText kName(u"abcdef");

// Gives the text as a standard string, so that comparisons rest on the plain units and not on
// ZynString's own operators, which are under test and call null and empty equal.
std::u16string units(const ZynString& s) {
  return std::u16string(s.view());
}

// Runs the action and hands back a copy of the E it threw, since the caught object ends with the
// handler; without a throw it gives nullopt, and an exception of another type passes through to
// fail the test.
template <class E>
std::optional<E> raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e;
  }
  return std::nullopt;
}

struct Change {
  const char* name;
  std::function<void(ZynString&)> apply;
  std::u16string expected;  // from "abcdef"
};

// Built on first use and kept. Positions count units from 0: replace(1, 3, Q) drops bcd and leaves
// aQef, and insert(3, s) puts the whole old text between abc and def. A position past the end,
// such as 99, means the end. Where the string is its own argument, the old text has to be read
// before it is overwritten.
const std::vector<Change>& changes() {
  static const std::vector<Change> table = {
      {"append unit", [](ZynString& s) { s.append(u'g'); }, u"abcdefg"},
      {"append text", [](ZynString& s) { s.append(ZynString(u"xy")); }, u"abcdefxy"},
      {"append itself", [](ZynString& s) { s.append(s); }, u"abcdefabcdef"},
      {"+= itself", [](ZynString& s) { s += s; }, u"abcdefabcdef"},
      // Points into the string's own body, which the append may move.
      {"append own units", [](ZynString& s) { s.append(s.data() + 1, 2); }, u"abcdefbc"},
      {"insert", [](ZynString& s) { s.insert(2, ZynString(u"XY")); }, u"abXYcdef"},
      {"insert itself", [](ZynString& s) { s.insert(3, s); }, u"abcabcdefdef"},
      {"insert past the end", [](ZynString& s) { s.insert(99, ZynString(u"Z")); }, u"abcdefZ"},
      {"replace", [](ZynString& s) { s.replace(1, 3, ZynString(u"Q")); }, u"aQef"},
      {"replace with itself", [](ZynString& s) { s.replace(0, 1, s); }, u"abcdefbcdef"},
      {"truncate", [](ZynString& s) { s.truncate(3); }, u"abc"},
      {"clear", [](ZynString& s) { s.clear(); }, u""},
  };
  return table;
}

}  // namespace

TEST(ZynString, CopiesShareTheirBodyUntilChanged) {
  ZynString a(u"abc");
  ZynString b = a;
  EXPECT_TRUE(a.sharesBodyWith(b));
  b.append(u'd');
  EXPECT_FALSE(a.sharesBodyWith(b));
  EXPECT_EQ(a, ZynString(u"abc"));
  EXPECT_EQ(b, ZynString(u"abcd"));
}

// Every change gives the same text whether the body is unique, shared with a copy or a
// constant's storage, and never reaches the other holder of the body.
TEST(ZynString, ChangesGiveTheirTextAndLeaveOtherCopiesIntact) {
  for (const Change& change : changes()) {
    SCOPED_TRACE(change.name);
    {
      SCOPED_TRACE("unique body");
      ZynString s(u"abcdef");
      change.apply(s);
      EXPECT_EQ(units(s), change.expected);
    }
    {
      SCOPED_TRACE("shared body");
      ZynString original(u"abcdef");
      const char16_t* originalData = original.data();
      ZynString copy = original;
      ASSERT_TRUE(copy.sharesBodyWith(original));
      change.apply(copy);
      EXPECT_EQ(units(copy), change.expected);
      EXPECT_EQ(units(original), u"abcdef");
      // Same address as before: the change must move the copy to a new body, not the original,
      // whose data() pointer a caller may still hold.
      EXPECT_EQ(original.data(), originalData);
      EXPECT_FALSE(copy.sharesBodyWith(original));
    }
    {
      SCOPED_TRACE("constant body");
      ZynString s(kName);
      ZynString copy = s;
      change.apply(s);
      EXPECT_EQ(units(s), change.expected);
      EXPECT_EQ(copy.data(), kName.data);
      EXPECT_EQ(units(copy), u"abcdef");
      EXPECT_EQ(kName.view(), u"abcdef");
    }
  }
}

TEST(ZynString, ChangingTheOriginalLeavesEarlierCopiesIntact) {
  ZynString s(u"abc");
  const ZynString before = s;
  // The text goes abc, abcabc, >abcabc, >Abcabc and, cut to four units, >Abc. Both earlier copies
  // are taken between the steps, so a step that wrote into a shared body would show in one of
  // them.
  s.append(s);
  const ZynString middle = s;
  s.insert(0, ZynString(u">"));
  s.replace(1, 1, ZynString(u"A"));
  s.truncate(4);
  EXPECT_EQ(units(before), u"abc");
  EXPECT_EQ(units(middle), u"abcabc");
  EXPECT_EQ(units(s), u">Abc");
}

TEST(ZynString, ConstantBackedStringUsesTheConstantUntilChanged) {
  ZynString s(kName);
  EXPECT_EQ(s.data(), kName.data);
  EXPECT_EQ(s.length(), kName.length);
  EXPECT_FALSE(s.isNull());
  EXPECT_EQ(s, ZynString(u"abcdef"));
  EXPECT_EQ(s.hash(), kName.hash);

  ZynString copy = s;
  EXPECT_EQ(copy.data(), kName.data);

  s.append(u'!');
  EXPECT_NE(s.data(), kName.data);
  EXPECT_EQ(units(s), u"abcdef!");
  EXPECT_EQ(copy.data(), kName.data);

  // From here on it is an ordinary string: a copy shares, a change detaches.
  ZynString second = s;
  EXPECT_TRUE(second.sharesBodyWith(s));
  second.truncate(2);
  EXPECT_EQ(units(s), u"abcdef!");
  EXPECT_EQ(units(second), u"ab");
}

// A moved-from string must not keep pointing at the body it gave away: the new owner may
// change or free it.
TEST(ZynString, MovedFromStringIsNullAndStaysUsable) {
  ZynString source(u"abcdef");
  {
    ZynString target(std::move(source));
    EXPECT_EQ(units(target), u"abcdef");
    EXPECT_TRUE(source.isNull());
    EXPECT_EQ(source.length(), 0);
    EXPECT_FALSE(source.sharesBodyWith(target));
    target.append(ZynString(std::u16string(200, u'x')));  // moves the body's storage
  }
  source.append(ZynString(u"xy"));
  EXPECT_EQ(units(source), u"xy");

  ZynString assigned(u"old");
  {
    ZynString other(u"moved");
    assigned = std::move(other);
    EXPECT_TRUE(other.isNull());
    EXPECT_EQ(units(assigned), u"moved");
    other.append(u'z');
    EXPECT_EQ(units(other), u"z");
  }
  EXPECT_EQ(units(assigned), u"moved");
}

TEST(ZynString, NullStringIsDistinctFromButEqualToEmpty) {
  const ZynString null;
  // A null pointer makes a null string, while u"" makes an empty one; isNull tells the two apart,
  // since the comparisons below do not.
  const ZynString fromNullPointer(static_cast<const char16_t*>(nullptr));
  const ZynString empty(u"");
  EXPECT_TRUE(null.isNull());
  EXPECT_TRUE(fromNullPointer.isNull());
  EXPECT_TRUE(ZynString(null).isNull());
  EXPECT_FALSE(empty.isNull());

  for (const ZynString* s : {&null, &empty}) {
    EXPECT_TRUE(s->isEmpty());
    EXPECT_EQ(s->length(), 0);
    // Callers may read data() without a null test: even a null string gives the address of a
    // terminator.
    ASSERT_NE(s->data(), nullptr);
    EXPECT_EQ(s->data()[0], u'\0');
    EXPECT_EQ(s->toUtf8(), "");
  }
  EXPECT_TRUE(null == empty);
  EXPECT_FALSE(null != empty);
  EXPECT_FALSE(null < empty);
  EXPECT_FALSE(empty < null);
  // Equal strings need equal hashes, or a lookup by hash would tell null and empty apart although
  // == does not.
  EXPECT_EQ(null.hash(), empty.hash());
  EXPECT_TRUE(null < ZynString(u"a"));
  EXPECT_FALSE(null == ZynString(u"a"));
}

TEST(ZynString, EqualityAndOrderCompareCodeUnits) {
  struct Case {
    std::u16string a;
    std::u16string b;
    int order;  // sign of a compared with b
  };
  // For example, U+1F600 is stored as D83D DE00, and D83D is below FFFD, so it sorts first
  // although its code point is higher; a single zero unit counts as text and sorts after the empty
  // string.
  const Case cases[] = {
      {u"a", u"b", -1},
      {u"ab", u"a", 1},  // a prefix comes first
      {u"abc", u"abd", -1},
      {u"", u"a", -1},
      {u"abc", u"abc", 0},
      {u"A", u"a", -1},  // no case folding
      {u"a ", u"a", 1},  // no trimming
      {u"\u00e9", u"z", 1},
      // Unit order, not code point order: a high surrogate sorts below U+FFFD.
      {u"\U0001F600", u"\uFFFD", -1},
      {std::u16string(1, u'\0'), u"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ZynString(c.a).toUtf8() + " vs " + ZynString(c.b).toUtf8());
    const ZynString a(c.a), b(c.b);
    EXPECT_EQ(a == b, c.order == 0);
    EXPECT_EQ(a != b, c.order != 0);
    EXPECT_EQ(a < b, c.order < 0);
    EXPECT_EQ(b<a, c.order> 0);
    if (c.order == 0) {
      EXPECT_EQ(a.hash(), b.hash());
    }
  }
}

TEST(ZynString, Hash16IsTheFoldedFnv1aOfTheUnits) {
  // Known FNV-1a 32-bit values of ASCII text, folded to 16 bits.
  struct Case {
    std::u16string text;
    std::uint32_t fnv;
  };
  const Case cases[] = {
      {u"", 0x811C9DC5u},
      {u"a", 0xE40C292Cu},
      {u"foobar", 0xBF9CF968u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ZynString(c.text).toUtf8());
    // Folding xors the upper half into the lower: for "a", 0xE40C ^ 0x292C gives 0xCD20. The
    // member and the free function must both give it, so that hashes made either way can be
    // compared.
    const auto folded = static_cast<std::uint16_t>((c.fnv >> 16) ^ (c.fnv & 0xFFFFu));
    EXPECT_EQ(ZynString(c.text).hash(), folded);
    EXPECT_EQ(zynHash16(c.text.data(), c.text.size()), folded);
  }
}

TEST(ZynString, EqualTextsHaveEqualHashesHoweverBuilt) {
  constexpr std::uint16_t constantHash = kName.hash;  // computed at compile time
  const ZynString built = ZynString(u"abc") + ZynString(u"def");
  EXPECT_EQ(ZynString(kName).hash(), constantHash);
  EXPECT_EQ(ZynString(u"abcdef").hash(), constantHash);
  EXPECT_EQ(ZynString::fromAscii("abcdef").hash(), constantHash);
  EXPECT_EQ(built.hash(), constantHash);
  ZynString grown(u"abcdefg");
  grown.truncate(6);
  EXPECT_EQ(grown.hash(), constantHash);
}

TEST(ZynString, Utf8RoundTripsThroughUtf16) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"ascii", "Az09 ~", u"Az09 ~"},
      {"first 2-byte", "\xC2\x80", {u'\u0080'}},
      {"2-byte", "\xC3\xA9", {u'\u00E9'}},
      {"last 2-byte", "\xDF\xBF", {u'\u07FF'}},
      {"first 3-byte", "\xE0\xA0\x80", {u'\u0800'}},
      {"3-byte", "\xE2\x82\xAC", {u'\u20AC'}},
      {"last 3-byte", "\xEF\xBF\xBF", {u'\uFFFF'}},
      {"first 4-byte", "\xF0\x90\x80\x80", {u'\xD800', u'\xDC00'}},
      {"4-byte", "\xF0\x9F\x98\x80", {u'\xD83D', u'\xDE00'}},
      {"last 4-byte", "\xF4\x8F\xBF\xBF", {u'\xDBFF', u'\xDFFF'}},
      {"mixed",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"
       "z",
       {u'a', u'\u00E9', u'\u20AC', u'\xD834', u'\xDD1E', u'z'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZynString s = ZynString::fromUtf8(c.utf8);
    EXPECT_EQ(units(s), c.utf16);
    EXPECT_EQ(s.toUtf8(), c.utf8);
    EXPECT_EQ(ZynString(c.utf16).toUtf8(), c.utf8);
  }
}

TEST(ZynString, AtReturnsTheUnitOrRaisesInvalidIndex) {
  const ZynString s(u"abc");
  EXPECT_EQ(s.at(0), u'a');
  EXPECT_EQ(s.at(2), u'c');

  struct Case {
    ZynString text;
    std::int32_t index;
  };
  // An index equal to the length is refused too, although a terminator can be read there through
  // data(), and so is 0 on a null or empty string.
  const Case cases[] = {
      {s, -1},          {s, 3},
      {s, 4},           {s, std::numeric_limits<std::int32_t>::min()},
      {ZynString(), 0}, {ZynString(u""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const auto e = raised<ZynRecoverableException>([&] { (void)c.text.at(c.index); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->number(), ZynHostMessages::InvalidIndex);
    ASSERT_EQ(e->inserts().size(), 2u);
    EXPECT_EQ(e->inserts()[0].kind, ZynInsert::Kind::Integer);
    EXPECT_EQ(e->inserts()[0].text, std::to_string(c.index));
    EXPECT_EQ(e->inserts()[1].kind, ZynInsert::Kind::Integer);
    EXPECT_EQ(e->inserts()[1].text, std::to_string(c.text.length()));
  }
}

TEST(ZynString, FindSearchesFromAClampedStart) {
  const ZynString s(u"abcabc");
  struct Case {
    char16_t unit;
    std::int32_t from;
    std::int32_t expected;
  };
  // A start below 0 means 0, and one at or past the length finds nothing. The result counts from
  // the beginning of the text, not from the start given: b from 2 is found at 4.
  const Case cases[] = {
      {u'b', 0, 1},  {u'b', 1, 1},  {u'b', 2, 4},   {u'b', 5, -1},
      {u'a', -3, 0}, {u'c', 6, -1}, {u'c', 99, -1}, {u'z', 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(c.unit) << " from " << c.from);
    EXPECT_EQ(s.find(c.unit, c.from), c.expected);
  }
  EXPECT_EQ(ZynString().find(u'a'), -1);
}

TEST(ZynString, SubstringClampsToTheText) {
  const ZynString s(u"abcdef");
  struct Case {
    std::int32_t start;
    std::int32_t count;
    std::u16string expected;
  };
  // A count of -1 runs to the end. A negative start is moved to 0 without shortening the count, so
  // (-1, 2) gives ab and not a; a start at or past the end gives an empty text.
  const Case cases[] = {
      {0, -1, u"abcdef"}, {2, -1, u"cdef"}, {2, 2, u"cd"}, {-1, 2, u"ab"}, {4, 99, u"ef"},
      {6, 1, u""},        {99, 1, u""},     {0, 0, u""},   {5, 1, u"f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ", " << c.count);
    EXPECT_EQ(units(s.substring(c.start, c.count)), c.expected);
    EXPECT_EQ(units(s.sharedSubstring(c.start, c.count)), c.expected);
  }
  EXPECT_EQ(units(s), u"abcdef");
}

TEST(ZynString, WcsToIntReadsAnOptionallySignedDecimal) {
  struct Case {
    std::u16string text;
    std::int32_t count;  // -1: the whole text
    std::int32_t expected;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // Reading skips leading blanks, takes one sign and stops at the first unit that is not an ASCII
  // digit; no digits give 0. Values past 32 bits stop at the nearer limit. The count can end the
  // read early: "  -42" cut to 3 units ends on the sign and gives 0, cut to 4 it gives -4.
  const Case cases[] = {
      {u"0", -1, 0},
      {u"42", -1, 42},
      {u"00012", -1, 12},
      {u"  42", -1, 42},
      {u"\t -7", -1, -7},
      {u"+15", -1, 15},
      {u"12ab", -1, 12},
      {u"1 2", -1, 1},
      {u"- 5", -1, 0},
      {u"--5", -1, 0},
      {u"", -1, 0},
      {u"   ", -1, 0},
      {u"-", -1, 0},
      {u"abc", -1, 0},
      {u"\u0663", -1, 0},  // a digit, but not an ASCII one
      {u"12345", 3, 123},
      {u"  -42", 3, 0},
      {u"  -42", 4, -4},
      {u"99", 0, 0},
      {u"2147483647", -1, kMax},
      {u"2147483648", -1, kMax},
      {u"99999999999999999999", -1, kMax},
      {u"-2147483648", -1, kMin},
      {u"-2147483649", -1, kMin},
      {u"-99999999999999999999", -1, kMin},
      // Past 64 bits as well: 2^64 must not wrap round to 0, nor 2^64 - 1 to -1.
      {u"18446744073709551616", -1, kMax},
      {u"-18446744073709551615", -1, kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << ZynString(c.text).toUtf8() << "\" count " << c.count);
    const std::int32_t count = c.count < 0 ? static_cast<std::int32_t>(c.text.size()) : c.count;
    EXPECT_EQ(zynWcsToInt(c.text.data(), count), c.expected);
    if (c.count < 0) {
      EXPECT_EQ(zynWcsToInt(ZynString(c.text)), c.expected);
    }
  }
  // The count alone bounds the read: the units need no terminator.
  const char16_t digits[] = {u'7', u'8', u'9'};
  EXPECT_EQ(zynWcsToInt(digits, 3), 789);
  EXPECT_EQ(zynWcsToInt(ZynString(u"123456").substring(0, 3)), 123);
}

TEST(ZynString, IntToWcsWritesDecimalDigits) {
  struct Case {
    std::int64_t value;
    std::u16string expected;
  };
  // The smallest 64-bit value has no positive counterpart in 64 signed bits, so a conversion that
  // first flips the sign would overflow there.
  const Case cases[] = {
      {0, u"0"},
      {7, u"7"},
      {-1, u"-1"},
      {1234567890, u"1234567890"},
      {std::numeric_limits<std::int32_t>::min(), u"-2147483648"},
      {std::numeric_limits<std::int64_t>::max(), u"9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), u"-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(units(zynIntToWcs(c.value)), c.expected);
  }
  for (std::int32_t v : {0, 1, -1, 999, -123456, std::numeric_limits<std::int32_t>::max(),
                         std::numeric_limits<std::int32_t>::min()})
    EXPECT_EQ(zynWcsToInt(zynIntToWcs(v)), v);
}

TEST(ZynString, BinaryToHexGivesTwoUpperCaseDigitsPerByte) {
  // The first bytes have a zero upper half: 0x01 must come out as 01, or the two digits per byte,
  // and with them the length of 48, would be lost.
  const std::uint8_t bytes[24] = {0x00, 0x01, 0x09, 0x0A, 0x0F, 0x10, 0x1F, 0x7F,
                                  0x80, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0,
                                  0xFE, 0xFF, 0x12, 0x34, 0x56, 0x78, 0xA5, 0x5A};
  const ZynString hex = convertBinaryToHexString(bytes, 24);
  EXPECT_EQ(hex.length(), 48);
  EXPECT_EQ(units(hex), u"0001090A0F101F7F809AABBCCDDEEFF0FEFF12345678A55A");
  EXPECT_TRUE(convertBinaryToHexString(bytes, 0).isEmpty());
}

// Copies made and dropped on several threads at once only touch the shared count; run under
// ThreadSanitizer as well.
TEST(ZynString, ConcurrentCopiesOfOneSharedString) {
  const ZynString shared(std::u16string(300, u's'));
  const ZynString constant(kName);
  constexpr int kThreads = 8;
  constexpr int kRounds = 5000;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        ZynString copy = shared;
        ZynString second = copy;
        if (!second.sharesBodyWith(shared) || second.length() != 300) ++mismatches;
        // The thread number shifts the rounds in which a thread detaches: thread 0 does so at
        // rounds 0 and 7, thread 1 at 6 and 13, so detaching and plain copying can overlap.
        if ((i + t) % 7 == 0) {
          second.append(u'!');  // detaches from the shared body
          if (second.length() != 301 || copy.length() != 300) ++mismatches;
        }
        ZynString fromConstant = constant;
        fromConstant.truncate(3);
        if (units(fromConstant) != u"abc") ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(units(shared), std::u16string(300, u's'));
  EXPECT_EQ(constant.data(), kName.data);
}

// A borrowed string views text its maker keeps; whatever is made from it (a copy, a move, an
// assignment, a change) holds a body of its own, so it outlives that text.
TEST(ZynString, WhatIsMadeFromABorrowedStringOutlivesTheBorrowedText) {
  auto text = std::make_unique<std::u16string>(u"borrowed text");
  ZynString view;
  view.borrow(text->data() + 9, 4);
  EXPECT_TRUE(view.isBorrowed());
  EXPECT_EQ(view, ZynString(u"text"));
  EXPECT_EQ(view.data(), text->data() + 9);  // nothing copied
  const ZynString copied(view);
  ZynString assigned(u"before");
  assigned = view;
  ZynString moveSource;
  moveSource.borrow(text->data(), 8);
  // Moving cannot hand over a body here, because the source holds none; the units are copied and
  // the source still ends up null.
  const ZynString moved(std::move(moveSource));
  ZynString moveAssignSource;
  moveAssignSource.borrow(text->data(), 8);
  ZynString moveAssigned(u"before");
  moveAssigned = std::move(moveAssignSource);
  ZynString changed;
  changed.borrow(text->data(), 8);
  changed.append(u'!');
  const ZynString part = view.sharedSubstring(1, 2);
  for (const ZynString* made : std::initializer_list<const ZynString*>{
           &copied, &assigned, &moved, &moveAssigned, &changed, &part})
    EXPECT_FALSE(made->isBorrowed());
  // The units are overwritten before they are freed, so a string that still looked at them would
  // read x's. From here on view itself must not be read.
  std::fill(text->begin(), text->end(), u'x');  // the borrowed text is gone
  text.reset();
  EXPECT_EQ(copied, ZynString(u"text"));
  EXPECT_EQ(assigned, ZynString(u"text"));
  EXPECT_EQ(moved, ZynString(u"borrowed"));
  EXPECT_EQ(moveAssigned, ZynString(u"borrowed"));
  EXPECT_EQ(changed, ZynString(u"borrowed!"));
  EXPECT_EQ(part, ZynString(u"ex"));
  EXPECT_TRUE(moveSource.isNull());
}

// A body is filled again in place only by the one string that holds it and views it whole.
TEST(ZynString, RefillsOnlyABodyItAloneHoldsWhole) {
  const auto refill = [](ZynString& s) {
    return s.refillBody([](std::u16string& body) { body.assign(u"new"); });
  };
  ZynString alone(u"old text");
  const char16_t* const before = alone.data();
  // refillBody runs its callable and returns true when the body may be overwritten; the three new
  // units fit in the room of the old eight, so the address stays.
  ASSERT_TRUE(refill(alone));
  EXPECT_EQ(alone, ZynString(u"new"));
  EXPECT_EQ(alone.data(), before);  // the same room
  ZynString shared(u"old");
  const ZynString copy = shared;
  ZynString viewed(u"old text");
  const ZynString part = viewed.sharedSubstring(0, 3);
  ZynString whole(u"old text");
  ZynString head = whole.sharedSubstring(0, 3);
  whole = ZynString();  // the head is the last holder, of a part
  ZynString constant(ZynConstText(u"old"));
  const std::u16string kept = u"old";
  ZynString borrowed;
  borrowed.borrow(kept.data(), 3);
  ZynString null;
  // The strings that must refuse, with the text they must keep: a body shared with a copy, one
  // with a part cut from it, a part as last holder of a longer body, a constant, borrowed text,
  // and null.
  const std::pair<ZynString*, const char16_t*> refused[] = {
      {&shared, u"old"},   {&viewed, u"old text"}, {&head, u"old"},
      {&constant, u"old"}, {&borrowed, u"old"},    {&null, nullptr}};
  for (const auto& [s, text] : refused) {
    EXPECT_FALSE(refill(*s)) << s->toUtf8();
    // A refusal must not turn null into an empty string, which the == comparison could not show.
    EXPECT_EQ(s->isNull(), text == nullptr);
    if (text) {
      EXPECT_EQ(*s, ZynString(text));
    }
  }
  EXPECT_EQ(copy, ZynString(u"old"));
  EXPECT_EQ(part, ZynString(u"old"));
}

// A shared part views its string's body, keeps it alive, and copies before any change, even once
// it is the body's last holder.
// Strings that view the same units are equal only for as many of them: a shared head of a text is
// not the text, and copies of one text, or texts with bodies of their own, equal it.
TEST(ZynString, StringsViewingTheSameUnitsAreEqualOnlyForTheSameLength) {
  const ZynString whole(u"one two");
  const ZynString constant(ZynConstText(u"one two"));
  struct Case {
    ZynString a;
    ZynString b;
    bool equal;
  };
  // A head of whole starts at the same address, so a comparison that stopped at equal pointers
  // would call "one" and "one two" equal; the length, 3 against 7, has to be compared as well.
  const Case cases[] = {
      {whole, whole, true},
      {whole, ZynString(whole), true},
      {whole, whole.sharedSubstring(0, 3), false},
      {whole.sharedSubstring(0, 3), whole, false},
      {whole.sharedSubstring(0, 0), whole, false},
      {whole.sharedSubstring(0, 0), ZynString(), true},
      {whole, ZynString(u"one two"), true},
      {whole, constant, true},
      {constant, constant.sharedSubstring(0, 6), false},
      {ZynString(), ZynString(u""), true},
      {whole, ZynString(u"one twO"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.toUtf8() + " vs " + c.b.toUtf8());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

TEST(ZynString, SharedSubstringSharesTheBodyAndCopiesOnChange) {
  ZynString part;
  {
    const ZynString whole(u"one two three");
    // Units 4 to 6 are "two". The part is used again after whole has ended, so it has to hold the
    // body and not merely point into it.
    part = whole.sharedSubstring(4, 3);
    EXPECT_EQ(part.data(), whole.data() + 4);
    const ZynString head = whole.sharedSubstring(0, 3);
    ZynString changedHead = head;
    changedHead.append(u'!');
    EXPECT_EQ(changedHead, ZynString(u"one!"));
    EXPECT_EQ(whole, ZynString(u"one two three"));
  }
  EXPECT_EQ(part, ZynString(u"two"));
  // The temporary ends with this statement and leaves the part alone on a body of six units;
  // appending must follow ab with ! and not carry cdef along.
  ZynString last = ZynString(u"abcdef").sharedSubstring(0, 2);  // the body's only holder
  last.append(u'!');
  EXPECT_EQ(last, ZynString(u"ab!"));
  const ZynString constant(ZynConstText(u"constant"));
  EXPECT_EQ(constant.sharedSubstring(2, 3).data(), constant.data() + 2);
}

TEST(ZynString, TakesTheTextOfAStringBuiltElsewhereWithoutACopy) {
  // 1000 units are too many for the space std::u16string keeps inside itself, so the text is on
  // the heap and a move can pass the address on; a short text would get a new one.
  std::u16string built(1000, u'a');
  const char16_t* storage = built.data();
  const ZynString taken(std::move(built));
  EXPECT_EQ(taken.data(), storage);
  EXPECT_EQ(taken.length(), 1000);
}
