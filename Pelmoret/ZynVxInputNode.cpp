/*
 * Sets up a queue input node, starts its first reader, and closes or opens it to readers as the
 * host stops, updates or deletes it. The constructor takes the update lock before it offers a
 * reader to the thread pool, so reading begins only after unlockForUpdate. Stop and update share
 * one reader lock but keep separate states, and readers are let in only while both are 0.
 * Attributes arrive as words or texts through setAttribute and are read back by getAttribute. The
 * library name for "hpo" and the list of messages in error belong to the process and have locks of
 * their own.
 */
#include "ZynVxInputNode.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ZynException.hpp"
#include "ZynLibrary.hpp"
#include "ZynLog.hpp"
#include "ZynThreads.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxNodeCommon.hpp"

namespace {

using ZynVxNodeCommon::kNoYes;
using ZynVxNodeCommon::noYes;
using ZynVxNodeCommon::valueOf;
using ZynVxNodeCommon::Word;
using ZynVxNodeCommon::wordOf;

constexpr Word kTransactionModes[] = {{u"no", 0}, {u"automatic", 1}, {u"yes", 2}};
// "no" and "yes" are older words for the default order.
constexpr Word kOrderModes[] = {{u"default", 0},    {u"no", 0},  {u"byUserId", 1},
                                {u"byCorrelId", 3}, {u"yes", 0}, {u"byQueueOrder", 2}};
// One word for each number, for reading back: kOrderModes has three words for 0, so a node set to
// "yes" or "no" reports "default".
constexpr Word kOrderModeNames[] = {
    {u"default", 0}, {u"byUserId", 1}, {u"byQueueOrder", 2}, {u"byCorrelId", 3}};

int hexDigit(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  return -1;
}

// An empty text passes, because the loop finds no unit to reject.
bool allHex(const ZynString& text) {
  for (std::int32_t i = 0; i < text.length(); ++i)
    if (hexDigit(text[i]) < 0) return false;
  return true;
}

bool isV(char16_t unit) {
  return unit == u'V' || unit == u'v';
}
bool isX(char16_t unit) {
  return unit == u'X' || unit == u'x';
}

// Built on first use, so a static object elsewhere may ask for the library name during load
// without depending on the order of initialisation.
std::mutex& libraryMutex() {
  static std::mutex mutex;
  return mutex;
}

ZynString& libraryName() {
  static ZynString name(u"libvx_lpi.so");
  return name;
}

}  // namespace

const VXMD ZynVxInputNode::iInitialMessageDescriptor = ZynVxNodeCommon::initialMessageDescriptor();

// Answers a copy made while the mutex is held, so the caller can load the library without holding
// it and a concurrent setInternalLibrary cannot change the text under it.
ZynString ZynVxInputNode::internalLibrary() {
  std::lock_guard<std::mutex> lock(libraryMutex());
  return libraryName();
}

// Reaches only nodes that have not yet looked up their entry points; setHpo keeps what it found
// for the life of the node.
void ZynVxInputNode::setInternalLibrary(const ZynString& library) {
  std::lock_guard<std::mutex> lock(libraryMutex());
  libraryName() = library;
}

ZynVxInputNode::ZynVxInputNode(const ZynString& name, ZynDataFlowManager* manager)
    : ZynDefaultPropertiesNode(name, manager),
      iOut(ZynString(u"out")),
      iFailure(ZynString(u"failure")),
      iCatch(ZynString(u"catch")),
      iReaderLock(nullptr) {
  ZynTraceScope trace("ZynVxInputNode::ZynVxInputNode");
  // The class gives the mask no initial value, so it is filled here; all bits stay set until
  // "orderByCorrelIdMask" replaces them.
  std::memset(iCorrelIdMask, 0xFF, sizeof iCorrelIdMask);
  iOut.setDataFlowNode(this);
  iFailure.setDataFlowNode(this);
  iCatch.setDataFlowNode(this);
  // The item carries a plain pointer to this node. The unique_ptr owns it until the pool accepts
  // it, and only then is it released, since a work item deletes itself after running.
  auto reader = std::make_unique<Parameters>();
  reader->setNode(this);
  reader->setOwner(manager);
  // Locked for update: the first reader waits until the host unlocks the node.
  lockForUpdate(true);
  // A refusal is ignored; the refused item stays ours and goes.
  if (ZynThreadPool* threads = pool())
    if ((*threads)(reader.get(), this, 1)) reader.release();
}

