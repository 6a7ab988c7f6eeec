// The VX calls and the entry points shared with the internal library. Each takes the lock, starts
// its record entry, lets a planted fault answer or runs the call, and keeps the entry.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VxApi.hpp"
#include "VxInternal.hpp"
#include "VxQueueManager.hpp"

using namespace vx::detail;

namespace {

// Turns each call into a record entry, an outcome and the caller's output fields. An entry point
// fills a CallRecord from the arguments, gives it to run together with the call's body as a
// lambda, and files it with record. VXGET, VXPUT and VXCMIT pass through get, put and commit in
// vx::detail, which also take the call's name and an extra options structure, null when they come
// from here. The mutex is held from before the entry is begun until it is filed, except where get
// hands its lock on to qmGet.
constexpr std::size_t kOdVersion1Length = offsetof(VXOD, RecsPresent);
// The offset of the first later field is the length of a version 1 structure. A caller of that
// version may have allocated no more, so nothing behind it may be read.
constexpr std::size_t kGmoVersion1Length = offsetof(VXGMO, MatchOptions);
constexpr std::size_t kPmoVersion1Length = offsetof(VXPMO, RecsPresent);

// Copies no more of a caller's structure than its version carries.
template <typename T>
void copyIn(std::optional<T>& to, const T* from, std::size_t length) {
  // A null structure leaves the optional empty, which tells it apart in the record from one that
  // was passed.
  if (from == nullptr) return;
  // emplace builds a fresh T first, so the fields beyond the copied length hold its initial values
  // and not stray memory.
  std::memcpy(&to.emplace(), from, std::min(length, sizeof(T)));
}

// A null descriptor gives the full size, which does no harm because copyIn stops at null before it
// uses the length.
std::size_t mdLength(const VXMD* md) {
  return md && md->Version == 1 ? offsetof(VXMD, GroupId) : sizeof(VXMD);
}

// Runs one call under the lock: the record entry, the fault table, then the call.
template <typename Call>
void run(CallRecord& r, Int options, const std::vector<Int>& selectors, Int* cc, Int* rc,
         Int* dataLength, Call&& call) {
  Outcome o;
  // The fault table is asked before any check of the call itself, so a rule can answer even for a
  // bad handle or null options.
  if (const FaultRule* f = matchFault(r.call, r.hconn, r.queue, options, selectors)) {
    // The rule is copied because the call may release the mutex while a get waits. Another thread
    // could then add or clear faults and leave the pointer dangling.
    FaultRule rule = *f;
    if (rule.performCall) {
      unconvertedOnThisThread() = rule.unconverted;
      // The outcome is dropped but the effects stay: a VXCMIT under such a rule commits and still
      // reports the rule's codes.
      call();
      unconvertedOnThisThread() = false;
    }
    o = {rule.compCode, rule.reason};
    // Comes after the call, so the rule's length replaces the one the call has set.
    if (rule.dataLength && dataLength) *dataLength = *rule.dataLength;
  } else {
    o = call();
  }
  // Null code pointers are tolerated here, and the record gets the outcome in either case.
  if (cc) *cc = o.cc;
  if (rc) *rc = o.rc;
  r.compCode = o.cc;
  r.reason = o.rc;
  if (dataLength) r.dataLength = *dataLength;
}

// Used before the call runs, so the queue name is looked up while the handle is still open; after
// a VXCLOSE it could no longer be found this way. Calls without a handle pass -1.
CallRecord newRecord(const char* call, Int hconn, Int hobj) {
  CallRecord r;
  r.call = call;
  r.thread = std::this_thread::get_id();
  r.hconn = hconn;
  r.hobj = hobj;
  r.queue = handleName(hobj);
  return r;
}

}  // namespace

// ---- The VX calls -------------------------------------------------------------------------

