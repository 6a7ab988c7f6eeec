// The output node's put pipeline: evaluate, the fixed destination mode, and the descriptor and
// put options a put is made with.
#include <cstring>
#include <memory>

#include "ZynConverter.hpp"
#include "ZynDataFlowGatherer.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynVxCommon.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessageContext.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxOutputNode.hpp"

namespace {

constexpr const char* kEvaluate = "ZynVxOutputNode::evaluate";
constexpr std::uint32_t kNoData = zynMessageNumber(ZynSeverity::Error, 2617);
constexpr std::uint32_t kNoDescriptor = zynMessageNumber(ZynSeverity::Error, 2618);
constexpr std::uint32_t kRethrowing = zynMessageNumber(ZynSeverity::Error, 2230);
constexpr std::uint32_t kToFailure = zynMessageNumber(ZynSeverity::Error, 2231);
// Bits 12 to 15 of the second option word: the validation setting; 4 means "inherit".
constexpr std::uint32_t kValidateMasterShift = 12;
constexpr std::uint32_t kValidateInherit = 4;

// The statistics proxy of a propagated copy: one assigned from the incoming assembly's.
ZynDataFlowGathererProxy proxyOf(const ZynMessageAssembly& assembly) {
  ZynDataFlowGathererProxy proxy;
  // Without a gatherer in the assembly the proxy stays default-built, and evaluate sets it on the
  // copy all the same.
  if (assembly.proxyGatherer()) proxy = *assembly.proxyGatherer();
  return proxy;
}

}  // namespace

// Looks at no more than the first two folders: with Properties then VXMD it reads VXMD, but a VXMD
// folder in third place is not found and the context's word stands.
bool ZynVxOutputNode::treeTransactional(const ZynMessage& message, bool transactional) {
  try {
    ZynSyntaxElement* folder = message.rootElement()->firstChild();
    if (folder && folder->name() == ZynString(iPropertiesFolderName))
      folder = folder->nextSibling();
    // Also covers an empty tree and a tree that holds nothing after Properties, where folder is
    // null.
    if (!folder || folder->name() != ZynString(iVxmdFolderName)) return transactional;
    const ZynValue value =
        folder->value(ZynSyntaxElement::CompareType | ZynSyntaxElement::CompareName,
                      ZynSyntaxElement::NameValueType, ZynString(iTransactionPropertyName), 0);
    // Both checks precede the read. A ZynParserException from them ends in the context's word,
    // like one from the walk above; other exceptions go on to the caller.
    value.checkType(ZynValue::Boolean);
    value.checkValid();
    return value.booleanValue();
  } catch (const ZynParserException&) {
    // A descriptor that does not parse leaves the context's word standing.
    return transactional;
  }
}

