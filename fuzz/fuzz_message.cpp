// Arbitrary bytes as a whole message: the root parser, a full parse, a write back. Untouched, the
// message must come back as it was; rebuilt with every branch marked changed, it must be stable:
// once the writers' fix-ups are in (the first rebuild), reading a rebuild and rebuilding it again
// gives the same bytes. A group kept from input to input, as a reader keeps one, must give what a
// fresh group gives, written back unread and written back after a full parse. A tag of a version
// 2 rules-and-formatting header detached or renamed part-way through the parse must give the
// message that the same edit of the whole tree gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "FuzzSupport.hpp"
#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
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

// The first version 2 rules-and-formatting header below a message root, found by name; null
// when there is none.
ZynSyntaxElement* rfh2Header(ZynSyntaxElement* root) {
  return root->firstChild(ZynSyntaxElement::CompareType | ZynSyntaxElement::CompareName,
                          ZynSyntaxElement::NameType,
                          ZynString(ZynVxConstants::Vxrfh2Parser::rootElementName));
}

// The message written after the edit: the first version 2 rules-and-formatting header, a tag
// below it detached or renamed part-way through the parse, the flow going on as the edit says;
// none when the parse or a write fails or the header or tag is missing.
std::optional<Bytes> editPartWay(const fuzz::ExactCopy& bytes, const fuzz::PartWayEdit& edit,
                                 bool parseWholeFirst) {
  ZynMessageGroup group;
  ZynMessage message(&group, nullptr, ZynMessageOptions(), bytes.buffer(), ZynString(u"VxRoot"));
  const fuzz::TraceLevel trace(edit.traced);
  try {
    message.refreshElementsFromBitStream();
    if (parseWholeFirst) fuzz::walk(message.rootElement());
    ZynSyntaxElement* header = rfh2Header(message.rootElement());
    ZynSyntaxElement* tag = header ? fuzz::findTags(header, edit.path) : nullptr;
    if (!tag) return std::nullopt;
    fuzz::editAndGoOn(tag, edit, header);
    return fuzz::bytesOf(message.refreshBitStreamFromElements());
  } catch (const ZynRecoverableException&) {
    return std::nullopt;
  }
}

// A tag of the message's version 2 rules-and-formatting header detached or renamed part-way
// through the parse (the input's last byte picks which tag, which edit, and how the flow goes
// on), then the message written: nothing may break, and when the whole message parses, the
// message must be the one the same edit of the whole tree gives; when the edit leaves the chain
// as it was, it must read back whole and write back as it is.
void checkEditPartWay(const fuzz::ExactCopy& bytes, std::uint8_t choice) {
  ZynMessageGroup group;
  ZynMessage whole(&group, nullptr, ZynMessageOptions(), bytes.buffer(), ZynString(u"VxRoot"));
  if (!parseWhole(whole)) return;
  ZynSyntaxElement* header = rfh2Header(whole.rootElement());
  if (!header) return;
  const fuzz::PartWayEdit edit = fuzz::chooseEdit(header, choice);
  if (edit.path.empty()) return;
  const std::optional<Bytes> partly = editPartWay(bytes, edit, false);
  if (partly != editPartWay(bytes, edit, true)) std::abort();
  if (!partly) return;
  // Whether the edit leaves the next parser the header names as it was.
  ZynParser& parser = *header->parser();
  const ZynString next = parser.nextParserClassName();
  fuzz::applyEdit(fuzz::findTags(header, edit.path), edit);
  if (parser.nextParserClassName() != next) return;
  const fuzz::ExactCopy written(*partly);
  ZynMessageGroup again;
  ZynMessage read(&again, nullptr, ZynMessageOptions(), written.buffer(), ZynString(u"VxRoot"));
  if (!parseWhole(read)) std::abort();
  if (fuzz::bytesOf(read.refreshBitStreamFromElements()) != *partly) std::abort();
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
  if (size > 0) checkEditPartWay(bytes, data[size - 1]);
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
