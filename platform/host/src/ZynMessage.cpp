#include "ZynMessage.hpp"

#include "ZynException.hpp"
#include "ZynHostParsers.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynThreads.hpp"

namespace {
// The root element's name in a message without a bit stream: its very text tells a root as built
// from one renamed since.
constexpr ZynConstText kEmptyRootName{u"Root"};

// The root of a message without a bit stream.
class EmptyRootParser : public ZynParser {
 public:
  explicit EmptyRootParser(ZynMessageGroup* group) : ZynParser(group, sizeof(ZynSyntaxElement)) {}
  void initializeInner() override {
    ZynParser::initializeInner();
    ZynSyntaxElement* root = createElement();
    root->parserSetType(ZynSyntaxElement::NameType);
    root->parserSetName(kEmptyRootName);
    setRootElement(root);
  }
  const ZynString& parserGroupName() const override { return name(); }
  const ZynString& parserDomainName() const override { return name(); }
  const ZynString& parserClass() const override { return name(); }

 private:
  static const ZynString& name() {
    static const ZynString* text = new ZynString(u"Root");
    return *text;
  }
};
}  // namespace

ZynMessage::ZynMessage(ZynMessageGroup* group)
    : iGroup(group), iRoot(std::make_unique<EmptyRootParser>(group)) {
  iRoot->initialize();
}

ZynMessage::ZynMessage(ZynMessageGroup* group, const ZynDefaultProperties* defaults,
                       const ZynMessageOptions& options, const ZynBuffer& buffer,
                       const ZynString& rootParserClassName)
    : iGroup(group),
      iDefaults(defaults),
      iOptions(options),
      iBuffer(buffer),
      iRootClass(rootParserClassName) {}

ZynMessage::~ZynMessage() {
  releaseRoot();
  if (iGroup && iWritten) iGroup->keepWriteBuffer(std::move(iWritten));
}

void ZynMessage::releaseRoot() {
  if (iGroup && iRoot) iGroup->keepParser(std::move(iRoot));
  iRoot.reset();
}

void ZynMessage::refreshElementsFromBitStream(int) {
  const bool made = !iRoot;
  if (made) {
    iRoot = ZynParserManager::parserManager().createParser(iRootClass, iGroup);
    if (!iRoot) {
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr,
                             "ZynMessage::refreshElementsFromBitStream",
                             ZynHostMessages::ElementNotFound, "Parser class not found")
               << iRootClass);
    }
  }
  if (ZynRootParser* root = iRoot->asRootParser()) {
    const int encoding = root->initialEncoding();
    const int ccsid = root->initialCcsid();
    // Made just now (a kept one renewed, message after message): nothing to release or rebuild.
    if (made)
      root->refreshAsMade(iDefaults, iOptions, iBuffer, encoding, ccsid);
    else
      root->refreshElementsFromBitStream(iDefaults, iOptions, iBuffer, encoding, ccsid);
    return;
  }
  iRoot->refreshElementsFromBitStream(iDefaults, iOptions, iBuffer, 546, ZynParser::iDefaultCcsid);
}

ZynBuffer ZynMessage::refreshBitStreamFromElements(const ZynMessageOptions* options) const {
  if (!iWritten) iWritten = iGroup ? iGroup->takeWriteBuffer() : std::make_unique<ZynWriteBuffer>();
  iWritten->clear();
  if (!iRoot) return iWritten->view();
  // A message with some headers changed is written in about as many bytes as it was read from, the
  // unchanged ones copied to where copies from the bit stream go fastest: one allocation at most.
  iWritten->placeFor(iBuffer.data(), iBuffer.length());
  const ZynMessageOptions& used = options ? *options : iOptions;
  if (ZynRootParser* root = iRoot->asRootParser()) {
    // Written back exactly as read: the bit stream itself, with no copy.
    if (root->writeUnlessAsRead(used, *iWritten)) return root->bitStream();
    return iWritten->view();
  }
  iRoot->refreshBitStreamFromElements(used, *iWritten, iRoot->rootElement(), 0, 0);
  return iWritten->view();
}

bool ZynMessage::isEmptyAsBuilt() const {
  // A new bit stream replaces the root parser by one the registry makes (madeFor).
  if (!iRoot || !iRoot->madeFor().isEmpty() || !iRoot->elementPool().holdsOne()) return false;
  const ZynSyntaxElement* root = iRoot->rootElement();
  return root && root->isAsMade(ZynSyntaxElement::NameType, kEmptyRootName);
}

ZynSyntaxElement* ZynMessage::rootElement() const {
  return iRoot ? iRoot->rootElement() : nullptr;
}

void ZynMessage::finalize() {
  if (!iRoot) refreshElementsFromBitStream();
}

void ZynMessage::setBitStream(const ZynDefaultProperties* defaults,
                              const ZynMessageOptions& options, const ZynBuffer& bytes,
                              const ZynString& rootParserClassName) {
  // The old tree may view the old bytes: it goes first.
  releaseRoot();
  if (iWritten) iWritten->clear();
  iOwnedBytes.assign(bytes.data(), bytes.data() + bytes.length());
  iBuffer = ZynBuffer(iOwnedBytes.data(), static_cast<std::uint32_t>(iOwnedBytes.size()));
  iDefaults = defaults;
  iOptions = options;
  iRootClass = rootParserClassName;
}

std::int32_t ZynMessage::threadNumber() const {
  const ZynMessageContext* context = iGroup ? iGroup->messageContext() : nullptr;
  return context ? context->threadNumber() : ZynOsQuery::getThreadId();
}

const ZynString& ZynMessage::ReadCursor::name() const {
  static const ZynString* const kNull = new ZynString();
  return iAt ? iAt->name() : *kNull;
}
