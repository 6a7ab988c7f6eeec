// The output node's reply mode and its dead-letter put, which destination-list mode shares.
#include <cstring>
#include <new>
#include <vector>

#include "ZynAbend.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynParser.hpp"
#include "ZynThreads.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessageContext.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxNodeCommon.hpp"
#include "ZynVxOutputNode.hpp"

namespace {

// Each constant joins a severity to a message number. Only kPutIssued is informational, as it goes
// to the user trace of a put; the others accompany error events or exceptions.
constexpr std::uint32_t kReplyNameUnconvertible = zynMessageNumber(ZynSeverity::Error, 2621);
constexpr std::uint32_t kReplyToQMissing = zynMessageNumber(ZynSeverity::Error, 2642);
constexpr std::uint32_t kManagerMissing = zynMessageNumber(ZynSeverity::Error, 2601);
constexpr std::uint32_t kRethrowing = zynMessageNumber(ZynSeverity::Error, 2230);
constexpr std::uint32_t kQmgrOpenFailed = zynMessageNumber(ZynSeverity::Error, 2609);
constexpr std::uint32_t kInquireFailed = zynMessageNumber(ZynSeverity::Error, 2608);
constexpr std::uint32_t kQmgrCloseFailed = zynMessageNumber(ZynSeverity::Error, 2610);
constexpr std::uint32_t kDeadLetterNameUnconvertible = zynMessageNumber(ZynSeverity::Error, 2640);
constexpr std::uint32_t kDeadLetterOpenFailed = zynMessageNumber(ZynSeverity::Error, 2612);
constexpr std::uint32_t kPutIssued = zynMessageNumber(ZynSeverity::Information, 2638);
constexpr std::uint32_t kDeadLetterPutFailed = zynMessageNumber(ZynSeverity::Error, 2620);

// A 48-byte name as text in the coded character set: trailing blanks dropped, and the name
// ends at its first NUL.
ZynString nameText(const char* bytes, std::int32_t ccsid) {
  // One unit more than the 48 input bytes leaves room for a terminator when a name fills the whole
  // field with single-byte characters.
  char16_t units[49];
  ZynConverter::setCodepage(ccsid, 0)->toUnicodeAtMost(
      units, 49, reinterpret_cast<const std::uint8_t*>(bytes), 48, true, u' ');
  return ZynString(units);
}

}  // namespace

// Searches the reply folders of the local environment for the pub/sub reply setting. If a folder
// is absent or has no children, the constructor returns early and the flag keeps its initial
// value.
ZynVxOutputNode::ReplyOptions::ReplyOptions(const ZynNamedLogSource* owner,
                                            const ZynMessage& localEnvironment) {
  setOwner(owner);
  ZynTraceScope trace("ZynVxOutputNode::ReplyOptions::ReplyOptions");
  using Names = ZynVxConstants::DistributionList;
  ZynMessage::ReadCursor cursor(localEnvironment);
  if (!cursor.moveToChild(ZynPath(Names::replyFolder)) ||
      !cursor.moveToChild(ZynPath(Names::vxReplyFolder)) || !cursor.moveToFirstChild())
    return;
  // Siblings are scanned to the end and the flag is only ever set, so one matching child is enough
  // and a later child with another value does not clear it.
  do {
    if (cursor.isName(ZynString(Names::pubSubReply)) &&
        cursor.value().valueAsCharacter() == ZynString(Names::PubSubReply::stringTrue))
      iPubSubReply = true;
  } while (cursor.moveToNextSibling());
}

ZynVxOutputNode::ReplyOptions::~ReplyOptions() = default;

// Chooses the syncpoint option for the dead-letter put. Automatic mode follows the transactional
// argument, TransactionYes ignores it, and any other mode gives no syncpoint.
std::int32_t ZynVxOutputNode::fallbackSyncpoint(bool transactional) const {
  const bool syncpoint = iTransactionMode == TransactionYes ||
                         (iTransactionMode == TransactionAutomatic && transactional);
  return syncpoint ? VXPMO_SYNCPOINT : VXPMO_NO_SYNCPOINT;
}

