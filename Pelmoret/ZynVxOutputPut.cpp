// The output node's queue put.
#include <cstdint>
#include <cstring>
#include <limits>

#include "ZynLog.hpp"
#include "ZynPubSubResource.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynThreads.hpp"
#include "ZynValue.hpp"
#include "ZynVxCommon.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessageContext.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxOutputNode.hpp"

namespace {

// Empty text without a body of its own: made on every put.
constexpr ZynConstText kEmpty{u""};

}  // namespace

// Works out what is left of an expiry once the time already spent is taken off. The value -1 means
// unlimited and comes back untouched; other results lie between 1 and the 32-bit maximum. With
// expiry 100, an elapsed count of 30 gives 70, 100 or more gives 1, and -20 gives 120.
std::int32_t ZynVxOutputNode::expiryAfter(std::int32_t expiry, const ZynInterval& spent) {
  if (expiry == -1) return expiry;
  static const double kTenthsPerMicrosecond = zynVxTenthsPerMicrosecond();
  // The interval holds its size and its sign apart, so they are multiplied to get a signed count.
  // Without the sign, a receive time ahead of the clock would shorten the expiry instead of
  // lengthening it.
  const std::int64_t microseconds = static_cast<std::int64_t>(spent.microseconds()) * spent.sign();
  // The cast drops the fraction, so a tenth that has only partly passed is not charged: 2.9 counts
  // as 2.
  const auto elapsed =
      static_cast<std::int64_t>(static_cast<double>(microseconds) * kTenthsPerMicrosecond);
  // This test must come before the subtraction. With expiry 5 and elapsed 6 the difference would
  // be -1, which is the unlimited value, so a message that had run out would never expire.
  if (elapsed >= expiry) return 1;
  // A receive time after now lengthens the Expiry; it stays a 32-bit count.
  const std::int64_t left = static_cast<std::int64_t>(expiry) - elapsed;
  return left > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                         : static_cast<std::int32_t>(left);
}

// Prefers the connection held by the message context and falls back to one for the calling thread.
// The result can be null when there is no manager, so callers have to test it before use.
ZynVxConnection* ZynVxOutputNode::connectionFor(const ZynMessageContext& context) {
  // The kind is compared first because the static_cast checks nothing at run time. A context of
  // another kind, or one whose connection is null, goes on to the manager.
  if (context.kind() == ZynVxMessageContext::kKind) {
    ZynVxConnection* reader = static_cast<const ZynVxMessageContext&>(context).iConnection;
    if (reader) return reader;
  }
  ZynVxManager* manager = ZynVxManager::vxManager();
  if (!manager) return nullptr;
  // The calling thread's own connection, whatever thread the context names: the queue manager
  // gives a thread one connection handle, so a connection made here for another thread's key
  // would share this thread's, and that key's clean-up would end it.
  return manager->getQueueManager(ZynOsQuery::getThreadId(), true, ZynString(u""));
}

// Makes a single put and hands back its codes through the two references. It throws nothing for a
// failed put: putMessage reads the codes and decides whether to retry, throw or go on.
void ZynVxOutputNode::putOnce(std::int32_t connection, std::int32_t object,
                              const ZynString& queueManagerName, const ZynString& queueName,
                              VXMD& descriptor, VXPMO* options, const std::uint8_t* body,
                              std::int32_t length, std::int32_t& completionCode,
                              std::int32_t& reasonCode) const {
  LPOP lpop{};
  std::memcpy(lpop.StrucId, LPOP_STRUC_ID, sizeof lpop.StrucId);
  lpop.Version = 2;
  // Both conditions are needed: iLpiPut is a function pointer that may be null, and in that case
  // the put goes through VXPUT even though iHpo is BoolYes.
  const bool internal = iHpo == BoolYes && iLpiPut;
  if (internal) {
    lpop.Options |= 0x20;
    iLpiPut(connection, object, &descriptor, options, length, body, &lpop, &completionCode,
            &reasonCode);
  } else {
    VXPUT(connection, object, &descriptor, options, length, body, &completionCode, &reasonCode);
  }
  ZynLog::debug(internal ? "lpiSPIPut()" : "VXPUT()")
      << completionCode << reasonCode << connection << object << queueManagerName << queueName;
  ZynLog::userTrace(this, ZynVxMessages::PutIssued,
                    internal ? "lpiSPIPut issued to put message to the specified output queue"
                             : "VXPUT issued to put message to the specified output queue")
      << queueManagerName << queueName << completionCode << reasonCode;
}

