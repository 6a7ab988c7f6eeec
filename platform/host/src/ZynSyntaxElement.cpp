#include "ZynSyntaxElement.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "ZynException.hpp"
#include "ZynParser.hpp"

ZynPath::ZynPath(const ZynString& dotted) {
  std::int32_t start = 0;
  while (start <= dotted.length()) {
    std::int32_t dot = dotted.find(u'.', start);
    if (dot < 0) dot = dotted.length();
    iNames.push_back(dotted.substring(start, dot - start));
    start = dot + 1;
  }
}

ZynPath::ZynPath(const ZynConstText& name) {
  iNames.emplace_back(name);
}

ZynString ZynPath::asText() const {
  ZynString text(u"");
  for (std::size_t i = 0; i < iNames.size(); ++i) {
    if (i) text.append(u'.');
    text.append(iNames[i]);
  }
  return text;
}

const ZynString& ZynSyntaxElement::noNamespace() {
  // Never freed, so that it outlives every element a static object of another library holds.
  static const ZynString* const none = new ZynString();
  return *none;
}

void ZynSyntaxElement::setNamespace(const ZynString& nameSpace) {
  if (nameSpace.isNull())
    iNamespace.reset();
  else if (iNamespace)
    *iNamespace = nameSpace;
  else
    iNamespace = std::make_unique<ZynString>(nameSpace);
  if (iNamespace) noteHolding();
  markChanged();
}

void ZynSyntaxElement::noteHoldingInPool() {
  // Only the pool's own elements have a chunk number: their parser is the pool's.
  iParser->elementPool().noteHolding(this);
}

ZynSyntaxElement* ZynSyntaxElement::firstChild() {
  if (!(iType & FirstChildParsed) && iParser) iParser->parseFirstChild(this);
  return iFirstChild;
}

ZynSyntaxElement* ZynSyntaxElement::lastChild() {
  if (!(iType & AllChildrenParsed) && iParser) iParser->parseLastChild(this);
  return iLastChild;
}

ZynSyntaxElement* ZynSyntaxElement::nextSibling() {
  if (!iNext && iParent && !(iParent->iType & AllChildrenParsed) && iParent->iParser)
    iParent->iParser->parseRightSibling(this);
  return iNext;
}

bool ZynSyntaxElement::matches(int mode, std::uint32_t type, const ZynString& nameSpace,
                               const ZynString& name) const {
  if ((mode & CompareType) && (iType & TypeMask) != (type & TypeMask)) return false;
  if ((mode & CompareName) && iName != name) return false;
  if ((mode & CompareNamespace) && this->nameSpace() != nameSpace) return false;
  return true;
}

ZynSyntaxElement* ZynSyntaxElement::firstChild(int mode, std::uint32_t type,
                                               const ZynString& name) {
  return firstChild(mode, type, ZynString(), name);
}

ZynSyntaxElement* ZynSyntaxElement::firstChild(int mode, std::uint32_t type,
                                               const ZynString& nameSpace, const ZynString& name) {
  for (ZynSyntaxElement* c = firstChild(); c; c = c->nextSibling())
    if (c->matches(mode, type, nameSpace, name)) return c;
  return nullptr;
}

ZynSyntaxElement* ZynSyntaxElement::firstChild(int mode, std::uint32_t type,
                                               const ZynString& nameSpace, std::uint16_t,
                                               const ZynString& name, std::uint16_t nameHash) {
  for (ZynSyntaxElement* c = firstChild(); c; c = c->nextSibling()) {
    if ((mode & CompareName) && c->iNameHash != nameHash) continue;  // the cheap test first
    if (c->matches(mode, type, nameSpace, name)) return c;
  }
  return nullptr;
}

ZynSyntaxElement* ZynSyntaxElement::nextSibling(int mode, std::uint32_t type,
                                                const ZynString& nameSpace, const ZynString& name) {
  for (ZynSyntaxElement* s = nextSibling(); s; s = s->nextSibling())
    if (s->matches(mode, type, nameSpace, name)) return s;
  return nullptr;
}

