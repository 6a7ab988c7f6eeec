// ZynVxInputNode: the queue input node, node type "ComKovVXInputNode". Its readers run on the
// flow's pooled threads, one work item (Parameters) each; every thread that has run a reader
// keeps a Context in a process-wide list, and readers in the keyed order modes take their turns
// through a process-wide dispatch list. The node's process-wide list of messages in error logs
// an error met while handling one message once however often the message comes back.
//
// Units: ZynVxInputNode.cpp (attributes, life cycle, the error list), ZynVxInputContext.cpp
// (work item, contexts, ordered dispatch), ZynVxUnitOfWork.cpp (commits and back-outs),
// ZynVxReader.cpp (the reader loop and the processing of a got message).
//
// Lock order: a reader's left side of the node's lock, then the dispatch-list semaphore, then
// the context-list semaphore; the error-list semaphore is innermost. No list semaphore is held
// while a reader waits on its Context's semaphore.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <vector>

#include "VxApi.hpp"
#include "VxLpi.hpp"
#include "ZynAsymetricMutex.hpp"
#include "ZynBuffer.hpp"
#include "ZynDataFlowGatherer.hpp"
#include "ZynDataFlowManager.hpp"
#include "ZynDataFlowNode.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynResource.hpp"
#include "ZynSemaphore.hpp"
#include "ZynThreadPool.hpp"
#include "ZynThreads.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessageContext.hpp"

struct ZynVxInputNodeProbe;  // the tests' view of the readers' private state

class ZynVxInputNode : public ZynDefaultPropertiesNode, public ZynMessageDefinitions {
 public:
  static constexpr ZynConstText iClassName{u"ComKovVXInputNode"};
  static constexpr ZynConstText iQueueNameName{u"queueName"};
  static constexpr ZynConstText iTransactionModeName{u"transactionMode"};
  static constexpr ZynConstText iOrderModeName{u"orderMode"};
  static constexpr ZynConstText iLogicalOrderName{u"logicalOrder"};
  static constexpr ZynConstText iAllMsgsAvailableName{u"allMsgsAvailable"};
  static constexpr ZynConstText iMatchMsgIdName{u"matchMsgId"};
  static constexpr ZynConstText iMatchCorrelIdName{u"matchCorrelId"};
  static constexpr ZynConstText iConvertName{u"convert"};
  static constexpr ZynConstText iConvertEncodingName{u"convertEncoding"};
  static constexpr ZynConstText iConvertCodedCharSetIdName{u"convertCodedCharSetId"};
  static constexpr ZynConstText iCommitByMessageGroupName{u"commitByMessageGroup"};
  static constexpr ZynConstText iValidateName{u"validate"};
  static constexpr ZynConstText iRootParserClassNameName{u"rootParserClassName"};
  static constexpr ZynConstText iTempDynamicQueueNameName{u"tempDynamicQueue"};
  static constexpr ZynConstText iCorrelIdMaskName{u"orderByCorrelIdMask"};
  static constexpr ZynConstText iSerializationTokenName{u"serializationToken"};
  static constexpr ZynConstText iHpoName{u"hpo"};
  static constexpr ZynConstText iPropertiesFolderName{u"Properties"};
  static constexpr ZynConstText iVxmdFolderName{u"VXMD"};
  static constexpr ZynConstText iQueueNamePropertyName{u"SourceQueue"};
  static constexpr ZynConstText iTransactionPropertyName{u"Transactional"};
  static const VXMD iInitialMessageDescriptor;

  enum TransactionMode { TransactionNo = 0, TransactionAutomatic = 1, TransactionYes = 2 };
  enum OrderMode {
    OrderDefault = 0,
    OrderByUserId = 1,
    OrderByQueueOrder = 2,
    OrderByCorrelId = 3
  };

  // The work item of one reader: running it runs the node's readQueue, then deletes the item.
  class Parameters : public ZynParameter, public ZynOwnedLogSource {
   public:
    Parameters() = default;
    explicit Parameters(const ZynNamedLogSource* owner) { setOwner(owner); }
    Parameters(const Parameters&) = default;
    Parameters& operator=(const Parameters&) = default;
    ~Parameters() override = default;

    int run(ZynOsThread& thread) override;
    ZynString logType() const override { return ZynString(u"ZynVxInput::Parameters"); }

    ZynVxInputNode* node() const { return iNode; }
    void setNode(ZynVxInputNode* node) { iNode = node; }

