// The connection manager's queue administration for the host: whether a user may put to a
// queue, whether a queue is temporary dynamic or still exists, and creating and deleting
// permanent dynamic queues. Each request works on a connection of its own and closes every
// handle it opens, whatever way it leaves; none touches the per-thread connections or caches.
#include <cstring>
#include <initializer_list>
#include <string>

#include "ZynLog.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxManagerInternal.hpp"
#include "ZynVxMessages.hpp"

using ZynVxManagerInternal::event;
using ZynVxManagerInternal::failed;
using ZynVxManagerInternal::objectDescriptor;
using ZynVxManagerInternal::readHexPairs;
using ZynVxManagerInternal::toNameField;

namespace {

// What the connection of a request treats as no connection, and what it writes then.
struct ConnectRule {
  const char* function;
  std::initializer_list<std::int32_t> quietReasons;  // a failed connect that writes nothing
  bool anyWarningConnects;  // completion code 1 counts as connected whatever the reason
  // The first insert of WOX2641 for a failed disconnect; none for the queue creation requests.
  const ZynString* disconnectName;
};

// A connection of the request's own, made on the calling thread for the queue manager of the
// start parameters. A connection the thread held already (2002) is used and stays; any other
// that the connect made is ended by end, or on the way out when an exception passes.
class OwnConnection {
 public:
  OwnConnection(const ZynVxManager* manager, const ZynString& queueManagerName,
                const ConnectRule& rule)
      : iManager(manager), iRule(rule) {
    char name[48];
    if (toNameField(name, queueManagerName)) {
      VXCONN(name, &iHandle, &iCompletionCode, &iReasonCode);
    } else {
      iReasonCode = VXRC_Q_MGR_NAME_ERROR;
    }
    if (ZynLog::isDebugTraceActive())
      ZynLog::debug("VXCONN()") << iCompletionCode << iReasonCode << iHandle;
    const bool warning = iCompletionCode == VXCC_WARNING;
    iConnected = iCompletionCode == VXCC_OK ||
                 (warning && (iReasonCode == VXRC_ALREADY_CONNECTED || rule.anyWarningConnects));
    // Even a connect the request does not count as one is ended, unless it was the thread's own.
    iOwned = !failed(iCompletionCode) && iReasonCode != VXRC_ALREADY_CONNECTED;
    if (iConnected) return;
    for (std::int32_t quiet : rule.quietReasons)
      if (iReasonCode == quiet) return;
    event(ZynLogKind::EventError, manager, rule.function, ZynVxMessages::ConnectFailed,
          "Failed to connect to queue manager")
        << queueManagerName << iCompletionCode << iReasonCode;
  }
  OwnConnection(const OwnConnection&) = delete;
  OwnConnection& operator=(const OwnConnection&) = delete;
  ~OwnConnection() { end(); }

  bool connected() const { return iConnected; }
  std::int32_t handle() const { return iHandle; }

  // Disconnects a connection the request made, once; a failure writes WOX2641.
  void end() {
    if (!iOwned) return;
    iOwned = false;
    std::int32_t completionCode = VXCC_FAILED;
    std::int32_t reasonCode = VXRC_NONE;
    VXDISC(&iHandle, &completionCode, &reasonCode);
    if (ZynLog::isDebugTraceActive())
      ZynLog::debug("VXDISC()") << completionCode << reasonCode << iHandle;
    if (completionCode == VXCC_OK) return;
    ZynLogItem item =
        event(ZynLogKind::EventWarning, iManager, iRule.function, ZynVxMessages::DisconnectFailed,
              "Error disconnecting from queue manager");
    if (iRule.disconnectName) item << *iRule.disconnectName;
    item << completionCode << reasonCode;
  }

