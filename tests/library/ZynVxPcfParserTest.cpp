// The programmable command format: the header and the four parameter structures read one item a
// step, the checks of the walk, the writer and the properties.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BranchSupport.hpp"
#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "VxApi.hpp"
#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxPcfParser.hpp"

namespace {

using Element = ZynSyntaxElement;
using C = ZynVxConstants::VxpcfParser;
using Bytes = std::vector<std::uint8_t>;
using test::Coding;

// Types 0, 1, 2 and 9 are refused with the first number, types 7 and 8 with the second; both carry
// the error severity, as the exception's number does.
constexpr std::uint32_t kWox6121 = zynMessageNumber(ZynSeverity::Error, 6121);
constexpr std::uint32_t kWox6122 = zynMessageNumber(ZynSeverity::Error, 6122);

using PcfParser = test::HeaderParser<ZynVxpcfParser>;

// The result is counted in bytes of the target code page, not characters: five letters give 5
// bytes in 500 but 10 in 1200. The lengths that Pcf writes are taken from it.
Bytes textBytes(const char16_t* text, int ccsid) {
  const std::string b = ZynConverter::setCodepage(ccsid, 0)->fromUnicode(ZynString(text));
  return Bytes(b.begin(), b.end());
}

// Fills with zero bytes to the next multiple of 4: 5 bytes become 8, while 8 or none stay as they
// are.
Bytes padded(Bytes b) {
  while (b.size() % 4) b.push_back(0);
  return b;
}

// A command-format message laid out by hand: the header, then the structures as added.
class Pcf {
 public:
  // The coding rules the whole image: its encoding sets the byte order of the integers, its ccsid
  // the code page of the text. The setters return the object so that a message can be written as
  // one chain.
  explicit Pcf(Coding c) : iCoding(c) {}

  Pcf& header(std::int32_t type, std::int32_t command, std::int32_t reason) {
    iType = type;
    iCommand = command;
    iReason = reason;
    return *this;
  }
  // Overrides the number of parameters the header announces, which lets a test announce more or
  // fewer structures than follow.
  Pcf& count(std::int32_t parameterCount) {
    iCount = parameterCount;
    return *this;
  }
  // Appends bare integers and leaves iAdded alone. A structure laid out this way needs a count
  // call as well, or the header announces one fewer than is there.
  Pcf& ints(std::initializer_list<std::int32_t> values) {
    for (std::int32_t v : values) iStructures.int32(v, iCoding.encoding);
    return *this;
  }
  Pcf& raw(const Bytes& bytes) {
    iStructures.bytes(bytes);
    return *this;
  }
  Pcf& integer(std::int32_t parameter, std::int32_t value) {
    ++iAdded;
    return ints({VXCFT_INTEGER, 16, parameter, value});
  }
  // The text in the message's code page, NUL-padded to a multiple of 4.
  Pcf& string(std::int32_t parameter, const char16_t* text, std::int32_t ccsid) {
    // StringLength is the length before padding, StrucLength includes it. Five bytes of text give
    // an area of 8, so StrucLength is 20 + 8 = 28 and StringLength 5; an empty text gives 20 and
    // 0.
    const Bytes t = textBytes(text, iCoding.ccsid);
    const Bytes area = padded(t);
    ++iAdded;
    return ints({VXCFT_STRING, 20 + static_cast<std::int32_t>(area.size()), parameter, ccsid,
                 static_cast<std::int32_t>(t.size())})
        .raw(area);
  }
  Pcf& integerList(std::int32_t parameter, std::initializer_list<std::int32_t> values) {
    ++iAdded;
    // Four fixed integers, then one per value: three values give 16 + 12 = 28. The Count is the
    // number of values, not bytes.
    ints({VXCFT_INTEGER_LIST, 16 + 4 * static_cast<std::int32_t>(values.size()), parameter,
          static_cast<std::int32_t>(values.size())});
    return ints(values);
  }
  // Strings already of one length.
  Pcf& stringList(std::int32_t parameter, std::initializer_list<const char16_t*> strings) {
    Bytes all;
    std::int32_t length = 0;
    for (const char16_t* s : strings) {
      const Bytes t = textBytes(s, iCoding.ccsid);
      // Each turn overwrites the length, so the last string decides it for all; the caller must
      // pass strings that encode to the same number of bytes.
      length = static_cast<std::int32_t>(t.size());
      all.insert(all.end(), t.begin(), t.end());
    }
    const Bytes area = padded(all);
    ++iAdded;
    // Six fixed integers make 24. Two strings of 4 bytes give StrucLength 32, Count 2 and
    // StringLength 4. The code page is written as 0 here, not as the message's.
    return ints({VXCFT_STRING_LIST, 24 + static_cast<std::int32_t>(area.size()), parameter, 0,
                 static_cast<std::int32_t>(strings.size()), length})
        .raw(area);
  }

  // Nine integers make the 36-byte header, with the structures behind it. The image is put
  // together anew on each call, so header and count may be called before or after the structures
  // are added.
  Bytes bytes() const {
    test::HeaderImage h;
    for (std::int32_t v : {iType, 36, 1, iCommand, 1, 1, 0, iReason, iCount.value_or(iAdded)})
      h.int32(v, iCoding.encoding);
    h.bytes(iStructures.data());
    return h.data();
  }

