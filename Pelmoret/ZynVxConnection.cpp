/*
 * Works one queue manager connection: opens queues for getting, putting or browsing, keeps the
 * open handles for reuse, and issues the unit-of-work and disconnect calls. A queue request fills
 * in a key, checks the connection, looks the key up in the cache and goes to VXOPEN when nothing
 * is found; the handle is later given back or closed under an equal key. Failures come back as
 * codes inside the returned handle, or as false from the transaction calls. They all work on one
 * queue manager handle object, so a failed connect or a disconnect changes what later calls see.
 */
#include <cstring>

#include "ZynLog.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxManagerInternal.hpp"
#include "ZynVxMessages.hpp"

using ZynVxManagerInternal::beginOptions;
using ZynVxManagerInternal::callDone;
using ZynVxManagerInternal::event;
using ZynVxManagerInternal::failed;
using ZynVxManagerInternal::kEmpty;
using ZynVxManagerInternal::objectDescriptor;
using ZynVxManagerInternal::setNarrow;
using ZynVxManagerInternal::toNameField;

namespace {

// With createFromModel this goes into ObjectName, and the name the caller asked for moves to
// DynamicQName.
constexpr char kModelQueue[] = "SYSTEM.BROKER.MODEL.QUEUE";

// A key's kind is the handle's purpose plus one.
int kindOf(ZynVxQHandle::Type type) {
  // The traces of the overloads that take a key subtract the one again to show the purpose.
  return static_cast<int>(type) + 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZynVxConnection

ZynVxConnection::ZynVxConnection()
    : iCache(this), iQueueManagerName(kEmpty), iThreadId(ZynOsQuery::getThreadId()) {}

// Takes over the handle object passed in: setFailedConnect and vxDisc later overwrite it in place.
// A null one is allowed and reads as not connected.
ZynVxConnection::ZynVxConnection(ZynVxQmgrHandle* queueManager, ZynPersistentResource* resource)
    : iQueueManager(queueManager),
      iCache(this),
      iQueueManagerName(kEmpty),
      iThreadId(ZynOsQuery::getThreadId()) {
  iCache.setOwner(resource);
}

ZynVxConnection::ZynVxConnection(ZynVxQmgrHandle* queueManager, ZynPersistentResource* resource,
                                 const ZynString& queueManagerName, bool fastPath)
    : ZynVxConnection(queueManager, resource) {
  // The name decides which puts count as local and appears in the begin, commit and back-out
  // reports. The other constructors leave it empty.
  iQueueManagerName = queueManagerName;
  iFastPath = fastPath;
}

ZynVxConnection::~ZynVxConnection() = default;

ZynVxQmgrHandle ZynVxConnection::getQMH() const {
  return queueManagerHandle();
}

const ZynVxQmgrHandle& ZynVxConnection::queueManagerHandle() const {
  // One default handle shared by all connections without their own, so that a reference can be
  // returned in that case too.
  static const ZynVxQmgrHandle kNotConnected;
  return iQueueManager ? *iQueueManager : kNotConnected;
}

void ZynVxConnection::setFailedConnect(std::int32_t completionCode, std::int32_t reasonCode) {
  // Written only when the codes change, so that a holder reading the object while its key
  // retries a connect that keeps failing the same way sees no write at all.
  if (iQueueManager && iQueueManager->connReturnCode() == completionCode &&
      iQueueManager->connReasonCode() == reasonCode)
    return;
  // Assigned in place where an object exists, so a reference got earlier from queueManagerHandle
  // stays valid and shows the new codes.
  if (iQueueManager)
    *iQueueManager = ZynVxQmgrHandle(completionCode, reasonCode);
  else
    iQueueManager.reset(new ZynVxQmgrHandle(completionCode, reasonCode));
}

// Widens each byte of the field to one UTF-16 unit without code page conversion, trailing blanks
// included. The result serves as part of a cache key; VXOPEN gets the raw bytes instead.
ZynString ZynVxConnection::alternateUserIdOf(const VXMD& descriptor) {
  char16_t units[sizeof descriptor.UserIdentifier];
  // Through unsigned char, because a signed char would extend its sign: byte 0xE9 has to become
  // 0x00E9, not 0xFFE9.
  for (std::size_t i = 0; i < sizeof descriptor.UserIdentifier; ++i)
    units[i] = static_cast<unsigned char>(descriptor.UserIdentifier[i]);
  return ZynString(units, static_cast<std::int32_t>(sizeof descriptor.UserIdentifier));
}

// The free and close overloads that take names rebuild their key here, and it has to equal the one
// getQueue filled in, or the cache cannot match the entry. For an alternate-user put the id must
// therefore be the full-width text that alternateUserIdOf gives.
ZynVxQueueKey ZynVxConnection::keyOf(const ZynString& queueManagerName, const ZynString& queueName,
                                     ZynVxQHandle::Type type, bool alternateUser,
                                     const ZynString& alternateUserId) {
  // Only a put is opened for an alternate user.
  return ZynVxQueueKey(queueManagerName, queueName, kindOf(type),
                       type == ZynVxQHandle::put && alternateUser, alternateUserId);
}

bool ZynVxConnection::isOwnQueueManager(const ZynString& queueManagerName) const {
  if (queueManagerName == iQueueManagerName) return true;
  for (std::int32_t i = 0; i < queueManagerName.length(); ++i)
    if (queueManagerName[i] != u' ') return false;
  return true;  // empty or all blanks
}

ZynVxQHandle ZynVxConnection::getQueue(const ZynString& queueManagerName,
                                       const ZynString& queueName, ZynVxQHandle::Type type,
                                       bool report, VXMD* descriptor, bool createFromModel,
                                       bool checkTemporaryDynamic, ZynString* expectedCreation,
                                       bool alternateUser) {
  // The key is dropped on return, so callers of this overload give the handle back by names.
  ZynVxQueueKey key;
  return getQueue(queueManagerName, queueName, type, report, descriptor, createFromModel,
                  checkTemporaryDynamic, expectedCreation, alternateUser, key);
}

ZynVxQHandle ZynVxConnection::getQueue(const ZynString& queueManagerName,
                                       const ZynString& queueName, ZynVxQHandle::Type type,
                                       bool report, VXMD* descriptor, bool createFromModel,
                                       bool checkTemporaryDynamic, ZynString* expectedCreation,
                                       bool alternateUser, ZynVxQueueKey& key) {
  ZynTraceScope trace("ZynVxConnection::getQueue", queueManagerName, queueName,
                      static_cast<int>(type), report, static_cast<const void*>(descriptor),
                      createFromModel, checkTemporaryDynamic,
                      static_cast<const void*>(expectedCreation), alternateUser);
  // Only a put is opened with alternate-user authority, which needs the descriptor's user. The
  // key is what the caller gives the handle back with, whatever the outcome.
  const bool alternate = type == ZynVxQHandle::put && alternateUser;
  // Built in place, as keyOf builds it.
  key.assign(queueManagerName, queueName, kindOf(type), alternate,
             alternate && descriptor ? alternateUserIdOf(*descriptor) : ZynString(kEmpty));
  // A reference: a request served from the cache copies nothing.
  const ZynVxQmgrHandle& queueManager = queueManagerHandle();
  std::int32_t completionCode = 0;
  std::int32_t reasonCode = 0;
  // Without a usable connection the request ends here, before the cache is asked. The connection's
  // own codes travel back in the queue handle, and no open failure is logged.
  if (!queueManager.open(&completionCode, &reasonCode))
    return ZynVxQHandle(completionCode, reasonCode);

  std::int32_t options = 0;
  switch (type) {
    case ZynVxQHandle::get:
      // Saving the context lets a later put pass it on: the input node's backout put names its
      // input handle as the context source.
      options = VXOO_INPUT_AS_Q_DEF | VXOO_INQUIRE | VXOO_SAVE_ALL_CONTEXT | VXOO_FAIL_IF_QUIESCING;
      break;
    case ZynVxQHandle::put:
      options = VXOO_OUTPUT | VXOO_SET_ALL_CONTEXT | VXOO_FAIL_IF_QUIESCING;
      break;
    case ZynVxQHandle::browse:
      options = VXOO_BROWSE | VXOO_FAIL_IF_QUIESCING;
      break;
    default:
      event(ZynLogKind::EventError, this, "ZynVxConnection::getQueue",
            ZynVxMessages::UnreachableSwitchDefault, "Unreachable switch default reached")
          << "Invalid queue type";
      // Returned before the lookup, so an unknown purpose neither finds nor leaves a cache entry.
      return ZynVxQHandle(VXCC_FAILED, VXRC_OPTIONS_ERROR);
  }
  // There is no user to open for, and the key was built with an empty id; refusing before the
  // lookup keeps such a key out of the cache.
  if (alternate && !descriptor) return ZynVxQHandle(VXCC_FAILED, VXRC_MD_ERROR);

  const std::int32_t cached = iCache.cleanAndFind(key);
  // -1 is the cache's answer for no entry. A hit reports VXCC_OK without another call to VXOPEN
  // here.
  if (cached != -1) {
    trace.setResult(cached);
    return ZynVxQHandle(cached, VXCC_OK, VXRC_NONE);
  }

  VXOD od = objectDescriptor(VXOT_Q);
  std::int32_t objectHandle = -1;
  // A name longer than its field is refused rather than cut into another object's name.
  completionCode = VXCC_FAILED;
  // VXRC_NONE doubles as the mark that both names fitted. If one did not, VXOPEN is skipped, and
  // the failed completion code set above goes with the name's reason to the common failure path at
  // the end.
  reasonCode = VXRC_NONE;
  if (!toNameField(od.ObjectQMgrName, queueManagerName))
    reasonCode = VXRC_Q_MGR_NAME_ERROR;
  else if (!toNameField(createFromModel ? od.DynamicQName : od.ObjectName, queueName))
    reasonCode = VXRC_OBJECT_NAME_ERROR;
  if (reasonCode == VXRC_NONE) {
    if (createFromModel) setNarrow(od.ObjectName, kModelQueue);
    bool remote = false;
    if (type == ZynVxQHandle::put) {
      // Inquiry is requested for a put to this queue manager, or when the creation time may have
      // to be read. Connected to QM1, a put naming QM2 without that check is opened for output
      // alone and marked remote.
      if (checkTemporaryDynamic || isOwnQueueManager(queueManagerName))
        options |= VXOO_INQUIRE;
      else
        remote = true;
      if (alternate) {
        // Copies as many bytes as the target field holds, so the descriptor's user field must be
        // at least that long.
        std::memcpy(od.AlternateUserId, descriptor->UserIdentifier, sizeof od.AlternateUserId);
        options |= VXOO_ALTERNATE_USER_AUTHORITY;
      }
    }
    VXOPEN(queueManager, &od, options, &objectHandle, &completionCode, &reasonCode);
    if (ZynLog::isDebugTraceActive())
      ZynLog::debug("VXOPEN()") << static_cast<std::int32_t>(queueManager) << objectHandle
                                << options << completionCode << reasonCode << queueManagerName
                                << queueName;
    if (!failed(completionCode)) {
      ZynVxManager* const manager = ZynVxManager::vxManager();
      // A remote put was not opened for inquiry, so its type is set without asking. With no
      // manager object the type is recorded as -1.
      const std::int32_t queueType =
          remote ? VXQT_REMOTE : (manager ? manager->queueType(queueManager, objectHandle) : -1);
      // A queue deleted and created again under the same name opens without error, and the
      // creation time tells the two apart. The comparison needs a non-empty expected time and
      // takes place on a fresh open.
      if (checkTemporaryDynamic && expectedCreation && !expectedCreation->isEmpty()) {
        if (ZynLog::isTraceActive()) ZynLog::trace("Checking temp dynamic queue creation time");
        ZynString creation(u"");
        // If there is no manager, creation stays empty, differs from the non-empty expected time
        // and the queue is refused.
        if (manager) manager->queueCreation(queueManager, objectHandle, creation);
        if (creation != *expectedCreation) {
          if (ZynLog::isTraceActive())
            ZynLog::trace("Temp dynamic queue creation time is not that expected")
                << creation << *expectedCreation;
          std::int32_t closeCode = 0;
          std::int32_t closeReason = 0;
          // This handle is not in the cache yet, so it has to be closed here or it would stay
          // open. The close has its own codes, which are ignored: the caller gets VXRC_Q_DELETED
          // as if the expected queue were gone, and no open failure is logged.
          VXCLOSE(queueManager, &objectHandle, VXCO_NONE, &closeCode, &closeReason);
          return ZynVxQHandle(VXCC_FAILED, VXRC_Q_DELETED);
        }
      }
      // Inserted after the creation check, so a refused queue cannot be found by a later request.
      // From here on the handle is given back or closed through the cache.
      iCache.insert(key, objectHandle, queueType);
      trace.setResult(objectHandle);
      // Carries the codes of the open itself, so a completion that failed() lets through though it
      // is not VXCC_OK is seen on this request; later hits report VXCC_OK.
      return ZynVxQHandle(objectHandle, completionCode, reasonCode);
    }
  }

  if (ZynLog::isTraceActive())
    ZynLog::trace("Unable to open VX queue")
        << completionCode << reasonCode << static_cast<std::int32_t>(queueManager) << objectHandle
        << queueManagerName << queueName;
  // Reached by names that did not fit as well as by failed opens.
  logOpenFailure(queueManagerName, queueName, report, descriptor, checkTemporaryDynamic,
                 completionCode, reasonCode);
  return ZynVxQHandle(completionCode, reasonCode);
}

// With report set, a failure is logged on each call, apart from the two reasons a temporary queue
// check expects. Without report, a null descriptor means silence, since there is no message to
// record the error against; with a descriptor, the first failure for that message is logged and
// repeats are not.
void ZynVxConnection::logOpenFailure(const ZynString& queueManagerName, const ZynString& queueName,
                                     bool report, const VXMD* descriptor,
                                     bool checkTemporaryDynamic, std::int32_t completionCode,
                                     std::int32_t reasonCode) const {
  // A caller checking a temporary dynamic queue expects these and handles them.
  if (checkTemporaryDynamic &&
      (reasonCode == VXRC_Q_DELETED || reasonCode == VXRC_UNKNOWN_OBJECT_NAME))
    return;
  // Without report, once per message: the error list records that this one was logged.
  if (!report && (!descriptor ||
                  ZynVxInputNode::queryMessageEntry(descriptor, ZynVxMessages::QueueOpenFailed)))
    return;
  event(ZynLogKind::EventError, this, "ZynVxConnection::getQueue", ZynVxMessages::QueueOpenFailed,
        "Unable to open VX queue")
      << queueManagerName << queueName << completionCode << reasonCode;
}

void ZynVxConnection::freeQueue(const ZynString& queueManagerName, const ZynString& queueName,
                                ZynVxQHandle::Type type, bool alternateUser,
                                const ZynString& alternateUserId) {
  ZynTraceScope trace("ZynVxConnection::freeQueue", queueManagerName, queueName,
                      static_cast<int>(type));
  // Issues no VXCLOSE here; what becomes of the handle is up to the cache.
  iCache.freed(keyOf(queueManagerName, queueName, type, alternateUser, alternateUserId));
}

// Takes the key that getQueue filled in, which spares rebuilding it and cannot differ from the one
// the handle was cached under.
void ZynVxConnection::freeQueue(const ZynVxQueueKey& key) {
  ZynTraceScope trace("ZynVxConnection::freeQueue", key.queueManagerName(), key.queueName(),
                      key.kind() - 1);
  iCache.freed(key);
}

void ZynVxConnection::closeQueue(const ZynVxQueueKey& key) {
  ZynTraceScope trace("ZynVxConnection::closeQueue", key.queueManagerName(), key.queueName(),
                      key.kind() - 1);
  iCache.close(key);
}

// The names, purpose and alternate user must be those of the getQueue call, as the key is built
// from them anew.
void ZynVxConnection::closeQueue(const ZynString& queueManagerName, const ZynString& queueName,
                                 ZynVxQHandle::Type type, bool alternateUser,
                                 const ZynString& alternateUserId) {
  ZynTraceScope trace("ZynVxConnection::closeQueue", queueManagerName, queueName,
                      static_cast<int>(type));
  iCache.close(keyOf(queueManagerName, queueName, type, alternateUser, alternateUserId));
}

// Like the commit and back-out below, tells the caller just whether the call succeeded; the codes
// go to callDone together with the message to use. The report flag is passed on to it too.
bool ZynVxConnection::vxBegin(bool report) {
  ZynTraceScope trace("ZynVxConnection::vxBegin", report);
  VXBO bo = beginOptions();
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXBEGIN(*this, &bo, &completionCode, &reasonCode);
  const bool done = callDone(
      this,
      {"ZynVxConnection::vxBegin", "VXBEGIN()", ZynLogKind::EventError, ZynVxMessages::BeginFailed,
       "Unable to start coordinated transaction; VXBEGIN failed"},
      report, iQueueManagerName, completionCode, reasonCode);
  trace.setResult(done);
  return done;
}

bool ZynVxConnection::vxCmit(bool report) {
  ZynTraceScope trace("ZynVxConnection::vxCmit", report);
  // Preset to failed, so success depends on VXCMIT storing a good code.
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXCMIT(*this, &completionCode, &reasonCode);
  const bool done =
      callDone(this,
               {"ZynVxConnection::vxCmit", "VXCMIT()", ZynLogKind::EventError,
                ZynVxMessages::CommitFailed, "Unable to issue VXCMIT for QueueManager"},
               report, iQueueManagerName, completionCode, reasonCode);
  trace.setResult(done);
  return done;
}

// Issues VXBACK and nothing more: database work and the count of pending messages are for the
// caller to deal with, as the input node does around its own back-outs.
bool ZynVxConnection::vxBack(bool report) {
  ZynTraceScope trace("ZynVxConnection::vxBack", report);
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXBACK(*this, &completionCode, &reasonCode);
  const bool done =
      callDone(this,
               {"ZynVxConnection::vxBack", "VXBACK()", ZynLogKind::EventError,
                ZynVxMessages::BackoutFailed, "Unable to issue VXBACK for QueueManager"},
               report, iQueueManagerName, completionCode, reasonCode);
  trace.setResult(done);
  return done;
}

// A failure here is given to callDone as a warning, whereas begin, commit and back-out use an
// error.
bool ZynVxConnection::vxDisc(bool report) {
  ZynTraceScope trace("ZynVxConnection::vxDisc", report);
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  // Given the handle itself, so the queue manager can mark it unusable.
  std::int32_t handle = *this;
  VXDISC(&handle, &completionCode, &reasonCode);
  // VXDISC changed the local copy, so it is stored back whatever the outcome, and later calls then
  // use the value it left. The name and connect codes are carried over from the old object;
  // without an object there is nothing to update.
  if (iQueueManager)
    *iQueueManager = ZynVxQmgrHandle(handle, iQueueManager->name(), iQueueManager->connReturnCode(),
                                     iQueueManager->connReasonCode());
  // The name is read from the handle object after its replacement, which works because the name
  // was carried over.
  const bool done =
      callDone(this,
               {"ZynVxConnection::vxDisc", "VXDISC()", ZynLogKind::EventWarning,
                ZynVxMessages::DisconnectFailed, "Error disconnecting from queue manager"},
               report, getQMH().name(), completionCode, reasonCode);
  trace.setResult(done);
  return done;
}
