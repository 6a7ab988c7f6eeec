// The input node's tests in the keyed order modes: messages with a key in the user or the
// CorrelId, what the flow saw of them, and a flow on "ORD" whose backed-out messages come back
// to "out" twice before they go elsewhere.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ReaderSupport.hpp"
#include "ZynException.hpp"
#include "ZynThreads.hpp"
#include "ZynVxInputNode.hpp"

namespace dispatchtest {

namespace admin = vx::admin;
using readertest::ReaderTest;

// A persistent message with its MsgId, and a key in the user or in the CorrelId.
inline VXMD keyed(const std::string& id, const std::string& key, bool byUser,
                  std::int32_t priority = 0) {
  VXMD md = vxtest::md();
  vxtest::id(md.MsgId, id);
  md.Persistence = VXPER_PERSISTENT;
  md.Priority = priority;
  if (byUser) {
    std::memset(md.UserIdentifier, ' ', sizeof md.UserIdentifier);
    std::memcpy(md.UserIdentifier, key.data(), key.size());
  } else {
    vxtest::id(md.CorrelId, key);  // an empty key: an all-zero CorrelId, no key
  }
  return md;
}

// The flow fails downstream of the input node: its reader backs the message out.
[[noreturn]] inline void failDownstream(const char* why = "fails") {
  zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, why));
}

// The message as a member of a message group, flagged as the queue manager flags it: the last
// is in the group too.
inline VXMD inGroup(VXMD md, std::int32_t seq, bool last, std::uint8_t group = 0x47) {
  std::memset(md.GroupId, group, sizeof md.GroupId);
  md.MsgSeqNumber = seq;
  md.MsgFlags = VXMF_MSG_IN_GROUP | (last ? VXMF_LAST_MSG_IN_GROUP : 0);
  return md;
}

// The MsgIds on the queue in queue order, uncommitted gets included.
inline std::vector<std::string> onQueue(const std::string& queue) {
  std::vector<std::string> ids;
  for (const vx::admin::StoredMessage& m : vx::admin::messages("QM1", queue))
    ids.push_back(vxtest::idName(m.descriptor.MsgId));
  return ids;
}

// What "out" saw, in order, and how often each message failed there.
struct Deliveries {
  std::mutex mutex;
  std::vector<std::string> ids;
  std::vector<std::int32_t> threads;
  std::vector<std::int64_t> backoutCounts;
  void add(const std::string& id, std::int64_t backoutCount = 0) {
    std::lock_guard<std::mutex> lock(mutex);
    ids.push_back(id);
    threads.push_back(ZynOsQuery::getThreadId());
    backoutCounts.push_back(backoutCount);
  }
  // The BackoutCount the flow saw at each delivery of the message.
  std::vector<std::int64_t> countsOf(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::int64_t> counts;
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) counts.push_back(backoutCounts[i]);
    return counts;
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mutex);
    return ids;
  }
  std::size_t count(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), id));
  }
};

class DispatchTest : public ReaderTest {
 protected:
  // "ORD": a backed-out message comes back to "out" twice before it goes elsewhere.
  void SetUp() override {
    ReaderTest::SetUp();
    admin::QueueDefinition ord;
    ord.name = "ORD";
    ord.backoutThreshold = 3;
    admin::defineQueue("QM1", ord);
  }
  ZynVxInputNode& orderedNode(const char16_t* orderMode, const char16_t* instances = u"1") {
    return node({{u"queueName", u"ORD"}, {u"orderMode", orderMode}},
                {{u"additionalInstances", instances}});
  }
  // Stops the node with wait, from a host thread, while the clock moves so that the readers'
  // waiting gets end; false when the stop has not returned within the limit (a test that calls
  // it runs bounded: the host thread is joined).
  bool stopWithWait() {
    std::atomic<bool> stopped{false};
    std::thread host([&] {
      iFlow->node->stop(true);
      stopped = true;
    });
    const bool returned = pumping([&] { return stopped.load(); });
    host.join();
    return returned;
  }
};

}  // namespace dispatchtest
