// The ordered dispatch alone, against a model: seeded random runs of a simulated queue manager
// (one or two queues, priorities, puts over time, units of work at commit counts 1 to 3,
// failures, back-outs, a backout threshold with or without a queue to route to, expiry or
// removal of a queued message, empty queues, broken connections that the reader reports late,
// readers that end with their unit backed out and new ones that start, nodes that stop, start
// or are deleted, two nodes on one queue, each of whose gets may select its own CorrelId,
// messages that share the MsgId and put context of another (told apart by their accounting
// token), message groups of one key got in logical order over several readers and committed by
// group or by count (inside a group too, its key then held for the group's next message), with
// failures inside them, groups whose last message comes late, after the group halted at its
// reader's get for it (in the drain, or while failures still happen), group messages that expire
// (a group halts, or its rest stays on the queue for good), handles that go inside a group with
// their connection or reader, messages without a key, messages got without syncpoint, which never
// go back, stops inside open groups, gets under way while others act, readers that act at speeds
// of their own)
// drive the unit as the input node's readers do, one call at a time. After every call and every
// step a reference that knows only the simulated queues and what was called judges what the unit
// answered:
//   - a message let run, or committed, has no live message of its key and queue before it in
//     the order of one reader alone, unless its own reader's open unit of work holds that one:
//     none ahead of it in queue order (priority, then put order) that was put before the get
//     that gave it its place (a group's continuation: its group's first), that its own get
//     could have returned, and none got while it waited on the queue, backed out, at a lower
//     priority (a message backed out keeps its place ahead of those got while it was in hand);
//     and none whose entry its reader's get claims (another reader holds that message still);
//     nor does it run behind another reader's entry, of any queue, that surely stands ahead of
//     it and holds it back (one got without syncpoint may, where that reader waits);
//   - a waiting reader has something listed that may stand ahead of it and hold it back (an
//     entry of any queue, but one that took a place holds back what was got before its get only
//     as the place did; a place, only what its queue and selection return, and no group's
//     continuation): never a committed
//     message, a place that a get has shown gone, or one of a deleted node that no other node
//     read; never a blocked place surely ahead; a free reader able to get each place surely
//     ahead; no circle of
//     waits; never all readers waiting; no reader of a stopped node waiting; a reader given back
//     has a reason (its node stops, a blocked place, a place no free reader can take, where a
//     reader of that place's queue goes first, one that holds processed entries if a waiting one
//     does, or a circle that its back-out ends: not one that waits on it behind its hold);
//   - every reader whose decision changes from Wait is in that call's Wakes, and only those;
//   - its counters, mustCommitFirst, holds, runs, claims and what backedOut says of a blocked
//     key agree with what the reference follows;
//   - after the faults stop, a drain without them ends within a bounded number of steps with
//     every message ended (committed, requeued, expired, removed, or taken without syncpoint)
//     but a group's rest that no get in logical order can reach, or, where nothing can be routed,
//     left only under a blocked key or behind messages that are (the queue returns those first).
// What "listed" means the reference follows from the calls it made and what a get shows (an
// empty queue, or a keyed message never got before at a priority no higher than a place's,
// where the get selected the place and the place's get the message); what may stand ahead it
// bounds from the order of gets and the priorities of places, never from the unit's lists. Not
// simulated: exact copies of a message (the unit cannot tell them apart), one node selecting a
// part of what another on its queue selects, groups across priorities, and a group whose first
// message is requeued before the rest (each a limit the unit's header states).
//
// The runs come in five mixes: General, of every shape above, and four of shapes that General
// reaches seldom (see Config): ThroughHolds closes circles of waits through a hold, which General
// does about once in 30,000,000 steps, AcrossSelections waits across two selections on one
// queue, TakingPlaces takes places again, by gets and by claims, while other gets wait, and
// LateContinuations lists halted groups' late continuations among places that failures leave.
// PELMORET_DISPATCH_STEPS sets the number of steps over all runs of a mix (by default 3,000,000
// for General, 1,000,000 for ThroughHolds, TakingPlaces and LateContinuations and 2,000,000 for
// AcrossSelections, a tenth of that under a sanitizer), from seed 1 or from
// PELMORET_DISPATCH_FROM (so that long runs can share the cores); PELMORET_DISPATCH_SEED=N runs
// seed N alone, to replay a failure (pick its mix with --gtest_filter), which prints its seed, its
// step, the last events and the unit's dump; PELMORET_DISPATCH_TRACE=1 prints every event as it
// happens.
//
// Faults made by hand in the unit, one at a time, each with what fails: "runs" for the seeded runs
// at their default steps of the mixes whose shapes can reach the fault (named where only some of
// those fail), and tests below by name ("and others" where more fail too):
//   1. a got message takes a place only at the BackoutCount it had (runs;
//      APlaceMadeAgainStaysAheadOfAWaitingReader and others);
//   2. a got message that matches another reader's entry does not claim it (runs;
//      AnotherReadersEntryIsClaimedUntilItsUnitGoesBack and others);
//   3. a new message goes before the first place of its queue of lower or equal priority (runs;
//      AHigherPriorityMessageGoesBeforeALowerPlaceOfItsQueuePastAnEntryLetRun and others);
//   4. a new message goes at the end whatever the places (runs;
//      APlaceMadeAtABackOutGoesBehindTheWaitingMessagesOfAHigherPriority and others);
//   5. a get ends places made after it began (runs; AGetEndsOnlyPlacesMadeBeforeItBegan and
//      others);
//   6. a keyed get ends places whatever their priority (runs;
//      APlaceMadeAtABackOutGoesBehindTheWaitingMessagesOfAHigherPriority and others);
//   7. an empty queue ends no place (runs; AGetEndsOnlyPlacesMadeBeforeItBegan);
//   8. a back-out drops its syncpoint entries instead of making places (runs; nearly every test);
//   9. an entry got without syncpoint stays when it is processed (runs);
//  10. mustCommitFirst looks only at waiting readers, not at kept places (runs);
//  11. a waiting reader behind a blocked place waits on (runs;
//      AReaderBehindABlockedPlaceGivesBack);
//  12. a reader of a stopped node counts as free (runs;
//      AReaderBehindAPlaceNoFreeReaderCanGetGivesBack and others);
//  13. a stopped node's waiting readers keep waiting (runs; AStoppedNodesWaitingReaderGivesBack);
//  14. a reader that changes from Wait at a commit is not in the Wakes (runs;
//      AGoneMessageShownByALaterGetLetsTheOneBehindItRun and others);
//  15. an ending reader's entries leave instead of becoming places (runs;
//      WithNoFreeReaderAUnitThatHoldsGivesBackRatherThanTheOneBehindThePlace);
//  16. a deleted node's places stay (runs);
//  17. the waiting count is not lowered when a waiting reader gives back (runs;
//      ACircleOfWaitsIsBroken);
//  18. an entry runs when the entries ahead of it are processed, whoever holds them (runs;
//      ACircleOfWaitsIsBroken and others);
//  19. a get ends places of every queue (runs; APlaceOfAnotherQueueHoldsNothingBack and others);
//  20. no give-back breaks a circle of waits (ACircleOfWaitsIsBroken,
//      ACircleIsBrokenByAUnitThatHoldsProcessedEntries; the runs only at 30,000,000 steps);
//  21. with no free reader of a place's queue, the reader behind the place gives back rather than
//      the youngest waiting unit of that queue that holds processed entries (runs;
//      WithNoFreeReaderAUnitThatHoldsGivesBackRatherThanTheOneBehindThePlace);
//  22. a reader's get time is set at its first get only (runs;
//      AGetEndsOnlyPlacesMadeBeforeItBegan and others);
//  23. (gone: no reader's current message is taken by another's get any more);
//  24. a blocked back-out marks no place blocked (runs; AReaderBehindABlockedPlaceGivesBack);
//  25. a blocked place taken loses its mark (runs; AReaderBehindABlockedPlaceGivesBack);
//  26. (gone with 23);
//  27. nothing is decided again after a reader ends (runs);
//  28. nothing is decided again when a node stops or lets readers in again (runs;
//      AStoppedNodesWaitingReaderGivesBack and others);
//  29. where a stop holds back a higher message, the lower places ahead go behind it, but not the
//      waiting entries of their queue among them (runs);
//  30. nor what waits between the stop and the message: the message stays where it stood
//      (WhatWaitsBehindALowerPlaceGoesBehindAHigherMessageWithIt; the runs only at 30,000,000
//      steps);
//  31. a message of another queue stops nothing: only one let run does (runs);
//  32. a message passes lower waiting entries with no place ahead of them to get ahead of (runs;
//      ACircleIsBrokenByAUnitThatHoldsProcessedEntries);
//  33. at one priority a message never passes one listed ahead of it, whatever their ranks
//      (AtOnePriorityPlacesStandInTheOrderTheyWereFirstListed and others);
//  34. an entry or place taken gets a new rank (runs;
//      AtOnePriorityPlacesStandInTheOrderTheyWereFirstListed and others);
//  35. the circle's unit that gives back is the youngest, whether it holds processed entries or
//      not (ACircleIsBrokenByAUnitThatHoldsProcessedEntries);
//  36. with no free reader of a place's queue, the youngest waiting unit of the queue gives back,
//      whether it holds processed entries or not
//      (runs; WithNoFreeReaderTheWaitingUnitThatHoldsProcessedEntriesGivesBack and others);
//  37. normalize stops at its first move (runs);
//  38. normalize makes one pass, so what a move put behind a message is not sorted among what it
//      passed: nothing fails, as one pass is enough on every list that rule 3 leaves (what moves
//      behind a message was ahead of all that it passed); the second pass is a safety net;
//  39. mustCommitFirst does not count a reader that is to give back (runs);
//  40. where a stop holds back a message, only the places ahead of a lower priority go behind it,
//      not those of its own listed after it (APlaceListedLaterThatAStopLeftAheadIsNotShownGone);
//  41. a group's continuation takes a rank of its own, not its group's (runs;
//      AGroupThatGoesBackStaysAheadOfTheNextGroupOfItsKey and others);
//  42. a continuation goes right before its reader's last entry of the key, not after it (runs;
//      AGroupsContinuationIsListedRightAfterItsReadersLastEntryOfTheKey and others);
//  43. a continuation that takes no place ends places as a new message does
//      (AGroupsContinuationThatTakesNoPlaceEndsNoPlace);
//  44. a continuation with no entry of its key in its unit takes a new rank, not its group's
//      first's (AGroupsContinuationThatTakesNoPlaceEndsNoPlace);
//  45. a deleted node's places end though another node read their queue (runs;
//      APlaceOutlivesItsDeletedNodeWhileAnotherNodeReadsItsQueue);
//  46. a node's delete decides nothing again
//      (ANodesDeleteDecidesAgainForTheReadersThatWaitedBehindItsPlaces);
//  47. a get ends places its match options do not select (runs;
//      AGetThatSelectsEndsAndFreesOnlyForThePlacesItCouldGet);
//  48. a reader counts as free for a place its get cannot select (runs;
//      AGetThatSelectsEndsAndFreesOnlyForThePlacesItCouldGet);
//  49. a place holds back messages whose gets cannot return it (runs;
//      AtOnePriorityPlacesStandInTheOrderTheyWereFirstListed and the two across a stop);
//  50. a got message matches a place or entry of another queue with the same identity
//      (AGetTakesNothingOfAnotherQueueWithTheSameIdentity);
//  51. the identity leaves out the accounting token (runs;
//      EveryFieldButBackoutCountAndExpiryTellsMessagesApart);
//  52. another reader's entry is taken where it stands rather than claimed (runs;
//      AnotherReadersEntryIsClaimedUntilItsUnitGoesBack and others);
//  53. a unit's age is that of its latest get (AUnitsAgeIsThatOfItsFirstGet);
//  54. a blocked back-out marks every place of the unit blocked (runs;
//      ABlockedBackOutBlocksOnlyTheMessageInHand);
//  55. a circle's unit that gives back is chosen from the whole path that found the circle
//      (ACircleGivesBackOneOfItsOwnReadersNotOneThatLeadsIntoIt);
//  56. a claim moves places as a new message does (AClaimMovesNoPlace; the runs at 100,000,000
//      steps);
//  57. a claim runs when nothing holds it back (AClaimLeftAheadOfTheEntryItClaimsWaits; the runs
//      at 100,000,000 steps);
//  58. a claim holds back the entries behind it (the runs at 100,000,000 steps);
//  59. no hold is made: a group's last message got leaves at its commit inside the group (runs;
//      AReaderInsideAGroupHoldsItsKeyForTheGroupsNextMessage);
//  60. a continuation goes right before its reader's hold though an entry of its reader's stands
//      behind the hold (runs);
//  61. the group's last message got keeps the hold (runs);
//  62. an ending reader's hold stays, or a deleted node's readers' holds, or the hold after a
//      get without a key that ends the group
//      (AReaderInsideAGroupHoldsItsKeyForTheGroupsNextMessage);
//  63. a reader whose message was got without syncpoint gives back at a stop or behind a blocked
//      place (runs: "given back ..., got without syncpoint");
//  64. ... or when it is the youngest behind a place no free reader can get (runs);
//  65. ... or as the youngest of a circle (runs);
//  66. a message got without syncpoint waits behind a blocked place or one no free reader can
//      get (runs);
//  67. a circle whose every message was got without syncpoint stays (runs, ThroughHolds: "all
//      readers wait"; ACircleSendsBackOnlyAMessageGotUnderSyncpoint never returns);
//  68. a get for a halted group's next message changes nothing (runs: "waits behind nothing");
//  69. a halted group's hold stays (runs);
//  70. a halted group's processed entries keep holding back (runs);
//  71. a halted group's get ends no place of the missing message (runs);
//  72. a circle is broken by a unit that another of the circle waits behind by its hold (runs,
//      ThroughHolds: "given back without a reason";
//      ACircleGivesBackNoUnitThatAnotherOfItWaitsBehindByItsHold);
//  73. a continuation that takes its place stays where the place stood, behind what moved in
//      front of it (runs but AcrossSelections: "waits behind nothing", or "runs ... behind ...,
//      another reader's entry that holds it back";
//      AContinuationThatTakesItsPlaceStandsRightBeforeItsReadersHold);
//  74. a back-out leaves the reader's group as its last get's, not its unit's first's (runs;
//      AGroupsGetAfterABackOutIntoItEndsThePlaceOfItsMissingMessage);
//  75. a handle that leaves its group where its unit began inside it ends no place of the
//      group's rest (runs; AHandleThatLeavesAGroupAfterACommitInItEndsThePlacesOfItsRest);
//  76. a place of a group's first that ends takes no place of its continuation with it (runs);
//  77. a back-out whose syncpoint gets were all claims leaves the handle's group where it is
//      (runs);
//  78. a claim that takes its place leaves its reader's group where the claim stood (runs,
//      TakingPlaces and LateContinuations: "runs ... behind ..., another reader's entry that
//      holds it back"; AClaimThatTakesItsPlaceBeginsItsReadersGroupWhereThePlaceStood);
//  79. a place holds back a group's continuation that its reader's get selects (runs);
//  80. a place that a claim takes at once is taken before it is sorted: a higher message got
//      before the claim stays behind it (runs: "waits behind nothing";
//      APlaceTakenByAClaimAtOnceGoesBehindOnlyTheHigherMessagesGotBeforeTheClaim);
//  81. ... or sorted past every higher message, also those got after the claim (runs; the same
//      test);
//  82. a claimed place that moves stands as got when its place was made, not at its claim's get
//      (runs);
//  83. a message that goes before a lower place passes an entry that no place it goes before
//      holds back (runs, AcrossSelections: "given back without a reason";
//      AMessageGoesBeforeALowerPlaceWithoutPassingAnEntryThePlaceDoesNotHoldBack);
//  84. an entry that took a place at a get holds back whatever was got before it (runs: "waits
//      behind nothing"; APlaceTakenAfterAGetHoldsThatGetBackOnlyAsThePlaceDid, both rows);
//  85. ... or one that a claim took at a back-out (runs but ThroughHolds: "waits behind
//      nothing"; AClaimMovesNoPlace,
//      AnEntryThatTookAPlaceHoldsBackWhatWasGotBeforeItOnlyAsThePlaceDid, both rows);
//  86. the circle of waits counts every other reader's entry ahead as a wait, whether it holds
//      back or not (AnEntryThatHoldsBackNothingClosesNoCircleOfWaits, both rows: A is sent back;
//      not the runs, whose calls are the readers': that circle needs a reader holding processed
//      entries to get while a place is kept or another reader waits, which mustCommitFirst rules
//      out but inside an open group under group commit, whose get is a continuation, held back
//      by every entry ahead);
//  87. an entry that took a place holds back a group's continuation got before it only as the
//      place did, which is not at all (runs but AcrossSelections: "runs ... behind ..., another
//      reader's entry that holds it back";
//      AnEntryThatTookAPlaceHoldsBackAContinuationGotBeforeItAsItsGroupsFirst);
//  88. an entry that took a place holds back what was got after its get, too, only as the place
//      did (runs: "runs ... behind ..., another reader's entry that holds it back";
//      AnEntryThatTookAPlaceHoldsBackWhatWasGotBeforeItOnlyAsThePlaceDid, both rows, and
//      others).
// The faults of the rules that the section "Rules that no test above ..." guards are named there,
// one test each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZynVxOrderedDispatch.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORDERED_DISPATCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORDERED_DISPATCH_SANITIZED 1
#endif
#endif

