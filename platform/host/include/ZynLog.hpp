// ZynLog: the host's log and trace.
//
// Contract:
// - ZynLog::iEffectiveLogFilter is the level, read just before every item: event-log items
//   (error, warning, information) are written at 0 and above, user trace at 1, service trace
//   (entry, exit, trace lines, "Throwing exception") at 3, debug trace at 4. Level 2 writes
//   nothing more than level 1.
// - An item is built as a temporary (ZynLogItem) and written when it ends. A factory returns an
//   inactive item when the level is too low: its inserts are then not even rendered.
// - Every written item goes to one sink: an in-memory record that tests read (records, count,
//   clear) and, when set, a listener (the host program prints items through it).
// - ZynTraceScope writes an entry item at construction and an exit item when the scope ends
//   normally (not while an exception leaves it); setResult adds the exit's insert.
// - Threads: every ZynLog function may be called from any thread: the level is atomic and the
//   sink (records, counts, limit, listener) is under one lock. The listener is called outside
//   that lock, on the writing thread, so it may run on several threads at once and must allow
//   it; one just replaced may still be finishing a call on another thread. A ZynLogItem and a
//   ZynTraceScope belong to the thread that builds them.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZynLogInsert.hpp"
#include "ZynString.hpp"

enum class ZynLogKind {
  Entry,
  Exit,
  Trace,
  DebugEntry,
  DebugExit,
  DebugTrace,
  UserTrace,
  EventError,
  EventWarning,
  EventInformation,
};

const char* zynLogKindName(ZynLogKind kind);

struct ZynLogRecord {
  ZynLogKind kind = ZynLogKind::Trace;
  int level = 0;
  std::uint32_t number = 0;  // message number (0 for trace items)
  std::string label;         // "Class::operation" or the trace text
  std::string text;          // message text of numbered items
  std::string source;        // log source name, where there is one
  std::string file;
  int line = 0;
  ZynInserts inserts;

  std::string insertText(std::size_t index) const {
    return index < inserts.size() ? inserts[index].text : std::string();
  }
};

class ZynLogSource {
 public:
  virtual ~ZynLogSource() = default;
  virtual ZynString logType() const { return ZynString(u"Unknown"); }
  virtual ZynString logName() const { return ZynString(u"Unknown"); }
  virtual ZynString logLabel() const { return logName(); }
  // Appends the source's identity to an item's inserts.
  virtual void addLogInserts(ZynInserts& inserts) const { zynAppendInsert(inserts, logName()); }
};

class ZynLogItem {
 public:
  ZynLogItem() = default;  // inactive
  ZynLogItem(ZynLogKind kind, int level, const ZynLogSource* source, const char* file, int line,
             const char* label, std::uint32_t number, const char* text);
  ZynLogItem(ZynLogItem&& other) noexcept : iRecord(std::move(other.iRecord)) {}
  ZynLogItem(const ZynLogItem&) = delete;
  ZynLogItem& operator=(const ZynLogItem&) = delete;
  // Inline, so that an inactive item costs a test: it holds no record to write or destroy.
  ~ZynLogItem() {
    if (iRecord) write();
  }

  bool active() const { return iRecord != nullptr; }
  template <class T>
  ZynLogItem& operator<<(const T& insert) {
    if (iRecord) zynAppendInsert(iRecord->inserts, insert);
    return *this;
  }

 private:
  void write();

  // Made only for an active item.
  std::unique_ptr<ZynLogRecord> iRecord;
};

class ZynLog {
 public:
  static inline std::atomic<int> iEffectiveLogFilter{0};
  static inline const ZynConstText iDefaultLogSource{u"WOXMessages"};

  static constexpr int EventLevel = 0;
  static constexpr int UserTraceLevel = 1;
  static constexpr int ServiceTraceLevel = 3;
  static constexpr int DebugTraceLevel = 4;

  static bool isActive(int level) {
    return iEffectiveLogFilter.load(std::memory_order_relaxed) >= level;
  }
  static bool isEventActive() { return isActive(EventLevel); }
  static bool isUserTraceActive() { return isActive(UserTraceLevel); }
  static bool isTraceActive() { return isActive(ServiceTraceLevel); }
  static bool isDebugTraceActive() { return isActive(DebugTraceLevel); }