extern "C" {

void VXCONN(const char* QMgrName, Int* Hconn, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXCONN", -1, -1);
  // For connects the queue field carries the queue manager's name, so fault rules and callCount
  // can select by it.
  r.queue = text(QMgrName, 48);
  run(r, 0, {}, CompCode, Reason, nullptr,
      [&] { return connect(QMgrName, nullptr, false, Hconn, r); });
  record(std::move(r));
}

void VXCONNX(const char* QMgrName, VXCNO* ConnectOpts, Int* Hconn, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXCONNX", -1, -1);
  r.queue = text(QMgrName, 48);
  if (ConnectOpts) {
    r.cno = *ConnectOpts;
    r.options = ConnectOpts->Options;
  }
  run(r, r.options, {}, CompCode, Reason, nullptr,
      [&] { return connect(QMgrName, ConnectOpts, true, Hconn, r); });
  record(std::move(r));
}

void VXDISC(Int* Hconn, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // The handle is read now because disconnect gets the pointer and may change what it points to.
  CallRecord r = newRecord("VXDISC", Hconn ? *Hconn : -1, -1);
  run(r, 0, {}, CompCode, Reason, nullptr, [&] { return disconnect(Hconn); });
  record(std::move(r));
}

void VXOPEN(Int Hconn, VXOD* ObjDesc, Int Options, Int* Hobj, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXOPEN", Hconn, -1);
  r.options = Options;
  if (ObjDesc) {
    // The version decides how much is read: from 3 on the whole structure, for 2 up to
    // AlternateSecurityId, otherwise the version 1 part.
    copyIn(r.od, ObjDesc,
           ObjDesc->Version >= VXOD_VERSION_3 ? sizeof(VXOD)
           : ObjDesc->Version == 2            ? offsetof(VXOD, AlternateSecurityId)
                                              : kOdVersion1Length);
    r.queue = text(ObjDesc->ObjectName, 48);
  }
  run(r, Options, {}, CompCode, Reason, nullptr,
      [&] { return qmOpen(Hconn, ObjDesc, Options, Hobj); });
  if (ObjDesc) {
    // Starts from the descriptor as it went in and takes only ObjectName from the one that came
    // back. Changes the call makes to other fields do not show in odOut.
    r.odOut = *r.od;
    std::memcpy(r.odOut->ObjectName, ObjDesc->ObjectName, 48);
  }
  // A warning still yields a handle, so only a failure leaves -1 in the record.
  if (Hobj && r.compCode != VXCC_FAILED) r.hobj = *Hobj;
  record(std::move(r));
}

void VXCLOSE(Int Hconn, Int* Hobj, Int Options, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXCLOSE", Hconn, Hobj ? *Hobj : -1);
  r.options = Options;
  run(r, Options, {}, CompCode, Reason, nullptr, [&] { return qmClose(Hconn, Hobj, Options); });
  record(std::move(r));
}

void VXINQ(Int Hconn, Int Hobj, Int SelectorCount, const Int* Selectors, Int IntAttrCount,
           Int* IntAttrs, Int CharAttrLength, char* CharAttrs, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXINQ", Hconn, Hobj);
  // The bound keeps a wrong count from reading far beyond the array. Outside 1 to 256 the record
  // and the fault table see no selectors, while qmInquire still gets the arguments as given.
  if (Selectors && SelectorCount > 0 && SelectorCount <= 256)
    r.selectors.assign(Selectors, Selectors + SelectorCount);
  r.bufferLength = CharAttrLength;
  run(r, 0, r.selectors, CompCode, Reason, nullptr, [&] {
    return qmInquire(Hconn, Hobj, SelectorCount, Selectors, IntAttrCount, IntAttrs, CharAttrLength,
                     CharAttrs);
  });
  // After a warning or a failure the output areas may not be filled, so they are recorded only on
  // VXCC_OK, and then in the full size the caller gave.
  if (r.compCode == VXCC_OK) {
    if (IntAttrs && IntAttrCount > 0) r.intAttrs.assign(IntAttrs, IntAttrs + IntAttrCount);
    if (CharAttrs && CharAttrLength > 0) r.charAttrs.assign(CharAttrs, CharAttrLength);
  }
  record(std::move(r));
}

// Takes no lock, since get does so itself and a std::mutex must not be locked twice by one thread.
// VXPUT and VXCMIT keep to the same rule.
void VXGET(Int Hconn, Int Hobj, VXMD* MsgDesc, VXGMO* GetMsgOpts, Int BufferLength, void* Buffer,
           Int* DataLength, Int* CompCode, Int* Reason) {
  vx::detail::get("VXGET", Hconn, Hobj, MsgDesc, GetMsgOpts, BufferLength, Buffer, DataLength,
                  nullptr, CompCode, Reason);
}

void VXPUT(Int Hconn, Int Hobj, VXMD* MsgDesc, VXPMO* PutMsgOpts, Int BufferLength,
           const void* Buffer, Int* CompCode, Int* Reason) {
  vx::detail::put("VXPUT", Hconn, Hobj, MsgDesc, PutMsgOpts, BufferLength, Buffer, nullptr,
                  CompCode, Reason);
}

void VXBEGIN(Int Hconn, VXBO* BeginOptions, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXBEGIN", Hconn, -1);
  if (BeginOptions) {
    r.bo = *BeginOptions;
    r.options = BeginOptions->Options;
  }
  run(r, r.options, {}, CompCode, Reason, nullptr, [&] { return qmBegin(Hconn, BeginOptions); });
  record(std::move(r));
}

void VXCMIT(Int Hconn, Int* CompCode, Int* Reason) {
  vx::detail::commit("VXCMIT", Hconn, nullptr, CompCode, Reason);
}

void VXBACK(Int Hconn, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXBACK", Hconn, -1);
  // The false selects backing out; commit passes true to the same function.
  run(r, 0, {}, CompCode, Reason, nullptr, [&] { return syncPoint(Hconn, false); });
  record(std::move(r));
}

void VXXCNVC(Int Hconn, Int Options, Int SourceCCSID, Int SourceLength, const char* SourceBuffer,
             Int TargetCCSID, Int TargetLength, char* TargetBuffer, Int* DataLength, Int* CompCode,
             Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXXCNVC", Hconn, -1);
  r.options = Options;
  r.bufferLength = TargetLength;
  if (SourceBuffer && SourceLength > 0) r.data.assign(SourceBuffer, SourceBuffer + SourceLength);
  run(r, Options, {}, CompCode, Reason, DataLength, [&]() -> Outcome {
    // The order of the tests fixes the reason reported when several things are wrong: connection,
    // its state, source, target, DataLength, then the two CCSIDs.
    auto c = findConn(Hconn);
    if (!c) return fail(VXRC_HCONN_ERROR);
    if (Int rc = stateRefusal(*c, false)) return fail(rc);
    if (SourceLength < 0 || (SourceLength > 0 && SourceBuffer == nullptr))
      return fail(VXRC_SOURCE_LENGTH_ERROR);
    if (TargetLength < 0 || (TargetLength > 0 && TargetBuffer == nullptr))
      return fail(VXRC_TARGET_LENGTH_ERROR);
    if (DataLength == nullptr) return fail(VXRC_DATA_LENGTH_ERROR);
    Int qmCcsid = c->qm->def.codedCharSetId;
    // VXCCSI_Q_MGR stands for the queue manager's own CCSID and must be replaced before the
    // lookup, on both sides.
    Int from = SourceCCSID == VXCCSI_Q_MGR ? qmCcsid : SourceCCSID;
    Int to = TargetCCSID == VXCCSI_Q_MGR ? qmCcsid : TargetCCSID;
    if (!knownCcsid(from)) return fail(VXRC_SOURCE_CCSID_ERROR);
    if (!knownCcsid(to)) return fail(VXRC_TARGET_CCSID_ERROR);
    std::vector<std::uint8_t> out;
    if (!convert(from, to, reinterpret_cast<const std::uint8_t*>(SourceBuffer),
                 static_cast<std::size_t>(SourceLength), out))
      return fail(VXRC_SOURCE_CCSID_ERROR);
    *DataLength = static_cast<Int>(out.size());
    // DataLength is already set at this point, so a caller whose buffer is too small learns the
    // size needed: 12 converted bytes for a TargetLength of 10 give 12 and a failure, with the
    // buffer untouched.
    if (out.size() > static_cast<std::size_t>(TargetLength))
      return fail(VXRC_CONVERTED_STRING_TOO_BIG);
    // With no output TargetBuffer may be null, and memcpy must not be given a null pointer.
    if (!out.empty()) std::memcpy(TargetBuffer, out.data(), out.size());
    return {};
  });
  record(std::move(r));
}

}  // extern "C"

