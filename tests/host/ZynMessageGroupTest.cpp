// What a message group keeps for its next messages: the parsers of ended messages (only the
// reusable ones the registry made since it last changed), the names no factory reports, and the
// buffers its messages wrote into; and the element pool's memory a cleared pool keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "TestSupport.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynParser.hpp"

namespace {

using Element = ZynSyntaxElement;

// A root parser that writes back the bytes it was refreshed with, reusable or not, counting its
// resets, its initializations and the parsers of its class alive.
class Counted : public ZynParser {
 public:
  Counted(ZynMessageGroup* group, const ZynString& name, bool reusable)
      : ZynParser(group, sizeof(Element)), iName(name), iReusable(reusable) {
    ++alive;
  }
  ~Counted() override { --alive; }
  void initializeInner() override {
    ZynParser::initializeInner();
    ++initializations;
    Element* root = createElement();
    root->parserSetType(Element::NameType);
    root->parserSetName(iName);
    setRootElement(root);
  }
  int refreshBitStreamFromElements(const ZynMessageOptions&, ZynWriteBuffer& buffer, Element*, int,
                                   int) override {
    buffer.append(bitStream());
    return static_cast<int>(bitStream().length());
  }
  void reset(bool flag) override {
    EXPECT_TRUE(flag);
    ++resets;
  }
  bool isReusable() const override { return iReusable; }
  const ZynString& parserGroupName() const override { return iName; }
  const ZynString& parserDomainName() const override { return iName; }
  const ZynString& parserClass() const override { return iName; }

  static inline int alive = 0;
  int resets = 0;
  int initializations = 0;

 private:
  ZynString iName;
  bool iReusable;
};

// Registers "Kept" (reusable) and "Dropped" (not) for a scope.
class Factory : public ZynParserFactory {
 public:
  explicit Factory(std::vector<ZynString> names = {ZynString(u"Kept"), ZynString(u"Dropped")})
      : iNames(std::move(names)) {
    ZynParserManager::parserManager().registerFactory(this);
  }
  ~Factory() override { ZynParserManager::parserManager().unregisterFactory(this); }
  void reportAllClasses(std::vector<ZynString>& classes, void*) override {
    classes.insert(classes.end(), iNames.begin(), iNames.end());
  }
  ZynParser* createMessage(const ZynString& className, ZynMessageGroup* group) override {
    ++made;
    return new Counted(group, className, className != ZynString(u"Dropped"));
  }
  int made = 0;