 private:
  Coding iCoding;
  std::int32_t iType = VXCFT_COMMAND;
  std::int32_t iCommand = 13;
  std::int32_t iReason = 0;
  std::optional<std::int32_t> iCount;  // the structures added unless set
  std::int32_t iAdded = 0;
  test::HeaderImage iStructures;
};

const char* const kHeaderDump =
    "VXCFH [01000000]\n"
    "  Type [03000000] INTEGER=2\n"
    "  Version [03000000] INTEGER=1\n"
    "  Command [03000000] INTEGER=13\n"
    "  MsgSeqNumber [03000000] INTEGER=1\n"
    "  Control [03000000] INTEGER=1\n"
    "  CompCode [03000000] INTEGER=0\n"
    "  Reason [03000000] INTEGER=3008\n";

class ZynVxpcfCodings : public ::testing::TestWithParam<Coding> {};

// Every parameter type, in a message already in the writer's layout: read, written back as
// read, and rebuilt byte for byte when the host's code page is the message's.
TEST_P(ZynVxpcfCodings, ReadsEveryParameterTypeAndWritesItBack) {
  const Coding c = GetParam();
  test::ParserDefaults defaults(546, c.ccsid);
  // One of each structure, the strings as the writer lays them out.
  const auto message = [](Coding coding) {
    return Pcf(coding)
        .header(VXCFT_RESPONSE, 13, 3008)
        .integer(1001, -7)
        .string(2016, u"SYSTEM.DEFAULT.LOCAL.QUEUE", coding.ccsid)
        .integerList(1002, {1, 2, 3})
        .stringList(3001, {u"ab  ", u"cd  ", u"efgh"})
        .string(2017, u"", coding.ccsid)
        .bytes();
  };
  const Bytes bytes = message(c);
  PcfParser p;
  ASSERT_EQ(p.refresh(bytes, c.encoding, c.ccsid), static_cast<int>(bytes.size()));
  EXPECT_EQ(test::dumpTree(p.root()), std::string(kHeaderDump) +
                                          "  Parameter [03000000] INTEGER=1001\n"
                                          "     [02000000] INTEGER=-7\n"
                                          "  Parameter [03000000] INTEGER=2016\n"
                                          "     [02000000] CHARACTER=SYSTEM.DEFAULT.LOCAL.QUEUE\n"
                                          "  ParameterList [03000000] INTEGER=1002\n"
                                          "     [02000000] INTEGER=1\n"
                                          "     [02000000] INTEGER=2\n"
                                          "     [02000000] INTEGER=3\n"
                                          "  ParameterList [03000000] INTEGER=3001\n"
                                          "     [02000000] CHARACTER=ab  \n"
                                          "     [02000000] CHARACTER=cd  \n"
                                          "     [02000000] CHARACTER=efgh\n"
                                          "  Parameter [03000000] INTEGER=2017\n"
                                          "     [02000000] CHARACTER=\n");
  // 8 is reached once the last announced parameter is read; while parameters are still to come the
  // state is 7.
  EXPECT_EQ(p.parser.parseState(), 8);
  EXPECT_TRUE(p.root()->hasFlags(Element::AllChildrenParsed));
  EXPECT_EQ(p.write(c.encoding, c.ccsid), bytes);
  // The write before this one may copy the bytes it read. Marking the parser changed makes the
  // next one build them from the elements, and the result must be the same.
  p.parser.setChanged();
  EXPECT_EQ(p.write(c.encoding, c.ccsid), bytes);
  // In the other byte order: the same message with its integers the other way round.
  const Coding other{c.encoding == 546 ? 273 : 546, c.ccsid};
  // The expected bytes come from the same builder with the other encoding, so the text stays in
  // its code page and only the integers differ.
  const Bytes reversed = message(other);
  EXPECT_EQ(p.write(other.encoding, other.ccsid), reversed);
  // Trees read from either byte order must match, since elements hold values and not bytes.
  PcfParser back;
  back.refresh(reversed, other.encoding, other.ccsid);
  EXPECT_EQ(test::dumpTree(back.root()), test::dumpTree(p.root()));
}

INSTANTIATE_TEST_SUITE_P(ZynVxpcf, ZynVxpcfCodings,
                         ::testing::Values(Coding{546, 819}, Coding{273, 500}, Coding{785, 1208},
                                           Coding{273, 1200}));

// A command-format message in another code page than the connection's, after a descriptor that
// names it: copied as read while unchanged; with one string edited, every string, the edited one
// and the others, is written in the code page of its chain and reads back so, and each string
// structure declares that code page.
class ZynVxpcfOtherCodePage : public ::testing::TestWithParam<Coding> {};

TEST_P(ZynVxpcfOtherCodePage, AnEditWritesEveryStringInTheCodePageOfItsChain) {
  const Coding c = GetParam();
  test::LibraryParsers parsers;
  // Differs from 500, 1047 and 37, so a writer falling back on the connection's code page would
  // show it in the list of declared pages at the end.
  test::DefaultCcsid connected(1208);
  const Bytes bytes = test::concat(test::bytesOf(test::descriptor("VXPCF   ", c.encoding, c.ccsid)),
                                   Pcf(c)
                                       .string(2016, u"ORDERS.IN", c.ccsid)
                                       .integer(1001, 7)
                                       .string(2017, u"REPLY.Q", c.ccsid)
                                       .stringList(3001, {u"ab  ", u"cd  "})
                                       .bytes());
  // The message is given a plain pointer to its group, so both go back together. The group must
  // stay first in the pair: members are destroyed last to first, which ends the message before its
  // group.
  const auto read = [](const Bytes& b) {
    auto group = std::make_unique<ZynMessageGroup>();
    auto m = std::make_unique<ZynMessage>(group.get(), nullptr, ZynMessageOptions(),
                                          ZynBuffer(b.data(), static_cast<std::uint32_t>(b.size())),
                                          ZynString(u"VxRoot"));
    m->refreshElementsFromBitStream();
    return std::make_pair(std::move(group), std::move(m));
  };
  // Collects the text one level below each child of VXCFH. Header fields have no children and
  // integer parameters hold no character value, so only strings remain, in message order.
  const auto strings = [](ZynMessage& m) {
    std::vector<std::string> texts;
    Element* cfh =
        m.rootElement()->firstChild(Element::CompareName, 0, ZynString(C::rootElementName));
    for (Element* p = cfh->firstChild(); p; p = p->nextSibling())
      for (Element* v = p->firstChild(); v; v = v->nextSibling())
        if (v->value().kind() == ZynValue::Character)
          texts.push_back(v->value().characterValue().toUtf8());
    return texts;
  };

  auto [group, m] = read(bytes);
  EXPECT_EQ(test::bytesOf(m->refreshBitStreamFromElements()), bytes);
  EXPECT_EQ(strings(*m), (std::vector<std::string>{"ORDERS.IN", "REPLY.Q", "ab  ", "cd  "}));
  Element* cfh =
      m->rootElement()->firstChild(Element::CompareName, 0, ZynString(C::rootElementName));
  // The first Parameter is 2016, whose single child holds ORDERS.IN. The new text is one character
  // longer, so StringLength goes from 9 to 10 while the padded area stays 12 bytes.
  cfh->firstChild(Element::CompareName, 0, ZynString(C::iParameterName))
      ->firstChild()
      ->setValue(ZynValue(u"ORDERS.OUT"));
  const Bytes written = test::bytesOf(m->refreshBitStreamFromElements());

  auto [backGroup, back] = read(written);
  EXPECT_EQ(strings(*back), (std::vector<std::string>{"ORDERS.OUT", "REPLY.Q", "ab  ", "cd  "}));
  // The CodedCharSetId of each string and string-list structure, walked by StrucLength.
  std::vector<std::int32_t> declared;
  // Starts behind the 364-byte descriptor and the 36-byte command header. Each structure has its
  // type at +0, StrucLength at +4 and, for the two string types, the code page at +12; StrucLength
  // leads to the next one. The condition keeps the reads of type and length inside the bytes.
  for (std::size_t at = 364 + 36; at + 8 <= written.size();) {
    const std::int32_t type = zynVxReadInt32(written.data() + at, c.encoding);
    if (type == VXCFT_STRING || type == VXCFT_STRING_LIST)
      declared.push_back(zynVxReadInt32(written.data() + at + 12, c.encoding));
    at += static_cast<std::size_t>(zynVxReadInt32(written.data() + at + 4, c.encoding));
  }
  // Three entries, as the integer structure is passed over. The builder wrote 0 for the string
  // list, so its entry shows the code page filled in by the writer.
  EXPECT_EQ(declared, (std::vector<std::int32_t>{c.ccsid, c.ccsid, c.ccsid}));
}

INSTANTIATE_TEST_SUITE_P(Ebcdic, ZynVxpcfOtherCodePage,
                         ::testing::Values(Coding{785, 500}, Coding{546, 1047}, Coding{273, 37}),
                         [](const ::testing::TestParamInfo<Coding>& info) {
                           // Test names may hold only letters, digits and underscores, hence forms
                           // such as 785_500.
                           return std::to_string(info.param.encoding) + "_" +
                                  std::to_string(info.param.ccsid);
                         });

TEST(ZynVxpcfParser, ClaimsTheHeaderAndTheStructuresItAnnounces) {
  const Coding c{546, 819};
  struct ClaimCase {
    const char* what;
    Bytes bytes;
    int claimed;
    std::size_t elements;
    std::size_t lastValues;  // the last element's children
  };
  // An integer structure ends at 36 + 16 = 52, an empty-string list at 36 + 24 = 60. Empty strings
  // take no bytes, so StrucLength cannot limit their number; the limit is 4096 in a short message,
  // or the message's length in bytes if that is greater, here 5000, made up of 60 bytes and 4940
  // zeros behind the list.
  const ClaimCase cases[] = {
      {"no parameters", Pcf(c).bytes(), 36, 7, 0},
      {"ParameterCount below 0", Pcf(c).count(-5).integer(1, 2).bytes(), 36, 7, 0},
      {"bytes after the structures", Pcf(c).integer(1, 2).raw({9, 9, 9, 9, 9}).bytes(), 52, 8, 1},
      {"fewer announced than present", Pcf(c).integer(1, 2).integer(3, 4).count(1).bytes(), 52, 8,
       1},
      {"a list of three empty strings", Pcf(c).ints({6, 24, 1, 0, 3, 0}).count(1).bytes(), 60, 8,
       3},
      {"4096 empty strings in a short message",
       Pcf(c).ints({6, 24, 1, 0, 4096, 0}).count(1).bytes(), 60, 8, 4096},
      {"as many empty strings as a longer message has bytes",
       Pcf(c).ints({6, 24, 1, 0, 5000, 0}).count(1).raw(Bytes(5000 - 60, 0)).bytes(), 60, 8, 5000},
  };
  for (const ClaimCase& k : cases) {
    PcfParser p;
    EXPECT_EQ(p.refresh(k.bytes, c.encoding, c.ccsid), k.claimed) << k.what;
    EXPECT_EQ(test::childNames(p.root()).size(), k.elements) << k.what;
    std::size_t values = 0;
    // With no parameters the last child is Reason, which has no children, and the count stays 0.
    for (Element* e = p.root()->lastChild()->firstChild(); e; e = e->nextSibling()) {
      if (e->value().kind() == ZynValue::Character) {
        EXPECT_EQ(e->value().characterValue(), ZynString(u"")) << k.what;
      }
      ++values;
    }
    EXPECT_EQ(values, k.lastValues) << k.what;
    // Only the claimed part comes back: bytes behind the last announced structure, such as the
    // five 9s or the second integer, are not written.
    EXPECT_EQ(p.write(c.encoding, c.ccsid), Bytes(k.bytes.begin(), k.bytes.begin() + k.claimed))
        << k.what;
  }
}

// A malformed message: its message chain, and the parser keeps the message before.
struct Malformed {
  const char* what;
  Bytes bytes;
  std::uint32_t number;
  std::vector<std::string> inserts;
};

TEST(ZynVxpcfParser, RefusesEveryMalformedStructureWithItsMessage) {
  const Coding c{273, 819};
  // Announced as a count in messages of at most 60 bytes, so a parser that reserved or looped by
  // the count before checking it would show.
  constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
  // The third insert is an offset. For a structure whose own fields disagree it is where that
  // structure starts, 36 for the first. For one whose StrucLength runs past the buffer it is where
  // it would end: 36 + 20 = 56 in a message of 52 bytes.
  const std::vector<std::string> at36{"VXCFH", "VXPCF", "36"};
  // Several rows sit just past a limit. A 5-byte string needs 20 + 5 = 25 bytes, not 24; three
  // integers need 16 + 12 = 28, not 20; two strings of 3 bytes need 24 + 6 = 30, not 28. The
  // product 65536 * 65536 is 4294967296, which 32 bits would hold as 0 and let pass. Two lists of
  // 3000 empty strings are each under 4096 but make 6000 together, so the second, at offset 60, is
  // refused.
  const Malformed cases[] = {
      {"35 bytes", Bytes(35, 0), ZynVxMessages::InvalidBufferParameters, {"VXCFH", "VXPCF"}},
      {"an integer structure running past the buffer",
       Pcf(c).ints({3, 20, 1, 2}).count(1).bytes(),
       ZynVxMessages::InvalidStructureLength,
       {"VXCFH", "VXPCF", "56"}},
      {"more parameters announced than present",
       Pcf(c).integer(1, 2).count(3).bytes(),
       ZynVxMessages::InvalidStructureLength,
       {"VXCFH", "VXPCF", "52"}},
      {"a 44-byte message announcing two billion",
       Pcf(c).ints({3, 16}).count(kHuge).bytes(),
       ZynVxMessages::InvalidStructureLength,
       {"VXCFH", "VXPCF", "52"}},
      {"StrucLength 0", Pcf(c).ints({3, 0, 1, 2}).count(kHuge).bytes(),
       ZynVxMessages::InvalidStructureLength, at36},
      {"StrucLength below the fixed part", Pcf(c).ints({4, 16, 1, 0}).count(1).bytes(),
       ZynVxMessages::InvalidStructureLength, at36},
      {"a string longer than its structure", Pcf(c).ints({4, 24, 1, 0, 5, 0}).count(1).bytes(),
       ZynVxMessages::InvalidStructureLength, at36},
      {"a negative StringLength", Pcf(c).ints({4, 20, 1, 0, -1}).count(1).bytes(),
       ZynVxMessages::InvalidStructureLength, at36},
      {"two billion integers in 16 bytes", Pcf(c).ints({5, 16, 1, kHuge}).count(1).bytes(),
       ZynVxMessages::InvalidStructureLength, at36},
      {"a negative Count", Pcf(c).ints({5, 16, 1, -1}).count(1).bytes(),
       ZynVxMessages::InvalidStructureLength, at36},
      {"three integers in a 20-byte list, four bytes each",
       Pcf(c).ints({5, 20, 1, 3, 7}).count(1).bytes(), ZynVxMessages::InvalidStructureLength, at36},
      {"strings beyond their structure", Pcf(c).ints({6, 28, 1, 0, 2, 3, 0}).count(1).bytes(),
       ZynVxMessages::InvalidStructureLength, at36},
      {"a string list whose product overflows 32 bits",
       Pcf(c).ints({6, 24, 1, 0, 65536, 65536}).count(1).bytes(),
       ZynVxMessages::InvalidStructureLength, at36},
      {"two billion empty strings", Pcf(c).ints({6, 24, 1, 0, kHuge, 0}).count(1).bytes(),
       ZynVxMessages::InvalidStructureLength, at36},
      {"a negative string Count", Pcf(c).ints({6, 24, 1, 0, -2, 0}).count(1).bytes(),
       ZynVxMessages::InvalidStructureLength, at36},
      {"more than 4096 empty strings in a short message",
       Pcf(c).ints({6, 24, 1, 0, 4097, 0}).count(1).bytes(), ZynVxMessages::InvalidStructureLength,
       at36},
      {"more empty strings than a longer message has bytes",
       Pcf(c).ints({6, 24, 1, 0, 5001, 0}).count(1).raw(Bytes(5000 - 60, 0)).bytes(),
       ZynVxMessages::InvalidStructureLength, at36},
      {"two lists of more empty strings together than a short message may hold",
       Pcf(c).ints({6, 24, 1, 0, 3000, 0, 6, 24, 2, 0, 3000, 0}).count(2).bytes(),
       ZynVxMessages::InvalidStructureLength,
       {"VXCFH", "VXPCF", "60"}},
      {"a later structure bad",
       Pcf(c).integer(1, 2).ints({5, 12, 1, 0}).count(2).bytes(),
       ZynVxMessages::InvalidStructureLength,
       {"VXCFH", "VXPCF", "52"}},
      {"type 7", Pcf(c).ints({7, 16, 1, 2}).count(1).bytes(), kWox6122, {"Event"}},
      {"type 8", Pcf(c).ints({8, 16, 1, 2}).count(1).bytes(), kWox6122, {"User"}},
      {"type 1", Pcf(c).ints({1, 16, 1, 2}).count(1).bytes(), kWox6121, {}},
      {"type 2", Pcf(c).ints({2, 16, 1, 2}).count(1).bytes(), kWox6121, {}},
      {"type 0", Pcf(c).ints({0, 16, 1, 2}).count(1).bytes(), kWox6121, {"0"}},
      {"type 9", Pcf(c).ints({9, 16, 1, 2}).count(1).bytes(), kWox6121, {"9"}},
  };
  const Bytes good = Pcf(c).integer(5, 6).bytes();
  for (const Malformed& k : cases) {
    PcfParser p;
    // A good message is read and parsed in full first, so that the checks after the refusal can
    // tell whether it is still there: eight children, and the same bytes written.
    p.refresh(good, c.encoding, c.ccsid);
    test::parseAll(p.root());
    try {
      // Called on the parser itself, so p.held, the bytes of the good message, stays as it is.
      p.parser.refreshElementsFromBitStream(
          nullptr, ZynMessageOptions(),
          ZynBuffer(k.bytes.data(), static_cast<std::uint32_t>(k.bytes.size())), c.encoding,
          c.ccsid);
      ADD_FAILURE() << k.what << ": taken";
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), k.number) << k.what;
      EXPECT_EQ(test::insertTexts(e), k.inserts) << k.what;
    }
    EXPECT_EQ(test::childNames(p.root()).size(), 8u) << k.what;
    EXPECT_EQ(p.write(c.encoding, c.ccsid), good) << k.what;
  }
}

