/*
 * Builds a small message flow from settings, runs it against a queue manager and puts messages on
 * queues for it. A Flow wires an input node to an output node, with optional hook nodes around the
 * output and optional catch and failure outputs; start unlocks the input node, and stop, also
 * called by the destructor, tears the flow down for good. defineQueues creates the queues the
 * settings name, and unknownQueues reports those the finished nodes name but the queue manager
 * lacks. A message travels as one byte vector, a VXMD followed by the data, which generatedMessage
 * builds and MessagePutter splits again for VXPUT. MessagePutter works under sync point: what is
 * not committed is backed out when it is destroyed.
 */
#include "FlowRunner.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "VxAdmin.hpp"
#include "VxApi.hpp"
#include "ZynDataFlowManager.hpp"
#include "ZynDataFlowNode.hpp"
#include "ZynException.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxOutputNode.hpp"

namespace vxflow {

namespace {

namespace admin = vx::admin;

// Deep enough for any run: the queue manager counts uncommitted messages too.
constexpr std::int32_t kDepth = 1 << 30;
// Long enough for any message: a put's length is a 32-bit signed count.
constexpr std::int32_t kLongest = std::numeric_limits<std::int32_t>::max();

const ZynString kQueueName(u"queueName");
const ZynString kQueueManagerName(u"queueManagerName");
const ZynString kDestinationMode(u"destinationMode");

// A name as the queue manager reads it from the blank-padded field the node fills in.
std::string asRead(const ZynString& name) {
  const std::string text = name.toUtf8();
  return admin::fieldText(text.data(), text.size());
}

// A node with "in" and "out" that runs its hook on every message and then passes it on.
class HookNode : public ZynDataFlowNode {
 public:
  HookNode(const ZynString& name, ZynDataFlowManager* flow, Hook hook)
      : ZynDataFlowNode(name, flow),
        iIn(ZynString(u"in"), ZynDataFlowTerminal::Input),
        iOut(ZynString(u"out")),
        iHook(std::move(hook)) {
    iIn.setDataFlowNode(this);
    iOut.setDataFlowNode(this);
  }
  ZynDataFlowNode& evaluate(const ZynMessageAssembly& assembly,
                            const ZynDataFlowTerminal*) override {
    // The hook finishes before the message moves on. If it throws, nothing is propagated and the
    // exception goes back to whoever passed the message in.
    iHook(assembly);
    iOut.propagate(assembly);
    return *this;
  }