 private:
  const ZynVxManager* iManager;
  ConnectRule iRule;
  std::int32_t iHandle = -1;
  std::int32_t iCompletionCode = VXCC_FAILED;
  std::int32_t iReasonCode = VXRC_NONE;
  bool iConnected = false;
  bool iOwned = false;
};

// A name in a fixed field as the queue manager reads it: up to its first NUL, without trailing
// blanks.
template <std::size_t N>
std::string fieldName(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  while (length > 0 && field[length - 1] == ' ') --length;
  return std::string(field, length);
}

// An object handle the request opened; on the way out, unless a close of the request's own
// succeeded first, it is discarded.
//
// Opening a model queue makes a dynamic queue, which the queue manager names in the descriptor's
// ObjectName; any other open leaves that name as it was given. A queue that the open made is the
// request's alone: discarding the handle deletes it, so that a request that only asks about a
// name leaves no queue behind.
class OwnHandle {
 public:
  explicit OwnHandle(std::int32_t connection) : iConnection(connection) {}
  OwnHandle(const OwnHandle&) = delete;
  OwnHandle& operator=(const OwnHandle&) = delete;
  ~OwnHandle() {
    std::int32_t completionCode = VXCC_OK;
    std::int32_t reasonCode = VXRC_NONE;
    discard(completionCode, reasonCode);
  }

  // Opens with the descriptor; a handle still open is discarded first. True on success.
  bool open(VXOD& descriptor, std::int32_t options, std::int32_t& completionCode,
            std::int32_t& reasonCode, const ZynString& queueName) {
    std::int32_t ignored = 0;
    discard(ignored, ignored);
    const std::string asked = fieldName(descriptor.ObjectName);
    VXOPEN(iConnection, &descriptor, options, &iObject, &completionCode, &reasonCode);
    if (ZynLog::isDebugTraceActive())
      ZynLog::debug("VXOPEN()") << completionCode << reasonCode << iConnection << iObject << options
                                << queueName;
    if (failed(completionCode)) iObject = -1;
    iMade.clear();
    if (iObject != -1 && fieldName(descriptor.ObjectName) != asked)
      iMade = fieldName(descriptor.ObjectName);
    return iObject != -1;
  }

  // Closes with the options; nothing happens when no handle is open (the codes stay).
  void close(std::int32_t options, std::int32_t& completionCode, std::int32_t& reasonCode) {
    if (iObject == -1) return;
    VXCLOSE(iConnection, &iObject, options, &completionCode, &reasonCode);
    if (ZynLog::isDebugTraceActive())
      ZynLog::debug("VXCLOSE()") << completionCode << reasonCode << iConnection << iObject
                                 << options;
    // A close that failed leaves the handle open for the close on the way out.
    if (completionCode == VXCC_OK) {
      iObject = -1;
      iMade.clear();
    }
  }

  // Closes keeping nothing the open made: a dynamic queue it made goes, with its messages.
  void discard(std::int32_t& completionCode, std::int32_t& reasonCode) {
    close(iMade.empty() ? VXCO_NONE : VXCO_DELETE_PURGE, completionCode, reasonCode);
  }

  std::int32_t connection() const { return iConnection; }
  std::int32_t object() const { return iObject; }
  // True when the open made a dynamic queue: the name opened was a model's.
  bool made() const { return !iMade.empty(); }
  // The name of the dynamic queue the open made; empty when it made none.
  const std::string& madeName() const { return iMade; }