// Builds a reply descriptor from the request and puts the body on the request's reply-to queue. If
// that fails and the local environment marks a pub/sub reply, the message goes to the dead-letter
// queue instead. The request pointer is dereferenced at once and must not be null.
void ZynVxOutputNode::handleReplyMessage(const ZynMessage&, const ZynMessageContext& context,
                                         const VXMD* request, const std::uint8_t* body,
                                         std::int32_t length, const ZynMessage& localEnvironment,
                                         ZynMessage::WriteCursor* destinations,
                                         bool transactional) const {
  static const char* const function = "ZynVxOutputNode::handleReplyMessage";
  ZynTraceScope trace(function, length, transactional);
  const VXMD& r = *request;
  // Starting from the node's initial descriptor gives a defined value to the fields that are not
  // set below.
  VXMD reply = iInitialMessageDescriptor;

  ZynString replyQMgr, replyQ;
  // The conversion sits outside the later try block, so a name that cannot be converted is thrown
  // to the caller and does not lead to a dead-letter put.
  try {
    replyQMgr = nameText(r.ReplyToQMgr, ZynParser::iDefaultCcsid.load());
    replyQ = nameText(r.ReplyToQ, ZynParser::iDefaultCcsid.load());
  } catch (const ZynConversionException&) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, function, kReplyNameUnconvertible,
                           "Unconvertable reply to queue manager or queue name")
             << ZynString(u""));
  }

  // Clears the reply's own report options. The tests below read r.Report, so the request's choices
  // still take effect.
  reply.Report = 0;
  reply.MsgType = r.MsgType == VXMT_REQUEST ? VXMT_REPLY : VXMT_DATAGRAM;
  // With the other context settings the reply keeps the user identifier from the initial
  // descriptor.
  if (iMessageContext == ContextPassAll || iMessageContext == ContextPassIdentity ||
      iMessageContext == ContextDefault)
    std::memcpy(reply.UserIdentifier, r.UserIdentifier, sizeof reply.UserIdentifier);
  std::memcpy(reply.Format, r.Format, sizeof reply.Format);
  // By default the reply is correlated by the request's message identifier. For a request with
  // MsgId A and CorrelId B, the reply gets CorrelId A and an empty MsgId; with both pass options
  // set it gets CorrelId B and MsgId A.
  std::memcpy(reply.CorrelId, (r.Report & VXRO_PASS_CORREL_ID) ? r.CorrelId : r.MsgId,
              sizeof reply.CorrelId);
  if (r.Report & VXRO_PASS_MSG_ID)
    std::memcpy(reply.MsgId, r.MsgId, sizeof reply.MsgId);
  else
    std::memcpy(reply.MsgId, VXMI_NONE, sizeof reply.MsgId);
  reply.Priority = r.Priority;
  // Copied in full, because putMessage takes off the time since the request was received. Doing it
  // here too would charge that time twice.
  reply.Expiry = r.Expiry;
  reply.Persistence = r.Persistence;
  reply.CodedCharSetId = r.CodedCharSetId;
  reply.Encoding = r.Encoding;
  reply.PutApplType = VUZA_BROKER;
  ZynVxNodeCommon::blankPadded(reply.PutApplName, sizeof reply.PutApplName, iPutApplName);
  setPutTimeStamp(reply);

  try {
    // Thrown inside the try block on purpose of flow: a missing reply queue takes the same path as
    // a failed put and can still reach the dead-letter queue.
    if (replyQ.isEmpty())
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, function, kReplyToQMissing,
                             "ReplyToQ name not specified"));
    VXPMO options = vxpmoDefault();
    // A reply carries the broker's context whatever the node's message context says.
    setPutOptions(context, reply, &options, transactional, iTransactionMode, iNewMsgId,
                  iNewCorrelId, ContextSetAll, iSegmentationAllowed, iPersistenceMode);
    // The temporary dynamic check is off, so a failed put always comes back as an exception and
    // never goes to the subscription engine. That is why the code pointers can be null.
    putMessage(destinations, context, replyQMgr, replyQ, reply, &options, body, length, false,
               nullptr, false, nullptr, nullptr, nullptr);
  } catch (const ZynRecoverableException& caught) {
    const ReplyOptions replyOptions(this, localEnvironment);
    // Without the pub/sub setting the original exception goes on unchanged to the caller.
    if (!replyOptions.pubSubReply()) throw;
    // Fresh options are used because those of the failed put were set up for ContextSetAll and the
    // reply queue. Only the syncpoint choice is worked out again.
    VXPMO options = vxpmoDefault();
    options.Options = fallbackSyncpoint(transactional);
    ZynVxConnection* connection = connectionFor(context);
    if (!connection)
      zynThrow(ZYN_EXCEPTION(ZynFatalException, this, function, kManagerMissing,
                             "Failed to locate VX manager"));
    // A true result means the dead-letter put failed too, and the first exception is then thrown
    // on inside a new one. A false result ends the catch block normally, so the caller sees no
    // error.
    if (putToDLQ(connection, ZynStartParameters::startParameters().queueManagerName(), replyQ,
                 reply, &options, body, length, 0))
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, function, kRethrowing,
                             "Caught exception and rethrowing")
               << caught);
  }
}

