#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LibrarySupport.hpp"
#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessageContext.hpp"

namespace {

using Element = ZynSyntaxElement;

std::vector<std::uint8_t> wih(const char* format, std::int32_t flags = 0) {
  test::HeaderImage h;
  h.text(ZynString(u"WIH "), 4, 1208)
      .int32(1, 546)
      .int32(120, 546)
      .int32(546, 546)
      .int32(1208, 546);
  h.text(ZynString::fromAscii(format), 8, 1208).int32(flags, 546);
  h.text(ZynString(u"SERVICE"), 32, 1208, u'\0').text(ZynString(u"STEP"), 8, 1208, u'\0');
  h.fill(16, 7).text(ZynString(u""), 32, 1208, u'\0');
  return h.data();
}

// A work-information header of Format VXSTR under another struct id.
std::vector<std::uint8_t> wihWithStructId(const char* id) {
  std::vector<std::uint8_t> bytes = wih("VXSTR");
  std::memcpy(bytes.data(), id, 4);
  return bytes;
}

struct Message {
  explicit Message(std::vector<std::uint8_t> b, ZynMessageContext* context = nullptr)
      : bytes(std::move(b)),
        message(&group, nullptr, ZynMessageOptions(),
                ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                ZynString(u"VxRoot")) {
    group.setMessageContext(context);
    message.refreshElementsFromBitStream();
  }
  std::vector<std::uint8_t> write() {
    return test::bytesOf(message.refreshBitStreamFromElements());
  }
  Element* branch(const char16_t* name) {
    return message.rootElement()->firstChild(4, 0, ZynString(name));
  }
  test::LibraryParsers parsers;
  ZynMessageGroup group;
  std::vector<std::uint8_t> bytes;
  ZynMessage message;
};

TEST(ZynVxMessage, DescriptorWorkInformationAndBodyRoundTrip) {
  const std::string body = "hello, world";
  Message m(test::concat(test::bytesOf(test::descriptor("VXHWIH  ")), wih("VXSTR"),
                         std::vector<std::uint8_t>(body.begin(), body.end())));
  EXPECT_EQ(test::childNames(m.message.rootElement()),
            (std::vector<std::string>{"Properties", "VXMD", "VXWIH", "BLOB"}));
  EXPECT_EQ(m.write(), m.bytes);
  test::parseAll(m.message.rootElement());
  EXPECT_EQ(m.write(), m.bytes);
}

// A message written back as it was read is its bit stream: no copy, read or unread. Once a
// header changes, or while service trace writes every header through its parser, the write is
// made into the message's own buffer.
TEST(ZynVxMessage, AnUnchangedWriteIsTheBitStreamItself) {
  const std::string body = "hello, world";
  Message m(test::concat(test::bytesOf(test::descriptor("VXHWIH  ")), wih("VXSTR"),
                         std::vector<std::uint8_t>(body.begin(), body.end())));
  ZynBuffer out = m.message.refreshBitStreamFromElements();
  EXPECT_EQ(out.data(), m.bytes.data());
  EXPECT_EQ(out.length(), m.bytes.size());
  test::parseAll(m.message.rootElement());
  out = m.message.refreshBitStreamFromElements();
  EXPECT_EQ(out.data(), m.bytes.data());
  EXPECT_EQ(out.length(), m.bytes.size());
  {
    test::ScopedLogLevel trace(3);
    out = m.message.refreshBitStreamFromElements();
    EXPECT_NE(out.data(), m.bytes.data());
    EXPECT_EQ(test::bytesOf(out), m.bytes);
  }
  Element* flags = m.branch(u"VXWIH")->firstChild(
      6, Element::NameValueType, ZynString(ZynVxConstants::VxwihParser::iFlagsName));
  flags->setValue(ZynValue(9));
  out = m.message.refreshBitStreamFromElements();
  EXPECT_NE(out.data(), m.bytes.data());
  ASSERT_EQ(out.length(), m.bytes.size());
  EXPECT_NE(test::bytesOf(out), m.bytes);
  EXPECT_TRUE(std::equal(m.bytes.begin(), m.bytes.begin() + 364, out.data()));
}

}  // namespace

