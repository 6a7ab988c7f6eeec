// The connection manager's message operations for the host: put a host message to a queue,
// browse a queue into host messages, and remove one message by its correlation identifier.
// They work on the manager's per-thread connections and borrow their queue handles from the
// connection's cache through a handle lock, which gives the handle back however they end.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynTime.hpp"
#include "ZynValue.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxManagerInternal.hpp"
#include "ZynVxMessages.hpp"

using ZynVxManagerInternal::event;
using ZynVxManagerInternal::failed;
using ZynVxManagerInternal::readHexPairs;

namespace {

constexpr std::uint32_t kDescriptorLength = sizeof(VXMD);
// Every get buffer is made at this size and then set to its working size.
constexpr std::uint32_t kInitialBufferSize = 4096;
constexpr std::uint32_t kBrowseBufferSize = kDescriptorLength + 4056;
constexpr std::int32_t kRemoveDataLength = 1024;
constexpr std::int32_t kRemoveWaitMilliseconds = 5000;
constexpr ZynConstText kRootParserClass{u"VxRoot"};

// The reasons that end a browse or a remove with the queue manager's loss.
bool terminating(std::int32_t reasonCode) {
  return reasonCode == VXRC_Q_MGR_QUIESCING || reasonCode == VXRC_Q_MGR_STOPPING ||
         reasonCode == VXRC_CONNECTION_QUIESCING || reasonCode == VXRC_CONNECTION_BROKEN;
}

[[noreturn]] void queueManagerLost(const ZynVxManager* manager, const char* function) {
  zynThrow(ZYN_EXCEPTION(ZynTerminationException, manager, function,
                         ZynVxMessages::QueueManagerLost,
                         "Terminating due to loss of VX queue manager"));
}

// The descriptor of a browse or remove get: the published defaults with a blank Format.
VXMD getDescriptor() {
  VXMD md = vxmdDefault();
  std::memcpy(md.Format, VXFMT_NONE, sizeof md.Format);
  return md;
}

VXGMO getOptions(std::int32_t options, std::int32_t waitInterval, std::int32_t matchOptions) {
  VXGMO gmo{};
  std::memcpy(gmo.StrucId, VXGMO_STRUC_ID, sizeof gmo.StrucId);
  gmo.Version = VXGMO_VERSION_2;
  gmo.Options = options;
  gmo.WaitInterval = waitInterval;
  gmo.MatchOptions = matchOptions;
  gmo.GroupStatus = gmo.SegmentStatus = gmo.Segmentation = gmo.Reserved1 = ' ';
  gmo.ReturnedLength = -1;
  return gmo;
}

std::unique_ptr<ZynCommonBuffer> getBuffer(std::uint32_t size) {
  auto buffer = std::make_unique<ZynCommonBuffer>(nullptr, kInitialBufferSize);
  buffer->resize(size);
  return buffer;
}

// The got descriptor at the start of the buffer and the used length after the data.
void fillBuffer(ZynCommonBuffer& buffer, const VXMD& md, std::int32_t dataLength) {
  std::memcpy(buffer.data(), &md, kDescriptorLength);
  const std::int64_t used = std::int64_t{kDescriptorLength} + std::max(dataLength, 0);
  buffer.setLength(static_cast<std::uint32_t>(std::min<std::int64_t>(used, buffer.capacity())));
}

// The gets of browse and remove: on the calling thread's connection, with a handle the lock
// borrows from its cache; each get leaves its codes here.
class HostGet {
 public:
  HostGet(const ZynString& queueManagerName, const ZynString& queueName)
      : iQueueManagerName(queueManagerName), iQueueName(queueName) {}

  // The connection and, by acquire, the lock's handle; false, with WOX2604 written, when the
  // thread has no connection or the queue no handle.
  template <class Acquire>
  bool open(ZynVxManager& manager, const char* function, ZynVxHandleLock& lock, Acquire acquire) {
    ZynVxConnection* connection =
        manager.getQueueManager(ZynOsQuery::getThreadId(), false, iQueueManagerName);
    const char* failure = nullptr;
    if (!connection->getQMH().open(&completionCode, &reasonCode)) {
      failure = "Failed to open queue manager";
    } else {
      lock.setQMC(connection);
      acquire(lock);
      if (!lock.handle().open(&completionCode, &reasonCode)) failure = "Failed to open queue";
    }
    if (failure) {
      event(ZynLogKind::EventError, &manager, function, ZynVxMessages::QueueOpenForHostFailed,
            failure)
          << iQueueManagerName << iQueueName << completionCode << reasonCode;
      return false;
    }
    iConnection = connection->getQMH();
    iObject = lock.handle();
    return true;
  }

