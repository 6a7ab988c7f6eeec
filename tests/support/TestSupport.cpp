/*
 * Builds byte images for the tests and turns message trees into counts, text, names or bytes that
 * a test can compare. HeaderImage appends to one vector and returns itself, so chained calls lay
 * out fields in call order. parseAll and dumpTree both go through visitTree, so counting or
 * printing a tree also makes the lazy accessors produce it. RawRootParsers registers itself as a
 * factory and gives its parsers a reference to its own refresh counter, so it has to outlive them.
 */
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "ZynConverter.hpp"
#include "ZynSyntaxElement.hpp"

namespace test {

HeaderImage& HeaderImage::int32(std::int32_t value, std::int32_t encoding) {
  // Shifting the unsigned form keeps negative values well defined: -1 gives four 0xFF bytes in
  // either order.
  const std::uint32_t v = static_cast<std::uint32_t>(value);
  const bool little = (encoding & 0xF) == 2;
  for (int i = 0; i < 4; ++i) {
    // For 0x01020304, little-endian shifts of 0, 8, 16, 24 append 04 03 02 01; the other branch
    // shifts 24, 16, 8, 0 and appends 01 02 03 04.
    const int shift = little ? 8 * i : 8 * (3 - i);
    iBytes.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return *this;
}

HeaderImage& HeaderImage::text(const ZynString& text, std::int32_t width, std::int32_t ccsid,
                               char16_t pad) {
  // Sized before the conversion, so the image grows by exactly width bytes however long the text
  // is. A negative width would become a huge size in the cast.
  std::vector<std::uint8_t> field(static_cast<std::size_t>(width), 0);
  ZynConverter::setCodepage(ccsid, 0)->fromUnicodeAtMost(field.data(), width, text, true, pad);
  iBytes.insert(iBytes.end(), field.begin(), field.end());
  return *this;
}

HeaderImage& HeaderImage::bytes(const std::vector<std::uint8_t>& bytes) {
  iBytes.insert(iBytes.end(), bytes.begin(), bytes.end());
  return *this;
}

HeaderImage& HeaderImage::fill(std::int32_t count, std::uint8_t byte) {
  iBytes.insert(iBytes.end(), static_cast<std::size_t>(count), byte);
  return *this;
}

// Counts element itself, so a leaf gives 1. The element must not be null, because the walk
// dereferences it.
int parseAll(ZynSyntaxElement* element) {
  int count = 0;
  visitTree(element, [&](ZynSyntaxElement*, int) { ++count; });
  return count;
}

std::string dumpTree(ZynSyntaxElement* element) {
  std::string out;
  visitTree(element, [&](ZynSyntaxElement* e, int depth) {
    char type[16];
    std::snprintf(type, sizeof type, "%08x", e->typeWithoutFlags());
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += e->name().toUtf8();
    out += " [";
    out += type;
    out += "]";
    const ZynValue value = e->value();
    // An element without a value ends after its type word. One whose value has a kind but is not
    // valid prints the kind and "null", which keeps the two apart in a dump.
    if (value.kind() != ZynValue::None) {
      out += " ";
      out += ZynValue::kindName(value.kind());
      out += value.isValid() ? "=" + value.valueAsCharacter().toUtf8() : " null";
    }
    out += "\n";
  });
  return out;
}

std::vector<std::uint8_t> writeBranch(ZynParser& parser, int encoding, int ccsid) {
  ZynWriteBuffer buffer;
  ZynMessageOptions options;
  const int written =
      parser.refreshBitStreamFromElements(options, buffer, parser.rootElement(), encoding, ccsid);
  // A mismatch is reported but the bytes are still returned; a fatal ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_EQ(static_cast<std::uint32_t>(written), buffer.length());
  return bytesOf(buffer.view());
}

std::vector<std::string> childNames(ZynSyntaxElement* element) {
  std::vector<std::string> names;
  for (ZynSyntaxElement* child = element->firstChild(); child; child = child->nextSibling())
    names.push_back(child->name().toUtf8());
  return names;
}

// Returns copies, so they stay usable after a ScopedLogLevel has cleared the log at its end.
std::vector<ZynLogRecord> recordsOf(std::uint32_t number) {
  std::vector<ZynLogRecord> out;
  for (auto& record : ZynLog::records())
    if (record.number == number) out.push_back(record);
  return out;
}

namespace {

// Writes back the bytes saved by its latest refresh and does not look at the tree, so changes made
// to the elements do not reach the output.
class RawRootParser : public ZynParser {
 public:
  RawRootParser(ZynMessageGroup* group, const ZynString& className, int& refreshes)
      : ZynParser(group, sizeof(ZynSyntaxElement)), iClassName(className), iRefreshes(refreshes) {}
  void initializeInner() override {
    ZynParser::initializeInner();
    // The root has to exist before a refresh, since add() attaches its elements to rootElement().
    ZynSyntaxElement* root = createElement();
    root->parserSetType(ZynSyntaxElement::NameType);
    root->parserSetName(iClassName);
    setRootElement(root);
  }
  int refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                   const ZynMessageOptions& options, const ZynBuffer& buffer,
                                   int encoding, int ccsid) override {
    ZynParser::refreshElementsFromBitStream(defaults, options, buffer, encoding, ccsid);
    ++iRefreshes;
    iBytes.assign(buffer.data(), buffer.data() + buffer.length());
    add(u"length", static_cast<long long>(buffer.length()));
    // The length is tested first because an empty buffer has no byte 0 to read.
    add(u"first", buffer.length() ? static_cast<long long>(buffer[0]) : -1);
    add(u"defaults", defaults ? 1LL : 0LL);
    return static_cast<int>(buffer.length());
  }
  int refreshBitStreamFromElements(const ZynMessageOptions&, ZynWriteBuffer& buffer,
                                   ZynSyntaxElement*, int, int) override {
    buffer.append(iBytes.data(), static_cast<std::uint32_t>(iBytes.size()));
    return static_cast<int>(iBytes.size());
  }
  const ZynString& parserGroupName() const override { return iClassName; }
  const ZynString& parserDomainName() const override { return iClassName; }
  const ZynString& parserClass() const override { return iClassName; }

 private:
  void add(const char16_t* name, long long value) {
    ZynSyntaxElement* e = createElement();
    e->parserSetType(ZynSyntaxElement::NameValueType);
    rootElement()->parserAttachAsLastChild(e);
    e->parserSetName(ZynString(name));
    e->setActualValue(value);
  }

  ZynString iClassName;
  // Refers to the factory's public counter, so a test can read the total there without reaching a
  // parser.
  int& iRefreshes;
  std::vector<std::uint8_t> iBytes;
};

}  // namespace

RawRootParsers::RawRootParsers(const char16_t* className) : iClassName(className) {
  ZynParserManager::parserManager().registerFactory(this);
}

RawRootParsers::~RawRootParsers() {
  // The manager was given the address of this object, so it is withdrawn before the object goes
  // away.
  ZynParserManager::parserManager().unregisterFactory(this);
}

void RawRootParsers::reportAllClasses(std::vector<ZynString>& classes, void*) {
  classes.push_back(iClassName);
}

// Ignores the requested class name and uses the factory's own. The parser comes from new and is
// not kept here, so releasing it is up to the receiver.
ZynParser* RawRootParsers::createMessage(const ZynString&, ZynMessageGroup* group) {
  return new RawRootParser(group, iClassName, refreshes);
}

}  // namespace test
