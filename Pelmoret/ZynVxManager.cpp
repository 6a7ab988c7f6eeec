#include "ZynVxManager.hpp"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynParser.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxMessages.hpp"

namespace {

// Empty text without a body of its own: keys and locks are made on every request.
constexpr ZynConstText kEmpty{u""};

constexpr char kModelQueue[] = "SYSTEM.BROKER.MODEL.QUEUE";

// The text in the local code page into a fixed 48-byte field, NUL-padded. False when it does
// not fit: a longer name must not be cut into the name of another object.
bool toNameField(char (&field)[48], const ZynString& text) {
  const std::string bytes = ZynConverter::createLocalConverter()->fromUnicode(text);
  if (bytes.size() > sizeof field) return false;
  std::memcpy(field, bytes.data(), bytes.size());
  std::memset(field + bytes.size(), 0, sizeof field - bytes.size());
  return true;
}

void setNarrow(char (&field)[48], const char* text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text, std::strlen(text));
}

bool failed(std::int32_t completionCode) {
  return completionCode == VXCC_FAILED || completionCode == VXCC_UNKNOWN;
}

VXOD objectDescriptor(std::int32_t objectType) {
  VXOD od{};
  std::memcpy(od.StrucId, VXOD_STRUC_ID, 4);
  od.Version = VXOD_VERSION_1;
  od.ObjectType = objectType;
  setNarrow(od.DynamicQName, "AVX.*");
  return od;
}

VXBO beginOptions() {
  VXBO bo{};
  std::memcpy(bo.StrucId, VXBO_STRUC_ID, 4);
  bo.Version = VXBO_VERSION_1;
  bo.Options = VXBO_NONE;
  return bo;
}

ZynLogItem event(ZynLogKind kind, const ZynLogSource* source, const char* function,
                 std::uint32_t number, const char* text) {
  return ZynLog::event(kind, source, __FILE__, __LINE__, function, number, text);
}

// What a transaction or disconnect call leaves: its debug line and, when it failed and is to be
// reported, its event item with the queue-manager name and the codes. True when it succeeded.
struct CallItem {
  const char* function;
  const char* call;
  ZynLogKind kind;
  std::uint32_t number;
  const char* text;
};

bool callDone(const ZynLogSource* source, const CallItem& item, bool report,
              const ZynString& queueManagerName, std::int32_t completionCode,
              std::int32_t reasonCode) {
  if (ZynLog::isDebugTraceActive()) ZynLog::debug(item.call) << completionCode << reasonCode;
  if (completionCode == VXCC_OK) return true;
  if (report)
    event(item.kind, source, item.function, item.number, item.text)
        << queueManagerName << completionCode << reasonCode;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZynVxConnection

ZynVxConnection::ZynVxConnection()
    : iCache(this), iQueueManagerName(kEmpty), iThreadId(ZynOsQuery::getThreadId()) {}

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
  iQueueManagerName = queueManagerName;
  iFastPath = fastPath;
}

ZynVxConnection::~ZynVxConnection() = default;

ZynVxConnection::operator std::int32_t() const {
  return iQueueManager ? static_cast<std::int32_t>(*iQueueManager) : -1;
}

ZynVxQmgrHandle ZynVxConnection::getQMH() const {
  return iQueueManager ? *iQueueManager : ZynVxQmgrHandle();
}

void ZynVxConnection::setFailedConnect(std::int32_t completionCode, std::int32_t reasonCode) {
  // Written only when the codes change, so that a holder reading the object while its key
  // retries a connect that keeps failing the same way sees no write at all.
  if (iQueueManager && iQueueManager->connReturnCode() == completionCode &&
      iQueueManager->connReasonCode() == reasonCode)
    return;
  if (iQueueManager)
    *iQueueManager = ZynVxQmgrHandle(completionCode, reasonCode);
  else
    iQueueManager.reset(new ZynVxQmgrHandle(completionCode, reasonCode));
}