TEST(ZynVxpcfParser, ARefreshStartsTheBranchAgain) {
  const Coding c{546, 819};
  PcfParser p;
  p.refresh(Pcf(c).integer(1, 2).integer(3, 4).bytes(), c.encoding, c.ccsid);
  test::parseAll(p.root());
  // The second message replaces the parsed tree: neither old Parameter nor a second set of header
  // fields may remain.
  p.refresh(Pcf(c).integerList(5, {6}).bytes(), c.encoding, c.ccsid);
  EXPECT_EQ(test::childNames(p.root()),
            (std::vector<std::string>{"Type", "Version", "Command", "MsgSeqNumber", "Control",
                                      "CompCode", "Reason", "ParameterList"}));
}

// Deleting the one element parsed so far leaves the rest to read and to write, as deleting it
// from the whole branch does.
TEST(ZynVxpcfParser, DetachingTheOnlyElementParsedLeavesTheRestToRead) {
  const Coding c{546, 819};
  const auto detachFirst = [&](bool parseWholeFirst) {
    PcfParser p;
    p.refresh(Pcf(c).integer(1, 2).integer(3, 4).bytes(), c.encoding, c.ccsid);
    // lastChild parses to the end, whereas firstChild below parses only as far as Type when
    // nothing was parsed before.
    if (parseWholeFirst) p.root()->lastChild();
    p.root()->firstChild()->detach();
    // The names first: the write parses on.
    const std::vector<std::string> names = test::childNames(p.root());
    return std::make_pair(names, p.write(c.encoding, c.ccsid));
  };
  const auto partly = detachFirst(false);
  EXPECT_EQ(partly.first,
            (std::vector<std::string>{"Version", "Command", "MsgSeqNumber", "Control", "CompCode",
                                      "Reason", "Parameter", "Parameter"}));
  EXPECT_EQ(partly, detachFirst(true));
}

