// Helpers of the library's tests: the library's parsers registered with the host, and
// descriptor images.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LayoutImage.hpp"
#include "TestSupport.hpp"
#include "VxApi.hpp"
#include "VxSupport.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynParser.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynVxParserFactory.hpp"

namespace test {

// A factory that makes nothing but reports one class (by default "VXSTR"), so the registry knows
// it, for a scope.
class KnownClass : public ZynParserFactory {
 public:
  explicit KnownClass(const char16_t* name = u"VXSTR") : iName(name) {
    ZynParserManager::parserManager().registerFactory(this);
  }
  ~KnownClass() override { ZynParserManager::parserManager().unregisterFactory(this); }
  KnownClass(const KnownClass&) = delete;
  KnownClass& operator=(const KnownClass&) = delete;
  void reportAllClasses(std::vector<ZynString>& classes, void*) override {
    classes.push_back(iName);
  }
  ZynParser* createMessage(const ZynString&, ZynMessageGroup*) override { return nullptr; }

 private:
  ZynString iName;
};

// Registers the library's factory with the host's registry for a scope.
class LibraryParsers {
 public:
  LibraryParsers() { ZynParserManager::parserManager().registerFactory(woxGetVXParserFactory()); }
  ~LibraryParsers() {
    ZynParserManager::parserManager().unregisterFactory(woxGetVXParserFactory());
  }
  LibraryParsers(const LibraryParsers&) = delete;
  LibraryParsers& operator=(const LibraryParsers&) = delete;
};

// Sets only the host's default coded character set (as a queue-manager connect would) for a
// scope.
struct DefaultCcsid : ParserDefaults {
  explicit DefaultCcsid(int ccsid) : ParserDefaults(ZynParser::iDefaultEncoding.load(), ccsid) {}
};

// One header parser on its own message group, refreshed from bytes it keeps (exactly the bytes
// given, so a read past them is a read past the vector).
template <class P>
class HeaderParser {
 public:
  HeaderParser() : parser(&group) { parser.initialize(); }
  // A new parser refreshed from bytes.
  static std::unique_ptr<HeaderParser> refreshedFrom(const std::vector<std::uint8_t>& bytes,
                                                     int encoding, int ccsid) {
    auto p = std::make_unique<HeaderParser>();
    p->refresh(bytes, encoding, ccsid);
    return p;
  }
  int refresh(const std::vector<std::uint8_t>& bytes, int encoding, int ccsid) {
    held = bytes;
    held.shrink_to_fit();
    return parser.refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(held.data(), static_cast<std::uint32_t>(held.size())), encoding, ccsid);
  }
  ZynSyntaxElement* root() { return parser.rootElement(); }
  ZynSyntaxElement* field(const ZynConstText& name) {
    return root()->firstChild(6, ZynSyntaxElement::NameValueType, ZynString(name));
  }
  std::vector<std::uint8_t> write(int encoding, int ccsid) {
    return writeBranch(parser, encoding, ccsid);
  }

  ZynMessageGroup group;
  P parser;
  std::vector<std::uint8_t> held;
};

// The fields most headers start with after their struct id, with the values of a test header
// unless it says otherwise: Version, StrucLength, Encoding, CodedCharSetId, Format and Flags.
struct StandardFields {
  StandardFields(std::int32_t version, std::int32_t strucLength, std::int32_t flags)
      : version(version), strucLength(strucLength), flags(flags) {}
  std::int32_t version;
  std::int32_t strucLength;
  std::int32_t encoding = 273;
  std::int32_t ccsid = 500;
  const char16_t* format = u"VXSTR";
  std::int32_t flags;
};

// The struct id and the standard fields of a header image, by hand: integers by the header
// encoding's byte order, texts in its ccsid, Format blank-padded.
inline HeaderImage standardStart(const char16_t* structId, const StandardFields& f,
                                 std::int32_t headerEncoding, std::int32_t ccsid) {
  HeaderImage h;
  h.text(ZynString(structId), 4, ccsid)
      .int32(f.version, headerEncoding)
      .int32(f.strucLength, headerEncoding)
      .int32(f.encoding, headerEncoding)
      .int32(f.ccsid, headerEncoding)
      .text(ZynString(f.format), 8, ccsid, u' ')
      .int32(f.flags, headerEncoding);
  return h;
}

// Text into a fixed-width text field of an interface structure that holds NULs, cut to its width.
template <std::size_t N>
void setText(char (&field)[N], const char* text) {
  std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// The default descriptor with some fields set.
inline VXMD descriptor(const char* format = "VXSTR   ", std::int32_t encoding = VXENC_NATIVE,
                       std::int32_t ccsid = 1208) {
  VXMD md = vxmdDefault();
  md.Encoding = encoding;
  md.CodedCharSetId = ccsid;
  setText(md.Format, format);
  md.Priority = 4;
  md.Persistence = VXPER_PERSISTENT;
  for (int i = 0; i < 24; ++i) md.MsgId[i] = static_cast<std::uint8_t>(i + 1);
  setText(md.ReplyToQ, "REPLY.Q");
  setText(md.PutApplName, "orders");
  setText(md.PutDate, "20021231");
  setText(md.PutTime, "12345678");
  return md;
}

inline std::vector<std::uint8_t> bytesOf(const VXMD& md) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&md);
  return std::vector<std::uint8_t>(p, p + sizeof md);
}

template <class... Parts>
std::vector<std::uint8_t> concat(std::vector<std::uint8_t> first, const Parts&... parts) {
  (first.insert(first.end(), parts.begin(), parts.end()), ...);
  return first;
}

// The first bytes of the descriptor's byte field (MsgId, CorrelId, AccountingToken, ...), up to
// its first zero; "" for a message without one.
inline std::string idFieldOf(const ZynMessageAssembly& assembly, const char16_t* field) {
  ZynSyntaxElement* md = assembly.message().rootElement()->firstChild(ZynSyntaxElement::CompareName,
                                                                      0, ZynString(u"VXMD"));
  ZynSyntaxElement* id =
      md ? md->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(field)) : nullptr;
  if (!id) return "";
  const std::vector<std::uint8_t> bytes = id->value().byteArrayValue();
  return vxtest::idName(bytes.data(), bytes.size());
}

// The first bytes of the message's MsgId, up to its first zero; "" for a message without one.
inline std::string msgIdOf(const ZynMessageAssembly& assembly) {
  return idFieldOf(assembly, u"MsgId");
}

// The message's BackoutCount as the flow sees it; -1 for a message without one.
inline std::int64_t backoutCountOf(const ZynMessageAssembly& assembly) {
  ZynSyntaxElement* md = assembly.message().rootElement()->firstChild(ZynSyntaxElement::CompareName,
                                                                      0, ZynString(u"VXMD"));
  ZynSyntaxElement* count =
      md ? md->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"BackoutCount")) : nullptr;
  return count ? count->value().integerValue() : -1;
}

}  // namespace test