ZynString ZynVxConnection::alternateUserIdOf(const VXMD& descriptor) {
  char16_t units[sizeof descriptor.UserIdentifier];
  for (std::size_t i = 0; i < sizeof descriptor.UserIdentifier; ++i)
    units[i] = static_cast<unsigned char>(descriptor.UserIdentifier[i]);
  return ZynString(units, static_cast<std::int32_t>(sizeof descriptor.UserIdentifier));
}

ZynVxQueueKey ZynVxConnection::keyOf(const ZynString& queueManagerName, const ZynString& queueName,
                                     ZynVxQHandle::Type type, bool alternateUser,
                                     const ZynString& alternateUserId) {
  // The kind is the purpose plus one; only a put is opened for an alternate user.
  return ZynVxQueueKey(queueManagerName, queueName, static_cast<int>(type) + 1,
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
  ZynTraceScope trace("ZynVxConnection::getQueue", queueManagerName, queueName,
                      static_cast<int>(type), report, static_cast<const void*>(descriptor),
                      createFromModel, checkTemporaryDynamic,
                      static_cast<const void*>(expectedCreation), alternateUser);
  // A reference: a request served from the cache copies nothing.
  static const ZynVxQmgrHandle kNotConnected;
  const ZynVxQmgrHandle& queueManager = iQueueManager ? *iQueueManager : kNotConnected;
  std::int32_t completionCode = 0;
  std::int32_t reasonCode = 0;
  if (!queueManager.open(&completionCode, &reasonCode))
    return ZynVxQHandle(completionCode, reasonCode);

  std::int32_t options = 0;
  switch (type) {
    case ZynVxQHandle::get:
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
      return ZynVxQHandle(VXCC_FAILED, VXRC_OPTIONS_ERROR);
  }
  // Only a put is opened with alternate-user authority, which needs the descriptor's user.
  const bool alternate = type == ZynVxQHandle::put && alternateUser;
  if (alternate && !descriptor) return ZynVxQHandle(VXCC_FAILED, VXRC_MD_ERROR);

  const ZynVxQueueKey key = keyOf(queueManagerName, queueName, type, alternate,
                                  alternate ? alternateUserIdOf(*descriptor) : ZynString(kEmpty));
  iCache.cleanOldEntries();
  const std::int32_t cached = iCache.find(key);
  if (cached != -1) {
    trace.setResult(cached);
    return ZynVxQHandle(cached, VXCC_OK, VXRC_NONE);
  }

  VXOD od = objectDescriptor(VXOT_Q);
  std::int32_t objectHandle = -1;
  // A name longer than its field is refused rather than cut into another object's name.
  completionCode = VXCC_FAILED;
  reasonCode = VXRC_NONE;
  if (!toNameField(od.ObjectQMgrName, queueManagerName))
    reasonCode = VXRC_Q_MGR_NAME_ERROR;
  else if (!toNameField(createFromModel ? od.DynamicQName : od.ObjectName, queueName))
    reasonCode = VXRC_OBJECT_NAME_ERROR;
  if (reasonCode == VXRC_NONE) {
    if (createFromModel) setNarrow(od.ObjectName, kModelQueue);
    bool remote = false;
    if (type == ZynVxQHandle::put) {
      if (checkTemporaryDynamic || isOwnQueueManager(queueManagerName))
        options |= VXOO_INQUIRE;
      else
        remote = true;
      if (alternate) {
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
      const std::int32_t queueType =
          remote ? VXQT_REMOTE : (manager ? manager->queueType(queueManager, objectHandle) : -1);
      if (checkTemporaryDynamic && expectedCreation && !expectedCreation->isEmpty()) {
        if (ZynLog::isTraceActive()) ZynLog::trace("Checking temp dynamic queue creation time");
        ZynString creation(u"");
        if (manager) manager->queueCreation(queueManager, objectHandle, creation);
        if (creation != *expectedCreation) {
          if (ZynLog::isTraceActive())
            ZynLog::trace("Temp dynamic queue creation time is not that expected")
                << creation << *expectedCreation;
          std::int32_t closeCode = 0;
          std::int32_t closeReason = 0;
          VXCLOSE(queueManager, &objectHandle, VXCO_NONE, &closeCode, &closeReason);
          return ZynVxQHandle(VXCC_FAILED, VXRC_Q_DELETED);
        }
      }
      iCache.insert(key, objectHandle, queueType);
      trace.setResult(objectHandle);
      return ZynVxQHandle(objectHandle, completionCode, reasonCode);
    }
  }

  if (ZynLog::isTraceActive())
    ZynLog::trace("Unable to open VX queue")
        << completionCode << reasonCode << static_cast<std::int32_t>(queueManager) << objectHandle
        << queueManagerName << queueName;
  logOpenFailure(queueManagerName, queueName, report, descriptor, checkTemporaryDynamic,
                 completionCode, reasonCode);
  return ZynVxQHandle(completionCode, reasonCode);
}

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
  iCache.freed(keyOf(queueManagerName, queueName, type, alternateUser, alternateUserId));
}

void ZynVxConnection::closeQueue(const ZynString& queueManagerName, const ZynString& queueName,
                                 ZynVxQHandle::Type type, bool alternateUser,
                                 const ZynString& alternateUserId) {
  ZynTraceScope trace("ZynVxConnection::closeQueue", queueManagerName, queueName,
                      static_cast<int>(type));
  iCache.close(keyOf(queueManagerName, queueName, type, alternateUser, alternateUserId));
}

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

bool ZynVxConnection::vxDisc(bool report) {
  ZynTraceScope trace("ZynVxConnection::vxDisc", report);
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  // Given the handle itself, so the queue manager can mark it unusable.
  std::int32_t handle = *this;
  VXDISC(&handle, &completionCode, &reasonCode);
  if (iQueueManager)
    *iQueueManager = ZynVxQmgrHandle(handle, iQueueManager->name(), iQueueManager->connReturnCode(),
                                     iQueueManager->connReasonCode());
  const bool done =
      callDone(this,
               {"ZynVxConnection::vxDisc", "VXDISC()", ZynLogKind::EventWarning,
                ZynVxMessages::DisconnectFailed, "Error disconnecting from queue manager"},
               report, getQMH().name(), completionCode, reasonCode);
  trace.setResult(done);
  return done;
}

// ---------------------------------------------------------------------------------------------
// ZynVxHandleLock

namespace {

// The calling thread's connection; none before the manager is built.
ZynVxConnection* lockConnection(const ZynString& queueManagerName) {
  ZynVxManager* manager = ZynVxManager::vxManager();
  return manager ? manager->getQueueManager(ZynOsQuery::getThreadId(), false, queueManagerName)
                 : nullptr;
}

}  // namespace

ZynVxHandleLock::ZynVxHandleLock() : iConnection(lockConnection(ZynString(kEmpty))) {}

ZynVxHandleLock::ZynVxHandleLock(ZynString queueManagerName)
    : iConnection(lockConnection(queueManagerName)) {}

ZynVxHandleLock::ZynVxHandleLock(ZynVxConnection* connection) : iConnection(connection) {}

ZynVxHandleLock::ZynVxHandleLock(ZynVxHandleLock&& other) noexcept
    : iReleased(other.iReleased),
      iHandle(other.iHandle),
      iQueueManagerName(std::move(other.iQueueManagerName)),
      iQueueName(std::move(other.iQueueName)),
      iType(other.iType),
      iAlternateUser(other.iAlternateUser),
      iAlternateUserId(std::move(other.iAlternateUserId)),
      iConnection(other.iConnection) {
  other.iReleased = true;
}

ZynVxHandleLock& ZynVxHandleLock::operator=(ZynVxHandleLock&& other) noexcept {
  if (this == &other) return *this;
  if (!iReleased) freeHandle();
  iReleased = other.iReleased;
  iHandle = other.iHandle;
  iQueueManagerName = std::move(other.iQueueManagerName);
  iQueueName = std::move(other.iQueueName);
  iType = other.iType;
  iAlternateUser = other.iAlternateUser;
  iAlternateUserId = std::move(other.iAlternateUserId);
  iConnection = other.iConnection;
  other.iReleased = true;
  return *this;
}

ZynVxHandleLock::~ZynVxHandleLock() {
  if (!iReleased) freeHandle();
}

void ZynVxHandleLock::acquire(const ZynString& queueManagerName, const ZynString& queueName,
                              ZynVxQHandle::Type type, bool report, VXMD* descriptor,
                              bool createFromModel, bool checkTemporaryDynamic,
                              ZynString* expectedCreation, bool alternateUser) {
  const ZynVxQHandle handle =
      iConnection ? iConnection->getQueue(queueManagerName, queueName, type, report, descriptor,
                                          createFromModel, checkTemporaryDynamic, expectedCreation,
                                          alternateUser)
                  : ZynVxQHandle(VXCC_FAILED, VXRC_HCONN_ERROR);
  // Only now: an exception from getQueue leaves the lock as it was.
  iQueueManagerName = queueManagerName;
  iQueueName = queueName;
  iType = type;
  iAlternateUser = alternateUser;
  iAlternateUserId = alternateUser && descriptor ? ZynVxConnection::alternateUserIdOf(*descriptor)
                                                 : ZynString(kEmpty);
  iHandle = handle;
  iReleased = !iHandle.open();
}

void ZynVxHandleLock::acquireForGet(const ZynString& queueName, bool report, VXMD* descriptor,
                                    bool createFromModel) {
  acquire(ZynStartParameters::startParameters().queueManagerName(), queueName, ZynVxQHandle::get,
          report, descriptor, createFromModel, false, nullptr, false);
}

void ZynVxHandleLock::acquireForPut(const ZynString& queueManagerName, const ZynString& queueName,
                                    bool report, VXMD* descriptor, bool createFromModel,
                                    bool checkTemporaryDynamic, ZynString* expectedCreation,
                                    bool alternateUser) {
  acquire(queueManagerName, queueName, ZynVxQHandle::put, report, descriptor, createFromModel,
          checkTemporaryDynamic, expectedCreation, alternateUser);
}

void ZynVxHandleLock::acquireForBrowse(const ZynString& queueName, VXMD* descriptor) {
  acquire(ZynStartParameters::startParameters().queueManagerName(), queueName, ZynVxQHandle::browse,
          false, descriptor, false, false, nullptr, false);
}

void ZynVxHandleLock::freeHandle() {
  if (iConnection)
    iConnection->freeQueue(iQueueManagerName, iQueueName, iType, iAlternateUser, iAlternateUserId);
  iReleased = true;
}

void ZynVxHandleLock::close() {
  if (iConnection)
    iConnection->closeQueue(iQueueManagerName, iQueueName, iType, iAlternateUser, iAlternateUserId);
  iReleased = true;
}

// ---------------------------------------------------------------------------------------------
// ZynVxManager

namespace {

// Connections of other threads that a destroyed manager leaves behind: those threads may still
// hold them, so they are neither disconnected nor deleted, only kept reachable.
std::vector<ZynVxConnection*>& leftBehind() {
  static auto* connections = new std::vector<ZynVxConnection*>();
  return *connections;
}

std::once_flag cleanupRegistration;

}  // namespace

ZynVxManager::ZynVxManager()
    : ZynPersistentResource(ZynString(u"ComKovVXConnectionManager"), true) {
  ZynTraceScope trace("ZynVxManager::ZynVxManager");
  if (iVxManager) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, "ZynVxManager::ZynVxManager",
                           ZynVxMessages::UnreachableSwitchDefault,
                           "Tried to create two vx managers")
             << "Attempt to create two VX manager instances");
  }
  iVxManager = this;
  const ZynStartParameters& parameters = ZynStartParameters::startParameters();
  iQueueManagerName = parameters.queueManagerName();
  if (iQueueManagerName.isNull()) iQueueManagerName = ZynString(kEmpty);
  iFastPath = parameters.fastPath();

  List attributes;
  reportAllAttributes(attributes, false);
  loadAllAttributesFromDatabase(attributes);

  // The trial connect: its one lasting effect is the parser defaults.
  const std::int32_t key = ZynOsQuery::getThreadId();
  getQueueManager(key, false, iQueueManagerName);
  threadCleanupInner(key);

  // threadCleanup reaches whichever manager is current, so once per process is enough.
  std::call_once(cleanupRegistration, [] {
    ZynThreadManager::instance().registerForCleanup(&ZynVxManager::threadCleanup);
  });
}

