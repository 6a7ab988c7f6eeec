/*
 * Builds log records and keeps them in one process-wide queue, guarded by a mutex, that callers
 * can copy, count and clear. A log item makes its record only when its level is active; the
 * zynAppendInsert overloads turn values into typed text inserts, and ZynLog::write stores the
 * record and then hands it to the listener, if one is set. ZynTraceScope::end builds its exit
 * record itself and sends it down the same path.
 */
#include "ZynLog.hpp"

#include <cinttypes>
#include <cstdio>
#include <deque>

#include "ZynException.hpp"

namespace {

// The mutex guards the other three fields; every reader and writer below takes it first.
struct Sink {
  std::mutex mutex;
  std::deque<ZynLogRecord> records;
  // A number of records, not of bytes; at 0 nothing is stored, though the listener is still
  // called.
  std::size_t limit = 100000;
  std::function<void(const ZynLogRecord&)> listener;
};

// Built on first use, so that items written by static objects at load find it.
Sink& sink() {
  static Sink* instance = new Sink;  // never destroyed: items may come from static destructors
  return *instance;
}

}  // namespace

const char* zynLogKindName(ZynLogKind kind) {
  switch (kind) {
    case ZynLogKind::Entry:
      return "entry";
    case ZynLogKind::Exit:
      return "exit";
    case ZynLogKind::Trace:
      return "trace";
    case ZynLogKind::DebugEntry:
      return "debug-entry";
    case ZynLogKind::DebugExit:
      return "debug-exit";
    case ZynLogKind::DebugTrace:
      return "debug";
    case ZynLogKind::UserTrace:
      return "user-trace";
    case ZynLogKind::EventError:
      return "error";
    case ZynLogKind::EventWarning:
      return "warning";
    case ZynLogKind::EventInformation:
      return "information";
  }
  // Reached only by a value outside the enumeration; with no default case, a compiler can warn
  // about a kind left out above.
  return "?";
}

void zynAppendInsert(ZynInserts& inserts, const ZynString& value) {
  inserts.push_back({ZynInsert::Kind::Text, value.toUtf8(), nullptr});
}
void zynAppendInsert(ZynInserts& inserts, const ZynConstText& value) {
  zynAppendInsert(inserts, ZynString(value));
}
void zynAppendInsert(ZynInserts& inserts, const char* value) {
  // A null pointer becomes empty text, since a std::string must not be built from null.
  inserts.push_back({ZynInsert::Kind::Text, value ? value : "", nullptr});
}
void zynAppendInsert(ZynInserts& inserts, const char16_t* value) {
  zynAppendInsert(inserts, ZynString(value ? value : u""));
}
void zynAppendInsert(ZynInserts& inserts, const std::string& value) {
  inserts.push_back({ZynInsert::Kind::Text, value, nullptr});
}
void zynAppendInsert(ZynInserts& inserts, bool value) {
  inserts.push_back({ZynInsert::Kind::Boolean, value ? "true" : "false", nullptr});
}
void zynAppendInsert(ZynInserts& inserts, int value) {
  // Widened so that the signed types share one conversion to decimal text.
  zynAppendInsert(inserts, static_cast<long long>(value));
}
void zynAppendInsert(ZynInserts& inserts, long value) {
  zynAppendInsert(inserts, static_cast<long long>(value));
}
void zynAppendInsert(ZynInserts& inserts, long long value) {
  inserts.push_back({ZynInsert::Kind::Integer, std::to_string(value), nullptr});
}
void zynAppendInsert(ZynInserts& inserts, unsigned value) {
  zynAppendInsert(inserts, static_cast<unsigned long long>(value));
}
void zynAppendInsert(ZynInserts& inserts, unsigned long value) {
  zynAppendInsert(inserts, static_cast<unsigned long long>(value));
}
void zynAppendInsert(ZynInserts& inserts, unsigned long long value) {
  inserts.push_back({ZynInsert::Kind::Integer, std::to_string(value), nullptr});
}
void zynAppendInsert(ZynInserts& inserts, const void* value) {
  char text[32];
  // In lower-case hexadecimal without padding: address 255 gives 0xff, null gives 0x0. Two
  // characters of prefix, 16 digits for 64 bits and the terminator fit well within 32.
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(value));
  inserts.push_back({ZynInsert::Kind::Pointer, text, nullptr});
}
void zynAppendInsert(ZynInserts& inserts, const ZynException& value) {
  // The insert carries a clone beside the text, so the record does not refer to the caller's
  // exception, which may be gone when the record is read.
  inserts.push_back({ZynInsert::Kind::Exception, value.what(), value.clone()});
}
void zynAppendInsert(ZynInserts& inserts, const std::exception& value) {
  // A host exception caught as std::exception still gets its clone this way; others leave only
  // their what() text.
  if (auto* host = dynamic_cast<const ZynException*>(&value)) {
    zynAppendInsert(inserts, *host);
    return;
  }
  inserts.push_back({ZynInsert::Kind::Exception, value.what(), nullptr});
}
void zynAppendInsert(ZynInserts& inserts, const ZynLogSource& value) {
  value.addLogInserts(inserts);
}