namespace {

TEST(ZynVxMessage, AChangeRebuildsOnlyTheHeaderThatChanged) {
  const std::string body = "body";
  // The work-information header says CodedCharSetId 0, which a rebuild fixes up: so a rebuilt
  // header is told apart from a copied one by its bytes.
  test::HeaderImage w;
  w.text(ZynString(u"WIH "), 4, 1208).int32(1, 546).int32(120, 546).int32(546, 546).int32(0, 546);
  w.text(ZynString(u"VXSTR"), 8, 1208).int32(0, 546).fill(32 + 8 + 16 + 32, 0);
  test::DefaultCcsid connected(1208);  // what a queue-manager connect sets
  VXMD md = test::descriptor("VXHWIH  ");
  md.CodedCharSetId = 0;  // a rebuilt descriptor would keep 0 too: no fix-up there
  Message m(test::concat(test::bytesOf(md), w.data(),
                         std::vector<std::uint8_t>(body.begin(), body.end())));
  test::parseAll(m.message.rootElement());
  EXPECT_EQ(m.write(), m.bytes);

  Element* flags = m.branch(u"VXWIH")->firstChild(
      6, Element::NameValueType, ZynString(ZynVxConstants::VxwihParser::iFlagsName));
  flags->setValue(ZynValue(9));
  const auto out = m.write();
  ASSERT_EQ(out.size(), m.bytes.size());
  // The descriptor and the body are the bytes read; the header is rebuilt with the new Flags
  // and its CodedCharSetId 0 written as the coded character set it is written in.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 364, m.bytes.begin()));
  EXPECT_TRUE(std::equal(out.end() - 4, out.end(), m.bytes.end() - 4));
  std::int32_t written[2];
  std::memcpy(&written[0], out.data() + 364 + 28, 4);
  std::memcpy(&written[1], out.data() + 364 + 16, 4);
  EXPECT_EQ(written[0], 9);
  EXPECT_EQ(written[1], 1208);  // the descriptor's 0 announces the default coded character set
}

TEST(ZynVxMessage, HeadersChainByFormatEncodingAndCcsid) {
  // The descriptor announces a big-endian EBCDIC work-information header.
  test::HeaderImage w;
  w.text(ZynString(u"WIH "), 4, 500).int32(1, 785).int32(120, 785).int32(546, 785).int32(1208, 785);
  w.text(ZynString(u"VXSTR"), 8, 500).int32(3, 785).fill(32 + 8 + 16 + 32, 0x40);
  const std::string body = "after";
  Message m(test::concat(test::bytesOf(test::descriptor("VXHWIH  ", 785, 500)), w.data(),
                         std::vector<std::uint8_t>(body.begin(), body.end())));
  Element* wih = m.branch(u"VXWIH");
  ASSERT_NE(wih, nullptr);
  EXPECT_EQ(wih->value(ZynPath(ZynVxConstants::VxwihParser::iFlagsName)).integerValue(), 3);
  EXPECT_EQ(wih->value(ZynPath(ZynVxConstants::VxwihParser::iServiceNameName)).characterValue(),
            ZynString(32, u' '));
  Element* blob = m.branch(u"BLOB");
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->firstChild()->value().byteArrayLength(), 5);
  EXPECT_EQ(m.write(), m.bytes);
}

TEST(ZynVxMessage, AFormatNoParserKnowsMakesTheRestTheBody) {
  Message m(
      test::concat(test::bytesOf(test::descriptor("VXSTR   ")), std::vector<std::uint8_t>(5, 'x')));
  EXPECT_EQ(test::childNames(m.message.rootElement()),
            (std::vector<std::string>{"Properties", "VXMD", "BLOB"}));
  Message alone(test::bytesOf(test::descriptor("VXHWIH  ")));
  EXPECT_EQ(test::childNames(alone.message.rootElement()),
            (std::vector<std::string>{"Properties", "VXMD"}));
  EXPECT_EQ(alone.write(), alone.bytes);
}

TEST(ZynVxMessage, PropertiesComeFromTheDescriptorAndGoBackToIt) {
  Message m(test::bytesOf(test::descriptor("VXSTR   ")));
  Element* properties = m.branch(u"Properties");
  ASSERT_NE(properties, nullptr);
  EXPECT_EQ(properties->value(ZynPath(u"Priority")).integerValue(), 4);
  EXPECT_TRUE(properties->value(ZynPath(u"Persistence")).booleanValue());
  EXPECT_EQ(properties->value(ZynPath(u"CreationTime")).gmtTimeStampValue().asText(),
            ZynString(u"2002-12-31 12:34:56.780000"));
  properties->setValue(ZynPath(u"Priority"), ZynValue(7), false);
  const auto out = m.write();
  VXMD written;
  std::memcpy(&written, out.data(), sizeof written);
  EXPECT_EQ(written.Priority, 7);
  EXPECT_EQ(written.Persistence, 1);
}