   private:
    ZynVxInputNode* iNode = nullptr;
  };

  // One operating-system thread's reader state, shared by every input node whose reader runs
  // on it, one after another. It answers for the node that is using it.
  class Context : public ZynNamedLogSource {
   public:
    explicit Context(const ZynNamedLogSource* owner);
    ~Context() override;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    ZynNamedLogSource& setOwner(const ZynNamedLogSource* owner);
    const ZynNamedLogSource* owner() const { return iOwner; }
    ZynString logType() const override;
    ZynString logName() const override;
    ZynString logLabel() const override;

    ZynVxMessageContext& messageContext() { return iMessageContext; }
    ZynMessageGroup& messageGroup() { return iMessageGroup; }
    ZynCommonBuffer& buffer() { return iBuffer; }
    ZynSemaphore& semaphore() { return iSemaphore; }
    // It keeps a place in ordered dispatch for a message it backed out.
    bool keepsPlace() const { return iKeptCount > 0; }
    // It holds keys for messages of its open unit of work.
    bool holdsKeys() const;

    // A tree that every message is handed on with beside its own (the local environment, the
    // environment, the exception list), kept from message to message on the thread's group:
    // fresh() answers it as a message built on the group alone is, an empty root, building it
    // again only when a flow has changed it since.
    class KeptTree {
     public:
      explicit KeptTree(ZynMessageGroup* group) : iGroup(group) {}
      ZynMessage& fresh();

     private:
      // As built: the root parser it was built with, whose pool holds the root alone, with the
      // root's type and name and nothing else.
      bool asBuilt() const;

      ZynMessageGroup* iGroup;
      std::optional<ZynMessage> iMessage;
    };
    KeptTree& localEnvironment() { return iLocalEnvironment; }
    KeptTree& environment() { return iEnvironment; }
    KeptTree& exceptionList() { return iExceptionList; }

   private:
    friend class ZynVxInputNode;
    friend struct ::ZynVxInputNodeProbe;
    const ZynNamedLogSource* iOwner;
    ZynVxMessageContext iMessageContext;
    ZynMessageGroup iMessageGroup;
    // After the group, which they use: they go before it.
    KeptTree iLocalEnvironment{&iMessageGroup};
    KeptTree iEnvironment{&iMessageGroup};
    KeptTree iExceptionList{&iMessageGroup};
    ZynCommonBuffer iBuffer;
    ZynSemaphore iSemaphore;
    // Where this thread stands in the dispatch list: the key it is queued under, from its
    // waitForDispatch until its dispatchThread, and what it queued for: the message's queue
    // and whether its message may go back to it.
    bool iQueued = false;
    ZynString iQueuedKey;
    const ZynOsThread* iQueuedThread = nullptr;
    ZynString iQueuedQueue;
    bool iMayBackOff = false;
    bool iQueuedForMessage = false;
    VXMD iQueuedMd{};
    // What the reader that wakes it has found for it, so that it goes on without the guard:
    // its turn, or to give its message back to the queue (it has been taken out of the key's
    // queue, as the place ahead of it was kept for a message that only a fresh get brings).
    enum Turn { Waiting, Go, BackOff };
    std::atomic<int> iTurn{Waiting};
    // How many places it keeps for messages it backed out. Another reader that takes such a
    // message takes its place.
    std::atomic<int> iKeptCount{0};
    // The keys of the messages its open unit of work holds: it stays at the front of their
    // dispatch queues until the unit ends, so that no later message of a key is processed, nor
    // committed, before the unit has committed or backed out. Its own thread's.
    struct Held;
    std::vector<Held> iHeld;
  };

  // Binds a Context to a node for a scope.
  class ContextOwner {
   public:
    ContextOwner(Context* context, const ZynNamedLogSource* owner);
    ~ContextOwner();
    ContextOwner(const ContextOwner&) = delete;
    ContextOwner& operator=(const ContextOwner&) = delete;

   private:
    Context* iContext;
  };

  ZynVxInputNode(const ZynString& name, ZynDataFlowManager* manager);
  ~ZynVxInputNode() override;
  ZynVxInputNode(const ZynVxInputNode&) = delete;
  ZynVxInputNode& operator=(const ZynVxInputNode&) = delete;

  static ZynString className() { return iClassName; }
  ZynString logType() const override { return iClassName; }
  ZynString type() const override { return iClassName; }