namespace {

using Dispatch = ZynVxOrderedDispatch;
using Decision = Dispatch::Decision;
using Wakes = Dispatch::Wakes;

#ifdef ORDERED_DISPATCH_SANITIZED
constexpr std::uint64_t kDefaultSteps = 300000;
#else
constexpr std::uint64_t kDefaultSteps = 3000000;
#endif

std::uint64_t environmentNumber(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return otherwise;
  return std::strtoull(text, nullptr, 10);
}

const char* name(Decision decision) {
  switch (decision) {
    case Decision::None:
      return "None";
    case Decision::Run:
      return "Run";
    case Decision::Wait:
      return "Wait";
    case Decision::GiveBack:
      return "GiveBack";
  }
  return "?";
}

// splitmix64: the same sequence from a seed with every standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed)
      : iState(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  std::uint64_t next() {
    std::uint64_t z = (iState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }
  bool percent(int p) { return below(100) < p; }

 private:
  std::uint64_t iState;
};

const ZynString& queueName(int queue) {
  static const ZynString names[] = {ZynString(u"Q0"), ZynString(u"Q1")};
  return names[queue];
}

const ZynString& keyName(int key) {
  static const ZynString names[] = {ZynString(u"K0"), ZynString(u"K1"), ZynString(u"K2"),
                                    ZynString(u"K3"), ZynString(u"K4"), ZynString(u"K5"),
                                    ZynString(u"K6"), ZynString(u"K7")};
  return names[key];
}

// Twins share the MsgId and put context, and differ in their accounting token.
Dispatch::Identity identityOf(std::uint64_t number, std::uint64_t accounting = 0, int correl = 0,
                              int groupSeq = 0, bool last = false, std::uint64_t group = 0) {
  VXMD md;
  std::memset(&md, 0, sizeof md);
  if (groupSeq > 0) {
    std::memcpy(md.GroupId, &group, sizeof group);
    md.MsgSeqNumber = groupSeq;
    md.MsgFlags = last ? VXMF_LAST_MSG_IN_GROUP : VXMF_MSG_IN_GROUP;
  }
  md.CorrelId[0] = static_cast<std::uint8_t>(correl);
  std::memcpy(md.MsgId, &number, sizeof number);
  std::memcpy(md.AccountingToken, &accounting, sizeof accounting);
  std::memcpy(md.PutDate, "20240101", 8);
  std::memcpy(md.PutTime, "12000000", 8);
  return Dispatch::Identity::of(md);
}

// Made-up addresses: the unit only compares them.
const void* token(std::uint64_t kind, std::uint64_t number) {
  return reinterpret_cast<const void*>(
      static_cast<std::uintptr_t>((kind << 40) + (number + 1) * 16));
}

// ---------------------------------------------------------------------------------------------
// The random runs.

struct Config {
  int queues = 1;
  int nodes = 1;
  bool sharedQueue = false;  // two nodes read one queue
  int keys = 3;
  bool keysShared = true;  // with two queues: one key may be on both
  int readers = 3;
  int commitCount = 1;
  int threshold = 1;
  bool routable = true;  // a message that fails as often as the threshold has a queue to go to
  int steps = 1000;
  int messages = 200;
  int failPercent = 10;
  int unkeyedPercent = 10;
  int nonsyncPercent = 5;
  int priorities = 1;
  bool splitGets = true;  // getStarts, the get and what it returned as steps of their own
  bool nodeDeletes = false;
  int twinPercent = 0;  // a message shares the MsgId and put context of an earlier one
  // Two nodes on one queue select by CorrelId: the first node those of CorrelId 0, the second
  // those of 1.
  bool selecting = false;
  // Message groups of one key, got in logical order, committed by group or by count (then
  // inside a group too).
  bool groups = false;
  bool groupCommit = true;
  int groupPercent = 0;
  // A group's last message is not put until the drain: the group halts at its reader's get for
  // it, which finds nothing.
  int stallPercent = 0;
  // A group's message may expire while it is queued: its first under group commit (the rest
  // then stays on the queue for good, where no get in logical order starts a group), any under
  // commit by count (the group halts at its reader's get for it). Under group commit, a group
  // that halts stays in its reader's unit of work for good.
  bool groupExpiry = false;
  int breakWeight = 1;  // of a connection that breaks, against 10 of a reader's next call
  // Of a group's late last message put before the drain, against 10 of a reader's next call: its
  // group's continuation then comes after the group halted while failures still happen.
  int lateWeight = 0;
  // Readers act at weights of their own, 2 to 20 against 10: one may stay long in a state, a
  // group's continuation gone back as a place, say, while others act.
  bool speeds = false;

  static Config of(Random& random) {
    Config c;
    int shape = random.below(10);
    if (shape < 4) {
      c.queues = 1, c.nodes = 1;
    } else if (shape < 8) {
      c.queues = 2, c.nodes = 2;
    } else {
      c.queues = 1, c.nodes = 2, c.sharedQueue = true;
    }
    c.keys = random.between(1, 6);
    c.keysShared = random.percent(50);
    c.readers = random.between(std::max(1, c.nodes), 5);
    c.commitCount = random.between(1, 3);
    c.threshold = random.between(1, 3);
    c.routable = random.percent(75);
    c.steps = random.between(300, 3000);
    c.messages = c.steps / random.between(4, 8) + 4;
    c.failPercent = c.routable ? random.between(0, 25) : random.between(0, 8);
    c.unkeyedPercent = random.percent(30) ? 0 : random.between(2, 20);
    c.nonsyncPercent = random.percent(50) ? 0 : random.between(2, 15);
    int p = random.below(10);
    c.priorities = p < 4 ? 1 : p < 8 ? 2 : 3;
    c.splitGets = random.percent(70);
    c.nodeDeletes = random.percent(30);
    c.selecting = c.sharedQueue && random.percent(50);
    // Groups keep one priority: across priorities a message that goes before a lower place may
    // go between a group's first and its continuation.
    c.groups = c.priorities == 1 && random.percent(50);
    // Failures inside groups, but none routed: a group whose first message is requeued is
    // ordered by its gets from then on.
    if (c.groups) c.threshold = 1000, c.routable = true;
    c.groupPercent = random.between(20, 60);
    c.twinPercent = random.percent(60) ? 0 : random.between(5, 40);
    c.groupCommit = !c.groups || random.percent(50);
    c.stallPercent = c.groups && random.percent(50) ? random.between(10, 50) : 0;
    c.groupExpiry = c.groups && random.percent(50);
    // Groups committed by count hold their key across commits, and their continuations go back
    // while the handle stays inside the group: such runs cross most with few keys and many
    // failures.
    if (c.groups && !c.groupCommit) {
      c.keys = random.between(1, 2);
      c.readers = random.between(std::max(2, c.nodes), 5);
      if (random.percent(50)) c.queues = 1, c.nodes = 2, c.sharedQueue = c.selecting = true;
      c.failPercent = random.between(15, 40);
      c.groupPercent = random.between(50, 90);
      c.commitCount = random.between(1, 2);
      c.stallPercent = random.between(30, 70);
    }
    return c;
  }

  // Circles of waits through a hold, which the shape above reaches about once in 30,000,000
  // steps: one key on one queue read by two nodes that select by CorrelId, one reader each,
  // groups committed by count, units of two or three messages, and many messages got without
  // syncpoint (a circle whose only unit under syncpoint holds the key for its group).
  static Config throughHolds(Random& random) {
    Config c;
    c.groups = true, c.groupCommit = false, c.threshold = 1000;
    c.keys = 1;
    c.nodes = 2, c.sharedQueue = c.selecting = true;
    c.readers = 2;
    c.steps = random.between(300, 3000);
    c.messages = c.steps / random.between(4, 8) + 4;
    c.failPercent = random.between(5, 25);
    c.groupPercent = random.between(30, 70);
    c.commitCount = random.between(2, 3);
    c.stallPercent = random.between(0, 30);
    c.lateWeight = random.percent(50) ? random.between(1, 3) : 0;
    c.speeds = random.percent(50);
    c.groupExpiry = random.percent(30);
    c.nonsyncPercent = random.between(30, 70);
    c.unkeyedPercent = 0;
    return c;
  }

  // Waits across selections on one queue, which the queue does not order: one key read by two
  // nodes that select by CorrelId, three or four readers, units of two or three messages, two
  // priorities, failures that leave places behind, twins, node deletes and twice the messages.
  static Config acrossSelections(Random& random) {
    Config c;
    c.keys = 1;
    c.nodes = 2, c.sharedQueue = c.selecting = true;
    c.readers = random.between(3, 4);
    c.commitCount = random.between(2, 3);
    c.threshold = random.between(1, 3);
    c.routable = random.percent(50);
    c.steps = random.between(300, 3000);
    c.messages = 2 * (c.steps / random.between(4, 8) + 4);
    c.failPercent = c.routable ? random.between(10, 30) : random.between(0, 8);
    c.unkeyedPercent = 0;
    c.nonsyncPercent = random.percent(50) ? 0 : random.between(2, 15);
    c.priorities = 2;
    c.splitGets = random.percent(70);
    c.nodeDeletes = true;
    c.twinPercent = 20;
    return c;
  }

  // Halted groups' late continuations: one key, groups committed by count that often halt and
  // whose late last messages come while failures still send continuations back as places.
  static Config lateContinuations(Random& random) {
    Config c;
    c.keys = 1;
    c.groups = true, c.groupCommit = false, c.threshold = 1000;
    const int shape = random.below(3);
    if (shape == 1) c.nodes = 2, c.sharedQueue = true, c.selecting = random.percent(50);
    if (shape == 2) c.queues = 2, c.nodes = 2;
    c.readers = random.between(std::max(2, c.nodes), 4);
    c.steps = random.between(300, 3000);
    c.messages = c.steps / random.between(4, 8) + 4;
    c.failPercent = random.between(10, 40);
    c.unkeyedPercent = 0;
    c.nonsyncPercent = 0;
    c.commitCount = random.between(1, 3);
    c.groupPercent = random.between(60, 95);
    c.stallPercent = random.between(40, 90);
    c.lateWeight = random.between(1, 4);
    c.speeds = true;
    c.splitGets = random.percent(70);
    return c;
  }

  // Places taken again while other gets are under way: one key on two queues, or on one queue
  // read by two nodes that select by CorrelId, five readers, units of two or three messages,
  // connections that break three to ten times as often as in the shapes above (an entry in
  // hand or waiting goes back as a place, and another reader's get takes it), and half the runs
  // with groups that halt. Nothing reaches the threshold, so nothing is routed or blocked.
  static Config takingPlaces(Random& random) {
    Config c;
    c.keys = 1;
    c.nodes = 2;
    if (random.percent(50))
      c.queues = 2;
    else
      c.sharedQueue = c.selecting = true;
    c.readers = 5;
    c.commitCount = random.between(2, 3);
    c.threshold = 1000;
    c.steps = random.between(300, 3000);
    c.messages = c.steps / random.between(4, 8) + 4;
    c.failPercent = random.between(5, 30);
    c.unkeyedPercent = 0;
    c.nonsyncPercent = 0;
    c.splitGets = random.percent(70);
    c.breakWeight = random.between(3, 10);
    if (random.percent(50)) {
      c.groups = true;
      c.groupCommit = random.percent(50);
      c.groupPercent = random.between(30, 80);
      c.stallPercent = random.between(20, 60);
      c.lateWeight = random.percent(50) ? random.between(1, 3) : 0;
      c.speeds = random.percent(50);
      c.groupExpiry = random.percent(30);
    }
    return c;
  }
};

enum class Where : std::uint8_t { Queued, Hand, Ended };
enum class Listed : std::uint8_t { No, Entry, Place };

struct Msg {
  int queue = 0;
  int key = -1;  // -1: no key
  int priority = 0;
  bool sync = true;
  std::uint64_t seq = 0;
  std::uint64_t idNumber = 0;  // its MsgId
  int correl = 0;              // its CorrelId
  int sel = -1;                // what the get that listed it selected
  int group = -1;              // its group: the index of the group's first message
  int groupSeq = 0;            // its place in the group, from 1
  bool lastInGroup = false;
  bool withheld = false;      // put only in the drain
  bool halted = false;        // a group's first: its group halted, and is ordered by its gets
  bool continuation = false;  // listed as its group's continuation
  std::uint64_t putAt = 0;
  std::uint64_t takenAt = 0;   // its latest get
  std::uint64_t listedAt = 0;  // the get that gave it its place in its key's order
  Where where = Where::Queued;
  int hand = -1;  // the reader whose unit of work holds it
  int backouts = 0;
  int failures = 0;
  int givebacks = 0;
  const char* end = "";
  Dispatch::Identity identity;
  // What the reference knows the unit lists of it.
  Listed listed = Listed::No;
  int owner = -1;  // an entry's reader
  bool processed = false;
  bool released = false;  // processed in a group that halted: it holds nothing back
  bool floating = false;  // a halted group's continuation listed where the reference cannot say
  bool unlinked = false;  // its links went, as what a floating continuation may pass
  bool ran = false;       // its entry has been let run
  std::uint64_t placeAt = 0;
  std::uint64_t tookAt = 0;  // the start of the get whose entry took its place; 0: none did
  int placeNode = -1;
  bool blocked = false;
  bool tookBlocked = false;    // its entry took a blocked place
  std::vector<int> claimants;  // the readers whose gets claim its entry, in their order
  // Listed messages of its key that stay behind it in the unit's order while both are listed as
  // they are: what it was certain to stand ahead of when they were listed.
  std::vector<int> behind;
  mutable std::vector<int> reach;  // surely behind it: what its links reach, as of reachAt
  mutable std::uint64_t reachAt = 0;
  // Messages got while it waited on its queue at a lower priority, backed out: they run first.
  std::vector<int> after;
  // Messages that a halted group let go when it was let run: it may stay ahead of them.
  std::vector<int> passed;
};

enum class State : std::uint8_t { Idle, Getting, Running, Waiting, GivingBack, Broken, Ended };

struct Rd {
  Dispatch::ReaderId id = nullptr;
  int node = 0;
  State state = State::Idle;
  std::vector<int> unit;  // the messages its unit of work holds on the simulated queue manager
  int current = -1;       // in hand and not yet processed
  std::vector<int> view;  // its entries, as the reference follows them
  int viewCurrent = -1;   // the entry the unit takes for its current message
  Decision decision = Decision::None;
  int queueKnown = -1;  // the queue of its last getStarts
  int getPhase = 0;     // 0: getStarts told, 1: the get has returned
  std::uint64_t getAt = 0;
  int taken = -1;  // what the get returned; -1 nothing
  int claim = -1;  // its current message, which another reader's entry holds (its unit went back)
  // The group its handle is in, in logical order, and the message it gets next; the first's
  // place in the order, which the group's messages keep.
  int group = -1;
  int groupNext = 0;
  std::uint64_t groupListedAt = 0;
  // Its group as its last commit left it: a back-out returns the handle there.
  int groupAtCommit = -1;
  int groupNextAtCommit = 0;
  // The group's last message it got, committed while it stays inside the group: it stays
  // listed as the reader's hold of its key for the group's next message.
  int hold = -1;
  bool continues = false;  // its get continued its group
  int groupLeft = -1;      // the group its handle left with its connection, not yet told
  int weight = 10;         // of its next call
};

struct Node {
  Dispatch::NodeId id = nullptr;
  int queue = 0;
  int select = -1;    // the CorrelId its gets match; -1 every message
  bool read = false;  // a reader of it began a get
  bool admits = true;
  bool gone = false;
};

enum class Ev : std::uint8_t {
  Put,
  GetStarts,
  Take,
  Got,
  GotNothing,
  GotUnkeyed,
  Finished,
  Committed,
  Failed,
  Blocked,
  Routed,
  GaveBack,
  Broke,
  BrokeTold,
  Ended,
  Started,
  Stopped,
  Admitted,
  Gone,
  NodeGone,
  Woken,
  MustCommit,
  Drain
};

struct Event {
  std::uint64_t step;
  Ev kind;
  int reader;
  int message;
  int a;
};

class Model {
 public:
  Model(std::uint64_t seed, const Config& config)
      : iSeed(seed), iRandom(seed ^ 0x5EEDull), iC(config) {
    iNoRoute = !config.routable;
    for (int n = 0; n < iC.nodes; ++n) {
      Node node;
      node.id = token(2, iNodeSerial++);
      node.queue = iC.sharedQueue ? 0 : n % iC.queues;
      if (iC.selecting) node.select = n;
      iNodes.push_back(node);
    }
    for (int r = 0; r < iC.readers; ++r) startReader(r % iC.nodes);
    for (int q = 0; q < 2; ++q) iBusy[q] = -1;
    iAlive.assign(2 * 8, {});
    iKeyListed.assign(8, {});
  }

  // Runs the steps and then the drain; false when the reference found a violation.
  bool run() {
    for (iStep = 1; iStep <= static_cast<std::uint64_t>(iC.steps) && !iFailed; ++iStep) {
      stepAndCheck();
    }
    if (iFailed) return false;
    startDrain();
    std::uint64_t limit = iStep + 20000 + 200 * static_cast<std::uint64_t>(iAliveCount + 10);
    for (; !iFailed; ++iStep) {
      if ((iStep % 8 == 0 || iAliveCount == 0) && drained()) break;
      if (iNoRoute && iStep % 8 == 0) makeRoom();
      if (iStep % 8 == 0) endStuck();
      if (iStep > limit) {
        fail("the drain did not end: " + aliveText());
        break;
      }
      stepAndCheck();
    }
    if (!iFailed && iBlockedAlive == 0) {
      if (iUnit.entries() != 0 || iUnit.keys() != 0 || iUnit.places() != 0 || iUnit.waiting() != 0)
        fail("the drain ended with something listed");
    }
    return !iFailed;
  }

  std::uint64_t steps() const { return iStep; }

 private:
  // A step that did nothing changes nothing to check.
  void stepAndCheck() {
    std::uint64_t events = iTraceNext;
    step();
    if (!iFailed && iTraceNext != events) checkState();
  }

 public:
  const std::string& report() const { return iReport; }

 private:
  // ---- steps ---------------------------------------------------------------------------------

  void step() {
    std::vector<Choice>& choices = iChoices;
    choices.clear();
    int total = 0;
    auto add = [&](int weight, int action, int arg) {
      if (weight <= 0) return;
      choices.push_back({weight, action, arg});
      total += weight;
    };
    if (!iDrain && iPut < iC.messages) add(iQueuedCount < 3 ? 12 : 4, 0, 0);
    for (int r : iLive) {
      if (canAct(r)) add(iReaders[r].weight, 1, r);
    }
    if (!iDrain) {
      add(iReaderCount > 0 ? iC.breakWeight : 0, 2, 0);  // a connection breaks
      add(iReaderCount > 0 ? 1 : 0, 3, 0);               // a reader ends
      add(iReaderCount < iC.readers ? 2 : 0, 4, 0);      // a reader starts
      add(1, 5, 0);                                      // a node stops or starts
      add(iQueuedCount > 0 ? 2 : 0, 6, 0);               // a queued message expires or is removed
      add(iC.nodeDeletes ? 1 : 0, 7, 0);                 // a node is deleted and deployed again
      add(iWithheld > 0 ? iC.lateWeight : 0, 8, 0);      // a group's late last message is put
    }
    if (total == 0) {
      if (iDrain) fail("nothing can act in the drain: " + aliveText());
      return;  // time passes
    }
    int pick = iRandom.below(total);
    int chosen = 0;
    while (pick >= choices[chosen].weight) pick -= choices[chosen++].weight;
    switch (choices[chosen].action) {
      case 0:
        put();
        break;
      case 1:
        act(choices[chosen].arg);
        break;
      case 2:
        breakSome();
        break;
      case 3:
        endSome();
        break;
      case 4:
        startSome();
        break;
      case 5:
        stopOrStart();
        break;
      case 6:
        expireSome();
        break;
      case 7:
        deleteNode();
        break;
      case 8:
        putLate();
        break;
    }
  }

  bool canAct(int r) const {
    const Rd& rd = iReaders[r];
    switch (rd.state) {
      case State::Idle: {
        const Node& node = iNodes[rd.node];
        if (!rd.unit.empty()) return true;
        return node.admits && !getUnderWay();
      }
      case State::Getting:
      case State::Running:
      case State::GivingBack:
      case State::Broken:
        return true;
      case State::Waiting:
      case State::Ended:
        return false;
    }
    return false;
  }

  // A group's late last message, held back at its group's put, is put now.
  void putLate() {
    std::vector<int> late;
    for (std::size_t i = 0; i < iMsgs.size(); ++i)
      if (iMsgs[i].withheld && iMsgs[iMsgs[i].group].halted) late.push_back(static_cast<int>(i));
    if (late.empty()) return;
    const int m = late[static_cast<std::size_t>(iRandom.below(static_cast<int>(late.size())))];
    iMsgs[m].withheld = false;
    --iWithheld;
    note(Ev::Put, -1, m, iMsgs[m].priority);
  }

  void put() {
    Msg m = newMessage();
    // A group: two or three messages of one key, queue, priority and CorrelId, put together.
    const bool group = iC.groups && m.key >= 0 && iRandom.percent(iC.groupPercent);
    const int size = group ? iRandom.between(2, 3) : 1;
    const int first = static_cast<int>(iMsgs.size());
    for (int i = 1; i <= size; ++i) {
      Msg member = i == 1 ? m : newMessage();
      if (group) {
        member.queue = m.queue, member.key = m.key, member.priority = m.priority;
        member.correl = m.correl, member.sync = true;
        member.group = first, member.groupSeq = i, member.lastInGroup = i == size;
        member.identity = identityOf(member.idNumber, member.seq, member.correl, i, i == size,
                                     static_cast<std::uint64_t>(first) + 1);
        member.withheld = i == size && iC.stallPercent > 0 && iRandom.percent(iC.stallPercent);
        if (member.withheld) ++iWithheld;
      }
      int index = static_cast<int>(iMsgs.size());
      iMsgs.push_back(member);
      iQueue[member.queue].push_back(index);
      ++iQueuedCount;
      ++iAliveCount;
      if (member.key >= 0) alive(member).push_back(index);
      ++iPut;
      note(Ev::Put, -1, index, member.priority);
    }
  }

  Msg newMessage() {
    Msg m;
    m.queue = iC.queues == 1 ? 0 : iRandom.below(2);
    if (!iRandom.percent(iC.unkeyedPercent)) {
      if (iC.queues == 2 && !iC.keysShared) {
        // Keys of their own per queue: even ones on Q0, odd ones on Q1.
        int half = (iC.keys + 1 - m.queue) / 2;
        m.key = half == 0 ? -1 : 2 * iRandom.below(half) + m.queue;
      } else {
        m.key = iRandom.below(iC.keys);
      }
    }
    m.priority = iRandom.below(iC.priorities);
    m.sync = !iRandom.percent(iC.nonsyncPercent);
    m.seq = ++iSeq;
    m.putAt = ++iNow;
    m.idNumber = iSeed * 1000003 + m.seq;
    if (!iMsgs.empty() && iRandom.percent(iC.twinPercent))
      m.idNumber =
          iMsgs[static_cast<std::size_t>(iRandom.below(static_cast<int>(iMsgs.size())))].idNumber;
    if (iC.selecting) m.correl = iRandom.below(2);
    m.identity = identityOf(m.idNumber, m.seq, m.correl);
    return m;
  }

  void act(int r) {
    Rd& rd = iReaders[r];
    switch (rd.state) {
      case State::Idle:
        idle(r);
        break;
      case State::Getting:
        if (rd.getPhase == 0) {
          take(r);
          if (iRandom.percent(50)) tell(r);
        } else {
          tell(r);
        }
        break;
      case State::Running:
        running(r);
        break;
      case State::GivingBack:
        giveBack(r);
        break;
      case State::Broken:
        brokenTold(r);
        break;
      default:
        break;
    }
  }

  void idle(int r) {
    Rd& rd = iReaders[r];
    const Node& node = iNodes[rd.node];
    if (!rd.unit.empty()) {
      if (groupOpen(rd)) {
        // No commit inside a group: a stop gives it back.
        if (!node.admits) {
          note(Ev::GaveBack, r, -1, 0);
          backOut(r, -1, false);
          return;
        }
      } else if (!node.admits ||
                 ((!iC.groups || !iC.groupCommit) &&
                  static_cast<int>(rd.unit.size()) >= iC.commitCount) ||
                 iRandom.percent(5)) {
        commit(r, "committed");
        return;
      }
    }
    if (!node.admits || getUnderWay()) return;
    bool must = iUnit.mustCommitFirst(rd.id);
    bool expected =
        holdsProcessed(rd) && (waitingCount() > 0 || placeCount() > 0 || givingBackCount() > 0);
    if (must != expected) {
      fail(std::string("mustCommitFirst is ") + (must ? "true" : "false") + " for r" +
           std::to_string(r));
      return;
    }
    if (must && !groupOpen(rd)) {
      note(Ev::MustCommit, r, -1, 0);
      commit(r, "committed");
      if (iFailed) return;
    }
    iUnit.getStarts(rd.id, queueName(node.queue), selectionOf(node));
    rd.state = State::Getting;
    rd.getPhase = 0;
    rd.getAt = ++iNow;
    rd.queueKnown = node.queue;
    iNodes[rd.node].read = true;
    iBusy[node.queue] = r;
    note(Ev::GetStarts, r, -1, node.queue);
    if (!iC.splitGets || iRandom.percent(40)) {
      take(r);
      if (!iC.splitGets || iRandom.percent(60)) tell(r);
    }
  }

  // The queue manager's get: the first message in queue order.
  void take(int r) {
    Rd& rd = iReaders[r];
    int q = iNodes[rd.node].queue;
    std::vector<int>& queue = iQueue[q];
    int best = -1;
    std::size_t at = 0;
    const int select = iNodes[rd.node].select;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      const Msg& m = iMsgs[queue[i]];
      if (!selects(select, m) || m.withheld) continue;
      // In logical order: inside a group its next message, whatever the queue's order; else
      // no message of a group but the first of it left.
      if (rd.group >= 0 ? m.group != rd.group || m.groupSeq != rd.groupNext : !groupHead(queue[i]))
        continue;
      if (best < 0 || ahead(m, iMsgs[best])) best = queue[i], at = i;
    }
    rd.getPhase = 1;
    rd.taken = best;
    rd.continues = best >= 0 && rd.group >= 0;
    if (best >= 0) {
      queue[at] = queue.back();
      queue.pop_back();
      --iQueuedCount;
      Msg& m = iMsgs[best];
      m.where = Where::Hand;
      m.hand = r;
      m.takenAt = ++iNow;
      rd.unit.push_back(best);
      if (m.group >= 0) {
        rd.group = m.lastInGroup ? -1 : m.group;
        rd.groupNext = m.groupSeq + 1;
      }
    }
    note(Ev::Take, r, best, best >= 0 ? iMsgs[best].backouts : 0);
  }

  void tell(int r) {
    Rd& rd = iReaders[r];
    int q = iNodes[rd.node].queue;
    iBusy[q] = -1;
    int m = rd.taken;
    rd.taken = -1;
    const int select = iNodes[rd.node].select;
    if (m < 0) {
      const bool inGroup = rd.group >= 0;
      if (!inGroup) endShownGone(q, rd.getAt, nullptr, select, -1);
      if (inGroup) halt(r);
      beforeCall(r);
      iUnit.gotNothing(rd.id, inGroup, iWakes);
      rd.state = State::Idle;
      note(Ev::GotNothing, r, -1, q);
      afterCall(r);
      if (!iFailed && !rd.unit.empty() && !groupOpen(rd)) commit(r, "committed");
      return;
    }
    Msg& msg = iMsgs[m];
    rd.current = m;
    if (msg.key < 0) {
      rd.state = State::Running;
      note(Ev::GotUnkeyed, r, m, msg.backouts);
      return;
    }
    // What the unit is to make of it: its place, another reader's entry, or a new entry.
    // A blocked place stays marked when taken, and so does the entry that took it when taken in
    // turn: the key is reported blocked once.
    // A group's continuation shows nothing of the queue's order, and stands where its group
    // does: right after its reader's last entry of the key.
    const bool continues = rd.continues;
    if (msg.listed != Listed::Entry) msg.tookBlocked = msg.listed == Listed::Place && msg.blocked;
    if (msg.listed == Listed::Place) {
      msg.listed = Listed::Entry;
      msg.tookAt = rd.getAt;
      msg.blocked = false;
      if (continues)
        moveToGroup(m, r);
      else
        endShownGoneByTake(q, rd.getAt, m, select);
    } else if (msg.listed == Listed::Entry) {
      // Its holder's unit went back unseen: the get claims the holder's entry, and waits until
      // the holder says so; it shows gone what stands above its priority.
      int above = msg.priority + 1;
      if (!continues) endShownGone(q, rd.getAt, &above, select, m);
      msg.claimants.push_back(r);
      rd.claim = m;
    } else if (continues) {
      msg.tookAt = 0;
      msg.listedAt = rd.groupListedAt;
      msg.after.clear();
      msg.continuation = true;
      insertContinuation(m, r);
      msg.listed = Listed::Entry;
    } else {
      endShownGone(q, rd.getAt, &msg.priority, select, m);
      msg.tookAt = 0;
      msg.listedAt = msg.takenAt;
      msg.after.clear();
      for (int y : iKeyListed[msg.key]) {
        Msg& other = iMsgs[y];
        if (other.listed == Listed::Place && other.queue == q && other.priority < msg.priority &&
            other.where == Where::Queued)
          other.after.push_back(m);
      }
      insert(m);
      msg.listed = Listed::Entry;
    }
    if (msg.group >= 0 && !continues) rd.groupListedAt = msg.listedAt;
    if (msg.listed == Listed::Entry && rd.claim != m) msg.continuation = continues;
    if (rd.claim != m) {
      msg.sel = select;
      msg.owner = r;
      msg.processed = msg.released = false;
      rd.view.push_back(m);
      rd.viewCurrent = m;
    }
    Dispatch::Message message;
    message.queue = queueName(q);
    message.identity = msg.identity;
    message.identified = true;
    message.priority = msg.priority;
    message.backoutCount = msg.backouts;
    message.syncpoint = msg.sync;
    beforeCall(r);
    if (rd.hold >= 0 && !(rd.group >= 0 && continues && iMsgs[rd.hold].key == msg.key))
      releaseHold(rd);
    Decision d = iUnit.got(rd.id, keyName(msg.key), message, continues, iWakes, rd.group >= 0);
    note(Ev::Got, r, m, static_cast<int>(d));
    if (iUnit.decision(rd.id) != d) {
      fail(std::string("got answered ") + name(d) + " but decision() is " +
           name(iUnit.decision(rd.id)));
      return;
    }
    rd.decision = d;
    if (rd.claim >= 0 && d == Decision::Run) {
      fail("r" + std::to_string(r) + " runs m" + std::to_string(m) +
           ", which another reader's entry holds");
      return;
    }
    switch (d) {
      case Decision::Run:
        rd.state = State::Running;
        lets(m);
        checkRun(r);
        break;
      case Decision::Wait:
        rd.state = State::Waiting;
        break;
      case Decision::GiveBack:
        rd.state = State::GivingBack;
        checkGiveBack(r);
        break;
      case Decision::None:
        fail("got answered None");
        break;
    }
    afterCall(r);
  }

  void running(int r) {
    Rd& rd = iReaders[r];
    int m = rd.current;
    Msg& msg = iMsgs[m];
    bool keyed = msg.key >= 0;
    if (msg.failures >= iC.threshold) {
      if (iC.routable) {
        // To the requeue queue, in the same unit of work.
        note(Ev::Routed, r, m, 0);
        if (keyed) finish(r);
        if (iFailed) return;
        msg.end = "requeued";
        commit(r, "committed");
      } else {
        note(Ev::Blocked, r, m, 0);
        backOut(r, m, keyed, false);
      }
      return;
    }
    if (!iDrain && iRandom.percent(iC.failPercent)) {
      note(Ev::Failed, r, m, 0);
      backOut(r, m, false);
      return;
    }
    if (keyed) {
      finish(r);
    } else {
      note(Ev::Finished, r, m, 0);
      if (!msg.sync) endMessage(m, "taken");
      rd.current = -1;
      rd.state = State::Idle;
    }
    const bool due = iC.groups && iC.groupCommit
                         ? msg.lastInGroup
                         : static_cast<int>(rd.unit.size()) >= iC.commitCount;
    if (!iFailed && due) commit(r, "committed");
  }

  void finish(int r) {
    Rd& rd = iReaders[r];
    int m = rd.current;
    Msg& msg = iMsgs[m];
    if (msg.sync) {
      msg.processed = true;
    } else {
      endMessage(m, "taken");
      unlist(m);
    }
    rd.current = -1;
    rd.viewCurrent = -1;
    rd.state = State::Idle;
    beforeCall(r);
    iUnit.finished(rd.id, iWakes);
    rd.decision = Decision::None;
    note(Ev::Finished, r, m, 0);
    afterCall(r);
  }

  void commit(int r, const char* how) {
    Rd& rd = iReaders[r];
    for (int m : rd.unit) {
      if (iMsgs[m].key >= 0 && iMsgs[m].sync) checkAhead(r, m, "commits");
      if (iFailed) return;
    }
    std::vector<int> unit;
    unit.swap(rd.unit);
    for (int m : unit) {
      if (*iMsgs[m].end == '\0') iMsgs[m].end = how;
      endMessage(m, iMsgs[m].end);
    }
    std::vector<int> view = rd.view;
    // A group that halted holds its key no longer.
    const int last =
        rd.group >= 0 && rd.hold < 0 && !iMsgs[rd.group].halted ? rd.group + rd.groupNext - 2 : -1;
    for (int m : view) {
      if (m == last && iMsgs[m].listed == Listed::Entry) {
        rd.view.erase(std::find(rd.view.begin(), rd.view.end(), m));
        if (rd.viewCurrent == m) rd.viewCurrent = -1;
        rd.hold = m;
        continue;
      }
      unlist(m);
    }
    if (rd.state == State::Running) rd.state = State::Idle;
    rd.current = -1;
    beforeCall(r);
    rd.groupAtCommit = rd.group;
    rd.groupNextAtCommit = rd.groupNext;
    iUnit.committed(rd.id, iWakes);
    note(Ev::Committed, r, -1, static_cast<int>(unit.size()));
    afterCall(r);
  }

  // The queue manager backs the unit of work out: under syncpoint back to its place, with a
  // BackoutCount one higher; without, gone. The one that failed counts a failure, the others a
  // give-back.
  void qmBackOut(int r, int failing, bool counts = true) {
    Rd& rd = iReaders[r];
    // The queue manager returns the handle to where the unit began.
    rd.group = rd.groupAtCommit;
    rd.groupNext = rd.groupNextAtCommit;
    std::vector<int> unit;
    unit.swap(rd.unit);
    for (int m : unit) {
      Msg& msg = iMsgs[m];
      if (m == failing) {
        if (counts) ++msg.failures;
      } else {
        ++msg.givebacks;
      }
      if (!msg.sync) {
        endMessage(m, "taken");
        continue;
      }
      ++msg.backouts;
      msg.where = Where::Queued;
      msg.hand = -1;
      iQueue[msg.queue].push_back(m);
      ++iQueuedCount;
    }
    rd.current = -1;
  }

  // The unit is told of a back-out: its entries become places, or leave.
  void viewBackedOut(int r, int blockedMessage) {
    Rd& rd = iReaders[r];
    // A claim goes with its unit; the claimed entry stays its holder's.
    if (rd.claim >= 0) {
      std::vector<int>& claimants = iMsgs[rd.claim].claimants;
      claimants.erase(std::find(claimants.begin(), claimants.end(), r));
      rd.claim = -1;
    }
    std::vector<int> view;
    view.swap(rd.view);
    for (int m : view) {
      Msg& msg = iMsgs[m];
      msg.owner = -1;
      if (!msg.sync) {
        unlist(m);
        continue;
      }
      msg.listed = Listed::Place;
      msg.released = false;
      stopsRunning(m);
      // Let run, it stopped a halted group's late continuation of its queue; as a place, it may
      // go behind that one, past what stopped it (see insertContinuation).
      if (floatsOn(msg.key, msg.queue)) {
        msg.behind.clear();
        msg.unlinked = true;
        ++iLinks;
      }
      msg.placeAt = iNow;
      msg.placeNode = rd.node;
      msg.blocked = m == blockedMessage;
      // The first reader that claims it takes the place where it stands once its queue's
      // order is sorted; the others' claims are of messages of their own.
      if (!msg.claimants.empty()) iClaimed.emplace_back(m, iReaders[msg.claimants.front()].getAt);
    }
    for (int m : view) {
      if (iMsgs[m].listed == Listed::No) continue;
      passesLower(m);
      passedAsLower(m);
    }
    for (const auto& [m, at] : iClaimed) {
      Msg& msg = iMsgs[m];
      Rd& claimant = iReaders[msg.claimants.front()];
      msg.listed = Listed::Entry;
      msg.tookAt = claimant.getAt;
      msg.tookBlocked = msg.blocked;
      msg.blocked = false;
      msg.owner = msg.claimants.front();
      msg.sel = iNodes[claimant.node].select;
      msg.claimants.erase(msg.claimants.begin());
      claimant.claim = -1;
      claimant.view.push_back(m);
      claimant.viewCurrent = m;
    }
    iClaimed.clear();
    rd.viewCurrent = -1;
  }

  void backOut(int r, int failing, bool blocked, bool counts = true) {
    Rd& rd = iReaders[r];
    int keyedCurrent = rd.viewCurrent;
    bool keyBlockedBefore = false;
    if (blocked) {
      // A key stays blocked while its blocked place, or an entry that took one, is listed.
      for (int y : iKeyListed[iMsgs[failing].key]) {
        const Msg& other = iMsgs[y];
        if (other.listed == Listed::Place ? other.blocked : other.tookBlocked)
          keyBlockedBefore = true;
      }
    }
    // A message that cannot be routed is backed out on every attempt without failing again.
    qmBackOut(r, failing, counts);
    ++iNow;
    viewBackedOut(r, blocked ? keyedCurrent : -1);
    rd.state = State::Idle;
    // Back before its group, the key held for the group's continuation is free.
    if (rd.group < 0) releaseHold(rd);
    beforeCall(r);
    bool first = iUnit.backedOut(rd.id, blocked, iWakes, rd.group < 0);
    rd.decision = Decision::None;
    if (blocked && first == keyBlockedBefore)
      fail(std::string("backedOut says the key was ") + (first ? "not " : "") + "blocked before");
    afterCall(r);
  }

  void giveBack(int r) {
    note(Ev::GaveBack, r, iReaders[r].current, 0);
    backOut(r, -1, false);
  }

  void brokenTold(int r) {
    Rd& rd = iReaders[r];
    ++iNow;
    viewBackedOut(r, -1);
    rd.state = State::Idle;
    releaseHold(rd);
    strand(rd.groupLeft);
    rd.groupLeft = -1;
    beforeCall(r);
    iUnit.backedOut(rd.id, false, iWakes, true);
    rd.decision = Decision::None;
    note(Ev::BrokeTold, r, -1, 0);
    afterCall(r);
  }

  // A handle that goes inside a group after a commit in it leaves the group's rest on the queue
  // for good (a get in logical order starts no group at its second message): not simulated.
  // Inside a group whose next message expired: its gets find nothing for good.
  bool stuck(const Rd& rd) const {
    return rd.group >= 0 &&
           iMsgs[static_cast<std::size_t>(rd.group + rd.groupNext - 1)].where == Where::Ended;
  }

  // The handle inside the group has gone, which nothing of the group before its unit's start
  // is back on the queue for: the group's rest stays on the queue for good, and the places of
  // its continuation end.
  void strand(int group) {
    if (group < 0) return;
    for (std::vector<int>& listed : iKeyListed)
      for (int y : std::vector<int>(listed))
        if (iMsgs[y].group == group && iMsgs[y].listed == Listed::Place && iMsgs[y].continuation)
          unlist(y);
  }

  // On its queue for good: a group's later message whose first has left and that no handle is
  // inside.
  bool stranded(const Msg& msg) const {
    if (msg.groupSeq <= 1 || msg.where != Where::Queued ||
        iMsgs[static_cast<std::size_t>(msg.group)].where != Where::Ended)
      return false;
    for (int r : iLive)
      if (iReaders[r].group == msg.group) return false;
    return true;
  }

  void breakSome() {
    std::vector<int> can;
    for (int r : iLive) {
      State s = iReaders[r].state;
      if (s == State::Running || s == State::Waiting || s == State::GivingBack ||
          (s == State::Idle && !iReaders[r].unit.empty()))
        can.push_back(r);
    }
    if (can.empty()) return;
    int r = can[iRandom.below(static_cast<int>(can.size()))];
    // The handle goes with the connection.
    iReaders[r].groupLeft = iReaders[r].groupAtCommit;
    iReaders[r].groupAtCommit = -1;
    qmBackOut(r, -1);
    iReaders[r].state = State::Broken;
    note(Ev::Broke, r, -1, 0);
  }

  void endSome() {
    std::vector<int> can;
    for (int r : iLive) {
      if (iReaders[r].state != State::Ended) can.push_back(r);
    }
    if (can.empty()) return;
    endReader(can[iRandom.below(static_cast<int>(can.size()))]);
  }

  void endReader(int r) {
    Rd& rd = iReaders[r];
    if (rd.state == State::Getting) iBusy[iNodes[rd.node].queue] = -1;
    rd.taken = -1;
    if (rd.state != State::Broken) qmBackOut(r, -1);
    ++iNow;
    viewBackedOut(r, -1);
    releaseHold(rd);
    strand(rd.state == State::Broken ? rd.groupLeft : rd.group);
    rd.group = rd.groupLeft = -1;
    rd.state = State::Ended;
    rd.decision = Decision::None;
    --iReaderCount;
    iLive.erase(std::find(iLive.begin(), iLive.end(), r));
    beforeCall(r);
    iUnit.readerEnds(rd.id, iWakes);
    note(Ev::Ended, r, -1, 0);
    afterCall(r);
  }

  void startSome() {
    std::vector<int> nodes;
    for (int n = 0; n < static_cast<int>(iNodes.size()); ++n) {
      if (!iNodes[n].gone) nodes.push_back(n);
    }
    startReader(nodes[iRandom.below(static_cast<int>(nodes.size()))]);
  }

  void startReader(int node) {
    Rd rd;
    rd.id = token(1, iReaderSerial++);
    rd.node = node;
    if (iC.speeds) rd.weight = iRandom.between(2, 20);
    iReaders.push_back(rd);
    iLive.push_back(static_cast<int>(iReaders.size()) - 1);
    ++iReaderCount;
    iUnit.readerStarts(rd.id, iNodes[node].id);
    note(Ev::Started, static_cast<int>(iReaders.size()) - 1, -1, node);
  }

  void stopOrStart() {
    std::vector<int> nodes;
    for (int n = 0; n < static_cast<int>(iNodes.size()); ++n) {
      if (!iNodes[n].gone) nodes.push_back(n);
    }
    int n = nodes[iRandom.below(static_cast<int>(nodes.size()))];
    admit(n, !iNodes[n].admits);
  }

  void admit(int n, bool admits) {
    iNodes[n].admits = admits;
    beforeCall(-1);
    iUnit.nodeAdmits(iNodes[n].id, admits, iWakes);
    note(admits ? Ev::Admitted : Ev::Stopped, -1, -1, n);
    afterCall(-1);
  }

  void expireSome() {
    int q = iC.queues == 1 || iQueue[1].empty() ? 0 : iQueue[0].empty() ? 1 : iRandom.below(2);
    std::vector<int>& queue = iQueue[q];
    if (queue.empty()) return;
    std::size_t at = static_cast<std::size_t>(iRandom.below(static_cast<int>(queue.size())));
    int m = queue[at];
    if (iMsgs[m].group >= 0 && !(iC.groupExpiry && (!iC.groupCommit || iMsgs[m].groupSeq == 1)))
      return;
    queue[at] = queue.back();
    queue.pop_back();
    --iQueuedCount;
    // A late last message that expires is never put.
    if (iMsgs[m].withheld) iMsgs[m].withheld = false, --iWithheld;
    endMessage(m, iRandom.percent(50) ? "expired" : "removed");
    note(Ev::Gone, -1, m, 0);
  }

  void deleteNode() {
    std::vector<int> nodes;
    for (int n = 0; n < static_cast<int>(iNodes.size()); ++n) {
      if (!iNodes[n].gone) nodes.push_back(n);
    }
    int n = nodes[iRandom.below(static_cast<int>(nodes.size()))];
    int readers = 0;
    for (int r : std::vector<int>(iLive)) {
      if (iFailed) break;
      if (iReaders[r].state != State::Ended && iReaders[r].node == n) {
        endReader(r);
        ++readers;
      }
    }
    if (iFailed) return;
    iNodes[n].gone = true;
    // A place of the node goes to the first other node whose readers got from its queue and
    // could get it, else ends.
    for (std::vector<int>& listed : iKeyListed) {
      std::vector<int> copy = listed;
      for (int m : copy) {
        Msg& msg = iMsgs[m];
        if (msg.listed != Listed::Place || msg.placeNode != n) continue;
        int heir = -1;
        for (int other = 0; other < static_cast<int>(iNodes.size()) && heir < 0; ++other) {
          const Node& node = iNodes[other];
          if (other != n && !node.gone && node.read && node.queue == msg.queue &&
              selects(node.select, msg))
            heir = other;
        }
        if (heir >= 0)
          msg.placeNode = heir;
        else
          unlist(m);
      }
    }
    beforeCall(-1);
    iUnit.nodeGone(iNodes[n].id, iWakes);
    note(Ev::NodeGone, -1, -1, n);
    afterCall(-1);
    if (iFailed) return;
    Node again;
    again.id = token(2, iNodeSerial++);
    again.queue = iNodes[n].queue;
    again.select = iNodes[n].select;
    iNodes.push_back(again);
    int index = static_cast<int>(iNodes.size()) - 1;
    for (int i = 0; i < std::max(1, readers); ++i) startReader(index);
  }

  void startDrain() {
    iDrain = true;
    for (Msg& msg : iMsgs) msg.withheld = false;
    iWithheld = 0;
    note(Ev::Drain, -1, -1, 0);
    for (int n = 0; n < static_cast<int>(iNodes.size()) && !iFailed; ++n) {
      if (!iNodes[n].gone && !iNodes[n].admits) admit(n, true);
    }
    for (int n = 0; n < static_cast<int>(iNodes.size()); ++n) {
      if (iNodes[n].gone) continue;
      bool any = false;
      for (int r : iLive) any = any || iReaders[r].node == n;
      if (!any) startReader(n);
    }
  }

  // A reader inside a group that has nothing left to get would get nothing for good: it ends
  // (leaving nothing of the group on the queue), and its node gets a reader again.
  void endStuck() {
    for (int r : std::vector<int>(iLive)) {
      const Rd& rd = iReaders[r];
      if (iFailed || !stuck(rd) || rd.state != State::Idle || !rd.unit.empty()) continue;
      const int node = rd.node;
      endReader(r);
      bool any = false;
      for (int o : iLive) any = any || iReaders[o].node == node;
      if (!any && !iFailed) startReader(node);
    }
  }

  // A message that cannot be routed comes first off its queue on every get, and so do the other
  // messages of its key, which are given back; a reader holds one only for a while. So that the
  // messages behind them are got at all, the drain starts readers until each queue has more
  // readers that do not wait than it has such messages.
  void makeRoom() {
    bool blocked[8];
    blockedKeys(blocked);
    int stuck[2] = {0, 0};
    for (const Msg& msg : iMsgs) {
      if (msg.where != Where::Ended && isStuck(msg, blocked)) ++stuck[msg.queue];
    }
    for (int n = 0; n < static_cast<int>(iNodes.size()); ++n) {
      if (iNodes[n].gone) continue;
      int q = iNodes[n].queue;
      int free = 0;
      int all = 0;
      for (int r : iLive) {
        const Rd& rd = iReaders[r];
        if (iNodes[rd.node].queue != q) continue;
        ++all;
        if (rd.decision != Decision::Wait) ++free;
      }
      if (free <= stuck[q] && all < 24) startReader(n);
    }
  }

  // With nowhere to route: the keys of messages that failed as often as the threshold.
  void blockedKeys(bool blocked[8]) const {
    std::fill(blocked, blocked + 8, false);
    if (!iNoRoute) return;
    for (const std::vector<int>& list : iAlive) {
      for (int m : list) {
        if (iMsgs[m].failures >= iC.threshold) blocked[iMsgs[m].key] = true;
      }
    }
  }

  bool isStuck(const Msg& msg, const bool blocked[8]) const {
    return msg.key >= 0 ? blocked[msg.key] : iNoRoute && msg.failures >= iC.threshold;
  }

  // Every message has ended, or, with nowhere to route, is left only under a blocked key, without
  // a key and failed as often as the threshold, or behind such a message in its queue (the
  // queue returns those first); and then nothing is left listed.
  bool drained() {
    bool blocked[8];
    blockedKeys(blocked);
    const Msg* first[2] = {nullptr, nullptr};
    for (const Msg& msg : iMsgs) {
      if (msg.where == Where::Ended || !isStuck(msg, blocked)) continue;
      if (!first[msg.queue] || ahead(msg, *first[msg.queue])) first[msg.queue] = &msg;
    }
    std::vector<char>& excused = iExcused;
    excused.assign(iMsgs.size(), 0);
    for (std::size_t m = 0; m < iMsgs.size(); ++m) {
      const Msg& msg = iMsgs[m];
      excused[m] = msg.where != Where::Ended &&
                   (isStuck(msg, blocked) || (first[msg.queue] && ahead(*first[msg.queue], msg)));
    }
    // And a reader that waits with an excused message or behind one, with all its unit of work,
    // messages without a key too.
    for (bool more = iNoRoute; more;) {
      more = false;
      for (int r : iLive) {
        const Rd& rd = iReaders[r];
        int m = rd.viewCurrent;
        if (rd.decision != Decision::Wait || m < 0) continue;
        bool behind = excused[m] != 0;
        for (int y : iKeyListed[iMsgs[m].key])
          behind = behind || (excused[y] && mustPrecede(r, m, y));
        if (!behind) continue;
        for (int x : rd.unit) {
          if (!excused[x]) excused[x] = 1, more = true;
        }
      }
    }
    iBlockedAlive = 0;
    for (std::size_t m = 0; m < iMsgs.size(); ++m) {
      if (iMsgs[m].where == Where::Ended || stranded(iMsgs[m])) continue;
      if (!excused[m]) return false;
      ++iBlockedAlive;
    }
    if (iBlockedAlive > 0) return true;
    for (const std::vector<int>& listed : iKeyListed) {
      if (!listed.empty()) return false;
    }
    for (int r : iLive) {
      const Rd& rd = iReaders[r];
      if (!rd.unit.empty() || rd.state == State::Broken || rd.state == State::Getting) return false;
    }
    return true;
  }

  // ---- the reference ------------------------------------------------------------------------

  static bool selects(int select, const Msg& msg) { return select < 0 || msg.correl == select; }

  static Dispatch::Selection selectionOf(const Node& node) {
    if (node.select < 0) return Dispatch::Selection();
    VXMD md;
    std::memset(&md, 0, sizeof md);
    md.CorrelId[0] = static_cast<std::uint8_t>(node.select);
    return Dispatch::Selection::of(md, VXMO_MATCH_CORREL_ID);
  }

  static bool ahead(const Msg& a, const Msg& b) {
    return a.priority > b.priority || (a.priority == b.priority && a.seq < b.seq);
  }

  std::vector<int>& alive(const Msg& m) { return iAlive[m.queue * 8 + m.key]; }

  void endMessage(int m, const char* how) {
    Msg& msg = iMsgs[m];
    if (msg.where == Where::Ended) return;
    if (msg.where == Where::Hand) {
      std::vector<int>& unit = iReaders[msg.hand].unit;
      auto it = std::find(unit.begin(), unit.end(), m);
      if (it != unit.end()) unit.erase(it);
    }
    msg.where = Where::Ended;
    msg.hand = -1;
    msg.end = how;
    --iAliveCount;
    if (msg.key >= 0) {
      std::vector<int>& list = alive(msg);
      list.erase(std::find(list.begin(), list.end(), m));
    }
    if (msg.failures > iC.threshold)
      fail("m" + std::to_string(m) + " failed more often than the threshold");
  }

  static bool contains(const std::vector<int>& v, int x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  }

  // y is surely behind x in the unit's order of their key: x's links reach it.
  bool surelyBehind(int x, int y) const {
    const Msg& msg = iMsgs[x];
    if (msg.reachAt != iLinks) {
      msg.reachAt = iLinks;
      msg.reach.clear();
      for (int b : msg.behind)
        if (!contains(msg.reach, b)) msg.reach.push_back(b);
      for (std::size_t at = 0; at < msg.reach.size(); ++at) {
        for (int b : iMsgs[msg.reach[at]].behind)
          if (b != x && !contains(msg.reach, b)) msg.reach.push_back(b);
      }
    }
    return contains(msg.reach, y);
  }

  // A listed message stops a message of the queue and priority given that moves ahead past
  // messages not yet let run: an entry let run or a message of another queue stops every one, a
  // place or a waiting entry of its queue one at its priority or below.
  bool stops(const Msg& ahead, int queue, int priority) const {
    return (ahead.listed == Listed::Entry && ahead.ran) || ahead.queue != queue ||
           ahead.priority >= priority;
  }

  // Where a get in logical order outside a group may start: a message of no group, or a
  // group's first (the rest of a group is the handle's that is inside it).
  bool groupHead(int m) const { return iMsgs[m].groupSeq <= 1; }

  // With group commit, a reader inside a group commits at its last message only.
  bool groupOpen(const Rd& rd) const { return iC.groups && iC.groupCommit && rd.group >= 0; }

  // What a continuation of the reader stands by: its last entry of the key, else its hold of the
  // key (then the second is true); -1 with neither. The continuation is not in its view yet.
  std::pair<int, bool> groupStand(int key, int r) const {
    const Rd& rd = iReaders[r];
    int own = -1;
    for (int y : rd.view)
      if (iMsgs[y].key == key) own = y;
    if (own >= 0) return {own, false};
    if (rd.hold >= 0 && iMsgs[rd.hold].key == key) return {rd.hold, true};
    return {-1, false};
  }

  // A continuation goes right after its reader's last entry of the key, else right before its
  // hold, ahead of what that one is ahead of, and nothing moves for it; with neither, it goes as
  // its group's first would.
  void insertContinuation(int x, int r) {
    Msg& msg = iMsgs[x];
    std::vector<int>& listed = iKeyListed[msg.key];
    const auto [own, hold] = groupStand(msg.key, r);
    if (own < 0) {
      // Its group halted and its hold ended (no group's first leaves before its group otherwise,
      // see Config): it stands where its group's first's rank takes it among the places (rule 3),
      // which the reference follows only by its bounds, and what waits where it stands is judged
      // leniently:
      //   - it moves ahead of no message let run, a hold among them, nor of one of another
      //     queue: it stays behind those;
      //   - no place of its queue at a lower priority, or at its own listed after its group's
      //     first, stays ahead of it;
      //   - those it goes before that stand ahead of what stops it go behind it, past that: what
      //     of its queue is not let run may be behind what it was surely ahead of.
      msg.behind.clear();
      msg.floating = true;
      for (int y : listed) {
        Msg& other = iMsgs[y];
        if (other.queue == msg.queue && !(other.listed == Listed::Entry && other.ran)) {
          other.behind.clear();
          other.unlinked = true;
          if (other.listed == Listed::Place &&
              (other.priority < msg.priority ||
               (other.priority == msg.priority && other.listedAt > msg.listedAt)))
            msg.behind.push_back(y);
        } else {
          other.behind.push_back(x);
        }
      }
      listed.push_back(x);
      ++iLinks;
      return;
    }
    msg.behind.clear();
    // It stands by its own entry or hold, and knows no more of its order than that one does:
    // right after that entry, or right before that hold.
    msg.behind = iMsgs[own].behind;
    msg.unlinked = iMsgs[own].unlinked;
    for (int y : listed)
      if ((y == own && !hold) || surelyBehind(y, own)) iMsgs[y].behind.push_back(x);
    listed.push_back(x);
    ++iLinks;
  }

  // A continuation that takes its place stands no further back than its group: right after its
  // reader's last entry of the key, else right before its hold. So it stands ahead of what that
  // one stands ahead of, and may have moved ahead of what stood between; where the place surely
  // stood behind that one, it has moved there and stands as that one does. A place made right
  // before its reader's hold stays there or goes behind the hold (nothing moves ahead of a hold,
  // and places move only back), so it always ends right before the hold.
  void moveToGroup(int x, int r) {
    Msg& msg = iMsgs[x];
    const auto [own, hold] = groupStand(msg.key, r);
    if (own < 0) return;
    const bool moved = hold || surelyBehind(own, x);
    std::vector<int> ahead;
    for (int y : iKeyListed[msg.key])
      if (y != x && ((y == own && !hold) || surelyBehind(y, own))) ahead.push_back(y);
    for (int y : iKeyListed[msg.key]) {
      if (y == x) continue;
      std::vector<int>& behind = iMsgs[y].behind;
      auto it = std::find(behind.begin(), behind.end(), x);
      if (contains(ahead, y)) {
        if (moved && it == behind.end()) behind.push_back(x);
      } else if (it != behind.end()) {
        *it = behind.back();
        behind.pop_back();
      }
    }
    for (int b : iMsgs[own].behind)
      if (b != x && !contains(msg.behind, b)) msg.behind.push_back(b);
    if (moved) msg.unlinked = iMsgs[own].unlinked;
    ++iLinks;
  }

  // A halted group's late continuation of the queue is listed in the key.
  bool floatsOn(int key, int queue) const {
    return std::any_of(iKeyListed[key].begin(), iKeyListed[key].end(),
                       [&](int y) { return iMsgs[y].floating && iMsgs[y].queue == queue; });
  }

  // A new entry goes at the end, and moves ahead past messages of its queue not yet let run at a
  // lower priority to get ahead of the places among them: it stays behind whatever stops it, and
  // behind all when no place of its queue at a lower priority is listed.
  void insert(int x) {
    Msg& msg = iMsgs[x];
    std::vector<int>& listed = iKeyListed[msg.key];
    msg.behind.clear();
    const bool moves = mayMove(x);
    for (int y : listed) {
      if (!moves || stops(iMsgs[y], msg.queue, msg.priority)) iMsgs[y].behind.push_back(x);
    }
    listed.push_back(x);
    ++iLinks;
    passesLower(x);
  }

  // A message not let run ends ahead of every place of its queue at a lower priority: it moves
  // ahead past them, or where something stops it (an entry let run, a message of another queue),
  // they move behind it from wherever they stood, with what of its queue waits behind them, which
  // may be behind what they were surely ahead of.
  void passesLower(int w) {
    if (!mayMove(w)) return;  // nothing moves without a place to get ahead of
    const Msg& mover = iMsgs[w];
    bool stopped = false;
    for (int y : iKeyListed[mover.key])
      stopped = stopped || (iMsgs[y].listed == Listed::Entry && iMsgs[y].ran) ||
                iMsgs[y].queue != mover.queue;
    // So does an entry that no place it passes, surely ahead of the entry, holds back: it passes
    // none.
    const auto passes = [&](int y) {
      return iMsgs[y].listed == Listed::Place && iMsgs[y].queue == mover.queue &&
             iMsgs[y].priority < mover.priority;
    };
    for (int z : iKeyListed[mover.key]) {
      if (z == w || iMsgs[z].listed != Listed::Entry || iMsgs[z].ran) continue;
      bool tied = false;
      for (int y : iKeyListed[mover.key])
        tied = tied || (passes(y) && holdsBack(y, z) && surelyBehind(y, z));
      stopped = stopped || !tied;
    }
    // A place that a claim is to take stays ahead of what was got after the claim's get, which
    // found its message on the queue first. Where it stops the mover, or a message at the
    // mover's priority or above that the mover may stand behind, the mover passes nothing for
    // sure.
    const auto claimedAt = [&](int y) {
      for (const auto& [m, at] : iClaimed)
        if (m == y) return at;
      return std::uint64_t{0};
    };
    // When a mover's get began: its own reader's, or its claim's; else when its place was made.
    const auto since = [&](int z) {
      const Msg& msg = iMsgs[z];
      const std::uint64_t at = msg.owner >= 0 ? iReaders[msg.owner].getAt : claimedAt(z);
      return at != 0 ? at : msg.placeAt;
    };
    const auto claimedAhead = [&](int z, int y) {
      return claimedAt(y) != 0 && iMsgs[y].priority < iMsgs[z].priority && since(z) > claimedAt(y);
    };
    bool held = false;
    for (int z : iKeyListed[mover.key]) {
      const Msg& other = iMsgs[z];
      if (other.queue != mover.queue || other.priority < mover.priority ||
          (other.listed == Listed::Entry && other.ran) || (z != w && other.listed == Listed::No))
        continue;
      for (int y : iKeyListed[mover.key])
        held = held || (iMsgs[y].queue == mover.queue && claimedAhead(z, y));
    }
    for (int y : iKeyListed[mover.key]) {
      Msg& lower = iMsgs[y];
      if (y == w || lower.queue != mover.queue || lower.priority >= mover.priority ||
          (lower.listed == Listed::Entry && lower.ran) || claimedAhead(w, y))
        continue;
      if (stopped) lower.behind.clear();
      // What it passes to get ahead of a place may have been surely ahead of it.
      auto stale = std::find(lower.behind.begin(), lower.behind.end(), w);
      if (stale != lower.behind.end()) lower.behind.erase(stale);
      // An entry that a place it passes does not hold back may stay ahead of the place.
      if (lower.listed == Listed::Place)
        lower.behind.erase(
            std::remove_if(
                lower.behind.begin(), lower.behind.end(),
                [&](int z) { return iMsgs[z].listed == Listed::Entry && !holdsBack(y, z); }),
            lower.behind.end());
      if (!held && lower.listed == Listed::Place && !contains(iMsgs[w].behind, y))
        iMsgs[w].behind.push_back(y);
    }
    ++iLinks;
  }

  // A new place, or an entry taken again, is passed the same way by what of its queue at a
  // higher priority is not let run.
  void passedAsLower(int p) {
    const Msg& place = iMsgs[p];
    for (int y : iKeyListed[place.key]) {
      const Msg& mover = iMsgs[y];
      if (y != p && mover.queue == place.queue && mover.priority > place.priority &&
          !(mover.listed == Listed::Entry && mover.ran))
        passesLower(y);
    }
  }

  // A place of its queue at a lower priority is listed: it may move ahead.
  bool mayMove(int y) const {
    const Msg& msg = iMsgs[y];
    for (int z : iKeyListed[msg.key]) {
      const Msg& other = iMsgs[z];
      if (z != y && other.listed == Listed::Place && other.queue == msg.queue &&
          other.priority < msg.priority)
        return true;
    }
    return false;
  }

  void lets(int m) { iMsgs[m].ran = true; }

  // No longer let run (a place, or an entry taken again): it keeps behind it only what it stops
  // whatever it is.
  void stopsRunning(int m) {
    Msg& msg = iMsgs[m];
    msg.processed = false;
    if (!msg.ran) return;
    msg.ran = false;
    std::vector<int>& behind = msg.behind;
    behind.erase(
        std::remove_if(
            behind.begin(), behind.end(),
            [&](int y) { return !stops(msg, iMsgs[y].queue, iMsgs[y].priority) && mayMove(y); }),
        behind.end());
    // What its queue has at a higher priority may now move ahead past what does not stop it.
    const std::vector<int>& listed = iKeyListed[msg.key];
    for (int y : listed) {
      const Msg& mover = iMsgs[y];
      if (mover.queue != msg.queue || mover.priority <= msg.priority || !mayMove(y)) continue;
      for (int a : listed) {
        Msg& ahead = iMsgs[a];
        if (a == y || stops(ahead, mover.queue, mover.priority)) continue;
        auto it = std::find(ahead.behind.begin(), ahead.behind.end(), y);
        if (it != ahead.behind.end()) ahead.behind.erase(it);
      }
    }
    ++iLinks;
  }

  // The group's next message is not on the queue: its reader's hold and processed entries leave
  // the order, and so does a place of the group's continuation.
  void halt(int r) {
    Rd& rd = iReaders[r];
    releaseHold(rd);
    for (int m : rd.view)
      if (iMsgs[m].processed) iMsgs[m].released = true;
    for (std::vector<int>& listed : iKeyListed)
      for (int y : std::vector<int>(listed)) {
        const Msg& place = iMsgs[y];
        if (place.listed == Listed::Place && place.continuation && place.group == rd.group &&
            place.placeAt < rd.getAt)
          unlist(y);
      }
    iMsgs[rd.group].halted = true;
  }

  // A place shown gone; a group's first takes the places of its continuation with it, which
  // no get in logical order reaches without it.
  void endPlace(int m) {
    unlist(m);
    if (iMsgs[m].groupSeq == 1 && !iMsgs[m].continuation) strand(iMsgs[m].group);
  }

  void releaseHold(Rd& rd) {
    if (rd.hold < 0) return;
    unlist(rd.hold);
    rd.hold = -1;
  }

  void unlist(int m) {
    Msg& msg = iMsgs[m];
    if (msg.listed == Listed::No) return;
    std::vector<int>& listed = iKeyListed[msg.key];
    listed.erase(std::find(listed.begin(), listed.end(), m));
    for (int y : listed) {
      std::vector<int>& behind = iMsgs[y].behind;
      auto it = std::find(behind.begin(), behind.end(), m);
      if (it != behind.end()) {
        *it = behind.back();
        behind.pop_back();
      }
    }
    msg.behind.clear();
    ++iLinks;
    if (msg.owner >= 0) {
      Rd& rd = iReaders[msg.owner];
      auto it = std::find(rd.view.begin(), rd.view.end(), m);
      if (it != rd.view.end()) rd.view.erase(it);
      if (rd.viewCurrent == m) rd.viewCurrent = -1;
    }
    msg.listed = Listed::No;
    msg.owner = -1;
    msg.processed = msg.released = msg.floating = msg.unlinked = false;
    msg.ran = false;
    msg.blocked = false;
  }

  // A get from the queue, begun at the time given, found it empty, or returned a keyed message
  // never got before (or whose place was forgotten) at that priority: the places made before it
  // began, at that priority or higher, are shown gone.
  // At the returned message's own priority, only places whose last get selected it: their
  // messages stood ahead of it.
  void endShownGone(int q, std::uint64_t began, const int* priority, int select, int returned) {
    for (std::vector<int>& listed : iKeyListed) {
      for (std::size_t i = 0; i < listed.size();) {
        int m = listed[i];
        const Msg& msg = iMsgs[m];
        if (msg.listed == Listed::Place && msg.queue == q && msg.placeAt < began &&
            !msg.continuation &&  // only the group's next get returns a continuation
            (priority == nullptr || msg.priority > iMsgs[returned].priority ||
             (msg.priority >= *priority && selects(msg.sel, iMsgs[returned]) &&
              iMsgs[returned].groupSeq <= 1)) &&
            selects(select, msg)) {
          if (msg.where != Where::Ended) {
            fail("the reference would end the place of m" + std::to_string(m) +
                 ", which is on its queue");
            return;
          }
          endPlace(m);
          i = 0;
        } else {
          ++i;
        }
      }
    }
  }

  // A get took the place of m, or another reader's entry: the places of its queue above its
  // priority, and those of its key at its priority ahead of it, are shown gone. At one priority
  // a queue's messages stand in the order they were listed: none moves ahead of another.
  void endShownGoneByTake(int q, std::uint64_t began, int x, int select) {
    const Msg& taken = iMsgs[x];
    for (std::vector<int>& listed : iKeyListed) {
      for (std::size_t i = 0; i < listed.size();) {
        int m = listed[i];
        const Msg& msg = iMsgs[m];
        const bool shown =
            msg.listed == Listed::Place && msg.queue == q && msg.placeAt < began &&
            selects(select, msg) && !msg.continuation &&
            (msg.priority > taken.priority ||
             (msg.key == taken.key && msg.priority == taken.priority &&
              msg.listedAt < taken.listedAt && selects(msg.sel, taken) && taken.groupSeq <= 1));
        if (shown) {
          if (msg.where != Where::Ended) {
            fail("a get that takes the place of m" + std::to_string(x) +
                 " shows gone the place of m" + std::to_string(m) + ", which is on its queue");
            return;
          }
          endPlace(m);
          i = 0;
        } else {
          ++i;
        }
      }
    }
  }

  int waitingCount() const {
    int n = 0;
    for (int r : iLive) n += iReaders[r].decision == Decision::Wait ? 1 : 0;
    return n;
  }

  int givingBackCount() const {
    int n = 0;
    for (int r : iLive) n += iReaders[r].decision == Decision::GiveBack ? 1 : 0;
    return n;
  }

  bool getUnderWay() const { return iBusy[0] >= 0 || iBusy[1] >= 0; }

  int placeCount() const {
    int n = 0;
    for (const std::vector<int>& listed : iKeyListed) {
      for (int m : listed) n += iMsgs[m].listed == Listed::Place ? 1 : 0;
    }
    return n;
  }

  bool holdsProcessed(const Rd& rd) const {
    for (int m : rd.view) {
      if (iMsgs[m].processed) return true;
    }
    return false;
  }

  // Of two messages of one key and queue, y comes first in the order of one reader alone: it is
  // ahead in queue order and was put before the get that gave m its place; or it was got while m
  // waited on the queue, backed out, at a lower priority. A message backed out keeps its place
  // ahead of those got while it was in hand, whatever their priority.
  bool precedes(int y, int m) const {
    const Msg& x = iMsgs[m];
    const Msg& other = iMsgs[y];
    if (!selects(x.sel, other)) return false;  // never returned by m's get
    if (x.continuation && other.where == Where::Queued) return false;
    // What a halted group let go, and that group's rest, are ordered by their gets; a rest on
    // the queue for good by nothing. A group's continuation comes to its handle before whatever
    // is on the queue.
    if (other.released || contains(x.passed, y) || stranded(other) ||
        (other.group >= 0 && iMsgs[other.group].halted) || (x.group >= 0 && iMsgs[x.group].halted))
      return false;
    // A group whose first message left but by a commit inside the group (requeued, gone) is
    // ordered by its gets from then on.
    if (other.groupSeq > 1 && iMsgs[other.group].where == Where::Ended &&
        std::strcmp(iMsgs[other.group].end, "committed") != 0)
      return false;
    return (ahead(other, x) && other.putAt < x.listedAt) || contains(x.after, y);
  }

  // A message that comes first, and is still alive, must be in the reader's own unit of work.
  void checkAhead(int r, int m, const char* what) {
    const Msg& x = iMsgs[m];
    for (int y : alive(x)) {
      if (y == m) continue;
      const Msg& other = iMsgs[y];
      if (other.where == Where::Hand && other.hand == r) continue;
      if (!precedes(y, m)) continue;
      // A message got without syncpoint cannot go back: where nothing could take what holds it
      // back (a place, one whose get is under way, what a waiting reader holds), it runs ahead
      // of it.
      if (!x.sync &&
          (other.where == Where::Queued ||
           (other.where == Where::Hand && (iReaders[other.hand].decision == Decision::Wait ||
                                           iReaders[other.hand].state == State::Getting))))
        continue;
      fail("r" + std::to_string(r) + " " + what + " m" + std::to_string(m) + " before m" +
           std::to_string(y) + ", which is ahead of it in its queue");
      return;
    }
  }

  void checkRun(int r) {
    // What a halted group let go it may pass, and stays ahead of should it come back; so may a
    // group's continuation what is on the queue, which comes to its handle after it.
    Msg& x = iMsgs[iReaders[r].current];
    for (int y : alive(x))
      if ((iMsgs[y].released || (x.continuation && iMsgs[y].where == Where::Queued)) &&
          !contains(x.passed, y))
        x.passed.push_back(y);
    checkAhead(r, iReaders[r].current, "runs");
    if (iFailed || x.key < 0) return;
    // Nor does it run behind another reader's entry, of any queue, that surely stands ahead of it
    // and holds it back.
    const int m = iReaders[r].current;
    for (int y : iKeyListed[x.key]) {
      const Msg& other = iMsgs[y];
      if (y == m || other.listed != Listed::Entry || other.owner == r || other.owner < 0 ||
          other.unlinked)
        continue;
      // One got without syncpoint runs ahead of what a waiting reader holds (see checkAhead).
      const Rd& holder = iReaders[other.owner];
      if (!x.sync && (holder.decision == Decision::Wait || holder.state == State::Getting))
        continue;
      if (holdsBack(y, m) && surelyBehind(y, m)) {
        fail("r" + std::to_string(r) + " runs m" + std::to_string(m) + " behind m" +
             std::to_string(y) + ", another reader's entry that holds it back");
        return;
      }
    }
  }

  // A reader given back has a reason: its node stops; a blocked place of its queue may stand
  // ahead of it; a place of its queue that may stand ahead of it or of another waiting reader of
  // that queue has no free reader of the queue; or it waits in a circle.
  void checkGiveBack(int r) {
    const Rd& rd = iReaders[r];
    const int current = rd.viewCurrent >= 0 ? rd.viewCurrent : rd.claim;
    if (current >= 0 && !iMsgs[current].sync && rd.state != State::Broken) {
      fail("r" + std::to_string(r) + " is given back m" + std::to_string(current) +
           ", got without syncpoint");
      return;
    }
    if (current >= 0 && iMsgs[current].key >= 0)
      for (int y : iKeyListed[iMsgs[current].key])
        if (iMsgs[y].floating) return;
    // A claim stands where the reference does not follow it: whatever holds it back may.
    if (!iNodes[rd.node].admits || rd.state == State::Broken || rd.claim >= 0) return;
    for (int w : iLive) {
      const Rd& other = iReaders[w];
      if (w != r && !contains(iWaitingBefore, w) && other.decision != Decision::Wait) continue;
      // A claim may stand behind any place of its key that its get could return.
      const bool claim = other.viewCurrent < 0;
      int m = claim ? other.claim : other.viewCurrent;
      if (m < 0 || other.state == State::Ended) continue;
      for (int y : iKeyListed[iMsgs[m].key]) {
        const Msg& place = iMsgs[y];
        if (place.listed != Listed::Place) continue;
        if (claim ? place.queue != iMsgs[m].queue || !selects(iNodes[other.node].select, place)
                  : !holdsBack(y, m) || surelyBehind(m, y))
          continue;
        if (w == r && place.blocked) return;
        if (freeReaderOf(y, true)) continue;
        // A waiting reader of that queue gives back, one behind the place or another: one whose
        // unit holds processed entries, if a waiting reader's does.
        if (place.queue == rd.queueKnown && selects(iNodes[rd.node].select, place) &&
            (holdsProcessed(rd) || !waitingHolderOf(y)))
          return;
      }
    }
    if (onCircle(r)) return;
    fail("r" + std::to_string(r) + " is given back without a reason");
  }

  // Whether the reader, with the readers that waited before the call or wait now, waits in a
  // circle: gets under way on two queues can close one that mustCommitFirst cannot foresee.
  bool onCircle(int r) const {
    const auto waits = [&](int w) {
      const Rd& rd = iReaders[w];
      return rd.state != State::Ended && rd.viewCurrent >= 0 &&
             (w == r || contains(iWaitingBefore, w) || rd.decision == Decision::Wait);
    };
    std::vector<int> seen{r};
    for (std::size_t at = 0; at < seen.size(); ++at) {
      int w = seen[at];
      int m = iReaders[w].viewCurrent;
      for (int s : iLive) {
        if (s == w || !waits(s)) continue;
        // What lost its links may stand ahead of what it is not surely behind, and what went
        // behind what it passed may stand behind what it is not surely ahead of.
        bool edge = false;
        for (int y : iReaders[s].view)
          edge = edge || (iMsgs[y].key == iMsgs[m].key &&
                          (mustPrecede(w, m, y) || ((iMsgs[y].unlinked || iMsgs[m].unlinked) &&
                                                    holdsBack(y, m) && !surelyBehind(m, y))));
        // A hold stands ahead of a halted group's continuation placed behind it.
        const int hold = iReaders[s].hold;
        const bool behindHold =
            hold >= 0 && iMsgs[hold].key == iMsgs[m].key && mustPrecede(w, m, hold);
        // A back-out leaves the hold: a wait behind r's hold is no circle that r's give-back
        // ends.
        if (s == r && edge && !behindHold) return true;
        if (!(edge || behindHold) || s == r) continue;
        if (!contains(seen, s)) seen.push_back(s);
      }
    }
    return false;
  }

  // Whether a reader of the queue is free to get: not waiting, its node letting it in. When
  // lenient, a reader given back by the same call counts as not free.
  // Whether a reader of the queue that waits after the call holds processed entries, with a
  // message that can go back (one got without syncpoint never gives back).
  bool waitingHolderOf(int place) const {
    const int q = iMsgs[place].queue;
    for (int r : iLive) {
      const Rd& rd = iReaders[r];
      if (rd.state != State::Ended && rd.queueKnown == q && iNodes[rd.node].admits &&
          selects(iNodes[rd.node].select, iMsgs[place]) && rd.decision == Decision::Wait &&
          holdsProcessed(rd) && (rd.viewCurrent < 0 || iMsgs[rd.viewCurrent].sync))
        return true;
    }
    return false;
  }

  // Whether a reader able to get the place's message is free: of its queue, its get selecting
  // it, not waiting, its node letting it in. When lenient, a reader given back by the same call
  // counts as not free.
  bool freeReaderOf(int place, bool lenient) const {
    const int q = iMsgs[place].queue;
    for (int r : iLive) {
      const Rd& rd = iReaders[r];
      if (rd.state == State::Ended || rd.queueKnown != q || !iNodes[rd.node].admits ||
          !selects(iNodes[rd.node].select, iMsgs[place]))
        continue;
      if (rd.decision == Decision::Wait) continue;
      if (lenient && contains(iWaitingBefore, r)) continue;
      if (lenient && rd.decision == Decision::GiveBack && rd.state != State::Broken) continue;
      return true;
    }
    return false;
  }

  void beforeCall(int caller) {
    iWakes.clear();
    iWaitingBefore.clear();
    for (int r : iLive) {
      if (r != caller && iReaders[r].decision == Decision::Wait) iWaitingBefore.push_back(r);
    }
  }

  int readerOf(Dispatch::ReaderId id) const {
    for (int r : iLive) {
      if (iReaders[r].id == id) return r;
    }
    return -1;
  }

  // Every reader whose decision changed from Wait is in the Wakes, and only those.
  void afterCall(int caller) {
    if (iFailed) return;
    for (Dispatch::ReaderId id : iWakes) {
      int r = readerOf(id);
      note(Ev::Woken, r, -1, 0);
      if (r >= 0 && iReaders[r].state != State::Ended && iUnit.decision(id) == Decision::Wait) {
        fail("r" + std::to_string(r) + " is woken but still waits");
        return;
      }
      if (r < 0 || (r != caller && !contains(iWaitingBefore, r))) {
        fail("a reader is woken that did not wait (r" + std::to_string(r) + ")");
        return;
      }
    }
    for (int r : iWaitingBefore) {
      Rd& rd = iReaders[r];
      if (rd.state == State::Ended) continue;
      Decision d = iUnit.decision(rd.id);
      if (d == Decision::Wait) continue;
      if (std::find(iWakes.begin(), iWakes.end(), rd.id) == iWakes.end()) {
        fail("r" + std::to_string(r) + " is now " + name(d) + " but not in the Wakes");
        return;
      }
      rd.decision = d;
      // Let run in the unit's lists even where its reader's connection broke unseen.
      if (d == Decision::Run && rd.viewCurrent >= 0) lets(rd.viewCurrent);
      if (rd.state == State::Broken) continue;
      if (d == Decision::Run) {
        rd.state = State::Running;
        checkRun(r);
      } else if (d == Decision::GiveBack) {
        rd.state = State::GivingBack;
        checkGiveBack(r);
      } else {
        fail("r" + std::to_string(r) + " waited and is now None");
      }
      if (iFailed) return;
    }
  }

  void checkState() {
    int waiting = 0;
    int readers = 0;
    for (int r : iLive) {
      Rd& rd = iReaders[r];
      if (rd.state == State::Ended) continue;
      ++readers;
      Decision d = iUnit.decision(rd.id);
      if (iUnit.claims(rd.id) != (rd.claim >= 0)) {
        fail("claims(r" + std::to_string(r) + ") is " + (rd.claim >= 0 ? "false" : "true"));
        return;
      }
      if (rd.state == State::Broken) {
        rd.decision = d;
      } else {
        Decision expected = Decision::None;
        if (rd.state == State::Running && rd.viewCurrent >= 0) expected = Decision::Run;
        if (rd.state == State::Waiting) expected = Decision::Wait;
        if (rd.state == State::GivingBack) expected = Decision::GiveBack;
        if (d != expected) {
          fail("r" + std::to_string(r) + " is " + name(d) + ", not " + name(expected));
          return;
        }
        if (iUnit.holds(rd.id) != holdsProcessed(rd)) {
          fail("holds(r" + std::to_string(r) + ") is " + (iUnit.holds(rd.id) ? "true" : "false"));
          return;
        }
        if (expected == Decision::Run && !iUnit.runs(rd.id, keyName(iMsgs[rd.viewCurrent].key))) {
          fail("r" + std::to_string(r) + " runs but runs() says no");
          return;
        }
      }
      if (d == Decision::Wait) {
        ++waiting;
        checkWait(r);
        if (iFailed) return;
      }
    }
    if (readers > 0 && waiting == readers) {
      fail("all readers wait");
      return;
    }
    checkCircle();
    if (iFailed) return;
    std::size_t entries = 0;
    std::size_t keys = 0;
    for (int k = 0; k < 8; ++k) {
      std::size_t n = iKeyListed[k].size();
      entries += n;
      keys += n != 0 ? 1 : 0;
      std::size_t held = 0;
      for (int m : iKeyListed[k]) held += iMsgs[m].listed == Listed::Entry ? 1 : 0;
      // A claim is an entry of its own beside the one it claims.
      for (int r : iLive) {
        const Rd& rd = iReaders[r];
        if (rd.claim >= 0 && iMsgs[rd.claim].key == k) ++held, ++n, ++entries;
      }
      if (k < iC.keys && iUnit.held(keyName(k)) != held) {
        fail("held(K" + std::to_string(k) + ") is " + std::to_string(iUnit.held(keyName(k))) +
             ", not " + std::to_string(held));
        return;
      }
      if (k < iC.keys && iUnit.entries(keyName(k)) != n) {
        fail("entries(K" + std::to_string(k) + ") is " + std::to_string(iUnit.entries(keyName(k))) +
             ", not " + std::to_string(n));
        return;
      }
    }
    if (iUnit.entries() != entries || iUnit.keys() != keys ||
        iUnit.places() != static_cast<std::size_t>(placeCount()) ||
        iUnit.waiting() != static_cast<std::size_t>(waiting) ||
        iUnit.readers() != static_cast<std::size_t>(readers)) {
      fail("counts: entries " + std::to_string(iUnit.entries()) + "/" + std::to_string(entries) +
           ", keys " + std::to_string(iUnit.keys()) + "/" + std::to_string(keys) + ", places " +
           std::to_string(iUnit.places()) + "/" + std::to_string(placeCount()) + ", waiting " +
           std::to_string(iUnit.waiting()) + "/" + std::to_string(waiting) + ", readers " +
           std::to_string(iUnit.readers()) + "/" + std::to_string(readers));
    }
  }

  // Listed messages surely ahead of a waiting reader's message, or that come before it in the
  // order of one reader alone.
  bool mustPrecede(int r, int m, int y) const {
    const Msg& x = iMsgs[m];
    const Msg& other = iMsgs[y];
    if (!holdsBack(y, m)) return false;
    if (surelyBehind(y, m)) return true;
    if (iReaders[r].state == State::Broken || other.queue != x.queue) return false;
    return other.where != Where::Ended && precedes(y, m);
  }

  // What stands ahead of m holds it back: a place only of m's queue whose message m's get could
  // return (a group's continuation's, none); an entry whatever its queue, but one that took a place
  // holds back what was got before its get only as the place did (a group's continuation stands
  // where its group does, whenever its own get).
  bool holdsBack(int y, int m) const {
    const Msg& ahead = iMsgs[y];
    const Msg& behind = iMsgs[m];
    if (ahead.released) return false;
    const bool asPlace =
        !behind.continuation && ahead.queue == behind.queue && selects(behind.sel, ahead);
    if (asPlace || ahead.listed != Listed::Entry) return asPlace;
    return ahead.tookAt == 0 || behind.continuation || behind.owner < 0 ||
           iReaders[behind.owner].getAt > ahead.tookAt;
  }

  void checkWait(int r) {
    const Rd& rd = iReaders[r];
    const int current = rd.viewCurrent >= 0 ? rd.viewCurrent : rd.claim;
    if (!iNodes[rd.node].admits && (current < 0 || iMsgs[current].sync)) {
      fail("r" + std::to_string(r) + " waits while its node does not let readers in");
      return;
    }
    if (rd.claim >= 0) return;  // for the entry it claims
    int m = rd.viewCurrent;
    if (m < 0) {
      fail("r" + std::to_string(r) + " waits without a message");
      return;
    }
    bool reason = false;
    for (int y : iKeyListed[iMsgs[m].key]) {
      const Msg& other = iMsgs[y];
      if (y == m || (other.listed == Listed::Entry && other.owner == r) || !holdsBack(y, m))
        continue;
      // One got without syncpoint waits for no place that nothing could take.
      if (!iMsgs[m].sync && other.listed == Listed::Place &&
          (other.blocked || !freeReaderOf(y, false)))
        continue;
      if (!surelyBehind(m, y)) reason = true;
      if (other.listed == Listed::Place && !iMsgs[m].floating && mustPrecede(r, m, y)) {
        if (other.blocked) {
          fail("r" + std::to_string(r) + " waits behind the blocked place of m" +
               std::to_string(y));
          return;
        }
        if (!freeReaderOf(y, false)) {
          fail("r" + std::to_string(r) + " waits behind the place of m" + std::to_string(y) +
               " with no free reader of its queue");
          return;
        }
      }
    }
    if (!reason) fail("r" + std::to_string(r) + " waits behind nothing");
  }

  // A circle among waiting readers, by what each surely waits for.
  void checkCircle() {
    std::vector<int>& waiting = iScratch;
    waiting.clear();
    for (int r : iLive) {
      if (iReaders[r].decision == Decision::Wait && iReaders[r].viewCurrent >= 0)
        waiting.push_back(r);
    }
    int n = static_cast<int>(waiting.size());
    if (n < 2) return;
    // edge[i] has bit j: waiting[i] surely waits for waiting[j].
    std::vector<std::uint64_t> edge(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      int r = waiting[i];
      int m = iReaders[r].viewCurrent;
      for (int j = 0; j < n; ++j) {
        if (j == i) continue;
        for (int y : iReaders[waiting[j]].view) {
          if (iMsgs[y].key == iMsgs[m].key && mustPrecede(r, m, y)) {
            edge[i] |= std::uint64_t{1} << j;
            break;
          }
        }
        const int hold = iReaders[waiting[j]].hold;
        if (hold >= 0 && iMsgs[hold].key == iMsgs[m].key && mustPrecede(r, m, hold))
          edge[i] |= std::uint64_t{1} << j;
      }
    }
    // Take away, again and again, readers that wait for none left: a circle is what remains.
    std::uint64_t left = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    for (bool removed = true; removed;) {
      removed = false;
      for (int i = 0; i < n; ++i) {
        if ((left >> i & 1) != 0 && (edge[i] & left) == 0) {
          left &= ~(std::uint64_t{1} << i);
          removed = true;
        }
      }
    }
    if (left != 0) {
      std::string who;
      for (int i = 0; i < n; ++i) {
        if ((left >> i & 1) != 0) who += " r" + std::to_string(waiting[i]);
      }
      fail("a circle of waiting readers among" + who);
    }
  }

  // ---- reporting ------------------------------------------------------------------------------

  void note(Ev kind, int reader, int message, int a) {
    iTrace[iTraceNext % kTrace] = {iStep, kind, reader, message, a};
    if (iVerbose)
      std::fprintf(stderr, "%s    %s\n", eventText(iTrace[iTraceNext % kTrace]).c_str(),
                   iVerbose > 1 ? iUnit.dump().c_str() : "");
    ++iTraceNext;
  }

  std::string messageText(int m) const {
    if (m < 0) return "nothing";
    const Msg& msg = iMsgs[m];
    std::string text = "m" + std::to_string(m) + "(Q" + std::to_string(msg.queue);
    text += msg.key < 0 ? " no key" : " K" + std::to_string(msg.key);
    text += " p" + std::to_string(msg.priority);
    if (iC.selecting) text += " c" + std::to_string(msg.correl);
    if (msg.group >= 0)
      text += " g" + std::to_string(msg.group) + "." + std::to_string(msg.groupSeq) +
              (msg.lastInGroup ? " last" : "");
    text += msg.sync ? ")" : " no syncpoint)";
    return text;
  }

  std::string eventText(const Event& e) const {
    static const char* const kinds[] = {"put",
                                        "getStarts",
                                        "get takes",
                                        "got",
                                        "gotNothing",
                                        "got unkeyed",
                                        "finished",
                                        "committed",
                                        "fails",
                                        "blocks",
                                        "routes",
                                        "gives back",
                                        "breaks",
                                        "backedOut after break",
                                        "ends",
                                        "starts",
                                        "node stops",
                                        "node lets in",
                                        "gone from queue",
                                        "node deleted",
                                        "woken",
                                        "mustCommitFirst",
                                        "drain"};
    std::ostringstream out;
    out << "  step " << e.step << ": ";
    if (e.reader >= 0) out << "r" << e.reader << " ";
    out << kinds[static_cast<int>(e.kind)];
    switch (e.kind) {
      case Ev::Put:
      case Ev::Gone:
      case Ev::Finished:
      case Ev::Failed:
      case Ev::Blocked:
      case Ev::Routed:
      case Ev::GaveBack:
      case Ev::GotUnkeyed:
        out << " " << messageText(e.message);
        break;
      case Ev::Take:
        out << " " << messageText(e.message) << (e.message >= 0 ? " bc" + std::to_string(e.a) : "");
        break;
      case Ev::Got:
        out << " " << messageText(e.message) << " -> " << name(static_cast<Decision>(e.a));
        break;
      case Ev::GetStarts:
      case Ev::GotNothing:
        out << " Q" << e.a;
        break;
      case Ev::Committed:
        out << " (" << e.a << " messages)";
        break;
      case Ev::Started:
      case Ev::Stopped:
      case Ev::Admitted:
      case Ev::NodeGone:
        out << " node " << e.a;
        break;
      default:
        break;
    }
    return out.str();
  }

  std::string aliveText() const {
    std::ostringstream out;
    int shown = 0;
    for (int m = 0; m < static_cast<int>(iMsgs.size()) && shown < 20; ++m) {
      const Msg& msg = iMsgs[m];
      if (msg.where == Where::Ended) continue;
      out << messageText(m) << (msg.where == Where::Queued ? " queued" : " in r")
          << (msg.where == Where::Hand ? std::to_string(msg.hand) : "") << " f" << msg.failures
          << "; ";
      ++shown;
    }
    return out.str();
  }

  void fail(const std::string& what) {
    if (iFailed) return;
    iFailed = true;
    std::ostringstream out;
    out << "seed " << iSeed << ", step " << iStep << ": " << what << "\n"
        << "run: " << iC.queues << " queue(s), " << iC.nodes << " node(s)"
        << (iC.sharedQueue ? " on one queue" : "") << ", " << iC.keys << " key(s)"
        << (iC.keysShared ? "" : " per queue") << ", commit count " << iC.commitCount
        << ", threshold " << iC.threshold << (iC.routable ? "" : ", nowhere to route")
        << (iC.selecting ? ", nodes select c0, c1" : "")
        << (iC.groups ? (iC.groupCommit ? ", groups" : ", groups by count") : "") << "\n"
        << "last events:\n";
    std::uint64_t first = iTraceNext > kTrace ? iTraceNext - kTrace : 0;
    for (std::uint64_t i = first; i < iTraceNext; ++i) out << eventText(iTrace[i % kTrace]) << "\n";
    out << "readers:";
    for (int r : iLive) {
      const Rd& rd = iReaders[r];
      if (rd.state == State::Ended) continue;
      out << " r" << r << "(node " << rd.node << ", " << name(rd.decision) << ", holds";
      for (int m : rd.view) out << " " << messageText(m);
      out << ")";
    }
    out << "\nlisted, as followed:";
    for (int k = 0; k < iC.keys; ++k) {
      if (iKeyListed[k].empty()) continue;
      out << " [K" << k << ":";
      for (int m : iKeyListed[k]) {
        const Msg& msg = iMsgs[m];
        out << " " << messageText(m);
        if (msg.listed == Listed::Place) {
          out << (msg.blocked ? " blocked" : "") << " place";
          if (msg.where == Where::Ended) out << " of a gone message";
        } else {
          out << " r" << msg.owner << (msg.processed ? " processed" : "");
        }
      }
      out << "]";
    }
    out << "\nunit:\n" << iUnit.dump();
    iReport = out.str();
  }

  static constexpr std::uint64_t kTrace = 48;

  struct Choice {
    int weight;
    int action;
    int arg;
  };
  std::vector<Choice> iChoices;

  std::uint64_t iSeed;
  Random iRandom;
  Config iC;
  bool iNoRoute = false;
  Dispatch iUnit;
  Wakes iWakes;
  std::vector<int> iWaitingBefore;
  std::vector<Msg> iMsgs;
  std::vector<int> iQueue[2];
  // The reader between its getStarts and what it tells of the get; the input node makes them
  // under one guard, so one reader's get is under way at a time, whatever the queue.
  int iBusy[2];
  std::vector<std::vector<int>> iAlive;      // per queue and key: messages not ended
  std::vector<std::vector<int>> iKeyListed;  // per key: what the unit lists, as followed
  std::vector<Rd> iReaders;                  // every reader of the run, ended ones too
  std::vector<int> iLive;                    // those not ended
  std::vector<int> iScratch;
  std::vector<char> iExcused;
  std::vector<Node> iNodes;
  int iReaderCount = 0;
  int iQueuedCount = 0;
  int iWithheld = 0;  // groups' last messages not yet put
  int iAliveCount = 0;
  int iBlockedAlive = 0;
  int iPut = 0;
  std::uint64_t iSeq = 0;
  std::uint64_t iNow = 0;
  std::uint64_t iLinks = 1;  // changes whenever a link of "behind" does
  // While a back-out's places are sorted: those that a claim takes next, with when its get began.
  std::vector<std::pair<int, std::uint64_t>> iClaimed;
  std::uint64_t iStep = 0;
  std::uint64_t iReaderSerial = 0;
  std::uint64_t iNodeSerial = 0;
  bool iDrain = false;
  bool iFailed = false;
  std::string iReport;
  Event iTrace[kTrace] = {};
  std::uint64_t iVerbose = environmentNumber("PELMORET_DISPATCH_TRACE", 0);
  std::uint64_t iTraceNext = 0;
};

struct Mix {
  const char* name;
  Config (*of)(Random&);
  std::uint64_t steps;
};

void PrintTo(const Mix& mix, std::ostream* out) {
  *out << mix.name;
}

class OrderedDispatchModel : public ::testing::TestWithParam<Mix> {};

TEST_P(OrderedDispatchModel, SeededRunsKeepTheOrderOfEachKey) {
  std::uint64_t only = environmentNumber("PELMORET_DISPATCH_SEED", 0);
  std::uint64_t budget = environmentNumber("PELMORET_DISPATCH_STEPS", GetParam().steps);
  std::uint64_t done = 0;
  std::uint64_t runs = 0;
  const std::uint64_t from = environmentNumber("PELMORET_DISPATCH_FROM", 1);
  for (std::uint64_t seed = only != 0 ? only : from; only != 0 ? runs < 1 : done < budget; ++seed) {
    Random shape(seed);
    Model model(seed, GetParam().of(shape));
    bool ok = model.run();
    done += model.steps();
    ++runs;
    if (!ok) {
      ADD_FAILURE() << model.report();
      break;
    }
  }
  RecordProperty("runs", std::to_string(runs));
  RecordProperty("steps", std::to_string(done));
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, OrderedDispatchModel,
    ::testing::Values(Mix{"General", &Config::of, kDefaultSteps},
                      Mix{"ThroughHolds", &Config::throughHolds, kDefaultSteps / 3},
                      Mix{"AcrossSelections", &Config::acrossSelections, kDefaultSteps * 2 / 3},
                      Mix{"TakingPlaces", &Config::takingPlaces, kDefaultSteps / 3},
                      Mix{"LateContinuations", &Config::lateContinuations, kDefaultSteps / 3}),
    [](const ::testing::TestParamInfo<Mix>& info) { return std::string(info.param.name); });

// Only exact copies are twins: a byte changed anywhere in the descriptor but BackoutCount and
// Expiry, which the queue manager changes across a back-out, tells two messages apart.
TEST(OrderedDispatchIdentity, EveryFieldButBackoutCountAndExpiryTellsMessagesApart) {
  VXMD md;
  std::memset(&md, 0x20, sizeof md);
  const Dispatch::Identity base = Dispatch::Identity::of(md);
  const std::size_t kept[][2] = {{offsetof(VXMD, BackoutCount), sizeof md.BackoutCount},
                                 {offsetof(VXMD, Expiry), sizeof md.Expiry}};
  for (std::size_t at = 0; at < sizeof md; ++at) {
    VXMD other = md;
    reinterpret_cast<std::uint8_t*>(&other)[at] ^= 0x01;
    bool changes = true;
    for (const auto& field : kept)
      changes = changes && (at < field[0] || at >= field[0] + field[1]);
    EXPECT_EQ(Dispatch::Identity::of(other) != base, changes) << "byte " << at;
  }
}

// ---------------------------------------------------------------------------------------------
// Rules that random runs reach seldom, by hand.

class OrderedDispatch : public ::testing::Test {
 protected:
  static Dispatch::ReaderId reader(int i) { return token(3, static_cast<std::uint64_t>(i)); }

