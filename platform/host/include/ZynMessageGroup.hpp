// The message group and the message context.
//
// Contract:
// - A message group belongs to one message and its parsers; it carries the message's context,
//   or none (a parser whose group has no context reads none of it).
// - ZynMessageContext is the transport's record of a message: a kind (1 for a message read from
//   a queue), a transport text, the thread number, the transaction flags (whether the tree says it
//   is transactional among them), how it was read (automatic: transactional only when
//   persistent; coordinated: in a unit of work the host coordinates; ordered: read in order, one
//   at a time), each set by the transport for every message and read by any node downstream,
//   and the receive time. The receive time may be set as the
//   clock's count of microseconds (setReceiveMicroseconds, as ZynClock::nowMicroseconds reads
//   it): the stamp is then made from it at its first read, the same stamp that
//   ZynTimeStamp::fromMicrosecondsSinceEpoch makes, and a count outside the calendar is refused
//   at the set as that would refuse it (WOX2332). A reader that sets it for every message and
//   reads it for few pays for the calendar only when it is read.
// - A group also keeps, for its next messages, what its messages no longer need: the parsers of
//   a message that has ended (a message gives its root parser back when it ends or gets a new
//   bit stream; a root parser keeps the parsers of its chain with it, ZynHostParsers.hpp) and
//   the buffer a message wrote into. So a group used for message after message (the reader's)
//   builds no parser and allocates nothing per message once it has seen the messages' shape.
//   keepParser keeps only a parser that says it is reusable (ZynParser::isReusable) and that the
//   registry made since it last changed; it first calls the parser's reset(true). takeParser
//   gives a kept parser made for exactly that class name, not yet renewed, or null;
//   ZynParserManager::createParser asks the group before the factory, so a kept parser is renewed
//   (ZynParser::renew) and handed out as a new one would be,
//   and it asks the registry only once for a class name no factory reported. A change of the
//   registry (a factory registered or unregistered) drops all of it. reset() ends the group's
//   current message and keeps what is kept: the reader resets the group while its message still
//   exists, and that message's parsers come back only when the message ends.
// - A group must outlive its messages and the parsers made on it.
// - Threads: neither is locked; both belong to one message and are used by the thread that has
//   it (a context's first read of a receive time set as a count makes its stamp: a read too is
//   that thread's); a group and what it keeps are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ZynBuffer.hpp"
#include "ZynLog.hpp"
#include "ZynParser.hpp"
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
  bool ordered() const { return iOrdered; }
  const ZynGmtTimeStamp& receiveTime() const {
    if (iReceivePending) settleReceiveTime();
    return iReceiveTime;
  }
  void setReceiveTime(const ZynGmtTimeStamp& time) {
    iReceiveTime = time;
    iReceivePending = false;
  }
  void setReceiveMicroseconds(std::int64_t microseconds) {
    if (microseconds < kFirstMicrosecond || microseconds > kLastMicrosecond) {
      setReceiveTime(ZynGmtTimeStamp(ZynTimeStamp::fromMicrosecondsSinceEpoch(microseconds)));
      return;
    }
    iReceiveMicroseconds = microseconds;
    iReceivePending = true;
  }
  void setThreadNumber(std::int32_t number) { iThreadNumber = number; }
  void setTransactional(bool value) { iTransactional = value; }
  void setAutomatic(bool value) { iAutomatic = value; }
  void setCoordinated(bool value) { iCoordinated = value; }
  void setOrdered(bool value) { iOrdered = value; }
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
  // The calendar's first and last microseconds (0001-01-01 00:00:00 and 9999-12-31
  // 23:59:59.999999) counted from the epoch.
  static constexpr std::int64_t kFirstMicrosecond = -62135596800LL * 1000000;
  static constexpr std::int64_t kLastMicrosecond = 253402300800LL * 1000000 - 1;
  void settleReceiveTime() const;

  std::int32_t iKind;
  ZynString iTransport;
  std::int32_t iThreadNumber;
  bool iTransactional;
  bool iAutomatic;
  bool iCoordinated;
  bool iOrdered = false;
  bool iTreeTransactional = false;
  // While pending, the stamp is yet to be made from the count.
  mutable bool iReceivePending = false;
  std::int64_t iReceiveMicroseconds = 0;
  mutable ZynGmtTimeStamp iReceiveTime;
};

class ZynMessageGroup {
 public:
  explicit ZynMessageGroup(const ZynLogSource* source = nullptr,
                           ZynMessageContext* context = nullptr);
  ~ZynMessageGroup();
  ZynMessageGroup(const ZynMessageGroup&) = delete;
  ZynMessageGroup& operator=(const ZynMessageGroup&) = delete;

  const ZynLogSource* logSource() const { return iSource; }
  ZynMessageContext* messageContext() const { return iContext; }
  void setMessageContext(ZynMessageContext* context) { iContext = context; }
  void reset() {}

  // A kept parser made for the class name, or null.
  std::unique_ptr<ZynParser> takeParser(const ZynString& className);
  // Keeps a parser the registry made, for a next message; destroys it when it is not reusable,
  // the registry has changed since it was made, or the group keeps enough.
  // Inline: a reader's group keeps its parsers for every message.
  void keepParser(std::unique_ptr<ZynParser> parser) { iKept.keep(std::move(parser)); }
  // What the group keeps (not counting what a kept root parser keeps for its chain).
  ZynKeptParsers& keptParsers() { return iKept; }
  // A write buffer a message of the group wrote into (empty), or a new one.
  std::unique_ptr<ZynWriteBuffer> takeWriteBuffer();
  void keepWriteBuffer(std::unique_ptr<ZynWriteBuffer> buffer);

  // At most this many parsers and write buffers are kept.
  static constexpr std::size_t kMaxKeptParsers = 64;
  static constexpr std::size_t kMaxKeptBuffers = 4;

 private:
  const ZynLogSource* iSource;
  ZynMessageContext* iContext;
  ZynKeptParsers iKept{kMaxKeptParsers};
  std::vector<std::unique_ptr<ZynWriteBuffer>> iBuffers;
};