VXMD writtenDescriptor(const std::vector<std::uint8_t>& bytes) {
  VXMD md;
  std::memcpy(&md, bytes.data(), sizeof md);
  return md;
}

// Only what a caller set in the property branch goes into the descriptor: a value the branch
// showed, read before or after the descriptor was edited, never undoes that edit.
TEST(ZynVxMessage, APropertySetKeepsTheDescriptorEditsMadeBeforeIt) {
  enum class Read { Before, After, PartlyBefore };
  const struct {
    const char* what;
    Read read;
  } cases[] = {
      {"the property branch read whole before the edit", Read::Before},
      {"the property branch read whole after the edit", Read::After},
      {"the property branch read up to Persistence before the edit", Read::PartlyBefore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Message m(test::bytesOf(test::descriptor("VXSTR   ")));
    Element* properties = m.branch(u"Properties");
    if (c.read == Read::Before) test::parseAll(properties);
    if (c.read == Read::PartlyBefore) properties->value(ZynPath(u"Persistence"));
    m.branch(u"VXMD")->setValue(6, Element::NameValueType, ZynString(u"Priority"), 0, ZynValue(7),
                                false);
    if (c.read == Read::After) test::parseAll(properties);
    properties->setValue(ZynPath(u"Persistence"), ZynValue(false), false);
    const VXMD written = writtenDescriptor(m.write());
    EXPECT_EQ(written.Priority, 7);
    EXPECT_EQ(written.Persistence, 0);
  }
}

// A descriptor read without a message context shows its Expiry as -1; a rebuild keeps the Expiry
// its bytes held unless a caller set one, through the tree or the property branch.
TEST(ZynVxMessage, ARebuildKeepsTheExpiryTheBytesHeldUnlessACallerSetIt) {
  ZynVxMessageContext context;
  context.setReceiveTime(ZynGmtTimeStamp(2024, 5, 17, 8, 30, 15'250'000));
  const struct {
    const char* what;
    bool withContext;
    const char16_t* branch;
    const char16_t* field;
    ZynValue value;
    std::int32_t expiry;
  } cases[] = {
      {"Properties.Priority set", false, u"Properties", u"Priority", ZynValue(9), 100},
      {"VXMD.Priority set", false, u"VXMD", u"Priority", ZynValue(9), 100},
      {"VXMD.Expiry set to -1", false, u"VXMD", u"Expiry", ZynValue(-1), -1},
      {"VXMD.Expiry set to 50", false, u"VXMD", u"Expiry", ZynValue(50), 50},
      {"Properties.ExpirationTime set to -1", false, u"Properties", u"ExpirationTime", ZynValue(-1),
       -1},
      {"Properties.Priority set, with a context", true, u"Properties", u"Priority", ZynValue(9),
       100},
  };
  VXMD md = test::descriptor("VXSTR   ");
  md.Expiry = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Message m(test::bytesOf(md), c.withContext ? &context : nullptr);
    test::parseAll(m.message.rootElement());
    m.branch(c.branch)->setValue(ZynPath(c.field), c.value, false);
    EXPECT_EQ(writtenDescriptor(m.write()).Expiry, c.expiry);
  }
}