  void reportAllAttributes(List& attributes, bool withValues) const override;
  ZynResource& setAttribute(const ZynString& name, const ZynString& value) override;
  ZynString getAttribute(const ZynString& name) const override;

  ZynDataFlowNode& lockForUpdate(bool wait) override;
  ZynDataFlowNode& unlockForUpdate() override;
  ZynDataFlowNode& start() override;
  ZynDataFlowNode& stop(bool wait) override;
  bool isStarted() const override { return iStopState == 0; }

  // The whole life of one reader; called by Parameters::run.
  void readQueue(ZynOsThread& thread);

  // The host's thread clean-up: deletes the calling thread's Context. Runs on the ending thread.
  static void threadCleanup(int);

  // The library file in which "hpo" looks up the internal entry points; a setting of the
  // process (by default the queue manager's "libvx_lpi.so", found by the system's loader).
  static ZynString internalLibrary();
  static void setInternalLibrary(const ZynString& library);

  // True when the number has been recorded for the message already; otherwise records it.
  static bool queryMessageEntry(const VXMD* md, std::uint32_t messageNumber);
  // Forgets every record of the message.
  static void removeMessageEntry(const VXMD* md);

  // One (message identity, message number) record.
  class MessageErrorList {
   public:
    MessageErrorList(const VXMD* md, std::uint32_t messageNumber);
    ~MessageErrorList() = default;
    MessageErrorList(const MessageErrorList&) = default;
    MessageErrorList& operator=(const MessageErrorList&) = default;

    // Equal message identifiers.
    bool operator==(const MessageErrorList& other) const;
    // Message identifiers compared byte by byte as unsigned values.
    bool operator<(const MessageErrorList& other) const;

    // The same message: identifier, put-application type and name, put date and time.
    bool sameMessage(const VXMD& md) const;
    bool sameMessage(const MessageErrorList& other) const;
    std::uint32_t messageNumber() const { return iMessageNumber; }

   private:
    std::uint8_t iMsgId[24] = {};
    std::int32_t iPutApplType = 0;
    char iPutApplName[28] = {};
    char iPutDate[8] = {};
    char iPutTime[8] = {};
    std::uint32_t iMessageNumber = 0;
  };

 private:
  friend struct ZynVxInputNodeProbe;  // the tests' view of the readers' private operations

  using DispatchQueue = std::deque<ZynOsThread*>;
  using ContextList = std::map<std::int32_t, Context*>;
  using DispatchList = std::map<ZynString, DispatchQueue*>;

  static std::list<MessageErrorList>& errorList();
  static ZynSemaphore& errorListSemaphore();
  static ContextList& contextList();
  static ZynSemaphore& contextListSemaphore();
  static DispatchList& dispatchList();
  static ZynSemaphore& dispatchListSemaphore();

