// What the fuzz targets and their seed writer share: the selector byte that picks a header
// target's encoding and coded character set, the full-parse walk, the change mark of a rebuild,
// the check that a rebuild is stable and the edit part-way through a parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TreeWalk.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynParser.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynVxConstants.hpp"

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

// A header target's first input byte: encoding kEncodings[byte % 4], coded character set
// kCcsids[(byte >> 2) % 5].
constexpr int kEncodings[] = {546, 273, 785, 0};
constexpr int kCcsids[] = {1208, 819, 500, 37, 1200};
constexpr int kEncodingCount = sizeof kEncodings / sizeof kEncodings[0];
constexpr int kCcsidCount = sizeof kCcsids / sizeof kCcsids[0];

struct Coding {
  int encoding;
  int ccsid;
};

inline Coding codingOf(std::uint8_t selector) {
  return {kEncodings[selector % kEncodingCount], kCcsids[(selector >> 2) % kCcsidCount]};
}

// The selector byte of a coding; -1 when the targets cannot be given it.
inline int selectorOf(Coding coding) {
  for (int e = 0; e < kEncodingCount; ++e)
    for (int c = 0; c < kCcsidCount; ++c)
      if (kEncodings[e] == coding.encoding && kCcsids[c] == coding.ccsid) return c * 4 + e;
  return -1;
}

// The whole tree below element through the lazy accessors, at any depth.
inline void walk(ZynSyntaxElement* element) {
  test::visitTree(element, [](ZynSyntaxElement*, int) {});
}

// Every branch below a message root as changed, so that the next write rebuilds each from its
// tree instead of copying the bytes it was read from.
inline void markBranchesChanged(ZynSyntaxElement* root) {
  for (ZynSyntaxElement* branch = root->firstChild(); branch; branch = branch->nextSibling())
    if (branch->parser()) branch->parser()->setChanged();
}

// The command format writes its strings in the host's default code page, whatever the code page
// it is written in: its header target makes the coding's code page the host's default, as a
// queue manager of that code page would.
inline bool writesTextInHostCodePage(const ZynString& className) {
  return className.view() == ZynVxConstants::VxpcfParser::parserClassName.view();
}

// Whether a branch, written again in the coding it was read in, reads back as written. Two
// parsers promise it only for some codings: the command format's strings come back only when
// they were read in the host's default code page, the one they are written in; and the version
// 1 rules-and-formatting header's option text ends at its first zero byte, so a code page whose
// characters hold zero bytes (UTF-16) cannot carry it.
inline bool rebuildReadsBack(const ZynParser& parser) {
  const ZynString& className = parser.parserClass();
  const int ccsid = parser.codedCharSetId();
  try {
    if (writesTextInHostCodePage(className))
      return ZynConverter::setCodepage(ccsid, 0)->icuName() ==
             ZynConverter::setCodepage(ZynParser::iDefaultCcsid.load(), 0)->icuName();
    if (className.view() == ZynVxConstants::VxrfhParser::parserClassName.view())
      return ZynConverter::setCodepage(ccsid, 0)->fromUnicode(ZynString(u"a")).find('\0') ==
             std::string::npos;
  } catch (const ZynConversionException&) {
    return false;
  }
  return true;
}

// Whether every branch below a message root reads back as written (rebuildReadsBack).
inline bool branchesReadBack(ZynSyntaxElement* root) {
  for (ZynSyntaxElement* branch = root->firstChildRaw(); branch; branch = branch->nextSiblingRaw())
    if (branch->parser() && !rebuildReadsBack(*branch->parser())) return false;
  return true;
}

// A copy of exactly the given bytes in memory of its own, so that reading past them is caught.
class ExactCopy {
 public:
  ExactCopy(const std::uint8_t* data, std::size_t size)
      : iBytes(static_cast<std::uint8_t*>(std::malloc(size ? size : 1))), iSize(size) {
    if (size) std::memcpy(iBytes, data, size);
  }
  explicit ExactCopy(const Bytes& bytes) : ExactCopy(bytes.data(), bytes.size()) {}
  ~ExactCopy() { std::free(iBytes); }
  ExactCopy(const ExactCopy&) = delete;
  ExactCopy& operator=(const ExactCopy&) = delete;

  std::uint8_t* data() const { return iBytes; }
  std::size_t size() const { return iSize; }
  ZynBuffer buffer() const { return ZynBuffer(iBytes, static_cast<std::uint32_t>(iSize)); }

 private:
  std::uint8_t* iBytes;
  std::size_t iSize;
};

inline Bytes bytesOf(const ZynBuffer& buffer) {
  return Bytes(buffer.data(), buffer.data() + buffer.length());
}

// A new, initialised parser of the target's class on the group.
using MakeParser = std::unique_ptr<ZynParser> (*)(ZynMessageGroup& group);

// The branch written as it stands: copied while unchanged, built from its tree once anything of
// it changed (an edit marks that itself); none when the writer refuses a value.
inline std::optional<Bytes> write(ZynParser& parser, const ZynMessageOptions& options,
                                  Coding coding) {
  try {
    ZynWriteBuffer out;
    const int written = parser.refreshBitStreamFromElements(options, out, parser.rootElement(),
                                                            coding.encoding, coding.ccsid);
    if (written < 0 || static_cast<std::uint32_t>(written) != out.length()) std::abort();
    return bytesOf(out.view());
  } catch (const ZynRecoverableException&) {
    return std::nullopt;
  }
}

// The branch written from its tree, marked changed; none when the writer refuses a value.
inline std::optional<Bytes> rebuild(ZynParser& parser, const ZynMessageOptions& options,
                                    Coding coding) {
  parser.setChanged();
  return write(parser, options, coding);
}

