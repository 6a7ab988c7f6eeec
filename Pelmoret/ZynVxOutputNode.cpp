/*
 * Holds the configuration half of the queue output node: it turns attribute texts into the typed
 * fields that evaluate later reads, and turns those fields back into texts. setAttribute and
 * getAttribute try the node's own names first and hand the rest to ZynMessageOptionsNode, while
 * reportAllAttributes adds the node's own names to the base class's list and fetches their values
 * through getAttribute. The same word tables serve both directions. A refused word or a text that
 * cannot be converted leaves setAttribute as a ZynConfigurationException. Attributes must be
 * complete before messages flow, because the fields are written here without a lock.
 */
#include "ZynVxOutputNode.hpp"

#include <cstring>

#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynLibrary.hpp"
#include "ZynLog.hpp"
#include "ZynThreads.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxNodeCommon.hpp"

using ZynVxNodeCommon::kNoYes;
using ZynVxNodeCommon::noYes;
using ZynVxNodeCommon::valueOf;
using ZynVxNodeCommon::Word;
using ZynVxNodeCommon::wordList;
using ZynVxNodeCommon::wordOf;

namespace {

// The numbers must equal the DestinationMode enumerators, because setAttribute casts them without
// a check: "reply" gives 1, which is DestinationReply.
constexpr Word kDestinationModes[] = {{u"fixed", 0}, {u"reply", 1}, {u"list", 2}};
constexpr Word kTransactionModes[] = {{u"no", 0}, {u"automatic", 1}, {u"yes", 2}};
// "yes" is 3 here but 2 among the transaction words, so the two tables cannot be shared.
constexpr Word kPersistenceModes[] = {{u"no", 0}, {u"automatic", 1}, {u"asQdef", 2}, {u"yes", 3}};
// Numbered as MessageContextMode, on which setPutOptions switches; "passAll", 0, is also the
// field's initial value.
constexpr Word kMessageContexts[] = {{u"passAll", 0},     {u"passIdentity", 1}, {u"setAll", 2},
                                     {u"setIdentity", 3}, {u"default", 4},      {u"none", 5}};
// The host's validation timings that the node takes: a deferred validation would come after
// the message had been put.
constexpr const char* kValidateTimings = "immediate, complete";

}  // namespace

// brokerNameAtLoad relies on a ZynConversionException from here when the code page cannot hold the
// text.
std::string toLocalCodePage(const ZynString& text) {
  return ZynConverter::createLocalConverter()->fromUnicode(text);
}

ZynString fromLocalCodePage(const char* bytes, std::int32_t length) {
  // The string is built from pointer and length, so the bytes need no terminator. A negative
  // length would turn into a huge size_t; callers pass zero or more.
  return ZynConverter::createLocalConverter()->toUnicode(
      std::string(bytes, static_cast<std::size_t>(length)));
}

namespace {

// The broker name in the local code page. Read while the library loads, where no exception may
// leave: a name the code page cannot hold leaves the put-application name blank.
std::string brokerNameAtLoad() {
  const ZynString broker = ZynStartParameters::startParameters().brokerName();
  try {
    return toLocalCodePage(broker);
  } catch (const ZynConversionException&) {
    if (ZynLog::isTraceActive())
      ZynLog::trace("Broker name not convertible to the local code page") << broker;
    return {};
  }
}

}  // namespace

// Built when the library is loaded: a broker name set later does not reach it.
const std::string ZynVxOutputNode::iPutApplName = brokerNameAtLoad();
// Defined after iPutApplName and so initialised after it. The constructor copies this block into
// iDescriptor, so a node must not be built during the static initialisation of another source
// file, where the block may not be filled yet.
const VXMD ZynVxOutputNode::iInitialMessageDescriptor = ZynVxNodeCommon::initialMessageDescriptor();

ZynVxOutputNode::ZynVxOutputNode(const ZynString& name, ZynDataFlowManager* manager)
    : ZynMessageOptionsNode(name, manager),
      iIn(ZynString(u"in"), ZynDataFlowTerminal::Input),
      iFailure(ZynString(u"failure")),
      iOut(ZynString(u"out")),
      iDescriptor(iInitialMessageDescriptor) {
  ZynTraceScope trace("ZynVxOutputNode::ZynVxOutputNode");
  // The terminals are members, so they live exactly as long as the node they point back to.
  iIn.setDataFlowNode(this);
  iOut.setDataFlowNode(this);
  iFailure.setDataFlowNode(this);
  // With "inherit" in place, evaluate takes the option words of the incoming message instead of
  // the node's own until the attribute is changed.
  messageOptions().setValidateMaster(ZynString(u"inherit"));
  // One of the two timings named in kValidateTimings; setAttribute refuses "deferred", so the node
  // neither starts with it nor takes it later.
  messageOptions().setValidateTiming(ZynString(u"immediate"));
}

