// The message group and the message context.
//
// Contract:
// - A message group belongs to one message and its parsers; it carries the message's context,
//   or none (a parser whose group has no context reads none of it).
// - ZynMessageContext is the transport's record of a message: a kind (1 for a message read from
//   a queue), a transport text, the thread number, the transaction flags (whether the tree says it
//   is transactional among them) and the receive time.
// - Threads: neither is locked; both belong to one message and are used by the thread that has
//   it.
#pragma once

#include <cstdint>

#include "ZynLog.hpp"
#include "ZynString.hpp"
#include "ZynTime.hpp"

class ZynMessageContext {
 public:
  virtual ~ZynMessageContext() = default;

  std::int32_t kind() const { return iKind; }
  const ZynString& transport() const { return iTransport; }
  std::int32_t threadNumber() const { return iThreadNumber; }
  bool transactional() const { return iTransactional; }
  bool automatic() const { return iAutomatic; }
  bool coordinated() const { return iCoordinated; }
  const ZynGmtTimeStamp& receiveTime() const { return iReceiveTime; }
  void setReceiveTime(const ZynGmtTimeStamp& time) { iReceiveTime = time; }
  void setThreadNumber(std::int32_t number) { iThreadNumber = number; }
  void setTransactional(bool value) { iTransactional = value; }
  // Set when the message tree, not this context, says whether the message is transactional
  // (its descriptor folder's "Transactional" field).
  bool treeTransactional() const { return iTreeTransactional; }
  void setTreeTransactional(bool value) { iTreeTransactional = value; }

 protected:
  ZynMessageContext(std::int32_t kind, const ZynString& transport, std::int32_t threadNumber,
                    bool transactional, bool automatic, bool coordinated,
                    const ZynGmtTimeStamp& receiveTime)
      : iKind(kind),
        iTransport(transport),
        iThreadNumber(threadNumber),
        iTransactional(transactional),
        iAutomatic(automatic),
        iCoordinated(coordinated),
        iReceiveTime(receiveTime) {}

 private:
  std::int32_t iKind;
  ZynString iTransport;
  std::int32_t iThreadNumber;
  bool iTransactional;
  bool iAutomatic;
  bool iCoordinated;
  bool iTreeTransactional = false;
  ZynGmtTimeStamp iReceiveTime;
};

class ZynMessageGroup {
 public:
  explicit ZynMessageGroup(const ZynLogSource* source = nullptr,
                           ZynMessageContext* context = nullptr)
      : iSource(source), iContext(context) {}
  const ZynLogSource* logSource() const { return iSource; }
  ZynMessageContext* messageContext() const { return iContext; }
  void setMessageContext(ZynMessageContext* context) { iContext = context; }
  void reset() {}

 private:
  const ZynLogSource* iSource;
  ZynMessageContext* iContext;
};
