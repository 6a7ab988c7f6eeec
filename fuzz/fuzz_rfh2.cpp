// Arbitrary bytes through the version 2 rules-and-formatting header parser, made by the factory:
// refresh, a lazy walk that reads every value, a full parse of the same bytes through
// parseLastChild, and the write of the unchanged header. The walk and the full parse must give
// the same tree, or fail alike; an unchanged header written as it was read must be the very bytes
// read, however much of it was parsed and read. A fully parsed header rebuilt from its tree (in
// the same mode, encoding and coded character set) must be taken whole by its own reader, and the
// rebuild of what that reads must be the very bytes of the first rebuild. A parser kept from
// input to input (reset when its message ends and renewed for the next, as a message group
// keeps it) must parse each input as a new one does. A tag detached or renamed part-way
// through the parse (the input's last byte picks which tag, which edit, with trace on or off,
// and how the flow goes on) must leave what the same edit of the whole tree leaves, and a
// rebuild that reads back. Under the sanitizers nothing may be read past the bit stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "FuzzSupport.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

std::unique_ptr<ZynParser> makeParser(ZynMessageGroup& group) {
  std::unique_ptr<ZynParser> parser(woxGetVXParserFactory()->createMessage(
      ZynString(ZynVxConstants::Vxrfh2Parser::parserClassName), &group));
  if (!parser) std::abort();
  parser->initialize();
  return parser;
}

// The subtree with the values of its value and name-value elements; through the lazy accessors
// (which read every element's value, a tag's computed one included) or the links already made.
// A value that does not decode shows as the number of its refusal.
void dump(ZynSyntaxElement* e, bool lazy, std::string& out) {
  out += e->name().toUtf8();
  out += '/' + std::to_string(e->typeWithoutFlags()) + '=';
  try {
    if (lazy) e->value();
    if (e->typeWithoutFlags() & ZynSyntaxElement::ValueType)
      out += e->actualValue().valueAsCharacter().toUtf8();
  } catch (const ZynRecoverableException& x) {
    out += "!" + std::to_string(x.number());
  }
  out += '{';
  for (ZynSyntaxElement* c = lazy ? e->firstChild() : e->firstChildRaw(); c;
       c = lazy ? c->nextSibling() : c->nextSiblingRaw())
    dump(c, lazy, out);
  out += '}';
}

struct Outcome {
  bool refused = false;
  std::string tree;             // what was built, up to a failure
  std::uint32_t failure = 0;    // the number of the parse's failure, 0 for none
  std::uint32_t innermost = 0;  // and of the first exception it wraps
};

// The parser kept from input to input, on a group of its own; never destroyed.
ZynParser& keptParser() {
  static ZynMessageGroup* const group = new ZynMessageGroup;
  static ZynParser* const parser = makeParser(*group).release();
  return *parser;
}

// Ends the kept parser's message as a group does when it keeps the parser.
struct EndsMessage {
  ZynParser* parser;
  ~EndsMessage() {
    if (parser) parser->reset(true);
  }
};

// With kept, through the kept parser renewed; otherwise through a new one.
Outcome parse(const fuzz::ExactCopy& bytes, const ZynMessageOptions& options, fuzz::Coding coding,
              bool lazy, bool kept = false) {
  Outcome outcome;
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> made;
  ZynParser* parser = nullptr;
  if (kept) {
    parser = &keptParser();
    parser->renew();
  } else {
    made = makeParser(group);
    parser = made.get();
  }
  const EndsMessage ends{kept ? parser : nullptr};
  int taken = 0;
  try {
    taken = parser->refreshElementsFromBitStream(nullptr, options, bytes.buffer(), coding.encoding,
                                                 coding.ccsid);
  } catch (const ZynRecoverableException&) {
    outcome.refused = true;
    return outcome;
  }
  if (taken < 0 || static_cast<std::size_t>(taken) > bytes.size()) std::abort();
  try {
    if (lazy) {
      std::string walked;
      dump(parser->rootElement(), true, walked);
    } else {
      parser->parseLastChild(parser->rootElement());
    }
  } catch (const ZynRecoverableException& x) {
    outcome.failure = x.number();
    const ZynException* at = &x;
    while (at->nested()) at = at->nested();
    outcome.innermost = at->number();
  }
  dump(parser->rootElement(), false, outcome.tree);
  if (!parser->isUnchanged()) std::abort();  // reading is no change
  try {
    ZynWriteBuffer out;
    const int written = parser->refreshBitStreamFromElements(options, out, parser->rootElement(),
                                                             coding.encoding, coding.ccsid);
    if (written != taken || static_cast<std::uint32_t>(written) != out.length() ||
        std::memcmp(out.data(), bytes.data(), out.length()) != 0)
      std::abort();
  } catch (const ZynRecoverableException&) {
    std::abort();  // an unchanged header is always copied
  }
  if (!lazy && outcome.failure == 0) {
    // The writer's output is what its reader reads back: rebuilt again, nothing moves.
    const std::optional<fuzz::Bytes> first = fuzz::rebuild(*parser, options, coding);
    if (first) {
      const std::optional<fuzz::Bytes> second =
          fuzz::readAndRebuild(makeParser, *first, options, coding);
      if (second && *second != *first) std::abort();
    }
  }
  return outcome;
}

