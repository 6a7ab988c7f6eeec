// The connection manager's unit: the queue and connection handles as values, each carrying the
// codes of the call that produced it, so a handle that was not obtained still travels and can
// say why; one thread's connection with its cache of open queues; the handle lock that borrows
// one queue handle for one use; and the connection manager, one object in the process. One
// header for the units ZynVxConnection.cpp, ZynVxHandleLock.cpp and ZynVxManager.cpp, and the
// manager's reports (ZynVxManagerReports.cpp), queue administration
// (ZynVxManagerAdministration.cpp) and message operations (ZynVxManagerMessages.cpp).
//
// Lock order: the manager's mutex before a connection cache's; nothing under a cache's mutex
// calls the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "VxApi.hpp"
#include "ZynBuffer.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynResource.hpp"
#include "ZynString.hpp"
#include "ZynThreads.hpp"
#include "ZynVxQCache.hpp"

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
  ZynString iName{ZynConstText(u"")};
  std::int32_t iCompletionCode = 2;
  std::int32_t iReasonCode = 2085;
};

// One thread's connection to the queue manager. It owns the handle of its connect and keeps
// the queues it opens in its cache; it is used by the thread it was made for (see the cache for
// what else may read it) and takes no lock of its own.
class ZynVxConnection : public ZynOwnedLogSource {
 public:
  ZynVxConnection();
  // The handle passes to the connection; the resource is the log owner of the cache.
  ZynVxConnection(ZynVxQmgrHandle* queueManager, ZynPersistentResource* resource);
  ZynVxConnection(ZynVxQmgrHandle* queueManager, ZynPersistentResource* resource,
                  const ZynString& queueManagerName, bool fastPath);
  ZynVxConnection(const ZynVxConnection&) = delete;
  ZynVxConnection& operator=(const ZynVxConnection&) = delete;
  // Closes nothing: the disconnect before it ends every handle of the connection.
  ~ZynVxConnection() override;

  // A handle to the queue for the purpose: from the cache, or opened now (optionally as a
  // dynamic queue made from the broker's model queue, optionally with alternate-user
  // authority from the descriptor's UserIdentifier, optionally checking that a temporary
  // dynamic queue is still the instance created at the expected time). The handle stays in
  // use until freeQueue or closeQueue is given the same names, type and alternate user.
  ZynVxQHandle getQueue(const ZynString& queueManagerName, const ZynString& queueName,
                        ZynVxQHandle::Type type, bool report, VXMD* descriptor,
                        bool createFromModel, bool checkTemporaryDynamic,
                        ZynString* expectedCreation, bool alternateUser);
  ZynVxQHandle getQueue(const ZynString& queueManagerName, const ZynString& queueName,
                        ZynVxQHandle::Type type, bool report, VXMD* descriptor) {
    return getQueue(queueManagerName, queueName, type, report, descriptor, false, false, nullptr,
                    false);
  }
  void freeQueue(const ZynString& queueManagerName, const ZynString& queueName,
                 ZynVxQHandle::Type type, bool alternateUser, const ZynString& alternateUserId);
  void closeQueue(const ZynString& queueManagerName, const ZynString& queueName,
                  ZynVxQHandle::Type type, bool alternateUser, const ZynString& alternateUserId);
  // The same for the key a getQueue was answered for.
  void freeQueue(const ZynVxQueueKey& key);
  void closeQueue(const ZynVxQueueKey& key);

  // The connection handle; -1 without a queue-manager handle. Inline: every get, put and
  // commit of a reader asks it.
  operator std::int32_t() const {
    return iQueueManager ? static_cast<std::int32_t>(*iQueueManager) : -1;
  }
  ZynVxQmgrHandle getQMH() const;
  // The same without a copy: the connection's own handle (a not-connected one without), which
  // stays valid as long as the connection.
  const ZynVxQmgrHandle& queueManagerHandle() const;

  // True when the call's completion code is 0; with report, a failure is also logged.
  virtual bool vxBegin(bool report);
  virtual bool vxCmit(bool report);
  virtual bool vxBack(bool report);
  virtual bool vxDisc(bool report);

  ZynOpenQueueCache& cache() { return iCache; }
  const ZynOpenQueueCache& cache() const { return iCache; }
  const ZynString& queueManagerName() const { return iQueueManagerName; }
  bool fastPath() const { return iFastPath; }
  std::int32_t threadId() const { return iThreadId; }

