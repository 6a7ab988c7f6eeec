// write_seeds DIR CLASS...: the seed corpora of the fuzz targets and their dictionary, written by
// the parsers themselves, so that the seeds pass the struct-id and length checks and the fuzzer
// starts at the fields.
//
//   DIR/fuzz_<class>/   valid headers of each CLASS, each behind the selector byte of the
//                       encoding and coded character set it is written in: both byte orders,
//                       ASCII-like and EBCDIC code pages, every version, several field values;
//                       a name/value header with option pairs, a command-format message with
//                       every parameter structure, a version 2 header with tags of one name
//                       followed by each byte that picks an edit part-way of the innermost
//   DIR/fuzz_message/   whole messages: a descriptor, then chains through every other CLASS,
//                       each header named by the Format of the one before it (one that names
//                       no next parser, the command format, last), then a body
//   DIR/headers.dict    struct ids and Format names in ASCII and EBCDIC, the integers the
//                       headers are told by, the option names and quotes of the name/value
//                       header
//
// Every seed is read back before it is written: a header must be taken whole and parse fully, a
// chain must parse into the branches it was built from. Anything else is an error (status 1).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FuzzSupport.hpp"
#include "Rfh2Image.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxCommon.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

using fuzz::Bytes;
using fuzz::Coding;
namespace K = ZynVxConstants;
namespace fs = std::filesystem;

// What a header target's seeds are written in: both byte orders, the encoding 0 the targets
// also pick, ASCII-like and EBCDIC code pages. (A UTF-16 struct id takes 8 bytes and is never
// read as one, so 1200 gets no seeds.)
const Coding kHeaderCodings[] = {
    {546, 1208}, {546, 819},  {546, 500}, {546, 37},  {273, 1208}, {273, 819}, {273, 500},
    {273, 37},   {785, 1208}, {785, 819}, {785, 500}, {785, 37},   {0, 1208},  {0, 500},
};

// The codings a header announces for the one after it, in turn; 0 and 0 mean "as this one".
const Coding kAnnounced[] = {{546, 1208}, {273, 500}, {785, 37}, {0, 0}, {546, 819}};
constexpr int kAnnouncedCount = sizeof kAnnounced / sizeof kAnnounced[0];

constexpr int kVariants = 3;

// The Format of character data, which names no parser: the end of a chain.
const ZynString& stringFormat() {
  static const ZynString text(u"VXSTR");
  return text;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "write_seeds: %s\n", what.c_str());
  std::exit(1);
}

std::string narrow(const ZynString& text) {
  return ZynConverter::unicodeToLocal(text);
}

std::string codingText(Coding coding) {
  return std::to_string(coding.encoding) + "-" + std::to_string(coding.ccsid);
}

bool endsWith(const ZynString& text, std::u16string_view end) {
  const std::u16string_view view = text.view();
  return view.size() >= end.size() && view.substr(view.size() - end.size()) == end;
}

std::unique_ptr<ZynParser> makeParser(const ZynString& className, ZynMessageGroup& group) {
  std::unique_ptr<ZynParser> parser(woxGetVXParserFactory()->createMessage(className, &group));
  if (!parser) fail("no parser of class " + narrow(className));
  parser->initialize();
  return parser;
}

Bytes write(ZynParser& parser, Coding coding) {
  ZynWriteBuffer out;
  parser.refreshBitStreamFromElements(ZynMessageOptions(), out, parser.rootElement(),
                                      coding.encoding, coding.ccsid);
  return fuzz::bytesOf(out.view());
}

// A parser refreshed from bytes it must take whole and parsed fully; the bytes live as long.
struct ReadBack {
  ReadBack(const ZynString& className, const Bytes& written, Coding coding)
      : bytes(written), parser(makeParser(className, group)) {
    const int taken = parser->refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())), coding.encoding,
        coding.ccsid);
    if (taken != static_cast<int>(bytes.size()))
      fail(narrow(className) + " took " + std::to_string(taken) + " of the " +
           std::to_string(bytes.size()) + " bytes it wrote in " + codingText(coding));
    fuzz::walk(parser->rootElement());
  }
  Bytes bytes;
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> parser;
};

// What a header's fields are set to before it is written.
struct Values {
  ZynString format;      // a class name for the next header, or a Format that names none
  Coding announced;      // Encoding and CodedCharSetId
  int version;           // 0 keeps the parser's default
  int variant;           // picks the other fields' values
  bool inChain = false;  // no option that would hand the rest of the message to another parser
};

