// ZynRecordRing: the newest records of a stand-in's call record, at most a limit of them.
//
// Contract:
// - add keeps a record; once the limit is reached each new record takes the place of the
//   oldest. A limit of 0 keeps none.
// - all() answers the records kept, oldest first; setLimit keeps the newest that fit the new
//   limit; clear forgets every record and keeps the limit.
// - The room grows with the records up to the limit and is then used again, so a record added
//   in the steady state allocates nothing.
// - Threads: not locked; its owner's lock guards it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <class Record>
class ZynRecordRing {
 public:
  explicit ZynRecordRing(std::size_t limit) : iLimit(limit) {}

  void add(const Record& record) {
    if (iLimit == 0) return;
    // Copied into its slot here, never handed on by address: a record made in the caller's
    // call is then stored straight from its fields, not written aside and read back whole.
    if (iRecords.size() < iLimit) {
      iRecords.emplace_back();
      iRecords.back() = record;
      return;
    }
    iRecords[iOldest] = record;
    // Compared, not divided: a record is added on every call the stand-ins record.
    if (++iOldest == iLimit) iOldest = 0;
    // The slot of the next record is fetched for writing now, ahead of it. A full ring is
    // larger than the first-level cache and each lap finds its slots gone from it, so that the
    // store of a record would miss, and its owner's unlock, just after it, wait for that store.
    __builtin_prefetch(iRecords.data() + iOldest, 1);
  }

  std::vector<Record> all() const {
    std::vector<Record> records;
    records.reserve(iRecords.size());
    const auto oldest = iRecords.begin() + static_cast<std::ptrdiff_t>(iOldest);
    records.insert(records.end(), oldest, iRecords.end());
    records.insert(records.end(), iRecords.begin(), oldest);
    return records;
  }

  void setLimit(std::size_t limit) {
    std::vector<Record> kept = all();
    if (kept.size() > limit)
      kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit));
    iRecords = std::move(kept);
    iOldest = 0;
    iLimit = limit;
  }

  void clear() {
    iRecords.clear();
    iOldest = 0;
  }

  std::size_t limit() const { return iLimit; }

 private:
  std::size_t iLimit;
  std::vector<Record> iRecords;
  std::size_t iOldest = 0;  // where the next record goes once the limit is reached
};