ZynVxManager::~ZynVxManager() {
  ZynTraceScope trace("ZynVxManager::~ZynVxManager");
  // The library is being unloaded: a host that has not ended its thread clean-ups yet must not
  // run one into this object or the statics going with it.
  if (this == &iLoaded) ZynThreadManager::instance().beginTeardown();
  threadCleanupInner(ZynOsQuery::getThreadId());
  ZynMutex::Guard guard(iMutex);
  for (const auto& entry : iConnections) leftBehind().push_back(entry.second);
  for (auto& entry : iFailedConnections) leftBehind().push_back(entry.second.release());
  iConnections.clear();
  iFailedConnections.clear();
}

ZynVxManager* ZynVxManager::vxManager() {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxManager::vxManager");
  return iVxManager;
}

ZynVxConnection* ZynVxManager::getQueueManager(int threadKey, bool report, ZynString) {
  ZynTraceScope trace("ZynVxManager::getQueueManager", threadKey, report);
  {
    ZynMutex::Guard guard(iMutex);
    const auto found = iConnections.find(threadKey);
    if (found != iConnections.end()) return found->second;
  }

  // Not under the mutex: connecting and inquiring may take a while.
  std::int32_t connectionHandle = -1;
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = VXRC_Q_MGR_NAME_ERROR;
  char name[48];
  if (toNameField(name, iQueueManagerName)) {
    if (iFastPath) {
      VXCNO options{};
      std::memcpy(options.StrucId, VXCNO_STRUC_ID, 4);
      options.Version = VXCNO_VERSION_1;
      options.Options = VXCNO_FASTPATH_BINDING;
      VXCONNX(name, &options, &connectionHandle, &completionCode, &reasonCode);
    } else {
      VXCONN(name, &connectionHandle, &completionCode, &reasonCode);
    }
    if (ZynLog::isDebugTraceActive())
      ZynLog::debug("VXCONN()") << completionCode << reasonCode << connectionHandle;
  }

  if (failed(completionCode)) {
    if (ZynLog::isTraceActive())
      ZynLog::trace("Unable to connect to queue manager")
          << iQueueManagerName << completionCode << reasonCode;
    // 2271 is logged by the reader itself, at its own interval.
    if (report && reasonCode != 2271)
      event(ZynLogKind::EventError, this, "ZynVxManager::getQueueManager",
            ZynVxMessages::ConnectFailed, "Unable to connect to queue manager")
          << iQueueManagerName << completionCode << reasonCode;
    return failedConnection(threadKey, completionCode, reasonCode);
  }

  setParserDefaults(connectionHandle);

  if (ZynLog::isTraceActive())
    ZynLog::trace("Allocating new ZynVxConnection object for this thread") << threadKey;
  auto* connection = new ZynVxConnection(
      new ZynVxQmgrHandle(connectionHandle, iQueueManagerName, completionCode, reasonCode), this,
      iQueueManagerName, iFastPath);
  ZynVxConnection* winner = nullptr;
  {
    ZynMutex::Guard guard(iMutex);
    const auto inserted = iConnections.emplace(threadKey, connection);
    if (inserted.second) return connection;
    winner = inserted.first->second;
  }
  // Another thread connected this key meanwhile: the map's entry stands. Disconnect ours
  // unless the queue manager gave back a handle this thread already held (2002), which
  // belongs to another connection.
  if (reasonCode != VXRC_ALREADY_CONNECTED) connection->vxDisc(false);
  delete connection;
  return winner;
}