ZynLogItem::ZynLogItem(ZynLogKind kind, int level, const ZynLogSource* source, const char* file,
                       int line, const char* label, std::uint32_t number, const char* text) {
  // Leaves before any string is copied, so an item at an inactive level costs little and holds no
  // record.
  if (!ZynLog::isActive(level)) return;
  iRecord = std::make_unique<ZynLogRecord>();
  iRecord->kind = kind;
  iRecord->level = level;
  iRecord->number = number;
  iRecord->label = label ? label : "";
  iRecord->text = text ? text : "";
  iRecord->file = file ? file : "";
  iRecord->line = line;
  if (source) iRecord->source = source->logName().toUtf8();
}

void ZynLogItem::write() {
  // Needs a record in place. Moving it out leaves the item empty and frees the record when this
  // returns, even if the listener throws.
  const std::unique_ptr<ZynLogRecord> record = std::move(iRecord);
  ZynLog::write(*record);
}

int ZynLog::levelOf(ZynLogKind kind) {
  switch (kind) {
    case ZynLogKind::EventError:
    case ZynLogKind::EventWarning:
    case ZynLogKind::EventInformation:
      return EventLevel;
    case ZynLogKind::UserTrace:
      return UserTraceLevel;
    case ZynLogKind::Entry:
    case ZynLogKind::Exit:
    case ZynLogKind::Trace:
      return ServiceTraceLevel;
    case ZynLogKind::DebugEntry:
    case ZynLogKind::DebugExit:
    case ZynLogKind::DebugTrace:
      return DebugTraceLevel;
  }
  // A value outside the enumeration counts as debug trace.
  return DebugTraceLevel;
}

ZynLogItem ZynLog::item(ZynLogKind kind, const char* label) {
  return ZynLogItem(kind, levelOf(kind), nullptr, nullptr, 0, label, 0, nullptr);
}

ZynLogItem ZynLog::activeUserTrace(const ZynLogSource* source, std::uint32_t number,
                                   const char* text) {
  return ZynLogItem(ZynLogKind::UserTrace, UserTraceLevel, source, nullptr, 0, nullptr, number,
                    text);
}

ZynLogItem ZynLog::event(ZynLogKind kind, const ZynLogSource* source, const char* file, int line,
                         const char* function, std::uint32_t number, const char* text) {
  return ZynLogItem(kind, EventLevel, source, file, line, function, number, text);
}

void ZynLog::write(const ZynLogRecord& record) {
  Sink& s = sink();
  // A copy taken under the lock, so that another thread may replace the listener while this one
  // calls it.
  std::function<void(const ZynLogRecord&)> listener;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.limit > 0) {
      // The oldest goes first: with a limit of 3, records 1, 2, 3 followed by 4 leave 2, 3, 4.
      if (s.records.size() >= s.limit) s.records.pop_front();
      s.records.push_back(record);
    }
    listener = s.listener;
  }
  // Called after the lock is released: the mutex is not recursive, so a listener that logs or
  // reads the records would otherwise deadlock.
  if (listener) listener(record);
}

std::vector<ZynLogRecord> ZynLog::records() {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A snapshot: later writes or a clear do not touch it.
  return std::vector<ZynLogRecord>(s.records.begin(), s.records.end());
}

// Counts only the records still held; those dropped by the limit or by clear are not included.
std::size_t ZynLog::count(std::uint32_t number) {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::size_t n = 0;
  for (const auto& r : s.records)
    if (r.number == number) ++n;
  return n;
}

std::size_t ZynLog::count(ZynLogKind kind, const std::string& label) {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::size_t n = 0;
  for (const auto& r : s.records)
    if (r.kind == kind && r.label == label) ++n;
  return n;
}

void ZynLog::clear() {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.records.clear();
}

void ZynLog::setListener(std::function<void(const ZynLogRecord&)> listener) {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A write that copied the old listener before this may still call it afterwards.
  s.listener = std::move(listener);
}

void ZynLog::setRecordLimit(std::size_t limit) {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Lowering the limit drops the oldest at once: 5 records under a new limit of 3 lose the first
  // 2.
  s.limit = limit;
  while (s.records.size() > limit) s.records.pop_front();
}

void ZynTraceScope::end() {
  // Takes ownership first, so the result is freed on the early return too.
  const std::unique_ptr<ZynInserts> result(iResult);
  iResult = nullptr;
  // A different count means the scope is being left by an exception, so no exit record is written.
  if (std::uncaught_exceptions() != iUncaught) return;
  ZynLogRecord record;
  record.kind = iDebug ? ZynLogKind::DebugExit : ZynLogKind::Exit;
  record.level = iDebug ? ZynLog::DebugTraceLevel : ZynLog::ServiceTraceLevel;
  record.label = iLabel;
  if (result) record.inserts = std::move(*result);
  ZynLog::write(record);
}