  // The calling reader's Context, created and listed on the thread's first reader (which waits
  // for the left side first); null when the node is terminating meanwhile.
  Context* readerContext(ZynOsThread& thread);
  void prepareDatabaseWork(ZynOsThread& thread);
  // The message's dispatch key in the node's order mode; false when it takes no part in
  // ordered dispatch ("byCorrelId" with an all-zero masked CorrelId, or an unkeyed mode).
  bool dispatchKey(const VXMD& md, ZynString& key) const;
  // What ordered dispatch knows of the message a reader takes its turn for.
  struct DispatchTurn {
    const VXMD* md;   // the got message, whose identity may match a kept place
    ZynString queue;  // the queue it came from
    bool mayBackOff;  // got under syncpoint: it can go back to the queue
  };
  // Returns with the guard released. True: the caller is at the front of the key's dispatch
  // queue. False: the caller has left the queue and must give its message back, because the
  // place ahead of it was kept for a message of its queue that only a fresh get brings.
  static bool waitForDispatch(Context& context, const ZynString& key, ZynOsThread& thread,
                              ZynSemaphoreBase::Semaphore& guard,
                              const DispatchTurn* turn = nullptr);
  // Takes the dispatch guard for a get, after the work on the list that is waiting for it. An
  // urgent get (of a reader with work to commit, which others may wait for) counts as such work
  // itself: a get that waits under the guard gives way to it.
  static void lockForGet(ZynSemaphoreBase::Semaphore& guard, bool urgent = false);
  // Between the waits of a keyed get: the held guard goes to the work on the list that waits
  // for it, and is taken again after it.
  static void giveWayToListWork(ZynSemaphoreBase::Semaphore& guard);
  // A reader that waitForDispatch told to give its message back has backed it out: the gets
  // that waited for that go on.
  static void backedOff();
  // After the caller has finished with a message dispatched under the key.
  static void dispatchThread(Context& context, const ZynString& key, bool mustBePresent);
  // Gives up the caller's place and entry: when the reader takes a message without a key or
  // leaves. The guard is taken for the call when the caller does not hold it, and left as it
  // was.
  static void leaveDispatch(Context& context, ZynSemaphoreBase::Semaphore& guard);
  // The same, with the dispatch-list semaphore held.
  static void dropKeptPlace(Context& context);
  // A reader that keeps a place found its queue empty: the message it kept the place for has
  // left the queue, and the readers behind the place go on. With the semaphore held.
  static void keptMessageGone(Context& context);
  // The caller's entry at the front of the key's queue becomes a place kept for the message;
  // with the semaphore held.
  void keepPlace(Context& context, const ZynString& key, const VXMD& md,
                 const ZynString& queue) const;
  // The Context of the thread at the front of a queue (a fatal exception when there is none);
  // under the dispatch-list semaphore, taking the context-list semaphore for the look-up.
  static Context& frontContext(const DispatchQueue& queue, const char* function);
  static Context& contextOfThread(const ZynOsThread* thread, const char* function);
  // Takes the caller's entry off the front of the key's queue and wakes the next reader, or
  // forgets the key when none is left; under the dispatch-list semaphore.
  static void leaveQueue(DispatchList::iterator entry, Context& context, const char* function);
  // Takes the caller's entry out of its key's queue wherever it stands; under the semaphore.
  static void leaveQueueEntry(Context& context);

  // Messages that went back to the queue without having failed: given back to keep another's
  // place, or backed out with the unit of work of another that failed. Each time one goes back
  // the queue manager raises its BackoutCount; a got message's count is lowered again by its
  // give-backs, so that the threshold, and the flow, see only its failures. A record goes when
  // its message is committed.
  static void recordGiveBack(const MessageErrorList& message);
  static void discountGiveBacks(VXMD& md);
  static void forgetGiveBacks(const std::vector<MessageErrorList>& messages);
  static void forgetAllGiveBacks();

  // A place kept at the front of a key's dispatch queue for a message that was backed out:
  // no later message of the key is processed before the message has been got again, by any
  // reader. It belongs to the key and the message; its holder is the reader that backed the
  // message out, while that reader goes on reading the node's queue.
  struct KeptPlace {
    // The identities of the messages of the key that went back, in queue order: the place
    // holds the key until the last of them has been got again.
    std::vector<MessageErrorList> messages;
    ZynString queue;
    const ZynVxInputNode* node;
    Context* holder;
    // The reader that got an earlier of them again and runs under the key's front entry: one
    // that gets a later one comes next after it.
    const ZynOsThread* taker = nullptr;
  };
  using KeptPlaces = std::map<ZynString, KeptPlace>;
  static KeptPlaces& keptPlaces();
  // Readers waiting behind another in a dispatch queue, or behind a kept place.
  static std::atomic<int>& waitingReaders();
  // Under the semaphore: a reader that holds keys may have to wait if it gets on, which could
  // close a circle of readers waiting for one another's keys.
  static bool contended();
  static void eraseKeptPlace(KeptPlaces::iterator place);
  // Ends every place the reader keeps; under the semaphore.
  static void endPlacesOf(Context& context, bool backOff);
  // The reader's front entry of the key becomes a place kept for the messages, ahead of those
  // of a place kept already; a reader behind it that has got the first of them again has its
  // turn at once. Under the semaphore.
  void keepFrontPlace(DispatchList::iterator found, Context& context,
                      const std::vector<MessageErrorList>& messages, const ZynString& queue) const;
  // The caller keeps the key until its unit of work ends; its front entry stays.
  void holdKey(Context& context, const ZynString& key, const MessageErrorList& message) const;
  // The unit of work has committed: the keys it held go on to the readers behind them. Or it
  // has backed out, and its messages are back on the queue: each key it held becomes a place
  // kept for its message. Under the semaphore.
  static void releaseHeld(Context& context);
  static Context::Held* heldKey(Context& context, const ZynString& key);
  static void heldToPlaces(Context& context);
  // Ends a kept place: the readers behind it are woken; with back-off, those whose messages
  // came from the place's queue and can go back to it are told to give them back, so that the
  // kept message is got before them.
  static void endKeptPlace(KeptPlaces::iterator place, bool backOff);
  // Tells a waiting reader what was found for it, and wakes it; under the semaphore.
  static void wake(Context& context, int turn);
  // True while the node lets its readers in: no stop, update or deletion asked for.
  // A stop or update with wait counts from the moment it is asked for.
  bool admitsReaders() const {
    return !iTerminating && iStopState == 0 && iUpdateState == 0 && iRightWanted == 0;
  }
  // Reads text in pairs of hexadecimal digits into 24 bytes (zero first): a text longer than
  // 48 or of odd length gives zeros; reading stops at the first pair that is not hexadecimal.
  static void fillFromHex(const ZynString& text, std::uint8_t (&bytes)[24]);

