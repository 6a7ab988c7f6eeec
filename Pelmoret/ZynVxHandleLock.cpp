/*
 * Holds one queue handle borrowed from a thread's connection and gives it back when the holder
 * goes out of scope. The acquire variants fill in their fixed arguments and meet in acquire, which
 * asks the connection for the queue and keeps the key that comes back with the handle. That key,
 * not the handle, is what freeHandle and close later pass to the connection. The released flag
 * decides whether anything is still owed, and moving a lock hands that debt to the target.
 */
#include "ZynVxManager.hpp"
#include "ZynVxManagerInternal.hpp"

using ZynVxManagerInternal::kEmpty;

// ---------------------------------------------------------------------------------------------
// ZynVxHandleLock

namespace {

// The calling thread's connection; none before the manager is built.
ZynVxConnection* lockConnection(const ZynString& queueManagerName) {
  ZynVxManager* manager = ZynVxManager::vxManager();
  // Looked up by the id of the thread that constructs the lock; the lock keeps this connection
  // even if another thread uses it later.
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
      iKey(std::move(other.iKey)),
      iConnection(other.iConnection) {
  // The source gives up its claim, or both destructors would free the same key.
  other.iReleased = true;
}

ZynVxHandleLock& ZynVxHandleLock::operator=(ZynVxHandleLock&& other) noexcept {
  // Without this, a self-move would free the handle the lock still holds.
  if (this == &other) return *this;
  // Must come before the members are overwritten, since freeHandle works from the old key and
  // connection.
  if (!iReleased) freeHandle();
  iReleased = other.iReleased;
  iHandle = other.iHandle;
  iKey = std::move(other.iKey);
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
  ZynVxQueueKey key;
  const ZynVxQHandle handle =
      iConnection ? iConnection->getQueue(queueManagerName, queueName, type, report, descriptor,
                                          createFromModel, checkTemporaryDynamic, expectedCreation,
                                          alternateUser, key)
                  : ZynVxQHandle(VXCC_FAILED, VXRC_HCONN_ERROR);
  // Only now: an exception from getQueue leaves the lock as it was.
  iKey = std::move(key);
  iHandle = handle;
  // A handle that did not open counts as released, so the destructor gives nothing back for it.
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
  if (iConnection) iConnection->freeQueue(iKey);
  iReleased = true;
}

void ZynVxHandleLock::close() {
  if (iConnection) iConnection->closeQueue(iKey);
  // Marked as released here too, so the destructor does not also free the closed key.
  iReleased = true;
}
