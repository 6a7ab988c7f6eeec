// ZynVxOutputNode: the queue output node, node type "ComKovVXOutputNode". It has no thread of
// its own: the host calls evaluate on the thread that propagates a message into its "in"
// terminal, and it keeps nothing per message, only its configuration.
//
// Attributes are set by the host before the flow runs and read without a lock by evaluate, on
// several flow threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "VxApi.hpp"
#include "VxLpi.hpp"
#include "ZynDataFlowNode.hpp"
#include "ZynMessage.hpp"
#include "ZynResource.hpp"
#include "ZynString.hpp"
#include "ZynTime.hpp"

class ZynDataFlowManager;
class ZynVxConnection;
class ZynMessageAssembly;
class ZynMessageContext;
class ZynSyntaxElement;

class ZynVxOutputNode : public ZynMessageOptionsNode, public ZynMessageDefinitions {
 public:
  enum DestinationMode : std::int32_t {
    DestinationFixed = 0,
    DestinationReply = 1,
    DestinationList = 2
  };
  enum TransactionMode : std::int32_t {
    TransactionNo = 0,
    TransactionAutomatic = 1,
    TransactionYes = 2
  };
  enum PersistenceMode : std::int32_t {
    PersistenceNo = 0,
    PersistenceAutomatic = 1,
    PersistenceAsQdef = 2,
    PersistenceYes = 3
  };
  enum MessageContextMode : std::int32_t {
    ContextPassAll = 0,
    ContextPassIdentity = 1,
    ContextSetAll = 2,
    ContextSetIdentity = 3,
    ContextDefault = 4,
    ContextNone = 5
  };
  enum BoolAttr : std::int32_t { BoolNo = 0, BoolYes = 1 };

  ZynVxOutputNode(const ZynString& name, ZynDataFlowManager* manager);
  ~ZynVxOutputNode() override;
  ZynVxOutputNode(const ZynVxOutputNode&) = delete;
  ZynVxOutputNode& operator=(const ZynVxOutputNode&) = delete;

  static ZynString className();
  ZynString logType() const override { return iClassName; }
  ZynString type() const override;

  void reportAllAttributes(List& attributes, bool withValues) const override;
  ZynResource& setAttribute(const ZynString& name, const ZynString& value) override;
  ZynString getAttribute(const ZynString& name) const override;

  ZynDataFlowNode& evaluate(const ZynMessageAssembly& assembly,
                            const ZynDataFlowTerminal* terminal) override;

  static const VXMD iInitialMessageDescriptor;

  // Whether the requester of a reply is a publish/subscribe client, as the local environment's
  // reply folder says: a reply that cannot be put then goes to the dead-letter queue.
  class ReplyOptions : public ZynOwnedLogSource {
   public:
    ReplyOptions(const ZynNamedLogSource* owner, const ZynMessage& localEnvironment);
    ReplyOptions(const ReplyOptions&) = default;
    ReplyOptions& operator=(const ReplyOptions&) = default;
    ~ReplyOptions() override;
    bool pubSubReply() const { return iPubSubReply; }

   private:
    bool iPubSubReply = false;
  };

 private:
  friend struct ZynVxOutputNodeProbe;  // the tests' view of the static data and the fields

  static constexpr ZynConstText iClassName{u"ComKovVXOutputNode"};
  static constexpr ZynConstText iQueueManagerNameName{u"queueManagerName"};
  static constexpr ZynConstText iQueueNameName{u"queueName"};
  static constexpr ZynConstText iDestinationModeName{u"destinationMode"};
  static constexpr ZynConstText iTransactionModeName{u"transactionMode"};
  static constexpr ZynConstText iPersistenceModeName{u"persistenceMode"};
  static constexpr ZynConstText iNewMsgIdName{u"newMsgId"};
  static constexpr ZynConstText iNewCorrelIdName{u"newCorrelId"};
  static constexpr ZynConstText iSegmentationAllowedName{u"segmentationAllowed"};
  static constexpr ZynConstText iAlternateUserAuthorityName{u"alternateUserAuthority"};
  static constexpr ZynConstText iMessageContextName{u"messageContext"};
  static constexpr ZynConstText iAttributeRequestName{u"request"};
  static constexpr ZynConstText iAttributeReplyToQMgrName{u"replyToQMgr"};
  static constexpr ZynConstText iAttributeReplyToQName{u"replyToQ"};
  static constexpr ZynConstText iHpoName{u"hpo"};
  static constexpr ZynConstText iFormatName{u"format"};
  // The tree folder skipped before the descriptor folder, the descriptor folder, and the field
  // of the descriptor folder that says whether the message was read in a unit of work.
  static constexpr ZynConstText iPropertiesFolderName{u"Properties"};
  static constexpr ZynConstText iVxmdFolderName{u"VXMD"};
  static constexpr ZynConstText iTransactionPropertyName{u"Transactional"};
  // The broker's name in the local code page, as it was when the library was loaded: the
  // PutApplName of the node's own messages.
  static const std::string iPutApplName;

  // The Expiry (tenths of a second) of a put after the message has spent the interval in the
  // broker: unlimited (-1) stays; an interval at least as long leaves 1, the shortest.
  static std::int32_t expiryAfter(std::int32_t expiry, const ZynInterval& spent);