// Works in two stages. The first try block builds the bit stream and puts it; a
// ZynRecoverableException there goes to "failure" when that is attached. Propagation to "out"
// follows outside that block, so a downstream error cannot come back through "failure", and a
// message sent to "failure" does not also go to "out".
ZynDataFlowNode& ZynVxOutputNode::evaluate(const ZynMessageAssembly& assembly,
                                           const ZynDataFlowTerminal*) {
  ZynTraceScope trace(kEvaluate);
  using Names = ZynVxConstants::WrittenDestinationList;
  ZynMessage& message = assembly.message();
  const ZynMessageContext& context = *assembly.messageContext();
  // The copy of the local environment that goes to "out", and the cursor on its record of
  // where the message went; neither exists when "out" is not attached.
  std::unique_ptr<ZynMessage> written;
  // Declared after written and so destroyed before it, since the cursor points into that message.
  std::unique_ptr<ZynMessage::WriteCursor> destinations;
  try {
    if (iOut.isAttached()) {
      written = std::make_unique<ZynMessage>(assembly.messageGroup());
      // The record of destinations is written into this copy, which leaves the incoming local
      // environment unchanged for other branches of the flow.
      assembly.localEnvironment().rootElement()->copyTo(*written->rootElement());
      destinations = std::make_unique<ZynMessage::WriteCursor>(*written);
      // A folder copied from an earlier output node is emptied, so the list describes this node's
      // puts alone; otherwise a new folder is added.
      if (destinations->moveToChild(ZynPath(Names::folder)))
        destinations->detachChildren();
      else
        destinations->moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(Names::folder));
      // Leaves the cursor on the new inner folder, the position from which the puts record their
      // entries.
      destinations->moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(Names::vxFolder));
    }

    // A local copy, because the next lines may overwrite it while other flow threads read the
    // node's own options.
    ZynMessageOptions options = messageOptions();
    // The shift binds before the mask: 0x4000 >> 12 & 0xF gives 4, "inherit". Both whole words are
    // then taken from the message, not just these four bits.
    if ((options.iWords[1] >> kValidateMasterShift & 0xF) == kValidateInherit) {
      options.iWords[0] = message.options().iWords[0];
      options.iWords[1] = message.options().iWords[1];
    }
    // stream must stay in scope until the destination handler returns, because body points into
    // its bytes.
    const ZynBuffer stream = message.refreshBitStreamFromElements(&options);
    // Must come before the comparison and the subtraction below: a shorter stream would make the
    // unsigned length wrap round. A stream of exactly sizeof(VXMD) passes and gives a body of
    // length 0.
    if (!stream.data() || stream.length() < sizeof(VXMD))
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, kEvaluate, kNoData,
                             "Message contains no data"));
    if (std::memcmp(stream.data(), VXMD_STRUC_ID, 4) != 0)
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, kEvaluate, kNoDescriptor,
                             "Message does not contain a valid VXMD"));
    // A copy, so the descriptor is aligned whatever the buffer's address.
    VXMD descriptor;
    zynVxCopyBytes(&descriptor, stream.data(), sizeof descriptor);
    const std::uint8_t* body = stream.data() + sizeof descriptor;
    const auto length = static_cast<std::int32_t>(stream.length() - sizeof descriptor);

    bool transactional = context.transactional();
    // The tree is asked only when the context calls for it. In fixed mode the result matters just
    // for the "automatic" transaction mode; "yes" and "no" override it in setPutOptions.
    if (context.treeTransactional()) transactional = treeTransactional(message, transactional);

    switch (iDestinationMode) {
      case DestinationList:
        handleListMessage(message, context, &descriptor, body, length, assembly.localEnvironment(),
                          destinations.get(), transactional);
        break;
      case DestinationReply:
        handleReplyMessage(message, context, &descriptor, body, length, assembly.localEnvironment(),
                           destinations.get(), transactional);
        break;
      default:
        handleFixedMessage(message, context, &descriptor, body, length, assembly.localEnvironment(),
                           destinations.get(), transactional);
    }
  } catch (const ZynRecoverableException& caught) {
    logExceptionList(assembly.exceptionList());
    // With nowhere to route the failure, the caller gets a new recoverable exception that carries
    // the caught one.
    if (!iFailure.isAttached())
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, kEvaluate, kRethrowing,
                             "Caught exception and rethrowing")
               << caught);
    // The group is declared before the message built on it, and both outlive the propagate call
    // below.
    ZynMessageGroup group(this, assembly.messageContext());
    ZynMessage exceptionList(&group);
    createExceptionList(caught, exceptionList);
    ZynLog::userTrace(this, kToFailure, "Caught exception and propagating to failure terminal")
        << caught;
    // Built from the incoming assembly, not from written, so destinations recorded before the
    // failure do not show on this path.
    ZynMessageAssembly failed(assembly, exceptionList);
    ZynDataFlowGathererProxy proxy = proxyOf(assembly);
    failed.setProxyGatherer(proxy);
    // An exception thrown downstream of "failure" leaves evaluate, since a handler does not catch
    // what is thrown inside it.
    iFailure.propagate(failed);
    return *this;
  }

  if (iOut.isAttached()) {
    // written is non-null only if "out" was attached at the start, so the wiring must not change
    // while evaluate runs.
    ZynMessageAssembly out = assembly.withLocalEnvironment(*written);
    ZynDataFlowGathererProxy proxy = proxyOf(assembly);
    out.setProxyGatherer(proxy);
    try {
      iOut.propagate(out);
    } catch (const ZynRecoverableException& caught) {
      // What went wrong downstream is not this node's put: no failure route.
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, kEvaluate, kRethrowing,
                             "Caught exception and rethrowing")
               << caught);
    }
  }
  return *this;
}

// The message and the local environment are unnamed because this mode needs neither; they are
// there for the signature that the modes share.
void ZynVxOutputNode::handleFixedMessage(ZynMessage&, const ZynMessageContext& context,
                                         VXMD* streamDescriptor, const std::uint8_t* body,
                                         std::int32_t length, ZynMessage&,
                                         ZynMessage::WriteCursor* destinations,
                                         bool transactional) const {
  VXMD& descriptor = *streamDescriptor;
  // Clears the MsgId whatever newMsgId says, and setPutOptions does not bring the old one back.
  if (iRequest == BoolYes) setAsRequest(descriptor);
  static constexpr VXPMO kDefaultOptions = vxpmoDefault();
  VXPMO options;
  // A fresh copy for each message, because setPutOptions adds bits to it.
  zynVxCopyBytes(&options, &kDefaultOptions, sizeof options);
  setPutOptions(context, descriptor, &options, transactional, iTransactionMode, iNewMsgId,
                iNewCorrelId, iMessageContext, iSegmentationAllowed, iPersistenceMode);
  // No places are given for the completion and reason codes, so a failed put can reach evaluate
  // only as an exception.
  putMessage(destinations, context, iQueueManagerName, iQueueName, descriptor, &options, body,
             length, false, nullptr, iAlternateUserAuthority == BoolYes, nullptr, nullptr, nullptr);
}

