// The stand-in host's flow runner: it deploys the library's input node wired to its output node
// on the queue manager of the process (with, where asked, a node between them, a node after the
// output node, and output nodes on the catch and failure terminals), starts the flow and stops
// it. vxflow run, the flow benchmarks and the soak test share it; the library knows nothing of
// it.
//
// Contract:
// - defineQueues defines on the queue manager every queue the settings name that it does not
//   have yet: the input queue (with the backout threshold and requeue queue), the output,
//   requeue, dead-letter, catch and failure queues, each deep enough for any run and taking
//   messages of any length a put can give (2^31 - 1 bytes after the descriptor). The
//   dead-letter queue is the queue manager's own: the host names it when it brings the queue
//   manager up.
// - Flow builds the flow: its properties, then the nodes with the runner's attributes (the queue
//   names) and then the settings' own, in order. A refused property or attribute throws the
//   host's exception and nothing runs. The input node's readers wait until start(). The nodes
//   are "input", "output", and "catch" and "failure" when their queues are named; a setting
//   for another node, or a name the node or flow does not report among its attributes, is
//   refused with std::invalid_argument.
// - queues() names each node's queue; unknownQueues names the queues the nodes would read or put to
// that the queue manager does
//   not have (a node's empty queue name counts as unknown, shown as "").
// - stop() ends the readers: it quiesces the queue manager, so that waiting gets end at once,
//   destroys the flow (the input node waits for its readers, the pool's threads end with the
//   host's clean-ups) and sets the queue manager running again. The destructor stops.
// - Threads: a Flow belongs to the host thread that built it; the hooks run on the readers'
//   threads, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZynDataFlowManager;
class ZynDataFlowNode;
class ZynMessageAssembly;
class ZynVxInputNode;

namespace vxflow {

constexpr const char* kInputNode = "input";
constexpr const char* kOutputNode = "output";
constexpr const char* kCatchNode = "catch";
constexpr const char* kFailureNode = "failure";

struct Setting {
  std::string node;  // empty for a flow property
  std::string name;
  std::string value;
};

using Hook = std::function<void(const ZynMessageAssembly&)>;

struct FlowSettings {
  std::string queueManager = "VXFLOW.QM";
  std::string input = "VXFLOW.IN";
  std::string output = "VXFLOW.OUT";
  std::string requeue;       // the input queue's backout requeue queue, when named
  std::string deadLetter;    // the queue manager's dead-letter queue, when named
  std::string catchQueue;    // the catch terminal's output node puts here, when named
  std::string failureQueue;  // the failure terminal's output node puts here, when named
  std::int32_t backoutThreshold = 0;
  std::vector<Setting> properties;  // the flow's
  std::vector<Setting> attributes;  // the nodes'
  // Run by a node between the input and the output node for each message it sees, and by a
  // node after the output node's put: what they throw fails the message.
  Hook between;
  Hook after;
};

void defineQueues(const FlowSettings& settings);

// The queues the run leaves messages on: the output node's, the catch and failure queues when
// named, the requeue and dead-letter queues when named; each once, in that order.
std::vector<std::string> targetQueues(const FlowSettings& settings);

class Flow {
 public:
  explicit Flow(const FlowSettings& settings);
  ~Flow();
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

  std::vector<std::string> unknownQueues() const;
  // Each node's queue as its attributes name it now: the one the input node reads and the one
  // each output node puts to, with the queue manager named for it (empty: the flow's own), and
  // an output node's destination mode ("fixed", "reply" or "list"; empty for the input node).
  struct NodeQueue {
    std::string node;
    std::string queueManager;
    std::string queue;
    std::string destinationMode;
  };
  std::vector<NodeQueue> queues() const;
  void start();
  void stop();
  // Readers running now.
  int readers() const;
  ZynVxInputNode* inputNode() const { return iInput; }
  ZynDataFlowManager* flow() const { return iFlow.get(); }

 private:
  ZynDataFlowNode& node(const std::string& name) const;

  FlowSettings iSettings;
  std::unique_ptr<ZynDataFlowManager> iFlow;
  ZynVxInputNode* iInput = nullptr;
  std::vector<std::pair<std::string, ZynDataFlowNode*>> iNodes;
};

// A generated message: the default descriptor, persistent, with a work-information header in
// front of a body of the size given; its MsgId is left to the queue manager.
std::vector<std::uint8_t> generatedMessage(std::size_t bodySize);

// Puts messages (each the 364-byte descriptor, then the rest) to a queue, all in one unit of
// work of the calling thread's connection: each descriptor as given (all context), or with the
// context the queue manager supplies. Nothing is seen on the queue before commit(); what was not
// committed is backed out when the putter goes. A thread that is connected already (the queue
// manager has one connection per thread) shares that connection, which the putter then leaves
// connected. A failing call answers false with its reason: for a descriptor the put refuses,
// what is wrong with it in words first. A put that takes the message with a warning answers
// true, and says what it did, in words where it can, in warning when given.
class MessagePutter {
 public:
  MessagePutter(const std::string& queueManager, const std::string& queue);
  ~MessagePutter();
  MessagePutter(const MessagePutter&) = delete;
  MessagePutter& operator=(const MessagePutter&) = delete;

  bool put(const std::vector<std::uint8_t>& message, bool asGiven, std::string& error,
           std::string* warning = nullptr);
  bool commit(std::string& error);

 private:
  bool failed(const char* call, std::int32_t cc, std::int32_t rc, std::string& error);

  std::string iQueue;
  bool iOwnConnection = true;
  std::int32_t iConnection = -1;
  std::int32_t iObject = -1;
  std::int32_t iCompletionCode = 0;
  std::int32_t iReasonCode = 0;
};

// Every message put and committed, or none (false, with the reason).
bool putMessages(const std::string& queueManager, const std::string& queue,
                 const std::vector<std::vector<std::uint8_t>>& messages, bool asGiven,
                 std::string& error);

}  // namespace vxflow