ZynVxConnection* ZynVxManager::callingThreadConnection(bool report) {
  return getQueueManager(ZynOsQuery::getThreadId(), report, iQueueManagerName);
}

ZynVxConnection* ZynVxManager::failedConnection(int threadKey, std::int32_t completionCode,
                                                std::int32_t reasonCode) {
  ZynMutex::Guard guard(iMutex);
  std::unique_ptr<ZynVxConnection>& slot = iFailedConnections[threadKey];
  if (slot)
    slot->setFailedConnect(completionCode, reasonCode);
  else
    slot.reset(new ZynVxConnection(new ZynVxQmgrHandle(completionCode, reasonCode), this));
  return slot.get();
}

void ZynVxManager::setParserDefaults(std::int32_t connectionHandle) {
  std::int32_t none = 0;
  ZynParser::iDefaultEncoding.compare_exchange_strong(none, 546);
  if (ZynParser::iDefaultCcsid.load() != 0) return;

  VXOD od = objectDescriptor(VXOT_Q_MGR);
  std::int32_t objectHandle = -1;
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXOPEN(connectionHandle, &od, VXOO_INQUIRE, &objectHandle, &completionCode, &reasonCode);
  if (ZynLog::isDebugTraceActive())
    ZynLog::debug("VXOPEN()") << completionCode << reasonCode << objectHandle;
  if (failed(completionCode)) {
    event(ZynLogKind::EventError, this, "ZynVxManager::getQueueManager",
          ZynVxMessages::QueueManagerOpenFailed, "VXOPEN() failed on queue manager")
        << completionCode << reasonCode << iQueueManagerName;
    return;
  }
  const std::int32_t selector = VXIA_CODED_CHAR_SET_ID;
  std::int32_t ccsid = 0;
  VXINQ(connectionHandle, objectHandle, 1, &selector, 1, &ccsid, 0, nullptr, &completionCode,
        &reasonCode);
  if (ZynLog::isDebugTraceActive()) ZynLog::debug("VXINQ()") << completionCode << reasonCode;
  // Stored whatever the outcome: a failed inquiry leaves 0, so the next connect asks again.
  none = 0;
  ZynParser::iDefaultCcsid.compare_exchange_strong(none, ccsid);
  if (completionCode != VXCC_OK)
    event(ZynLogKind::EventError, this, "ZynVxManager::getQueueManager",
          ZynVxMessages::InquireFailed, "VXINQ() failed")
        << ZynString(kEmpty) << completionCode << reasonCode;
  VXCLOSE(connectionHandle, &objectHandle, VXCO_NONE, &completionCode, &reasonCode);
  if (completionCode != VXCC_OK)
    event(ZynLogKind::EventError, this, "ZynVxManager::getQueueManager",
          ZynVxMessages::QueueManagerCloseFailed, "VXCLOSE() failed for queue manager object")
        << completionCode << reasonCode;
}