void ZynVxOutputNode::setAsRequest(VXMD& descriptor) const {
  descriptor.MsgType = VXMT_REQUEST;
  std::memcpy(descriptor.MsgId, VXMI_NONE, sizeof descriptor.MsgId);
  // Taking the array by reference keeps its size: sizeof field is 48, where a pointer parameter
  // would give the size of a pointer. A field of any other length does not compile.
  auto name = [](char(&field)[48], const ZynString& text) {
    std::int32_t length = sizeof field;
    ZynConverter::createLocalConverter()->fromUnicode(reinterpret_cast<std::uint8_t*>(field),
                                                      length, text, true, u'\0');
  };
  // Both names come from the node's attributes without a test for empty ones; the reply-to names
  // of the incoming message are not consulted.
  name(descriptor.ReplyToQ, iReplyToQ);
  name(descriptor.ReplyToQMgr, iReplyToQMgr);
}

// Option bits are only added, so a block left over from an earlier put would keep its old
// sync-point and context bits beside the new ones.
void ZynVxOutputNode::setPutOptions(const ZynMessageContext& context, VXMD& descriptor,
                                    VXPMO* options, bool transactional,
                                    TransactionMode transactionMode, BoolAttr newMsgId,
                                    BoolAttr newCorrelId, MessageContextMode messageContext,
                                    BoolAttr segmentationAllowed, PersistenceMode persistenceMode) {
  switch (persistenceMode) {
    case PersistenceNo:
      descriptor.Persistence = VXPER_NOT_PERSISTENT;
      break;
    case PersistenceYes:
      descriptor.Persistence = VXPER_PERSISTENT;
      break;
    case PersistenceAsQdef:
      descriptor.Persistence = VXPER_PERSISTENCE_AS_Q_DEF;
      break;
    // The persistence that came in the message's own descriptor stays.
    case PersistenceAutomatic:
      break;
  }
  // "automatic" follows the message: transactional true gives sync point, false gives none. "yes"
  // with false still gives sync point, and "no" with true does not.
  const bool syncpoint = transactionMode == TransactionYes ||
                         (transactionMode == TransactionAutomatic && transactional);
  // One of the two is stated in every case, so the choice is not left to a default.
  options->Options |= syncpoint ? VXPMO_SYNCPOINT : VXPMO_NO_SYNCPOINT;
  if (newMsgId == BoolYes) std::memcpy(descriptor.MsgId, VXMI_NONE, sizeof descriptor.MsgId);
  if (newCorrelId == BoolYes) {
    std::memcpy(descriptor.CorrelId, VXCI_NONE, sizeof descriptor.CorrelId);
    options->Options |= VXPMO_NEW_CORREL_ID;
  }
  // Only a message read from a queue has a context to pass on.
  const ZynVxMessageContext* read =
      ZynVxMessageContext::of(const_cast<ZynMessageContext*>(&context));
  // For a message not read from a queue, the two pass modes add no context option at all; the
  // other four do not depend on where the message came from.
  switch (messageContext) {
    case ContextPassAll:
      if (read) options->Options |= VXPMO_PASS_ALL_CONTEXT;
      break;
    case ContextPassIdentity:
      if (read) options->Options |= VXPMO_PASS_IDENTITY_CONTEXT;
      break;
    case ContextSetAll:
      options->Options |= VXPMO_SET_ALL_CONTEXT;
      break;
    case ContextSetIdentity:
      options->Options |= VXPMO_SET_IDENTITY_CONTEXT;
      break;
    case ContextDefault:
      options->Options |= VXPMO_DEFAULT_CONTEXT;
      break;
    case ContextNone:
      options->Options |= VXPMO_NO_CONTEXT;
      break;
  }
  // Names the queue handle the message was read from, the source for the pass options. It is
  // filled in whatever the context mode.
  if (read) options->Context = read->iQueueHandle;
  // A version 1 descriptor is left as it is, so segmentationAllowed has no effect on it.
  if (descriptor.Version != VXMD_VERSION_1) {
    // "no" actively clears a bit that arrived with the message; the other flags are kept either
    // way.
    if (segmentationAllowed == BoolYes)
      descriptor.MsgFlags |= VXMF_SEGMENTATION_ALLOWED;
    else
      descriptor.MsgFlags &= ~VXMF_SEGMENTATION_ALLOWED;
  }
}

// A step of its own: neither setPutOptions nor handleFixedMessage stamps the descriptor.
void ZynVxOutputNode::setPutTimeStamp(VXMD& descriptor) {
  ZynVxManager::setPutTimeStamp(descriptor);
}