// A rebuild read by a fresh parser, fully parsed and rebuilt. What the writer wrote, its own
// reader must take whole.
inline std::optional<Bytes> readAndRebuild(MakeParser make, const Bytes& rebuilt,
                                           const ZynMessageOptions& options, Coding coding) {
  const ExactCopy bytes(rebuilt);
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> parser = make(group);
  try {
    const int taken = parser->refreshElementsFromBitStream(nullptr, options, bytes.buffer(),
                                                           coding.encoding, coding.ccsid);
    if (taken < 0 || static_cast<std::size_t>(taken) != bytes.size()) std::abort();
    walk(parser->rootElement());
  } catch (const ZynRecoverableException&) {
    std::abort();
  }
  return rebuild(*parser, options, coding);
}

// An edit a flow makes part-way through a parse: a tag reached level by level, the parse
// stopping inside it (as a search stops where it finds its tag), detached or renamed, then the
// parse completed and the branch written.
struct PartWayEdit {
  std::vector<std::size_t> path;  // the tag's position among the tags of each level, from the top
  bool rename = false;            // renamed; otherwise detached
  bool traced = false;            // the parse one step at a time (trace on) or in folder runs
  int goOn = 0;                   // 0 write at once, 1 parse to the end first, 2 add a child first
};

// The name a renamed tag is given.
inline const ZynString& renamedName() {
  static const ZynString name(u"renamed");
  return name;
}

// The edit a choice byte picks among the tags below from made so far (only the links made): up
// to three levels deep, the tag of each level by the byte's low bits, rename or detach by its
// second bit, then how to go on and trace by its high ones (on for a quarter of the bytes: it
// costs a parse many times over).
inline PartWayEdit chooseEdit(ZynSyntaxElement* from, std::uint8_t choice) {
  PartWayEdit edit;
  edit.rename = (choice & 0x02) != 0;
  edit.traced = (choice & 0xC0) == 0xC0;
  edit.goOn = (choice >> 4) % 3;
  const int depth = 1 + choice % 3;
  for (int level = 0; level < depth; ++level) {
    std::vector<ZynSyntaxElement*> tags;
    for (ZynSyntaxElement* c = from->firstChildRaw(); c; c = c->nextSiblingRaw())
      if (c->typeWithoutFlags() == ZynSyntaxElement::NameType) tags.push_back(c);
    if (tags.empty()) break;
    const std::size_t position = ((choice >> 2) + level) % tags.size();
    edit.path.push_back(position);
    from = tags[position];
  }
  return edit;
}

// The tag at the end of the path, reached by the positions it was chosen by through the lazy
// accessors, as a flow walks to it: each level's tags before it are read whole, the tag itself
// is left half-read. Null when a level has fewer tags, which a tree the path was chosen in does
// not.
inline ZynSyntaxElement* findTags(ZynSyntaxElement* from, const std::vector<std::size_t>& path) {
  for (const std::size_t position : path) {
    std::size_t seen = 0;
    ZynSyntaxElement* tag = from->firstChild();
    for (; tag; tag = tag->nextSibling())
      if (tag->typeWithoutFlags() == ZynSyntaxElement::NameType && seen++ == position) break;
    if (!tag) return nullptr;
    from = tag;
  }
  return from;
}

// Detaches or renames the tag, as the edit says.
inline void applyEdit(ZynSyntaxElement* tag, const PartWayEdit& edit) {
  if (edit.rename) {
    tag->setName(renamedName());
  } else {
    tag->detach();
    if (tag->parent()) std::abort();
  }
}

// Makes the edit on the tag and goes on as it says, up to the write: branchRoot is the root of
// the tag's branch.
inline void editAndGoOn(ZynSyntaxElement* tag, const PartWayEdit& edit,
                        ZynSyntaxElement* branchRoot) {
  ZynSyntaxElement* parent = tag->parent();
  applyEdit(tag, edit);
  if (edit.goOn == 1) {
    branchRoot->lastChild();
  } else if (edit.goOn == 2) {
    ZynSyntaxElement* added = parent->createLastChild();
    added->setType(ZynSyntaxElement::NameType);
    added->setName(ZynString(u"added"));
  }
}

// The host's service trace on for a scope (or off), keeping few records.
class TraceLevel {
 public:
  explicit TraceLevel(bool on) : iPrevious(ZynLog::iEffectiveLogFilter.load()) {
    static const bool fewRecords = [] {
      ZynLog::setRecordLimit(64);
      return true;
    }();
    (void)fewRecords;
    ZynLog::iEffectiveLogFilter = on ? ZynLog::ServiceTraceLevel : 0;
  }
  ~TraceLevel() { ZynLog::iEffectiveLogFilter = iPrevious; }
  TraceLevel(const TraceLevel&) = delete;
  TraceLevel& operator=(const TraceLevel&) = delete;

 private:
  int iPrevious;
};

// A header rebuilt from its fully parsed tree must be stable: once the writer's fix-ups are in
// (the first rebuild), reading a rebuild and rebuilding it again gives the same bytes.
inline void checkRebuildStable(MakeParser make, ZynParser& parser, const ZynMessageOptions& options,
                               Coding coding) {
  const std::optional<Bytes> first = rebuild(parser, options, coding);
  if (!first) return;
  const std::optional<Bytes> second = readAndRebuild(make, *first, options, coding);
  if (!second) return;
  const std::optional<Bytes> third = readAndRebuild(make, *second, options, coding);
  if (third && *third != *second) std::abort();
}

}  // namespace fuzz