// Opens the queue manager object, asks for the dead-letter queue name and its character set, and
// closes it again. An empty result means that the name is unavailable or blank. The two output
// arguments are written only when the whole inquiry and the conversion succeed.
ZynString ZynVxOutputNode::getDLQName(ZynVxConnection* connection, ZynString& name,
                                      std::int32_t* ccsid) const {
  static const char* const function = "ZynVxOutputNode::getDLQName";
  ZynTraceScope trace(function);
  const std::int32_t hconn = *connection;
  VXOD od = ZynVxNodeCommon::objectDescriptor(VXOT_Q_MGR, nullptr);
  std::int32_t handle = -1, cc = 0, rc = 0;
  VXOPEN(hconn, &od, VXOO_INQUIRE, &handle, &cc, &rc);
  ZynLog::debug("VXOPEN()") << cc << rc << hconn << handle;
  // Nothing was opened on this path, so it returns without a close.
  if (cc == VXCC_FAILED || cc == -1) {
    ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__, function, kQmgrOpenFailed,
                  "VXOPEN() failed on queue manager")
        << cc << rc << connection->getQMH().name();
    return ZynString(u"");
  }
  const std::int32_t selectors[2] = {VXCA_DEAD_LETTER_Q_NAME, VXIA_CODED_CHAR_SET_ID};
  std::int32_t inquiredCcsid = 0;
  // The inquiry is given one byte more than the name's 48 characters.
  char inquired[49] = {};
  // The third argument counts the selectors and the fifth the integer results: one of the two
  // selectors yields an integer, the other fills the character buffer.
  VXINQ(hconn, handle, 2, selectors, 1, &inquiredCcsid, sizeof inquired, inquired, &cc, &rc);
  ZynLog::debug("VXINQ()") << cc << rc << hconn << handle;
  if (cc != VXCC_OK) {
    ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__, function, kInquireFailed,
                  "VXINQ() failed")
        << ZynString(u"") << cc << rc;
    // The handle has to be closed here because this path returns before the normal close. The
    // inquiry's codes are logged first, as VXCLOSE overwrites them.
    VXCLOSE(hconn, &handle, VXCO_NONE, &cc, &rc);
    ZynLog::debug("VXCLOSE()") << cc << rc << hconn;
    return ZynString(u"");
  }
  VXCLOSE(hconn, &handle, VXCO_NONE, &cc, &rc);
  ZynLog::debug("VXCLOSE()") << cc << rc << hconn;
  // A failed close is only logged, since the name has already been read and can still be used.
  if (cc != VXCC_OK)
    ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__, function, kQmgrCloseFailed,
                  "VXCLOSE() failed for queue manager object")
        << cc << rc;
  ZynString text;
  try {
    // The name is decoded with the character set from the same inquiry, not with the parser's
    // default one used for reply names.
    text = nameText(inquired, inquiredCcsid);
  } catch (const ZynRecoverableException& caught) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, function, kDeadLetterNameUnconvertible,
                           "Unconvertable dead letter queue name")
             << caught);
  }
  name = text;
  if (ccsid) *ccsid = inquiredCcsid;
  return text;
}