ZynVxInputNode::~ZynVxInputNode() {
  ZynTraceScope trace("ZynVxInputNode::~ZynVxInputNode");
  // The flag goes first, so that noteAdmission reports a node that admits nobody and a reader
  // released from its wait finds the node terminating.
  iTerminating = true;
  noteAdmission();
  iReaderLock.failLeftWaiters();
  // Readers use the node's members through plain pointers, so the destructor may not go on to
  // destroy them while the pool still counts a reader in use.
  if (ZynThreadPool* threads = pool()) {
    // In steps of 1000 ms, each ending as soon as the last reader has gone.
    while (threads->inUse(this) > 0) threads->waitForInUse(this, 0, 1000);
    threads->relinquishDemandedThread(this);
  }
  // Nobody reads for it now: the places its readers made end.
  noteGone();
}

ZynString ZynVxInputNode::serializationToken() const {
  ZynMutex::Guard guard(iSerializationTokenMutex);
  return iSerializationToken;
}

// Null for a node without a manager; callers test for it and then neither queue nor await readers.
ZynThreadPool* ZynVxInputNode::pool() const {
  return dataFlowManager() ? &dataFlowManager()->threadPool() : nullptr;
}

bool ZynVxInputNode::coordinated() const {
  return dataFlowManager() && dataFlowManager()->coordinatedTransaction();
}

void ZynVxInputNode::refuse(const ZynString& name, const ZynString& value,
                            const char* accepted) const {
  zynThrow(ZYN_EXCEPTION(ZynConfigurationException, this, "ZynVxInputNode::setAttribute",
                         ZynVxMessages::InvalidAttributeValue, "Invalid attribute value")
           << name << value << accepted);
}

