/*
 * Checks what an abend does: it logs a SystemError record, hands a ZynAbendCall to the installed
 * handler, and ends the process unless that handler throws. The in-process tests use
 * test::AbendTrap, under which the call throws AbendUnwind, so its effects can be inspected
 * afterwards. The handler serves all threads, so a test that replaces it in this process has to
 * put the earlier one back. The cases that really end the process run in death-test children.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "HostDoubles.hpp"
#include "TestSupport.hpp"
#include "ZynAbend.hpp"
#include "ZynLog.hpp"
#include "ZynThreads.hpp"

namespace {

class NamedSource : public ZynLogSource {
 public:
  ZynString logName() const override { return ZynString(u"Reader1"); }
};

TEST(ZynAbendTest, TrappedAbendLogsRecordsAndUnwinds) {
  test::ScopedLogLevel level(0);
  test::AbendTrap trap;
  NamedSource source;
  EXPECT_THROW(ZynAbend::logSystemErrorAndTerminateProcessInternal(
                   "node.cpp", 12, "VXCMIT failed", "", "", "", "", "", "", &source, false),
               test::AbendUnwind);
  // Run on another thread, as a reader would.
  std::thread([] {
    EXPECT_THROW(ZynAbend::logSystemErrorAndTerminateProcess("reader.cpp", 34, "Reader::run",
                                                             "Out of memory", "", "second"),
                 test::AbendUnwind);
  }).join();

  // Reading after the join fixes the order: entry 0 is this thread's call and entry 1 the other
  // thread's, in the log records too.
  const std::vector<ZynAbendCall> calls = trap.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].file, "node.cpp");
  EXPECT_EQ(calls[0].line, 12);
  EXPECT_EQ(calls[0].text, "VXCMIT failed");
  EXPECT_TRUE(calls[0].inserts.empty());
  EXPECT_EQ(calls[0].threadId, ZynOsQuery::getThreadId());
  EXPECT_EQ(calls[1].function, "Reader::run");
  EXPECT_EQ(calls[1].inserts, (std::vector<std::string>{"Out of memory", "second"}));
  EXPECT_NE(calls[1].threadId, ZynOsQuery::getThreadId());

  const std::vector<ZynLogRecord> logged = test::recordsOf(ZynHostMessages::SystemError);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].kind, ZynLogKind::EventError);
  EXPECT_EQ(logged[0].source, "Reader1");
  EXPECT_EQ(logged[0].label, "ZynAbend");
  EXPECT_EQ(logged[0].file, "node.cpp");
  EXPECT_EQ(logged[0].insertText(0), "VXCMIT failed");
  EXPECT_EQ(logged[1].label, "Reader::run");
  EXPECT_EQ(logged[1].insertText(0), "Out of memory");
  EXPECT_EQ(logged[1].insertText(1), "second");
}

TEST(ZynAbendTest, TrapGivesBackTheHandlerBeforeIt) {
  int outerCalls = 0;
  // Throws an int so that the test can tell this handler from the trap, which throws AbendUnwind.
  ZynAbend::Handler before = ZynAbend::setHandler([&](const ZynAbendCall&) {
    ++outerCalls;
    throw 1;
  });
  {
    test::AbendTrap trap;
    EXPECT_THROW(ZynAbend::logSystemErrorAndTerminateProcess("f.cpp", 1, "f"), test::AbendUnwind);
  }
  EXPECT_THROW(ZynAbend::logSystemErrorAndTerminateProcess("f.cpp", 2, "f"), int);
  EXPECT_EQ(outerCalls, 1);
  // The handler refers to the local outerCalls, so it must not stay installed once the test
  // returns.
  ZynAbend::setHandler(before);
}

// Writes to stderr because death tests match their pattern against that stream.
void printItems(const ZynLogRecord& record) {
  std::fprintf(stderr, "%s %s\n", zynMessageId(record.number).c_str(),
               record.insertText(0).c_str());
}

TEST(ZynAbendDeathTest, WithoutAHandlerTheProcessEndsAfterTheItem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the listener it sets does not stay behind in the
  // parent.
  EXPECT_EXIT(
      {
        ZynLog::setListener(printItems);
        ZynAbend::logSystemErrorAndTerminateProcessInternal("n.cpp", 1, "VXBACK failed", "", "", "",
                                                            "", "", "", nullptr, false);
      },
      ::testing::ExitedWithCode(ZynAbend::ExitStatus), "WOX2335 VXBACK failed");
  // A handler that returns does not stop it.
  EXPECT_EXIT(
      {
        ZynAbend::setHandler([](const ZynAbendCall&) {});
        ZynAbend::logSystemErrorAndTerminateProcess("n.cpp", 2, "f");
      },
      ::testing::ExitedWithCode(ZynAbend::ExitStatus), "");
  // With true as the last argument, the test accepts a signal or any non-zero exit, not just
  // ExitStatus.
  EXPECT_DEATH(ZynAbend::logSystemErrorAndTerminateProcessInternal("n.cpp", 3, "core", "", "", "",
                                                                   "", "", "", nullptr, true),
               "");
}

}  // namespace
