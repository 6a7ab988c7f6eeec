// The output node's test fixture: a node on "OUT" with recording "out" and "failure" nodes,
// messages delivered to it as a flow would, and the contexts of read and other messages.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "HostDoubles.hpp"
#include "LibrarySupport.hpp"
#include "ManagerSupport.hpp"
#include "TestSupport.hpp"
#include "VxAdmin.hpp"
#include "ZynDataFlowManager.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynPubSubResource.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessageContext.hpp"
#include "ZynVxOutputNode.hpp"

namespace outputtest {

namespace admin = vx::admin;

// The context of a message that the input node did not read.
struct OtherContext : ZynMessageContext {
  OtherContext(std::int32_t thread, bool transactional)
      : ZynMessageContext(0, ZynString(u"Other"), thread, transactional, false, false,
                          ZynTimeStamp::currentGMTTime()) {}
};

inline std::vector<admin::CallRecord> puts() {
  std::vector<admin::CallRecord> out;
  for (const auto& call : admin::calls())
    if (call.call == "VXPUT") out.push_back(call);
  return out;
}

// "DynamicSubscriptionEngine" that records what it is told; destinationFailed answers as set
// (whether the message is to go to the dead-letter queue).
class RecordingEngine : public ZynPubSubResource {
 public:
  struct Call {
    bool temporary;
    std::string queueManagerName, queueName, correlationText, creationTime;
  };
  bool temporaryDestinationFailed(const ZynString& qm, const ZynString& q,
                                  const ZynString& correlation,
                                  const ZynString& creation) override {
    iCalls.add(Call{true, qm.toUtf8(), q.toUtf8(), correlation.toUtf8(), creation.toUtf8()});
    return true;
  }
  bool destinationFailed(const ZynString& qm, const ZynString& q,
                         const ZynString& correlation) override {
    iCalls.add(Call{false, qm.toUtf8(), q.toUtf8(), correlation.toUtf8(), ""});
    return iDeadLetter;
  }
  std::vector<Call> calls() const { return iCalls.calls(); }
  std::atomic<bool> iDeadLetter{false};

 private:
  test::CallRecord<Call> iCalls;
};

// One message on its way into the node: its bit stream, tree, context and the assembly's
// other trees. The local environment holds a written-destination folder from an earlier node
// and a folder of its own.
struct Delivery {
  Delivery(ZynMessageContext& context, const std::vector<std::uint8_t>& bytes,
           const char16_t* rootClass = u"VxRoot",
           const ZynMessageOptions& options = ZynMessageOptions())
      : bytes(bytes),
        group(nullptr, &context),
        message(&group, nullptr, options,
                ZynBuffer(this->bytes.data(), static_cast<std::uint32_t>(this->bytes.size())),
                ZynString(rootClass)),
        local(&group),
        environment(&group),
        exceptions(&group),
        assembly(&context, &group, local, environment, message, exceptions) {
    message.refreshElementsFromBitStream();
    ZynMessage::WriteCursor cursor(local);
    cursor.createLastChild(ZynSyntaxElement::NameValueType, ZynString(u"Mine"),
                           ZynValue(ZynString(u"kept")));
    cursor.moveToNewLastChild(ZynSyntaxElement::NameType,
                              ZynString(ZynVxConstants::WrittenDestinationList::folder));
    cursor.createLastChild(ZynSyntaxElement::NameType, ZynString(u"Earlier"));
  }
  std::vector<std::uint8_t> bytes;
  ZynMessageGroup group;
  ZynMessage message;
  ZynMessage local, environment, exceptions;
  ZynMessageAssembly assembly;
};

class OutputTest : public managertest::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    manager();
    node = std::make_unique<ZynVxOutputNode>(ZynString(u"Output"), &flow);
    node->setAttribute(ZynString(u"queueName"), ZynString(u"OUT"));
    out.setAction([this](const ZynMessageAssembly& a) {
      outLocal = test::dumpTree(a.localEnvironment().rootElement());
      outProxy = a.proxyGatherer();
    });
    failure.setAction([this](const ZynMessageAssembly& a) {
      failureList = test::dumpTree(a.exceptionList().rootElement());
      failureLocal = &a.localEnvironment();
    });
  }
  void TearDown() override {
    node.reset();
    ManagerTest::TearDown();
  }
  void attach(bool withOut, bool withFailure) {
    ZynDataFlowTerminal* o = node->outputTerminal(ZynString(u"out"));
    ZynDataFlowTerminal* f = node->outputTerminal(ZynString(u"failure"));
    withOut ? o->attach(out.in()) : o->detach();
    withFailure ? f->attach(failure.in()) : f->detach();
  }
  void set(const char16_t* name, const char16_t* value) {
    node->setAttribute(ZynString(name), ZynString(value));
  }
  // Evaluates; the number of what came out of evaluate, or 0.
  std::uint32_t evaluate(Delivery& delivery) {
    try {
      node->evaluate(delivery.assembly, nullptr);
    } catch (const ZynException& e) {
      thrown = e.clone();
      return e.number();
    }
    return 0;
  }
  // A message as the input node would hand it on: descriptor and body.
  static std::vector<std::uint8_t> bytes(const VXMD& md, const std::string& body = "body") {
    return test::concat(test::bytesOf(md), std::vector<std::uint8_t>(body.begin(), body.end()));
  }
  // A reader's context: its connection, and the input queue's handle after a get, so that
  // the queue manager has a context to pass.
  ZynVxMessageContext& readContext(bool transactional) {
    ZynVxConnection* reader = manager().getQueueManager(threadKey(), true, ZynString(u""));
    const std::int32_t hconn = *reader;
    const std::int32_t in = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF | VXOO_SAVE_ALL_CONTEXT);
    const std::int32_t put = open(hconn, "IN", VXOO_OUTPUT);
    EXPECT_TRUE(vxtest::ok(VxCalls::put(hconn, put, "in")));
    EXPECT_TRUE(vxtest::ok(get(hconn, in, VXGMO_NO_SYNCPOINT).codes));
    read = std::make_unique<ZynVxMessageContext>();
    read->iConnection = reader;
    read->iQueueHandle = in;
    read->setTransactional(transactional);
    read->setReceiveTime(ZynTimeStamp::currentGMTTime());
    return *read;
  }

  test::LibraryParsers parsers;
  ZynDataFlowManager flow{ZynString(u"broker.flow")};
  std::unique_ptr<ZynVxOutputNode> node;
  test::RecordingNode out{ZynString(u"Out")};
  test::RecordingNode failure{ZynString(u"Failure")};
  std::unique_ptr<ZynVxMessageContext> read;
  std::shared_ptr<ZynException> thrown;
  std::string outLocal;
  std::string failureList;
  const ZynMessage* failureLocal = nullptr;
  const ZynDataFlowGathererProxy* outProxy = nullptr;
};

}  // namespace outputtest