void ZynVxManager::threadCleanup(int threadKey) {
  ZynTraceScope trace("ZynVxManager::threadCleanup", threadKey);
  if (ZynVxManager* manager = iVxManager) manager->threadCleanupInner(threadKey);
}

void ZynVxManager::threadCleanupInner(int threadKey) {
  ZynTraceScope trace("ZynVxManager::threadCleanupInner", threadKey);
  ZynMutex::Guard guard(iMutex);
  // The thread is ending: nothing holds its failed-connect object any more.
  iFailedConnections.erase(threadKey);
  const auto found = iConnections.find(threadKey);
  if (found == iConnections.end()) return;
  ZynVxConnection* connection = found->second;

  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXBACK(*connection, &completionCode, &reasonCode);
  callDone(this,
           {"ZynVxManager::threadCleanupInner", "VXBACK()", ZynLogKind::EventError,
            ZynVxMessages::BackoutFailed, "Error on transaction rollback"},
           true, iQueueManagerName, completionCode, reasonCode);
  std::int32_t handle = *connection;
  VXDISC(&handle, &completionCode, &reasonCode);
  callDone(this,
           {"ZynVxManager::threadCleanupInner", "VXDISC()", ZynLogKind::EventWarning,
            ZynVxMessages::DisconnectFailed, "Error disconnecting from queue manager"},
           true, iQueueManagerName, completionCode, reasonCode);

  if (ZynLog::isTraceActive())
    ZynLog::trace("De-allocating ZynVxConnection object for this thread") << threadKey;
  delete connection;
  iConnections.erase(found);
}

