/*
 * Checks a ZynVxOutputNode by itself, with no message put: its terminals and type, its initial
 * descriptor, its attributes, its lookup of the internal put, its expiry arithmetic and its trace
 * records. Most tests build a fresh OutputFlow and work on the node's public methods, while the
 * probe reaches the state and helpers those methods do not expose. Start parameters, the host
 * clock and the log are shared by the whole process, so a test that changes one of them has to put
 * it back, in most cases through an object whose destructor does so. Within a test the order of
 * calls often matters, because attribute values and the result of the library lookup stay with the
 * node.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HostDoubles.hpp"
#include "TestSupport.hpp"
#include "ZynDataFlowManager.hpp"
#include "ZynLog.hpp"
#include "ZynThreads.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxOutputNode.hpp"
#include "ZynVxOutputNodeProbe.hpp"

namespace {

using outputtest::InternalLibrary;
using Probe = ZynVxOutputNodeProbe;

// The low 16 bits are the message number in hexadecimal: 0x8A3 is 2211, 0x836 is 2102 and 0xA5D is
// 2653.
constexpr std::uint32_t kWox2211 = 0xC00008A3;
constexpr std::uint32_t kWox2102 = 0xC0000836;
constexpr std::uint32_t kWox2653 = 0xC0000A5D;

// Owns a flow and one node in it. The flow is declared before the node because members are built
// in declaration order and destroyed in reverse: the node is handed the address of a flow that
// already exists, and is gone before that flow is destroyed.
struct OutputFlow {
  OutputFlow() : node(std::make_unique<ZynVxOutputNode>(ZynString(u"Output"), &flow)) {}
  ZynDataFlowManager flow{ZynString(u"broker.flow")};
  std::unique_ptr<ZynVxOutputNode> node;
};

// The queue-manager name of the start parameters for a scope, for the inserts that name it.
struct QueueManagerName {
  // The old name is saved in the initializer list, before the body overwrites it; the other way
  // round the destructor would restore the test's own name.
  explicit QueueManagerName(const char16_t* name)
      : iSaved(ZynStartParameters::startParameters().queueManagerName()) {
    ZynStartParameters::startParameters().setQueueManagerName(ZynString(name));
  }
  // Runs on an early return from a failed ASSERT too, so later tests in the process see the name
  // they would have seen without this one.
  ~QueueManagerName() { ZynStartParameters::startParameters().setQueueManagerName(iSaved); }
  ZynString iSaved;
};

// Terminals are checked by position, so their order is part of what is held fixed: "out" first,
// then "failure". The size checks are ASSERTs because the indexing after them would read past the
// end of a shorter list. Each terminal must also point back to this very node.
TEST(OutputNode, IsANodeOfItsTypeWithAnInputAndTwoOutputTerminals) {
  OutputFlow f;
  EXPECT_EQ(f.node->type(), ZynString(u"ComKovVXOutputNode"));
  EXPECT_EQ(f.node->logType(), ZynString(u"ComKovVXOutputNode"));
  EXPECT_EQ(ZynVxOutputNode::className(), ZynString(u"ComKovVXOutputNode"));
  EXPECT_EQ(f.node->dataFlowManager(), &f.flow);
  ASSERT_EQ(f.node->inputTerminals().size(), 1u);
  EXPECT_EQ(f.node->inputTerminals()[0]->name(), ZynString(u"in"));
  EXPECT_EQ(f.node->inputTerminals()[0]->direction(), ZynDataFlowTerminal::Input);
  EXPECT_EQ(f.node->inputTerminals()[0]->dataFlowNode(), f.node.get());
  const char16_t* outputs[] = {u"out", u"failure"};
  ASSERT_EQ(f.node->outputTerminals().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(f.node->outputTerminals()[i]->name(), ZynString(outputs[i]));
    EXPECT_EQ(f.node->outputTerminals()[i]->direction(), ZynDataFlowTerminal::Output);
    EXPECT_EQ(f.node->outputTerminals()[i]->dataFlowNode(), f.node.get());
  }
  // The probe gives pairs of a static string as the library holds it and the text it should have.
  for (const auto& [actual, expected] : Probe::statics()) EXPECT_EQ(actual, ZynString(expected));
}

// The expected descriptor is zeroed first and then filled field by field, so whatever is not named
// here has to be nul, while Format has to be eight blanks. The comparison covers the whole
// structure byte by byte, which also catches a text field filled with blanks instead of nuls.
TEST(OutputNode, TheInitialDescriptorIsANulFilledDatagramWithABlankFormat) {
  VXMD expected;
  std::memset(&expected, 0, sizeof expected);
  std::memcpy(expected.StrucId, "MD  ", 4);
  expected.Version = 1;
  expected.MsgType = 8;
  expected.Expiry = -1;
  expected.Encoding = 546;
  std::memcpy(expected.Format, "        ", 8);
  expected.Priority = -1;
  expected.Persistence = 2;
  expected.MsgSeqNumber = 1;
  expected.OriginalLength = -1;
  const VXMD& md = ZynVxOutputNode::iInitialMessageDescriptor;
  EXPECT_EQ(std::memcmp(&md, &expected, sizeof md), 0);
  // The memcmp above only says that something differs; these three show the actual value of their
  // field when it is wrong.
  EXPECT_EQ(md.Expiry, -1);
  EXPECT_EQ(md.Persistence, 2);
  EXPECT_EQ(md.OriginalLength, -1);
  OutputFlow f;  // a node's template starts as a copy
  EXPECT_EQ(std::memcmp(&Probe::descriptor(*f.node), &expected, sizeof expected), 0);
}

// The name is taken once and kept, so a broker name set afterwards must not show in it. The first
// check compares it with the current broker name, which holds only while nothing in the process
// has changed that name for good; hence the restore at the end.
TEST(OutputNode, ThePutApplicationNameIsTheBrokerNameAtLoad) {
  // The tests' process loads the library before it names a broker.
  ZynStartParameters& parameters = ZynStartParameters::startParameters();
  const ZynString saved = parameters.brokerName();
  EXPECT_EQ(Probe::putApplName(), saved.toUtf8());
  parameters.setBrokerName(ZynString(u"LATER"));
  EXPECT_EQ(Probe::putApplName(), saved.toUtf8());
  parameters.setBrokerName(saved);
}

// The length is passed explicitly, so a nul in the middle does not end the text and trailing
// blanks are not trimmed: five bytes in, five characters out, and the same five bytes back. The
// last check shows the local code page here to be UTF-8, where U+00E9 takes the two bytes C3 A9.
TEST(OutputNode, LocalCodePageTextKeepsBlanksAndNuls) {
  const char bytes[] = {'a', '\0', ' ', 'b', ' '};
  const ZynString text = fromLocalCodePage(bytes, 5);
  ASSERT_EQ(text.length(), 5);
  EXPECT_EQ(text[1], u'\0');
  EXPECT_EQ(text[4], u' ');
  EXPECT_EQ(toLocalCodePage(text), std::string(bytes, 5));
  EXPECT_EQ(fromLocalCodePage(bytes, 1), ZynString(u"a"));
  EXPECT_EQ(toLocalCodePage(ZynString(u"\u00e9")), "\xc3\xa9");
}

TEST(OutputNode, ANewNodeReportsItsDefaultsInOrderAfterTheBase) {
  OutputFlow f;
  // The qualified call bypasses the node's override and gives the base's items alone, so the full
  // list can be checked as those items followed by the node's own.
  ZynResource::List base;
  f.node->ZynMessageOptionsNode::reportAllAttributes(base, true);
  ASSERT_EQ(base.size(), 2u);
  EXPECT_EQ(base[0].value, ZynString(u"inherit"));  // the node's own start
  EXPECT_EQ(base[1].value, ZynString(u"immediate"));
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"queueManagerName", u""},
      {u"queueName", u""},
      {u"destinationMode", u"fixed"},
      {u"transactionMode", u"automatic"},
      {u"persistenceMode", u"automatic"},
      {u"format", u"        "},
      {u"newMsgId", u"no"},
      {u"newCorrelId", u"no"},
      {u"segmentationAllowed", u"no"},
      {u"alternateUserAuthority", u"no"},
      {u"messageContext", u"passAll"},
      {u"request", u"no"},
      {u"replyToQMgr", u""},
      {u"replyToQ", u""},
      {u"hpo", u"no"}};
  // Without values the list must have the same names in the same order, each with an empty value.
  for (bool withValues : {true, false}) {
    SCOPED_TRACE(withValues);
    ZynResource::List list;
    f.node->reportAllAttributes(list, withValues);
    ASSERT_EQ(list.size(), base.size() + expected.size());
    for (std::size_t i = 0; i < base.size(); ++i) EXPECT_EQ(list[i].name, base[i].name);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& item = list[base.size() + i];
      EXPECT_EQ(item.name, ZynString(expected[i].first));
      EXPECT_EQ(item.value, withValues ? ZynString(expected[i].second) : ZynString(u""))
          << item.name.toUtf8();
    }
  }
}

// The rows run in order against a single node, so each starts from what the earlier ones left. The
// format rows depend on it: "ABCDEFGH" then "xy" gives "xyCDEFGH", and after "VXSTR   " the two
// UTF-8 bytes of U+00E9 replace just "VX", leaving "STR   " behind them. Moving or removing such a
// row changes what the next ones must expect. A null third column marks a value that is refused,
// and the fourth then lists the values allowed.
TEST(OutputNode, AttributesAreValidatedReadBackAndRefused) {
  QueueManagerName qm(u"QM.OUT");
  InternalLibrary library(VX_LPI_GET_ONLY_LIBRARY);  // no internal put
  OutputFlow f;
  const char* noYes = "no, yes";
  // Ends in a high surrogate with no low one after it, which is not valid UTF-16 and so has no
  // conversion. The table keeps a pointer into this string, so it must outlive the call below.
  const ZynString unconvertible(u"AB\xD800");
  // Builds a row for a refusal that has its own number, inserts and text, instead of the list of
  // allowed values that the plain rows give. Name and value stay null until the row helper fills
  // them in.
  auto refusedAs = [](std::uint32_t number, std::vector<std::string> inserts, const char* text) {
    test::AttributeCase c{nullptr, nullptr, nullptr, nullptr};
    c.number = number;
    c.inserts = std::move(inserts);
    c.text = text;
    return c;
  };
  auto row = [](const char16_t* name, const char16_t* value, test::AttributeCase c) {
    c.name = name;
    c.value = value;
    return c;
  };
  const auto wox2102 = [&](const char* name) {
    return refusedAs(kWox2102, {unconvertible.toUtf8(), name, "ComKovVXOutputNode"},
                     "UnConvertable attribute value");
  };
  test::expectAttributes(
      *f.node,
      {
          {u"queueManagerName", u"QM.TARGET", u"QM.TARGET", nullptr},
          {u"queueManagerName", u" padded ", u" padded ", nullptr},
          {u"queueManagerName", u"", u"", nullptr},
          {u"queueName", u"OUT.Q", u"OUT.Q", nullptr},
          {u"queueName", u"", u"", nullptr},
          {u"destinationMode", u"reply", u"reply", nullptr},
          {u"destinationMode", u"list", u"list", nullptr},
          {u"destinationMode", u"fixed", u"fixed", nullptr},
          {u"destinationMode", u"Fixed", nullptr, "fixed, reply, list"},
          {u"transactionMode", u"no", u"no", nullptr},
          {u"transactionMode", u"yes", u"yes", nullptr},
          {u"transactionMode", u"automatic", u"automatic", nullptr},
          {u"transactionMode", u"Automatic", nullptr, "no, automatic, yes"},
          {u"persistenceMode", u"no", u"no", nullptr},
          {u"persistenceMode", u"asQdef", u"asQdef", nullptr},
          {u"persistenceMode", u"yes", u"yes", nullptr},
          {u"persistenceMode", u"automatic", u"automatic", nullptr},
          {u"persistenceMode", u"asqdef", nullptr, "no, automatic, asQdef, yes"},
          {u"format", u"abc", u"abc     ", nullptr},
          {u"format", u"ABCDEFGH", u"ABCDEFGH", nullptr},
          {u"format", u"xy", u"xyCDEFGH", nullptr},               // the rest stays
          {u"format", u"VXSTR   TOOLONG", u"VXSTR   ", nullptr},  // at most 8 bytes
          {u"format", u"\u00e9", u"\u00e9STR   ", nullptr},       // bytes, not characters
          {u"format", u"", u"\u00e9STR   ", nullptr},
          row(u"format", unconvertible.data(), wox2102("format")),
          {u"newMsgId", u"yes", u"yes", nullptr},
          {u"newMsgId", u"no", u"no", nullptr},
          {u"newMsgId", u"yes ", nullptr, noYes},
          {u"newCorrelId", u"yes", u"yes", nullptr},
          {u"newCorrelId", u"YES", nullptr, noYes},
          {u"segmentationAllowed", u"yes", u"yes", nullptr},
          {u"segmentationAllowed", u"true", nullptr, noYes},
          {u"alternateUserAuthority", u"yes", u"yes", nullptr},
          {u"alternateUserAuthority", u"1", nullptr, noYes},
          {u"messageContext", u"passIdentity", u"passIdentity", nullptr},
          {u"messageContext", u"setAll", u"setAll", nullptr},
          {u"messageContext", u"setIdentity", u"setIdentity", nullptr},
          {u"messageContext", u"default", u"default", nullptr},
          {u"messageContext", u"none", u"none", nullptr},
          {u"messageContext", u"passAll", u"passAll", nullptr},
          {u"messageContext", u"passall", nullptr,
           "passAll, passIdentity, setAll, setIdentity, default, none"},
          {u"request", u"yes", u"yes", nullptr},
          {u"request", u"", nullptr, noYes},
          {u"replyToQMgr", u"QM.REPLY", u"QM.REPLY", nullptr},
          {u"replyToQ", u"REPLY.Q", u"REPLY.Q", nullptr},
          {u"replyToQ", u"", u"", nullptr},
          {u"hpo", u"no", u"no", nullptr},
          {u"hpo", u"On", nullptr, noYes},
          row(u"hpo", u"yes",
              refusedAs(kWox2653, {"QM.OUT"},
                        "This level of Orvane does not support Inherited Transactions")),
          {u"validateTiming", u"deferred", nullptr, "immediate, complete"},
          {u"validateTiming", u"complete", u"complete", nullptr},
          {u"validateTiming", u"immediate", u"immediate", nullptr},
          {u"validateTiming", u"later", nullptr, "immediate, deferred, complete"},  // the base's
          {u"validateMaster", u"content", u"content", nullptr},
          {u"validateMaster", u"inherit", u"inherit", nullptr},
          row(u"colour", u"red", refusedAs(kWox2211, {"colour", "red"}, "Invalid attribute value")),
      });
}

// The lookup's result is remembered by the node whether it succeeded or not. The first node fails
// to find the entry point and goes on refusing after the library has gained it; the second finds
// it and goes on accepting after the library has lost it. Setting "no" in between does not discard
// what was found.
TEST(OutputNode, HpoLooksTheInternalPutUpOncePerNode) {
  QueueManagerName qm(u"QM.HPO");
  InternalLibrary library(VX_LPI_NONE_LIBRARY);
  // True only for a refusal with a ZynConfigurationException. Another kind of exception leaves the
  // lambda and fails the test, and an accepted value gives false.
  auto refusedWith2653 = [](ZynVxOutputNode& node) {
    try {
      node.setAttribute(ZynString(u"hpo"), ZynString(u"yes"));
    } catch (const ZynConfigurationException& refusal) {
      EXPECT_EQ(refusal.number(), kWox2653);
      return true;
    }
    return false;
  };
  OutputFlow without;
  EXPECT_TRUE(refusedWith2653(*without.node));
  // A refused "yes" must leave the old value in place.
  EXPECT_EQ(without.node->getAttribute(ZynString(u"hpo")), ZynString(u"no"));
  InternalLibrary::set(VX_LPI_LIBRARY);
  EXPECT_TRUE(refusedWith2653(*without.node));  // not looked up again
  EXPECT_FALSE(Probe::entryPointFound(*without.node));

  OutputFlow with;  // another node looks up for itself
  with.node->setAttribute(ZynString(u"hpo"), ZynString(u"yes"));
  EXPECT_EQ(with.node->getAttribute(ZynString(u"hpo")), ZynString(u"yes"));
  EXPECT_TRUE(Probe::entryPointFound(*with.node));
  InternalLibrary::set(VX_LPI_NONE_LIBRARY);
  with.node->setAttribute(ZynString(u"hpo"), ZynString(u"no"));
  EXPECT_EQ(with.node->getAttribute(ZynString(u"hpo")), ZynString(u"no"));
  EXPECT_TRUE(Probe::entryPointFound(*with.node));                // kept
  with.node->setAttribute(ZynString(u"hpo"), ZynString(u"yes"));  // what was found holds
  EXPECT_EQ(with.node->getAttribute(ZynString(u"hpo")), ZynString(u"yes"));
}

// The host clock fixed for a scope, then the system clock again.
struct FixedClock {
  // Time stands still from here until a test advances it, so a measured interval does not depend
  // on how fast the test runs.
  explicit FixedClock(const ZynTimeStamp& gmt) { ZynClock::set(gmt); }
  ~FixedClock() { ZynClock::useSystemClock(); }
};

// Expiry counts tenths of a second, so 100 is ten seconds. With 3250000 microseconds spent, the
// product falls just under 32.5 and is cut to 32, leaving 100 - 32 = 68. Once the tenths spent
// reach the Expiry the result is 1, not 0 or less, and -1 passes through unchanged because it
// means no limit.
TEST(OutputNode, ExpiryIsShortenedByTheTimeSinceTheMessageWasReceived) {
  struct Case {
    std::int32_t expiry;
    std::int64_t spentMicroseconds;
    std::int32_t put;
  };
  // For the last case: one second in the future counts as -10 tenths, and subtracting that from
  // the largest 32-bit value would overflow, so the result has to stop at the maximum.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Spent tenths: the microseconds times the multiplier, cut toward zero.
  const std::vector<Case> cases = {
      {-1, 0, -1},             // unlimited
      {-1, 50000000, -1},      // unlimited, whatever was spent
      {100, 3250000, 68},      // 32.49... tenths: 32
      {100, 1000000, 90},      // exactly 10
      {100, 10000000, 1},      // 99.99...: 99, and 1 left
      {100, 12000000, 1},      // more than the Expiry: the shortest
      {100, 10000001, 1},      // 100.00...: at least the Expiry
      {0, 0, 1},               // nothing spent, but at least the Expiry
      {100, 0, 100},           // nothing spent
      {100, 99999, 100},       // under a tenth: 0
      {100, 9900000, 2},       // 98.99...: 98
      {1, 100000, 1},          // 0.99...: 0
      {100, -2000000, 120},    // received after now: longer
      {kMax, -1000000, kMax},  // and no longer than 32 bits hold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.expiry) + " after " + std::to_string(c.spentMicroseconds));
    FixedClock clock(ZynTimeStamp(2026, 12, 18, 10, 0, 0));
    // Taken before the clock moves, so the interval is exactly the case's microseconds; a negative
    // advance puts the receipt after the present time.
    const ZynGmtTimeStamp received = ZynTimeStamp::currentGMTTime();
    ZynClock::advance(c.spentMicroseconds);
    const ZynInterval spent = timestampSubtract(ZynTimeStamp::currentTime(), received, 1);
    EXPECT_EQ(Probe::expiryAfter(c.expiry, spent), c.put);
  }
}

// Level 2 records nothing, level 3 adds the constructor, destructor and className, and level 4
// adds type as a debug record. The counts are exact totals, so they hold only if each case starts
// with an empty log.
TEST(OutputNode, TracesItsLifeAndItsTypeAtTheirLevels) {
  struct Case {
    int level;
    std::size_t lifeItems;  // entry and exit of the constructor, then of the destructor
    std::size_t typeItems;
    std::size_t classNameItems;
  };
  for (const Case& c : {Case{2, 0, 0, 0}, Case{3, 1, 0, 1}, Case{4, 1, 1, 1}}) {
    SCOPED_TRACE(c.level);
    test::ScopedLogLevel level(c.level);
    {
      // The inner block destroys the node before the counts are read; otherwise the destructor's
      // records would be missing.
      OutputFlow f;
      f.node->type();
      f.node->logType();
      ZynVxOutputNode::className();
    }
    EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "ZynVxOutputNode::ZynVxOutputNode"), c.lifeItems);
    EXPECT_EQ(ZynLog::count(ZynLogKind::Exit, "ZynVxOutputNode::ZynVxOutputNode"), c.lifeItems);
    EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "ZynVxOutputNode::~ZynVxOutputNode"), c.lifeItems);
    EXPECT_EQ(ZynLog::count(ZynLogKind::Exit, "ZynVxOutputNode::~ZynVxOutputNode"), c.lifeItems);
    // Still one at level 4 although logType was called as well, so logType must not leave a record
    // under type's name. In the same way, the single className record means that neither
    // construction nor type adds another.
    EXPECT_EQ(ZynLog::count(ZynLogKind::DebugEntry, "ZynVxOutputNode::type"), c.typeItems);
    EXPECT_EQ(ZynLog::count(ZynLogKind::DebugExit, "ZynVxOutputNode::type"), c.typeItems);
    EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "ZynVxOutputNode::className"), c.classNameItems);
  }
}

}  // namespace