// Appends one entry for the queue just written to. Each call adds a new last child, so several
// puts under the same cursor leave their entries in put order. The identifiers must be read after
// the put, when the descriptor holds the ones actually used.
void ZynVxOutputNode::recordDestination(ZynMessage::WriteCursor& destinations,
                                        const ZynString& queueManagerName,
                                        const ZynString& queueName, const VXMD& descriptor) const {
  using Names = ZynVxConstants::WrittenDestinationList;
  // Taking the array by reference with its size fixed at 24 makes a field of another length fail
  // to compile.
  auto bytes = [](const std::uint8_t(&field)[24]) { return ZynValue(ZynByteArray(field, 24)); };
  try {
    // Moves are made on this local cursor and not on the one the caller passed.
    ZynMessage::WriteCursor entry(destinations);
    entry.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(Names::entry));
    auto field = [&](const ZynConstText& name, const ZynValue& value) {
      entry.createLastChild(ZynSyntaxElement::NameValueType, ZynString(name), value);
    };
    field(Names::VX::queueName, ZynValue(queueName));
    field(Names::VX::queueManagerName, ZynValue(queueManagerName));
    field(Names::VX::replyIdentifier, bytes(descriptor.MsgId));
    field(Names::VX::msgId, bytes(descriptor.MsgId));
    field(Names::VX::correlId, bytes(descriptor.CorrelId));
  } catch (const ZynRecoverableException&) {
    // The put is already done when this is thrown, so the exception reports a failed record and
    // does not take the message back off the queue.
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, "ZynVxOutputNode::putMessage",
                           ZynVxMessages::WrittenDestinationFailed,
                           "WrittenDestination could not be updated"));
  }
}