// ---- Entry points shared with the internal library ----------------------------------------

namespace vx::detail {

void get(const char* call, Int hconn, Int hobj, VXMD* md, VXGMO* gmo, Int bufferLength,
         void* buffer, Int* dataLength, const LGO* lgo, Int* compCode, Int* reason) {
  // A unique_lock and not a lock_guard, because qmGet takes it as an argument and a waiting get
  // has to release the mutex for others to put.
  std::unique_lock<std::mutex> lock(S().mutex);
  CallRecord r = newRecord(call, hconn, hobj);
  // Copied before the call, since the call may write to the same descriptor; mdOut below takes it
  // as it was left.
  copyIn(r.md, md, mdLength(md));
  if (gmo) {
    copyIn(r.gmo, gmo, gmo->Version >= VXGMO_VERSION_2 ? sizeof(VXGMO) : kGmoVersion1Length);
    r.options = gmo->Options;
  }
  if (lgo) r.lgo = *lgo;
  r.bufferLength = bufferLength;
  run(r, r.options, {}, compCode, reason, dataLength, [&]() -> Outcome {
    // Tested inside the lambda, so a planted fault comes first and the refusal is recorded like
    // any other outcome.
    if (lgo && !isStruct(lgo->StrucId, LGO_STRUC_ID)) return fail(VXRC_OPTIONS_ERROR);
    return qmGet(lock, hconn, hobj, md, gmo, bufferLength, buffer, dataLength, r);
  });
  copyIn(r.mdOut, md, mdLength(md));
  record(std::move(r));
}

void put(const char* call, Int hconn, Int hobj, VXMD* md, VXPMO* pmo, Int bufferLength,
         const void* buffer, const LPOP* lpop, Int* compCode, Int* reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord(call, hconn, hobj);
  copyIn(r.md, md, mdLength(md));
  if (pmo) {
    copyIn(r.pmo, pmo, pmo->Version >= VXPMO_VERSION_2 ? sizeof(VXPMO) : kPmoVersion1Length);
    r.options = pmo->Options;
  }
  if (lpop) r.lpop = *lpop;
  r.bufferLength = bufferLength;
  // The body is kept before the put runs, so the record shows it even when the put is refused.
  if (buffer && bufferLength > 0) {
    auto bytes = static_cast<const std::uint8_t*>(buffer);
    r.data.assign(bytes, bytes + bufferLength);
  }
  run(r, r.options, {}, compCode, reason, nullptr, [&]() -> Outcome {
    if (lpop && !isStruct(lpop->StrucId, LPOP_STRUC_ID)) return fail(VXRC_OPTIONS_ERROR);
    return qmPut(hconn, hobj, md, pmo, bufferLength, buffer);
  });
  copyIn(r.mdOut, md, mdLength(md));
  record(std::move(r));
}

void commit(const char* call, Int hconn, const LSO* lso, Int* compCode, Int* reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord(call, hconn, -1);
  if (lso) {
    r.lso = *lso;
    r.options = lso->Options;
  }
  run(r, r.options, {}, compCode, reason, nullptr, [&]() -> Outcome {
    // Only VXCMIT may come without an LSO. Under any other name a missing or wrongly marked
    // structure is refused before syncPoint is reached, so the unit of work stays as it is.
    if (std::string(call) != "VXCMIT" && (lso == nullptr || !isStruct(lso->StrucId, LSO_STRUC_ID)))
      return fail(VXRC_OPTIONS_ERROR);
    return syncPoint(hconn, true);
  });
  record(std::move(r));
}

}  // namespace vx::detail