  // The alternate user identifier of a descriptor: its 12 UserIdentifier bytes, each one unit,
  // so that equal bytes always make equal keys.
  static ZynString alternateUserIdOf(const VXMD& descriptor);

 private:
  friend class ZynVxManager;
  friend class ZynVxHandleLock;
  // getQueue, also giving the key the handle is to be given back with, built once into the
  // caller's key.
  ZynVxQHandle getQueue(const ZynString& queueManagerName, const ZynString& queueName,
                        ZynVxQHandle::Type type, bool report, VXMD* descriptor,
                        bool createFromModel, bool checkTemporaryDynamic,
                        ZynString* expectedCreation, bool alternateUser, ZynVxQueueKey& key);
  // A failed connect's object is kept per thread key and takes the codes of the latest attempt.
  void setFailedConnect(std::int32_t completionCode, std::int32_t reasonCode);
  static ZynVxQueueKey keyOf(const ZynString& queueManagerName, const ZynString& queueName,
                             ZynVxQHandle::Type type, bool alternateUser,
                             const ZynString& alternateUserId);
  bool isOwnQueueManager(const ZynString& queueManagerName) const;
  void logOpenFailure(const ZynString& queueManagerName, const ZynString& queueName, bool report,
                      const VXMD* descriptor, bool checkTemporaryDynamic,
                      std::int32_t completionCode, std::int32_t reasonCode) const;

  std::unique_ptr<ZynVxQmgrHandle> iQueueManager;
  ZynOpenQueueCache iCache;
  ZynString iQueueManagerName;
  bool iFastPath = false;
  std::int32_t iThreadId;
};

// Borrows one queue handle of a connection's cache for one use and gives it back when it is
// destroyed (or closes it, for a caller that has learnt the handle is no longer good). A lock
// is used by one thread. It cannot be copied, so a handle is never given back twice; a move
// leaves the source holding nothing.
class ZynVxHandleLock {
 public:
  // On the calling thread's connection (the name is passed to the manager, which ignores it).
  ZynVxHandleLock();
  explicit ZynVxHandleLock(ZynString queueManagerName);
  explicit ZynVxHandleLock(ZynVxConnection* connection);
  ZynVxHandleLock(const ZynVxHandleLock&) = delete;
  ZynVxHandleLock& operator=(const ZynVxHandleLock&) = delete;
  ZynVxHandleLock(ZynVxHandleLock&& other) noexcept;
  ZynVxHandleLock& operator=(ZynVxHandleLock&& other) noexcept;
  ~ZynVxHandleLock();

  // Each acquire replaces what the lock remembers; it does not give back a handle it holds.
  // Get and browse address the queue manager of the start parameters.
  void acquireForGet(const ZynString& queueName, bool report, VXMD* descriptor,
                     bool createFromModel);
  void acquireForPut(const ZynString& queueManagerName, const ZynString& queueName, bool report,
                     VXMD* descriptor, bool createFromModel, bool checkTemporaryDynamic,
                     ZynString* expectedCreation, bool alternateUser);
  void acquireForBrowse(const ZynString& queueName, VXMD* descriptor);

  ZynVxQHandle& handle() { return iHandle; }
  void freeHandle();
  void close();
  bool released() const { return iReleased; }

  void setQMC(ZynVxConnection* connection) { iConnection = connection; }
  ZynVxConnection* getQMC() const { return iConnection; }

 private:
  // Asks the connection and, once it has answered, keeps what the lock gives back with.
  void acquire(const ZynString& queueManagerName, const ZynString& queueName,
               ZynVxQHandle::Type type, bool report, VXMD* descriptor, bool createFromModel,
               bool checkTemporaryDynamic, ZynString* expectedCreation, bool alternateUser);

  bool iReleased = true;
  ZynVxQHandle iHandle;
  // What the handle was asked for, as the connection's cache keys it.
  ZynVxQueueKey iKey;
  ZynVxConnection* iConnection = nullptr;
};

// The connection manager, the persistent resource "ComKovVXConnectionManager": one object in
// the process, built by the library at load and reached through vxManager. It gives every
// thread key its own connection to the queue manager of the start parameters, connected on the
// key's first request, and backs out, disconnects and deletes it when the host says the thread
// ends. Its first successful connect sets the parser defaults (encoding 546 and the queue
// manager's coded character set).
class ZynVxManager : public ZynPersistentResource {
 public:
  ~ZynVxManager() override;

