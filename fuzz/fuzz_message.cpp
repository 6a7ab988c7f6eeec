// Arbitrary bytes as a whole message: the root parser, a full parse, a write back. Untouched, the
// message must come back as it was; rebuilt with every branch marked changed, it must be stable:
// once the writers' fix-ups are in (the first rebuild), reading a rebuild and rebuilding it again
// gives the same bytes. A group kept from input to input, as a reader keeps one, must give what a
// fresh group gives, written back unread and written back after a full parse.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "FuzzSupport.hpp"
#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

using fuzz::Bytes;

// The message written with every branch rebuilt from its tree; none when a writer refuses a
// value.
std::optional<Bytes> rebuild(ZynMessage& message) {
  fuzz::markBranchesChanged(message.rootElement());
  try {
    return fuzz::bytesOf(message.refreshBitStreamFromElements());
  } catch (const ZynRecoverableException&) {
    return std::nullopt;
  }
}

// The whole tree read; false when the parsers refuse the bytes.
bool parseWhole(ZynMessage& message) {
  try {
    message.refreshElementsFromBitStream();
    fuzz::walk(message.rootElement());
    return true;
  } catch (const ZynRecoverableException&) {
    return false;
  }
}

// A rebuild read as a message, fully parsed and rebuilt. What the writers wrote, their readers
// must take.
std::optional<Bytes> readAndRebuild(const Bytes& rebuilt) {
  const fuzz::ExactCopy bytes(rebuilt);
  ZynMessageGroup group;
  ZynMessage message(&group, nullptr, ZynMessageOptions(), bytes.buffer(), ZynString(u"VxRoot"));
  if (!parseWhole(message)) std::abort();
  // A branch that does not promise to read back in the coding it came to be read in this time.
  if (!fuzz::branchesReadBack(message.rootElement())) return std::nullopt;
  return rebuild(message);
}

// What a group makes of the bytes: written back unread, or after a full parse; the failure
// number when the parsers refuse them.
std::pair<std::uint32_t, Bytes> readOn(ZynMessageGroup& group, const fuzz::ExactCopy& bytes,
                                       bool parse) {
  ZynMessage message(&group, nullptr, ZynMessageOptions(), bytes.buffer(), ZynString(u"VxRoot"));
  try {
    message.refreshElementsFromBitStream();
    if (parse) fuzz::walk(message.rootElement());
    return {0, fuzz::bytesOf(message.refreshBitStreamFromElements())};
  } catch (const ZynRecoverableException& e) {
    return {e.number(), Bytes()};
  }
}

// The same bytes through the group kept from input to input and through a fresh one.
void compareWithTheKeptGroup(const fuzz::ExactCopy& bytes) {
  static ZynMessageGroup* const kept = new ZynMessageGroup;  // lives as long as the process
  for (const bool parse : {false, true}) {
    ZynMessageGroup fresh;
    if (readOn(*kept, bytes, parse) != readOn(fresh, bytes, parse)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    ZynParserManager::parserManager().registerFactory(woxGetVXParserFactory());
    return true;
  }();
  (void)registered;
  const fuzz::ExactCopy bytes(data, size);
  compareWithTheKeptGroup(bytes);
  ZynMessageGroup group;
  ZynMessage message(&group, nullptr, ZynMessageOptions(), bytes.buffer(), ZynString(u"VxRoot"));
  if (!parseWhole(message)) return 0;
  try {
    const ZynBuffer out = message.refreshBitStreamFromElements();
    // Untouched, every header is copied through: the message comes back as it was.
    if (out.length() != size || std::memcmp(out.data(), bytes.data(), size) != 0) std::abort();
  } catch (const ZynRecoverableException&) {
  }
  if (!fuzz::branchesReadBack(message.rootElement())) return 0;
  const std::optional<Bytes> first = rebuild(message);
  if (!first) return 0;
  const std::optional<Bytes> second = readAndRebuild(*first);
  if (!second) return 0;
  const std::optional<Bytes> third = readAndRebuild(*second);
  if (third && *third != *second) std::abort();
  return 0;
}