 private:
  std::int32_t iConnection;
  std::int32_t iObject = -1;
  std::string iMade;
};

// The queue's definition type, -1 when the inquiry fails; a failure with a reason other than
// 2068 writes WOX2608 when asked to.
std::int32_t definitionType(const ZynVxManager* manager, const char* function,
                            const OwnHandle& handle, const ZynString& queueName, bool report) {
  const std::int32_t selector = VXIA_DEFINITION_TYPE;
  std::int32_t type = -1;
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = VXRC_NONE;
  VXINQ(handle.connection(), handle.object(), 1, &selector, 1, &type, 0, nullptr, &completionCode,
        &reasonCode);
  if (ZynLog::isDebugTraceActive())
    ZynLog::debug("VXINQ()") << completionCode << reasonCode << handle.connection()
                             << handle.object();
  if (completionCode == VXCC_OK) return type;
  if (report && reasonCode != VXRC_SELECTOR_NOT_FOR_TYPE)
    event(ZynLogKind::EventError, manager, function, ZynVxMessages::InquireFailed, "VXINQ() failed")
        << queueName << completionCode << reasonCode;
  return -1;
}

// The descriptor of a queue on a queue manager; false when a name does not fit its field, with
// the reason code the queue manager would give.
bool queueDescriptor(VXOD& descriptor, const ZynString& queueManagerName,
                     const ZynString& queueName, std::int32_t& reasonCode) {
  descriptor = objectDescriptor(VXOT_Q);
  if (!toNameField(descriptor.ObjectQMgrName, queueManagerName)) {
    reasonCode = VXRC_Q_MGR_NAME_ERROR;
    return false;
  }
  if (!toNameField(descriptor.ObjectName, queueName)) {
    reasonCode = VXRC_OBJECT_NAME_ERROR;
    return false;
  }
  return true;
}

bool blank(const ZynString& text) {
  for (std::int32_t i = 0; i < text.length(); ++i)
    if (text[i] != u' ') return false;
  return true;
}

// The alternate security identifier of an accounting-token text: a Windows security identifier
// whose 6-byte identifier authority the token leaves out, put back as the NT authority.
void alternateSecurityId(const ZynString& accountingToken, std::uint8_t (&identifier)[40]) {
  std::uint8_t token[32];
  readHexPairs(accountingToken, token);
  std::memset(identifier, 0, sizeof identifier);
  const int length = token[0];
  if (token[31] != VOZIZU_NT_SECURITY_ID || length < 3 || length > 30) return;
  identifier[0] = static_cast<std::uint8_t>(length + 7);  // the bytes that follow
  identifier[1] = VXSIDT_NT_SECURITY_ID;
  identifier[2] = token[1];
  identifier[3] = token[2];
  identifier[9] = 5;
  std::memcpy(identifier + 10, token + 3, static_cast<std::size_t>(length - 2));
}

}  // namespace

ZynVxManager::AuthState ZynVxManager::isUserAuthorizedToPutToQ(const ZynString& queueManagerName,
                                                               const ZynString& queueName,
                                                               const ZynString& userId,
                                                               const ZynString& accountingToken,
                                                               ZynString& creationTime) {
  static const char* const function = "ZynVxManager::isUserAuthorizedToPutToQ";
  ZynTraceScope trace(function, queueManagerName, queueName, userId, accountingToken, creationTime);
  creationTime = ZynString(u"");
  AuthState result = undetermined;
  OwnConnection connection(
      this, iQueueManagerName,
      {function, {VXRC_Q_MGR_NAME_ERROR, VXRC_Q_MGR_NOT_AVAILABLE}, false, &queueManagerName});
  if (!connection.connected()) {
    trace.setResult(static_cast<int>(result));
    return result;
  }
  {
    VXOD od;
    std::int32_t completionCode = VXCC_FAILED;
    std::int32_t reasonCode = VXRC_NONE;
    bool described = queueDescriptor(od, queueManagerName, queueName, reasonCode);
    // No user, or one longer than the queue manager's field, is no user the queue manager could
    // check: cut, it would name another.
    if (described && (blank(userId) || !toNameField(od.AlternateUserId, userId))) {
      result = notAuthorized;
      trace.setResult(static_cast<int>(result));
      return result;
    }
    // Version 3 carries the security identifier, so the queue manager checks it with the user.
    od.Version = VXOD_VERSION_3;
    alternateSecurityId(accountingToken, od.AlternateSecurityId);
    OwnHandle handle(connection.handle());
    constexpr std::int32_t withInquire = VXOO_OUTPUT | VXOO_INQUIRE | VXOO_ALTERNATE_USER_AUTHORITY;
    constexpr std::int32_t withoutInquire = VXOO_OUTPUT | VXOO_ALTERNATE_USER_AUTHORITY;
    bool opened = described && handle.open(od, withInquire, completionCode, reasonCode, queueName);
    if (opened) {
      result = authorized;
      // A model's name answers for the model, which is no temporary dynamic queue, not for the
      // queue the open made of it.
      if (!handle.made() &&
          definitionType(this, function, handle, queueName, true) == VXQDT_TEMPORARY_DYNAMIC)
        queueCreation(connection.handle(), handle.object(), creationTime);
      handle.discard(completionCode, reasonCode);
    } else if (described && reasonCode == VXRC_OPTION_NOT_VALID_FOR_TYPE) {
      // A queue that cannot be opened for inquiry: asked again without it.
      opened = handle.open(od, withoutInquire, completionCode, reasonCode, queueName);
      if (opened) {
        result = authorized;
        handle.discard(completionCode, reasonCode);
      }
    }
    if (!opened) {
      switch (reasonCode) {
        case VXRC_NOT_AUTHORIZED:
          result = notAuthorized;
          break;
        case VXRC_UNKNOWN_REMOTE_Q_MGR:
          result = undetermined;
          break;
        case VXRC_UNKNOWN_OBJECT_NAME:
          result = openFailed;
          break;
        default:
          result = openFailed;
          event(ZynLogKind::EventError, this, function, ZynVxMessages::QueueOpenFailed,
                "Failed to open VX queue")
              << queueManagerName << queueName << completionCode << reasonCode;
      }
    }
  }
  connection.end();
  trace.setResult(static_cast<int>(result));
  return result;
}