  static Dispatch::Message message(int id, int backouts = 0, int priority = 0,
                                   const char16_t* queue = u"Q0") {
    Dispatch::Message m;
    m.queue = ZynString(queue);
    m.identity = identityOf(static_cast<std::uint64_t>(id));
    m.identified = true;
    m.priority = priority;
    m.backoutCount = backouts;
    m.syncpoint = true;
    return m;
  }

  Decision get(int r, int id, int backouts = 0, int priority = 0) {
    wakes.clear();
    unit.getStarts(reader(r), ZynString(u"Q0"));
    return unit.got(reader(r), key, message(id, backouts, priority), false, wakes);
  }

  // A get from the message's own queue.
  // A get of a message of the key named, from Q0, that may continue a group in logical order.
  // staysInGroup: the message is a group's, not its last.
  Decision getOf(int r, const ZynString& of, int id, bool continuesGroup = false, int backouts = 0,
                 bool staysInGroup = false) {
    wakes.clear();
    unit.getStarts(reader(r), ZynString(u"Q0"));
    return unit.got(reader(r), of, message(id, backouts), continuesGroup, wakes, staysInGroup);
  }

  // A message whose CorrelId starts with the byte given, and a get that selects that CorrelId.
  static Dispatch::Message correlated(int id, std::uint8_t correl, int backouts = 0) {
    VXMD md;
    std::memset(&md, 0, sizeof md);
    const std::uint64_t number = static_cast<std::uint64_t>(id);
    std::memcpy(md.MsgId, &number, sizeof number);
    md.CorrelId[0] = correl;
    Dispatch::Message m = message(id, backouts);
    m.identity = Dispatch::Identity::of(md);
    return m;
  }
  // A get that selects the CorrelId that starts with the byte given.
  static Dispatch::Selection selectingCorrel(std::uint8_t correl) {
    VXMD md;
    std::memset(&md, 0, sizeof md);
    md.CorrelId[0] = correl;
    return Dispatch::Selection::of(md, VXMO_MATCH_CORREL_ID);
  }
  Decision getCorrelated(int r, int id, std::uint8_t correl, int backouts = 0) {
    wakes.clear();
    unit.getStarts(reader(r), ZynString(u"Q0"), selectingCorrel(correl));
    return unit.got(reader(r), key, correlated(id, correl, backouts), false, wakes);
  }