void ZynVxManager::reportAllAttributes(List& attributes, bool withValues) const {
  ZynTraceScope trace("ZynVxManager::reportAllAttributes", withValues);
  ZynResource::reportAllAttributes(attributes, withValues);
  for (const ZynConstText* name : {&iQueueCacheMaxSizeName, &iQueueCacheTimeoutName}) {
    const ZynString text(*name);
    attributes.addItem(text, withValues ? getAttribute(text) : ZynString(kEmpty));
  }
}

ZynResource& ZynVxManager::setAttribute(const ZynString& name, const ZynString& value) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxManager::setAttribute", name, value);
  const bool maxSize = name == ZynString(iQueueCacheMaxSizeName);
  if (!maxSize && name != ZynString(iQueueCacheTimeoutName))
    return ZynResource::setAttribute(name, value);
  const std::int32_t number = zynWcsToInt(value);
  const std::int32_t lowest = maxSize ? 10 : 1;
  if (number < lowest) {
    zynThrow(ZYN_EXCEPTION(ZynConfigurationException, this, "ZynVxManager::setAttribute",
                           ZynHostMessages::InvalidAttributeValue, "Invalid attribute value")
             << name << value << (maxSize ? "n >= 10" : "n >= 1"));
  }
  ZynMutex::Guard guard(iMutex);
  (maxSize ? iQueueCacheMaxSize : iQueueCacheTimeout) = number;
  return *this;
}