ZynValue valueFor(ZynSyntaxElement* field, int index, const Values& values) {
  static const char16_t* const kTexts[kVariants] = {u"T", u"ORDERS.QUEUE.NAME.012345", u""};
  static const char16_t* const kDates[kVariants] = {u"20261218", u"19991231", u"        "};
  static const char16_t* const kTimes[kVariants] = {u"09301525", u"23595999", u"        "};
  const ZynString& name = field->name();
  const ZynValue current = field->value();
  switch (current.kind()) {
    case ZynValue::Integer:
      if (name.view() == K::CommonVxFields::encoding.view())
        return ZynValue(values.announced.encoding);
      if (name.view() == K::CommonVxFields::codedCharSetId.view())
        return ZynValue(values.announced.ccsid);
      if (name.view() == K::VxmdParser::version.view())
        return values.version ? ZynValue(values.version) : current;
      return ZynValue(10 + index * (values.variant + 1));
    case ZynValue::Character: {
      if (name.view() == K::CommonVxFields::format.view()) return ZynValue(values.format);
      if (endsWith(name, u"Date")) return ZynValue(kDates[values.variant]);
      if (endsWith(name, u"Time")) return ZynValue(kTimes[values.variant]);
      std::u16string text = kTexts[values.variant];
      if (values.variant == 0) text += static_cast<char16_t>(u'a' + index % 26);
      return ZynValue(ZynString(text));
    }
    case ZynValue::ByteArray: {
      Bytes bytes(static_cast<std::size_t>(current.byteArrayLength()));
      for (std::size_t b = 0; b < bytes.size(); ++b)
        bytes[b] = static_cast<std::uint8_t>(index * 16 + static_cast<int>(b) + values.variant);
      return ZynValue(ZynByteArray(bytes));
    }
    default:
      return current;  // taken from elsewhere than the header (the message context)
  }
}

ZynSyntaxElement* addChild(ZynSyntaxElement* parent, const char16_t* name, const ZynValue& value) {
  ZynSyntaxElement* child = parent->createLastChild();
  child->setType(ZynSyntaxElement::NameValueType);
  child->setName(ZynString(name));
  child->setValue(value);
  return child;
}

// The option pairs of a version 1 rules-and-formatting header: topics, tokens the writer quotes,
// and the options that route a message to another firm's parser.
void addOptions(ZynSyntaxElement* root, const Values& values) {
  switch (values.variant) {
    case 0:
      addChild(root, u"VXPSTopic", ZynValue(u"orders/new"));
      addChild(root, u"VXPSTopic", ZynValue(u"orders/all"));
      addChild(root, u"priority", ZynValue(u"high"));
      break;
    case 1:
      addChild(root, u"ship to", ZynValue(u"say \"hi\""));
      addChild(root, u"", ZynValue(u""));
      addChild(root, u"tab\tkey", ZynValue(u" lead and trail "));
      break;
    default:
      if (values.inChain) break;
      addChild(root, u"OPT_APP_GRP", ZynValue(u"NEONMSG"));
      addChild(root, u"OPT_MSG_TYPE", ZynValue(u"order"));
      break;
  }
}

// The parameters of a command-format message, every structure among the variants.
void addParameters(ZynSyntaxElement* root, const Values& values) {
  const auto parameter = [&](const char16_t* name, std::int32_t id,
                             std::initializer_list<ZynValue> children) {
    ZynSyntaxElement* p = addChild(root, name, ZynValue(id));
    for (const ZynValue& v : children) p->createLastChild()->setValue(v);
  };
  switch (values.variant) {
    case 0:
      parameter(u"Parameter", 2016, {ZynValue(u"ORDERS.IN")});
      parameter(u"Parameter", 3, {ZynValue(42)});
      break;
    case 1:
      parameter(u"ParameterList", 1002, {ZynValue(1), ZynValue(-1), ZynValue(5000)});
      parameter(u"ParameterList", 3001, {ZynValue(u"REPLY.Q"), ZynValue(u"DLQ"), ZynValue(u"")});
      break;
    default:
      parameter(u"Parameter", 2017, {ZynValue(u"")});
      parameter(u"ParameterList", 3002, {ZynValue(u""), ZynValue(u"")});
      break;
  }
}

