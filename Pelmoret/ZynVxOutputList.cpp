// The output node's destination-list mode: one put for every destination folder of the local
// environment's list, each entry with its own defaults.
#include <cstring>
#include <memory>

#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynPubSubResource.hpp"
#include "ZynResource.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynThreads.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxManagerInternal.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxNodeCommon.hpp"
#include "ZynVxOutputNode.hpp"

namespace {

using Names = ZynVxConstants::DistributionList;
using ZynVxManagerInternal::readHexPairs;

constexpr const char* kFunction = "ZynVxOutputNode::handleListMessage";
// Serves two failures alike: no destination folder in the local environment, and a folder that
// holds no entry.
constexpr std::uint32_t kInvalidList = zynMessageNumber(ZynSeverity::Error, 2619);
constexpr std::uint32_t kRootException = zynMessageNumber(ZynSeverity::Error, 2635);
constexpr std::uint32_t kManagerMissing = zynMessageNumber(ZynSeverity::Error, 2601);

// The hash is compared first, so the string for the name is built only when the hashes agree; the
// full comparison then rules out two names that share a hash.
bool named(const ZynSyntaxElement* element, const ZynConstText& name) {
  return element->nameHash() == name.hash && element->name() == ZynString(name);
}
bool is(const ZynString& text, const ZynConstText& word) {
  return text == ZynString(word);
}

// The text in the local code page over the start of a field of fill bytes, at most its width.
void fixedText(char* field, std::int32_t width, char fill, const ZynString& text) {
  std::memset(field, fill, static_cast<std::size_t>(width));
  ZynConverter::createLocalConverter()->fromUnicodeAtMost(reinterpret_cast<std::uint8_t*>(field),
                                                          width, text, false, u' ');
}

// The texts that settle one put, as a defaults folder or a destination folder leaves them.
struct Texts {
  // These eight have no initial value here. handleListMessage sets each of them from the node's
  // own settings before a folder is applied, so a new member in this group needs a line there too.
  ZynString queueManagerName, queueName, transaction, persistence, newMsgId, newCorrelId,
      segmentation, alternateUser;
  // Empty means that no folder gave the field. The put then keeps what the descriptor holds, or
  // the default report options.
  ZynString msgId{u""}, correlation{u""}, user{u""}, accounting{u""}, applIdentity{u""},
      replyToQ{u""}, replyToQMgr{u""}, report{u""};
  // Whether the queue must be the temporary dynamic queue created at the expected time.
  bool check = false;
  ZynString expectedCreation{u""};
};

// Applies one field element; false when its name is not a field of the folder.
bool applyField(ZynSyntaxElement* field, Texts& texts, bool defaults, bool& pubSub) {
  auto text = [&] { return field->value().characterValue(); };
  struct Field {
    const ZynConstText& name;
    ZynString Texts::*text;
  };
  // Each row ties a field name to the member its text lands in. A further plain text field needs a
  // member in Texts and a row here; one that needs interpreting, or that only one kind of folder
  // takes, belongs below.
  static const Field kFields[] = {
      {Names::queueManagerName, &Texts::queueManagerName},
      {Names::queueName, &Texts::queueName},
      {Names::transactionMode, &Texts::transaction},
      {Names::persistenceOption, &Texts::persistence},
      {Names::newMsgId, &Texts::newMsgId},
      {Names::newCorrelId, &Texts::newCorrelId},
      {Names::msgId, &Texts::msgId},
      {Names::correlationIdentifier, &Texts::correlation},
      {Names::segmentationAllowed, &Texts::segmentation},
      {Names::alternateUserAuthority, &Texts::alternateUser},
      {Names::userIdentifier, &Texts::user},
      {Names::accountingToken, &Texts::accounting},
      {Names::applIdentityData, &Texts::applIdentity},
      {Names::replyToQ, &Texts::replyToQ},
      {Names::replyToQMgr, &Texts::replyToQMgr},
  };
  for (const Field& f : kFields) {
    if (!named(field, f.name)) continue;
    texts.*f.text = text();
    return true;
  }
  // This block returns on every path, so the two tests after it see destination folders only. A
  // report field in a defaults folder therefore has no effect.
  if (defaults) {
    if (named(field, Names::pubSubList)) {
      const ZynString value = field->value().valueAsCharacter();
      // A value that is neither word leaves the flag as it was.
      if (is(value, Names::PubSubList::stringTrue)) pubSub = true;
      if (is(value, Names::PubSubList::stringFalse)) pubSub = false;
      return true;
    }
    // A default check for the entry's destinations, without a creation time to compare.
    if (named(field, Names::tempDynamicQueue)) {
      const ZynString value = field->value().valueAsCharacter();
      if (is(value, Names::TempDynamicQueue::stringTrue)) texts.check = true;
      if (is(value, Names::TempDynamicQueue::stringFalse)) texts.check = false;
      texts.expectedCreation = ZynString(u"");
      return true;
    }
    return false;
  }
  if (named(field, Names::report)) {
    texts.report = text();
    return true;
  }
  // In a destination folder the field's presence alone turns the check on, and its text is the
  // creation time to compare, not a true or false word as in the defaults folder.
  if (named(field, Names::tempDynamicQueue)) {
    texts.check = true;
    texts.expectedCreation = text();
    return true;
  }
  return false;
}

// Fields are applied in document order, so a repeated field's last value wins. The result of
// applyField is dropped: an unknown field is passed over without an error.
void applyFolder(ZynSyntaxElement* folder, Texts& texts, bool defaults, bool& pubSub) {
  for (ZynSyntaxElement* field = folder->firstChild(); field; field = field->nextSibling())
    applyField(field, texts, defaults, pubSub);
}

}  // namespace