 private:
  ZynDataFlowTerminal iIn;
  ZynDataFlowTerminal iOut;
  Hook iHook;
};

// Leaves an existing queue as it is, so the threshold and requeue name take effect only for the
// call that creates the queue. An empty name means the setting is not used.
void defineQueue(const std::string& qm, const std::string& name, std::int32_t threshold = 0,
                 const std::string& requeue = {}) {
  if (name.empty() || admin::queueExists(qm, name)) return;
  admin::QueueDefinition queue;
  queue.name = name;
  queue.maxDepth = kDepth;
  queue.maxMessageLength = kLongest;
  queue.backoutThreshold = threshold;
  queue.backoutRequeueName = requeue;
  admin::defineQueue(qm, queue);
}

// The cast to unsigned keeps the shifts well defined for negative values. 546 is 0x222 and becomes
// the bytes 22 02 00 00.
void appendInt(std::vector<std::uint8_t>& out, std::int32_t value) {  // little-endian: 546
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
}

// Appends exactly width bytes, cut or padded, so that the fields after it keep their offsets:
// "STEP01" at width 8 is six letters and two pad bytes. The text must be null-terminated.
void appendText(std::vector<std::uint8_t>& out, const char* text, std::size_t width, char pad) {
  const std::size_t length = std::min(width, std::strlen(text));
  out.insert(out.end(), text, text + length);
  out.insert(out.end(), width - length, static_cast<std::uint8_t>(pad));
}

// A name the resource reports among its attributes; otherwise std::invalid_argument, which says
// whose the name would be and the names it has.
void requireAttribute(const ZynResource& resource, const std::string& what, const std::string& name,
                      const std::string& whose) {
  ZynResource::List known;
  // names grows while the search runs and is complete only if nothing matched, which is the one
  // case that uses it.
  resource.reportAllAttributes(known, false);
  std::string names;
  for (const ZynResource::List::Item& item : known) {
    if (item.name.toUtf8() == name) return;
    names += (names.empty() ? "" : ", ") + item.name.toUtf8();
  }
  throw std::invalid_argument("unknown " + what + " \"" + name + "\"" + whose +
                              " (known: " + names + ")");
}

std::string codes(const char* call, std::int32_t cc, std::int32_t rc) {
  return std::string(call) + " failed with completion code " + std::to_string(cc) + ", reason " +
         std::to_string(rc);
}

// What a put's refusal of a descriptor says is wrong with it, in words; empty for another reason.
std::string descriptorFault(const VXMD& md, std::int32_t rc) {
  switch (rc) {
    case VXRC_MD_ERROR:
      // One reason code covers two faults. The identifier is compared first; if it is right, the
      // version is to blame.
      if (std::memcmp(md.StrucId, VXMD_STRUC_ID, 4) != 0)
        return "its descriptor's StrucId is not \"" + std::string(VXMD_STRUC_ID) + "\"";
      return "its descriptor's Version is " + std::to_string(md.Version) +
             ", and a put takes version 1 or 2";
    case VXRC_PRIORITY_ERROR:
      return "its descriptor's Priority is " + std::to_string(md.Priority) +
             ", and a put takes 0 and up, or -1 for the queue's default";
    case VXRC_PERSISTENCE_ERROR:
      return "its descriptor's Persistence is " + std::to_string(md.Persistence) +
             ", and a put takes 0, 1, or 2 for the queue's default";
    default:
      return {};
  }
}

// What a put that took a descriptor with a warning did with it, in words.
std::string descriptorWarning(const VXMD& md, std::int32_t rc) {
  if (rc == VXRC_PRIORITY_EXCEEDS_MAXIMUM)
    return "its descriptor's Priority is " + std::to_string(md.Priority) +
           ", above the queue manager's highest, 9: it is kept at priority 9";
  return {};
}

}  // namespace

void defineQueues(const FlowSettings& settings) {
  const std::string& qm = settings.queueManager;
  // The input goes first because defineQueue skips a queue that exists. If a target has the same
  // name, the queue keeps the input's threshold and requeue name.
  defineQueue(qm, settings.input, settings.backoutThreshold, settings.requeue);
  for (const std::string& queue : targetQueues(settings)) defineQueue(qm, queue);
}

// Gives each name once, in the order listed, without empty ones: output A, catch B and failure A
// give A, B. The input is left out unless a target shares its name.
std::vector<std::string> targetQueues(const FlowSettings& settings) {
  std::vector<std::string> queues;
  for (const std::string* queue : {&settings.output, &settings.catchQueue, &settings.failureQueue,
                                   &settings.requeue, &settings.deadLetter})
    if (!queue->empty() && std::find(queues.begin(), queues.end(), *queue) == queues.end())
      queues.push_back(*queue);
  return queues;
}

// The steps depend on each other: nodes must exist before attributes are set on them and before
// they are connected. An unknown name throws from here; the destructor does not run then, and the
// members release what was built.
Flow::Flow(const FlowSettings& settings)
    : iSettings(settings), iFlow(std::make_unique<ZynDataFlowManager>(ZynString(u"vxflow"))) {
  for (const Setting& property : settings.properties) {
    requireAttribute(*iFlow, "flow property", property.name, "");
    iFlow->setAttribute(ZynString::fromUtf8(property.name), ZynString::fromUtf8(property.value));
  }

  // The flow owns the node once it is adopted. iNodes keeps plain pointers, which are valid only
  // as long as iFlow is.
  auto output = [&](const char16_t* label, const std::string& queue) -> ZynDataFlowNode& {
    auto node = std::make_unique<ZynVxOutputNode>(ZynString(label), iFlow.get());
    node->setAttribute(kQueueName, ZynString::fromUtf8(queue));
    return iFlow->adoptNode(std::move(node));
  };
  auto hook = [&](const char16_t* label, const Hook& run) -> ZynDataFlowNode* {
    // Without a hook no node is made, and the null pointer tells the wiring below to leave it out.
    if (!run) return nullptr;
    return &iFlow->adoptNode(std::make_unique<HookNode>(ZynString(label), iFlow.get(), run));
  };
  ZynDataFlowNode& out = output(u"Output", settings.output);
  iNodes.emplace_back(kOutputNode, &out);
  if (!settings.catchQueue.empty())
    iNodes.emplace_back(kCatchNode, &output(u"Catch", settings.catchQueue));
  if (!settings.failureQueue.empty())
    iNodes.emplace_back(kFailureNode, &output(u"Failure", settings.failureQueue));
  ZynDataFlowNode* between = hook(u"Between", settings.between);
  ZynDataFlowNode* after = hook(u"After", settings.after);

  // Adopted last, so that the flow deletes it first: its destructor waits for the readers
  // while the nodes they propagate to are still there.
  auto input = std::make_unique<ZynVxInputNode>(ZynString(u"Input"), iFlow.get());
  iInput = input.get();
  iFlow->adoptNode(std::move(input));
  iNodes.emplace_back(kInputNode, iInput);
  iInput->setAttribute(kQueueName, ZynString::fromUtf8(settings.input));

  // Runs after the queue names are set, so an attribute given here can replace them. A node that
  // was not created, such as the catch node without a catch queue, makes node() throw.
  for (const Setting& attribute : settings.attributes) {
    ZynDataFlowNode& target = node(attribute.node);
    requireAttribute(target, "attribute", attribute.name, " of the " + attribute.node + " node");
    target.setAttribute(ZynString::fromUtf8(attribute.name), ZynString::fromUtf8(attribute.value));
  }

  const ZynString in(u"in"), outName(u"out");
  // The main path is Input, Between, Output, After, and drops whichever hook node is missing.
  if (between) {
    iFlow->connect(*iInput, outName, *between, in);
    iFlow->connect(*between, outName, out, in);
  } else {
    iFlow->connect(*iInput, outName, out, in);
  }
  if (after) iFlow->connect(out, outName, *after, in);
  // Only nodes that were created are in iNodes. Catch and failure hang directly on the input node,
  // so what goes there passes neither hook.
  for (const auto& [name, node] : iNodes) {
    if (name == kCatchNode) iFlow->connect(*iInput, ZynString(u"catch"), *node, in);
    if (name == kFailureNode) iFlow->connect(*iInput, ZynString(u"failure"), *node, in);
  }
}

Flow::~Flow() {
  stop();
}

ZynDataFlowNode& Flow::node(const std::string& name) const {
  for (const auto& [known, node] : iNodes)
    if (known == name) return *node;
  throw std::invalid_argument("no node \"" + name + "\" in the flow");
}

// Asks the nodes and not the settings, since an attribute may have changed a queue name after
// construction. The queue manager and destination mode stay empty for the input node.
std::vector<Flow::NodeQueue> Flow::queues() const {
  std::vector<NodeQueue> queues;
  for (const auto& [name, node] : iNodes) {
    NodeQueue queue{name, {}, asRead(node->getAttribute(kQueueName)), {}};
    if (name != kInputNode) {
      queue.queueManager = asRead(node->getAttribute(kQueueManagerName));
      queue.destinationMode = node->getAttribute(kDestinationMode).toUtf8();
    }
    queues.push_back(std::move(queue));
  }
  return queues;
}

std::vector<std::string> Flow::unknownQueues() const {
  std::vector<std::string> unknown;
  for (const NodeQueue& queue : queues()) {
    // A queue of another queue manager is that one's to know.
    if (!queue.queueManager.empty() && queue.queueManager != iSettings.queueManager) continue;
    // A node with an empty queue name is reported too, as an empty string, and a queue that two
    // nodes name appears twice.
    if (queue.queue.empty() || !admin::queueExists(iSettings.queueManager, queue.queue))
      unknown.push_back(queue.queue);
  }
  return unknown;
}

// Must not be called after stop, which clears iInput.
void Flow::start() {
  iInput->unlockForUpdate();
}

void Flow::stop() {
  if (!iFlow) return;
  // Quiescing wakes the waiting gets that ask to fail on it. This has to come before the reset,
  // because the input node's destructor waits for its readers.
  admin::setQueueManagerState(iSettings.queueManager, admin::QueueManagerState::quiescing);
  iFlow.reset();
  iInput = nullptr;
  iNodes.clear();
  // Set back only once the flow is gone, so its readers cannot carry on. The state becomes running
  // whatever it was before; a second stop returns early and does not touch it.
  admin::setQueueManagerState(iSettings.queueManager, admin::QueueManagerState::running);
}

int Flow::readers() const {
  return iFlow ? iFlow->threadPool().inUse(iInput) : 0;
}

std::vector<std::uint8_t> generatedMessage(std::size_t bodySize) {
  VXMD md = vxmdDefault();
  std::memcpy(md.Format, "VXHWIH  ", 8);
  md.CodedCharSetId = 1208;
  md.Persistence = VXPER_PERSISTENT;
  // The descriptor is copied as it lies in memory, the same form in which MessagePutter::put reads
  // it back.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&md);
  std::vector<std::uint8_t> message(bytes, bytes + sizeof md);
  // The work-information header, in the descriptor's encoding and coded character set.
  appendText(message, "WIH ", 4, ' ');
  // 120 is the size of the whole header: 4 + 16 + 8 + 4 + 32 + 8 + 16 + 32 bytes. A change to the
  // width of any field here has to change it too.
  for (std::int32_t field : {1, 120, 546, 1208}) appendInt(message, field);
  appendText(message, VXFMT_STRING, 8, ' ');
  appendInt(message, 0);
  appendText(message, "VXFLOW.GENERATED", 32, '\0');
  appendText(message, "STEP01", 8, '\0');
  message.insert(message.end(), 16, 0x5A);
  message.insert(message.end(), 32, 0);
  // The body repeats the alphabet, so 28 bytes end in "zab" and a shifted or cut body is easy to
  // spot.
  for (std::size_t i = 0; i < bodySize; ++i)
    message.push_back(static_cast<std::uint8_t>('a' + i % 26));
  return message;
}

// Does not throw: a failed connect or open stays in iCompletionCode and iReasonCode, and the first
// put reports it.
MessagePutter::MessagePutter(const std::string& queueManager, const std::string& queue)
    : iQueue(queue) {
  char name[48] = {};
  admin::setField(name, sizeof name, queueManager, '\0');
  VXCONN(name, &iConnection, &iCompletionCode, &iReasonCode);
  // The connection was already there, so this object may use it but must not disconnect it. The
  // code is set to OK because any other warning counts as a failure below.
  if (iCompletionCode == VXCC_WARNING && iReasonCode == VXRC_ALREADY_CONNECTED) {
    iOwnConnection = false;
    iCompletionCode = VXCC_OK;
  }
  if (iCompletionCode != VXCC_OK) return;
  VXOD od{};
  std::memcpy(od.StrucId, VXOD_STRUC_ID, 4);
  od.Version = VXOD_VERSION_1;
  od.ObjectType = VXOT_Q;
  admin::setField(od.ObjectName, sizeof od.ObjectName, queue, '\0');
  // The set-all-context option is needed here already, as a put with asGiven asks for it on this
  // handle.
  VXOPEN(iConnection, &od, VXOO_OUTPUT | VXOO_SET_ALL_CONTEXT, &iObject, &iCompletionCode,
         &iReasonCode);
}

MessagePutter::~MessagePutter() {
  std::int32_t cc = 0, rc = 0;
  if (iConnection == -1) return;
  // Comes before the disconnect because VXDISC commits what is outstanding; without it, puts left
  // uncommitted after an error would appear on the queue.
  VXBACK(iConnection, &cc, &rc);
  if (iObject != -1) VXCLOSE(iConnection, &iObject, VXCO_NONE, &cc, &rc);
  if (iOwnConnection) VXDISC(&iConnection, &cc, &rc);
}

// Returns false in every case, so that a caller can fill in the error and give up in one
// statement.
bool MessagePutter::failed(const char* call, std::int32_t cc, std::int32_t rc, std::string& error) {
  error = codes(call, cc, rc) + " for " + iQueue;
  return false;
}

bool MessagePutter::put(const std::vector<std::uint8_t>& message, bool asGiven, std::string& error,
                        std::string* warning) {
  // Tells the two constructor failures apart: a connection without an object means that the open
  // failed, no connection that the connect did.
  if (iCompletionCode != VXCC_OK)
    return failed(iObject == -1 && iConnection != -1 ? "VXOPEN" : "VXCONN", iCompletionCode,
                  iReasonCode, error);
  VXMD md;
  if (message.size() < sizeof md) {
    error = "a message shorter than its descriptor";
    return false;
  }
  // Checked before the cast to a signed 32-bit length below, which a longer message would not fit.
  if (message.size() - sizeof md > static_cast<std::size_t>(kLongest)) {
    error = "a message of more than " + std::to_string(kLongest) + " bytes after its descriptor";
    return false;
  }
  // Copied out, since the bytes in the vector need not be aligned for a VXMD and VXPUT writes into
  // its descriptor.
  std::memcpy(&md, message.data(), sizeof md);
  VXPMO pmo = vxpmoDefault();
  pmo.Options = VXPMO_SYNCPOINT | (asGiven ? VXPMO_SET_ALL_CONTEXT : 0);
  std::int32_t cc = 0, rc = 0;
  // Kept because the call may change md, while the words for a fault or warning must show the
  // values that were given.
  const VXMD given = md;
  VXPUT(iConnection, iObject, &md, &pmo, static_cast<std::int32_t>(message.size() - sizeof md),
        message.data() + sizeof md, &cc, &rc);
  if (cc == VXCC_OK) return true;
  // A warning still means the message was put, so the result is true and the codes go only to a
  // caller that passed a place for them.
  if (cc == VXCC_WARNING) {
    if (warning) {
      const std::string words = descriptorWarning(given, rc);
      *warning = (words.empty() ? "" : words + " (") + "VXPUT completed with completion code " +
                 std::to_string(cc) + ", reason " + std::to_string(rc) + (words.empty() ? "" : ")");
    }
    return true;
  }
  failed("VXPUT", cc, rc, error);
  const std::string fault = descriptorFault(given, rc);
  // The plain words come first and the call with its codes follows in brackets; for other reasons
  // the codes stand alone.
  if (!fault.empty()) error = fault + " (" + error + ")";
  return false;
}

bool MessagePutter::commit(std::string& error) {
  std::int32_t cc = 0, rc = 0;
  VXCMIT(iConnection, &cc, &rc);
  // Anything but OK counts as failed here, a warning included, unlike in put.
  return cc == VXCC_OK || failed("VXCMIT", cc, rc, error);
}

// All or nothing: the first refused message returns before the commit, and the putter's destructor
// then backs out those already put.
bool putMessages(const std::string& queueManager, const std::string& queue,
                 const std::vector<std::vector<std::uint8_t>>& messages, bool asGiven,
                 std::string& error) {
  MessagePutter putter(queueManager, queue);
  for (const auto& message : messages)
    if (!putter.put(message, asGiven, error)) return false;
  return putter.commit(error);
}

}  // namespace vxflow
