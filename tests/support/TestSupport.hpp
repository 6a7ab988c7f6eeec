// Helpers shared by the tests: header images, whole-branch parsing, tree dumps, branch writing,
// scoped log levels, parser defaults and a signal between threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "TreeWalk.hpp"
#include "ZynBuffer.hpp"
#include "ZynLog.hpp"
#include "ZynParser.hpp"
#include "ZynString.hpp"

namespace test {

// Builds a header image: integers in either byte order, fixed-width text in a code page, bytes.
class HeaderImage {
 public:
  // Integers are stored big-endian unless the low four bits of encoding are 2.
  HeaderImage& int32(std::int32_t value, std::int32_t encoding);
  // Text converted into exactly width bytes, padded with pad (in the same code page).
  HeaderImage& text(const ZynString& text, std::int32_t width, std::int32_t ccsid,
                    char16_t pad = u' ');
  HeaderImage& bytes(const std::vector<std::uint8_t>& bytes);
  HeaderImage& fill(std::int32_t count, std::uint8_t byte);

  const std::vector<std::uint8_t>& data() const { return iBytes; }
  std::size_t size() const { return iBytes.size(); }
  ZynBuffer buffer() const {
    return ZynBuffer(iBytes.data(), static_cast<std::uint32_t>(iBytes.size()));
  }

 private:
  std::vector<std::uint8_t> iBytes;
};

// Walks the whole tree below element through the lazy accessors; returns the elements seen.
int parseAll(ZynSyntaxElement* element);

// One line per element, indented by depth: name, type word (without flags) and the value's
// kind and character form. Walks through the lazy accessors.
std::string dumpTree(ZynSyntaxElement* element);

// The bytes a parser writes for its root element in an encoding and coded character set.
std::vector<std::uint8_t> writeBranch(ZynParser& parser, int encoding, int ccsid);

// The children's names, in order, through the lazy accessors.
std::vector<std::string> childNames(ZynSyntaxElement* element);

inline std::vector<std::uint8_t> bytesOf(const ZynBuffer& buffer) {
  return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.length());
}

// Sets the host log level for a scope and clears the log records at both ends.
class ScopedLogLevel {
 public:
  explicit ScopedLogLevel(int level) : iPrevious(ZynLog::iEffectiveLogFilter.load()) {
    ZynLog::iEffectiveLogFilter = level;
    ZynLog::clear();
  }
  ~ScopedLogLevel() {
    ZynLog::iEffectiveLogFilter = iPrevious;
    ZynLog::clear();
  }
  ScopedLogLevel(const ScopedLogLevel&) = delete;
  ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

 private:
  int iPrevious;
};

// Sets the parser defaults (ZynParser::iDefaultEncoding and iDefaultCcsid, as a queue-manager
// connect would) for a scope and restores both at its end, so that a failed assertion cannot
// leave a changed default to the next test.
class ParserDefaults {
 public:
  ParserDefaults(int encoding, int ccsid)
      : iEncoding(ZynParser::iDefaultEncoding.exchange(encoding)),
        iCcsid(ZynParser::iDefaultCcsid.exchange(ccsid)) {}
  ~ParserDefaults() {
    ZynParser::iDefaultEncoding = iEncoding;
    ZynParser::iDefaultCcsid = iCcsid;
  }
  ParserDefaults(const ParserDefaults&) = delete;
  ParserDefaults& operator=(const ParserDefaults&) = delete;

 private:
  int iEncoding;
  int iCcsid;
};

// The records of one message number.
std::vector<ZynLogRecord> recordsOf(std::uint32_t number);

// A root parser class for a scope, registered with the host under a class name: the tree is a
// root named after the class with the bit stream's "length", its "first" byte (-1 for none) and
// "defaults" (1 when the refresh was given default properties); it writes back the bytes it was
// refreshed with. refreshes counts the refreshes of all its parsers.
class RawRootParsers : public ZynParserFactory {
 public:
  explicit RawRootParsers(const char16_t* className);
  ~RawRootParsers() override;
  RawRootParsers(const RawRootParsers&) = delete;
  RawRootParsers& operator=(const RawRootParsers&) = delete;
  void reportAllClasses(std::vector<ZynString>& classes, void*) override;
  ZynParser* createMessage(const ZynString& className, ZynMessageGroup* group) override;

  int refreshes = 0;

 private:
  ZynString iClassName;
};

// A flag that threads wait for, each wait bounded by ten seconds: a test that waits for something
// that never comes fails instead of hanging.
class Signal {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(iMutex);
    iSet = true;
    iChanged.notify_all();
  }
  // False when the flag was not set within the limit.
  bool wait() {
    std::unique_lock<std::mutex> lock(iMutex);
    return iChanged.wait_for(lock, std::chrono::seconds(10), [this] { return iSet; });
  }

 private:
  std::mutex iMutex;
  std::condition_variable iChanged;
  bool iSet = false;
};

}  // namespace test