ZynSyntaxElement* ZynSyntaxElement::child(const ZynPath& path, bool create) {
  ZynSyntaxElement* at = this;
  for (const ZynString& name : path.names()) {
    ZynSyntaxElement* next = at->firstChild(CompareName, 0, name);
    if (!next) {
      if (!create) return nullptr;
      next = at->createLastChild();
      next->setType(NameType);
      next->setName(name);
    }
    at = next;
  }
  return at;
}

ZynValue ZynSyntaxElement::value(const ZynPath& path) {
  ZynSyntaxElement* at = child(path, false);
  if (!at) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "ZynSyntaxElement::value",
                           ZynHostMessages::ElementNotFound, "Element not found")
             << path.asText());
  }
  return at->value();
}

ZynValue ZynSyntaxElement::value(int mode, std::uint32_t type, const ZynString& name,
                                 int occurrence) {
  int seen = 0;
  for (ZynSyntaxElement* c = firstChild(); c; c = c->nextSibling()) {
    if (!c->matches(mode, type, ZynString(), name)) continue;
    if (seen++ == occurrence) return c->value();
  }
  zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "ZynSyntaxElement::value",
                         ZynHostMessages::ElementNotFound, "Element not found")
           << name << occurrence);
}

ZynSyntaxElement* ZynSyntaxElement::setValue(int mode, std::uint32_t type, const ZynString& name,
                                             int index, const ZynValue& value, bool create) {
  int seen = 0;
  ZynSyntaxElement* target = nullptr;
  for (ZynSyntaxElement* c = firstChild(); c; c = c->nextSibling()) {
    if (c->matches(mode, type, ZynString(), name) && seen++ == index) {
      target = c;
      break;
    }
  }
  if (!target) {
    if (!create) return nullptr;
    target = createLastChild();
    target->setType(type);
    target->setName(name);
  }
  target->setValue(value);
  return target;
}

ZynSyntaxElement* ZynSyntaxElement::setValue(const ZynPath& path, const ZynValue& value,
                                             bool create) {
  ZynSyntaxElement* target = child(path, create);
  if (target) target->setValue(value);
  return target;
}

ZynValue ZynSyntaxElement::value() {
  return iValue;
}

ZynValue ZynSyntaxElement::actualValue() {
  return iValue;
}

void ZynSyntaxElement::setValue(const ZynValue& value) {
  iValue = value;
  if (iValue.holdsTextOrBytes()) noteHolding();
  // An untyped element that gets a value becomes a value element (the change is marked below).
  if ((iType & TypeMask) == 0)
    parserSetType(ValueType);
  else if ((iType & TypeMask) == NameType)
    parserSetType(NameValueType);
  markChanged();
}

void ZynSyntaxElement::setActualValue(const ZynValue& value) {
  iValue = value;
  if (iValue.holdsTextOrBytes()) noteHolding();
}

ZynString ZynSyntaxElement::asLogString() {
  return value().valueAsCharacter();
}

void ZynSyntaxElement::markChanged() {
  iType |= Edited;
  if (iParser) iParser->setChanged();
}

ZynSyntaxElement* ZynSyntaxElement::createLastChild() {
  ZynSyntaxElement* child = iParser ? iParser->createElement() : nullptr;
  if (!child) {
    zynThrow(ZYN_EXCEPTION(ZynFatalException, nullptr, "ZynSyntaxElement::createLastChild",
                           ZynHostMessages::ElementNotFound, "Element has no parser"));
  }
  child->setType(0);
  // Complete the parse of the children first, so the new one really is the last.
  lastChild();
  link(child);
  markChanged();
  return child;
}

void ZynSyntaxElement::parserAttachAfter(ZynSyntaxElement* sibling) {
  if (sibling->iParent) sibling->detach();
  if (!iParent) return;
  sibling->iParent = iParent;
  sibling->iPrevious = this;
  sibling->iNext = iNext;
  if (iNext)
    iNext->iPrevious = sibling;
  else
    iParent->iLastChild = sibling;
  iNext = sibling;
}

void ZynSyntaxElement::parserUnlink() {
  if (!iParent) return;
  if (iPrevious)
    iPrevious->iNext = iNext;
  else
    iParent->iFirstChild = iNext;
  if (iNext)
    iNext->iPrevious = iPrevious;
  else
    iParent->iLastChild = iPrevious;
  iParent = iPrevious = iNext = nullptr;
}