  void get(VXMD& md, VXGMO& gmo, ZynCommonBuffer& buffer, std::int32_t length,
           std::int32_t& dataLength) {
    VXGET(iConnection, iObject, &md, &gmo, length, buffer.data() + kDescriptorLength, &dataLength,
          &completionCode, &reasonCode);
    if (ZynLog::isDebugTraceActive())
      ZynLog::debug("VXGET()") << completionCode << reasonCode << iConnection << iObject
                               << iQueueManagerName << iQueueName;
  }
  void unable() const {
    if (ZynLog::isTraceActive())
      ZynLog::trace("Unable to get message") << completionCode << reasonCode << iConnection
                                             << iObject << iQueueManagerName << iQueueName;
  }

  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = VXRC_NONE;

 private:
  const ZynString& iQueueManagerName;
  const ZynString& iQueueName;
  std::int32_t iConnection = -1;
  std::int32_t iObject = -1;
};

}  // namespace

void ZynVxManager::setPutTimeStamp(VXMD& descriptor) {
  const ZynGmtTimeStamp now = ZynTimeStamp::currentGMTTime();
  // In integers: a product in floating point would now and then lose a hundredth.
  const std::int64_t microseconds = now.time().microseconds();
  char text[72];  // 16 characters for every valid stamp; room for what the format makes of any
  std::snprintf(text, sizeof text, "%4d%02d%02d%02d%02d%02d%02d", now.date().year(),
                now.date().month(), now.date().day(), now.time().hours(), now.time().minutes(),
                static_cast<int>(microseconds / 1000000),
                static_cast<int>(microseconds / 10000 % 100));
  std::memcpy(descriptor.PutDate, text, sizeof descriptor.PutDate);
  std::memcpy(descriptor.PutTime, text + sizeof descriptor.PutDate, sizeof descriptor.PutTime);
}