// Opens the queue, charges the waiting time to Expiry, puts the message and retries once if the
// queue was deleted. The caller's descriptor is changed: a second call with the same descriptor
// and context would take the elapsed time off again. The destinations cursor, expectedCreation,
// correlationText and both code pointers may be null.
void ZynVxOutputNode::putMessage(ZynMessage::WriteCursor* destinations,
                                 const ZynMessageContext& context,
                                 const ZynString& queueManagerName, const ZynString& queueName,
                                 VXMD& descriptor, VXPMO* options, const std::uint8_t* body,
                                 std::int32_t length, bool checkTemporaryDynamic,
                                 const ZynString* expectedCreation, bool alternateUser,
                                 const ZynString* correlationText, std::int32_t* completionCode,
                                 std::int32_t* reasonCode) const {
  static const char* const function = "ZynVxOutputNode::putMessage";
  ZynTraceScope trace(function, queueManagerName, queueName, checkTemporaryDynamic);
  ZynVxConnection* connection = connectionFor(context);
  if (!connection)
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, function, ZynVxMessages::VxManagerMissing,
                           "Failed to locate VX manager"));
  // A local string is used because acquireForPut gets a pointer it can write through, while the
  // caller's text is const. The pointer stays null if the caller expects no creation text.
  ZynString creation = expectedCreation ? *expectedCreation : ZynString(kEmpty);
  ZynString* creationOut = expectedCreation ? &creation : nullptr;
  ZynVxHandleLock lock(connection);
  auto acquire = [&](bool report) {
    lock.acquireForPut(queueManagerName, queueName, report, &descriptor, false,
                       checkTemporaryDynamic, creationOut, alternateUser);
    // These codes belong to the open alone and hide the outer pair. They are copied to the caller
    // before the throw, since the assignments after the put are then not reached.
    std::int32_t cc = 0, rc = 0;
    if (!lock.handle().open(&cc, &rc)) {
      if (completionCode) *completionCode = cc;
      if (reasonCode) *reasonCode = rc;
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, function,
                             ZynVxMessages::PutQueueOpenFailed, "Failed to open queue")
               << queueManagerName << queueName << cc << rc);
    }
  };
  acquire(false);

  // An unlimited Expiry stays as it is: no clock to read for it. The receive time is a GMT
  // stamp, so now is read in GMT too: local time would add the host's offset from GMT.
  if (descriptor.Expiry != -1)
    descriptor.Expiry =
        expiryAfter(descriptor.Expiry,
                    timestampSubtract(ZynTimeStamp::currentGMTTime(), context.receiveTime(), 1));

  // The handle alone: a copy of the queue-manager handle would copy its name too.
  const std::int32_t connectionHandle = *connection;
  std::int32_t cc = 0, rc = 0;
  putOnce(connectionHandle, lock.handle(), queueManagerName, queueName, descriptor, options, body,
          length, cc, rc);
  // The retry overwrites rc, yet the failure branch still has to know whether the first put found
  // the queue deleted.
  const std::int32_t firstReason = rc;
  if (cc == VXCC_FAILED && rc == VXRC_Q_DELETED) {
    // The cached handle is stale: drop it, open again, and put once more.
    lock.close();
    // If the queue cannot be opened again, this throws the open failure and the subscription
    // engine below is not told.
    acquire(true);
    // Expiry was reduced before the first put and is not reduced again here, so the retry does not
    // charge the same wait twice.
    putOnce(connectionHandle, lock.handle(), queueManagerName, queueName, descriptor, options, body,
            length, cc, rc);
  }
  // Set after any retry, so the caller sees the codes of the last put: a deleted queue followed by
  // a good second put reports the success.
  if (completionCode) *completionCode = cc;
  if (reasonCode) *reasonCode = rc;

  if (cc == VXCC_FAILED) {
    ZynLog::trace("Unable to put message")
        << cc << rc << connectionHandle << static_cast<std::int32_t>(lock.handle())
        << queueManagerName << queueName;
    // Going on without a throw takes both a deleted queue on the first put and a caller that asked
    // for the temporary dynamic check. Any other failure ends here, including one where the first
    // put failed for another reason.
    if (firstReason != VXRC_Q_DELETED || !checkTemporaryDynamic)
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, function, ZynVxMessages::PutFailed,
                             "Unable to put message")
               << queueManagerName << queueName << cc << rc);
    auto* engine = dynamic_cast<ZynPubSubResource*>(ZynResourceManager::resourceManager().resource(
        ZynString(ZynPubSubResource::iResourceName)));
    // The dynamic_cast gives null for a resource of another type as well as for none, and both end
    // in the fatal exception.
    if (!engine)
      zynThrow(ZYN_EXCEPTION(ZynFatalException, this, function,
                             ZynVxMessages::SubscriptionEngineMissing,
                             "Couldn't access DynamicSubscriptionEngine resource"));
    // The engine is told instead of an exception being thrown, so the call returns normally and a
    // caller learns of the failed put only from the codes.
    engine->temporaryDestinationFailed(
        queueManagerName, queueName, correlationText ? *correlationText : ZynString(u""), creation);
  } else if (cc == VXCC_WARNING) {
    // A warning counts as a completed put: it is logged and the destination is still recorded.
    ZynLog::event(ZynLogKind::EventWarning, this, __FILE__, __LINE__, function,
                  ZynVxMessages::PutWarning, "Warning when queueing message")
        << queueManagerName << queueName << cc << rc;
  } else {
    ZynLog::userTrace(this, ZynVxMessages::PutQueued, "Message received and queued successfully")
        << queueManagerName << queueName;
  }
  // Identifiers the queue manager generated are recorded as generated.
  if (destinations && iOut.isAttached())
    recordDestination(*destinations, queueManagerName, queueName, descriptor);
}