// The host's default code page for a scope.
class HostCodePage {
 public:
  explicit HostCodePage(int ccsid) : iPrevious(ZynParser::iDefaultCcsid.exchange(ccsid)) {}
  ~HostCodePage() { ZynParser::iDefaultCcsid = iPrevious; }
  HostCodePage(const HostCodePage&) = delete;
  HostCodePage& operator=(const HostCodePage&) = delete;

 private:
  int iPrevious;
};

// The header the parser of className writes in coding for a branch that holds values: its
// default image read back, its fields set and its variable part added, the branch written
// again. Empty when the parser refuses the values.
Bytes writeHeader(const ZynString& className, Coding coding, const Values& values) {
  // Strings the command format writes in the host's code page are to be read in coding.
  const HostCodePage hostCodePage(
      fuzz::writesTextInHostCodePage(className) ? coding.ccsid : ZynParser::iDefaultCcsid.load());
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> fresh = makeParser(className, group);
  ReadBack image(className, write(*fresh, coding), coding);
  int index = 0;
  ZynSyntaxElement* root = image.parser->rootElement();
  for (ZynSyntaxElement* field = root->firstChild(); field; field = field->nextSibling())
    field->setValue(valueFor(field, index++, values));
  if (className.view() == K::VxrfhParser::parserClassName.view()) addOptions(root, values);
  if (className.view() == K::VxpcfParser::parserClassName.view()) addParameters(root, values);
  Bytes written;
  try {
    written = write(*image.parser, coding);
  } catch (const ZynRecoverableException&) {
    return Bytes();
  }
  ReadBack check(className, written, coding);
  return written;
}

// A value the parser refuses to write (another version, say) gives way to the parser's default.
Bytes writeHeaderOrDefault(const ZynString& className, Coding coding, Values values) {
  Bytes written = writeHeader(className, coding, values);
  if (written.empty()) {
    values.version = 0;
    written = writeHeader(className, coding, values);
  }
  if (written.empty())
    fail(narrow(className) + " refused its seed values in " + codingText(coding));
  return written;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path.string());
}

std::string lower(const ZynString& className) {
  std::string name = narrow(className);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// The libFuzzer dictionary: one entry per distinct token.
class Dictionary {
 public:
  void add(const Bytes& token) {
    if (!token.empty()) iTokens.insert(token);
  }
  void addText(const ZynString& text, int ccsid) {
    const std::string bytes = ZynConverter::setCodepage(ccsid, 0)->fromUnicode(text);
    add(Bytes(bytes.begin(), bytes.end()));
  }
  // An integer in both byte orders.
  void addInteger(std::int32_t value) {
    for (int encoding : {546, 273}) {
      Bytes bytes(4);
      zynVxWriteInt32(bytes.data(), value, encoding);
      add(bytes);
    }
  }
  void write(const fs::path& path) const {
    std::string text;
    int n = 0;
    for (const Bytes& token : iTokens) {
      text += "token" + std::to_string(n++) + "=\"";
      for (std::uint8_t byte : token) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        text += hex;
      }
      text += "\"\n";
    }
    writeFile(path, Bytes(text.begin(), text.end()));
  }

 private:
  std::set<Bytes> iTokens;
};

// A Format field's text: the name blank-padded to eight characters.
ZynString formatText(const ZynString& name) {
  std::u16string text(name.view());
  text.resize(8, u' ');
  return ZynString(text);
}

// Seeds of one header target: every coding, version and variant.
void writeHeaderSeeds(const fs::path& dir, const ZynString& className,
                      const std::vector<ZynString>& classes, Dictionary& dictionary) {
  fs::create_directories(dir);
  int count = 0;
  for (const Coding& coding : kHeaderCodings) {
    const int selector = fuzz::selectorOf(coding);
    if (selector < 0) fail("no selector for " + codingText(coding));
    {
      // The struct id as the default image has it in this code page.
      ZynMessageGroup group;
      const Bytes image = write(*makeParser(className, group), coding);
      dictionary.add(Bytes(image.begin(), image.begin() + std::min<std::size_t>(4, image.size())));
    }
    for (int version = 1; version <= 2; ++version) {
      for (int variant = 0; variant < kVariants; ++variant) {
        const ZynString& next = variant == 1
                                    ? classes[static_cast<std::size_t>(count) % classes.size()]
                                : variant == 0 ? stringFormat()
                                               : ZynString(u"");
        const Values values{next, kAnnounced[(count + variant) % kAnnouncedCount], version,
                            variant};
        Bytes seed = writeHeaderOrDefault(className, coding, values);
        dictionary.addInteger(static_cast<std::int32_t>(seed.size()));
        seed.insert(seed.begin(), static_cast<std::uint8_t>(selector));
        writeFile(dir / (codingText(coding) + "-v" + std::to_string(version) + "-" +
                         std::to_string(variant)),
                  seed);
        ++count;
      }
    }
  }
}