// Any edit of an element a search has just found, the parse stopped right after it, gives the
// tree and the bytes the same edit gives after a full parse: a step makes a parameter whole, its
// values with it, and what the parse reads next depends on nothing the parameters made hold.
TEST(ZynVxpcfParser, AnEditOfAnElementFoundPartWayGivesWhatItGivesAfterAFullParse) {
  const Coding c{546, 819};
  test::expectEditsFoundPartWayAsAfterAFullParse<PcfParser>(
      Pcf(c).integer(1, 2).integerList(3, {4, 5}).integer(6, 7).bytes(), c.encoding, c.ccsid,
      {{"a parameter list with parameters after it", C::iParameterListName.data, ZynValue(7LL)},
       {"a header field", C::iReasonName.data, ZynValue(9LL)},
       {"the root", nullptr, ZynValue(7LL)}},
      "\n  Parameter [03000000] INTEGER=6\n     [02000000] INTEGER=7\n");
}

// A parameter's name and type reach the bytes: the name says which structure a parameter is
// written as, and only a name-value element is written as one. Renamed or retyped alone, found
// part-way or after a full parse, with nothing marking the branch changed, the parameter is
// written as its new name or type says and reads back so; an unchanged message is still copied as
// read.
TEST(ZynVxpcfParser, ARenameOrARetypeOfAParameterAloneIsWritten) {
  for (const Coding c : {Coding{546, 819}, Coding{273, 500}}) {
    SCOPED_TRACE(c.ccsid);
    // The expected bytes are built afresh by Pcf. The renamed parameter 1 goes from a 16-byte
    // integer structure to a list of one value, 20 bytes; the list renamed a parameter loses its
    // Count and gives 16. A retyped element is left out altogether, and ParameterCount falls from
    // 3 to 2.
    test::expectNameOrTypeEditsWritten<PcfParser>(
        Pcf(c).integer(1, 2).integerList(3, {4}).integer(6, 7).bytes(), c.encoding, c.ccsid,
        {{"a parameter renamed a list", C::iParameterName.data, C::iParameterListName.data, 0,
          Pcf(c).integerList(1, {2}).integerList(3, {4}).integer(6, 7).bytes()},
         {"a list renamed a parameter", C::iParameterListName.data, C::iParameterName.data, 0,
          Pcf(c).integer(1, 2).integer(3, 4).integer(6, 7).bytes()},
         {"a parameter retyped a name element", C::iParameterName.data, nullptr, Element::NameType,
          Pcf(c).integerList(3, {4}).integer(6, 7).bytes(), true},
         {"a list retyped a value element", C::iParameterListName.data, nullptr, Element::ValueType,
          Pcf(c).integer(1, 2).integer(6, 7).bytes(), true}});
  }
}