ZynString ZynVxManager::getAttribute(const ZynString& name) const {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxManager::getAttribute", name);
  if (name == ZynString(iQueueCacheMaxSizeName)) return zynIntToWcs(queueCacheMaxSize());
  if (name == ZynString(iQueueCacheTimeoutName)) return zynIntToWcs(queueCacheTimeout());
  return ZynResource::getAttribute(name);
}

std::int32_t ZynVxManager::queueCacheMaxSize() const {
  ZynMutex::Guard guard(iMutex);
  return iQueueCacheMaxSize;
}

std::int32_t ZynVxManager::queueCacheTimeout() const {
  ZynMutex::Guard guard(iMutex);
  return iQueueCacheTimeout;
}

std::size_t ZynVxManager::connectionCount() const {
  ZynMutex::Guard guard(iMutex);
  return iConnections.size();
}

bool ZynVxManager::commitCurrentTransaction() {
  ZynTraceScope trace("ZynVxManager::commitCurrentTransaction");
  ZynVxConnection* connection = callingThreadConnection(false);
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXCMIT(*connection, &completionCode, &reasonCode);
  const bool done =
      callDone(this,
               {"ZynVxManager::commitCurrentTransaction", "VXCMIT()", ZynLogKind::EventError,
                ZynVxMessages::CommitFailed, "Unable to issue VXCMIT for QueueManager"},
               true, iQueueManagerName, completionCode, reasonCode);
  trace.setResult(done);
  return done;
}

bool ZynVxManager::beginCoordinatedTransaction() {
  ZynTraceScope trace("ZynVxManager::beginCoordinatedTransaction");
  ZynVxConnection* connection = callingThreadConnection(false);
  VXBO bo = beginOptions();
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXBEGIN(*connection, &bo, &completionCode, &reasonCode);
  const bool done = callDone(
      this,
      {"ZynVxManager::beginCoordinatedTransaction", "VXBEGIN()", ZynLogKind::EventError,
       ZynVxMessages::BeginFailed, "Unable to start coordinated transaction; VXBEGIN failed"},
      true, iQueueManagerName, completionCode, reasonCode);
  trace.setResult(done);
  return done;
}