bool ZynVxManager::isTemporaryDynamicQ(const ZynString& queueManagerName,
                                       const ZynString& queueName, ZynString& creationTime) {
  static const char* const function = "ZynVxManager::isTemporaryDynamicQ";
  ZynTraceScope trace(function, queueManagerName, queueName, creationTime);
  creationTime = ZynString(u"");
  bool result = false;
  OwnConnection connection(
      this, iQueueManagerName,
      {function, {VXRC_Q_MGR_NAME_ERROR, VXRC_Q_MGR_NOT_AVAILABLE}, false, &queueManagerName});
  if (connection.connected()) {
    VXOD od;
    std::int32_t completionCode = VXCC_FAILED;
    std::int32_t reasonCode = VXRC_NONE;
    OwnHandle handle(connection.handle());
    if (queueDescriptor(od, queueManagerName, queueName, reasonCode) &&
        handle.open(od, VXOO_OUTPUT | VXOO_INQUIRE, completionCode, reasonCode, queueName)) {
      // A model is no temporary dynamic queue, whatever the queue the open made of it is.
      if (!handle.made() &&
          definitionType(this, function, handle, queueName, true) == VXQDT_TEMPORARY_DYNAMIC)
        result = queueCreation(connection.handle(), handle.object(), creationTime);
      handle.discard(completionCode, reasonCode);
    }
  }
  connection.end();
  trace.setResult(result);
  return result;
}

bool ZynVxManager::queueExist(const ZynString& queueManagerName, const ZynString& queueName,
                              const ZynString* expectedCreation) {
  static const char* const function = "ZynVxManager::queueExist";
  ZynTraceScope trace(function, queueManagerName, queueName);
  bool result = false;
  OwnConnection connection(this, iQueueManagerName,
                           {function, {VXRC_Q_MGR_NOT_AVAILABLE}, true, &queueManagerName});
  if (connection.connected()) {
    VXOD od;
    std::int32_t completionCode = VXCC_FAILED;
    std::int32_t reasonCode = VXRC_NONE;
    OwnHandle handle(connection.handle());
    const std::int32_t options = expectedCreation ? VXOO_OUTPUT | VXOO_INQUIRE : VXOO_OUTPUT;
    if (queueDescriptor(od, queueManagerName, queueName, reasonCode) &&
        handle.open(od, options, completionCode, reasonCode, queueName)) {
      result = true;
      // A model exists; the creation time the open could read is that of the queue it made, not
      // the model's, so it is read as none.
      ZynString creation(u"");
      if (expectedCreation && !handle.made() &&
          queueCreation(connection.handle(), handle.object(), creation))
        result = creation == *expectedCreation;
      handle.discard(completionCode, reasonCode);
    } else if (completionCode != VXCC_FAILED || reasonCode != VXRC_UNKNOWN_OBJECT_NAME) {
      event(ZynLogKind::EventError, this, function, ZynVxMessages::QueueOpenFailed,
            "Failed to open VX queue")
          << queueManagerName << queueName << completionCode << reasonCode;
    }
  }
  connection.end();
  trace.setResult(result);
  return result;
}

