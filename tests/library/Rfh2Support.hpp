// The RFH2 parser's test helpers: a parser over bytes it holds, the mark-up of what it parsed,
// the failures it reports and trees built by hand below its root, as a flow builds them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LibrarySupport.hpp"
#include "Rfh2Image.hpp"
#include "ZynException.hpp"
#include "ZynHostParsers.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxRfh2Parser.hpp"

namespace rfh2test {

using Bytes = std::vector<std::uint8_t>;
using Element = ZynSyntaxElement;
using test::Rfh2Image;
namespace K = ZynVxConstants;
namespace M = ZynVxrfh2Messages;

inline ZynMessageOptions folderModeOptions() {
  ZynMessageOptions options;
  options.iWords[2] = 0x10000;
  return options;
}

// One parser on its own message group over bytes it holds (exactly those bytes, so that a read
// past them is a read past the vector under the sanitizers).
struct Rfh2 {
  Rfh2() { parser.initialize(); }
  int refresh(const Bytes& bytes, int encoding = 546, int ccsid = 1208, bool folderMode = false) {
    held.push_back(std::make_unique<Bytes>(bytes));
    held.back()->shrink_to_fit();
    return parser.refreshElementsFromBitStream(
        nullptr, folderMode ? folderModeOptions() : ZynMessageOptions(),
        ZynBuffer(held.back()->data(), static_cast<std::uint32_t>(held.back()->size())), encoding,
        ccsid);
  }
  Element* root() { return parser.rootElement(); }
  Bytes write(int encoding = 546, int ccsid = 1208, bool folderMode = false) {
    ZynWriteBuffer out;
    parser.refreshBitStreamFromElements(folderMode ? folderModeOptions() : ZynMessageOptions(), out,
                                        root(), encoding, ccsid);
    return test::bytesOf(out.view());
  }

  ZynMessageGroup group;
  ZynVxrfh2Parser parser{&group};
  std::vector<std::unique_ptr<Bytes>> held;
};

// The mark-up of a subtree: a tag as <name>children</>, an attribute as @name="value" and a
// text as 'value'; through the lazy accessors, or only the links already made. A name whose
// hash is not the name's own (which the searches by hash rely on) shows a '#' first.
inline void markup(Element* e, bool lazy, std::string& out) {
  const std::uint32_t kind = e->typeWithoutFlags() & Element::NameValueType;
  if (kind != Element::ValueType && e->nameHash() != e->name().hash()) out += "#";
  if (kind == Element::NameValueType) {
    out += "@" + e->name().toUtf8() + "=\"" + e->actualValue().valueAsCharacter().toUtf8() + "\"";
    return;
  }
  if (kind == Element::ValueType) {
    out += "'" + e->actualValue().valueAsCharacter().toUtf8() + "'";
    return;
  }
  out += "<" + e->name().toUtf8() + ">";
  for (Element* c = lazy ? e->firstChild() : e->firstChildRaw(); c;
       c = lazy ? c->nextSibling() : c->nextSiblingRaw())
    markup(c, lazy, out);
  out += "</>";
}

// The folder elements below the root (after the six fixed fields outside folder mode).
inline std::string folders(Element* root, bool lazy, int skip = 6) {
  std::string out;
  int n = 0;
  for (Element* c = lazy ? root->firstChild() : root->firstChildRaw(); c;
       c = lazy ? c->nextSibling() : c->nextSiblingRaw())
    if (n++ >= skip) markup(c, lazy, out);
  return out;
}

// The innermost exception of a chain as "number:insert|insert...".
inline std::string innermost(const ZynException& e) {
  const ZynException* at = &e;
  while (at->nested()) at = at->nested();
  std::string out = std::to_string(zynCatalogueNumber(at->number())) + ":";
  for (std::size_t i = 0; i < at->inserts().size(); ++i)
    out += (i ? "|" : "") + at->inserts()[i].text;
  return out;
}

// The folders of a header parsed through parseLastChild, or through a walk of the lazy
// accessors; "!" and the innermost failure when the parse fails.
inline std::string parsed(const Bytes& header, bool lazy, int encoding = 546) {
  Rfh2 p;
  p.refresh(header, encoding);
  try {
    if (lazy) return folders(p.root(), true);
    p.root()->lastChild();
    return folders(p.root(), false);
  } catch (const ZynException& e) {
    return "!" + innermost(e);
  }
}

inline Element* tagNamed(Element* parent, const char16_t* name) {
  return parent->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(name));
}

// The branch of a header, or of a folder-mode bit stream, through the lazy accessors.
inline std::string branch(Element* root, bool folderMode, bool lazy) {
  if (!folderMode) return folders(root, lazy);
  std::string out;
  markup(root, lazy, out);
  return out;
}

// Trees built by hand below a parser's root, the way a flow builds them.
inline Element* add(Element* parent, std::uint32_t type, const char16_t* name = nullptr) {
  Element* e = parent->createLastChild();
  e->setType(type);
  if (name) e->setName(ZynString(name));
  return e;
}
inline Element* tag(Element* parent, const char16_t* name) {
  return add(parent, Element::NameType, name);
}
inline Element* attribute(Element* parent, const char16_t* name, const ZynValue& value) {
  Element* e = add(parent, Element::NameValueType, name);
  e->setValue(value);
  return e;
}
inline Element* text(Element* parent, const ZynValue& value) {
  Element* e = add(parent, 0);
  e->setValue(value);
  return e;
}
inline Element* field(Element* root, const ZynConstText& name, const ZynValue& value) {
  Element* e = add(root, Element::NameValueType);
  e->setName(name);
  e->setValue(value);
  return e;
}

}  // namespace rfh2test