ZynVxOutputNode::~ZynVxOutputNode() {
  ZynTraceScope trace("ZynVxOutputNode::~ZynVxOutputNode");
}

ZynString ZynVxOutputNode::className() {
  ZynTraceScope trace("ZynVxOutputNode::className");
  return iClassName;
}

ZynString ZynVxOutputNode::type() const {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxOutputNode::type");
  return iClassName;
}

// Does not return, which is why the word lambda in setAttribute can call it and then return its
// result without another test.
void ZynVxOutputNode::refuse(const ZynString& name, const ZynString& value,
                             const std::string& accepted) const {
  zynThrow(ZYN_EXCEPTION(ZynConfigurationException, this, "ZynVxOutputNode::setAttribute",
                         ZynVxMessages::InvalidAttributeValue, "Invalid attribute value")
           << name << value << accepted);
}

// Sets iHpo last, after the entry point is known, so "yes" in iHpo implies a non-null iLpiPut. A
// refused "yes" leaves iHpo as it was.
void ZynVxOutputNode::setHpo() {
  // Looked up once for the node: after a miss every later "yes" is refused without a new look.
  if (!iEntryPointLookedUp) {
    // Marked before the look, so a look that throws is not repeated either; iLpiPut then stays
    // null and the next "yes" is refused.
    iEntryPointLookedUp = 1;
    iLpiPut = reinterpret_cast<LpiSPIPutFunction>(
        ZynLibrary::getFunctionPointer(ZynVxInputNode::internalLibrary(), ZynString(u"lpiSPIPut")));
  }
  if (!iLpiPut)
    zynThrow(ZYN_EXCEPTION(ZynConfigurationException, this, "ZynVxOutputNode::setAttribute",
                           ZynVxMessages::InheritedTransactionsUnsupported,
                           "This level of Orvane does not support Inherited Transactions")
             << ZynStartParameters::startParameters().queueManagerName());
  iHpo = BoolYes;
}

// The format is kept in the local code page inside the descriptor, not as a ZynString like the
// queue names. For example, "ABCD" followed by "XY" leaves "XYCD" at the front of the field.
void ZynVxOutputNode::setFormat(const ZynString& value) {
  // Into a copy, so that a refused text leaves the field as it was. The bytes after the text
  // keep what an earlier, longer one left.
  std::uint8_t field[sizeof iDescriptor.Format];
  std::memcpy(field, iDescriptor.Format, sizeof field);
  std::int32_t length = sizeof field;
  ZynConverter::createLocalConverter()->fromUnicode(field, length, value, false, u'\0');
  std::memcpy(iDescriptor.Format, field, sizeof field);
}

