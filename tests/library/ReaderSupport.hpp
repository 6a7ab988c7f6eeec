// The input node's reader tests, shared by the reader loop's and the backout handling's: a
// flow with one input node on "IN" whose "out" records, let in by start(); waits that move the
// host clock so that waiting gets end; the reader's queue-manager calls by name.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostDoubles.hpp"
#include "LibrarySupport.hpp"
#include "ManagerSupport.hpp"
#include "TestSupport.hpp"
#include "VxAdmin.hpp"
#include "VxClock.hpp"
#include "ZynLog.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxInputNodeProbe.hpp"

namespace readertest {

using inputtest::kLimitMs;
using inputtest::waitUntil;
namespace admin = vx::admin;

inline std::uint32_t wox(ZynSeverity severity, std::uint32_t n) {
  return zynMessageNumber(severity, n);
}

struct Attribute {
  const char16_t* name;
  const char16_t* value;
};

class ReaderTest : public managertest::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    manager();
    ZynLog::clear();
    ZynVxInputNodeProbe::clearGiveBacks();
  }
  void TearDown() override {
    stopReaders();
    ManagerTest::TearDown();
  }

  // A locked node on "IN" with the attributes, its "out" wired to a recorder and one for "catch"
  // at hand; the flow with its own attributes. start() lets the readers in.
  ZynVxInputNode& node(const std::vector<Attribute>& attributes = {},
                       const std::vector<Attribute>& flowAttributes = {}) {
    iFlow = std::make_unique<inputtest::InputFlow>(false);
    ZynVxInputNode& n = *iFlow->node;
    n.setAttribute(ZynString(u"queueName"), ZynString(u"IN"));
    for (const Attribute& a : attributes) n.setAttribute(ZynString(a.name), ZynString(a.value));
    for (const Attribute& a : flowAttributes)
      iFlow->flow.setAttribute(ZynString(a.name), ZynString(a.value));
    iOut = std::make_unique<test::RecordingNode>(ZynString(u"Out"));
    n.outputTerminal(ZynString(u"out"))->attach(iOut->in());
    iCatch = std::make_unique<test::RecordingNode>(ZynString(u"Catch"));
    return n;
  }
  // A second locked node with the attributes (its queue among them), in a flow of its own with
  // its own attributes, its "out" wired to a recorder of its own; startSecond() lets its readers
  // in. Two nodes that read one queue.
  ZynVxInputNode& secondNode(const std::vector<Attribute>& attributes,
                             const std::vector<Attribute>& flowAttributes = {}) {
    iSecond = std::make_unique<inputtest::InputFlow>(false);
    ZynVxInputNode& n = *iSecond->node;
    for (const Attribute& a : attributes) n.setAttribute(ZynString(a.name), ZynString(a.value));
    for (const Attribute& a : flowAttributes)
      iSecond->flow.setAttribute(ZynString(a.name), ZynString(a.value));
    iSecondOut = std::make_unique<test::RecordingNode>(ZynString(u"SecondOut"));
    n.outputTerminal(ZynString(u"out"))->attach(iSecondOut->in());
    return n;
  }
  void start() {
    admin::clearCalls();
    iFlow->node->unlockForUpdate();
  }
  void startSecond() { iSecond->node->unlockForUpdate(); }
  // Ends the readers: the node's destruction waits for those inside, whose gets the moving
  // clock ends.
  void stopReaders() {
    endFlow(iSecond);
    endFlow(iFlow);
  }

  static void endFlow(std::unique_ptr<inputtest::InputFlow>& flow) {
    if (!flow) return;
    std::atomic<bool> done{false};
    std::thread host([&] {
      flow->node.reset();
      done = true;
    });
    EXPECT_TRUE(waitUntil([&] {
      ZynClock::advance(1000000);
      vxClockMoved();
      return done.load();
    }));
    host.join();
    flow.reset();
  }

  static void put(const std::string& body, VXMD descriptor = vxtest::md(),
                  const std::string& queue = "IN") {
    admin::putMessage("QM1", queue, descriptor,
                      std::vector<std::uint8_t>(body.begin(), body.end()));
  }
  bool outReceived(std::size_t count) {
    return pumping([&] { return iOut->calls().size() >= count; });
  }
  // Waits for the condition while the clock moves, so that waiting gets end.
  static bool pumping(const std::function<bool()>& condition) {
    return waitUntil([&] {
      ZynClock::advance(100000);
      vxClockMoved();
      return condition();
    });
  }
  static std::vector<admin::CallRecord> callsOf(const std::string& name) {
    std::vector<admin::CallRecord> found;
    for (const auto& call : admin::calls())
      if (call.call == name) found.push_back(call);
    return found;
  }

  test::ScopedDatabaseManager iDatabase;
  test::LibraryParsers iParsers;
  // Members, so that they outlive the readers, which TearDown ends, whatever ends a test.
  std::unique_ptr<test::RecordingNode> iOut;
  std::unique_ptr<test::RecordingNode> iCatch;  // attached by the tests that want it
  std::unique_ptr<inputtest::InputFlow> iFlow;
  std::unique_ptr<test::RecordingNode> iSecondOut;
  std::unique_ptr<inputtest::InputFlow> iSecond;  // a second node, when a test makes one
};

}  // namespace readertest