// What an edit part-way through a parse leaves: the branch and the edited tag's subtree (only
// the links made; detached, or renamed in the branch) and the write, none where the write
// refuses a value; done is false when the refresh, the walk to the tag, the edit or the going on
// fails, found false when the tag is not there.
struct Edited {
  bool done = false;
  bool found = false;
  std::string tree;
  std::string tag;
  std::optional<fuzz::Bytes> written;
  bool operator==(const Edited& o) const {
    return done == o.done && found == o.found && tree == o.tree && tag == o.tag &&
           written == o.written;
  }
};

Edited editPartWay(const fuzz::ExactCopy& bytes, const ZynMessageOptions& options,
                   fuzz::Coding coding, const fuzz::PartWayEdit& edit, bool parseWholeFirst) {
  Edited edited;
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> parser = makeParser(group);
  const fuzz::TraceLevel trace(edit.traced);
  ZynSyntaxElement* root = parser->rootElement();
  ZynSyntaxElement* tag = nullptr;
  try {
    parser->refreshElementsFromBitStream(nullptr, options, bytes.buffer(), coding.encoding,
                                         coding.ccsid);
    if (parseWholeFirst) parser->parseLastChild(root);
    tag = fuzz::findTags(root, edit.path);
    if (tag) fuzz::editAndGoOn(tag, edit, root);
  } catch (const ZynRecoverableException&) {
    return edited;
  }
  edited.done = true;
  if (!tag) return edited;
  edited.found = true;
  // Written as the edit left it: nothing marks the branch changed by hand, a rename included.
  if (parser->isUnchanged()) std::abort();
  edited.written = fuzz::write(*parser, options, coding);
  dump(root, false, edited.tree);
  dump(tag, false, edited.tag);
  return edited;
}

// A tag detached or renamed part-way through the parse, then the parse completed and the branch
// written: nothing may break, and when the whole header parses, the result must be that of the
// same edit of the whole tree, and its rebuild must read back as written. The tag is chosen in
// the tree as far as it parses and reached again by its positions, so the part-way parse finds
// it wherever it builds the same tree.
void checkEditPartWay(const fuzz::ExactCopy& bytes, const ZynMessageOptions& options,
                      fuzz::Coding coding, std::uint8_t choice) {
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> reference = makeParser(group);
  bool parsesWhole = true;
  try {
    reference->refreshElementsFromBitStream(nullptr, options, bytes.buffer(), coding.encoding,
                                            coding.ccsid);
  } catch (const ZynRecoverableException&) {
    return;
  }
  try {
    reference->parseLastChild(reference->rootElement());
  } catch (const ZynRecoverableException&) {
    parsesWhole = false;
  }
  const fuzz::PartWayEdit edit = fuzz::chooseEdit(reference->rootElement(), choice);
  if (edit.path.empty()) return;
  const Edited partly = editPartWay(bytes, options, coding, edit, false);
  if (!parsesWhole) return;
  if (!partly.done || !(partly == editPartWay(bytes, options, coding, edit, true))) std::abort();
  if (partly.written) {
    const std::optional<fuzz::Bytes> again =
        fuzz::readAndRebuild(makeParser, *partly.written, options, coding);
    if (again && *again != *partly.written) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks folder mode (its top bit) and the encoding and coded character set; the
  // rest is the bit stream.
  const fuzz::Coding coding = fuzz::codingOf(data[0] & 0x7F);
  ZynMessageOptions options;
  if (data[0] & 0x80) options.iWords[2] = 0x10000;
  const fuzz::ExactCopy bytes(data + 1, size - 1);
  const Outcome walked = parse(bytes, options, coding, true);
  const Outcome full = parse(bytes, options, coding, false);
  const Outcome kept = parse(bytes, options, coding, false, true);
  for (const Outcome* other : {&walked, &kept})
    if (other->refused != full.refused || other->failure != full.failure ||
        other->innermost != full.innermost || other->tree != full.tree)
      std::abort();
  checkEditPartWay(bytes, options, coding, data[size - 1]);
  return 0;
}