void ZynVxManager::putMessage(const ZynString& queueName, ZynString& correlationId,
                              const ZynMessage& message, bool defaultContext) {
  static const char* const function = "ZynVxManager::putMessage";
  ZynTraceScope trace(function, queueName, correlationId, defaultContext);
  const ZynBuffer stream = message.refreshBitStreamFromElements(nullptr);
  if (stream.length() < kDescriptorLength)
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, function,
                           ZynVxMessages::MessageWithoutData, "Message contains no data"));
  if (std::memcmp(stream.data(), VXMD_STRUC_ID, 4) != 0)
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, function,
                           ZynVxMessages::MessageWithoutDescriptor,
                           "Message does not contain a valid VXMD"));
  if (!vxManager())
    zynThrow(ZYN_EXCEPTION(ZynFatalException, this, function, ZynVxMessages::ManagerNotFound,
                           "Failed to locate VX manager"));
  // The put edits the descriptor in a copy of the bytes the message was written as, and the copy
  // becomes the message's own bit stream: the write buffer is rewritten by the message's next
  // write, and a message written back unchanged answers with the buffer it was built over, which
  // is its builder's.
  std::vector<std::uint8_t> bytes(stream.data(), stream.data() + stream.length());
  VXMD md;
  std::memcpy(&md, bytes.data(), kDescriptorLength);
  const std::uint8_t* body = bytes.data() + kDescriptorLength;
  const auto bodyLength = static_cast<std::int32_t>(bytes.size() - kDescriptorLength);

  // The calling thread's own connection, whatever thread the message names: the queue manager
  // gives a thread one connection handle, so a connection filed here under another thread's key
  // would share this thread's, and that key's clean-up would end it.
  ZynVxConnection* connection = getQueueManager(ZynOsQuery::getThreadId(), true, iQueueManagerName);
  const ZynString queueManagerName = connection->getQMH().name();
  ZynVxHandleLock lock(connection);
  ZynString noCreationTime(u"");
  lock.acquireForPut(queueManagerName, queueName, false, &md, false, false, &noCreationTime, false);
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = VXRC_NONE;
  if (!lock.handle().open(&completionCode, &reasonCode))
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, function,
                           ZynVxMessages::QueueOpenForHostFailed, "Failed to open queue")
             << queueManagerName << queueName << completionCode << reasonCode);

  md.MsgType = VXMT_DATAGRAM;
  md.Persistence = VXPER_PERSISTENT;
  md.PutApplType = VUZA_BROKER;
  setPutTimeStamp(md);
  VXPMO pmo = vxpmoDefault();
  // Without a text the queue manager makes the identifier, so that the text handed back names
  // this message alone (all zeros would name none and match any).
  const bool newIdentifier = correlationId.isEmpty();
  if (newIdentifier) {
    std::memcpy(md.CorrelId, VXCI_NONE, sizeof md.CorrelId);
    pmo.Options = VXPMO_SET_ALL_CONTEXT | VXPMO_NEW_CORREL_ID;
  } else {
    readHexPairs(correlationId, md.CorrelId);
    pmo.Options = defaultContext ? 0 : VXPMO_SET_ALL_CONTEXT;
  }

  const std::int32_t connectionHandle = connection->getQMH();
  const std::int32_t objectHandle = lock.handle();
  VXPUT(connectionHandle, objectHandle, &md, &pmo, bodyLength, body, &completionCode, &reasonCode);
  if (ZynLog::isDebugTraceActive())
    ZynLog::debug("VXPUT()") << completionCode << reasonCode << connectionHandle << objectHandle
                             << queueManagerName << queueName;
  ZynLog::userTrace(this, ZynVxMessages::PutIssued,
                    "VXPUT issued to put message to the specified output queue")
      << queueManagerName << queueName << completionCode << reasonCode;
  // The message leaves with the descriptor it was put with, and its tree is read from it. The
  // host hands the message over as const, but it is the host's own and the put changes it.
  std::memcpy(bytes.data(), &md, kDescriptorLength);
  const ZynMessageOptions options = message.options();
  const ZynString rootClass = message.rootParserClassName();
  ZynMessage& changed = const_cast<ZynMessage&>(message);
  changed.setBitStream(message.defaults(), options,
                       ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                       rootClass);
  changed.finalize();
  if (failed(completionCode)) {
    if (ZynLog::isTraceActive())
      ZynLog::trace("Unable to put message") << completionCode << reasonCode << connectionHandle
                                             << objectHandle << queueManagerName << queueName;
    // A queue deleted since its handle was cached: the stale handle must not serve again.
    if (reasonCode == VXRC_Q_DELETED) lock.close();
    // The host meant to keep this message: it must learn that it is not kept.
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, function, ZynVxMessages::PutFailed,
                           "Unable to put message")
             << queueManagerName << queueName << completionCode << reasonCode);
  }
  if (completionCode == VXCC_WARNING)
    event(ZynLogKind::EventWarning, this, function, ZynVxMessages::PutWarning,
          "Warning when queueing message")
        << queueManagerName << queueName << completionCode << reasonCode;
  else
    ZynLog::userTrace(this, ZynVxMessages::PutQueued, "Message received and queued successfully")
        << queueManagerName << queueName;
  if (newIdentifier)
    correlationId = ZynValue(ZynByteArray(md.CorrelId, sizeof md.CorrelId)).valueAsCharacter();
}