ZynVxManager::PDQCreation ZynVxManager::queueCreatePDQ(const ZynString& modelQueueName,
                                                       const ZynString& queueName, bool replace) {
  static const char* const function = "ZynVxManager::queueCreatePDQ";
  ZynTraceScope trace(function, modelQueueName, queueName);
  PDQCreation result = creationFailed;
  OwnConnection connection(
      this, iQueueManagerName,
      {function, {VXRC_Q_MGR_NAME_ERROR, VXRC_Q_MGR_NOT_AVAILABLE}, false, nullptr});
  if (!connection.connected()) {
    result = connectFailed;
    trace.setResult(static_cast<int>(result));
    return result;
  }
  // The codes of the call that failed.
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = VXRC_NONE;
  {
    OwnHandle handle(connection.handle());
    VXOD od = objectDescriptor(VXOT_Q);
    // Opening the model for inquire makes the queue manager create the queue, of the kind the
    // model defines. Created only when the open made the queue of the name asked for, and one
    // that lasts: an object that is not a model opens as it is, a name the queue manager makes
    // up is another queue, and a temporary one would go with the handle. Whatever else the open
    // made is deleted again.
    auto create = [&] {
      if (!handle.open(od, VXOO_INQUIRE, completionCode, reasonCode, queueName)) return false;
      if (handle.madeName() == fieldName(od.DynamicQName) &&
          definitionType(this, function, handle, queueName, false) != VXQDT_TEMPORARY_DYNAMIC)
        return true;
      handle.discard(completionCode, reasonCode);
      completionCode = VXCC_FAILED;
      reasonCode = VXRC_OPTION_NOT_VALID_FOR_TYPE;
      return false;
    };
    // A blank name would have the queue manager make up a name of its own.
    if (blank(queueName) || !toNameField(od.ObjectName, modelQueueName) ||
        !toNameField(od.DynamicQName, queueName)) {
      reasonCode = VXRC_OBJECT_NAME_ERROR;
    } else if (create()) {
      handle.close(VXCO_NONE, completionCode, reasonCode);
      result = created;
    } else if (completionCode == VXCC_FAILED && reasonCode == VXRC_OBJECT_ALREADY_EXISTS) {
      if (!replace) {
        result = alreadyExists;
      } else {
        // Open the queue of that name, delete it with its messages, and create it anew.
        toNameField(od.ObjectName, queueName);
        if (handle.open(od, VXOO_INQUIRE, completionCode, reasonCode, queueName) &&
            completionCode == VXCC_OK) {
          handle.close(VXCO_DELETE_PURGE, completionCode, reasonCode);
          toNameField(od.ObjectName, modelQueueName);
          if (completionCode == VXCC_OK && create() && completionCode == VXCC_OK) {
            handle.close(VXCO_NONE, completionCode, reasonCode);
            if (completionCode == VXCC_OK) result = created;
          }
        }
      }
    }
  }
  connection.end();
  if (result == creationFailed)
    event(ZynLogKind::EventError, this, function, ZynVxMessages::QueueCreateFailed,
          "Failed to create queue")
        << iQueueManagerName << queueName << completionCode << reasonCode;
  trace.setResult(static_cast<int>(result));
  return result;
}

bool ZynVxManager::queueDeletePDQ(const ZynString& queueName) {
  static const char* const function = "ZynVxManager::queueDeletePDQ";
  ZynTraceScope trace(function, queueName);
  bool result = false;
  OwnConnection connection(
      this, iQueueManagerName,
      {function, {VXRC_Q_MGR_NAME_ERROR, VXRC_Q_MGR_NOT_AVAILABLE}, false, nullptr});
  if (connection.connected()) {
    VXOD od = objectDescriptor(VXOT_Q);
    std::int32_t completionCode = VXCC_FAILED;
    std::int32_t reasonCode = VXRC_NONE;
    OwnHandle handle(connection.handle());
    // A model's name deletes nothing: only the queue the open made of it goes again.
    if (toNameField(od.ObjectName, queueName) &&
        handle.open(od, VXOO_INQUIRE, completionCode, reasonCode, queueName) && !handle.made()) {
      handle.close(VXCO_DELETE_PURGE, completionCode, reasonCode);
      result = completionCode == VXCC_OK;
    }
  }
  connection.end();
  trace.setResult(result);
  return result;
}