// The descriptor's Encoding or CodedCharSetId edited before the work-information header after it
// is read: that header is read in the coding its bytes were written in and written in the new
// one, as the same edit made after it was read, or through the property branch, gives.
TEST(ZynVxMessage, ACodingEditedBeforeTheNextHeaderIsReadChangesHowItIsWrittenOnly) {
  const std::string body = "body";
  const auto bytes = test::concat(test::bytesOf(test::descriptor("VXHWIH  ")), wih("VXSTR", 3),
                                  std::vector<std::uint8_t>(body.begin(), body.end()));
  const ZynPath flagsPath(ZynVxConstants::VxwihParser::iFlagsName);
  const ZynPath servicePath(ZynVxConstants::VxwihParser::iServiceNameName);
  enum class When { BeforeRead, AfterRead, ThroughProperties };
  const struct {
    const char16_t* field;
    std::int32_t value;
  } cases[] = {{u"Encoding", 785}, {u"CodedCharSetId", 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(ZynString(c.field).toUtf8());
    const auto outcome = [&](When when) -> std::string {
      Message m(bytes);
      try {
        if (when == When::AfterRead) test::parseAll(m.branch(u"VXWIH"));
        if (when == When::ThroughProperties)
          m.branch(u"Properties")->setValue(ZynPath(c.field), ZynValue(c.value), false);
        else
          m.branch(u"VXMD")->setValue(ZynPath(c.field), ZynValue(c.value), false);
        std::string out =
            "Flags read " + std::to_string(m.branch(u"VXWIH")->value(flagsPath).integerValue());
        const auto written = m.write();
        out += ", written";
        for (const std::uint8_t b : written) out += ' ' + std::to_string(b);
        Message back(written);
        Element* wih = back.branch(u"VXWIH");
        return out + ", read back: Flags " + std::to_string(wih->value(flagsPath).integerValue()) +
               ", ServiceName " + wih->value(servicePath).characterValue().toUtf8() + ", body " +
               std::to_string(back.branch(u"BLOB")->firstChild()->value().byteArrayLength());
      } catch (const ZynException& e) {
        return "failed " + e.messageId();
      }
    };
    const std::string after = outcome(When::AfterRead);
    EXPECT_EQ(after.rfind("Flags read 3, written", 0), 0u) << after;
    EXPECT_NE(after.find("read back: Flags 3, ServiceName SERVICE"), std::string::npos) << after;
    EXPECT_EQ(outcome(When::BeforeRead), after);
    EXPECT_EQ(outcome(When::ThroughProperties), after);
  }
}

// The descriptor's Format edited before the header after it is read: that header is still read
// by the class its bytes were written for, and the message is written as the same edit made
// after the read writes it.
TEST(ZynVxMessage, AFormatEditedBeforeTheNextHeaderIsReadChangesHowItIsWrittenOnly) {
  const std::string body = "body";
  const auto bytes = test::concat(test::bytesOf(test::descriptor("VXHWIH  ")), wih("VXSTR", 3),
                                  std::vector<std::uint8_t>(body.begin(), body.end()));
  const ZynPath flagsPath(ZynVxConstants::VxwihParser::iFlagsName);
  const auto outcome = [&](bool afterRead) -> std::string {
    Message m(bytes);
    if (afterRead) test::parseAll(m.branch(u"VXWIH"));
    m.branch(u"VXMD")->setValue(ZynPath(u"Format"), ZynValue(ZynString(u"VXSTR")), false);
    Element* wihBranch = m.branch(u"VXWIH");
    if (!wihBranch) return "no VXWIH branch";
    std::string out = "Flags read " + std::to_string(wihBranch->value(flagsPath).integerValue());
    out += ", written";
    for (const std::uint8_t b : m.write()) out += ' ' + std::to_string(b);
    return out;
  };
  const std::string after = outcome(true);
  EXPECT_EQ(after.rfind("Flags read 3, written", 0), 0u) << after;
  EXPECT_EQ(outcome(false), after);
}

TEST(ZynVxMessage, ACorruptOrShortMessageIsARecoverableFailure) {
  VXMD bad = test::descriptor();
  std::memcpy(bad.StrucId, "XD  ", 4);
  const std::vector<std::vector<std::uint8_t>> inputs = {
      test::bytesOf(bad),
      std::vector<std::uint8_t>(100, 0),
      test::concat(test::bytesOf(test::descriptor("VXHWIH  ")), std::vector<std::uint8_t>(60, 0)),
  };
  for (const auto& bytes : inputs) {
    test::LibraryParsers parsers;
    ZynMessageGroup group;
    ZynMessage message(&group, nullptr, ZynMessageOptions(),
                       ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                       ZynString(u"VxRoot"));
    EXPECT_THROW(
        {
          message.refreshElementsFromBitStream();
          test::parseAll(message.rootElement());
        },
        ZynParserException);
  }
}

}  // namespace

#include "ZynVxMessageContext.hpp"

namespace {

class OtherContext : public ZynMessageContext {
 public:
  OtherContext()
      : ZynMessageContext(7, ZynString(u"X"), 0, true, false, false, ZynGmtTimeStamp()) {}
};

TEST(ZynVxMessageContext, AFreshContextAndHowItIsRecognised) {
  ZynVxMessageContext context;
  EXPECT_EQ(context.kind(), 1);
  EXPECT_EQ(context.transport(), ZynString(u"VX"));
  EXPECT_EQ(context.iConnection, nullptr);
  EXPECT_EQ(context.iQueueHandle, -1);
  EXPECT_TRUE(context.iQueueName.isEmpty());
  EXPECT_EQ(ZynVxMessageContext::of(&context), &context);
  OtherContext other;
  EXPECT_EQ(ZynVxMessageContext::of(&other), nullptr);
  EXPECT_EQ(ZynVxMessageContext::of(nullptr), nullptr);
}

}  // namespace

#include <fstream>
#include <iterator>