void ZynSyntaxElement::detach() {
  if (!iParent) return;
  // An element inside its parser's branch comes away whole: the parser may be part-way through
  // it, and would find its way back up by the link cut here. A branch's root comes away as it
  // is: its parser never leaves it.
  completeBeforeEdit();
  ZynSyntaxElement* const parent = iParent;
  parserUnlink();
  // A parent left without children whose parse goes on asks its parser for a first child again:
  // the one it had is no longer the way to the rest.
  if (!parent->iFirstChild && !(parent->iType & AllChildrenParsed))
    parent->clearFlags(FirstChildParsed);
  if (parent->iParser) parent->iParser->setChanged();
  markChanged();
}

void ZynSyntaxElement::completeOwnParse() {
  // Each ask adds a child, or the parser has nothing more for this element.
  while (!(iType & AllChildrenParsed)) {
    if (iLastChild ? !iLastChild->nextSibling() : !firstChild()) return;
  }
}

void ZynSyntaxElement::completeBeforeEdit() {
  if (iParser && iParent && iParent->iParser == iParser) completeOwnParse();
}

void ZynSyntaxElement::detachChildren() {
  // Complete the parse first: children parsed later would otherwise reappear.
  lastChild();
  parserDetachChildren();
  markChanged();
}

void ZynSyntaxElement::copyTo(ZynSyntaxElement& target) {
  target.detachChildren();
  target.setType(typeWithoutFlags());
  target.setName(iName, iNameHash);
  target.setNamespace(nameSpace());
  target.setActualValue(value());
  for (ZynSyntaxElement* c = firstChild(); c; c = c->nextSibling())
    c->copyTo(*target.createLastChild());
}

void ZynSyntaxElement::unlinkChildren() {
  for (ZynSyntaxElement* c = iFirstChild; c;) {
    ZynSyntaxElement* next = c->iNext;
    c->iParent = c->iPrevious = c->iNext = nullptr;
    c = next;
  }
  iFirstChild = iLastChild = nullptr;
}

namespace {

// A cache line: a pool's first element, the root of its parser's tree, then starts one, and a
// kept tree's check of its root (ZynSyntaxElement::isAsMade) reads the two lines that element
// begins with, wherever the allocator puts the chunk.
constexpr std::align_val_t kChunkAlignment{64};

// The chunks that pools of this thread gave up, by size, up to kKeptBytes in all, for the next
// pools the thread makes (see the pool's contract). They stay poisoned while they lie here.
// Whether they are gone, and where they are once made: constant-initialised, in the
// initial-exec model (the host library is loaded with the program), since a pool asks for them
// at every chunk it takes or gives up.
thread_local bool tChunksGone __attribute__((tls_model("initial-exec"))) = false;
struct ThreadChunks;
thread_local ThreadChunks* tChunks __attribute__((tls_model("initial-exec"))) = nullptr;

struct ThreadChunks {
  struct Size {
    std::size_t bytes;
    std::vector<void*> chunks;
  };
  std::vector<Size> sizes;
  std::size_t bytes = 0;

  ~ThreadChunks() {
    for (Size& size : sizes)
      for (void* chunk : size.chunks) {
        ZynSyntaxElementPool::unpoison(chunk, size.bytes);
        ::operator delete(chunk, kChunkAlignment);
      }
    tChunks = nullptr;
    tChunksGone = true;
  }
  std::vector<void*>* chunksOf(std::size_t chunkBytes, bool make) {
    for (Size& size : sizes)
      if (size.bytes == chunkBytes) return &size.chunks;
    if (!make) return nullptr;
    sizes.push_back(Size{chunkBytes, {}});
    return &sizes.back().chunks;
  }
};

// The calling thread's chunks, or null once they are gone (a pool destroyed while its thread
// ends, after the thread's own storage).
ThreadChunks* threadChunks() {
  if (tChunks) return tChunks;
  if (tChunksGone) return nullptr;
  thread_local ThreadChunks chunks;
  tChunks = &chunks;
  return tChunks;
}

}  // namespace

ZynSyntaxElementPool::ZynSyntaxElementPool(ZynParser* parser, std::size_t elementSize)
    : iParser(parser), iElementSize(std::max(elementSize, sizeof(ZynSyntaxElement))) {
  iStride = strideOf(iElementSize);
  iKeptChunks = std::max<std::size_t>(1, kKeptBytes / (kChunkElements * iStride));
}

