// ZynVxInputNode: the queue input node, node type "ComKovVXInputNode". Its readers run on the
// flow's pooled threads, one work item (Parameters) each; every thread that has run a reader
// keeps a Context in a process-wide list, and readers in the keyed order modes take their turns
// through a process-wide dispatch list. The node's process-wide list of messages in error logs
// an error met while handling one message once however often the message comes back.
//
// Units: ZynVxInputNode.cpp (attributes, life cycle, the error list), ZynVxInputContext.cpp
// (work item, contexts), ZynVxInputDispatch.cpp (the readers' side of ordered dispatch, whose
// state is a ZynVxOrderedDispatch and whose gets take turns at the dispatch guard through a
// ZynVxGetTurns), ZynVxUnitOfWork.cpp (commits and back-outs), ZynVxReader.cpp (the reader loop
// and the processing of a got message), ZynVxBackout.cpp (backout handling).
//
// Lock order: a reader's left side of the node's lock, then the dispatch-list semaphore (held for
// each keyed get), then the turns' mutex (a get that gives way lets the semaphore go under it),
// or the mutex of the dispatch state, then the context-list semaphore; the error-list semaphore
// is innermost. No list semaphore nor the state's mutex is held while a reader waits on its
// Context's semaphore.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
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
class ZynVxGetTurns;
class ZynVxOrderedDispatch;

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

  using ContextList = std::map<std::int32_t, Context*>;

  static std::list<MessageErrorList>& errorList();
  static ZynSemaphore& errorListSemaphore();
  static ContextList& contextList();
  static ZynSemaphore& contextListSemaphore();
  // The dispatch list: the readers' order per dispatch key, under a mutex of its own, taken
  // after the dispatch-list semaphore.
  static ZynVxOrderedDispatch& dispatchList();
  static std::mutex& dispatchListMutex();
  static ZynVxGetTurns& getTurns();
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
    const VXMD* md;       // the got message
    ZynString queue;      // the queue it came from
    bool syncpoint;       // got under syncpoint: it can go back to the queue
    bool continuesGroup;  // a get in logical order within a message group
    bool staysInGroup;    // after it, the reader is inside a message group in logical order
  };
  // Returns with the guard released. True: the caller's message is to run. False: the caller
  // must give its message back (back its unit of work out), without a failure of its own.
  static bool waitForDispatch(Context& context, const ZynString& key, ZynOsThread& thread,
                              ZynSemaphoreBase::Semaphore& guard,
                              const DispatchTurn* turn = nullptr);
  // After the caller has finished with a message dispatched under the key.
  static void dispatchThread(Context& context, const ZynString& key, bool mustBePresent);
  // Wakes the readers whose turn was decided; with the dispatch state's mutex held.
  static void wake(const std::vector<const void*>& readers);
  // Makes a change to the dispatch state, under its mutex, and wakes whom it calls for.
  template <typename Change>
  static auto changeDispatch(Change change);
  // Tells the dispatch state whether this node lets its readers in now; that it is gone.
  void noteAdmission();
  void noteGone();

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
  // The reader's turn for its got message in the keyed order modes. False: the message has
  // gone back to the queue, and the pass ends.
  bool takeTurn(Reader& reader);
  // The reader has finished with its keyed message: one got under syncpoint stays held until the
  // unit of work ends, any other hands its key on now.
  void finishTurn(Reader& reader, bool mustBePresent);
  // Takes the dispatch guard for a keyed get; a reader with work to commit commits first while
  // another's get waits on an empty queue (its own would find it so).
  void lockForGet(Reader& reader);
  // Before each slice of a keyed get: one that is to wait lets the gets that wait for the guard
  // go first, the get begins, and a reader whose unit holds messages that others may wait for
  // commits first. After it: what it found.
  void beforeKeyedGet(Reader& reader, bool waits);
  // The reader's queue as ordered dispatch names it.
  const ZynString& orderQueue(Reader& reader);
  void foundNothing(Reader& reader);
  // The reader's unit of work goes back, none of its messages failing.
  void giveBack(Reader& reader);
  // The reader's unit of work holds processed messages under their keys.
  bool holdsKeys(Reader& reader) const;
  // The reader starts and ends in ordered dispatch.
  void joinDispatch(Reader& reader);
  static void leaveDispatch(Context& context);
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
  // The reader asks the pool for a further reader until one is granted: after each message, and
  // after each get inside a message group that finds nothing.
  void askForReader(Reader& reader);
  void backOutAfterException(Reader& reader, const ZynException& exception);
  // How a reader's unit of work ended: committed; backed out because the dispatch asked for it
  // (to keep a key's order, at a stop); or backed out for any other reason.
  enum class UnitEnd { Committed, GivenBack, BackedOut };
  // Before the reader's unit of work goes back to the queue: the give-backs and failures of its
  // messages (ZynVxGiveBacks::unitBackedOut says which), written while the unit still holds them,
  // so that no reader that gets one of them once it is back sees its BackoutCount raised without
  // them. Each back-out calls it first; once written, the records are not written again.
  void unitGoesBack(Reader& reader, UnitEnd end);
  // After the reader's unit of work ended: the keys it held, and the records of a commit's
  // messages; a back-out's records, if none were written before it (a broken connection has put
  // the messages back already), and that their messages are back. Blocked: the message in hand
  // cannot be routed, and goes back on every attempt.
  void unitEnded(Reader& reader, UnitEnd end, bool blocked = false);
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
  // The input queue's base queue name, when it is an alias, else blanks.
  void backoutThreshold(Reader& reader, const VXMD& saved, std::int32_t& threshold,
                        char (&requeue)[49], char (&inputBase)[49]);
  void deadLetterQueue(Reader& reader, const VXMD& saved, char (&name)[49], std::int32_t& ccsid);
  // An event-log error item written once per message and number.
  void logOnce(const VXMD& md, std::uint32_t number, const char* text,
               const std::function<void(ZynLogItem&)>& inserts);
  void notifyStats(Reader& reader, ZynDataFlowGatherer::NotificationType type);
  void backoutEnd(Reader& reader, bool blocked = false);
  void backOutAgain(Reader& reader, bool blocked = false);
  void commonEnd(Reader& reader, const VXMD& saved);

  // Units of work.
  bool groupCommit() const { return iCommitByMessageGroup && iLogicalOrder; }
  void commit(bool lastInGroup, std::int32_t commitCount, std::int32_t& pending,
              ZynString& queueManagerName, const ZynVxQmgrHandle& connection, bool& inUnitOfWork);
  // True when it backed out; the records of the reader's unit, if one is given, are written
  // before its back-out.
  bool commitOrBackout(bool begunThisPass, std::int32_t& pending, const ZynVxQmgrHandle& connection,
                       bool& inUnitOfWork, Reader* reader = nullptr);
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