  // The one manager, or null before it is built.
  static ZynVxManager* vxManager();

  // The key's connection, connected on its first request; never null. When the connect fails
  // the result has connection handle -1 and the codes; it is the key's one failed-connect
  // object, which stays valid until the key's clean-up and takes the codes of each later failed
  // attempt (a key is used by one thread at a time), and the next request connects again.
  // Returns the key's connection despite its name, which the design fixes.
  ZynVxConnection* getQueueManager(int threadKey, bool report, ZynString queueManagerName);
  // The host's thread clean-up: back out, disconnect and delete the key's connection.
  static void threadCleanup(int threadKey);
  void threadCleanupInner(int threadKey);

  void reportAllAttributes(List& attributes, bool withValues) const override;
  ZynResource& setAttribute(const ZynString& name, const ZynString& value) override;
  ZynString getAttribute(const ZynString& name) const override;
  // The manager's reports: "AllReportableEntityNames", "AllVXConnections" (a "VXConnection"
  // folder per cached queue handle of every connection) and "AllVXStatistics" (each cache's
  // hash-table statistics), connections in ascending key order under the manager's mutex.
  // With whole, the host base reports the resource first and, with details, both reports of
  // every connection go under what it wrote last. Anything else the base answers.
  ZynResource& reportResource(ZynMessage::ReadCursor& request, ZynMessage::WriteCursor& output,
                              bool details, bool whole) override;

  // The host's transaction verbs, on the calling thread's connection.
  virtual bool rollbackCurrentTransaction();
  virtual bool beginCoordinatedTransaction();
  virtual bool commitCurrentTransaction();

  // One browsed message: the host message, the buffer its bit stream lies in and its group.
  // The caller of browseMessages owns all three and destroys the message before the other two,
  // which it views.
  struct MessageVectorElement {
    ZynMessage* message;
    ZynCommonBuffer* buffer;
    ZynMessageGroup* group;
  };

  // Puts the bit stream of a host message (a descriptor and the body) to a queue as a persistent
  // datagram keyed by the correlation identifier given as hexadecimal text, on the calling
  // thread's own connection, whatever thread the message names. An empty text asks the queue
  // manager for a new identifier, whose text comes back in it. Once put (or refused by the put),
  // the message holds a bit stream of its own with the descriptor as it was put, and its tree is
  // built again from it: elements and cursors taken from its tree before the call are no longer
  // its elements. A put that fails raises a recoverable exception (WOX2620) with the codes; a
  // handle whose queue was deleted is closed, not cached again.
  virtual void putMessage(const ZynString& queueName, ZynString& correlationId,
                          const ZynMessage& message, bool defaultContext);
  // Browses a queue from its first message to its last on the calling thread's connection and
  // appends each message, to be parsed with "VxRoot" and the defaults given; 1 when at least one
  // was appended, -1 otherwise. Quiescing or a lost connection raises a termination exception
  // (WOX2629); what was appended before stays.
  virtual int browseMessages(const ZynString& queueName,
                             std::vector<MessageVectorElement>& messages,
                             ZynDefaultProperties& defaults);
  // Takes the message with the correlation identifier off a queue, waiting up to 5 seconds for
  // it: 1 removed, 0 none within the wait, -1 failed. An identifier that reads as all zeros
  // would match any message and is refused (-1, nothing got). With a message, that message is
  // given the removed bytes as its bit stream ("VxRoot", the defaults given) and finalized.
  virtual int removeMessage(const ZynString& queueName, const ZynString& correlationId,
                            ZynDefaultProperties& defaults, ZynMessage* message);

  // Whether a user may put to a queue; the open that decides it is made under the user's
  // authority and, from the accounting-token text, the user's security identifier.
  enum AuthState { authorized = 0, notAuthorized = 1, openFailed = 2, undetermined = 3 };
  enum PDQCreation { created = 0, alreadyExists = 1, creationFailed = 2, connectFailed = 3 };