// Puts the message on the dead-letter queue behind a dead-letter header. The result is true on
// failure and false on success, so callers must not read it as a success flag. The descriptor is
// handed to markDeadLetter, so it should not be reused as that of the original message.
bool ZynVxOutputNode::putToDLQ(ZynVxConnection* connection, ZynString queueManagerName,
                               ZynString queueName, VXMD& descriptor, VXPMO* options,
                               const std::uint8_t* body, std::int32_t length,
                               std::int32_t reason) const {
  static const char* const function = "ZynVxOutputNode::putToDLQ";
  ZynTraceScope trace(function, queueManagerName, queueName, reason);
  // The handle is borrowed from the connection the put goes on, never another thread's.
  ZynVxHandleLock lock(connection);
  ZynString deadLetterQueue;
  std::int32_t ccsid = 0;
  // With no queue name there is nowhere to put the message, and the caller is told of a failure.
  if (getDLQName(connection, deadLetterQueue, &ccsid).isEmpty()) return true;
  lock.acquireForPut(queueManagerName, deadLetterQueue, true, nullptr, false, false, nullptr,
                     false);
  std::int32_t cc = 0, rc = 0;
  if (!lock.handle().open(&cc, &rc)) {
    ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__, function, kDeadLetterOpenFailed,
                  "Failed to open dead letter queue")
        << queueManagerName << deadLetterQueue << cc << rc;
    return true;
  }
  std::vector<std::uint8_t> block;
  try {
    // Header and body must lie in one block because VXPUT takes a single buffer. A body of 100
    // bytes needs sizeof(VXDLH) + 100.
    block.resize(sizeof(VXDLH) + static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    ZynAbend::logSystemErrorAndTerminateProcess(__FILE__, __LINE__, function, "new failed");
  }
  // The header is written before markDeadLetter gets the descriptor, so it is built from the
  // message's own values. Swapping the two calls would let it see the marked ones.
  ZynVxNodeCommon::writeDeadLetterHeader(*reinterpret_cast<VXDLH*>(block.data()), descriptor,
                                         reason, queueName, queueManagerName, ccsid);
  ZynVxNodeCommon::markDeadLetter(descriptor);
  // The test keeps memcpy from being called with a null body when the message is empty; the block
  // then holds the header alone.
  if (length > 0) std::memcpy(block.data() + sizeof(VXDLH), body, static_cast<std::size_t>(length));
  const std::int32_t hconn = *connection;
  VXPUT(hconn, lock.handle(), &descriptor, options, static_cast<std::int32_t>(block.size()),
        block.data(), &cc, &rc);
  ZynLog::debug("VXPUT()") << cc << rc << hconn << static_cast<std::int32_t>(lock.handle());
  if (ZynLog::isUserTraceActive())
    ZynLog::userTrace(this, kPutIssued, "VXPUT issued to put message to the dead letter queue")
        << queueManagerName << deadLetterQueue << cc << rc;
  // Anything but VXCC_OK counts as failure, so a warning also returns true, unlike in putMessage,
  // where a warning is accepted.
  if (cc != VXCC_OK) {
    ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__, function, kDeadLetterPutFailed,
                  "Failed to put message to DLQ")
        << queueManagerName << deadLetterQueue << cc << rc;
    return true;
  }
  return false;
}
