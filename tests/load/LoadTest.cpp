// The library loaded the way the host loads it: start parameters first, then dlopen, which
// builds the connection manager on the loading thread. Each case runs in a process of its own,
// since a process loads the library once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "VxAdmin.hpp"
#include "VxClock.hpp"
#include "ZynLibrary.hpp"
#include "ZynLog.hpp"
#include "ZynParser.hpp"
#include "ZynResource.hpp"
#include "ZynThreads.hpp"
#include "ZynTime.hpp"

namespace {

namespace admin = vx::admin;

#define CHILD_CHECK(condition)                                                     \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      std::_Exit(1);                                                               \
    }                                                                              \
  } while (false)

struct Start {
  bool fastPath = false;
  bool queueManagerDown = false;
  ZynString queueManagerName{u"LOAD.QM"};
  ZynString brokerName{u"LOADER"};
};

// In the child: brings up the queue manager, loads the library and returns the calls its load
// made.
std::vector<admin::CallRecord> loadLibrary(const Start& start) {
  ZynStartParameters& parameters = ZynStartParameters::startParameters();
  parameters.setQueueManagerName(start.queueManagerName);
  parameters.setBrokerName(start.brokerName);
  parameters.setFastPath(start.fastPath);
  vxSetClock(&ZynClock::nowMicroseconds);
  admin::QueueManagerDefinition definition;
  definition.name = "LOAD.QM";
  definition.codedCharSetId = 819;
  admin::defineQueueManager(definition);
  if (start.queueManagerDown)
    admin::setQueueManagerState("LOAD.QM", admin::QueueManagerState::down);
  admin::clearCalls();
  ZynLog::clear();
  std::string error;
  CHILD_CHECK(ZynLibrary::load(ZynString::fromUtf8(PELMORET_LIBRARY), &error));
  return admin::calls();
}

std::vector<std::string> names(const std::vector<admin::CallRecord>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls) out.push_back(call.call);
  return out;
}

std::size_t eventItems() {
  std::size_t n = 0;
  for (const auto& record : ZynLog::records())
    if (record.kind == ZynLogKind::EventError || record.kind == ZynLogKind::EventWarning) ++n;
  return n;
}

void endChild() {
  ZynThreadManager::instance().beginTeardown();
  std::fflush(stderr);
  std::exit(0);
}

// Each child checks what it can see and exits 0 only when every check holds.
void trialConnectChild() {
  const auto calls = loadLibrary({});
  const std::vector<std::string> expected = {"VXCONN",  "VXOPEN", "VXINQ",
                                             "VXCLOSE", "VXBACK", "VXDISC"};
  CHILD_CHECK(names(calls) == expected);
  CHILD_CHECK(calls[1].od && calls[1].od->ObjectType == VXOT_Q_MGR);
  CHILD_CHECK(calls[1].options == VXOO_INQUIRE);
  for (const auto& call : calls) CHILD_CHECK(call.thread == std::this_thread::get_id());
  CHILD_CHECK(ZynParser::iDefaultEncoding == 546);
  CHILD_CHECK(ZynParser::iDefaultCcsid == 819);
  CHILD_CHECK(admin::connectionCount("LOAD.QM") == 0);
  CHILD_CHECK(ZynThreadManager::instance().cleanupCount() == 1);
  CHILD_CHECK(eventItems() == 0);
  endChild();
}

void fastPathChild() {
  const auto calls = loadLibrary({true, false});
  CHILD_CHECK(!calls.empty() && calls[0].call == "VXCONNX");
  CHILD_CHECK(calls[0].cno && calls[0].cno->Options == VXCNO_FASTPATH_BINDING);
  CHILD_CHECK(std::string(calls[0].cno->StrucId, 4) == "CNO ");
  CHILD_CHECK(ZynParser::iDefaultCcsid == 819);
  endChild();
}

void queueManagerDownChild() {
  const auto calls = loadLibrary({false, true});
  CHILD_CHECK(names(calls) == std::vector<std::string>{"VXCONN"});
  CHILD_CHECK(ZynParser::iDefaultEncoding == 0);
  CHILD_CHECK(ZynParser::iDefaultCcsid == 0);
  CHILD_CHECK(eventItems() == 0);
  endChild();
}

// A start parameter that the local code page cannot hold (a lone surrogate) reaches the static
// objects built at load: the library loads all the same, and its factory answers.
void unconvertibleChild(const Start& start, const std::vector<std::string>& expectedCalls) {
  const auto calls = loadLibrary(start);
  CHILD_CHECK(names(calls) == expectedCalls);
  CHILD_CHECK(admin::connectionCount("LOAD.QM") == 0);
  CHILD_CHECK(eventItems() == 0);
  using FactoryEntry = ZynParserFactoryResource* (*)();
  auto entry = reinterpret_cast<FactoryEntry>(ZynLibrary::getFunctionPointer(
      ZynString::fromUtf8(PELMORET_LIBRARY), ZynString(u"woxGetVXParserFactory")));
  CHILD_CHECK(entry != nullptr);
  std::vector<ZynString> classes;
  entry()->reportAllClasses(classes, nullptr);
  CHILD_CHECK(classes.size() == 15);
  endChild();
}

class LoadedLikeTheHost : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoadedLikeTheHost, TheTrialConnectSetsTheParserDefaultsAndLeavesNoConnection) {
  EXPECT_EXIT(trialConnectChild(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoadedLikeTheHost, TheFastPathConnectsWithItsOption) {
  EXPECT_EXIT(fastPathChild(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoadedLikeTheHost, AQueueManagerThatIsDownLeavesTheDefaultsAndLogsNothing) {
  EXPECT_EXIT(queueManagerDownChild(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoadedLikeTheHost, AStartParameterThatDoesNotConvertLeavesTheLibraryUsable) {
  const char16_t lone[] = {u'Q', u'M', 0xD800, 0};
  Start queueManager;
  queueManager.queueManagerName = ZynString(lone);
  Start broker;
  broker.brokerName = ZynString(lone);
  const struct {
    const char* name;
    Start start;
    std::vector<std::string> calls;  // of the trial connect
  } cases[] = {
      // The name is refused before any connect, as one too long is.
      {"queue manager", queueManager, {}},
      {"broker", broker, {"VXCONN", "VXOPEN", "VXINQ", "VXCLOSE", "VXBACK", "VXDISC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(unconvertibleChild(c.start, c.calls), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
