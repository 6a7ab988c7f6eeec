// Inserts of log items and exceptions: every insert is kept as text (for the sink and for
// tests) together with its kind; an exception insert also keeps a copy of the nested
// exception, so "the caught exception as a nested item" can be inspected.
//
// Threads: inserts are built on one thread. A copy shares the nested exception, which never
// changes once copied in, so copies may be read on any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ZynString.hpp"

class ZynException;
class ZynLogSource;

struct ZynInsert {
  enum class Kind { Text, Integer, Boolean, Pointer, Exception };
  Kind kind = Kind::Text;
  std::string text;
  std::shared_ptr<const ZynException> nested;  // set for Kind::Exception from a host exception
};

using ZynInserts = std::vector<ZynInsert>;

void zynAppendInsert(ZynInserts& inserts, const ZynString& value);
void zynAppendInsert(ZynInserts& inserts, const ZynConstText& value);
void zynAppendInsert(ZynInserts& inserts, const char* value);
void zynAppendInsert(ZynInserts& inserts, const char16_t* value);
void zynAppendInsert(ZynInserts& inserts, const std::string& value);
void zynAppendInsert(ZynInserts& inserts, bool value);
void zynAppendInsert(ZynInserts& inserts, int value);
void zynAppendInsert(ZynInserts& inserts, long value);
void zynAppendInsert(ZynInserts& inserts, long long value);
void zynAppendInsert(ZynInserts& inserts, unsigned value);
void zynAppendInsert(ZynInserts& inserts, unsigned long value);
void zynAppendInsert(ZynInserts& inserts, unsigned long long value);
void zynAppendInsert(ZynInserts& inserts, const void* value);
void zynAppendInsert(ZynInserts& inserts, const ZynException& value);
void zynAppendInsert(ZynInserts& inserts, const std::exception& value);
void zynAppendInsert(ZynInserts& inserts, const ZynLogSource& value);