  // The administration requests work on a connection of their own, made on the calling thread
  // and ended before they return (one the thread held already stays), and close every handle
  // they open; they raise nothing of their own. A name with a NUL inside, or too long for its
  // field, is refused before anything is opened. A request that names a model queue answers for
  // the model (it exists, it is not temporary dynamic, it is not deleted) and deletes again the
  // queue its open made of it.
  // authorized, and for a temporary dynamic queue its creation-time text; a user identifier
  // that is empty or too long for the queue manager is notAuthorized without an open.
  virtual AuthState isUserAuthorizedToPutToQ(const ZynString& queueManagerName,
                                             const ZynString& queueName, const ZynString& userId,
                                             const ZynString& accountingToken,
                                             ZynString& creationTime);
  // True when the queue is temporary dynamic and its creation-time text was read.
  virtual bool isTemporaryDynamicQ(const ZynString& queueManagerName, const ZynString& queueName,
                                   ZynString& creationTime);
  // The 20 characters of the queue's creation date and time, as the queue manager gives them;
  // false, with the text unchanged, when the inquiry fails (the handle needs inquire).
  virtual bool queueCreation(std::int32_t connectionHandle, std::int32_t objectHandle,
                             ZynString& creationTime);
  // Creates a permanent dynamic queue from a model queue, replacing one of that name (and its
  // messages) when asked. The answer is created only when the queue of that name now exists
  // because this call made it: a blank name, an object that is not a model (opened, and closed
  // keeping all it holds), a name the queue manager makes up and a model that makes temporary
  // queues are creationFailed, and leave no queue behind.
  virtual PDQCreation queueCreatePDQ(const ZynString& modelQueueName, const ZynString& queueName,
                                     bool replace);
  // Deletes a dynamic queue with its messages; true when it was deleted (never for a model).
  virtual bool queueDeletePDQ(const ZynString& queueName);
  // Whether the queue opens for output and, given a creation time, is still that instance.
  virtual bool queueExist(const ZynString& queueManagerName, const ZynString& queueName,
                          const ZynString* expectedCreation);
  // The queue's type; -1 when the queue manager gives none.
  virtual std::int32_t queueType(ZynVxQmgrHandle queueManager, std::int32_t objectHandle);

  // The calling thread's connection handle, connection, and whether it is connected.
  virtual std::int32_t vxConnNative(bool report);
  virtual ZynVxConnection* vxConnInternal(bool report);
  virtual bool vxConn(bool report);

  // PutDate and PutTime of the host's GMT clock now, seconds and hundredths truncated.
  static void setPutTimeStamp(VXMD& descriptor);

  std::int32_t queueCacheMaxSize() const;
  std::int32_t queueCacheTimeout() const;
  // How many keys have a connection in the map.
  std::size_t connectionCount() const;

  // Atomic: set at load (and by the test seam) and read from every thread.
  static inline std::atomic<ZynVxManager*> iVxManager{nullptr};
  static inline const ZynConstText iQueueCacheMaxSizeName{u"queueCacheMaxSize"};
  static inline const ZynConstText iQueueCacheTimeoutName{u"queueCacheTimeout"};

  // A test seam the host never uses: while it lives, a manager built from the present start
  // parameters and persisted attributes stands in place of the one the library built at load;
  // its destruction destroys that manager and puts the earlier one back.
  class Fresh {
   public:
    Fresh();
    ~Fresh();
    Fresh(const Fresh&) = delete;
    Fresh& operator=(const Fresh&) = delete;
    ZynVxManager& operator*() const { return *iManager; }
    ZynVxManager* operator->() const { return iManager; }
    ZynVxManager* get() const { return iManager; }

   private:
    ZynVxManager* iEarlier;
    ZynVxManager* iManager;
  };

 protected:
  ZynVxManager();

 private:
  ZynVxConnection* callingThreadConnection(bool report);
  ZynVxConnection* failedConnection(int threadKey, std::int32_t completionCode,
                                    std::int32_t reasonCode);
  void setParserDefaults(std::int32_t connectionHandle);

  std::map<std::int32_t, ZynVxConnection*> iConnections;
  // One failed-connect object per key, kept until the key's clean-up so that a holder (a
  // handle lock, a reader) never points at a deleted object, and never more than one.
  std::map<std::int32_t, std::unique_ptr<ZynVxConnection>> iFailedConnections;
  mutable ZynMutex iMutex{ZynString(u"ZynVxManager")};
  ZynString iQueueManagerName{ZynConstText(u"")};
  bool iFastPath = false;
  std::int32_t iQueueCacheMaxSize = 10;
  std::int32_t iQueueCacheTimeout = 300;

  static ZynVxManager iLoaded;
};