// Seeds of the RFH2 target for the edits part-way that reach a tag whose siblings share its name:
// a header whose folder holds two tags of one name, the second holding a third, followed by the
// byte that picks the edit, one seed for each edit, way of going on and trace that reaches the
// third (a walk by name would take the first and find nothing inside it).
void writeSameNameSeeds(const fs::path& dir) {
  const Coding coding{546, 1208};
  const Bytes header = test::Rfh2Image(coding.encoding, coding.ccsid)
                           .folder(u"<usr><n></n><n><n></n></n></usr>")
                           .bytes();
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> parser =
      makeParser(ZynString(K::Vxrfh2Parser::parserClassName), group);
  parser->refreshElementsFromBitStream(
      nullptr, ZynMessageOptions(),
      ZynBuffer(header.data(), static_cast<std::uint32_t>(header.size())), coding.encoding,
      coding.ccsid);
  parser->parseLastChild(parser->rootElement());
  const std::vector<std::size_t> third{0, 1, 0};
  std::set<std::tuple<bool, int, bool>> edits;
  for (int choice = 0; choice < 256; ++choice) {
    const fuzz::PartWayEdit edit =
        fuzz::chooseEdit(parser->rootElement(), static_cast<std::uint8_t>(choice));
    if (edit.path != third || !edits.insert({edit.rename, edit.goOn, edit.traced}).second) continue;
    Bytes seed = header;
    seed.insert(seed.begin(), static_cast<std::uint8_t>(fuzz::selectorOf(coding)));
    seed.push_back(static_cast<std::uint8_t>(choice));
    writeFile(dir / ("same-names-" + std::to_string(choice)), seed);
  }
  // Detached or renamed, three ways to go on, trace on or off.
  if (edits.size() != 2 * 3 * 2)
    fail("the same-name seeds reach " + std::to_string(edits.size()) + " edits");
}

// Seeds of the RFH2 target: every header coding with folders in UTF-8, Latin-1, EBCDIC and
// UTF-16, a header without folders, and single folders for folder mode (selector's top bit),
// each written by hand and as the parser rebuilds it from the tree it reads. Each is read back in
// full first.
void writeRfh2Seeds(const fs::path& dir, Dictionary& dictionary) {
  const ZynString className(K::Vxrfh2Parser::parserClassName);
  const std::u16string folders[] = {
      u"<mcd><Msd>jms_text</Msd><Set>orders</Set></mcd>",
      u"<jms><Dst>queue:///ORDERS.IN</Dst><Pri>4</Pri><Dlv>2</Dlv></jms>",
      u"<usr><id dt='i4'>7</id><n a=\"x y\">3 &lt; 4 &amp; &quot;q&apos; &gt;</n><e/> t </usr>",
  };
  fs::create_directories(dir);
  // Reads the bytes in full; gives what the parser rebuilds from the tree.
  const auto check = [&](const Bytes& bytes, Coding coding, bool folderMode) {
    ZynMessageGroup group;
    std::unique_ptr<ZynParser> parser = makeParser(className, group);
    ZynMessageOptions options;
    if (folderMode) options.iWords[2] = 0x10000;
    parser->refreshElementsFromBitStream(
        nullptr, options, ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
        coding.encoding, coding.ccsid);
    parser->parseLastChild(parser->rootElement());
    parser->setChanged();
    ZynWriteBuffer out;
    parser->refreshBitStreamFromElements(options, out, parser->rootElement(), coding.encoding,
                                         coding.ccsid);
    return fuzz::bytesOf(out.view());
  };
  const auto seed = [&](const std::string& name, Coding coding, bool folderMode, Bytes bytes) {
    const int selector = fuzz::selectorOf(coding) | (folderMode ? 0x80 : 0);
    Bytes rebuilt = check(bytes, coding, folderMode);
    check(rebuilt, coding, folderMode);
    for (Bytes* written : {&bytes, &rebuilt})
      written->insert(written->begin(), static_cast<std::uint8_t>(selector));
    writeFile(dir / name, bytes);
    writeFile(dir / (name + "-rebuilt"), rebuilt);
  };
  for (const Coding& coding : kHeaderCodings) {
    for (int nameValueCcsid : {1208, 819, 500, 1200}) {
      test::Rfh2Image image(coding.encoding, coding.ccsid, nameValueCcsid);
      image.format(u"VXSTR").flags(nameValueCcsid);
      for (const std::u16string& folder : folders) image.folder(folder);
      const Bytes bytes = image.bytes();
      dictionary.addInteger(static_cast<std::int32_t>(bytes.size()));
      seed(codingText(coding) + "-" + std::to_string(nameValueCcsid), coding, false, bytes);
    }
    seed(codingText(coding) + "-empty", coding, false,
         test::Rfh2Image(coding.encoding, coding.ccsid).bytes());
    seed(codingText(coding) + "-folder", coding, true,
         test::Rfh2Image(coding.encoding, coding.ccsid, coding.ccsid).encode(folders[2]));
  }
  for (int ccsid : {1208, 500, 1200}) {
    dictionary.addText(ZynString(u"RFH "), ccsid);
    for (const char16_t* token : {u"<", u"</", u"/>", u">", u"='", u"=\"", u"&amp;", u"&lt;",
                                  u"&gt;", u"&quot;", u"&apos;", u"<mcd>", u"<usr>", u"<jms>"})
      dictionary.addText(ZynString(token), ccsid);
  }
  dictionary.addInteger(36);
  writeSameNameSeeds(dir);
}

