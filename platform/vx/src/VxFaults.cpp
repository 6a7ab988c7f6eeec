// The fault table and the call record: the planted fault a call meets, if any, and the record
// each call leaves. The entry points apply both around every call (run, in VxEntryPoints.cpp).
#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VxQueueManager.hpp"

namespace vx::detail {

bool& unconvertedOnThisThread() {
  thread_local bool unconverted = false;
  return unconverted;
}

const FaultRule* matchFault(const std::string& call, Int hconn, const std::string& queue,
                            Int options, const std::vector<Int>& selectors) {
  for (auto& f : S().faults) {
    const FaultRule& r = f.rule;
    if (!r.call.empty() && r.call != call) continue;
    if (r.hconn && *r.hconn != hconn) continue;
    if (r.thread && *r.thread != std::this_thread::get_id()) continue;
    if (!r.queue.empty() && r.queue != queue) continue;
    if ((options & r.optionMask) != r.optionMask) continue;
    if (r.selector && std::find(selectors.begin(), selectors.end(), *r.selector) == selectors.end())
      continue;
    if (r.times >= 0 && f.fired >= r.times) continue;
    if (f.seen++ < r.skip) continue;
    ++f.fired;
    return &f.rule;
  }
  return nullptr;
}

void record(CallRecord&& r) {
  if (S().recording) S().record.push_back(std::move(r));
}

Outcome fail(Int rc) {
  return {VXCC_FAILED, rc};
}
Outcome warn(Int rc) {
  return {VXCC_WARNING, rc};
}

}  // namespace vx::detail