TEST(ZynVxpcfParser, KeepsBlanksAndReadsEachListStringFromItsOwnBytes) {
  const Coding c{546, 500};
  PcfParser p;
  p.refresh(Pcf(c).string(1, u"abc     ", 500).stringList(2, {u"w1  ", u"w2  ", u"w3  "}).bytes(),
            c.encoding, c.ccsid);
  test::parseAll(p.root());
  // Seven header fields and two parameters make 9, and the last is the string list. With another
  // count the pointer is null and the ASSERT ends the test before it is used.
  Element* string = test::childNames(p.root()).size() == 9 ? p.root()->lastChild() : nullptr;
  ASSERT_NE(string, nullptr);
  // Each string is 4 bytes, cut from the area at 0, 4 and 8, with its trailing blanks kept.
  EXPECT_EQ(test::dumpTree(string),
            "ParameterList [03000000] INTEGER=2\n"
            "   [02000000] CHARACTER=w1  \n"
            "   [02000000] CHARACTER=w2  \n"
            "   [02000000] CHARACTER=w3  \n");
  EXPECT_EQ(string->previousSibling()->firstChild()->value().characterValue(),
            ZynString(u"abc     "));
}

TEST(ZynVxpcfParser, EachStepAddsOneItemWhicheverElementItIsAskedAbout) {
  const Coding c{546, 819};
  PcfParser p;
  p.refresh(Pcf(c).integerList(1, {}).stringList(2, {u"x"}).bytes(), c.encoding, c.ccsid);
  // Seven header fields, the empty integer list and the string list: nine steps. Each one makes a
  // child of the root even though the right sibling of the root is asked for.
  for (std::size_t i = 1; i <= 9; ++i) {
    p.parser.parseRightSibling(p.root());
    EXPECT_EQ(test::madeChildren(p.root()), i);
  }
  EXPECT_TRUE(p.root()->hasFlags(Element::AllChildrenParsed));
  EXPECT_EQ(p.root()->lastChildRaw()->firstChildRaw()->value().characterValue(), ZynString(u"x"));
  // The empty list has no children.
  EXPECT_EQ(p.root()->lastChildRaw()->previousSibling()->firstChildRaw(), nullptr);
  // With the parse finished, a further request finds nothing to add.
  p.parser.parseFirstChild(p.root()->firstChildRaw());
  EXPECT_EQ(test::madeChildren(p.root()), 9u);
}