int ZynVxManager::browseMessages(const ZynString& queueName,
                                 std::vector<MessageVectorElement>& messages,
                                 ZynDefaultProperties& defaults) {
  static const char* const function = "ZynVxManager::browseMessages";
  ZynTraceScope trace(function, queueName);
  int result = -1;
  defaults.iValues[0] = ZynValue(ZynString(u"xml"));
  const ZynString queueManagerName = ZynStartParameters::startParameters().queueManagerName();
  ZynVxHandleLock lock(static_cast<ZynVxConnection*>(nullptr));
  HostGet host(queueManagerName, queueName);
  if (!host.open(*this, function, lock,
                 [&](ZynVxHandleLock& l) { l.acquireForBrowse(queueName, nullptr); })) {
    trace.setResult(result);
    return result;
  }

  // Each element owns its three objects from here on; until then they are released on the way
  // out, a failed parse included.
  auto append = [&](std::unique_ptr<ZynCommonBuffer> buffer, const VXMD& md,
                    std::int32_t dataLength) {
    fillBuffer(*buffer, md, dataLength);
    auto group = std::make_unique<ZynMessageGroup>(this);
    auto built = std::make_unique<ZynMessage>(group.get(), &defaults, ZynMessageOptions(),
                                              buffer->view(), ZynString(kRootParserClass));
    built->finalize();
    messages.push_back({built.get(), buffer.get(), group.get()});
    built.release();
    buffer.release();
    group.release();
    result = 1;
  };

  for (bool first = true;; first = false) {
    const std::int32_t options =
        (first ? VXGMO_BROWSE_FIRST : VXGMO_BROWSE_NEXT) | VXGMO_FAIL_IF_QUIESCING;
    std::unique_ptr<ZynCommonBuffer> buffer = getBuffer(kBrowseBufferSize);
    VXMD md = getDescriptor();
    VXGMO gmo = getOptions(options, 0, VXMO_NONE);
    std::int32_t dataLength = 0;
    host.get(md, gmo, *buffer, static_cast<std::int32_t>(buffer->capacity() - kDescriptorLength),
             dataLength);
    if (host.completionCode == VXCC_OK) {
      append(std::move(buffer), md, dataLength);
      continue;
    }
    if (terminating(host.reasonCode)) queueManagerLost(this, function);
    if (host.reasonCode != VXRC_NO_MSG_AVAILABLE) host.unable();
    if (host.reasonCode == VXRC_TRUNCATED_MSG_FAILED && dataLength >= 0 &&
        dataLength <= std::numeric_limits<std::int32_t>::max() - std::int32_t{kDescriptorLength}) {
      // Longer than the buffer: got again, with the same options, into a buffer its size. The
      // descriptor the get returned is the one given again.
      buffer->resize(kDescriptorLength + static_cast<std::uint32_t>(dataLength));
      const std::int32_t length = dataLength;
      host.get(md, gmo, *buffer, length, dataLength);
      if (host.completionCode == VXCC_OK) {
        append(std::move(buffer), md, dataLength);
        continue;
      }
      if (terminating(host.reasonCode)) queueManagerLost(this, function);
      if (host.reasonCode != VXRC_NO_MSG_AVAILABLE)
        event(ZynLogKind::EventError, this, function, ZynVxMessages::GetFailed,
              "Failed to get message from queue")
            << queueName << host.completionCode << host.reasonCode;
    }
    // A queue deleted since its handle was cached: the stale handle must not serve again.
    if (host.reasonCode == VXRC_Q_DELETED) lock.close();
    break;
  }
  trace.setResult(result);
  return result;
}

int ZynVxManager::removeMessage(const ZynString& queueName, const ZynString& correlationId,
                                ZynDefaultProperties& defaults, ZynMessage* message) {
  static const char* const function = "ZynVxManager::removeMessage";
  ZynTraceScope trace(function, queueName, correlationId);
  int result = -1;
  defaults.iValues[0] = ZynValue(ZynString(u"xml"));
  VXMD md = getDescriptor();
  readHexPairs(correlationId, md.CorrelId);
  // All zeros match any message: whichever came first would be taken.
  if (std::memcmp(md.CorrelId, VXCI_NONE, sizeof md.CorrelId) == 0) {
    if (ZynLog::isTraceActive())
      ZynLog::trace("Correlation identifier reads as all zeros; nothing removed")
          << queueName << correlationId;
    trace.setResult(result);
    return result;
  }
  const ZynString queueManagerName = ZynStartParameters::startParameters().queueManagerName();
  ZynVxHandleLock lock(static_cast<ZynVxConnection*>(nullptr));
  HostGet host(queueManagerName, queueName);
  if (!host.open(*this, function, lock,
                 [&](ZynVxHandleLock& l) { l.acquireForGet(queueName, false, nullptr, false); })) {
    trace.setResult(result);
    return result;
  }

  std::unique_ptr<ZynCommonBuffer> buffer =
      getBuffer(kDescriptorLength + static_cast<std::uint32_t>(kRemoveDataLength));
  // MsgId stays none, so the correlation identifier alone chooses the message.
  VXGMO gmo = getOptions(VXGMO_WAIT | VXGMO_FAIL_IF_QUIESCING, kRemoveWaitMilliseconds,
                         VXMO_MATCH_MSG_ID | VXMO_MATCH_CORREL_ID);
  std::int32_t dataLength = 0;
  host.get(md, gmo, *buffer, kRemoveDataLength, dataLength);
  if (host.completionCode == VXCC_OK) {
    result = 1;
    if (message) {
      // The caller's message takes a copy of the removed bytes; this buffer goes with the call.
      fillBuffer(*buffer, md, dataLength);
      message->setBitStream(&defaults, ZynMessageOptions(), buffer->view(),
                            ZynString(kRootParserClass));
      message->finalize();
    }
  } else if (terminating(host.reasonCode)) {
    queueManagerLost(this, function);
  } else if (host.reasonCode == VXRC_NO_MSG_AVAILABLE) {
    result = 0;
  } else {
    host.unable();
    // A queue deleted since its handle was cached: the stale handle must not serve again.
    if (host.reasonCode == VXRC_Q_DELETED) lock.close();
  }
  trace.setResult(result);
  return result;
}