// The coding the root parser reads the header after parser's in: what parser announces, 0 (and
// -2 for the ccsid) taken as the host's default when set, else as parser's own coding.
Coding announcedBy(ZynParser& parser, Coding own) {
  Coding next{parser.nextParserEncoding(), parser.nextParserCodedCharSetId()};
  if (next.encoding == 0) next.encoding = ZynParser::iDefaultEncoding.load();
  if (next.encoding == 0) next.encoding = own.encoding;
  if (next.ccsid == 0) next.ccsid = ZynParser::iDefaultCcsid.load();
  if (next.ccsid == 0 || next.ccsid == -2) next.ccsid = own.ccsid;
  return next;
}

// A whole message: the descriptor, then each header of chain named by the Format of the one
// before it and written in the coding that one announces, then a body. Read back as a message,
// it must give exactly these branches.
Bytes writeChain(const std::vector<ZynString>& chain, int turn) {
  const ZynString descriptor(K::VxmdParser::parserClassName);
  std::vector<ZynString> classes{descriptor};
  classes.insert(classes.end(), chain.begin(), chain.end());
  // The root parser reads the descriptor in its own coding: 546 and the host's default ccsid.
  Coding coding{546, ZynParser::iDefaultCcsid.load()};
  Bytes message;
  std::vector<ZynString> expected;
  for (std::size_t k = 0; k < classes.size(); ++k) {
    const bool last = k + 1 == classes.size();
    const Values values{last ? stringFormat() : classes[k + 1],
                        kAnnounced[(static_cast<std::size_t>(turn) + k) % kAnnouncedCount],
                        1 + (turn + static_cast<int>(k)) % 2, turn % kVariants, true};
    const Bytes header = writeHeaderOrDefault(classes[k], coding, values);
    message.insert(message.end(), header.begin(), header.end());
    // The next header is written in what this one announces, as the root parser reads it.
    ReadBack read(classes[k], header, coding);
    expected.push_back(read.parser->rootElement()->name());
    coding = announcedBy(*read.parser, coding);
  }
  const std::string body =
      ZynConverter::setCodepage(coding.ccsid, 0)->fromUnicode(ZynString(u"order 4711, 3 items"));
  message.insert(message.end(), body.begin(), body.end());

  ZynMessageGroup group;
  ZynMessage read(&group, nullptr, ZynMessageOptions(),
                  ZynBuffer(message.data(), static_cast<std::uint32_t>(message.size())),
                  ZynString(u"VxRoot"));
  read.refreshElementsFromBitStream();
  fuzz::walk(read.rootElement());
  std::vector<ZynString> branches;
  for (ZynSyntaxElement* b = read.rootElement()->firstChild(); b; b = b->nextSibling())
    branches.push_back(b->name());
  // The property branch first and the body last.
  bool same = branches.size() == expected.size() + 2;
  for (std::size_t k = 0; same && k < expected.size(); ++k)
    same = branches[k + 1].view() == expected[k].view();
  if (!same) {
    std::string names;
    for (const ZynString& b : branches) names += " " + narrow(b);
    fail("a chain read back as" + names);
  }
  return message;
}