TEST(ZynVxpcfParser, AStepThatFailsLeavesNothingAndMeetsTheSameStructureAgain) {
  // 0xFF is no UTF-8: the second string cannot be read.
  const Coding c{546, 1208};
  Bytes bytes = Pcf(c).string(1, u"ok", 1208).string(2, u"bad!", 1208).integer(3, 4).bytes();
  // Header 36, first structure 24 (20 fixed bytes and a 2-byte text padded to 4) and the 20 fixed
  // bytes of the second: offset 80 is the first byte of the second text.
  bytes[36 + 24 + 20] = 0xFF;
  PcfParser p;
  // The refresh succeeds, since it checks lengths and leaves the text unconverted until its step.
  p.refresh(bytes, c.encoding, c.ccsid);
  // Seven header fields and the first string; the next step meets the unreadable one.
  for (int i = 0; i < 8; ++i) p.parser.parseNextItem();
  // The pool size is noted so that a failed step can be shown to leave no element behind.
  const std::size_t pooled = p.parser.elementPool().size();
  // Twice, because a step that moved its position before failing would reach the integer on the
  // second try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      p.parser.parseNextItem();
      ADD_FAILURE() << "parsed";
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstParsing);
      EXPECT_EQ(e.inserts()[0].text, "VXCFH");
      EXPECT_EQ(e.inserts()[1].text, "Parameter");
      ASSERT_NE(e.nested(), nullptr);
      EXPECT_EQ(e.nested()->number(), ZynHostMessages::ConversionFailed);
    }
    EXPECT_EQ(p.parser.parseState(), 7);
    EXPECT_EQ(p.parser.elementPool().size(), pooled);
  }
  // Once the bytes are readable the same step reads that structure, and the rest follows.
  p.held[36 + 24 + 20] = 'b';
  // One step for the repaired string and one for the integer, giving 7 + 3 = 10 children.
  p.parser.parseNextItem();
  p.parser.parseNextItem();
  EXPECT_EQ(p.parser.parseState(), 8);
  EXPECT_EQ(test::childNames(p.root()).size(), 10u);
}

TEST(ZynVxpcfParser, AStepBeforeAnyRefreshFails) {
  PcfParser p;
  try {
    // The first item due is Type, so the error names it; the reason, that there is no buffer, is
    // the nested exception.
    p.parser.parseNextItem();
    ADD_FAILURE() << "parsed";
  } catch (const ZynParserException& e) {
    EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstParsing);
    EXPECT_EQ(e.inserts()[1].text, "Type");
    ASSERT_NE(e.nested(), nullptr);
    EXPECT_EQ(e.nested()->number(), ZynVxMessages::ParseWithNullBuffer);
  }
}