  // The reader loop: what one reader keeps across its passes, and the steps of a pass.
  struct Reader;
  enum class PassEnd { Next, Got };
  // After a back-out of the reader's keyed message: a message got under syncpoint goes back to
  // the queue and a place is kept for it at the front of its key's queue; any other leaves it.
  void keepPlace(Reader& reader);
  // The reader's turn for its got message in the keyed order modes. False: the message has
  // gone back to the queue (a place kept ahead of it), and the pass ends.
  bool takeTurn(Reader& reader);
  // The reader has finished with its keyed message: a message got under syncpoint keeps its key
  // held until the unit of work ends, any other hands it on now.
  void finishTurn(Reader& reader, bool mustBePresent);
  void readerPass(Reader& reader);
  bool connectReader(Reader& reader);
  bool openInput(Reader& reader);
  bool beginUnitOfWork(Reader& reader);
  void prepareGet(Reader& reader, VXMD& md, VXGMO& gmo);
  void get(Reader& reader, VXMD& md, VXGMO& gmo, const char* attempt);
  void keyedGet(Reader& reader, VXGMO& gmo, const char* attempt);
  PassEnd afterFirstGet(Reader& reader, VXMD& md, VXGMO& gmo);
  PassEnd secondGet(Reader& reader, VXMD& md, VXGMO& gmo);
  PassEnd failedGet(Reader& reader);
  bool convertAfterFailedGet(Reader& reader, const char* text);
  void translateStringMessage(std::int32_t& dataLength, std::int32_t connectionHandle,
                              Context*& context, std::int32_t& completionCode,
                              std::int32_t& reasonCode);
  void processMessage(Reader& reader);
  void backOutAfterException(Reader& reader, const ZynException& exception);
  // After the reader's unit of work ended, by a commit or a back-out: the keys it held, the
  // give-backs of its messages. With a back-out, the message in hand when it failed did fail.
  void unitEnded(Reader& reader, bool committed, bool currentFailed);
  // Commits the reader's unit of work now, through the one commit path.
  void commitNow(Reader& reader);
  // Waits for the left side for the reader's next pass; a reader that holds keys meanwhile
  // commits first while the node does not let it in, so that nobody waits for its keys while
  // the node is stopped. False when the node is terminating.
  bool waitForNextPass(Reader& reader);
  void logCaughtOnce(const VXMD* md, const ZynException& exception, const char* text);
  // Closes what went bad so that a later pass opens or connects again.
  void dropBroken(Reader& reader, std::int32_t reasonCode);
  void leaveReader(Reader& reader);

  // Backout handling: false when the message is not eligible and goes on to "out"; true when
  // it has been dealt with here (failure terminal, requeue or dead-letter queue, or backed out).
  bool eligibleForBackout(Reader& reader, bool parseFailed, const ZynRecoverableException& carried,
                          const ZynMessageAssembly& assembly);
  void backoutThreshold(Reader& reader, const VXMD& saved, std::int32_t& threshold,
                        char (&requeue)[49]);
  void deadLetterQueue(Reader& reader, const VXMD& saved, char (&name)[49], std::int32_t& ccsid);
  // An event-log error item written once per message and number.
  void logOnce(const VXMD& md, std::uint32_t number, const char* text,
               const std::function<void(ZynLogItem&)>& inserts);
  void notifyStats(Reader& reader, ZynDataFlowGatherer::NotificationType type);
  void backoutEnd(Reader& reader);
  void backOutAgain(Reader& reader);
  void commonEnd(Reader& reader, const VXMD& saved);