ZynSyntaxElementPool::~ZynSyntaxElementPool() {
  clear();
  // The first chunk (the one filled last, after the clear) goes last, so that the thread's next
  // pool, which takes the chunk given up last first, starts in it.
  for (auto chunk = iChunks.rbegin(); chunk != iChunks.rend(); ++chunk) giveUpChunk(*chunk);
}

void* ZynSyntaxElementPool::takeChunk() {
  const std::size_t chunkBytes = kChunkElements * iStride;
  ThreadChunks* cache = threadChunks();
  std::vector<void*>* kept = cache ? cache->chunksOf(chunkBytes, false) : nullptr;
  if (kept && !kept->empty()) {
    void* chunk = kept->back();
    kept->pop_back();
    cache->bytes -= chunkBytes;
    return chunk;  // still poisoned
  }
  void* chunk = ::operator new(chunkBytes, kChunkAlignment);
  // Poisoned like a kept chunk, so that each element is made readable as it is built.
  poison(chunk, chunkBytes);
  return chunk;
}

void ZynSyntaxElementPool::giveUpChunk(void* chunk) noexcept {
  const std::size_t chunkBytes = kChunkElements * iStride;
  ThreadChunks* cache = threadChunks();
  if (cache && cache->bytes + chunkBytes <= kKeptBytes) {
    try {
      cache->chunksOf(chunkBytes, true)->push_back(chunk);
      cache->bytes += chunkBytes;
      poison(chunk, chunkBytes);
      return;
    } catch (...) {
      // No room to note it: it is freed.
    }
  }
  unpoison(chunk, chunkBytes);
  ::operator delete(chunk, kChunkAlignment);
}

void ZynSyntaxElementPool::nextChunk() {
  if (iUsedChunks == iChunks.size()) {
    void* chunk = takeChunk();
    try {
      iHolding.reserve(iChunks.size() + 1);
      iChunks.push_back(chunk);
    } catch (...) {
      giveUpChunk(chunk);
      throw;
    }
    iHolding.push_back(0);  // within the room reserved
  }
  iFree = static_cast<unsigned char*>(iChunks[iUsedChunks++]);
  iChunkEnd = iFree + kChunkElements * iStride;
  iChunkNumber = iUsedChunks <= 0xFFFF ? static_cast<std::uint16_t>(iUsedChunks) : 0;
  if (!iChunkNumber) iHoldingUntold = true;  // the chunk's elements cannot tell
}

void ZynSyntaxElementPool::markNotedChunks() {
  for (std::size_t i = 0; i < iNotedCount; ++i) iHolding[iNoted[i]->iChunk - 1u] = 1;
  iNotedCount = kNotedElements + 1;
}

ZynSyntaxElement* ZynSyntaxElementPool::construct(void* memory) {
  ZynSyntaxElement* element = iParser->callElementConstructor(memory);
  // The pool finds its elements by their memory (see the contract above).
  if (static_cast<void*>(element) != memory) std::abort();
  return element;
}

void ZynSyntaxElementPool::releaseAllChunks() {
  const std::size_t chunkBytes = kChunkElements * iStride;
  // The chunks filled last come first, and the ones given up are those filled first.
  std::reverse(iChunks.begin(), iChunks.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(iUsedChunks, iChunks.size())));
  while (iChunks.size() > keptChunks()) {
    giveUpChunk(iChunks.back());
    iChunks.pop_back();
  }
  for (std::size_t i = 0; i < iUsedChunks && i < iChunks.size(); ++i)
    poison(iChunks[i], chunkBytes);
  // Chunks are marked only past the list: while it held, there is no mark to wipe.
  if (iNotedCount > kNotedElements)
    iHolding.assign(iChunks.size(), 0);
  else
    iHolding.resize(iChunks.size());
  iHoldingUntold = false;
  iNotedCount = 0;
  // The next element goes at the start of the first chunk.
  iUsedChunks = iChunks.empty() ? 0 : 1;
  iFree = iChunks.empty() ? nullptr : static_cast<unsigned char*>(iChunks.front());
  iChunkEnd = iFree ? iFree + kChunkElements * iStride : nullptr;
  iChunkNumber = iChunks.empty() ? 0 : 1;
}