// ---- Writing --------------------------------------------------------------------------------

// A tree built by hand on a parser that read nothing: (name, type, value, children's values).
struct Node {
  const char16_t* name;
  std::uint32_t type;
  // Kind None leaves the element without a value; a null of another kind is set.
  ZynValue value;
  std::vector<ZynValue> children;
};

std::unique_ptr<PcfParser> built(const std::vector<Node>& nodes) {
  auto p = std::make_unique<PcfParser>();
  for (const Node& n : nodes) {
    Element* e = p->root()->createLastChild();
    e->setType(n.type);
    e->setName(ZynString(n.name));
    if (n.value.kind() != ZynValue::None) e->setValue(n.value);
    for (const ZynValue& v : n.children) e->createLastChild()->setValue(v);
  }
  return p;
}

const std::uint32_t NV = Element::NameValueType;

// Reads integers 4 bytes apart, beginning at the given byte offset. The caller makes sure that
// from + 4 * count lies within the bytes.
std::vector<std::int32_t> intsOf(const Bytes& b, std::size_t from, std::size_t count,
                                 int encoding) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(zynVxReadInt32(b.data() + from + 4 * i, encoding));
  return out;
}

// Type, StrucLength, Version, Command, MsgSeqNumber, Control, CompCode, Reason, ParameterCount.
TEST(ZynVxpcfParser, WritesTheHeaderFromTheTreeOverItsDefaults) {
  struct Case {
    const char* what;
    std::vector<Node> tree;
    std::vector<std::int32_t> header;
  };
  // The nine values stand in the order of the header. In the first row the later Reason wins, 3009
  // over 3008, the fields not in the tree take defaults such as 1 for Version, and the tree's
  // ParameterCount 5 and StrucLength 99 give way to the true 0 and 36.
  const Case cases[] = {
      {"the defaults, the last of two and no count or length of the tree's",
       {{u"Type", NV, ZynValue(2), {}},
        {u"Reason", NV, ZynValue(3008), {}},
        {u"Reason", NV, ZynValue(3009), {}},
        {u"ParameterCount", NV, ZynValue(5), {}},
        {u"StrucLength", NV, ZynValue(99), {}}},
       {2, 36, 1, 0, 1, 1, 0, 3009, 0}},
      // Each field set, MsgSeqNumber and Control unlike each other and their defaults.
      {"every field",
       {{u"Type", NV, ZynValue(2), {}},
        {u"Version", NV, ZynValue(3), {}},
        {u"Command", NV, ZynValue(13), {}},
        {u"MsgSeqNumber", NV, ZynValue(5), {}},
        {u"Control", NV, ZynValue(0), {}},
        {u"CompCode", NV, ZynValue(2), {}},
        {u"Reason", NV, ZynValue(3008), {}}},
       {2, 36, 3, 13, 5, 0, 2, 3008, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes header = built(c.tree)->write(546, 819);
    ASSERT_EQ(header.size(), 36u);
    EXPECT_EQ(intsOf(header, 0, 9, 546), c.header);
  }
}

TEST(ZynVxpcfParser, WritesEachParameterStructure) {
  test::ParserDefaults defaults(546, 500);
  struct WriteCase {
    const char* what;
    Node node;
    int encoding;
    Bytes expected;  // after the header; empty when nothing is written
  };
  const auto be = [](std::initializer_list<std::int32_t> v) {
    test::HeaderImage h;
    for (std::int32_t i : v) h.int32(i, 273);
    return h.data();
  };
  const auto le = [](std::initializer_list<std::int32_t> v) {
    test::HeaderImage h;
    for (std::int32_t i : v) h.int32(i, 546);
    return h.data();
  };
  const auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Both strings have StrucLength 28: 5 bytes are padded to 8 and 8 need none, so only
  // StringLength tells the sizes apart. In the list the longest string sets the length for all: ab
  // gets three blanks, 2 * 5 = 10 bytes are padded with two zeros to 12, and StrucLength is 24 +
  // 12 = 36. Rows with no expected bytes cover elements the writer passes over without an error.
  const WriteCase cases[] = {
      {"an integer, big-endian",
       {u"Parameter", NV, ZynValue(1001), {ZynValue(-2)}},
       273,
       be({3, 16, 1001, -2})},
      {"a string of 5 bytes",
       {u"Parameter", NV, ZynValue(7), {ZynValue(u"ABCDE")}},
       546,
       join(le({4, 28, 7, 500, 5}), join(textBytes(u"ABCDE", 500), {0, 0, 0}))},
      {"a string of 8 bytes",
       {u"Parameter", NV, ZynValue(7), {ZynValue(u"ABCDEFGH")}},
       546,
       join(le({4, 28, 7, 500, 8}), textBytes(u"ABCDEFGH", 500))},
      {"an integer list",
       {u"ParameterList", NV, ZynValue(8), {ZynValue(4), ZynValue(5)}},
       273,
       be({5, 24, 8, 2, 4, 5})},
      {"a string list of 2 and 5 bytes, blank-filled",
       {u"ParameterList", NV, ZynValue(9), {ZynValue(u"ab"), ZynValue(u"cdefg")}},
       546,
       join(le({6, 36, 9, 0, 2, 5}), join(textBytes(u"ab   cdefg", 500), {0, 0}))},
      {"a string list of empty strings",
       {u"ParameterList", NV, ZynValue(9), {ZynValue(u""), ZynValue(u""), ZynValue(u"")}},
       546,
       le({6, 24, 9, 0, 3, 0})},
      {"a list without children", {u"ParameterList", NV, ZynValue(8), {}}, 546, {}},
      {"a parameter without a child", {u"Parameter", NV, ZynValue(8), {}}, 546, {}},
      {"a parameter with a FLOAT child", {u"Parameter", NV, ZynValue(8), {ZynValue(1.5)}}, 546, {}},
      {"a Name element called Parameter",
       {u"Parameter", Element::NameType, ZynValue(), {ZynValue(1)}},
       546,
       {}},
      {"another name", {u"Param", NV, ZynValue(8), {ZynValue(1)}}, 546, {}},
  };
  for (const WriteCase& k : cases) {
    const Bytes b = built({k.node})->write(k.encoding, 500);
    ASSERT_GE(b.size(), 36u) << k.what;
    // Offset 32 is the ParameterCount, the ninth integer: an element passed over must not be
    // counted either.
    EXPECT_EQ(zynVxReadInt32(b.data() + 32, k.encoding), k.expected.empty() ? 0 : 1) << k.what;
    EXPECT_EQ(Bytes(b.begin() + 36, b.end()), k.expected) << k.what;
    if (k.expected.empty()) continue;
    // What the writer wrote, its reader reads back as the tree it came from.
    PcfParser back;
    ASSERT_EQ(back.refresh(b, k.encoding, 500), static_cast<int>(b.size())) << k.what;
    Element* parameter = back.root()->lastChild();
    EXPECT_EQ(parameter->name(), ZynString(k.node.name)) << k.what;
    EXPECT_EQ(parameter->value(), k.node.value) << k.what;
    std::vector<std::string> children;
    for (Element* e = parameter->firstChild(); e; e = e->nextSibling())
      children.push_back(e->value().valueAsCharacter().toUtf8());
    EXPECT_EQ(children.size(), k.node.children.size()) << k.what;
  }
}

TEST(ZynVxpcfParser, AValueTheWriterCannotTakeFailsBeforeAnythingIsWritten) {
  const std::vector<Node> cases = {
      {u"Type", NV, ZynValue(u"two"), {}},
      {u"Parameter", NV, ZynValue(u"x"), {ZynValue(1)}},
      {u"ParameterList", NV, ZynValue(1), {ZynValue(1), ZynValue(u"y")}},
      {u"Command", NV, ZynValue::null(ZynValue::Integer), {}},
  };
  for (const Node& n : cases) {
    // A writable parameter stands before the bad node, so a writer that stored as it went would
    // leave its bytes in out.
    auto p = built({{u"Parameter", NV, ZynValue(1), {ZynValue(2)}}, n});
    ZynWriteBuffer out;
    try {
      p->parser.refreshBitStreamFromElements(ZynMessageOptions(), out, p->root(), 546, 819);
      ADD_FAILURE() << ZynString(n.name).toUtf8() << ": written";
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstWriting);
      ASSERT_EQ(e.inserts().size(), 4u);
      EXPECT_EQ(e.inserts()[0].text, "VXCFH");
      EXPECT_EQ(e.inserts()[1].text, ZynString(n.name).toUtf8());
      EXPECT_EQ(e.inserts()[2].text, n.value.valueAsCharacter().toUtf8());
      ASSERT_NE(e.nested(), nullptr);
    }
    EXPECT_EQ(out.length(), 0u);
  }
}

// ---- Properties and statics -----------------------------------------------------------------

TEST(ZynVxpcfParser, ItsTreeHasNoEncodingAndASetOneIsNotWritten) {
  const Coding c{546, 819};
  const Bytes bytes = Pcf(c).integer(1, 2).bytes();
  PcfParser p;
  p.refresh(bytes, c.encoding, c.ccsid);
  Element* target = p.parser.createElement();
  target->setType(NV);
  EXPECT_EQ(p.parser.encodingProperty(target), ZynParser::FieldAbsent);
  EXPECT_EQ(p.parser.codedCharSetIdProperty(target), ZynParser::FieldAbsent);
  Element* source = p.parser.createElement();
  source->setType(NV);
  source->setActualValue(ZynValue(273));
  // The tree has no such element, so Create makes it; the query below then succeeds and gives the
  // 273 set here.
  EXPECT_EQ(p.parser.setEncodingProperty(source, p.root(), ZynParser::Create), ZynParser::Done);
  EXPECT_EQ(p.parser.setCodedCharSetIdProperty(source, p.root(), ZynParser::Create),
            ZynParser::Done);
  EXPECT_EQ(p.parser.encodingProperty(target), ZynParser::Done);
  EXPECT_EQ(target->value().integerValue(), 273);
  // The header has no place for either new element, so the bytes equal those read and the
  // ParameterCount stays 1.
  EXPECT_EQ(p.write(c.encoding, c.ccsid), bytes);
}

TEST(ZynVxpcfParser, TheFirstConstructionsOnManyThreadsAllSeeTheNamesFilled) {
  // Run under ThreadSanitizer as well: the names are filled once, before any parser reads them.
  constexpr int kThreads = 8;
  // Sized before the threads start: each writes only its own slot, so the vector needs no lock.
  std::vector<std::string> names(kThreads);
  test::runTogether(kThreads, [&](int t) {
    PcfParser p;
    try {
      // With no buffer the step must fail, and the error carries the name of the first field,
      // which is how the test sees the filled names.
      p.parser.parseNextItem();
    } catch (const ZynParserException& e) {
      names[static_cast<std::size_t>(t)] = e.inserts()[1].text;
    }
  });
  for (const std::string& n : names) EXPECT_EQ(n, "Type");
}

}  // namespace
