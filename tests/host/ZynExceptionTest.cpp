/*
 * Exercises the host exception classes: how severity and catalogue number pack into one message
 * number, which kinds are recoverable, and how fields, inserts and nested exceptions survive
 * copying and raising. The helpers build one exception of a chosen kind and report what its
 * throwThis really raises, so a single table can put nine kinds through the same checks. Later
 * tests raise through zynThrow, which also writes a trace record to the ZynLog sink at level 3 and
 * above. That sink is shared state, so the tests that raise through zynThrow first fix the log
 * level with a ScopedLogLevel.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "TestSupport.hpp"
#include "ZynException.hpp"

namespace {

// The severity sits in the top two bits and the catalogue number in the low bits: Error gives
// 0xC0000000, and 2211 is 0x8A3, so the sum is 0xC00008A3.
constexpr std::uint32_t kError = zynMessageNumber(ZynSeverity::Error, 2211);
constexpr std::uint32_t kWarning = zynMessageNumber(ZynSeverity::Warning, 5902);
static_assert(kError == 0xC00008A3u, "message numbers are compile-time constants");

// Gives the macro test a source with a known name, so that sourceName() can be told apart from the
// empty name a null source yields.
class NamedSource : public ZynLogSource {
 public:
  ZynString logName() const override { return ZynString(u"Flow3"); }
};

// The defaults let the kind table build every kind without arguments, which is why the clone check
// there can expect kError. The source is null, so no log source has to outlive the exception.
template <class Kind>
Kind make(std::uint32_t number = kError, const char* text = "Something failed") {
  return Kind(nullptr, "thrower.cpp", 10, "Thrower::run", ZynLog::iDefaultLogSource, number, text);
}

// True when throwThis raises exactly Kind (a catch of Kind alone would also take subclasses).
template <class Kind>
bool raisesExactly(const ZynException& e) {
  try {
    // The call goes through the base reference, so the kind that arrives depends on each class
    // raising itself; a class that inherited its parent's throwThis would arrive as the parent.
    e.throwThis();
  } catch (const Kind& caught) {
    // On a reference to a polymorphic type, typeid gives the dynamic type. A ZynParserException
    // caught as ZynRecoverableException therefore compares unequal and yields false.
    return typeid(caught) == typeid(Kind);
  } catch (...) {
  }
  // Reached when another kind was raised, or when throwThis came back without raising.
  return false;
}

// Asks the question a handler in real code asks: does a catch of the recoverable base take this
// exception? The recoverable handler must come first, because the ZynException handler would take
// the recoverable kinds too.
bool raisesRecoverable(const ZynException& e) {
  try {
    e.throwThis();
  } catch (const ZynRecoverableException&) {
    return true;
  } catch (const ZynException&) {
  }
  return false;
}

// One row of the kind table. The two functions hide the concrete type, so rows for unrelated
// template arguments fit in one array and one loop.
struct KindCase {
  const char* name;
  bool recoverable;
  // Returns the exception through its base, so the checks reach the concrete kind only by virtual
  // calls, casts and raising.
  std::function<std::shared_ptr<ZynException>()> build;
  std::function<bool(const ZynException&)> raisesOwnKind;
};

template <class Kind>
KindCase kindCase(const char* name, bool recoverable) {
  // The shared_ptr is made from a Kind pointer and remembers to delete a Kind, although it is held
  // as a pointer to ZynException.
  return {name, recoverable, [] { return std::shared_ptr<ZynException>(new Kind(make<Kind>())); },
          &raisesExactly<Kind>};
}

}  // namespace

// Checks packing and unpacking against literal numbers, so an error made the same way in both
// directions would still show. For example, Warning with 5902 (0x170E) must give 0x8000170E, and
// that number must split back into Warning, 5902 and "WOX5902".
TEST(ZynException, MessageNumbersCarrySeverityAndCatalogueNumber) {
  struct Case {
    ZynSeverity severity;
    std::uint32_t catalogue;
    std::uint32_t number;
    const char* id;
  };
  // The row with 65535 fills all low 16 bits, showing that the largest such number does not spill
  // into the severity bits.
  const Case cases[] = {
      {ZynSeverity::Error, 2211, 0xC00008A3u, "WOX2211"},
      {ZynSeverity::Warning, 2641, 0x80000A51u, "WOX2641"},
      {ZynSeverity::Warning, 5902, 0x8000170Eu, "WOX5902"},
      {ZynSeverity::Information, 2629, 0x40000A45u, "WOX2629"},
      {ZynSeverity::Error, 2329, 0xC0000919u, "WOX2329"},
      {ZynSeverity::Error, 2114, 0xC0000842u, "WOX2114"},
      {ZynSeverity::Information, 65535, 0x4000FFFFu, "WOX65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(zynMessageNumber(c.severity, c.catalogue), c.number);
    EXPECT_EQ(zynSeverityOf(c.number), c.severity);
    EXPECT_EQ(zynCatalogueNumber(c.number), c.catalogue);
    EXPECT_EQ(zynMessageId(c.number), c.id);
  }
  EXPECT_EQ(ZynHostMessages::InvalidIndex, 0xC0000842u);
  EXPECT_EQ(ZynHostMessages::ValueNotValid, 0xC0000919u);
}

// Recoverability is checked twice, by cast and by catch, since the first looks at the object as
// built and the second at the object that throwThis raises.
TEST(ZynException, KindsAreRaisedAsThemselvesAndRecoverableOnlyWhereDeclared) {
  const KindCase cases[] = {
      kindCase<ZynException>("ZynException", false),
      kindCase<ZynRecoverableException>("ZynRecoverableException", true),
      kindCase<ZynParserException>("ZynParserException", true),
      kindCase<ZynConversionException>("ZynConversionException", true),
      kindCase<ZynTypeException>("ZynTypeException", true),
      kindCase<ZynConfigurationException>("ZynConfigurationException", false),
      kindCase<ZynFatalException>("ZynFatalException", false),
      kindCase<ZynTerminationException>("ZynTerminationException", false),
      kindCase<ZynDatabaseException>("ZynDatabaseException", false),
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<ZynException> built = c.build();
    // From here on the static type is the base, as it is for code that passes exceptions around
    // without knowing their kind.
    const ZynException& asBase = *built;
    EXPECT_STREQ(asBase.kindName(), c.name);
    EXPECT_EQ(dynamic_cast<const ZynRecoverableException*>(&asBase) != nullptr, c.recoverable);
    EXPECT_TRUE(c.raisesOwnKind(asBase));
    EXPECT_EQ(raisesRecoverable(asBase), c.recoverable);

    // A clone is the same kind with the same fields.
    const std::shared_ptr<ZynException> copy = asBase.clone();
    EXPECT_STREQ(copy->kindName(), c.name);
    EXPECT_TRUE(c.raisesOwnKind(*copy));
    EXPECT_EQ(copy->number(), kError);
    EXPECT_STREQ(copy->what(), asBase.what());
  }
}

// The exception is handed over as a base reference, where a plain throw of that expression would
// slice it to ZynException and lose the kind.
TEST(ZynException, ZynThrowRaisesTheDynamicKindWithItsFields) {
  test::ScopedLogLevel scoped(0);
  ZynParserException parser = make<ZynParserException>(kWarning, "Parse failed");
  parser << "at" << 12;
  const ZynException& asBase = parser;
  try {
    zynThrow(asBase);
    // A return from zynThrow would otherwise let the test pass without a single field being
    // checked.
    FAIL() << "zynThrow returned";
  } catch (const ZynParserException& caught) {
    EXPECT_EQ(caught.number(), kWarning);
    EXPECT_EQ(caught.text(), "Parse failed");
    ASSERT_EQ(caught.inserts().size(), 2u);
    EXPECT_EQ(caught.inserts()[1].text, "12");
  } catch (...) {
    FAIL() << "raised as another kind";
  }
}

// Raising must happen at every level, but the record appears only from level 3. Each round expects
// at most its own record, so the test depends on ScopedLogLevel starting with an empty sink: level
// 4 still expects one record after level 3 wrote one.
TEST(ZynException, ZynThrowWritesTheThrowingItemFromServiceTraceLevel) {
  for (int level : {-1, 0, 2, 3, 4}) {
    SCOPED_TRACE(level);
    test::ScopedLogLevel scoped(level);
    ZynConversionException e(nullptr, "conv.cpp", 77, "Conv::run", ZynLog::iDefaultLogSource,
                             ZynHostMessages::ConversionFailed, "Conversion failed");
    e << "abc" << 12 << true;
    EXPECT_THROW(zynThrow(e), ZynConversionException);

    const auto records = ZynLog::records();
    if (level < 3) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    const ZynLogRecord& r = records[0];
    EXPECT_EQ(r.kind, ZynLogKind::Trace);
    // The record carries the level of its kind, so this stays 3 in the round that runs at level 4.
    EXPECT_EQ(r.level, 3);
    EXPECT_EQ(r.label, "Throwing exception");
    EXPECT_EQ(r.number, ZynHostMessages::ConversionFailed);
    EXPECT_EQ(r.text, "Conversion failed");
    // Four inserts describing the exception come first (file, line, message id, text), then its
    // own three in the order they were streamed, seven in all.
    const std::vector<std::string> expected = {"conv.cpp", "77", "WOX2333", "Conversion failed",
                                               "abc",      "12", "true"};
    ASSERT_EQ(r.inserts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.insertText(i), expected[i]);
  }
}

TEST(ZynException, InsertsAreKeptInOrderWithTheirKinds) {
  ZynRecoverableException e = make<ZynRecoverableException>();
  int target = 0;
  // The value 4000000000 does not fit a signed 32-bit integer; passing through one would typically
  // turn it into -294967296.
  e << "text" << ZynString(u"wide") << -3 << 4000000000u << false << static_cast<void*>(&target);
  using K = ZynInsert::Kind;
  const std::vector<std::pair<K, std::string>> expected = {
      {K::Text, "text"},          {K::Text, "wide"},     {K::Integer, "-3"},
      {K::Integer, "4000000000"}, {K::Boolean, "false"}, {K::Pointer, ""}};
  ASSERT_EQ(e.inserts().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e.inserts()[i].kind, expected[i].first);
    // The address differs from run to run, so only the kind of the pointer insert is compared.
    if (expected[i].first != K::Pointer) {
      EXPECT_EQ(e.inserts()[i].text, expected[i].second);
    }
  }
  EXPECT_EQ(e.nestedCount(), 0u);
  EXPECT_EQ(e.nested(), nullptr);
}

TEST(ZynException, NestedExceptionsAreKeptAsCopies) {
  // The optional lets the outer exception be filled inside the block, outlive the originals
  // declared there, and be destroyed on demand further down.
  std::optional<ZynFatalException> outer;
  {
    ZynParserException inner = make<ZynParserException>(kWarning, "Inner");
    inner << "deep";
    ZynTypeException middle = make<ZynTypeException>(ZynHostMessages::ValueNotValid, "Middle");
    // The copy of inner is taken here, when it holds just "deep"; middle then travels into outer
    // with that copy inside it.
    middle << "m" << inner;
    outer.emplace(make<ZynFatalException>(kError, "Outer"));
    *outer << "first" << middle << std::runtime_error("plain") << inner;
    inner << "added later";  // the copy nested above does not see it
  }                          // the originals are gone; the copies remain

  // Four inserts but only two nested exceptions: the std::runtime_error is kept as text of kind
  // Exception and is not counted. Indexes into nested() skip it, so nested(1) is the exception
  // stored as inserts()[3].
  EXPECT_EQ(outer->nestedCount(), 2u);
  ASSERT_EQ(outer->inserts().size(), 4u);
  EXPECT_EQ(outer->inserts()[1].kind, ZynInsert::Kind::Exception);
  EXPECT_EQ(outer->inserts()[1].text, "WOX2329 Middle");
  EXPECT_EQ(outer->inserts()[2].kind, ZynInsert::Kind::Exception);
  EXPECT_EQ(outer->inserts()[2].text, "plain");

  const ZynException* middle = outer->nested(0);
  ASSERT_NE(middle, nullptr);
  EXPECT_STREQ(middle->kindName(), "ZynTypeException");
  EXPECT_EQ(middle->number(), ZynHostMessages::ValueNotValid);
  EXPECT_EQ(middle->nestedCount(), 1u);
  const ZynException* deepest = middle->nested(0);
  ASSERT_NE(deepest, nullptr);
  EXPECT_STREQ(deepest->kindName(), "ZynParserException");
  EXPECT_STREQ(deepest->what(), "WOX5902 Inner");
  ASSERT_EQ(deepest->inserts().size(), 1u);
  EXPECT_EQ(deepest->inserts()[0].text, "deep");

  const ZynException* second = outer->nested(1);
  ASSERT_NE(second, nullptr);
  // One insert, "deep", shows that the copy was taken before "added later" was streamed.
  EXPECT_EQ(second->inserts().size(), 1u);
  EXPECT_TRUE(raisesExactly<ZynParserException>(*second));
  // An index past the last nested exception answers null instead of failing.
  EXPECT_EQ(outer->nested(2), nullptr);

  // A copy of the outer exception still reaches the nested ones.
  const ZynFatalException copy = *outer;
  // The first outer is destroyed before the copy is read, so the copy must keep the nested
  // exceptions alive by itself, two levels down.
  outer.reset();
  ASSERT_NE(copy.nested(0), nullptr);
  ASSERT_NE(copy.nested(0)->nested(0), nullptr);
  EXPECT_EQ(copy.nested(0)->nested(0)->text(), "Inner");
}

TEST(ZynException, MacroFillsFileLineAndDefaultMessageSource) {
  const NamedSource source;
  const char* text = "Something failed";
  // Taken one line above the macro call, hence the plus one. Keep the two lines adjacent when
  // editing, or the line check fails.
  const int line = __LINE__ + 1;  // the macro call is kept on one line
  const auto e = ZYN_EXCEPTION(ZynRecoverableException, &source, "Node::evaluate", kError, text);
  EXPECT_EQ(e.file(), __FILE__);
  EXPECT_EQ(e.line(), line);
  EXPECT_EQ(e.function(), "Node::evaluate");
  EXPECT_EQ(e.messageSource(), ZynString(ZynLog::iDefaultLogSource));
  EXPECT_EQ(e.messageSource().toUtf8(), "WOXMessages");
  EXPECT_EQ(e.sourceName(), "Flow3");
  EXPECT_EQ(e.number(), kError);
  EXPECT_EQ(e.messageId(), "WOX2211");
  EXPECT_EQ(e.text(), "Something failed");
  EXPECT_STREQ(e.what(), "WOX2211 Something failed");

  // Null source, function and text all become empty strings. The separator after the message id
  // stays, so what() ends in a blank.
  const auto bare = ZYN_EXCEPTION(ZynException, nullptr, nullptr, kWarning, nullptr);
  EXPECT_EQ(bare.sourceName(), "");
  EXPECT_EQ(bare.function(), "");
  EXPECT_EQ(bare.text(), "");
  EXPECT_STREQ(bare.what(), "WOX5902 ");
}