namespace {

std::vector<std::uint8_t> sample(const char* name) {
  std::ifstream in(std::string(PELMORET_SAMPLES) + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

TEST(ZynVxMessage, ADeadLetterChainRoundTripsAndARewrittenStringIsFoundAgain) {
  Message m(sample("md-dlh-mde-rmh.bin"));
  ASSERT_GT(m.bytes.size(), 364u);
  EXPECT_EQ(test::childNames(m.message.rootElement()),
            (std::vector<std::string>{"Properties", "VXMD", "VXDLH", "VXMDE", "VXRMH", "BLOB"}));
  EXPECT_EQ(m.write(), m.bytes);

  // A longer source name moves the strings after it: the rewritten header must say where.
  m.branch(u"VXRMH")->setValue(ZynPath(ZynVxConstants::VxrmhParser::iSrcNameName),
                               ZynValue(ZynString(u"orders-2026-12-18.dat")), false);
  const auto out = m.write();
  EXPECT_EQ(out.size(), m.bytes.size() + 11);
  Message again(out);
  Element* rmh = again.branch(u"VXRMH");
  ASSERT_NE(rmh, nullptr);
  EXPECT_EQ(rmh->value(ZynPath(ZynVxConstants::VxrmhParser::iSrcNameName)).characterValue(),
            ZynString(u"orders-2026-12-18.dat"));
  EXPECT_EQ(rmh->value(ZynPath(ZynVxConstants::VxrmhParser::iDestNameName)).characterValue(),
            ZynString(u"archive/orders.dat"));
  EXPECT_EQ(again.branch(u"BLOB")->firstChild()->value().byteArrayLength(), 23);
}

}  // namespace

namespace {

TEST(ZynVxMessage, RemovingThePropertyBranchLosesNoHeader) {
  const std::string body = "body!";
  const auto bytes = test::concat(test::bytesOf(test::descriptor("VXSTR   ")),
                                  std::vector<std::uint8_t>(body.begin(), body.end()));
  {  // removed, then read on
    Message m(bytes);
    m.message.rootElement()->firstChild()->detach();
    m.message.rootElement()->lastChild();
    EXPECT_EQ(test::childNames(m.message.rootElement()),
              (std::vector<std::string>{"VXMD", "BLOB"}));
    EXPECT_EQ(m.write(), bytes);
  }
  {  // removed, then written at once
    Message m(bytes);
    m.message.rootElement()->firstChild()->detach();
    EXPECT_EQ(m.write(), bytes);
  }
}

}  // namespace

#include "ZynHostParsers.hpp"

namespace {

enum class Use { CopiedThrough, Parsed, Changed };

// What reading a message on a group gives: the tree when it is parsed, the bytes written (after
// a change of the descriptor's Priority when asked), or the failure's number.
std::string outcome(ZynMessageGroup& group, const std::vector<std::uint8_t>& bytes, Use use) {
  ZynMessage m(&group, nullptr, ZynMessageOptions(),
               ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
               ZynString(u"VxRoot"));
  std::string out;
  try {
    m.refreshElementsFromBitStream();
    if (use != Use::CopiedThrough) out += test::dumpTree(m.rootElement());
    if (use == Use::Changed) {
      Element* md = m.rootElement()->firstChild(4, 0, ZynString(u"VXMD"));
      md->firstChild(6, Element::NameValueType, ZynString(u"Priority"))->setValue(ZynValue(9));
    }
    for (const std::uint8_t byte : test::bytesOf(m.refreshBitStreamFromElements()))
      out += std::to_string(byte) + ' ';
  } catch (const ZynException& e) {
    out += "failed " + std::to_string(e.number());
  }
  return out;
}

// One group reads message after message as fresh groups would: its parsers come back from the
// message before, whatever that message did with them, and a failure leaves nothing behind.
TEST(ZynVxMessage, OneGroupReadsMessageAfterMessageAsFreshGroupsWould) {
  test::LibraryParsers parsers;
  const std::string text = "the body";
  const std::vector<std::uint8_t> body(text.begin(), text.end());
  const auto md = [](const char* format) { return test::bytesOf(test::descriptor(format)); };
  const std::vector<std::vector<std::uint8_t>> messages = {
      test::concat(md("VXHWIH  "), wih("VXSTR"), body),
      test::concat(md("VXHWIH  "), wih("VXHWIH"), wih("VXSTR"), body),
      test::concat(md("VXSTR   "), body),
      md("VXHWIH  "),
      test::concat(md("VXHWIH  "), std::vector<std::uint8_t>(120, 0), body),  // no header there
      test::concat(md("VXHWIH  "), wih("VXHMDE"), body),
      test::concat(md("VXHWIH  "), wih("VXSTR"), body),
      // The header's own Format as before, but not the header: another struct id, or in a
      // code page whose struct id it is not.
      test::concat(md("VXHWIH  "), wihWithStructId("WIX "), body),
      test::concat(test::bytesOf(test::descriptor("VXHWIH  ", VXENC_NATIVE, 500)), wih("VXSTR"),
                   body),
      test::concat(md("VXHWIH  "), wih("VXSTR"), body),
  };
  ZynMessageGroup shared;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      for (const Use use : {Use::CopiedThrough, Use::Parsed, Use::Changed}) {
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << " message " << i << " use " << static_cast<int>(use));
        ZynMessageGroup fresh;
        const std::string expected = outcome(fresh, messages[i], use);
        EXPECT_EQ(outcome(shared, messages[i], use), expected);
      }
    }
  }
}

