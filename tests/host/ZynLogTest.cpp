/*
 * Exercises the ZynLog sink: which kinds are written at which level, what a record holds, and how
 * records are counted, limited and passed to a listener. Items are built by streaming inserts
 * after the call, and ZynTraceScope pairs an entry with an exit through its lifetime. Level,
 * records, limit and listener are shared by the whole process, so tests set the level through
 * ScopedLogLevel and those that change the limit or listener also hold a SinkGuard. The last test
 * writes from eight threads at once to show that no record is lost, torn or doubled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"

namespace {

// Warning 2641 and Information 2629 differ in both severity and catalogue number, so counts by
// number cannot mix them up.
constexpr std::uint32_t kWarning = zynMessageNumber(ZynSeverity::Warning, 2641);
constexpr std::uint32_t kInformation = zynMessageNumber(ZynSeverity::Information, 2629);

// A source that counts how often it is asked for its name and its inserts.
class CountingSource : public ZynLogSource {
 public:
  explicit CountingSource(std::u16string name) : iName(std::move(name)) {}
  ZynString logName() const override {
    ++names;
    return ZynString(iName);
  }
  // Adds two inserts for one streamed source, the word "source" and the name. It takes the name
  // from iName directly, so that rendering does not raise the names count.
  void addLogInserts(ZynInserts& inserts) const override {
    ++renders;
    zynAppendInsert(inserts, std::string("source"));
    zynAppendInsert(inserts, ZynString(iName));
  }
  // Mutable because the counting happens in const methods; the tests read these to prove that work
  // was skipped, which the records alone cannot show.
  mutable std::atomic<int> names{0};
  mutable std::atomic<int> renders{0};

 private:
  std::u16string iName;
};

// Restores the sink's defaults: no listener, the initial record limit.
struct SinkGuard {
  SinkGuard() = default;
  SinkGuard(const SinkGuard&) = delete;
  SinkGuard& operator=(const SinkGuard&) = delete;
  // Runs even when an ASSERT leaves the test early, so a listener that refers to a test's local
  // variables is not left installed for the next test.
  ~SinkGuard() {
    ZynLog::setListener({});
    ZynLog::setRecordLimit(100000);
  }
};

std::vector<std::string> labelsOf(const std::vector<ZynLogRecord>& records) {
  std::vector<std::string> labels;
  for (const auto& r : records) labels.push_back(r.label);
  return labels;
}

// Pairs a way of writing with the threshold expected for it, kept apart from ZynLog::levelOf so
// that both can be checked against the same figure.
struct KindCase {
  ZynLogKind kind;
  int level;  // the lowest level that writes it
  std::function<void()> write;
};

// One row for each of ten kinds. Events start at level 0, user trace at 1, entry, exit and trace
// at 3, and the debug kinds at 4; nothing starts at 2.
std::vector<KindCase> everyKind() {
  const ZynLogSource* none = nullptr;
  return {
      {ZynLogKind::EventError, 0,
       [=] { ZynLog::event(ZynLogKind::EventError, none, "f", 1, "F", 1, "t"); }},
      {ZynLogKind::EventWarning, 0,
       [=] { ZynLog::event(ZynLogKind::EventWarning, none, "f", 1, "F", 1, "t"); }},
      {ZynLogKind::EventInformation, 0,
       [=] { ZynLog::event(ZynLogKind::EventInformation, none, "f", 1, "F", 1, "t"); }},
      {ZynLogKind::UserTrace, 1, [=] { ZynLog::userTrace(none, 1, "t"); }},
      {ZynLogKind::Entry, 3, [] { ZynLog::entry("F"); }},
      {ZynLogKind::Exit, 3, [] { ZynLog::exit("F"); }},
      {ZynLogKind::Trace, 3, [] { ZynLog::trace("t"); }},
      {ZynLogKind::DebugEntry, 4, [] { ZynLog::debugEntry("F"); }},
      {ZynLogKind::DebugExit, 4, [] { ZynLog::debugExit("F"); }},
      {ZynLogKind::DebugTrace, 4, [] { ZynLog::debug("t"); }},
  };
}

}  // namespace

TEST(ZynLog, EachKindIsWrittenFromItsLevelUp) {
  // Runs past both ends: at -1 not even events are written, and 5 must behave like 4.
  for (int level : {-1, 0, 1, 2, 3, 4, 5}) {
    test::ScopedLogLevel scoped(level);
    for (const KindCase& c : everyKind()) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << zynLogKindName(c.kind));
      EXPECT_EQ(ZynLog::levelOf(c.kind), c.level);
      // The ten kinds share one sink within a round, so each starts from empty for the count of
      // one to mean anything.
      ZynLog::clear();
      c.write();
      const auto records = ZynLog::records();
      if (level >= c.level) {
        ASSERT_EQ(records.size(), 1u);  // written once, not again by a moved-from item
        EXPECT_EQ(records[0].kind, c.kind);
        EXPECT_EQ(records[0].level, c.level);
      } else {
        EXPECT_TRUE(records.empty());
      }
    }
  }
}

// Rendering a source can be costly, so an item below its level must not call addLogInserts at all.
// At level 2 the trace and debug items are inactive and leave renders at 0.
TEST(ZynLog, InactiveItemDoesNotRenderItsInserts) {
  const CountingSource source(u"Flow");
  {
    test::ScopedLogLevel scoped(2);
    ZynLog::trace("t") << source << 1;
    ZynLog::debug("t") << source;
    ZynLog::userTrace(&source, 1, "t");  // active: reads the name once
    EXPECT_EQ(source.renders.load(), 0);
    EXPECT_EQ(source.names.load(), 1);
    EXPECT_EQ(ZynLog::records().size(), 1u);
  }
  {
    // At -1 user trace and events are inactive too. The names count stays at the 1 left by the
    // block above, so an inactive item does not even ask its source for a name.
    test::ScopedLogLevel scoped(-1);
    ZynLog::userTrace(&source, 1, "t") << source;
    ZynLog::event(ZynLogKind::EventError, &source, "f", 1, "F", 1, "t") << source;
    EXPECT_EQ(source.renders.load(), 0);
    EXPECT_EQ(source.names.load(), 1);
    EXPECT_TRUE(ZynLog::records().empty());
  }
  {
    // The same trace call is active at level 3: one render, giving two inserts.
    test::ScopedLogLevel scoped(3);
    ZynLog::trace("t") << source;
    EXPECT_EQ(source.renders.load(), 1);
    const auto records = ZynLog::records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].inserts.size(), 2u);
    EXPECT_EQ(records[0].insertText(0), "source");
    EXPECT_EQ(records[0].insertText(1), "Flow");
  }
}

// Streams thirteen values but expects fourteen inserts, because the source at the end adds two.
// The positions matter below: 9 is the pointer, 10 the host exception, 11 the plain one.
TEST(ZynLog, EventRecordKeepsItsFieldsAndInsertsInOrder) {
  test::ScopedLogLevel scoped(0);
  const CountingSource source(u"Flow1");
  const ZynRecoverableException nested(nullptr, "n.cpp", 7, "N::n", ZynLog::iDefaultLogSource,
                                       ZynHostMessages::InvalidIndex, "Invalid index");
  const std::runtime_error plain("plain failure");
  int target = 0;
  const void* pointer = &target;
  ZynLog::event(ZynLogKind::EventWarning, &source, "file.cpp", 42, "Node::evaluate", kWarning,
                "Something odd")
      << "narrow" << ZynString(u"wide \u00e9") << ZynLog::iDefaultLogSource << std::string("std")
      << -7 << 8000000000LL << 7u << true << false << pointer << nested << plain << source;

  const auto records = ZynLog::records();
  ASSERT_EQ(records.size(), 1u);
  const ZynLogRecord& r = records[0];
  EXPECT_EQ(r.kind, ZynLogKind::EventWarning);
  EXPECT_EQ(r.level, 0);
  EXPECT_EQ(r.number, kWarning);
  EXPECT_EQ(r.label, "Node::evaluate");
  EXPECT_EQ(r.text, "Something odd");
  EXPECT_EQ(r.source, "Flow1");
  EXPECT_EQ(r.file, "file.cpp");
  EXPECT_EQ(r.line, 42);

  using K = ZynInsert::Kind;
  // Wide text is stored as UTF-8, so U+00E9 becomes the two bytes C3 A9.
  const std::vector<std::pair<K, std::string>> expected = {
      {K::Text, "narrow"},
      {K::Text, "wide \xC3\xA9"},
      {K::Text, "WOXMessages"},
      {K::Text, "std"},
      {K::Integer, "-7"},
      {K::Integer, "8000000000"},
      {K::Integer, "7"},
      {K::Boolean, "true"},
      {K::Boolean, "false"},
      {K::Pointer, ""},  // checked below
      {K::Exception, "WOX2114 Invalid index"},
      {K::Exception, "plain failure"},
      {K::Text, "source"},
      {K::Text, "Flow1"},
  };
  ASSERT_EQ(r.inserts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.inserts[i].kind, expected[i].first);
    if (expected[i].first != K::Pointer) {
      EXPECT_EQ(r.inserts[i].text, expected[i].second);
    }
  }
  const std::string& pointerText = r.inserts[9].text;
  // With a start position of 0, rfind can match only at the beginning, so this tests for a prefix.
  ASSERT_EQ(pointerText.rfind("0x", 0), 0u);
  // Compared as a number, which leaves letter case and leading zeros of the address open.
  EXPECT_EQ(std::stoull(pointerText, nullptr, 16), reinterpret_cast<std::uintptr_t>(pointer));
  // A host exception travels as a copy of its kind; a plain one only as text.
  ASSERT_NE(r.inserts[10].nested, nullptr);
  EXPECT_NE(dynamic_cast<const ZynRecoverableException*>(r.inserts[10].nested.get()), nullptr);
  EXPECT_EQ(r.inserts[10].nested->number(), ZynHostMessages::InvalidIndex);
  EXPECT_EQ(r.inserts[11].nested, nullptr);
  // An index beyond the inserts answers an empty string, so callers need not check the size first.
  EXPECT_EQ(r.insertText(99), "");
}

// A user trace puts its message in text, while a plain trace puts its line in label and leaves the
// number 0. A null source is accepted and recorded as an empty name.
TEST(ZynLog, TraceAndUserTraceRecords) {
  test::ScopedLogLevel scoped(3);
  const CountingSource source(u"Flow2");
  ZynLog::userTrace(&source, kInformation, "Started") << 3;
  ZynLog::trace("plain trace line") << "x";
  ZynLog::userTrace(nullptr, kInformation, "No source");

  const auto records = ZynLog::records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, ZynLogKind::UserTrace);
  EXPECT_EQ(records[0].number, kInformation);
  EXPECT_EQ(records[0].text, "Started");
  EXPECT_EQ(records[0].source, "Flow2");
  EXPECT_EQ(records[0].insertText(0), "3");
  EXPECT_EQ(records[1].kind, ZynLogKind::Trace);
  EXPECT_EQ(records[1].number, 0u);
  EXPECT_EQ(records[1].label, "plain trace line");
  EXPECT_EQ(records[1].source, "");
  EXPECT_EQ(records[1].insertText(0), "x");
  EXPECT_EQ(records[2].source, "");
}

TEST(ZynLog, CountsByNumberAndByKindAndLabel) {
  test::ScopedLogLevel scoped(3);
  ZynLog::userTrace(nullptr, kWarning, "a");
  ZynLog::userTrace(nullptr, kWarning, "b");
  ZynLog::userTrace(nullptr, kInformation, "c");
  ZynLog::entry("Op::run");
  ZynLog::entry("Op::run");
  ZynLog::exit("Op::run");
  ZynLog::entry("Op::other");

  EXPECT_EQ(ZynLog::count(kWarning), 2u);
  EXPECT_EQ(ZynLog::count(kInformation), 1u);
  // Same catalogue number as kWarning but another severity: 0xC0000A51 against 0x80000A51. The
  // count goes by the whole number, so it finds nothing.
  EXPECT_EQ(ZynLog::count(zynMessageNumber(ZynSeverity::Error, 2641)), 0u);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "Op::run"), 2u);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Exit, "Op::run"), 1u);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "Op::other"), 1u);
  // Kind and label must both match: "Op::run" exists only as entry and exit.
  EXPECT_EQ(ZynLog::count(ZynLogKind::Trace, "Op::run"), 0u);
  // Labels are compared whole, so a shared prefix counts nothing.
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "Op::"), 0u);
  ZynLog::clear();
  EXPECT_EQ(ZynLog::count(kWarning), 0u);
  EXPECT_TRUE(ZynLog::records().empty());
}

TEST(ZynLog, RecordLimitDropsTheOldest) {
  test::ScopedLogLevel scoped(3);
  SinkGuard guard;
  ZynLog::setRecordLimit(3);
  // Five items into room for three: t0 and t1 are dropped, and the rest keep their order.
  for (const char* label : {"t0", "t1", "t2", "t3", "t4"}) ZynLog::trace(label);
  EXPECT_EQ(labelsOf(ZynLog::records()), (std::vector<std::string>{"t2", "t3", "t4"}));

  ZynLog::setRecordLimit(2);  // a lower limit trims at once
  EXPECT_EQ(labelsOf(ZynLog::records()), (std::vector<std::string>{"t3", "t4"}));
  ZynLog::trace("t5");
  EXPECT_EQ(labelsOf(ZynLog::records()), (std::vector<std::string>{"t4", "t5"}));

  std::vector<std::string> heard;
  ZynLog::setListener([&](const ZynLogRecord& r) { heard.push_back(r.label); });
  // The limit governs only what is stored; delivery to the listener does not depend on it.
  ZynLog::setRecordLimit(0);  // keeps nothing, still tells the listener
  ZynLog::trace("t6");
  EXPECT_TRUE(ZynLog::records().empty());
  EXPECT_EQ(heard, (std::vector<std::string>{"t6"}));
}

// Four items are heard: two traces and the scope's entry and exit. The debug item is below its
// level, so the listener is not told of it.
TEST(ZynLog, ListenerReceivesEachWrittenItem) {
  test::ScopedLogLevel scoped(3);
  SinkGuard guard;
  std::vector<ZynLogRecord> heard;
  ZynLog::setListener([&](const ZynLogRecord& r) { heard.push_back(r); });
  ZynLog::trace("one") << 1;
  ZynLog::debug("not written");
  ZynLog::userTrace(nullptr, kWarning, "two");
  { ZynTraceScope scope("Op::scoped"); }
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].label, "one");
  EXPECT_EQ(heard[0].insertText(0), "1");
  EXPECT_EQ(heard[1].number, kWarning);
  EXPECT_EQ(heard[2].kind, ZynLogKind::Entry);
  EXPECT_EQ(heard[3].kind, ZynLogKind::Exit);
  // The listener heard the items in the same order as the sink stored them.
  EXPECT_EQ(labelsOf(heard), labelsOf(ZynLog::records()));

  // An empty listener ends delivery but not recording, so the list heard stays at 4 while the
  // records grow to 5.
  ZynLog::setListener({});
  ZynLog::trace("after");
  EXPECT_EQ(heard.size(), 4u);
  EXPECT_EQ(ZynLog::records().size(), 5u);
}

// Constructor arguments after the label become inserts of the entry, and the result becomes the
// single insert of the exit. The exit is written when the block closes, hence after "inside".
TEST(ZynLog, TraceScopeWritesEntryThenExitWithTheResult) {
  test::ScopedLogLevel scoped(3);
  {
    ZynTraceScope scope("Op::run", 5, "arg");
    ZynLog::trace("inside");
    scope.setResult(true);
  }
  const auto records = ZynLog::records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, ZynLogKind::Entry);
  EXPECT_EQ(records[0].label, "Op::run");
  ASSERT_EQ(records[0].inserts.size(), 2u);
  EXPECT_EQ(records[0].inserts[0].kind, ZynInsert::Kind::Integer);
  EXPECT_EQ(records[0].insertText(0), "5");
  EXPECT_EQ(records[0].insertText(1), "arg");
  EXPECT_EQ(records[1].label, "inside");
  EXPECT_EQ(records[2].kind, ZynLogKind::Exit);
  EXPECT_EQ(records[2].label, "Op::run");
  ASSERT_EQ(records[2].inserts.size(), 1u);
  EXPECT_EQ(records[2].inserts[0].kind, ZynInsert::Kind::Boolean);
  EXPECT_EQ(records[2].insertText(0), "true");
}

// An entry without an exit tells the reader of a trace that the operation was left by an
// exception.
TEST(ZynLog, TraceScopeWritesNoExitWhenAnExceptionLeavesIt) {
  test::ScopedLogLevel scoped(3);
  EXPECT_THROW(
      {
        ZynTraceScope scope("Op::fail");
        scope.setResult(1);
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "Op::fail"), 1u);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Exit, "Op::fail"), 0u);

  // A scope that starts and ends normally while another exception unwinds still exits.
  struct Cleanup {
    // Runs while the exception is unwinding, yet nothing is thrown out of this scope. A scope that
    // only asked whether some exception is in flight would wrongly leave out this exit; it has to
    // tell whether a new one began since its own start.
    ~Cleanup() { ZynTraceScope scope("Op::cleanup"); }
  };
  try {
    Cleanup cleanup;
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "Op::cleanup"), 1u);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Exit, "Op::cleanup"), 1u);
}

// Both the entry argument and the result are sources here, so a render on either path would show
// in the count.
TEST(ZynLog, TraceScopeBelowItsLevelWritesAndRendersNothing) {
  const CountingSource source(u"Flow");
  test::ScopedLogLevel scoped(2);
  {
    ZynTraceScope scope("Op::quiet", source);
    scope.setResult(source);
  }
  EXPECT_TRUE(ZynLog::records().empty());
  EXPECT_EQ(source.renders.load(), 0);
}

// Passing DebugTraceLevel first selects the debug kinds. At level 3, where an ordinary scope
// writes both items, this one writes nothing.
TEST(ZynLog, DebugTraceScopeWritesDebugItemsOnlyAtLevelFour) {
  for (int level : {3, 4}) {
    SCOPED_TRACE(level);
    test::ScopedLogLevel scoped(level);
    {
      ZynTraceScope scope(ZynLog::DebugTraceLevel, "Op::debug", 1);
      scope.setResult(2);
    }
    const auto records = ZynLog::records();
    if (level < 4) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, ZynLogKind::DebugEntry);
    EXPECT_EQ(records[0].level, 4);
    EXPECT_EQ(records[0].insertText(0), "1");
    EXPECT_EQ(records[1].kind, ZynLogKind::DebugExit);
    EXPECT_EQ(records[1].level, 4);
    EXPECT_EQ(records[1].label, "Op::debug");
    EXPECT_EQ(records[1].insertText(0), "2");
  }
}

TEST(ZynLog, ItemsFromSeveralThreadsAllArrive) {
  test::ScopedLogLevel scoped(3);
  SinkGuard guard;
  // As compile-time constants these can be used in the lambda without capture, and their product
  // fits the braced std::size_t without a narrowing error.
  constexpr int kThreads = 8;
  constexpr int kItems = 500;
  // Atomic, so the count holds even if the listener is run by several writers at once.
  std::atomic<int> heard{0};
  ZynLog::setListener([&](const ZynLogRecord&) { ++heard; });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop changes t while earlier threads
    // still run.
    threads.emplace_back([t] {
      for (int i = 0; i < kItems; ++i) {
        ZynLog::trace("threaded") << t << i;
        ZynTraceScope scope("Op::threaded");
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Each round writes three items: the trace, the entry and the exit. That is 8 * 500 * 3 = 12000,
  // well under the default limit of 100000, so none is dropped before the counts below.
  EXPECT_EQ(heard.load(), kThreads * kItems * 3);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Trace, "threaded"), std::size_t{kThreads * kItems});
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "Op::threaded"), std::size_t{kThreads * kItems});
  EXPECT_EQ(ZynLog::count(ZynLogKind::Exit, "Op::threaded"), std::size_t{kThreads * kItems});
  // Each trace carries its own pair of thread and item number, so a mixed-up or repeated record
  // would leave fewer than 4000 distinct pairs.
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& r : ZynLog::records())
    if (r.label == "threaded") seen.insert({r.insertText(0), r.insertText(1)});
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kItems});  // each item whole, none twice
}
