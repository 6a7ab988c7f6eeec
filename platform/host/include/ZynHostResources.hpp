// Host resources that the input node finds by name (ZynResourceManager) and calls through
// their own interfaces. Either may be absent; the caller then skips its calls.
//
// Contract:
// - ZynCciThreadManager, registered as "ComKovCciThreadManager": one operation,
//   notifyThreadState(a, b), by which a reader tells the host what its thread is doing. The
//   meaning of the codes is the host's; the stand-in gives none (test doubles record them).
// - ZynRv8Manager, registered as "ComKovRV8Manager": a database context per thread.
//   createThreadContext(threadId) makes one for the thread; hasThreadContext(threadId) answers
//   non-zero when it has one (and may throw a ZynRecoverableException, which the caller takes
//   as "no"). createThreadContext comes before hasThreadContext in the interface's order.
// - Both are abstract: the stand-in host registers no implementation of its own.
// - Sharing: looked up and called by every reader thread; implementations must be
//   thread-safe.
#pragma once

#include <cstdint>

#include "ZynResource.hpp"

class ZynCciThreadManager : public ZynResource {
 public:
  static constexpr ZynConstText iResourceName{u"ComKovCciThreadManager"};
  explicit ZynCciThreadManager(const ZynString& name = ZynString(iResourceName))
      : ZynResource(name) {}
  virtual void notifyThreadState(int first, int second) = 0;
};

class ZynRv8Manager : public ZynResource {
 public:
  static constexpr ZynConstText iResourceName{u"ComKovRV8Manager"};
  explicit ZynRv8Manager(const ZynString& name = ZynString(iResourceName)) : ZynResource(name) {}
  virtual void createThreadContext(std::int32_t threadId) = 0;
  virtual int hasThreadContext(std::int32_t threadId) = 0;
};