// A header parser made for one message: not reusable, so its initialisation is never made again,
// and its refresh takes it that way. It refuses a header that starts with 'X'.
class OneMessageParser : public ZynParser {
 public:
  explicit OneMessageParser(ZynMessageGroup* group) : ZynParser(group, sizeof(Element)) { ++alive; }
  ~OneMessageParser() override { --alive; }
  void initializeInner() override {
    ZynParser::initializeInner();
    ++iInitializations;
    Element* root = createElement();
    root->parserSetType(Element::NameType);
    root->parserSetName(className());
    setRootElement(root);
  }
  int refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                   const ZynMessageOptions& options, const ZynBuffer& buffer,
                                   int encoding, int ccsid) override {
    if (iInitializations != 1)
      zynThrow(
          ZYN_EXCEPTION(ZynRecoverableException, this, "OneMessageParser", 1, "initialised again"));
    if (buffer.length() > 0 && buffer.data()[0] == 'X')
      zynThrow(ZYN_EXCEPTION(ZynParserException, this, "OneMessageParser", 2, "refused"));
    ZynParser::refreshElementsFromBitStream(defaults, options, buffer, encoding, ccsid);
    return static_cast<int>(buffer.length());
  }
  int refreshBitStreamFromElements(const ZynMessageOptions&, ZynWriteBuffer& buffer, Element*, int,
                                   int) override {
    buffer.append(bitStream());
    return static_cast<int>(bitStream().length());
  }
  const ZynString& parserGroupName() const override { return className(); }
  const ZynString& parserDomainName() const override { return className(); }
  const ZynString& parserClass() const override { return className(); }
  static const ZynString& className() {
    static const ZynString name(u"VXONCE");
    return name;
  }
  static inline int alive = 0;

 private:
  int iInitializations = 0;
};

class OneMessageParsers : public ZynParserFactory {
 public:
  OneMessageParsers() { ZynParserManager::parserManager().registerFactory(this); }
  ~OneMessageParsers() override { ZynParserManager::parserManager().unregisterFactory(this); }
  void reportAllClasses(std::vector<ZynString>& classes, void*) override {
    classes.push_back(OneMessageParser::className());
  }
  ZynParser* createMessage(const ZynString& className, ZynMessageGroup* group) override {
    if (className != OneMessageParser::className()) return nullptr;
    ++made;
    return new OneMessageParser(group);
  }
  int made = 0;
};

// A header that refuses its bit stream leaves no parser that is not reusable behind in the chain
// its group keeps: the next message's header of that class is read by a new parser.
TEST(ZynVxMessage, AParserThatRefusedItsHeaderIsNotKeptUnlessReusable) {
  test::LibraryParsers parsers;
  OneMessageParsers factory;
  const auto md = test::bytesOf(test::descriptor("VXONCE  "));
  const auto refused = test::concat(md, std::vector<std::uint8_t>{'X', 'Y'});
  const auto read = test::concat(md, std::vector<std::uint8_t>{'O', 'K'});
  ZynMessageGroup group;
  EXPECT_EQ(outcome(group, refused, Use::Parsed), "failed 2");
  EXPECT_EQ(OneMessageParser::alive, 0);
  const std::string again = outcome(group, read, Use::Parsed);
  ZynMessageGroup fresh;
  EXPECT_EQ(again, outcome(fresh, read, Use::Parsed));
  EXPECT_NE(again.find("VXONCE"), std::string::npos) << again;
  EXPECT_EQ(factory.made, 3);
}