// A new attribute of the node needs a branch here, one in getAttribute and an entry in
// reportAllAttributes; without its branch the name falls through to the base class.
ZynResource& ZynVxOutputNode::setAttribute(const ZynString& name, const ZynString& value) {
  // The value of one of the words, or the refusal that lists them.
  auto word = [&](const auto& words) {
    std::int32_t result = 0;
    if (!valueOf(words, value, result)) refuse(name, value, wordList(words));
    return result;
  };
  try {
    // Queue and queue manager names are stored as given, empty ones included; no conversion to the
    // local code page is tried at this point.
    if (name == iQueueManagerNameName) {
      iQueueManagerName = value;
    } else if (name == iQueueNameName) {
      iQueueName = value;
    } else if (name == iDestinationModeName) {
      iDestinationMode = static_cast<DestinationMode>(word(kDestinationModes));
    } else if (name == iTransactionModeName) {
      iTransactionMode = static_cast<TransactionMode>(word(kTransactionModes));
    } else if (name == iPersistenceModeName) {
      iPersistenceMode = static_cast<PersistenceMode>(word(kPersistenceModes));
    } else if (name == iFormatName) {
      setFormat(value);
    } else if (name == iNewMsgIdName) {
      iNewMsgId = static_cast<BoolAttr>(word(kNoYes));
    } else if (name == iNewCorrelIdName) {
      iNewCorrelId = static_cast<BoolAttr>(word(kNoYes));
    } else if (name == iSegmentationAllowedName) {
      iSegmentationAllowed = static_cast<BoolAttr>(word(kNoYes));
    } else if (name == iAlternateUserAuthorityName) {
      iAlternateUserAuthority = static_cast<BoolAttr>(word(kNoYes));
    } else if (name == iMessageContextName) {
      iMessageContext = static_cast<MessageContextMode>(word(kMessageContexts));
    } else if (name == iAttributeRequestName) {
      iRequest = static_cast<BoolAttr>(word(kNoYes));
    } else if (name == iAttributeReplyToQMgrName) {
      iReplyToQMgr = value;
    } else if (name == iAttributeReplyToQName) {
      iReplyToQ = value;
    } else if (name == ZynString(iValidateTimingName) && value == ZynString(u"deferred")) {
      // The condition joins name and value, so just this one timing stops here. "complete" fails
      // the test and goes on to the base class, which holds the setting.
      refuse(name, value, kValidateTimings);
    } else if (name == iHpoName) {
      // An unknown word is refused before either branch runs. "no" does not look for the entry
      // point, so it is accepted even where the library lacks it.
      if (word(kNoYes))
        setHpo();
      else
        iHpo = BoolNo;
    } else {
      ZynMessageOptionsNode::setAttribute(name, value);
    }
  } catch (const ZynConversionException&) {
    // Reached, for instance, when setFormat meets a character outside the local code page. The
    // inserts run value, name, node type, while refuse sends name first.
    zynThrow(ZYN_EXCEPTION(ZynConfigurationException, this, "ZynVxOutputNode::setAttribute",
                           ZynVxMessages::UnconvertibleAttributeValue,
                           "UnConvertable attribute value")
             << value << name << iClassName);
  }
  return *this;
}

ZynString ZynVxOutputNode::getAttribute(const ZynString& name) const {
  if (name == iQueueManagerNameName) return iQueueManagerName;
  if (name == iQueueNameName) return iQueueName;
  if (name == iDestinationModeName) return wordOf(kDestinationModes, iDestinationMode);
  if (name == iTransactionModeName) return wordOf(kTransactionModes, iTransactionMode);
  if (name == iPersistenceModeName) return wordOf(kPersistenceModes, iPersistenceMode);
  // The whole field comes back, padding included, so the result can be longer than the text that
  // was set.
  if (name == iFormatName) return fromLocalCodePage(iDescriptor.Format, sizeof iDescriptor.Format);
  if (name == iNewMsgIdName) return noYes(iNewMsgId);
  if (name == iNewCorrelIdName) return noYes(iNewCorrelId);
  if (name == iSegmentationAllowedName) return noYes(iSegmentationAllowed);
  if (name == iAlternateUserAuthorityName) return noYes(iAlternateUserAuthority);
  if (name == iMessageContextName) return wordOf(kMessageContexts, iMessageContext);
  if (name == iAttributeRequestName) return noYes(iRequest);
  if (name == iAttributeReplyToQMgrName) return iReplyToQMgr;
  if (name == iAttributeReplyToQName) return iReplyToQ;
  if (name == iHpoName) return noYes(iHpo);
  return ZynMessageOptionsNode::getAttribute(name);
}

// The base class's attributes come first in the list, then the node's own in the order of the
// table.
void ZynVxOutputNode::reportAllAttributes(List& attributes, bool withValues) const {
  ZynMessageOptionsNode::reportAllAttributes(attributes, withValues);
  static constexpr const ZynConstText* kReported[] = {&iQueueManagerNameName,
                                                      &iQueueNameName,
                                                      &iDestinationModeName,
                                                      &iTransactionModeName,
                                                      &iPersistenceModeName,
                                                      &iFormatName,
                                                      &iNewMsgIdName,
                                                      &iNewCorrelIdName,
                                                      &iSegmentationAllowedName,
                                                      &iAlternateUserAuthorityName,
                                                      &iMessageContextName,
                                                      &iAttributeRequestName,
                                                      &iAttributeReplyToQMgrName,
                                                      &iAttributeReplyToQName,
                                                      &iHpoName};
  // Without values each name is still listed, paired with an empty text.
  for (const ZynConstText* name : kReported)
    attributes.addItem(*name, withValues ? getAttribute(*name) : ZynString(u""));
}