  // Units of work.
  bool groupCommit() const { return iCommitByMessageGroup && iLogicalOrder; }
  void commit(bool lastInGroup, std::int32_t commitCount, std::int32_t& pending,
              ZynString& queueManagerName, const ZynVxQmgrHandle& connection, bool& inUnitOfWork);
  // True when it backed out.
  bool commitOrBackout(bool begunThisPass, std::int32_t& pending, const ZynVxQmgrHandle& connection,
                       bool& inUnitOfWork);
  // The commit of the database work and the queue manager's in the flow's mode.
  // With the internal sync point given (it may differ from the node's, when the reader commits
  // between its passes), the commit goes through it.
  void commitUnitOfWork(const ZynVxQmgrHandle& connection, bool& inUnitOfWork);
  void commitUnitOfWork(const ZynVxQmgrHandle& connection, bool& inUnitOfWork,
                        LpiSPISyncPointFunction syncPoint);
  void backOutUnitOfWork(const ZynVxQmgrHandle& connection, bool& inUnitOfWork,
                         bool noticeLogged = false);
  std::int32_t vxCommit(const ZynVxQmgrHandle& connection, bool& inUnitOfWork);
  std::int32_t vxCommit(const ZynVxQmgrHandle& connection, bool& inUnitOfWork,
                        LpiSPISyncPointFunction syncPoint);
  std::int32_t vxBack(const ZynVxQmgrHandle& connection, bool& inUnitOfWork);

  bool coordinated() const;
  ZynThreadPool* pool() const;
  // Waits for the left side as a reader does; false when the node is terminating.
  bool waitForLeftSide(ZynAsymetricMutex::LeftMutex& left) const;
  // The second source of "serializationToken": the reader's environment variable.
  void readSerializationToken();
  // The token as it is now. Starting readers set it from the environment while others and the
  // host read it, so it is read and written only under its own mutex.
  ZynString serializationToken() const;
  void setHpo();
  [[noreturn]] void refuse(const ZynString& name, const ZynString& value,
                           const char* accepted) const;
  ZynDataFlowNode& lockRight(std::atomic<int>& state, bool wait);
  ZynDataFlowNode& unlockRight(std::atomic<int>& state);

  ZynString iQueueName{ZynConstText(u"")};
  std::int32_t iTransactionMode = TransactionYes;
  std::int32_t iOrderMode = OrderDefault;
  std::int32_t iLogicalOrder = 1;
  std::int32_t iAllMsgsAvailable = 0;
  ZynString iMsgIdText{ZynConstText(u"")};
  ZynString iCorrelIdText{ZynConstText(u"")};
  std::int32_t iMatchMsgId = 0;
  std::int32_t iMatchCorrelId = 0;
  std::int32_t iConvert = 0;
  std::int32_t iConvertEncoding = 546;
  std::int32_t iConvertCodedCharSetId = 0;
  std::int32_t iCommitByMessageGroup = 0;
  std::int32_t iValidate = 0;
  ZynString iRootParserClassName{ZynConstText(u"VxRoot")};
  ZynString iSerializationToken{ZynConstText(u"")};
  mutable ZynMutex iSerializationTokenMutex;
  std::uint8_t iTempDynamicQueue = 0;
  std::uint8_t iCorrelIdMask[24];
  std::int32_t iHpo = 0;
  LpiSPIGetFunction iLpiGet = nullptr;
  LpiSPISyncPointFunction iLpiSyncPoint = nullptr;
  bool iEntryPointsLookedUp = false;
  ZynDataFlowTerminal iOut;
  ZynDataFlowTerminal iFailure;
  ZynDataFlowTerminal iCatch;
  std::atomic<bool> iTerminating{false};
  ZynAsymetricMutex iReaderLock;
  std::atomic<int> iStopState{0};
  std::atomic<int> iUpdateState{0};
  // Stops and updates with wait that are waiting for the right side.
  std::atomic<int> iRightWanted{0};
};

struct ZynVxInputNode::Context::Held {
  ZynString key;
  std::vector<MessageErrorList> messages;  // the unit's messages of the key, in get order
  ZynString queue;
  const ZynVxInputNode* node;
  const ZynOsThread* thread;  // its entry at the front of the key's queue
};

inline bool ZynVxInputNode::Context::holdsKeys() const {
  return !iHeld.empty();
}