// The next message of the same shape takes the very parsers of the one before, and chaining past
// the headers of a message written back untouched builds none of their elements (the write of the
// second reads none of them: the parse does).
TEST(ZynVxMessage, AMessageOfTheSameShapeTakesTheParsersOfTheOneBefore) {
  test::LibraryParsers parsers;
  const auto bytes = test::concat(test::bytesOf(test::descriptor("VXHWIH  ")), wih("VXSTR"),
                                  std::vector<std::uint8_t>(10, 'x'));
  ZynMessageGroup group;
  const ZynParser* root = nullptr;
  std::vector<ZynParser*> headers;
  for (int i = 0; i < 2; ++i) {
    ZynMessage m(&group, nullptr, ZynMessageOptions(),
                 ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                 ZynString(u"VxRoot"));
    m.refreshElementsFromBitStream();
    EXPECT_EQ(test::bytesOf(m.refreshBitStreamFromElements()), bytes);
    for (const char16_t* name : {u"VXMD", u"VXWIH"}) {
      Element* branch = m.rootElement()->firstChild(4, 0, ZynString(name));
      ASSERT_NE(branch, nullptr);
      EXPECT_EQ(branch->firstChildRaw(), nullptr) << ZynString(name).toUtf8();
    }
    m.rootElement()->lastChild();
    auto* chain = m.rootParser()->asRootParser();
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->headerParsers().size(), 3u);
    if (i == 0) {
      root = chain;
      headers = chain->headerParsers();
    } else {
      EXPECT_EQ(chain, root);
      EXPECT_EQ(chain->headerParsers(), headers);
    }
  }
}

}  // namespace

namespace {

// A write reads the rest of the chain but attaches nothing: a message written back unread has no
// branch, and one read in part keeps what was attached. Reading the tree afterwards attaches the
// headers the write read, in chain order, and gives the tree of a message read without a write,
// message after message on one group. A message written back unread after one of its shape on the
// group is written without reading any header: its parse reads them.
TEST(ZynVxMessage, AWriteAttachesNoBranchAndTheTreeReadAfterItIsTheSame) {
  test::LibraryParsers parsers;
  const std::string text = "the body";
  const auto bytes =
      test::concat(test::bytesOf(test::descriptor("VXHWIH  ")), wih("VXHWIH"), wih("VXSTR"),
                   std::vector<std::uint8_t>(text.begin(), text.end()));
  const ZynBuffer view(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  std::string expected;
  {
    ZynMessageGroup fresh;
    ZynMessage read(&fresh, nullptr, ZynMessageOptions(), view, ZynString(u"VxRoot"));
    read.refreshElementsFromBitStream();
    expected = test::dumpTree(read.rootElement());
  }
  ZynMessageGroup group;
  for (int round = 0; round < 2; ++round) {
    for (const std::size_t readBefore : {0u, 1u, 2u, 5u}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " read " << readBefore);
      ZynMessage m(&group, nullptr, ZynMessageOptions(), view, ZynString(u"VxRoot"));
      m.refreshElementsFromBitStream();
      std::size_t attached = 0;
      Element* e = nullptr;
      while (attached < readBefore &&
             (e = attached ? e->nextSibling() : m.rootElement()->firstChild()))
        ++attached;
      EXPECT_EQ(test::bytesOf(m.refreshBitStreamFromElements()), bytes);
      std::size_t children = 0;
      for (Element* e = m.rootElement()->firstChildRaw(); e; e = e->nextSiblingRaw()) ++children;
      EXPECT_EQ(children, attached);
      const bool unread = readBefore == 0 && round > 0;
      EXPECT_EQ(m.rootParser()->asRootParser()->headerParsers().size(), unread ? 0u : 4u);
      EXPECT_EQ(test::dumpTree(m.rootElement()), expected);
      EXPECT_EQ(test::bytesOf(m.refreshBitStreamFromElements()), bytes);
    }
  }
}

// The root parser copies the headers that write their refreshed bytes itself; with service trace
// on, every header is written through its own parser, and the bytes are the same.
TEST(ZynVxMessage, WithServiceTraceOnEveryHeaderIsWrittenThroughItsParser) {
  const std::string text = "traced";
  const auto bytes = test::concat(test::bytesOf(test::descriptor("VXHWIH  ")), wih("VXSTR"),
                                  std::vector<std::uint8_t>(text.begin(), text.end()));
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change ? "changed" : "unchanged");
    const auto write = [&] {
      Message m(bytes);
      if (change) m.branch(u"VXWIH")->firstChild()->setValue(ZynValue(2));
      return m.write();
    };
    const std::vector<std::uint8_t> quiet = write();
    test::ScopedLogLevel trace(ZynLog::ServiceTraceLevel);
    EXPECT_EQ(write(), quiet);
    for (const char* label : {"ZynVxmdParser::refreshBitStreamFromElements",
                              "ZynVxwihParser::refreshBitStreamFromElements"})
      EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, label), 1u) << label;
  }
}