// A header that names no parser for what follows it ends a chain.
bool endsChain(const ZynString& className) {
  return className.view() == K::VxpcfParser::parserClassName.view();
}

void writeMessageSeeds(const fs::path& dir, const std::vector<ZynString>& headers) {
  fs::create_directories(dir);
  std::vector<ZynString> chained, last;
  for (const ZynString& header : headers) (endsChain(header) ? last : chained).push_back(header);
  // Every header right after the descriptor, the others behind it in turn; one that ends a
  // chain at the end.
  for (std::size_t turn = 0; turn < chained.size(); ++turn) {
    std::vector<ZynString> chain(chained.begin() + static_cast<std::ptrdiff_t>(turn),
                                 chained.end());
    chain.insert(chain.end(), chained.begin(), chained.begin() + static_cast<std::ptrdiff_t>(turn));
    if (!last.empty()) chain.push_back(last[turn % last.size()]);
    writeFile(dir / ("chain-" + std::to_string(turn)), writeChain(chain, static_cast<int>(turn)));
  }
  // Each header alone after the descriptor, in each announced coding.
  for (const ZynString& header : headers)
    for (int turn = 0; turn < kAnnouncedCount; ++turn)
      writeFile(dir / (lower(header) + "-" + std::to_string(turn)), writeChain({header}, turn));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: write_seeds DIR CLASS...\n");
    return 2;
  }
  ZynParserManager::parserManager().registerFactory(woxGetVXParserFactory());
  const fs::path dir(argv[1]);
  std::vector<ZynString> classes;
  for (int i = 2; i < argc; ++i) classes.push_back(ZynConverter::localToUnicode(argv[i]));
  try {
    Dictionary dictionary;
    std::vector<ZynString> chained;
    for (const ZynString& className : classes) {
      if (className.view() == K::Vxrfh2Parser::parserClassName.view()) {
        writeRfh2Seeds(dir / ("fuzz_" + lower(className)), dictionary);
        continue;
      }
      writeHeaderSeeds(dir / ("fuzz_" + lower(className)), className, classes, dictionary);
      if (className.view() != K::VxmdParser::parserClassName.view()) chained.push_back(className);
    }
    writeMessageSeeds(dir / "fuzz_message", chained);

    std::vector<ZynString> formats = classes;
    for (const ZynConstText& name :
         {K::VxrfhParser::parserClassName, K::Vxrfh2Parser::parserClassName,
          K::VxpcfParser::parserClassName})
      formats.emplace_back(name);
    formats.push_back(stringFormat());
    for (const ZynString& format : formats)
      for (int ccsid : {1208, 500}) dictionary.addText(formatText(format), ccsid);
    for (const ZynString& date : {ZynString(u"20261218"), ZynString(u"09301525")})
      for (int ccsid : {1208, 500}) dictionary.addText(date, ccsid);
    // The option names and values the rules-and-formatting header gives a meaning, and quotes.
    for (const char16_t* token :
         {u"OPT_APP_GRP", u"OPT_MSG_TYPE", u"NEONMSG", u"VXPSTopic", u"\"\"", u" \""})
      for (int ccsid : {1208, 500}) dictionary.addText(ZynString(token), ccsid);
    // The command format's structure types and fixed lengths.
    for (int value : {3, 4, 5, 6, 7, 8, 16, 20, 24, 36}) dictionary.addInteger(value);
    for (int encoding : fuzz::kEncodings) dictionary.addInteger(encoding);
    for (int ccsid : fuzz::kCcsids) dictionary.addInteger(ccsid);
    for (int value : {-2, -1, 1, 2}) dictionary.addInteger(value);
    dictionary.write(dir / "headers.dict");
  } catch (const ZynRecoverableException& e) {
    fail(std::string("a parser refused a seed: ") + e.what());
  }
  return 0;
}
