#include "ZynMessageGroup.hpp"

#include "ZynParser.hpp"

ZynMessageGroup::ZynMessageGroup(const ZynLogSource* source, ZynMessageContext* context)
    : iSource(source), iContext(context) {}

// Kept parsers go last-kept first, the order in which a message's parsers would end.
ZynMessageGroup::~ZynMessageGroup() {
  while (!iKept.empty()) iKept.pop_back();
}

void ZynMessageGroup::checkRegistry() {
  const std::uint64_t generation = ZynParserManager::generation();
  if (generation == iRegistryGeneration) return;
  // A kept parser may be of a factory that is gone, or no longer the one for its name.
  while (!iKept.empty()) iKept.pop_back();
  iUnknown.clear();
  iRegistryGeneration = generation;
}

std::unique_ptr<ZynParser> ZynMessageGroup::takeParser(const ZynString& className) {
  checkRegistry();
  // From the last kept: a message's parsers come back in the reverse order of their making.
  for (std::size_t i = iKept.size(); i-- > 0;) {
    if (iKept[i]->madeFor().view() != className.view()) continue;
    std::unique_ptr<ZynParser> parser = std::move(iKept[i]);
    iKept.erase(iKept.begin() + static_cast<std::ptrdiff_t>(i));
    return parser;
  }
  return nullptr;
}

void ZynMessageGroup::keepParser(std::unique_ptr<ZynParser> parser) {
  if (!parser) return;
  checkRegistry();
  if (!parser->isReusable() || parser->madeFor().isEmpty() ||
      parser->madeAtGeneration() != iRegistryGeneration || iKept.size() >= kMaxKeptParsers)
    return;
  // What the parser gives back here (a root parser's chain) is kept before it.
  parser->reset(true);
  parser->elementPool().clear();
  if (iKept.size() >= kMaxKeptParsers) return;
  iKept.push_back(std::move(parser));
}

bool ZynMessageGroup::isUnknownClass(const ZynString& className) {
  checkRegistry();
  for (const ZynString& name : iUnknown)
    if (name.view() == className.view()) return true;
  return false;
}

void ZynMessageGroup::rememberUnknownClass(const ZynString& className, std::uint64_t generation) {
  checkRegistry();
  if (generation != iRegistryGeneration || iUnknown.size() >= kMaxUnknownClasses) return;
  iUnknown.push_back(className);
}

std::unique_ptr<ZynWriteBuffer> ZynMessageGroup::takeWriteBuffer() {
  if (iBuffers.empty()) return std::make_unique<ZynWriteBuffer>();
  std::unique_ptr<ZynWriteBuffer> buffer = std::move(iBuffers.back());
  iBuffers.pop_back();
  return buffer;
}

void ZynMessageGroup::keepWriteBuffer(std::unique_ptr<ZynWriteBuffer> buffer) {
  if (!buffer || iBuffers.size() >= kMaxKeptBuffers) return;
  buffer->clear();
  iBuffers.push_back(std::move(buffer));
}