  // The level is tested inline: an item below it is made without a call.
  static ZynLogItem entry(const char* label) {
    return isTraceActive() ? item(ZynLogKind::Entry, label) : ZynLogItem();
  }
  static ZynLogItem exit(const char* label) {
    return isTraceActive() ? item(ZynLogKind::Exit, label) : ZynLogItem();
  }
  static ZynLogItem trace(const char* text) {
    return isTraceActive() ? item(ZynLogKind::Trace, text) : ZynLogItem();
  }
  static ZynLogItem debugEntry(const char* label) {
    return isDebugTraceActive() ? item(ZynLogKind::DebugEntry, label) : ZynLogItem();
  }
  static ZynLogItem debugExit(const char* label) {
    return isDebugTraceActive() ? item(ZynLogKind::DebugExit, label) : ZynLogItem();
  }
  static ZynLogItem debug(const char* text) {
    return isDebugTraceActive() ? item(ZynLogKind::DebugTrace, text) : ZynLogItem();
  }
  static ZynLogItem userTrace(const ZynLogSource* source, std::uint32_t number, const char* text) {
    return isUserTraceActive() ? activeUserTrace(source, number, text) : ZynLogItem();
  }
  // Event-log items: built from the same fields as an exception.
  static ZynLogItem event(ZynLogKind kind, const ZynLogSource* source, const char* file, int line,
                          const char* function, std::uint32_t number, const char* text);

  static int levelOf(ZynLogKind kind);

  // The sink.
  static void write(const ZynLogRecord& record);
  static std::vector<ZynLogRecord> records();
  static std::size_t count(std::uint32_t number);
  static std::size_t count(ZynLogKind kind, const std::string& label);
  static void clear();
  // Called for every written item (in addition to the record); empty to remove.
  static void setListener(std::function<void(const ZynLogRecord&)> listener);
  // At most this many records are kept; the oldest go first.
  static void setRecordLimit(std::size_t limit);

 private:
  static ZynLogItem item(ZynLogKind kind, const char* label);
  static ZynLogItem activeUserTrace(const ZynLogSource* source, std::uint32_t number,
                                    const char* text);
};

// Entry item now, exit item when the scope ends normally.
class ZynTraceScope {
 public:
  template <class... Inserts>
  explicit ZynTraceScope(const char* label, const Inserts&... inserts)
      : ZynTraceScope(ZynLog::ServiceTraceLevel, label, inserts...) {}

  // Below its level a scope stores that it is inactive and nothing else.
  template <class... Inserts>
  ZynTraceScope(int level, const char* label, const Inserts&... inserts)
      : iActive(ZynLog::isActive(level)) {
    if (iActive) {
      iLabel = label;
      iDebug = level >= ZynLog::DebugTraceLevel;
      iResult = nullptr;
      iUncaught = std::uncaught_exceptions();
      ZynLogItem entry(iDebug ? ZynLogKind::DebugEntry : ZynLogKind::Entry, level, nullptr, nullptr,
                       0, label, 0, nullptr);
      (void)std::initializer_list<int>{(entry << inserts, 0)...};
    }
  }
  ZynTraceScope(const ZynTraceScope&) = delete;
  ZynTraceScope& operator=(const ZynTraceScope&) = delete;

  template <class T>
  void setResult(const T& result) {
    if (!iActive) return;
    if (!iResult) iResult = new ZynInserts;
    zynAppendInsert(*iResult, result);
  }

  // Inline, so that a scope below the level costs a test and nothing more: an inactive scope
  // holds nothing to destroy.
  [[gnu::always_inline]] ~ZynTraceScope() {
    if (iActive) end();
  }

 private:
  // Writes the exit item (unless an exception is leaving the scope) and frees the result.
  void end();

  // Only iActive is set in an inactive scope.
  bool iActive;
  bool iDebug;
  int iUncaught;
  const char* iLabel;
  ZynInserts* iResult;  // made by the first setResult of an active scope, freed by end
};
