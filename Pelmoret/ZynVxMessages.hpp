// The message numbers the library raises and logs.
#pragma once

#include "ZynException.hpp"

namespace ZynVxMessages {
// Each constant is built at compile time from a severity and a number, so the severity is part of
// what a call site picks by name. Being constexpr at namespace scope, the constants have internal
// linkage, and several source files can include them without clashing definitions.
constexpr std::uint32_t StructureIdMismatch = zynMessageNumber(ZynSeverity::Error, 2162);
constexpr std::uint32_t ExceptionWhilstParsing = zynMessageNumber(ZynSeverity::Warning, 5902);
constexpr std::uint32_t ExceptionWhilstWriting = zynMessageNumber(ZynSeverity::Warning, 5912);
constexpr std::uint32_t InvalidBufferParameters = zynMessageNumber(ZynSeverity::Error, 6105);
constexpr std::uint32_t LengthMustBeCorrect = zynMessageNumber(ZynSeverity::Error, 6106);
constexpr std::uint32_t ValueMustBeCharacter = zynMessageNumber(ZynSeverity::Error, 6109);
constexpr std::uint32_t ParseWithNullBuffer = zynMessageNumber(ZynSeverity::Error, 6116);
constexpr std::uint32_t InvalidStructureLength = zynMessageNumber(ZynSeverity::Error, 6118);
// Built from the same severity and number as DispatchInconsistent, so the two compare equal, and a
// log shows one message number for both.
constexpr std::uint32_t UnreachableSwitchDefault = zynMessageNumber(ZynSeverity::Error, 2103);
// VxManagerMissing and WrittenDestinationFailed below are also Error 2111. The three names are one
// value: code that compares numbers cannot tell them apart, and they cannot be separate case
// labels of one switch.
constexpr std::uint32_t BadHandleInCache = zynMessageNumber(ZynSeverity::Error, 2111);
constexpr std::uint32_t CacheInternalError = zynMessageNumber(ZynSeverity::Error, 2112);
constexpr std::uint32_t BeginFailed = zynMessageNumber(ZynSeverity::Error, 2605);
constexpr std::uint32_t BackoutFailed = zynMessageNumber(ZynSeverity::Error, 2607);
constexpr std::uint32_t InquireFailed = zynMessageNumber(ZynSeverity::Error, 2608);
constexpr std::uint32_t QueueManagerOpenFailed = zynMessageNumber(ZynSeverity::Error, 2609);
constexpr std::uint32_t QueueManagerCloseFailed = zynMessageNumber(ZynSeverity::Error, 2610);
constexpr std::uint32_t CommitFailed = zynMessageNumber(ZynSeverity::Error, 2616);
constexpr std::uint32_t QueueOpenFailed = zynMessageNumber(ZynSeverity::Error, 2623);
// QueueCreateFailed below is Error 2624 too, so the number alone does not say whether a connect or
// a queue creation failed.
constexpr std::uint32_t ConnectFailed = zynMessageNumber(ZynSeverity::Error, 2624);
// A warning, where the failed connect, open, close, begin, commit and backout around it are
// errors.
constexpr std::uint32_t DisconnectFailed = zynMessageNumber(ZynSeverity::Warning, 2641);
constexpr std::uint32_t InvalidAttributeValue = zynMessageNumber(ZynSeverity::Error, 2211);
constexpr std::uint32_t UnconvertibleAttributeValue = zynMessageNumber(ZynSeverity::Error, 2102);
// The output node's put.
constexpr std::uint32_t VxManagerMissing = zynMessageNumber(ZynSeverity::Error, 2111);
constexpr std::uint32_t WrittenDestinationFailed = zynMessageNumber(ZynSeverity::Error, 2111);
// Shares Error 2604 with QueueOpenForHostFailed; changing the number of one makes the two distinct
// for whoever matches on it.
constexpr std::uint32_t PutQueueOpenFailed = zynMessageNumber(ZynSeverity::Error, 2604);
constexpr std::uint32_t PutFailed = zynMessageNumber(ZynSeverity::Error, 2620);
// Information, like PutIssued: these two of the put's numbers do not carry the Error severity of
// the others in the group.
constexpr std::uint32_t PutQueued = zynMessageNumber(ZynSeverity::Information, 2622);
constexpr std::uint32_t PutWarning = zynMessageNumber(ZynSeverity::Error, 2625);
constexpr std::uint32_t PutIssued = zynMessageNumber(ZynSeverity::Information, 2638);
// The manager's queue administration and message operations for the host.
constexpr std::uint32_t QueueCreateFailed = zynMessageNumber(ZynSeverity::Error, 2624);
constexpr std::uint32_t ManagerNotFound = zynMessageNumber(ZynSeverity::Error, 2601);
constexpr std::uint32_t QueueOpenForHostFailed = zynMessageNumber(ZynSeverity::Error, 2604);
constexpr std::uint32_t GetFailed = zynMessageNumber(ZynSeverity::Error, 2606);
constexpr std::uint32_t MessageWithoutData = zynMessageNumber(ZynSeverity::Error, 2617);
constexpr std::uint32_t MessageWithoutDescriptor = zynMessageNumber(ZynSeverity::Error, 2618);
// The loss of the queue manager has Information severity, so a filter on warnings and errors does
// not select it.
constexpr std::uint32_t QueueManagerLost = zynMessageNumber(ZynSeverity::Information, 2629);
constexpr std::uint32_t SubscriptionEngineMissing = zynMessageNumber(ZynSeverity::Error, 7101);
constexpr std::uint32_t DispatchInconsistent = zynMessageNumber(ZynSeverity::Error, 2103);
constexpr std::uint32_t ContextCreateFailed = zynMessageNumber(ZynSeverity::Error, 2602);
constexpr std::uint32_t ContextInsertFailed = zynMessageNumber(ZynSeverity::Error, 2603);
// Has a number of its own beside CommitFailed (Error 2616), so the two outcomes of a commit stay
// apart in both severity and number.
constexpr std::uint32_t CommitWarning = zynMessageNumber(ZynSeverity::Warning, 2643);
constexpr std::uint32_t InheritedTransactionsUnsupported =
    zynMessageNumber(ZynSeverity::Error, 2653);
}  // namespace ZynVxMessages