 private:
  std::vector<ZynString> iNames;
};

std::unique_ptr<ZynParser> make(const char16_t* name, ZynMessageGroup& group) {
  return ZynParserManager::parserManager().createParser(ZynString(name), &group);
}

// A parser given back is kept only when it is reusable and the registry made it since it last
// changed; what is kept is reset at once and renewed when taken (the base's renew clears the pool
// and initializes).
TEST(ZynMessageGroup, KeepsOnlyReusableParsersOfTheRegistrysPresentGeneration) {
  struct Case {
    const char* what;
    const char16_t* name;
    bool registryChangesBetween;  // between the making and the giving back
    bool kept;
  };
  const Case cases[] = {
      {"reusable", u"Kept", false, true},
      {"not reusable", u"Dropped", false, false},
      {"made before the registry changed", u"Kept", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Factory factory;
    ZynMessageGroup group;
    std::unique_ptr<ZynParser> parser = make(c.name, group);
    auto* counted = static_cast<Counted*>(parser.get());
    counted->createElement();
    ASSERT_EQ(counted->elementPool().size(), 2u);
    std::unique_ptr<Factory> other;
    if (c.registryChangesBetween) other = std::make_unique<Factory>(std::vector<ZynString>{});
    const int alive = Counted::alive;
    group.keepParser(std::move(parser));
    EXPECT_EQ(group.keptParsers().size(), c.kept ? 1u : 0u);
    EXPECT_EQ(Counted::alive, c.kept ? alive : alive - 1);
    if (!c.kept) continue;
    EXPECT_EQ(counted->resets, 1);
    EXPECT_EQ(counted->elementPool().size(), 2u);  // until it is renewed

    std::unique_ptr<ZynParser> again = make(c.name, group);
    EXPECT_EQ(again.get(), counted);
    EXPECT_EQ(factory.made, 1);
    EXPECT_EQ(counted->initializations, 2);
    EXPECT_EQ(counted->elementPool().size(), 1u);
    EXPECT_EQ(counted->rootElement()->name(), ZynString(c.name));
    EXPECT_EQ(make(c.name, group).get() == counted, false);  // taken: not handed out twice
  }
}

// A factory registered or unregistered drops every kept parser and every name remembered as
// unknown: a name reported now is made, a parser of a factory gone is not handed out.
TEST(ZynMessageGroup, ARegistryChangeDropsWhatIsKept) {
  ZynMessageGroup group;
  auto factory = std::make_unique<Factory>();
  group.keepParser(make(u"Kept", group));
  ASSERT_EQ(group.keptParsers().size(), 1u);
  EXPECT_FALSE(make(u"Later", group));  // no factory reports it yet

  const int alive = Counted::alive;
  Factory later(std::vector<ZynString>{ZynString(u"Later")});
  std::unique_ptr<ZynParser> made = make(u"Later", group);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->parserClass(), ZynString(u"Later"));
  EXPECT_EQ(group.keptParsers().size(), 0u);
  EXPECT_EQ(Counted::alive, alive);  // the kept one went, the new one came

  group.keepParser(std::move(made));
  factory.reset();  // unregistered
  EXPECT_EQ(make(u"Later", group)->madeAtGeneration(), ZynParserManager::generation());
  EXPECT_EQ(later.made, 2);
}

// A message gives its root parser back when it ends and when it gets a new bit stream, and
// writes into a buffer its group keeps; the reader resets the group while the message lives.
TEST(ZynMessageGroup, MessagesOfAGroupReuseTheirRootParserAndTheirWriteBuffer) {
  Factory factory;
  ZynMessageGroup group;
  std::uint8_t got[] = {1, 2, 3};  // the reader's get buffer, message after message
  const std::uint8_t first[] = {1, 2, 3};
  const ZynParser* root = nullptr;
  const std::uint8_t* written = nullptr;
  {
    ZynMessage m(&group, nullptr, ZynMessageOptions(), ZynBuffer(got, 3), ZynString(u"Kept"));
    m.refreshElementsFromBitStream();
    root = m.rootParser();
    written = m.refreshBitStreamFromElements().data();
    group.reset();
    EXPECT_EQ(group.keptParsers().size(), 0u);  // still the message's
  }
  EXPECT_EQ(group.keptParsers().size(), 1u);
  got[0] = 4;
  got[1] = 5;
  ZynMessage m(&group, nullptr, ZynMessageOptions(), ZynBuffer(got, 2), ZynString(u"Kept"));
  m.refreshElementsFromBitStream();
  EXPECT_EQ(m.rootParser(), root);
  const ZynBuffer out = m.refreshBitStreamFromElements();
  EXPECT_EQ(out.data(), written);
  EXPECT_EQ(test::bytesOf(out), (std::vector<std::uint8_t>{4, 5}));
  EXPECT_EQ(factory.made, 1);

  m.setBitStream(nullptr, ZynMessageOptions(), ZynBuffer(first, 3), ZynString(u"Kept"));
  EXPECT_EQ(group.keptParsers().size(), 1u);
  m.finalize();
  EXPECT_EQ(m.rootParser(), root);
  EXPECT_EQ(test::bytesOf(m.refreshBitStreamFromElements()), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A buffer a message wrote into comes back from the group, the same one, empty; past the buffers
// the group keeps, one given back is dropped and a new one made.
TEST(ZynMessageGroup, AKeptWriteBufferComesBackEmpty) {
  ZynMessageGroup group;
  std::vector<ZynWriteBuffer*> kept;
  for (std::size_t i = 0; i <= ZynMessageGroup::kMaxKeptBuffers; ++i) {
    std::unique_ptr<ZynWriteBuffer> buffer = std::make_unique<ZynWriteBuffer>();
    const std::uint8_t bytes[] = {1, 2, 3};
    buffer->append(bytes, 3);
    if (i < ZynMessageGroup::kMaxKeptBuffers) kept.push_back(buffer.get());
    group.keepWriteBuffer(std::move(buffer));
  }
  std::vector<std::unique_ptr<ZynWriteBuffer>> taken;
  for (std::size_t i = 0; i < ZynMessageGroup::kMaxKeptBuffers; ++i) {
    taken.push_back(group.takeWriteBuffer());
    EXPECT_EQ(taken.back().get(), kept[kept.size() - 1 - i]);
    EXPECT_EQ(taken.back()->length(), 0u);
  }
  taken.push_back(group.takeWriteBuffer());
  EXPECT_EQ(std::count(kept.begin(), kept.end(), taken.back().get()), 0);
  EXPECT_EQ(taken.back()->length(), 0u);
}

// A cleared pool builds its next elements where its last ones were, without taking memory,
// and frees the chunks past the ones it keeps.
TEST(ZynSyntaxElementPool, AClearedPoolBuildsItsNextElementsInTheMemoryItKept) {
  Factory factory;
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> parser = make(u"Kept", group);
  ZynSyntaxElementPool& pool = parser->elementPool();
  pool.clear();
  const std::size_t many = ZynSyntaxElementPool::kChunkElements * (pool.keptChunks() + 2);
  std::vector<Element*> before;
  for (std::size_t i = 0; i < many; ++i) before.push_back(pool.createElement());
  EXPECT_EQ(pool.capacity(), many);
  pool.clear();
  EXPECT_EQ(pool.size(), 0u);
  const std::size_t kept = ZynSyntaxElementPool::kChunkElements * pool.keptChunks();
  EXPECT_EQ(pool.capacity(), kept);
  // The memory kept is the chunks filled last, and the first of the next elements goes at the
  // start of the last one.
  std::set<Element*> after{pool.createElement()};
  EXPECT_EQ(*after.begin(), before[many - ZynSyntaxElementPool::kChunkElements]);
  for (std::size_t i = 1; i < kept; ++i) after.insert(pool.createElement());
  EXPECT_EQ(after,
            std::set<Element*>(before.end() - static_cast<std::ptrdiff_t>(kept), before.end()));
  EXPECT_EQ(pool.capacity(), kept);
}

// A pool that ends gives its chunks to its thread, whose next pool builds in them, first in the
// chunk filled last: a block of the chunk's size allocated in between does not get that memory.
// On a thread of its own, so that what earlier tests left to the main thread does not count.
TEST(ZynSyntaxElementPool, APoolThatEndsLeavesItsMemoryToTheNextPoolOfItsThread) {
  Factory factory;
  ZynMessageGroup group;
  std::thread([&group] {
    const void* first = nullptr;
    std::size_t chunkBytes = 0;
    {
      std::unique_ptr<ZynParser> parser = make(u"Kept", group);
      ZynSyntaxElementPool& pool = parser->elementPool();
      pool.clear();
      for (std::size_t i = 0; i < 2 * ZynSyntaxElementPool::kChunkElements; ++i)
        pool.createElement();
      first = pool.createElement();  // the third chunk's
      constexpr std::size_t align = alignof(std::max_align_t);
      chunkBytes =
          ZynSyntaxElementPool::kChunkElements * ((pool.elementSize() + align - 1) / align * align);
    }
    void* between = ::operator new(chunkBytes, std::align_val_t(alignof(std::max_align_t)));
    std::unique_ptr<ZynParser> next = make(u"Kept", group);
    next->elementPool().clear();
    EXPECT_EQ(next->elementPool().createElement(), first);
    EXPECT_NE(between, first);
    ::operator delete(between, std::align_val_t(alignof(std::max_align_t)));
  }).join();
}

}  // namespace