  // The fixed destination mode: the message goes to the node's own queue. The destination
  // modes share this signature: the message, its context, the descriptor and body of its bit
  // stream, the local environment, the written-destination cursor (null when "out" is not
  // attached) and whether the put joins the current unit of work. The fixed mode puts with the
  // caller's copy of the descriptor itself, which it changes.
  void handleFixedMessage(ZynMessage& message, const ZynMessageContext& context,
                          VXMD* streamDescriptor, const std::uint8_t* body, std::int32_t length,
                          ZynMessage& localEnvironment, ZynMessage::WriteCursor* destinations,
                          bool transactional) const;
  // Reply mode: the reply to the message's reply-to queue, or to the dead-letter queue for a
  // publish/subscribe requester when it cannot be put.
  void handleReplyMessage(const ZynMessage& message, const ZynMessageContext& context,
                          const VXMD* request, const std::uint8_t* body, std::int32_t length,
                          const ZynMessage& localEnvironment, ZynMessage::WriteCursor* destinations,
                          bool transactional) const;
  // Destination-list mode: one put per destination that the local environment's list names;
  // the failures gathered in one exception after the last.
  void handleListMessage(const ZynMessage& message, const ZynMessageContext& context,
                         const VXMD* streamDescriptor, const std::uint8_t* body,
                         std::int32_t length, const ZynMessage& localEnvironment,
                         ZynMessage::WriteCursor* destinations, bool transactional) const;
  // The queue manager's dead-letter queue and its coded character set; the empty text when it
  // has none or the inquiry failed (outputs unchanged then).
  ZynString getDLQName(ZynVxConnection* connection, ZynString& name, std::int32_t* ccsid) const;
  // Puts the message behind a dead-letter header to the dead-letter queue, on the connection
  // given and as the options say (inside the caller's unit of work under sync point). True
  // when the message was not put.
  bool putToDLQ(ZynVxConnection* connection, ZynString queueManagerName, ZynString queueName,
                VXMD& descriptor, VXPMO* options, const std::uint8_t* body, std::int32_t length,
                std::int32_t reason) const;
  // The sync-point option of a dead-letter fallback put.
  std::int32_t fallbackSyncpoint(bool transactional) const;
  // The connection a put for this context goes on: the reader's for a message the input node
  // read, otherwise the calling thread's own; null without a connection manager.
  static ZynVxConnection* connectionFor(const ZynMessageContext& context);

  // What the descriptor folder's "Transactional" says, when the tree carries the word; the
  // context's word when the tree has no descriptor folder or does not parse.
  static bool treeTransactional(const ZynMessage& message, bool transactional);
  // A request with a new MsgId, replies to the node's reply-to queue.
  void setAsRequest(VXMD& descriptor) const;
  // The descriptor fields and put options the node's modes ask for; options starts from the
  // default block.
  static void setPutOptions(const ZynMessageContext& context, VXMD& descriptor, VXPMO* options,
                            bool transactional, TransactionMode transactionMode, BoolAttr newMsgId,
                            BoolAttr newCorrelId, MessageContextMode messageContext,
                            BoolAttr segmentationAllowed, PersistenceMode persistenceMode);
  // PutDate and PutTime of the host's GMT clock now.
  static void setPutTimeStamp(VXMD& descriptor);

  // Puts one message to a queue and leaves the codes of the open failure or of the last put in
  // the outputs given. A message the input node read goes on the reader's connection, and so
  // into the reader's unit of work when the options say sync point; any other on the calling
  // thread's own connection. A queue deleted since its handle was cached is opened and put to
  // once more. Each put that goes on to "out" is recorded under destinations, when given.
  void putMessage(ZynMessage::WriteCursor* destinations, const ZynMessageContext& context,
                  const ZynString& queueManagerName, const ZynString& queueName, VXMD& descriptor,
                  VXPMO* options, const std::uint8_t* body, std::int32_t length,
                  bool checkTemporaryDynamic, const ZynString* expectedCreation, bool alternateUser,
                  const ZynString* correlationText, std::int32_t* completionCode,
                  std::int32_t* reasonCode) const;
  // Appends the entry of one put to the written-destination folder.
  void recordDestination(ZynMessage::WriteCursor& destinations, const ZynString& queueManagerName,
                         const ZynString& queueName, const VXMD& descriptor) const;
  // One put with VXPUT or the internal entry point, and its items.
  void putOnce(std::int32_t connection, std::int32_t object, const ZynString& queueManagerName,
               const ZynString& queueName, VXMD& descriptor, VXPMO* options,
               const std::uint8_t* body, std::int32_t length, std::int32_t& completionCode,
               std::int32_t& reasonCode) const;

  void setHpo();
  void setFormat(const ZynString& value);
  [[noreturn]] void refuse(const ZynString& name, const ZynString& value,
                           const std::string& accepted) const;

  LpiSPIPutFunction iLpiPut = nullptr;
  std::int32_t iEntryPointLookedUp = 0;
  ZynString iQueueManagerName{ZynConstText(u"")};
  ZynString iQueueName{ZynConstText(u"")};
  DestinationMode iDestinationMode = DestinationFixed;
  TransactionMode iTransactionMode = TransactionAutomatic;
  PersistenceMode iPersistenceMode = PersistenceAutomatic;
  BoolAttr iNewMsgId = BoolNo;
  BoolAttr iNewCorrelId = BoolNo;
  BoolAttr iSegmentationAllowed = BoolNo;
  BoolAttr iAlternateUserAuthority = BoolNo;
  MessageContextMode iMessageContext = ContextPassAll;
  BoolAttr iRequest = BoolNo;
  ZynString iReplyToQMgr{ZynConstText(u"")};
  ZynString iReplyToQ{ZynConstText(u"")};
  BoolAttr iHpo = BoolNo;
  ZynDataFlowTerminal iIn;
  ZynDataFlowTerminal iFailure;
  ZynDataFlowTerminal iOut;
  // Holds the "format" attribute in its Format field; the puts build descriptors of their own.
  VXMD iDescriptor;
};

// The text in the local code page, whole.
std::string toLocalCodePage(const ZynString& text);
// Exactly length bytes of the local code page as text: blanks and NULs among them stay.
ZynString fromLocalCodePage(const char* bytes, std::int32_t length);