  Decision get(int r, const Dispatch::Message& m) {
    wakes.clear();
    unit.getStarts(reader(r), m.queue);
    return unit.got(reader(r), key, m, false, wakes);
  }

  // A get whose match options select the MsgId of the message given.
  static Dispatch::Selection selecting(int id) {
    VXMD md;
    std::memset(&md, 0, sizeof md);
    const std::uint64_t number = static_cast<std::uint64_t>(id);
    std::memcpy(md.MsgId, &number, sizeof number);
    return Dispatch::Selection::of(md, VXMO_MATCH_MSG_ID);
  }

  Decision getSelecting(int r, int id, int backouts = 0) {
    wakes.clear();
    unit.getStarts(reader(r), ZynString(u"Q0"), selecting(id));
    return unit.got(reader(r), key, message(id, backouts), false, wakes);
  }

  // A message of a group in logical order, and a get of it that may continue the group and leave
  // the reader inside it.
  static Dispatch::Message member(int id, std::uint64_t group, int seq, bool last,
                                  int backouts = 0) {
    Dispatch::Message m = message(id, backouts);
    m.identity = identityOf(static_cast<std::uint64_t>(id), 0, 0, seq, last, group);
    return m;
  }
  Decision getInGroup(int r, const Dispatch::Message& m, bool continues, bool stays) {
    wakes.clear();
    unit.getStarts(reader(r), ZynString(u"Q0"));
    return unit.got(reader(r), key, m, continues, wakes, stays);
  }