// Settings are layered: the node's attributes, then the entry's defaults folder, then the
// destination folder, each overriding the one before. The resulting texts are turned into modes
// and descriptor fields, and putMessage is called once per destination. A recoverable failure of
// one destination does not stop the others; it is collected and thrown at the end. An exception of
// another type leaves at once, and the destinations after it get no put.
void ZynVxOutputNode::handleListMessage(const ZynMessage&, const ZynMessageContext& context,
                                        const VXMD* streamDescriptor, const std::uint8_t* body,
                                        std::int32_t length, const ZynMessage& localEnvironment,
                                        ZynMessage::WriteCursor* destinations,
                                        bool transactional) const {
  ZynTraceScope trace(kFunction);
  // Built before the loop as the parent of whatever the puts throw; it is thrown only if failed
  // was set.
  ZynRecoverableException root =
      ZYN_EXCEPTION(ZynRecoverableException, this, kFunction, kRootException,
                    "Root exception for destination list");
  bool failed = false, anyEntry = false;

  ZynSyntaxElement* list = localEnvironment.rootElement()->firstChild(ZynSyntaxElement::CompareName,
                                                                      0, ZynString(Names::folder));
  if (!list)
    zynThrow(ZYN_EXCEPTION(ZynConfigurationException, this, kFunction, kInvalidList,
                           "Message had invalid destination list (Destination)"));

  for (ZynSyntaxElement* entry = list->firstChild(); entry; entry = entry->nextSibling()) {
    if (!named(entry, Names::entry) && !named(entry, Names::entry2)) continue;
    // Set before the entry's folders are looked at, so an entry without a destination folder puts
    // nothing and yet raises no error.
    anyEntry = true;
    // Every entry starts from the message's own descriptor and texts, so that nothing one
    // entry sets reaches the next.
    VXMD base = *streamDescriptor;
    bool pubSub = false;
    Texts entryTexts;
    // The node's own queue is the target of a destination folder that names none, unless the
    // defaults folder names one.
    entryTexts.queueManagerName = iQueueManagerName;
    entryTexts.queueName = iQueueName;
    entryTexts.transaction = getAttribute(ZynString(iTransactionModeName));
    entryTexts.persistence = getAttribute(ZynString(iPersistenceModeName));
    entryTexts.newMsgId = getAttribute(ZynString(iNewMsgIdName));
    entryTexts.newCorrelId = getAttribute(ZynString(iNewCorrelIdName));
    entryTexts.segmentation = getAttribute(ZynString(iSegmentationAllowedName));
    entryTexts.alternateUser = getAttribute(ZynString(iAlternateUserAuthorityName));
    std::int32_t reportDefault = base.Report;
    ZynSyntaxElement* first = entry->firstChild();
    // A defaults folder counts only as the entry's first child. Further down, the loop over the
    // destination folders skips it.
    if (first && named(first, Names::defaultsFolder)) applyFolder(first, entryTexts, true, pubSub);

    if (pubSub) {
      // A publication: a datagram with the broker's put-application fields.
      entryTexts.newMsgId = ZynString(Names::NewMsgId::yes);
      base.MsgType = VXMT_DATAGRAM;
      base.PutApplType = VUZA_BROKER;
      std::memset(base.ApplOriginData, ' ', sizeof base.ApplOriginData);
      std::memset(base.ReplyToQ, ' ', sizeof base.ReplyToQ);
      std::memset(base.ReplyToQMgr, ' ', sizeof base.ReplyToQMgr);
      ZynVxNodeCommon::blankPadded(base.PutApplName, sizeof base.PutApplName, iPutApplName);
      // Stamped on the entry's base descriptor, so the working copies of all its destinations
      // start from one time.
      setPutTimeStamp(base);
      reportDefault = 0;
    }

    for (ZynSyntaxElement* folder = entry->firstChild(); folder; folder = folder->nextSibling()) {
      if (!named(folder, Names::destinationFolder)) continue;
      // Fresh copies for each destination folder: an identifier or a reply queue set for one does
      // not carry over to the next.
      VXMD working = base;
      Texts texts = entryTexts;
      applyFolder(folder, texts, false, pubSub);

      // The node's mode stands unless the text is one of the known words, so an unknown word falls
      // back to the node's setting rather than failing. Persistence, the two new-identifier flags
      // and segmentation below work the same way.
      TransactionMode transaction = iTransactionMode;
      if (is(texts.transaction, Names::TransactionMode::no)) transaction = TransactionNo;
      if (is(texts.transaction, Names::TransactionMode::automatic))
        transaction = TransactionAutomatic;
      if (is(texts.transaction, Names::TransactionMode::yes)) transaction = TransactionYes;

      PersistenceMode persistence = iPersistenceMode;
      // Persistence can be given as a digit or as a word: "1" and the yes word both end as
      // PersistenceYes. The automatic mode has a word only.
      if (texts.persistence == ZynString(u"0") ||
          is(texts.persistence, Names::PersistenceOption::no))
        persistence = PersistenceNo;
      if (texts.persistence == ZynString(u"1") ||
          is(texts.persistence, Names::PersistenceOption::yes))
        persistence = PersistenceYes;
      if (texts.persistence == ZynString(u"2") ||
          is(texts.persistence, Names::PersistenceOption::asQdef))
        persistence = PersistenceAsQdef;
      if (is(texts.persistence, Names::PersistenceOption::automatic))
        persistence = PersistenceAutomatic;

      BoolAttr newMsgId = iNewMsgId;
      // An explicit identifier beats the newMsgId text, even the yes that a publication sets
      // above, since a generated one would replace it.
      if (!texts.msgId.isEmpty()) {
        newMsgId = BoolNo;
        readHexPairs(texts.msgId, working.MsgId);
      } else {
        if (is(texts.newMsgId, Names::NewMsgId::no)) newMsgId = BoolNo;
        if (is(texts.newMsgId, Names::NewMsgId::yes)) newMsgId = BoolYes;
      }

      BoolAttr newCorrelId = iNewCorrelId;
      if (!texts.correlation.isEmpty()) {
        newCorrelId = BoolNo;
        readHexPairs(texts.correlation, working.CorrelId);
      } else {
        if (pubSub) {
          // Clearing the field first leaves zeros after the four tag bytes instead of the rest of
          // the message's own identifier. A correlation given by a folder takes the other branch
          // and gets no tag.
          std::memset(working.CorrelId, 0, sizeof working.CorrelId);
          std::memcpy(working.CorrelId, "AVXX", 4);
        }
        if (is(texts.newCorrelId, Names::NewCorrelId::no)) newCorrelId = BoolNo;
        if (is(texts.newCorrelId, Names::NewCorrelId::yes)) newCorrelId = BoolYes;
      }

      BoolAttr segmentation = iSegmentationAllowed;
      if (is(texts.segmentation, Names::SegmentationAllowed::no)) segmentation = BoolNo;
      if (is(texts.segmentation, Names::SegmentationAllowed::yes)) segmentation = BoolYes;

      // Starts at false and not at a node member: the text was already seeded from the node's
      // attribute, so anything but the yes word means off.
      bool alternateUser = false;
      if (is(texts.alternateUser, Names::AlternateUserAuthority::yes)) alternateUser = true;

      MessageContextMode messageContext = iMessageContext;
      // One of the three identity fields is enough to switch the mode; those left empty keep the
      // descriptor's values.
      if (!texts.user.isEmpty() || !texts.accounting.isEmpty() || !texts.applIdentity.isEmpty())
        messageContext = ContextSetIdentity;
      // Tested last so that a publication, whose put-application fields were filled in above,
      // keeps this mode even when a folder sets identity fields.
      if (pubSub) messageContext = ContextSetAll;

      if (!texts.user.isEmpty())
        fixedText(working.UserIdentifier, sizeof working.UserIdentifier, ' ', texts.user);
      if (!texts.accounting.isEmpty()) readHexPairs(texts.accounting, working.AccountingToken);
      if (!texts.applIdentity.isEmpty())
        fixedText(working.ApplIdentityData, sizeof working.ApplIdentityData, ' ',
                  texts.applIdentity);
      if (!texts.replyToQ.isEmpty())
        fixedText(working.ReplyToQ, sizeof working.ReplyToQ, ' ', texts.replyToQ);
      if (!texts.replyToQMgr.isEmpty())
        fixedText(working.ReplyToQMgr, sizeof working.ReplyToQMgr, ' ', texts.replyToQMgr);
      // Any text given replaces the default, so "0" clears the report options, while an empty one
      // leaves the message's own, or none for a publication.
      working.Report = texts.report.isEmpty() ? reportDefault : zynWcsToInt(texts.report);

      // Follows the Report and reply-to assignments, which would otherwise overwrite whatever it
      // sets in those fields.
      if (iRequest == BoolYes) setAsRequest(working);
      std::int32_t cc = 0, rc = 0;
      // A queue manager name that starts with # gets no put and counts as no failure. The empty
      // test has to come first, as it guards the index.
      if (!texts.queueManagerName.isEmpty() && texts.queueManagerName[0] == u'#') continue;

      VXPMO options = vxpmoDefault();
      setPutOptions(context, working, &options, transactional, transaction, newMsgId, newCorrelId,
                    messageContext, segmentation, persistence);
      try {
        // The codes come back through cc and rc, which the handler below reads; they are declared
        // per destination, so they never carry an earlier put's result.
        putMessage(destinations, context, texts.queueManagerName, texts.queueName, working,
                   &options, body, length, texts.check, &texts.expectedCreation, alternateUser,
                   &texts.correlation, &cc, &rc);
      } catch (const ZynRecoverableException& caught) {
        ZynLog::trace("Exception caught from putMessage") << cc << rc << pubSub << texts.check;
        // An ordinary destination's failure is only recorded here, and the loop goes on with the
        // next folder.
        if (!pubSub) {
          root << caught;
          failed = true;
          continue;
        }
        auto* engine =
            dynamic_cast<ZynPubSubResource*>(ZynResourceManager::resourceManager().resource(
                ZynString(ZynPubSubResource::iResourceName)));
        if (!engine)
          zynThrow(ZYN_EXCEPTION(ZynFatalException, this, kFunction,
                                 ZynVxMessages::SubscriptionEngineMissing,
                                 "Couldn't access DynamicSubscriptionEngine resource"));
        // Decides whether a failed publication goes to the dead-letter queue. With the temporary
        // queue check on, it never does. With it off, it does, except that for the three reason
        // codes below the engine's answer decides: a full queue, say, goes straight there, a
        // deleted one only if destinationFailed returns true.
        bool deadLetter = !texts.check;
        if (rc == VXRC_Q_DELETED || rc == VXRC_UNKNOWN_OBJECT_NAME || rc == VXRC_OBJECT_DAMAGED) {
          if (texts.check)
            engine->temporaryDestinationFailed(texts.queueManagerName, texts.queueName,
                                               texts.correlation, texts.expectedCreation);
          else
            deadLetter = engine->destinationFailed(texts.queueManagerName, texts.queueName,
                                                   texts.correlation);
        }
        // A publication that is not dead-lettered ends here without being added to root, so it
        // does not fail the message.
        if (!deadLetter) continue;
        // Fresh options, because those of the failed put were set up for the destination's own
        // transaction and context modes.
        VXPMO fallback = vxpmoDefault();
        fallback.Options = fallbackSyncpoint(transactional);
        ZynVxConnection* connection = connectionFor(context);
        if (!connection)
          zynThrow(ZYN_EXCEPTION(ZynFatalException, this, kFunction, kManagerMissing,
                                 "Failed to locate VX manager"));
        // The dead-letter queue is looked for on the queue manager of the start parameters, not on
        // the one the destination named. The failed put's reason code is passed along.
        if (putToDLQ(connection, ZynStartParameters::startParameters().queueManagerName(),
                     texts.queueName, working, &fallback, body, length, rc)) {
          // What is recorded is the destination's own exception, so root shows why the first put
          // failed.
          root << caught;
          failed = true;
        }
      }
    }
  }
  // Cannot hide a collected failure: failed is set only inside an entry, and then anyEntry is
  // true.
  if (!anyEntry)
    zynThrow(ZYN_EXCEPTION(ZynConfigurationException, this, kFunction, kInvalidList,
                           "Message had invalid destination list (VXDestinationList/VX)"));
  // Thrown once all destinations have been tried, carrying each exception recorded on the way.
  if (failed) zynThrow(root);
}
