// The connection manager's unit. So far: the queue and connection handles as values, each
// carrying the codes of the call that produced it, so a handle that was not obtained still
// travels and can say why; and the manager's static accessor and its two queue inquiries.
#pragma once

#include <cstdint>
#include <utility>

#include "ZynString.hpp"

class ZynVxQHandle {
 public:
  // The purposes a queue is opened for; each has its own open options and cache entries.
  enum Type { get = 0, put = 1, browse = 2 };

  ZynVxQHandle() = default;
  ZynVxQHandle(std::int32_t completionCode, std::int32_t reasonCode)
      : iCompletionCode(completionCode), iReasonCode(reasonCode) {}
  ZynVxQHandle(std::int32_t objectHandle, std::int32_t completionCode, std::int32_t reasonCode)
      : iObjectHandle(objectHandle), iCompletionCode(completionCode), iReasonCode(reasonCode) {}

  // Hands out the codes through the pointers that are not null; true when the handle is open.
  bool open(std::int32_t* completionCode, std::int32_t* reasonCode) const {
    if (completionCode) *completionCode = iCompletionCode;
    if (reasonCode) *reasonCode = iReasonCode;
    return open();
  }
  bool open() const { return iObjectHandle != -1; }
  operator std::int32_t() const { return iObjectHandle; }

 private:
  std::int32_t iObjectHandle = -1;
  std::int32_t iCompletionCode = 2;
  std::int32_t iReasonCode = 2085;
};

class ZynVxQmgrHandle {
 public:
  ZynVxQmgrHandle() = default;
  // The value of a failed connect.
  ZynVxQmgrHandle(std::int32_t completionCode, std::int32_t reasonCode)
      : iCompletionCode(completionCode), iReasonCode(reasonCode) {}
  ZynVxQmgrHandle(std::int32_t connectionHandle, ZynString name, std::int32_t completionCode,
                  std::int32_t reasonCode)
      : iConnectionHandle(connectionHandle),
        iName(std::move(name)),
        iCompletionCode(completionCode),
        iReasonCode(reasonCode) {}

  ZynString name() const { return iName; }
  std::int32_t connReturnCode() const { return iCompletionCode; }
  std::int32_t connReasonCode() const { return iReasonCode; }
  bool open(std::int32_t* completionCode, std::int32_t* reasonCode) const {
    if (completionCode) *completionCode = iCompletionCode;
    if (reasonCode) *reasonCode = iReasonCode;
    return iConnectionHandle != -1;
  }
  operator std::int32_t() const { return iConnectionHandle; }

 private:
  std::int32_t iConnectionHandle = -1;
  ZynString iName{u""};
  std::int32_t iCompletionCode = 2;
  std::int32_t iReasonCode = 2085;
};

// The connection manager: one object in the process, reached through vxManager.
class ZynVxManager {
 public:
  virtual ~ZynVxManager();

  // The one manager, or null before it is built.
  static ZynVxManager* vxManager();

  // The 20 characters of the queue's creation date and time, as the queue manager gives them;
  // false, with the text unchanged, when the inquiry fails (the handle needs inquire).
  virtual bool queueCreation(std::int32_t connectionHandle, std::int32_t objectHandle,
                             ZynString& creationTime);
  // The queue's type; -1 when the queue manager gives none.
  virtual std::int32_t queueType(ZynVxQmgrHandle queueManager, std::int32_t objectHandle);

  static inline ZynVxManager* iVxManager = nullptr;

 protected:
  ZynVxManager();
};