// Two digits make one byte: "0AfF" gives 0x0A in bytes[0] and 0xFF in bytes[1], with the other 22
// left zero. The limit of 48 digits keeps i / 2 at 23 or below. In "0Azz01" the second pair ends
// the reading, so only bytes[0] is set. Nothing is reported to the caller in any of these cases.
void ZynVxInputNode::fillFromHex(const ZynString& text, std::uint8_t (&bytes)[24]) {
  std::memset(bytes, 0, sizeof bytes);
  if (text.length() > 48 || text.length() % 2 != 0) return;
  for (std::int32_t i = 0; i + 1 < text.length(); i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return;
    bytes[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
  }
}

void ZynVxInputNode::setHpo() {
  // Looked up once for the node: a later "yes" finds the same answer.
  if (!iEntryPointsLookedUp) {
    const ZynString library = internalLibrary();
    iLpiGet = reinterpret_cast<LpiSPIGetFunction>(
        ZynLibrary::getFunctionPointer(library, ZynString(u"lpiSPIGet")));
    iLpiSyncPoint = reinterpret_cast<LpiSPISyncPointFunction>(
        ZynLibrary::getFunctionPointer(library, ZynString(u"lpiSPISyncPoint")));
    // Set even when a function was not found, so a later "yes" is refused again without another
    // lookup. If the lookup itself throws, the flag stays false and the next "yes" tries again.
    iEntryPointsLookedUp = true;
  }
  // Both functions are needed. iHpo is set only past this test, so a nonzero iHpo means that both
  // pointers can be called.
  if (!iLpiGet || !iLpiSyncPoint)
    zynThrow(ZYN_EXCEPTION(ZynConfigurationException, this, "ZynVxInputNode::setAttribute",
                           ZynVxMessages::InheritedTransactionsUnsupported,
                           "This level of Orvane does not support Inherited Transactions")
             << ZynStartParameters::startParameters().queueManagerName());
  iHpo = 1;
}

// Each refusal throws before the member is assigned, so a rejected value leaves the former setting
// in place. A new attribute needs a branch here, one in getAttribute and an entry in
// reportAllAttributes.
ZynResource& ZynVxInputNode::setAttribute(const ZynString& name, const ZynString& value) {
  ZynTraceScope trace("ZynVxInputNode::setAttribute", name, value);
  // A value of one of the words, or the refusal with the words accepted.
  auto word = [&](const auto& words, const char* accepted) {
    std::int32_t result = 0;
    if (!valueOf(words, value, result)) refuse(name, value, accepted);
    return result;
  };
  // A match attribute is a switch and a text in one: "no" clears both, while a hexadecimal value
  // such as "C1D2" turns matching on and is kept as text. The digits are checked before either
  // member changes.
  auto matchText = [&](std::int32_t& on, ZynString& text) {
    if (value == ZynString(u"no")) {
      on = 0;
      text = ZynString(u"");
      return;
    }
    if (!allHex(value)) refuse(name, value, "0-9, A-F, a-f");
    on = 1;
    text = value;
  };

  if (name == iQueueNameName) {
    iQueueName = value;
  } else if (name == iTransactionModeName) {
    iTransactionMode = word(kTransactionModes, "no, automatic, yes");
  } else if (name == iOrderModeName) {
    iOrderMode = word(kOrderModes, "default, byUserId, byQueueOrder");
  } else if (name == iLogicalOrderName) {
    iLogicalOrder = word(kNoYes, "no, yes");
  } else if (name == iAllMsgsAvailableName) {
    iAllMsgsAvailable = word(kNoYes, "no, yes");
  } else if (name == iMatchMsgIdName) {
    matchText(iMatchMsgId, iMsgIdText);
  } else if (name == iMatchCorrelIdName) {
    matchText(iMatchCorrelId, iCorrelIdText);
  } else if (name == iConvertName) {
    iConvert = word(kNoYes, "no, yes");
  } else if (name == iConvertEncodingName) {
    // An empty value keeps the present number instead of being converted.
    if (!value.isEmpty()) iConvertEncoding = zynWcsToInt(value);
  } else if (name == iConvertCodedCharSetIdName) {
    if (!value.isEmpty()) iConvertCodedCharSetId = zynWcsToInt(value);
  } else if (name == iSerializationTokenName) {
    if (value.isEmpty()) return *this;
    // The empty value has returned already, so value[0] exists, and the length test protects
    // value[1]. "vX7" is refused whatever its case, while "V" and "V7" are accepted.
    if (value.length() > 128 || value[0] == u' ' ||
        (value.length() >= 2 && isV(value[0]) && isX(value[1])))
      refuse(name, value, "Token must not start with 'VX' and max size is 128 bytes");
    // Starting readers may set the token too, so it is written only under its mutex; the value has
    // been checked before the mutex is taken.
    ZynMutex::Guard guard(iSerializationTokenMutex);
    iSerializationToken = value;
  } else if (name == iCommitByMessageGroupName) {
    iCommitByMessageGroup = word(kNoYes, "no, yes");
  } else if (name == iValidateName) {
    iValidate = word(kNoYes, "no, yes");
  } else if (name == iRootParserClassNameName) {
    iRootParserClassName = value;
  } else if (name == iTempDynamicQueueNameName) {
    // The member is a single byte, unlike the other switches; the word yields 0 or 1, so the cast
    // loses nothing.
    iTempDynamicQueue = static_cast<std::uint8_t>(word(kNoYes, "no, yes"));
  } else if (name == ZynString(iValidateMasterName) && value == ZynString(u"inherit")) {
    // Only "inherit" is stopped here; any other value of this attribute falls through to the base
    // class, which also receives the names that no branch knows.
    refuse(name, value, "none, content, value, contentAndValue");
  } else if (name == iCorrelIdMaskName) {
    fillFromHex(value, iCorrelIdMask);
  } else if (name == iHpoName) {
    // "no" clears the switch but keeps the pointers already found, so switching back to "yes"
    // needs no lookup.
    if (word(kNoYes, "no, yes"))
      setHpo();
    else
      iHpo = 0;
  } else {
    ZynDefaultPropertiesNode::setAttribute(name, value);
  }
  return *this;
}

ZynString ZynVxInputNode::getAttribute(const ZynString& name) const {
  ZynTraceScope trace("ZynVxInputNode::getAttribute", name);
  if (name == iQueueNameName) return iQueueName;
  if (name == iTransactionModeName) return wordOf(kTransactionModes, iTransactionMode);
  if (name == iOrderModeName) return wordOf(kOrderModeNames, iOrderMode);
  if (name == iLogicalOrderName) return noYes(iLogicalOrder);
  if (name == iAllMsgsAvailableName) return noYes(iAllMsgsAvailable);
  // The number decides, not the text: with matching off the answer is "no", the same word that
  // setAttribute takes to turn it off.
  if (name == iMatchMsgIdName) return iMatchMsgId ? iMsgIdText : ZynString(u"no");
  if (name == iMatchCorrelIdName) return iMatchCorrelId ? iCorrelIdText : ZynString(u"no");
  if (name == iConvertName) return noYes(iConvert);
  if (name == iConvertEncodingName) return zynIntToWcs(iConvertEncoding);
  if (name == iConvertCodedCharSetIdName) return zynIntToWcs(iConvertCodedCharSetId);
  if (name == iCommitByMessageGroupName) return noYes(iCommitByMessageGroup);
  if (name == iValidateName) return noYes(iValidate);
  if (name == iRootParserClassNameName) return iRootParserClassName;
  if (name == iTempDynamicQueueNameName) return noYes(iTempDynamicQueue);
  if (name == iCorrelIdMaskName)
    return convertBinaryToHexString(iCorrelIdMask, sizeof iCorrelIdMask);
  // Goes through the accessor, which copies the token under its mutex, because a starting reader
  // may be writing it.
  if (name == iSerializationTokenName) return serializationToken();
  if (name == iHpoName) return noYes(iHpo);
  return ZynDefaultPropertiesNode::getAttribute(name);
}

void ZynVxInputNode::reportAllAttributes(List& attributes, bool withValues) const {
  ZynDefaultPropertiesNode::reportAllAttributes(attributes, withValues);
  // Holds pointers to the names, so each value comes from getAttribute and a report cannot differ
  // from a single query. Without values, each name is listed with an empty text.
  static constexpr const ZynConstText* kReported[] = {&iQueueNameName,
                                                      &iTransactionModeName,
                                                      &iOrderModeName,
                                                      &iLogicalOrderName,
                                                      &iAllMsgsAvailableName,
                                                      &iMatchMsgIdName,
                                                      &iMatchCorrelIdName,
                                                      &iConvertName,
                                                      &iConvertEncodingName,
                                                      &iConvertCodedCharSetIdName,
                                                      &iCommitByMessageGroupName,
                                                      &iValidateName,
                                                      &iRootParserClassNameName,
                                                      &iTempDynamicQueueNameName,
                                                      &iCorrelIdMaskName,
                                                      &iSerializationTokenName,
                                                      &iHpoName};
  for (const ZynConstText* name : kReported)
    attributes.addItem(*name, withValues ? getAttribute(*name) : ZynString(u""));
}

// The control side of the reader lock, for stop (its state) or an update (its state).
ZynDataFlowNode& ZynVxInputNode::lockRight(std::atomic<int>& state, bool wait) {
  // From the moment a call waits, the node lets no reader in: a place kept for one of its
  // messages serves nobody, so that no reader in a pass waits behind it for a reader that the
  // call keeps out.
  struct Wanted {
    ZynVxInputNode& node;
    explicit Wanted(ZynVxInputNode& n) : node(n) {
      ++node.iRightWanted;
      node.noteAdmission();
    }
    ~Wanted() {
      --node.iRightWanted;
      node.noteAdmission();
    }
  };
  if (state == 0 && wait) {
    // Asked for before readers are told: a reader that gives its message back for the call
    // begins no new pass, whose get could take a message that a reader in a pass backs out.
    iReaderLock.requestLockRight();
    // Lives to the end of the block, past the assignment of 2, so its count falls only when the
    // state is already nonzero and admitsReaders cannot turn true in between. If the wait throws,
    // the destructor still takes the count back.
    Wanted wanted(*this);
    iReaderLock.waitForLockRight(-1);
    state = 2;
  } else if (state == 0) {
    // Asked for first: a reader told to give its message back finds the left side closed.
    iReaderLock.requestLockRight();
    // Set before noteAdmission, which has to find the node closed.
    state = 1;
    noteAdmission();
  } else if (state == 1 && wait) {
    Wanted wanted(*this);
    iReaderLock.waitForLockRight(-1);
    state = 2;
  }
  return *this;
}

ZynDataFlowNode& ZynVxInputNode::unlockRight(std::atomic<int>& state) {
  // Readers let in must find the node admitting them: the state goes first, then the lock.
  const int was = state.exchange(0);
  noteAdmission();
  // The former state tells what to undo: a held right side is released, while a request that was
  // never waited for is withdrawn. From 0 there is nothing to undo, so a start without a stop
  // leaves the lock alone.
  if (was == 2)
    iReaderLock.unlockRight();
  else if (was == 1)
    iReaderLock.cancelLockRightRequest();
  return *this;
}

ZynDataFlowNode& ZynVxInputNode::lockForUpdate(bool wait) {
  ZynTraceScope trace("ZynVxInputNode::lockForUpdate", wait);
  return lockRight(iUpdateState, wait);
}

ZynDataFlowNode& ZynVxInputNode::unlockForUpdate() {
  ZynTraceScope trace("ZynVxInputNode::unlockForUpdate");
  return unlockRight(iUpdateState);
}

ZynDataFlowNode& ZynVxInputNode::stop(bool wait) {
  ZynTraceScope trace("ZynVxInputNode::stop", wait);
  return lockRight(iStopState, wait);
}

ZynDataFlowNode& ZynVxInputNode::start() {
  ZynTraceScope trace("ZynVxInputNode::start");
  return unlockRight(iStopState);
}

// Without a descriptor the record keeps the zeros of its member initialisers and only the number
// is set.
ZynVxInputNode::MessageErrorList::MessageErrorList(const VXMD* md, std::uint32_t messageNumber)
    : iMessageNumber(messageNumber) {
  if (!md) return;
  std::memcpy(iMsgId, md->MsgId, sizeof iMsgId);
  iPutApplType = md->PutApplType;
  std::memcpy(iPutApplName, md->PutApplName, sizeof iPutApplName);
  std::memcpy(iPutDate, md->PutDate, sizeof iPutDate);
  std::memcpy(iPutTime, md->PutTime, sizeof iPutTime);
}

// Looks at the identifier alone, as operator< does, so records of one message with different
// numbers are equal. The list is searched with sameMessage, which also compares who put the
// message and when.
bool ZynVxInputNode::MessageErrorList::operator==(const MessageErrorList& other) const {
  return std::memcmp(iMsgId, other.iMsgId, sizeof iMsgId) == 0;
}

bool ZynVxInputNode::MessageErrorList::operator<(const MessageErrorList& other) const {
  return std::memcmp(iMsgId, other.iMsgId, sizeof iMsgId) < 0;
}

// Compares whole fixed-length fields with memcmp, so a null byte or trailing blanks inside a field
// count like any other byte.
bool ZynVxInputNode::MessageErrorList::sameMessage(const VXMD& md) const {
  return std::memcmp(iMsgId, md.MsgId, sizeof iMsgId) == 0 && iPutApplType == md.PutApplType &&
         std::memcmp(iPutApplName, md.PutApplName, sizeof iPutApplName) == 0 &&
         std::memcmp(iPutDate, md.PutDate, sizeof iPutDate) == 0 &&
         std::memcmp(iPutTime, md.PutTime, sizeof iPutTime) == 0;
}

bool ZynVxInputNode::MessageErrorList::sameMessage(const MessageErrorList& other) const {
  return std::memcmp(iMsgId, other.iMsgId, sizeof iMsgId) == 0 &&
         iPutApplType == other.iPutApplType &&
         std::memcmp(iPutApplName, other.iPutApplName, sizeof iPutApplName) == 0 &&
         std::memcmp(iPutDate, other.iPutDate, sizeof iPutDate) == 0 &&
         std::memcmp(iPutTime, other.iPutTime, sizeof iPutTime) == 0;
}

// Built on first use: the connection code may consult the list from static objects at load.
std::list<ZynVxInputNode::MessageErrorList>& ZynVxInputNode::errorList() {
  static std::list<MessageErrorList> list;
  return list;
}

ZynSemaphore& ZynVxInputNode::errorListSemaphore() {
  static ZynSemaphore semaphore(ZynString(u"Message-in-error list semaphore"), 1, 1);
  return semaphore;
}

// Search and insertion happen under one hold of the semaphore, so of two threads reporting the
// same error only one is answered false. For one message, number 5 gives false and then true, and
// number 6 then gives false once more. A null descriptor gives false and leaves no record.
bool ZynVxInputNode::queryMessageEntry(const VXMD* md, std::uint32_t messageNumber) {
  if (!md) return false;
  ZynSemaphoreBase::Semaphore guard(errorListSemaphore());
  std::list<MessageErrorList>& list = errorList();
  for (const MessageErrorList& record : list)
    if (record.messageNumber() == messageNumber && record.sameMessage(*md)) return true;
  list.emplace_back(md, messageNumber);
  return false;
}

void ZynVxInputNode::removeMessageEntry(const VXMD* md) {
  if (!md) return;
  ZynSemaphoreBase::Semaphore guard(errorListSemaphore());
  // Drops the message's records for all numbers, so an error met again with the same message
  // counts as new.
  errorList().remove_if([md](const MessageErrorList& record) { return record.sameMessage(*md); });
}