bool ZynVxManager::rollbackCurrentTransaction() {
  ZynTraceScope trace("ZynVxManager::rollbackCurrentTransaction");
  ZynVxConnection* connection = callingThreadConnection(false);
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXBACK(*connection, &completionCode, &reasonCode);
  const bool done =
      callDone(this,
               {"ZynVxManager::rollbackCurrentTransaction", "VXBACK()", ZynLogKind::EventError,
                ZynVxMessages::BackoutFailed, "Unable to issue VXBACK for QueueManager"},
               true, iQueueManagerName, completionCode, reasonCode);
  trace.setResult(done);
  return done;
}

std::int32_t ZynVxManager::vxConnNative(bool report) {
  ZynTraceScope trace("ZynVxManager::vxConnNative", report);
  const std::int32_t handle = callingThreadConnection(report)->getQMH();
  trace.setResult(handle != -1);
  return handle;
}

ZynVxConnection* ZynVxManager::vxConnInternal(bool report) {
  ZynTraceScope trace("ZynVxManager::vxConnInternal", report);
  ZynVxConnection* connection = callingThreadConnection(report);
  trace.setResult(static_cast<std::int32_t>(*connection) != -1);
  return connection;
}

bool ZynVxManager::vxConn(bool report) {
  ZynTraceScope trace("ZynVxManager::vxConn", report);
  const bool connected = static_cast<std::int32_t>(callingThreadConnection(report)->getQMH()) != -1;
  trace.setResult(connected);
  return connected;
}

bool ZynVxManager::queueCreation(std::int32_t connectionHandle, std::int32_t objectHandle,
                                 ZynString& creationTime) {
  ZynTraceScope trace("ZynVxManager::queueCreation", connectionHandle, objectHandle);
  const std::int32_t selectors[2] = {VXCA_CREATION_DATE, VXCA_CREATION_TIME};
  char characters[20] = {};
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXINQ(connectionHandle, objectHandle, 2, selectors, 0, nullptr, sizeof characters, characters,
        &completionCode, &reasonCode);
  if (ZynLog::isDebugTraceActive())
    ZynLog::debug("VXINQ()") << completionCode << reasonCode << connectionHandle << objectHandle;
  const bool found = completionCode == VXCC_OK;
  if (found) {
    creationTime = ZynConverter::createLocalConverter()->toUnicode(
        reinterpret_cast<const std::uint8_t*>(characters), 20, false, u'\0');
    if (ZynLog::isTraceActive()) ZynLog::trace("Temp dynamic queue creation time") << creationTime;
  }
  trace.setResult(found);
  return found;
}

std::int32_t ZynVxManager::queueType(ZynVxQmgrHandle queueManager, std::int32_t objectHandle) {
  const std::int32_t connectionHandle = queueManager;
  ZynTraceScope trace("ZynVxManager::queueType", connectionHandle, objectHandle);
  const std::int32_t selector = VXIA_Q_TYPE;
  std::int32_t type = -1;
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXINQ(connectionHandle, objectHandle, 1, &selector, 1, &type, 0, nullptr, &completionCode,
        &reasonCode);
  if (ZynLog::isDebugTraceActive())
    ZynLog::debug("VXINQ()") << completionCode << reasonCode << connectionHandle << objectHandle;
  trace.setResult(type);
  return type;
}

ZynVxManager::Fresh::Fresh() : iEarlier(iVxManager), iManager(nullptr) {
  iVxManager = nullptr;
  try {
    iManager = new ZynVxManager();
  } catch (...) {
    iVxManager = iEarlier;
    throw;
  }
}

ZynVxManager::Fresh::~Fresh() {
  // Put the earlier one back first, so no clean-up reaches the one being destroyed.
  iVxManager = iEarlier;
  delete iManager;
}

// The library's one manager, built at load after the start parameters have been set.
ZynVxManager ZynVxManager::iLoaded;