// A factory that makes nothing: registered and unregistered, it changes the registry's generation.
class NoParsers : public ZynParserFactory {
 public:
  void reportAllClasses(std::vector<ZynString>&, void*) override {}
  ZynParser* createMessage(const ZynString&, ZynMessageGroup*) override { return nullptr; }
};

// A chain the write did not read is read by the parse as that write would have read it: with the
// host's defaults and the very parsers it would have taken, though a default and the registry
// change between the two. The same message written with service trace on (every header read and
// written through its parser) is the tree to compare with.
TEST(ZynVxMessage, AChainTheWriteDidNotReadIsReadAsThatWriteWouldHave) {
  test::LibraryParsers parsers;
  const std::string text = "later";
  const auto bytes = test::concat(test::bytesOf(test::descriptor("VXHWIH  ", 0)), wih("VXSTR"),
                                  std::vector<std::uint8_t>(text.begin(), text.end()));
  const ZynBuffer view(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  struct Case {
    const char* name;
    bool traced;
    std::size_t readByWrite;  // headers of the second message the write read
  };
  const Case cases[] = {{"read by the write", true, 3}, {"left to the parse", false, 0}};
  std::string trees[2];
  std::vector<ZynParser*> parsersRead[2];
  for (std::size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(cases[c].name);
    test::ParserDefaults unset(0, ZynParser::iDefaultCcsid.load());
    ZynMessageGroup group;
    std::vector<ZynParser*> before;
    {
      ZynMessage first(&group, nullptr, ZynMessageOptions(), view, ZynString(u"VxRoot"));
      first.refreshElementsFromBitStream();
      EXPECT_EQ(test::bytesOf(first.refreshBitStreamFromElements()), bytes);
      before = first.rootParser()->asRootParser()->headerParsers();
    }
    ZynMessage m(&group, nullptr, ZynMessageOptions(), view, ZynString(u"VxRoot"));
    m.refreshElementsFromBitStream();
    {
      std::unique_ptr<test::ScopedLogLevel> trace;
      if (cases[c].traced)
        trace = std::make_unique<test::ScopedLogLevel>(ZynLog::ServiceTraceLevel);
      EXPECT_EQ(test::bytesOf(m.refreshBitStreamFromElements()), bytes);
    }
    auto* chain = m.rootParser()->asRootParser();
    EXPECT_EQ(chain->headerParsers().size(), cases[c].readByWrite);
    // A connect's default encoding, and a factory come and gone, before the tree is read.
    test::ParserDefaults connected(273, ZynParser::iDefaultCcsid.load());
    NoParsers none;
    ZynParserManager::parserManager().registerFactory(&none);
    ZynParserManager::parserManager().unregisterFactory(&none);
    trees[c] = test::dumpTree(m.rootElement());
    parsersRead[c] = chain->headerParsers();
    EXPECT_EQ(parsersRead[c], before);
  }
  EXPECT_EQ(trees[1], trees[0]);
}

// What a header announced when the chain was read is taken again by the write only while the
// host's defaults are the same: a default encoding that came between the read and the write
// applies to the header after a descriptor that announces encoding 0.
TEST(ZynVxMessage, ADefaultThatComesBetweenReadAndWriteAppliesToWhatFollows) {
  test::ParserDefaults unset(0, ZynParser::iDefaultCcsid.load());
  const std::string text = "after";
  const auto bytes = test::concat(test::bytesOf(test::descriptor("VXHWIH  ", 0)), wih("VXSTR"),
                                  std::vector<std::uint8_t>(text.begin(), text.end()));
  Message m(bytes);
  m.message.rootElement()->lastChild();  // the chain read: the header after it in 546
  const auto little = m.write();
  EXPECT_EQ(little, bytes);
  test::ParserDefaults connected(273, ZynParser::iDefaultCcsid.load());
  const auto out = m.write();
  ASSERT_EQ(out.size(), bytes.size());
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 364, bytes.begin()));
  // The header is rebuilt in the big-endian encoding: its Version and StrucLength.
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 364 + 4, out.begin() + 364 + 12),
            (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 120}));
  EXPECT_TRUE(std::equal(out.end() - 5, out.end(), bytes.end() - 5));
}

}  // namespace
