// The input node's records of give-backs and failures per queue and message identity.
#include "ZynVxGiveBacks.hpp"

#include <algorithm>
#include <cstring>

bool ZynVxGiveBacks::Key::operator<(const Key& other) const {
  if (queue < other.queue) return true;
  if (other.queue < queue) return false;
  return std::memcmp(identity.bytes, other.identity.bytes, sizeof identity.bytes) < 0;
}

ZynVxGiveBacks::Record& ZynVxGiveBacks::record(const ZynString& queue, const Identity& identity) {
  Key key{queue, identity};
  auto found = iIndex.find(key);
  if (found != iIndex.end()) return *found->second;
  if (iRecords.size() >= iBound && !iRecords.empty()) {
    iIndex.erase(iRecords.front().key);
    iRecords.pop_front();
  }
  iRecords.push_back(Record{key});
  iIndex.emplace(std::move(key), std::prev(iRecords.end()));
  iSize = iRecords.size();
  return iRecords.back();
}

void ZynVxGiveBacks::unitBackedOut(const ZynString& queue, const std::vector<Identity>& unit,
                                   bool lastInHand, Cause cause) {
  const bool inHandFailed = cause == Cause::Other && lastInHand && !unit.empty();
  std::lock_guard<std::mutex> lock(iMutex);
  for (std::size_t i = 0; i < unit.size(); ++i) {
    Record& r = record(queue, unit[i]);
    if (inHandFailed && i + 1 == unit.size())
      ++r.failures;
    else
      ++r.giveBacks;
  }
}

void ZynVxGiveBacks::gaveBack(const ZynString& queue, const Identity& identity) {
  std::lock_guard<std::mutex> lock(iMutex);
  ++record(queue, identity).giveBacks;
}

void ZynVxGiveBacks::failed(const ZynString& queue, const Identity& identity) {
  std::lock_guard<std::mutex> lock(iMutex);
  ++record(queue, identity).failures;
}

std::int32_t ZynVxGiveBacks::failures(const ZynString& queue, const Identity& identity,
                                      std::int32_t backoutCount) const {
  if (iSize == 0) return backoutCount;
  std::lock_guard<std::mutex> lock(iMutex);
  auto found = iIndex.find(Key{queue, identity});
  if (found == iIndex.end()) return backoutCount;
  const Record& r = *found->second;
  return std::min(backoutCount, std::max(backoutCount - r.giveBacks, r.failures));
}

void ZynVxGiveBacks::ended(const ZynString& queue, const Identity& identity) {
  if (iSize == 0) return;
  std::lock_guard<std::mutex> lock(iMutex);
  auto found = iIndex.find(Key{queue, identity});
  if (found == iIndex.end()) return;
  iRecords.erase(found->second);
  iIndex.erase(found);
  iSize = iRecords.size();
}

void ZynVxGiveBacks::clear() {
  std::lock_guard<std::mutex> lock(iMutex);
  iRecords.clear();
  iIndex.clear();
  iSize = 0;
}

// Built on first use, so that it is there for any static object that needs it at load.
ZynVxGiveBacks& ZynVxGiveBacks::process() {
  static ZynVxGiveBacks records;
  return records;
}
