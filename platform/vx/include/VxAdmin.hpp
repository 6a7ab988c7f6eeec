// Administration of the in-process queue manager, for tests and the host program: define queue
// managers and queues, set states, look at messages, read the call record and plant faults.
// None of this goes through the VX calls, so none of it shows in the call record.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VxApi.hpp"

namespace vx::admin {

struct QueueManagerDefinition {
  std::string name{};
  std::int32_t codedCharSetId = 1208;
  std::string deadLetterQueueName{};      // empty: none (answered as blanks)
  std::string userIdentifier = "vxuser";  // the context the queue manager supplies
  std::string applicationName = "vxapp";
  std::int32_t applicationType = 6;
};

enum class QueueKind { local, alias, model, remote, cluster };

struct QueueDefinition {
  std::string name{};
  QueueKind kind = QueueKind::local;
  std::int32_t backoutThreshold = 0;
  std::string backoutRequeueName{};
  std::int32_t maxDepth = 5000;
  std::int32_t maxMessageLength = 4 * 1024 * 1024;
  std::int32_t defaultPersistence = VXPER_NOT_PERSISTENT;
  std::int32_t defaultPriority = 0;
  bool inquireAllowed = true;
  std::string baseName{};                                      // alias
  std::int32_t modelDefinitionType = VXQDT_TEMPORARY_DYNAMIC;  // model
  std::string remoteQueueManager{};                            // remote
  std::string remoteQueue{};                                   // remote
};

enum class QueueManagerState { running, quiescing, stopping, down };
enum class ConnectionState { normal, quiescing, broken };

enum class MessageState { committed, uncommittedPut, uncommittedGet };

struct StoredMessage {
  VXMD descriptor{};
  std::vector<std::uint8_t> body{};
  MessageState state = MessageState::committed;
  std::string remoteQueueManager{};  // puts addressed elsewhere
  std::string remoteQueue{};
};

// One call as it reached the queue manager, with the structures as passed and as returned.
struct CallRecord {
  std::string call{};  // "VXOPEN", "lpiSPIGet", ...
  std::thread::id thread;
  std::int32_t hconn = -1;
  std::int32_t hobj = -1;
  std::string queue{};  // the object name opened or behind the handle
  std::int32_t options = 0;
  std::optional<VXOD> od, odOut;
  std::optional<VXGMO> gmo{};
  std::optional<VXPMO> pmo{};
  std::optional<VXCNO> cno{};
  std::optional<VXBO> bo{};
  std::optional<LGO> lgo{};
  std::optional<LSO> lso{};
  std::optional<LPOP> lpop{};
  std::optional<VXMD> md, mdOut;
  std::vector<std::int32_t> selectors, intAttrs;
  std::string charAttrs{};
  std::int32_t bufferLength = 0;
  std::int32_t dataLength = 0;
  std::vector<std::uint8_t> data;  // the buffer put, or got
  std::int32_t compCode = 0;
  std::int32_t reason = 0;
};

// A fault: the matching call answers (compCode, reason). Empty fields match anything.
struct FaultRule {
  std::string call{};
  std::optional<std::int32_t> hconn{};
  std::optional<std::thread::id> thread{};
  std::string queue{};  // the object opened or behind the handle; for connects, the queue manager
  std::int32_t optionMask = 0;             // all these bits must be set in the call's options
  std::optional<std::int32_t> selector{};  // VXINQ: among the selectors
  std::int32_t skip = 0;                   // let this many matching calls pass first
  std::int32_t times = 1;                  // -1: always
  std::int32_t compCode = VXCC_FAILED;
  std::int32_t reason = 0;
  // Do the call first and then answer the codes: a valid Hobj with CC 1, a message got with
  // CC 1, and so on. Otherwise the call does nothing and leaves every output untouched.
  bool performCall = false;
  std::optional<std::int32_t> dataLength{};  // written to DataLength (a forced 2080)
  bool unconverted = false;  // with performCall, a get takes its message without converting it
};

void reset();  // no queue managers, connections, records or faults; the clock stays bound

void defineQueueManager(const QueueManagerDefinition& definition);
void setQueueManagerState(const std::string& qmgr, QueueManagerState state,
                          std::int32_t downReason = VXRC_Q_MGR_NOT_AVAILABLE);
void addRemoteQueueManager(const std::string& qmgr, const std::string& remote);
void defineQueue(const std::string& qmgr, const QueueDefinition& definition);
bool deleteQueue(const std::string& qmgr, const std::string& queue);  // with its messages
bool queueExists(const std::string& qmgr, const std::string& queue);
// Every queue of the queue manager, models and dynamic queues included, in name order.
std::vector<std::string> queueNames(const std::string& qmgr);
std::int32_t definitionType(const std::string& qmgr, const std::string& queue);  // 0: none
std::string creationStamp(const std::string& qmgr, const std::string& queue);    // date + time

// Authority of alternate users. Alternate-user opens are checked once checking is on: the open
// needs, for the user named in AlternateUserId, the authority of each purpose it asks for (input
// options get, browse browse, output put, inquire inquire; context options ask nothing more),
// granted for that object or for "*", every object. The queue manager itself is the object of
// its own name. A grant adds to what the user holds.
enum Authority : std::int32_t {
  authorityGet = 1,
  authorityBrowse = 2,
  authorityPut = 4,
  authorityInquire = 8,
  authorityAll = 15,
};
void setAuthorityChecking(const std::string& qmgr, bool on);
void grant(const std::string& qmgr, const std::string& user, const std::string& queue,
           std::int32_t authorities = authorityAll);
// Records the security identifier of a user's account (up to 40 bytes, the rest zero). While
// checking is on, an alternate-user open whose descriptor is version 3 or later and carries an
// AlternateSecurityId that is not all zero is refused (2035) unless that identifier is the one
// recorded for AlternateUserId; with a zero identifier, or a descriptor before version 3, the
// user name alone decides.
void setSecurityId(const std::string& qmgr, const std::string& user,
                   const std::vector<std::uint8_t>& identifier);

void setConnectionState(std::int32_t hconn, ConnectionState state);
std::int32_t connectionCount(const std::string& qmgr);
std::int32_t openHandleCount(const std::string& qmgr, const std::string& queue);

// Committed messages a get could see.
std::int32_t depth(const std::string& qmgr, const std::string& queue);
// Messages that have come to the queue since it was defined: each put outside a unit of work and
// each committed put counts once (a backed-out get makes no new one). 0 for no such queue.
std::uint64_t arrivals(const std::string& qmgr, const std::string& queue);
// Gets of the queue's messages that a back-out returned to it, each message each time (a
// message got in a unit of work that is backed out, or whose connection ends without commit).
std::uint64_t backouts(const std::string& qmgr, const std::string& queue);
// Messages put to the queue outside a unit of work by a connection that held gets under sync
// point in its unit, which was then backed out: the messages got come back to be processed
// again, and each such put stays on the queue as a copy. 0 for no such queue.
std::uint64_t copies(const std::string& qmgr, const std::string& queue);
// Waits until the queue's arrivals reach count, without a look per message: false when the limit
// passes first or the queue is deleted.
bool waitForArrivals(const std::string& qmgr, const std::string& queue, std::uint64_t count,
                     std::chrono::milliseconds limit);
// Every message in queue order, uncommitted ones included.
std::vector<StoredMessage> messages(const std::string& qmgr, const std::string& queue);
// Messages put to other queue managers, in put order.
std::vector<StoredMessage> remoteMessages(const std::string& qmgr);
// Puts a committed message as it is given (no identifiers or context supplied).
void putMessage(const std::string& qmgr, const std::string& queue, const VXMD& descriptor,
                const std::vector<std::uint8_t>& body);

std::vector<CallRecord> calls();
std::int32_t callCount(const std::string& call, const std::string& queue = {});
void clearCalls();
void setRecording(bool on);

// Waits until at least count gets are blocked waiting for a message, or the limit passes.
bool waitForWaitingGets(std::int32_t count, std::chrono::milliseconds limit);

void addFault(const FaultRule& rule);
void clearFaults();

// Text helpers for fixed-width fields: blank-pad (or NUL-pad) into a field, and read one back
// without its trailing NULs and blanks.
void setField(char* field, std::size_t width, const std::string& text, char pad = ' ');
std::string fieldText(const char* field, std::size_t width);

}  // namespace vx::admin