  static Dispatch::Message withoutSyncpoint(Dispatch::Message m) {
    m.syncpoint = false;
    return m;
  }

  bool woken(int r) const {
    return std::find(wakes.begin(), wakes.end(), reader(r)) != wakes.end();
  }

  void finishAndCommit(int r) {
    wakes.clear();
    unit.finished(reader(r), wakes);
    unit.committed(reader(r), wakes);
  }

  Dispatch unit;
  Wakes wakes;
  const ZynString key{u"K"};
  const Dispatch::NodeId node = token(4, 0);
  const Dispatch::NodeId second = token(4, 1);  // another node on the same queue
};

// m1 fails once while B waits behind its place holding m2; m1 expires; the next get of the
// reader that held it returns m3: m2 runs before m3.
TEST_F(OrderedDispatch, AGoneMessageShownByALaterGetLetsTheOneBehindItRun) {
  for (int r = 0; r < 2; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
  EXPECT_EQ(unit.places(), 1u);
  // m1 expires on the queue; the get returns m3, never got, at m1's priority.
  EXPECT_EQ(get(0, 3), Decision::Wait);
  EXPECT_TRUE(woken(1));
  EXPECT_EQ(unit.decision(reader(1)), Decision::Run);
  EXPECT_EQ(unit.places(), 0u);
  finishAndCommit(1);
  EXPECT_TRUE(woken(0));
  EXPECT_EQ(unit.decision(reader(0)), Decision::Run);
}

// A place made again stands where its message stands, ahead of the reader that waits behind it.
TEST_F(OrderedDispatch, APlaceMadeAgainStaysAheadOfAWaitingReader) {
  for (int r = 0; r < 3; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  EXPECT_EQ(get(2, 1, 1), Decision::Run);
  EXPECT_FALSE(woken(1));
  wakes.clear();
  unit.backedOut(reader(2), false, wakes);
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
  EXPECT_EQ(get(0, 1, 2), Decision::Run);
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
  finishAndCommit(0);
  EXPECT_TRUE(woken(1));
  EXPECT_EQ(unit.decision(reader(1)), Decision::Run);
}

// A unit holding m1, m3 and m5 of a key fails on m5; three readers take them again in queue
// order: they run in that order, and nothing is left listed after.
TEST_F(OrderedDispatch, AUnitThatFailsComesBackInItsOrder) {
  for (int r = 0; r < 4; ++r) unit.readerStarts(reader(r), node);
  const ZynString other(u"J");
  for (int id : {1, 3, 5}) {
    ASSERT_EQ(get(0, id), Decision::Run);
    wakes.clear();
    if (id != 5) unit.finished(reader(0), wakes);
    // Another key's message between them, run and committed by another reader.
    wakes.clear();
    unit.getStarts(reader(1), ZynString(u"Q0"));
    ASSERT_EQ(unit.got(reader(1), other, message(id + 1), false, wakes), Decision::Run);
    finishAndCommit(1);
  }
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  EXPECT_EQ(unit.places(), 3u);
  EXPECT_EQ(get(1, 1, 1), Decision::Run);
  EXPECT_EQ(get(2, 3, 1), Decision::Wait);
  EXPECT_EQ(get(3, 5, 1), Decision::Wait);
  finishAndCommit(1);
  EXPECT_TRUE(woken(2));
  EXPECT_FALSE(woken(3));
  EXPECT_EQ(unit.decision(reader(2)), Decision::Run);
  finishAndCommit(2);
  EXPECT_TRUE(woken(3));
  EXPECT_EQ(unit.decision(reader(3)), Decision::Run);
  finishAndCommit(3);
  EXPECT_FALSE(unit.listed(key));
  EXPECT_EQ(unit.entries(), 0u);
  EXPECT_EQ(unit.places(), 0u);
  EXPECT_EQ(unit.waiting(), 0u);
}

// An empty queue ends a place only when the get began after the place was made: its message
// may have come back while the get was under way.
TEST_F(OrderedDispatch, AGetEndsOnlyPlacesMadeBeforeItBegan) {
  for (int r = 0; r < 3; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Wait);
  unit.getStarts(reader(2), ZynString(u"Q0"));
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  wakes.clear();
  unit.gotNothing(reader(2), false, wakes);
  EXPECT_EQ(unit.places(), 1u);
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
  unit.getStarts(reader(2), ZynString(u"Q0"));
  wakes.clear();
  unit.gotNothing(reader(2), false, wakes);
  EXPECT_EQ(unit.places(), 0u);
  EXPECT_TRUE(woken(1));
  EXPECT_EQ(unit.decision(reader(1)), Decision::Run);
}

// A reader whose connection broke has not said so yet; its message, back on the queue, is got
// by another reader, which claims its entry: it waits until the holder says its unit went back,
// and then takes the place where it stands, ahead of the reader that waits.
TEST_F(OrderedDispatch, AnotherReadersEntryIsClaimedUntilItsUnitGoesBack) {
  for (int r = 0; r < 3; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Wait);
  EXPECT_EQ(get(2, 1, 1), Decision::Wait);
  EXPECT_TRUE(unit.claims(reader(2)));
  EXPECT_EQ(unit.decision(reader(0)), Decision::Run);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  EXPECT_EQ(wakes, Wakes{reader(2)});
  EXPECT_FALSE(unit.claims(reader(2)));
  EXPECT_EQ(unit.decision(reader(2)), Decision::Run);
  EXPECT_EQ(unit.places(), 0u);
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
  finishAndCommit(2);
  EXPECT_TRUE(woken(1));
  EXPECT_EQ(unit.decision(reader(1)), Decision::Run);
}

// H runs h1 (priority 1) when its connection breaks; P's m2 (priority 0) went back, and X's x1 of
// Q1 waits behind h1. C gets h1 again and claims H's entry: the claim moves nothing, so m2's
// place stays ahead of x1, which was got after m2. X runs at H's back-out: C's get of h1 began
// after X's, and h1 back on Q0 holds nothing of Q1 back. After C's commit, D, which got m2
// again, runs.
TEST_F(OrderedDispatch, AClaimMovesNoPlace) {
  for (int r = 0; r < 5; ++r) unit.readerStarts(reader(r), r == 2 ? second : node);
  ASSERT_EQ(get(0, 1, 0, 1), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(1), false, wakes);
  ASSERT_EQ(get(2, message(10, 0, 0, u"Q1")), Decision::Wait);
  ASSERT_EQ(get(3, 1, 1, 1), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(unit.decision(reader(3)), Decision::Run);
  EXPECT_EQ(unit.decision(reader(2)), Decision::Run);
  ASSERT_EQ(get(4, 2, 1), Decision::Wait);
  finishAndCommit(3);
  EXPECT_EQ(wakes, Wakes{reader(4)});
}

// A's m1 takes its place ahead of X's x1, runs and is processed; A's m2 waits behind x1, in X's
// hand. X's connection breaks, and C's get of x1 again claims X's entry, which C takes at X's
// back-out. C's get began after A's get of m2, and x1 back on its queue held m2 back no longer:
// m2 runs, and C waits for A's m1. Held back by C's x1, A would close a circle with C and be sent
// back. Across queues, and across two selections on one queue.
struct TookPlaceRow {
  const char* name;
  bool oneQueue;
};

void PrintTo(const TookPlaceRow& row, std::ostream* out) {
  *out << row.name;
}

class OrderedDispatchTookPlace : public OrderedDispatch,
                                 public ::testing::WithParamInterface<TookPlaceRow> {
 protected:
  // A message of A's (m1, m2) or of the other node's (x1, y1), and a get of it by the reader
  // given.
  Decision getAs(int r, int id, int backouts = 0) {
    if (GetParam().oneQueue) return getCorrelated(r, id, 0, backouts);
    return get(r, id, backouts);
  }
  Decision getXs(int r, int backouts = 0, int id = 10) {
    if (GetParam().oneQueue) return getCorrelated(r, id, 1, backouts);
    return get(r, message(id, backouts, 0, u"Q1"));
  }
};

TEST_P(OrderedDispatchTookPlace,
       AnEntryThatTookAPlaceHoldsBackWhatWasGotBeforeItOnlyAsThePlaceDid) {
  const int a = 0, x = 1, c = 2, p = 3;
  for (int r : {a, p}) unit.readerStarts(reader(r), node);
  for (int r : {x, c}) unit.readerStarts(reader(r), second);
  ASSERT_EQ(getAs(p, 1), Decision::Run);
  unit.backedOut(reader(p), false, wakes);
  ASSERT_EQ(getXs(x), Decision::Run);
  ASSERT_EQ(getAs(a, 1, 1), Decision::Run);
  unit.finished(reader(a), wakes);
  ASSERT_EQ(getAs(a, 2), Decision::Wait);
  ASSERT_EQ(getXs(c, 1), Decision::Wait);
  ASSERT_TRUE(unit.claims(reader(c)));
  wakes.clear();
  unit.backedOut(reader(x), false, wakes);
  EXPECT_EQ(unit.decision(reader(a)), Decision::Run) << unit.dump();
  EXPECT_EQ(wakes, Wakes{reader(a)});
  EXPECT_EQ(unit.decision(reader(c)), Decision::Wait);
  finishAndCommit(a);
  EXPECT_EQ(unit.decision(reader(c)), Decision::Run) << unit.dump();
}

// S runs s1 of A's queue and selection; X's x1 waits behind it, and goes back with X's connection.
// A's m2, got next, waits behind s1 alone: x1's place holds it back not. C then gets x1 again
// and takes the place, which stands ahead of m2: m2 was got before C's get, and runs once S's
// unit commits, with C's.
TEST_P(OrderedDispatchTookPlace, APlaceTakenAfterAGetHoldsThatGetBackOnlyAsThePlaceDid) {
  const int a = 0, x = 1, c = 2, s = 3;
  for (int r : {a, s}) unit.readerStarts(reader(r), node);
  for (int r : {x, c}) unit.readerStarts(reader(r), second);
  ASSERT_EQ(getAs(s, 1), Decision::Run);
  ASSERT_EQ(getXs(x), Decision::Wait);
  unit.backedOut(reader(x), false, wakes);
  ASSERT_EQ(getAs(a, 2), Decision::Wait);
  ASSERT_EQ(getXs(c, 1), Decision::Wait);
  finishAndCommit(s);
  EXPECT_EQ(unit.decision(reader(a)), Decision::Run) << unit.dump();
  EXPECT_EQ(unit.decision(reader(c)), Decision::Run);
}

// Y's y1 goes back with Y's connection; A's m1 runs behind y1's place, which holds it back not,
// and D takes that place, ahead of m1, and runs y1. X's x1 waits behind y1 and m1 and goes back
// with X's connection. A's m2 waits behind D's y1. C then gets x1 again and takes its place, which
// stands ahead of m2 but holds it back not, and waits for A's m1 and D's y1. A waits for D alone
// and D for no one: no circle closes, and no reader is sent back.
TEST_P(OrderedDispatchTookPlace, AnEntryThatHoldsBackNothingClosesNoCircleOfWaits) {
  const int a = 0, x = 1, c = 2, d = 3, y = 4;
  unit.readerStarts(reader(a), node);
  for (int r : {x, c, d, y}) unit.readerStarts(reader(r), second);
  ASSERT_EQ(getXs(y, 0, 11), Decision::Run);
  unit.backedOut(reader(y), false, wakes);
  ASSERT_EQ(getAs(a, 1), Decision::Run) << unit.dump();
  unit.finished(reader(a), wakes);
  ASSERT_EQ(getXs(d, 1, 11), Decision::Run) << unit.dump();
  unit.finished(reader(d), wakes);
  ASSERT_EQ(getXs(x), Decision::Wait);
  unit.backedOut(reader(x), false, wakes);
  ASSERT_EQ(getAs(a, 2), Decision::Wait) << unit.dump();
  ASSERT_EQ(getXs(c, 1), Decision::Wait) << unit.dump();
  EXPECT_TRUE(wakes.empty()) << unit.dump();
  EXPECT_EQ(unit.decision(reader(a)), Decision::Wait);
  EXPECT_EQ(unit.decision(reader(c)), Decision::Wait) << unit.dump();
}

// R's group halts after r1, which then holds nothing back, and G runs g1 of another group behind
// it; R's connection breaks, which leaves r1's place ahead of g1. While G's get for g2 is under
// way, R gets r1 again: the entry it takes holds g2 back as it would g1, whose place in the order
// g2 has, though g2's get began first. g2 runs once R's group halts again after its commit.
TEST_F(OrderedDispatch, AnEntryThatTookAPlaceHoldsBackAContinuationGotBeforeItAsItsGroupsFirst) {
  const int r = 0, g = 1;
  for (int id : {r, g}) unit.readerStarts(reader(id), node);
  ASSERT_EQ(getInGroup(r, member(1, 7, 1, false), false, true), Decision::Run);
  unit.finished(reader(r), wakes);
  unit.getStarts(reader(r), ZynString(u"Q0"));
  unit.gotNothing(reader(r), true, wakes);
  ASSERT_EQ(getInGroup(g, member(5, 8, 1, false), false, true), Decision::Run);
  unit.finished(reader(g), wakes);
  wakes.clear();
  unit.backedOut(reader(r), false, wakes);
  unit.getStarts(reader(g), ZynString(u"Q0"));
  ASSERT_EQ(getInGroup(r, member(1, 7, 1, false, 1), false, true), Decision::Run) << unit.dump();
  wakes.clear();
  EXPECT_EQ(unit.got(reader(g), key, member(6, 8, 2, true), true, wakes), Decision::Wait)
      << unit.dump();
  finishAndCommit(r);
  unit.getStarts(reader(r), ZynString(u"Q0"));
  unit.gotNothing(reader(r), true, wakes);
  EXPECT_EQ(unit.decision(reader(g)), Decision::Run) << unit.dump();
}

INSTANTIATE_TEST_SUITE_P(Routes, OrderedDispatchTookPlace,
                         ::testing::Values(TookPlaceRow{"AcrossQueues", false},
                                           TookPlaceRow{"AcrossSelections", true}),
                         [](const ::testing::TestParamInfo<TookPlaceRow>& info) {
                           return std::string(info.param.name);
                         });

// H waits with m2 behind m1's place, made while its get was under way, when its connection breaks;
// C gets m2 again and claims H's entry, and X's s1 of Q1 waits behind them. M's m3 (priority 1)
// cannot pass s1, and moves m1's place and H's entry behind itself: the claim, left ahead of what
// it claims, still waits.
TEST_F(OrderedDispatch, AClaimLeftAheadOfTheEntryItClaimsWaits) {
  for (int r = 0; r < 5; ++r) unit.readerStarts(reader(r), r == 3 ? second : node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  unit.getStarts(reader(1), ZynString(u"Q0"));
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(unit.got(reader(1), key, message(2), false, wakes), Decision::Wait);
  ASSERT_EQ(get(2, 2, 1), Decision::Wait);
  ASSERT_EQ(get(3, message(10, 0, 0, u"Q1")), Decision::Wait);
  get(4, 3, 0, 1);
  EXPECT_TRUE(unit.claims(reader(2)));
  EXPECT_EQ(unit.decision(reader(2)), Decision::Wait);
}

// Two messages of one key whose descriptors agree but for the accounting token: t1 runs, t2
// waits behind it and is given back at a stop. t2, got again, takes its own place and waits for
// t1; and an exact copy got while t1 runs waits for t1 to end too, and after its commit runs as
// a message of its own.
TEST_F(OrderedDispatch, AMessageOfTheSameMsgIdAndContextWaitsForTheOneInTheFlow) {
  unit.readerStarts(reader(0), node);
  unit.readerStarts(reader(1), second);
  unit.readerStarts(reader(2), node);
  VXMD md;
  std::memset(&md, 0, sizeof md);
  std::memcpy(md.MsgId, "SAME-MSGID", 10);
  std::memcpy(md.PutDate, "20240101", 8);
  const auto twin = [&](std::uint8_t accounting, std::int32_t backouts) {
    Dispatch::Message m = message(0, backouts);
    md.AccountingToken[0] = accounting;
    md.BackoutCount = backouts;
    md.Expiry = 100 - backouts;  // the queue manager counts it down
    m.identity = Dispatch::Identity::of(md);
    return m;
  };
  ASSERT_EQ(get(0, twin(1, 0)), Decision::Run);
  ASSERT_EQ(get(1, twin(2, 0)), Decision::Wait);
  wakes.clear();
  unit.nodeAdmits(second, false, wakes);
  ASSERT_EQ(unit.decision(reader(1)), Decision::GiveBack);
  unit.backedOut(reader(1), false, wakes);
  unit.nodeAdmits(second, true, wakes);
  EXPECT_EQ(get(1, twin(2, 1)), Decision::Wait);
  EXPECT_FALSE(unit.claims(reader(1)));
  EXPECT_EQ(unit.places(), 0u);
  EXPECT_EQ(get(2, twin(1, 1)), Decision::Wait);
  EXPECT_TRUE(unit.claims(reader(2)));
  finishAndCommit(0);
  EXPECT_EQ(wakes, Wakes{reader(1)});
  EXPECT_FALSE(unit.claims(reader(2)));
  finishAndCommit(1);
  EXPECT_EQ(wakes, Wakes{reader(2)});
  EXPECT_EQ(unit.decision(reader(2)), Decision::Run);
}

// A place whose message cannot be routed blocks its key: the reader behind it gives back.
TEST_F(OrderedDispatch, AReaderBehindABlockedPlaceGivesBack) {
  for (int r = 0; r < 2; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Wait);
  wakes.clear();
  EXPECT_TRUE(unit.backedOut(reader(0), true, wakes));
  EXPECT_TRUE(woken(1));
  EXPECT_EQ(unit.decision(reader(1)), Decision::GiveBack);
  wakes.clear();
  unit.backedOut(reader(1), false, wakes);
  // The queue gives m1 first again, and m2 waits behind it; m1 is backed out blocked again: the
  // key was blocked already, and m2 is given back again.
  EXPECT_EQ(get(0, 1, 1), Decision::Run);
  EXPECT_EQ(get(1, 2, 1), Decision::Wait);
  wakes.clear();
  EXPECT_FALSE(unit.backedOut(reader(0), true, wakes));
  EXPECT_TRUE(woken(1));
  EXPECT_EQ(unit.decision(reader(1)), Decision::GiveBack);
}

// A waiting reader whose node stops letting readers in gives back.
TEST_F(OrderedDispatch, AStoppedNodesWaitingReaderGivesBack) {
  unit.readerStarts(reader(0), node);
  unit.readerStarts(reader(1), second);
  ASSERT_EQ(get(0, 1), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Wait);
  wakes.clear();
  unit.nodeAdmits(node, false, wakes);
  EXPECT_FALSE(woken(1));
  EXPECT_EQ(unit.decision(reader(0)), Decision::Run);
  wakes.clear();
  unit.nodeAdmits(second, false, wakes);
  EXPECT_TRUE(woken(1));
  EXPECT_EQ(unit.decision(reader(1)), Decision::GiveBack);
}

// When the readers left free to get a place's message again stop, the reader waiting behind it
// gives back, though its own node still lets readers in.
TEST_F(OrderedDispatch, AReaderBehindAPlaceNoFreeReaderCanGetGivesBack) {
  unit.readerStarts(reader(0), node);
  unit.readerStarts(reader(1), second);
  unit.readerStarts(reader(2), node);
  unit.getStarts(reader(2), ZynString(u"Q0"));
  wakes.clear();
  unit.gotNothing(reader(2), false, wakes);
  ASSERT_EQ(get(0, 1), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
  wakes.clear();
  unit.nodeAdmits(node, false, wakes);
  EXPECT_TRUE(woken(1));
  EXPECT_EQ(unit.decision(reader(1)), Decision::GiveBack);
}

// A holds m2 of K processed and waits for m3 of J behind the place that B's m1 left, made while
// A's get was under way; B then gets m4 of K, of a higher priority (which shows nothing of m1
// gone), behind A's m2, and no reader of the queue is left free. A gives back, not B: B's message
// would come first off the queue again and wait again for A, for ever, while A's entries are what B
// waits for.
TEST_F(OrderedDispatch, WithNoFreeReaderTheWaitingUnitThatHoldsProcessedEntriesGivesBack) {
  const Dispatch::ReaderId a = reader(0);
  const Dispatch::ReaderId b = reader(1);
  const ZynString j(u"J");
  const ZynString q0(u"Q0");
  unit.readerStarts(a, node);
  unit.readerStarts(b, node);
  unit.getStarts(b, q0);
  ASSERT_EQ(unit.got(b, j, message(1), false, wakes), Decision::Run);
  unit.getStarts(a, q0);
  ASSERT_EQ(unit.got(a, key, message(2), false, wakes), Decision::Run);
  unit.finished(a, wakes);
  ASSERT_FALSE(unit.mustCommitFirst(a));
  unit.getStarts(a, q0);
  unit.backedOut(b, false, wakes);
  ASSERT_EQ(unit.got(a, j, message(3), false, wakes), Decision::Wait);
  unit.getStarts(b, q0);
  wakes.clear();
  EXPECT_EQ(unit.got(b, key, message(4, 0, 1), false, wakes), Decision::Wait);
  EXPECT_EQ(wakes, Wakes{a});
  EXPECT_EQ(unit.decision(a), Decision::GiveBack);
}

// A message group that cannot be committed inside closes a circle that mustCommitFirst would
// have kept: A holds m1 of K processed and waits for m3 of J behind X's j1; X, in a group, gets
// its next message m2 of K behind m1. X, the younger of the two units that hold processed
// messages, gives back.
TEST_F(OrderedDispatch, ACircleOfWaitsIsBroken) {
  const Dispatch::ReaderId a = reader(0);
  const Dispatch::ReaderId x = reader(1);
  const ZynString j(u"J");
  unit.readerStarts(a, node);
  unit.readerStarts(x, node);
  unit.getStarts(a, ZynString(u"Q0"));
  ASSERT_EQ(unit.got(a, key, message(1), false, wakes), Decision::Run);
  unit.finished(a, wakes);
  unit.getStarts(x, ZynString(u"Q0"));
  ASSERT_EQ(unit.got(x, j, message(10), false, wakes), Decision::Run);
  unit.finished(x, wakes);
  ASSERT_FALSE(unit.mustCommitFirst(a));
  unit.getStarts(a, ZynString(u"Q0"));
  ASSERT_EQ(unit.got(a, j, message(3), false, wakes), Decision::Wait);
  EXPECT_TRUE(unit.mustCommitFirst(x));
  unit.getStarts(x, ZynString(u"Q0"));
  wakes.clear();
  EXPECT_EQ(unit.got(x, key, message(2), true, wakes), Decision::GiveBack);
  EXPECT_EQ(unit.decision(a), Decision::Wait);
  EXPECT_EQ(unit.waiting(), 1u);
  // While X is to give back, A's processed m1 makes it commit first.
  EXPECT_TRUE(unit.mustCommitFirst(a));
  wakes.clear();
  unit.backedOut(x, false, wakes);
  EXPECT_EQ(unit.decision(a), Decision::Wait);
  EXPECT_EQ(unit.places(), 2u);
}

// B's m2 (priority 1) waits behind A's m1 (priority 0), which then fails: its place goes behind
// m2, which a single reader would get first after the back-out, and m2 runs. m3 (priority 1),
// put after m2 was got, is got by C: it waits behind m2, and goes before m1's place.
TEST_F(OrderedDispatch, APlaceMadeAtABackOutGoesBehindTheWaitingMessagesOfAHigherPriority) {
  for (int r = 0; r < 3; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(get(0, 1, 0, 0), Decision::Run);
  ASSERT_EQ(get(1, 2, 0, 1), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  EXPECT_TRUE(woken(1));
  EXPECT_EQ(unit.decision(reader(1)), Decision::Run);
  EXPECT_EQ(get(2, 3, 0, 1), Decision::Wait);
  finishAndCommit(1);
  EXPECT_TRUE(woken(2));
  EXPECT_EQ(unit.decision(reader(2)), Decision::Run);
  EXPECT_EQ(unit.places(), 1u);
}

// A runs m1 (priority 0) when its connection breaks; C gets m1 again and claims A's entry; B
// gets m2 (priority 1) of the key, before C's get or after it. Told of the back-out, m1's place
// is taken by C's claim where the place stands: m2, got before the claim, goes ahead of it, as
// one reader would have got m2 first with m1 back on the queue; got after it, m2 stays behind
// m1, which C's get found on the queue before m2's get began.
TEST_F(OrderedDispatch, APlaceTakenByAClaimAtOnceGoesBehindOnlyTheHigherMessagesGotBeforeTheClaim) {
  for (const bool beforeClaim : {true, false}) {
    SCOPED_TRACE(beforeClaim ? "m2 got before the claim" : "m2 got after the claim");
    unit.clear();
    for (int r = 0; r < 3; ++r) unit.readerStarts(reader(r), node);
    ASSERT_EQ(get(0, 1), Decision::Run);
    // B's get and C's, in the row's order.
    for (const int r : beforeClaim ? std::vector<int>{1, 2} : std::vector<int>{2, 1})
      ASSERT_EQ(r == 1 ? get(1, 2, 0, 1) : get(2, 1, 1), Decision::Wait);
    wakes.clear();
    unit.backedOut(reader(0), false, wakes);
    EXPECT_EQ(unit.decision(reader(1)), beforeClaim ? Decision::Run : Decision::Wait);
    EXPECT_EQ(unit.decision(reader(2)), beforeClaim ? Decision::Wait : Decision::Run);
    EXPECT_FALSE(unit.claims(reader(2)));
    EXPECT_EQ(unit.places(), 0u);
  }
}

// Two nodes on one queue select CorrelIds 0 and 1. B runs b (1) past the place of a (0), which A
// then takes and processes; A's next get, begun before anyone waited, returns x (0), behind b.
// C gets m (1, priority 1) behind them. B's connection breaks: m goes before b's place, which
// holds m back, but not past x, which the place does not hold back: b's place goes behind m
// instead. So x runs, m waits for A, and no circle forms that would send A's unit back.
TEST_F(OrderedDispatch, AMessageGoesBeforeALowerPlaceWithoutPassingAnEntryThePlaceDoesNotHoldBack) {
  for (const int r : {0, 3}) unit.readerStarts(reader(r), node);
  for (const int r : {1, 2}) unit.readerStarts(reader(r), second);
  ASSERT_EQ(getCorrelated(3, 1, 0), Decision::Run);
  wakes.clear();
  unit.backedOut(reader(3), false, wakes);
  ASSERT_EQ(getCorrelated(1, 2, 1), Decision::Run);
  ASSERT_EQ(getCorrelated(0, 1, 0, 1), Decision::Run);
  unit.finished(reader(0), wakes);
  ASSERT_FALSE(unit.mustCommitFirst(reader(0)));
  unit.getStarts(reader(0), ZynString(u"Q0"), selectingCorrel(0));
  wakes.clear();
  ASSERT_EQ(unit.got(reader(0), key, correlated(3, 0), false, wakes), Decision::Wait);
  unit.getStarts(reader(2), ZynString(u"Q0"), selectingCorrel(1));
  Dispatch::Message m = correlated(4, 1);
  m.priority = 1;
  ASSERT_EQ(unit.got(reader(2), key, m, false, wakes), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(1), false, wakes);
  EXPECT_EQ(unit.decision(reader(0)), Decision::Run) << unit.dump();
  EXPECT_EQ(unit.decision(reader(2)), Decision::Wait) << unit.dump();
  EXPECT_EQ(unit.places(), 1u);
}

// A place holds back only messages of its own queue: a reader of another queue runs past it.
TEST_F(OrderedDispatch, APlaceOfAnotherQueueHoldsNothingBack) {
  unit.readerStarts(reader(0), node);
  unit.readerStarts(reader(1), second);
  ASSERT_EQ(get(0, 1), Decision::Run);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  wakes.clear();
  unit.getStarts(reader(1), ZynString(u"Q1"));
  EXPECT_EQ(unit.got(reader(1), key, message(2, 0, 0, u"Q1"), false, wakes), Decision::Run);
  EXPECT_EQ(unit.places(), 1u);
}

// m1 (Q1, priority 0) went back and its place is kept; B's m2 of Q0 runs past it; C gets m3
// (Q1, priority 1), which the queue gave ahead of m1. m3 cannot pass B's entry, let run: m1's
// place goes behind m3 instead, and m1, got again, waits for m3 as a single reader would.
TEST_F(OrderedDispatch, AHigherPriorityMessageGoesBeforeALowerPlaceOfItsQueuePastAnEntryLetRun) {
  unit.readerStarts(reader(0), node);
  unit.readerStarts(reader(1), second);
  unit.readerStarts(reader(2), node);
  const auto getFrom = [&](int r, int id, int backouts, int priority, const char16_t* queue) {
    wakes.clear();
    unit.getStarts(reader(r), ZynString(queue));
    return unit.got(reader(r), key, message(id, backouts, priority, queue), false, wakes);
  };
  ASSERT_EQ(getFrom(0, 1, 0, 0, u"Q1"), Decision::Run);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(getFrom(1, 2, 0, 0, u"Q0"), Decision::Run);
  ASSERT_EQ(getFrom(2, 3, 0, 1, u"Q1"), Decision::Wait);
  ASSERT_EQ(getFrom(0, 1, 1, 0, u"Q1"), Decision::Wait);
  wakes.clear();
  unit.committed(reader(1), wakes);
  EXPECT_EQ(wakes, Wakes{reader(2)});
  EXPECT_EQ(unit.decision(reader(0)), Decision::Wait);
  wakes.clear();
  unit.finished(reader(2), wakes);
  unit.committed(reader(2), wakes);
  EXPECT_EQ(unit.decision(reader(0)), Decision::Run);
}

// One reader, commit count 2: m1 processed, m2 fails, both go back; m1 then expires. Every get
// returns m2 again, at m1's priority, behind m1's place: had m1 been on the queue the get would
// have returned it first, so the reader does not give m2 back for good.
TEST_F(OrderedDispatch, AGoneMessageAheadOfTheOnlyReadersMessageIsShownGone) {
  unit.readerStarts(reader(0), node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  wakes.clear();
  unit.finished(reader(0), wakes);
  ASSERT_EQ(get(0, 2), Decision::Run);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  Decision decision = Decision::GiveBack;
  for (int backouts = 1; backouts <= 5 && decision == Decision::GiveBack; ++backouts) {
    decision = get(0, 2, backouts);
    if (decision == Decision::GiveBack) {
      wakes.clear();
      unit.backedOut(reader(0), false, wakes);
    }
  }
  EXPECT_EQ(decision, Decision::Run);
}

// A's m1 goes back while C's s1 of Q1 and B's m2 wait behind it: s1 runs past m1's place, m2
// waits behind it. D gets m3 (priority 1), which cannot pass s1, let run: m1's place goes behind
// m3, and m2 with it, which a single reader gets after m1.
TEST_F(OrderedDispatch, WhatWaitsBehindALowerPlaceGoesBehindAHigherMessageWithIt) {
  unit.readerStarts(reader(0), node);
  unit.readerStarts(reader(1), second);
  unit.readerStarts(reader(2), node);
  unit.readerStarts(reader(3), node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  ASSERT_EQ(get(1, message(10, 0, 0, u"Q1")), Decision::Wait);
  ASSERT_EQ(get(2, 2), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(unit.decision(reader(1)), Decision::Run);
  ASSERT_EQ(get(3, 3, 0, 1), Decision::Wait);
  finishAndCommit(1);
  EXPECT_EQ(wakes, Wakes{reader(3)});
  EXPECT_EQ(unit.decision(reader(2)), Decision::Wait);
  EXPECT_EQ(get(0, 1, 1), Decision::Wait);
  finishAndCommit(3);
  EXPECT_EQ(wakes, Wakes{reader(0)});
  finishAndCommit(0);
  EXPECT_EQ(wakes, Wakes{reader(2)});
}

// B runs m1; A, whose get selects m2 alone, gets m2 behind it, and runs it when m1 goes back:
// m1's place stands ahead of m2, let run, and D's m3 (priority 1), which cannot pass m2, moves it
// behind itself. A backs out: m2's place, listed after m1's, stands ahead of it; m3 passes both,
// and m1's place passes m2's, since m1 comes first off the queue. B's take of m1 shows nothing
// of m2 gone, and m2, got again, waits for m1.
TEST_F(OrderedDispatch, AtOnePriorityPlacesStandInTheOrderTheyWereFirstListed) {
  for (int r = 0; r < 3; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(get(1, 1), Decision::Run);
  ASSERT_EQ(getSelecting(0, 2), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(1), false, wakes);
  ASSERT_EQ(wakes, Wakes{reader(0)});
  ASSERT_EQ(get(2, 3, 0, 1), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  EXPECT_EQ(wakes, Wakes{reader(2)});
  EXPECT_EQ(unit.places(), 2u);
  EXPECT_EQ(get(1, 1, 1), Decision::Wait);
  EXPECT_EQ(unit.places(), 1u);
  EXPECT_EQ(getSelecting(0, 2, 1), Decision::Wait);
  finishAndCommit(2);
  EXPECT_EQ(wakes, Wakes{reader(1)});
  finishAndCommit(1);
  EXPECT_EQ(wakes, Wakes{reader(0)});
}

// Z holds m1 and m2 processed when its connection breaks. P and N get them again and claim
// Z's entries; Z says its unit went back, and they take the places: P runs m1 and, nobody told
// to commit inside its group, gets m3 (priority 1, put after Z got m2), which waits behind N's m2
// while N waits behind P's m1. N, the younger unit, holds nothing processed: sent back, it would
// get m2 again and close the same circle, round after round. P, whose m1 N waits for, gives
// back, and then every message runs.
TEST_F(OrderedDispatch, ACircleIsBrokenByAUnitThatHoldsProcessedEntries) {
  const Dispatch::ReaderId z = reader(0);
  const Dispatch::ReaderId p = reader(1);
  const Dispatch::ReaderId n = reader(2);
  for (int r = 0; r < 3; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  unit.finished(z, wakes);
  ASSERT_EQ(get(0, 2), Decision::Run);
  unit.finished(z, wakes);
  ASSERT_EQ(get(1, 1, 1), Decision::Wait);
  ASSERT_EQ(get(2, 2, 1), Decision::Wait);
  wakes.clear();
  unit.backedOut(z, false, wakes);
  ASSERT_EQ(unit.decision(p), Decision::Run);
  unit.finished(p, wakes);
  ASSERT_EQ(get(1, 3, 0, 1), Decision::GiveBack);
  EXPECT_EQ(unit.decision(n), Decision::Wait);
  wakes.clear();
  unit.backedOut(p, false, wakes);
  // m3, of the higher priority, comes first off the queue, then m1.
  EXPECT_EQ(get(1, 3, 1, 1), Decision::Run);
  finishAndCommit(1);
  EXPECT_EQ(get(1, 1, 2), Decision::Run);
  finishAndCommit(1);
  EXPECT_EQ(wakes, Wakes{n});
  finishAndCommit(2);
  EXPECT_EQ(unit.entries(), 0u);
}

// X, of another node, runs j1 of J; B holds b1 of K processed and, nobody waiting, waits for b2 of
// J behind j1; C and A wait behind b1 for m4 and m5 of K. C ends, leaving m4's place ahead of A,
// and X's node stops: no reader of the queue is free to get m4 again. A, behind the place and the
// youngest, holds nothing: B, whose b1 A waits for, gives back.
TEST_F(OrderedDispatch, WithNoFreeReaderAUnitThatHoldsGivesBackRatherThanTheOneBehindThePlace) {
  const Dispatch::ReaderId b = reader(1);
  const Dispatch::ReaderId a = reader(3);
  const ZynString j(u"J");
  unit.readerStarts(reader(0), second);
  for (int r = 1; r < 4; ++r) unit.readerStarts(reader(r), node);
  unit.getStarts(reader(0), ZynString(u"Q0"));
  ASSERT_EQ(unit.got(reader(0), j, message(1), false, wakes), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Run);
  unit.finished(b, wakes);
  ASSERT_FALSE(unit.mustCommitFirst(b));
  unit.getStarts(b, ZynString(u"Q0"));
  ASSERT_EQ(unit.got(b, j, message(3), false, wakes), Decision::Wait);
  ASSERT_EQ(get(2, 4), Decision::Wait);
  ASSERT_EQ(get(3, 5), Decision::Wait);
  wakes.clear();
  unit.readerEnds(reader(2), wakes);
  ASSERT_EQ(unit.decision(a), Decision::Wait);
  wakes.clear();
  unit.nodeAdmits(second, false, wakes);
  EXPECT_EQ(wakes, Wakes{b});
  EXPECT_EQ(unit.decision(b), Decision::GiveBack);
  EXPECT_EQ(unit.decision(a), Decision::Wait);
  wakes.clear();
  unit.backedOut(b, false, wakes);
  EXPECT_EQ(get(1, 2, 1), Decision::Run);
}

// Groups a (a1 a2 a3) and b (b1 ...) of one key, a put first, in logical order with group commit.
// A holds a1 processed, the group open; B's b1 waits behind it; a2, listed right after a1, fails.
// Its place stays ahead of b1, where the group stands: A gets a1 again, then a2 and a3, which run,
// and b1 runs after A's commit.
TEST_F(OrderedDispatch, AGroupThatGoesBackStaysAheadOfTheNextGroupOfItsKey) {
  for (int r = 0; r < 2; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(getOf(0, key, 1), Decision::Run);
  unit.finished(reader(0), wakes);
  ASSERT_EQ(getOf(1, key, 11), Decision::Wait);
  ASSERT_EQ(getOf(0, key, 2, true), Decision::Run);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  EXPECT_EQ(unit.places(), 2u);
  EXPECT_EQ(getOf(0, key, 1, false, 1), Decision::Run);
  unit.finished(reader(0), wakes);
  EXPECT_EQ(getOf(0, key, 2, true, 1), Decision::Run);
  unit.finished(reader(0), wakes);
  EXPECT_EQ(getOf(0, key, 3, true), Decision::Run);
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
  finishAndCommit(0);
  EXPECT_EQ(wakes, Wakes{reader(1)});
  EXPECT_EQ(unit.decision(reader(1)), Decision::Run);
}

// A group's continuation goes right after its reader's last entry of the key, not before it: when
// the unit goes back, a1's place stands ahead of a2's, and a get of a1 ends no place of a2.
TEST_F(OrderedDispatch, AGroupsContinuationIsListedRightAfterItsReadersLastEntryOfTheKey) {
  for (int r = 0; r < 3; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(getOf(0, key, 1), Decision::Run);
  unit.finished(reader(0), wakes);
  ASSERT_EQ(getOf(1, key, 11), Decision::Wait);
  ASSERT_EQ(getOf(0, key, 2, true), Decision::Run);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  EXPECT_EQ(getOf(2, key, 1, false, 1), Decision::Run);
  EXPECT_EQ(unit.places(), 1u);
}

// A continuation that takes no place shows nothing of its queue's order: the place made before
// its get stays. With no entry of its key in its unit, it stands where its group's first stood,
// ahead of the place listed after that.
TEST_F(OrderedDispatch, AGroupsContinuationThatTakesNoPlaceEndsNoPlace) {
  const ZynString j(u"J");
  for (int r = 0; r < 2; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(getOf(1, j, 10), Decision::Run);
  unit.finished(reader(1), wakes);
  ASSERT_EQ(get(0, 1), Decision::Run);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(unit.places(), 1u);
  EXPECT_EQ(getOf(1, key, 11, true), Decision::Run);
  EXPECT_EQ(unit.places(), 1u);
}

// Reader 1 inside group g (g1 committed, g2 to come) holds the key for g2: reader 2's later m3
// waits, and g2 runs at once ahead of it. The hold ends when the group's last message is got
// (m3 runs once g2 commits), the reader leaves the group by a get without a key, or the reader
// or its node goes.
TEST_F(OrderedDispatch, AReaderInsideAGroupHoldsItsKeyForTheGroupsNextMessage) {
  struct Row {
    const char* name;
    std::function<void()> ends;
  };
  const Row rows[] = {
      {"the group's last message",
       [this] {
         ASSERT_EQ(getOf(1, key, 2, true), Decision::Run);
         wakes.clear();
         unit.finished(reader(1), wakes);
         EXPECT_EQ(unit.decision(reader(2)), Decision::Wait);
         unit.committed(reader(1), wakes);
       }},
      {"a get without a key", [this] { unit.leftGroup(reader(1), wakes); }},
      {"its reader ends", [this] { unit.readerEnds(reader(1), wakes); }},
      {"its node goes", [this] { unit.nodeGone(second, wakes); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    unit.clear();
    unit.readerStarts(reader(1), second);
    unit.readerStarts(reader(2), node);
    ASSERT_EQ(getOf(1, key, 1, false, 0, true), Decision::Run);
    unit.finished(reader(1), wakes);
    unit.committed(reader(1), wakes);
    ASSERT_EQ(getOf(2, key, 3), Decision::Wait);
    wakes.clear();
    row.ends();
    EXPECT_EQ(unit.decision(reader(2)), Decision::Run);
    EXPECT_EQ(wakes, Wakes{reader(2)});
  }
  // Without the group's last, its next runs at once, ahead of the reader that waits.
  unit.clear();
  for (int r : {1, 2}) unit.readerStarts(reader(r), node);
  ASSERT_EQ(getOf(1, key, 1, false, 0, true), Decision::Run);
  unit.finished(reader(1), wakes);
  unit.committed(reader(1), wakes);
  ASSERT_EQ(getOf(2, key, 3), Decision::Wait);
  EXPECT_EQ(getOf(1, key, 2, true, 0, true), Decision::Run);
  EXPECT_EQ(unit.decision(reader(2)), Decision::Wait);
}

// Node A (reader 0) and node B (readers 1 and 2) read one queue. A's reader runs m1 while B's
// first waits with m2; A is deleted, its reader ended: m1's place stays for B, which gets m1
// again, runs it, and then m2.
TEST_F(OrderedDispatch, APlaceOutlivesItsDeletedNodeWhileAnotherNodeReadsItsQueue) {
  const Dispatch::NodeId b = token(4, 1);
  unit.readerStarts(reader(0), node);
  unit.readerStarts(reader(1), b);
  unit.readerStarts(reader(2), b);
  unit.getStarts(reader(2), ZynString(u"Q0"));
  unit.gotNothing(reader(2), false, wakes);
  ASSERT_EQ(get(0, 1), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Wait);
  wakes.clear();
  unit.readerEnds(reader(0), wakes);
  unit.nodeGone(node, wakes);
  EXPECT_EQ(unit.places(), 1u);
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
  EXPECT_EQ(get(2, 1, 1), Decision::Run);
  finishAndCommit(2);
  EXPECT_EQ(wakes, Wakes{reader(1)});
  // With the last node that read the queue, the place goes.
  wakes.clear();
  unit.backedOut(reader(1), false, wakes);
  unit.readerEnds(reader(1), wakes);
  unit.readerEnds(reader(2), wakes);
  unit.nodeGone(b, wakes);
  EXPECT_EQ(unit.places(), 0u);
}

// A node's delete ends the places that no other node could get again, and decides again for the
// readers that waited behind them.
TEST_F(OrderedDispatch, ANodesDeleteDecidesAgainForTheReadersThatWaitedBehindItsPlaces) {
  for (int r = 0; r < 2; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(unit.decision(reader(1)), Decision::Wait);
  wakes.clear();
  unit.nodeGone(node, wakes);
  EXPECT_EQ(unit.places(), 0u);
  EXPECT_EQ(wakes, Wakes{reader(1)});
  EXPECT_EQ(unit.decision(reader(1)), Decision::Run);
}

// Two nodes read one queue, A's readers selecting CorrelId A, B's CorrelId B. A's m1 goes back
// while A's second reader waits behind it with m2: B's empty get shows nothing of m1 gone, and a
// free reader of B does not count for m1, which only A's readers get: when A's first ends, the
// waiting one gives back.
TEST_F(OrderedDispatch, AGetThatSelectsEndsAndFreesOnlyForThePlacesItCouldGet) {
  const Dispatch::NodeId b = token(4, 1);
  unit.readerStarts(reader(0), node);
  unit.readerStarts(reader(1), node);
  unit.readerStarts(reader(2), b);
  ASSERT_EQ(getCorrelated(0, 1, 'A'), Decision::Run);
  ASSERT_EQ(getCorrelated(1, 2, 'A'), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  VXMD md;
  std::memset(&md, 0, sizeof md);
  md.CorrelId[0] = 'B';
  unit.getStarts(reader(2), ZynString(u"Q0"), Dispatch::Selection::of(md, VXMO_MATCH_CORREL_ID));
  wakes.clear();
  unit.gotNothing(reader(2), false, wakes);
  EXPECT_EQ(unit.places(), 1u);
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
  wakes.clear();
  unit.readerEnds(reader(0), wakes);
  EXPECT_EQ(wakes, Wakes{reader(1)});
  EXPECT_EQ(unit.decision(reader(1)), Decision::GiveBack);
}

// A get from one queue never takes a place, nor claims an entry, of another queue with the same
// identity.
TEST_F(OrderedDispatch, AGetTakesNothingOfAnotherQueueWithTheSameIdentity) {
  unit.readerStarts(reader(0), node);
  unit.readerStarts(reader(1), second);
  ASSERT_EQ(get(0, 1), Decision::Run);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  EXPECT_EQ(get(1, message(1, 1, 0, u"Q1")), Decision::Run);
  EXPECT_EQ(unit.places(), 1u);
  EXPECT_EQ(unit.held(key), 1u);
  finishAndCommit(1);
  EXPECT_EQ(get(0, 1, 1), Decision::Run);
  EXPECT_EQ(get(1, message(1, 2, 0, u"Q1")), Decision::Wait);
  EXPECT_FALSE(unit.claims(reader(1)));
}

// X's unit begins with j1 of J, A's then with m1 of K; A, holding m1 processed, waits for m3 of
// J behind j1, and X, in a group, gets m2 of K behind m1. The circle's younger unit, by its
// first get, is A's: A gives back, though X's get was the later. So also where A's first unit, z,
// committed long before X's began: the age is renewed at the first get of each unit.
TEST_F(OrderedDispatch, AUnitsAgeIsThatOfItsFirstGet) {
  const ZynString j(u"J"), z(u"Z");
  for (const bool earlierUnit : {false, true}) {
    SCOPED_TRACE(earlierUnit ? "after an earlier unit" : "A's first unit");
    unit.clear();
    for (int r = 0; r < 2; ++r) unit.readerStarts(reader(r), node);
    if (earlierUnit) {
      ASSERT_EQ(getOf(0, z, 20), Decision::Run);
      finishAndCommit(0);
    }
    ASSERT_EQ(getOf(1, j, 10), Decision::Run);
    unit.finished(reader(1), wakes);
    ASSERT_EQ(getOf(0, key, 1), Decision::Run);
    unit.finished(reader(0), wakes);
    ASSERT_EQ(getOf(0, j, 3), Decision::Wait);
    EXPECT_EQ(getOf(1, key, 2, true), Decision::Wait);
    EXPECT_EQ(wakes, Wakes{reader(0)});
    EXPECT_EQ(unit.decision(reader(0)), Decision::GiveBack);
  }
}

// A's unit holds m1 of K processed and runs m2 of J, which cannot be routed: only m2's place
// blocks its key, and B, waiting behind m1's place, keeps waiting.
TEST_F(OrderedDispatch, ABlockedBackOutBlocksOnlyTheMessageInHand) {
  const ZynString j(u"J");
  for (int r = 0; r < 2; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(getOf(0, key, 1), Decision::Run);
  unit.finished(reader(0), wakes);
  ASSERT_EQ(getOf(0, j, 2), Decision::Run);
  ASSERT_EQ(getOf(1, key, 3), Decision::Wait);
  wakes.clear();
  EXPECT_TRUE(unit.backedOut(reader(0), true, wakes));
  EXPECT_EQ(unit.places(), 2u);
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
}

// H commits g1, inside its group, and holds K for the group's next message; it runs g2 right
// before its hold. W, whose unit holds z (of another key), began its get while nobody waited and
// no place was kept, and so did not commit first: the get takes x's place, made meanwhile by V's
// back-out ahead of H's hold. W runs x, gets y behind the hold and waits for H; H gets g3, which
// goes right after g2, behind x, and waits for W. H's unit is the younger, but W waits behind
// H's hold, which a back-out of H's unit leaves (the unit began inside the group): H would get
// g2 and g3 again behind x. W gives back, and g3 runs.
TEST_F(OrderedDispatch, ACircleGivesBackNoUnitThatAnotherOfItWaitsBehindByItsHold) {
  for (int r = 0; r < 2; ++r) unit.readerStarts(reader(r), node);
  unit.readerStarts(reader(2), second);
  const auto onQ1 = [this](int r, const ZynString& of, int id, int backouts) {
    wakes.clear();
    return unit.got(reader(r), of, message(id, backouts, 0, u"Q1"), false, wakes);
  };
  unit.getStarts(reader(0), ZynString(u"Q1"));
  ASSERT_EQ(onQ1(0, key, 1, 0), Decision::Run);
  unit.getStarts(reader(1), ZynString(u"Q1"));
  ASSERT_EQ(onQ1(1, ZynString(u"L"), 20, 0), Decision::Run);
  unit.finished(reader(1), wakes);
  ASSERT_FALSE(unit.mustCommitFirst(reader(1)));
  unit.getStarts(reader(1), ZynString(u"Q1"));
  ASSERT_EQ(getInGroup(2, member(11, 7, 1, false), false, true), Decision::Wait);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(unit.decision(reader(2)), Decision::Run);
  finishAndCommit(2);
  ASSERT_EQ(getInGroup(2, member(12, 7, 2, false), true, true), Decision::Run);
  unit.finished(reader(2), wakes);
  ASSERT_EQ(onQ1(1, key, 1, 1), Decision::Run);
  unit.finished(reader(1), wakes);
  ASSERT_FALSE(unit.mustCommitFirst(reader(2)));
  unit.getStarts(reader(2), ZynString(u"Q0"));
  ASSERT_FALSE(unit.mustCommitFirst(reader(1)));
  unit.getStarts(reader(1), ZynString(u"Q1"));
  ASSERT_EQ(onQ1(1, key, 3, 0), Decision::Wait);
  wakes.clear();
  unit.got(reader(2), key, member(13, 7, 3, false), true, wakes, true);
  EXPECT_EQ(unit.decision(reader(1)), Decision::GiveBack) << unit.dump();
  EXPECT_EQ(unit.decision(reader(2)), Decision::Wait) << unit.dump();
  wakes.clear();
  unit.backedOut(reader(1), false, wakes);
  EXPECT_EQ(unit.decision(reader(2)), Decision::Run) << unit.dump();
}

// P and N wait for each other; L, the youngest unit and holding processed entries too, waits
// behind P and so only leads into the circle: one of the circle, N, gives back, not L.
TEST_F(OrderedDispatch, ACircleGivesBackOneOfItsOwnReadersNotOneThatLeadsIntoIt) {
  const Dispatch::ReaderId l = reader(0);
  const Dispatch::ReaderId p = reader(1);
  const Dispatch::ReaderId n = reader(2);
  const ZynString k(u"K"), h(u"H"), j(u"J"), g(u"G");
  for (int r = 0; r < 3; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(getOf(1, k, 1), Decision::Run);
  unit.finished(p, wakes);
  ASSERT_EQ(getOf(1, h, 2), Decision::Run);
  unit.finished(p, wakes);
  ASSERT_EQ(getOf(2, j, 3), Decision::Run);
  unit.finished(n, wakes);
  ASSERT_EQ(getOf(0, g, 4), Decision::Run);
  unit.finished(l, wakes);
  ASSERT_EQ(getOf(0, h, 5), Decision::Wait);
  ASSERT_EQ(getOf(1, j, 6), Decision::Wait);
  EXPECT_EQ(getOf(2, k, 7), Decision::GiveBack);
  EXPECT_EQ(unit.decision(l), Decision::Wait);
  EXPECT_EQ(unit.decision(p), Decision::Wait);
}

// B runs m1; A, whose get selects m2 alone, gets m2 behind it, and runs it when m1 goes back;
// C's s1 of Q1 waits behind m2, and D's m3 (priority 1, got without syncpoint), which cannot pass
// s1, moves m1's place, and what waits behind it, behind itself. D ends and m3 leaves; A backs
// out: m2's place, listed after m1's, stands ahead of s1, m1's behind it, and m1's place, which
// s1 stops, takes m2's behind it. Between A's get of m2 and B's back-out, E's get, if one is
// given.
class OrderedDispatchAcrossAStop : public OrderedDispatch {
 protected:
  void placesAcrossAStop(const std::function<void()>& between) {
    for (int r = 0; r < 5; ++r) unit.readerStarts(reader(r), r == 2 ? second : node);
    ASSERT_EQ(get(1, 1), Decision::Run);
    ASSERT_EQ(getSelecting(0, 2), Decision::Wait);
    if (between) between();
    wakes.clear();
    unit.backedOut(reader(1), false, wakes);
    ASSERT_EQ(unit.decision(reader(0)), Decision::Run);
    ASSERT_EQ(get(2, message(10, 0, 0, u"Q1")), Decision::Wait);
    ASSERT_EQ(get(3, withoutSyncpoint(message(3, 0, 1))), Decision::Wait);
    wakes.clear();
    unit.readerEnds(reader(3), wakes);
    wakes.clear();
    unit.backedOut(reader(0), false, wakes);
    ASSERT_EQ(unit.places(), 2u);
  }
};

// E's m4 (priority 1) then passes both places, which stay in their order, and B's take of m1
// shows nothing of m2 gone.
TEST_F(OrderedDispatchAcrossAStop, PlacesMovedBehindAHigherMessageAreSortedAmongWhatItPassed) {
  placesAcrossAStop(nullptr);
  EXPECT_EQ(get(4, 4, 0, 1), Decision::Wait);
  EXPECT_EQ(get(1, 1, 1), Decision::Wait);
  EXPECT_EQ(unit.places(), 1u);
}

// E's m4 was got after m2 and waits behind it. Were m2's place left ahead of m1's, B's take of m1
// would end it, though m2 is on the queue behind m1, and m4 would run before m2, which a single
// reader gets first.
TEST_F(OrderedDispatchAcrossAStop, APlaceListedLaterThatAStopLeftAheadIsNotShownGone) {
  placesAcrossAStop([this] { ASSERT_EQ(get(4, 4), Decision::Wait); });
  EXPECT_EQ(get(1, 1, 1), Decision::Wait);
  EXPECT_EQ(unit.places(), 1u);
  finishAndCommit(2);
  finishAndCommit(1);
  EXPECT_EQ(unit.decision(reader(4)), Decision::Wait);
}

// ---------------------------------------------------------------------------------------------
// Rules that no test above and no seeded run would miss if their line went: one test each.

class OrderedDispatchRule : public OrderedDispatch {
 protected:
  Decision got(int r, const ZynString& of, const Dispatch::Message& m, bool continuesGroup = false,
               bool staysInGroup = false) {
    wakes.clear();
    unit.getStarts(reader(r), m.queue);
    return unit.got(reader(r), of, m, continuesGroup, wakes, staysInGroup);
  }
  // A group's message of its sequence, not the last.
  static Dispatch::Message member(int id, int seq, int backouts = 0) {
    Dispatch::Message m = message(id, backouts);
    m.identity = identityOf(static_cast<std::uint64_t>(id), 0, 0, seq);
    return m;
  }
};

// Reader 1's group g carries g1 of K, then g2 of J: after a commit, inside the group, the key held
// for g3 is J, that of the group's last message got, whether g1 was committed before g2 or with
// it. Reader 2's j of J waits, and g3 runs ahead of it; reader 3's k of K runs.
TEST_F(OrderedDispatchRule, AGroupOverTwoKeysHoldsTheKeyOfItsLastMessageGot) {
  const ZynString j(u"J");
  for (const bool commitEach : {true, false}) {
    SCOPED_TRACE(commitEach ? "committed after each message" : "committed once");
    unit.clear();
    for (int r = 1; r < 4; ++r) unit.readerStarts(reader(r), node);
    ASSERT_EQ(getOf(1, key, 1, false, 0, true), Decision::Run);
    if (commitEach) finishAndCommit(1);
    ASSERT_EQ(getOf(1, j, 2, true, 0, true), Decision::Run);
    finishAndCommit(1);
    EXPECT_EQ(getOf(2, j, 10), Decision::Wait);
    EXPECT_EQ(getOf(3, key, 11), Decision::Run);
    EXPECT_EQ(getOf(1, j, 3, true), Decision::Run);
    EXPECT_EQ(unit.decision(reader(2)), Decision::Wait);
    finishAndCommit(1);
    EXPECT_EQ(wakes, Wakes{reader(2)});
  }
}

// C holds g1 processed, inside its group; H waits with m behind it. m comes back to the queue
// (H's connection broke; H has not said so yet) and C's get of its group's next returns it: the
// claim stands right after g1, ahead of H's entry, and waits for H's unit, while H waits for C's.
// The circle is broken: C, whose unit holds processed entries, gives back.
TEST_F(OrderedDispatchRule, ACircleThroughAClaimAheadOfTheEntryItClaimsIsBroken) {
  for (int r = 0; r < 2; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(getOf(0, key, 1, false, 0, true), Decision::Run);
  unit.finished(reader(0), wakes);
  ASSERT_EQ(getOf(1, key, 2), Decision::Wait);
  EXPECT_EQ(getOf(0, key, 2, true, 1, true), Decision::GiveBack);
  EXPECT_TRUE(unit.claims(reader(0)));
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
}

// A's unit of m1 and g2 (a group's second message, its first gone) goes back. B's get, which
// continues no group, returns g2 again and takes its place: m1, which may stand ahead of g2's
// group's first on the queue, is not shown gone, and g2 waits behind its place.
TEST_F(OrderedDispatchRule, ATakeOfAGroupsLaterMessageEndsNoPlaceOfItsKeyAheadOfIt) {
  for (int r = 0; r < 2; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  unit.finished(reader(0), wakes);
  ASSERT_EQ(got(0, key, member(2, 2)), Decision::Run);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(unit.places(), 2u);
  EXPECT_EQ(got(1, key, member(2, 2, 1)), Decision::Wait);
  EXPECT_EQ(unit.places(), 1u);
}

// m1's place is kept and B waits behind it. X, inside a group whose first it holds, finds no next
// message of its group: a get in logical order inside a group shows nothing of the queue's other
// messages, and the place stays.
TEST_F(OrderedDispatchRule, AnEmptyGetInsideAGroupEndsNoPlace) {
  const ZynString j(u"J");
  for (int r = 0; r < 3; ++r) unit.readerStarts(reader(r), node);
  ASSERT_EQ(get(0, 1), Decision::Run);
  ASSERT_EQ(get(1, 2), Decision::Wait);
  ASSERT_EQ(getOf(2, j, 10, false, 0, true), Decision::Run);
  unit.finished(reader(2), wakes);
  wakes.clear();
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(unit.places(), 1u);
  unit.getStarts(reader(2), ZynString(u"Q0"));
  wakes.clear();
  unit.gotNothing(reader(2), true, wakes);
  EXPECT_EQ(unit.places(), 1u);
  EXPECT_TRUE(wakes.empty());
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait);
}

// An exact copy of m1 got with m1's own BackoutCount is another message: it takes no place of
// m1's, and claims no entry of it. m1 went back while B waited behind it, and its copy got then,
// which shows m1 gone, goes behind B; got while A still runs m1, the copy waits for m1 as a
// message of its own, and m1's back-out leaves its place ahead of the copy.
TEST_F(OrderedDispatchRule, OnlyAHigherBackoutCountTakesOrClaims) {
  for (const bool backedOut : {true, false}) {
    SCOPED_TRACE(backedOut ? "a place" : "an entry");
    unit.clear();
    for (int r = 0; r < 3; ++r) unit.readerStarts(reader(r), node);
    ASSERT_EQ(get(0, 1), Decision::Run);
    if (backedOut) {
      ASSERT_EQ(get(1, 2), Decision::Wait);
      wakes.clear();
      unit.backedOut(reader(0), false, wakes);
      ASSERT_EQ(unit.decision(reader(1)), Decision::Wait);
      EXPECT_EQ(get(2, 1), Decision::Wait);
      EXPECT_EQ(unit.decision(reader(1)), Decision::Run);
      EXPECT_EQ(unit.places(), 0u);
    } else {
      EXPECT_EQ(get(2, 1), Decision::Wait);
      EXPECT_FALSE(unit.claims(reader(2)));
      wakes.clear();
      unit.backedOut(reader(0), false, wakes);
      EXPECT_EQ(unit.decision(reader(2)), Decision::Wait);
      EXPECT_EQ(unit.places(), 1u);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A message got without syncpoint has left its queue: no rule sends its reader back.

// A holds m1 of K processed and waits for j2 of J behind X's processed j1; X then gets m2 of K
// without syncpoint, behind m1: a circle. Where A's j2 was got without syncpoint too, neither
// message in hand can go back: the youngest unit, X's, runs m2 out of its order, and A runs once
// X's unit commits. Where j2 was got under syncpoint, A gives back, though X is the younger.
TEST_F(OrderedDispatch, ACircleSendsBackOnlyAMessageGotUnderSyncpoint) {
  const Dispatch::ReaderId a = reader(0);
  const Dispatch::ReaderId x = reader(1);
  const ZynString j(u"J");
  for (const bool j2Syncpoint : {false, true}) {
    SCOPED_TRACE(j2Syncpoint ? "j2 under syncpoint" : "j2 without syncpoint");
    unit.clear();
    unit.readerStarts(a, node);
    unit.readerStarts(x, node);
    ASSERT_EQ(getOf(0, key, 1), Decision::Run);
    unit.finished(a, wakes);
    ASSERT_EQ(getOf(1, j, 10), Decision::Run);
    unit.finished(x, wakes);
    Dispatch::Message j2 = message(11);
    j2.syncpoint = j2Syncpoint;
    unit.getStarts(a, ZynString(u"Q0"));
    ASSERT_EQ(unit.got(a, j, j2, false, wakes), Decision::Wait);
    unit.getStarts(x, ZynString(u"Q0"));
    wakes.clear();
    EXPECT_EQ(unit.got(x, key, withoutSyncpoint(message(2)), false, wakes),
              j2Syncpoint ? Decision::Wait : Decision::Run);
    EXPECT_EQ(unit.decision(a), j2Syncpoint ? Decision::GiveBack : Decision::Wait);
    if (j2Syncpoint) continue;
    finishAndCommit(1);
    EXPECT_EQ(unit.decision(a), Decision::Run);
    EXPECT_TRUE(woken(0));
  }
}

// A reader inside group G commits g1 (its key held for G), gets g2, G's last, and then h1, the
// first of group H; its unit goes back, and with it the handle, into G before g2. g2 expires on
// the queue: the reader's get for it finds nothing, which shows g2's place gone, though the
// reader's last group was H.
TEST_F(OrderedDispatch, AGroupsGetAfterABackOutIntoItEndsThePlaceOfItsMissingMessage) {
  unit.readerStarts(reader(0), node);
  ASSERT_EQ(getInGroup(0, member(1, 7, 1, false), false, true), Decision::Run);
  finishAndCommit(0);
  ASSERT_EQ(getInGroup(0, member(2, 7, 2, true), true, false), Decision::Run);
  unit.finished(reader(0), wakes);
  ASSERT_EQ(getInGroup(0, member(3, 8, 1, false), false, true), Decision::Run);
  unit.finished(reader(0), wakes);
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(unit.places(), 2u);
  wakes.clear();
  unit.getStarts(reader(0), ZynString(u"Q0"));
  unit.gotNothing(reader(0), true, wakes);
  EXPECT_EQ(unit.places(), 1u) << unit.dump();
}

// A reader inside group G commits g1 (its key held for G) and gets g2, while m of the key waits
// behind it. Then the handle goes (the connection breaks, with g2 in hand or after g2 went back,
// or the reader ends), and with it every way to g2, which no get in logical order starts a group
// at: no place of g2 stays, and m runs. A back-out to before the group, where g1 is back on the
// queue too, ends no place of it.
TEST_F(OrderedDispatch, AHandleThatLeavesAGroupAfterACommitInItEndsThePlacesOfItsRest) {
  enum class Leaves { BreaksInHand, BreaksAfterABackOut, Ends, BackToBeforeTheGroup };
  for (const Leaves how : {Leaves::BreaksInHand, Leaves::BreaksAfterABackOut, Leaves::Ends,
                           Leaves::BackToBeforeTheGroup}) {
    SCOPED_TRACE(static_cast<int>(how));
    unit.clear();
    unit.readerStarts(reader(0), node);
    unit.readerStarts(reader(1), node);
    ASSERT_EQ(getInGroup(0, member(1, 7, 1, false), false, true), Decision::Run);
    if (how != Leaves::BackToBeforeTheGroup) finishAndCommit(0);
    ASSERT_EQ(getInGroup(0, member(2, 7, 2, false), true, true), Decision::Run);
    unit.finished(reader(0), wakes);
    ASSERT_EQ(getInGroup(1, message(9), false, false), Decision::Wait) << unit.dump();
    wakes.clear();
    if (how == Leaves::BreaksAfterABackOut || how == Leaves::Ends) {
      unit.backedOut(reader(0), false, wakes);
      ASSERT_EQ(unit.decision(reader(1)), Decision::Wait) << unit.dump();
      wakes.clear();
    }
    if (how == Leaves::Ends)
      unit.readerEnds(reader(0), wakes);
    else
      unit.backedOut(reader(0), false, wakes, true);
    if (how == Leaves::BackToBeforeTheGroup) {
      EXPECT_EQ(unit.decision(reader(1)), Decision::Wait) << unit.dump();
      EXPECT_EQ(unit.places(), 2u) << unit.dump();
    } else {
      EXPECT_EQ(unit.decision(reader(1)), Decision::Run) << unit.dump();
      EXPECT_EQ(wakes, Wakes{reader(1)});
      EXPECT_EQ(unit.places(), 0u) << unit.dump();
    }
  }
}

// A claim that takes its place begins its reader's group where the place stood. C's get of g1,
// back on the queue unseen while A still has it, claims A's entry; h1, the first of a later
// group, goes back behind it. A's back-out gives the claim g1's place. C's group halts after its
// commit inside it, and g2, late, comes to C with nothing of the group listed: it stands as g1
// did, ahead of h1's place, and runs; h1, got again, waits behind it.
TEST_F(OrderedDispatch, AClaimThatTakesItsPlaceBeginsItsReadersGroupWhereThePlaceStood) {
  unit.readerStarts(reader(0), node);
  unit.readerStarts(reader(1), second);
  unit.readerStarts(reader(2), node);
  ASSERT_EQ(getInGroup(0, member(1, 7, 1, false), false, true), Decision::Run);
  ASSERT_EQ(getInGroup(1, member(5, 8, 1, false), false, true), Decision::Wait);
  ASSERT_EQ(getInGroup(2, member(1, 7, 1, false, 1), false, true), Decision::Wait);
  ASSERT_TRUE(unit.claims(reader(2)));
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(unit.decision(reader(2)), Decision::Run) << unit.dump();
  unit.nodeAdmits(second, false, wakes);
  ASSERT_EQ(unit.decision(reader(1)), Decision::GiveBack) << unit.dump();
  unit.backedOut(reader(1), false, wakes);
  unit.nodeAdmits(second, true, wakes);
  finishAndCommit(2);
  wakes.clear();
  unit.getStarts(reader(2), ZynString(u"Q0"));
  unit.gotNothing(reader(2), true, wakes);
  ASSERT_EQ(unit.places(), 1u) << unit.dump();
  EXPECT_EQ(getInGroup(2, member(2, 7, 2, true), true, false), Decision::Run) << unit.dump();
  // h1, got again, stands behind g2, its group's whole before it.
  EXPECT_EQ(getInGroup(1, member(5, 8, 1, false, 1), false, true), Decision::Wait) << unit.dump();
}

// A continuation that takes its place stands no further back than its group: right before its
// reader's hold. W's group H halts; X commits g1 inside G and its g2 goes back. h2, H's late last,
// comes to W with nothing of H listed: it stands as h1 did, which puts g2's place behind it, and
// waits behind X's hold. X's get of g2 again puts g2 back before its hold, where it runs at once,
// and W is not sent back.
TEST_F(OrderedDispatch, AContinuationThatTakesItsPlaceStandsRightBeforeItsReadersHold) {
  unit.readerStarts(reader(0), node);
  unit.readerStarts(reader(1), node);
  ASSERT_EQ(getInGroup(1, member(11, 8, 1, false), false, true), Decision::Run);
  finishAndCommit(1);
  wakes.clear();
  unit.getStarts(reader(1), ZynString(u"Q0"));
  unit.gotNothing(reader(1), true, wakes);
  ASSERT_EQ(getInGroup(0, member(1, 7, 1, false), false, true), Decision::Run);
  finishAndCommit(0);
  ASSERT_EQ(getInGroup(0, member(2, 7, 2, false), true, true), Decision::Run);
  unit.finished(reader(0), wakes);
  unit.backedOut(reader(0), false, wakes);
  ASSERT_EQ(getInGroup(1, member(12, 8, 2, true), true, false), Decision::Wait) << unit.dump();
  EXPECT_EQ(getInGroup(0, member(2, 7, 2, false, 1), true, true), Decision::Run) << unit.dump();
  EXPECT_EQ(unit.decision(reader(1)), Decision::Wait) << unit.dump();
}

}  // namespace
