/*
 * Tests a parser that turns a 364-byte message descriptor into a tree of thirty named elements and
 * writes that tree back to bytes. Most tests refresh a small harness from a descriptor image, look
 * at elements or property operations, then make some change and compare the bytes written. The
 * point they return to is which source answers: while the tree is unchanged the descriptor's bytes
 * decide and nothing need be parsed, and after a change the tree does. Two kinds of message
 * context, or none, supply the queue name, the transaction flag and the receive time that Expiry
 * is measured from. Checks that nothing has been parsed use the raw child accessors and have to
 * come before a lookup by name, which parses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynTime.hpp"
#include "ZynValue.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessageContext.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxmdParser.hpp"

namespace {

using Element = ZynSyntaxElement;
using C = ZynVxConstants::VxmdParser;
using Getter = ZynParser::PropertyStatus (ZynVxmdParser::*)(Element*);
using Setter = ZynParser::PropertyStatus (ZynVxmdParser::*)(Element*, Element*,
                                                            ZynParser::PropertyAction);

// The context of a message that did not come through the input node.
class OtherContext : public ZynMessageContext {
 public:
  // The 7 handed to the base is the number under which Contexts::of gives this context out. Unlike
  // the kind-1 context, it does not fill SourceQueue, which reads as empty.
  OtherContext(bool transactional, const ZynGmtTimeStamp& received)
      : ZynMessageContext(7, ZynString(u"OTHER"), 0, transactional, false, false, received) {}
};

// The last argument is seconds and microseconds in one number, so 15'250'000 is 15.25 s. The
// expected time stamps are worked out from this instant: an Expiry of 100 tenths, for example,
// gives 08:30:25.25.
ZynGmtTimeStamp received() {
  return ZynGmtTimeStamp(2024, 5, 17, 8, 30, 15'250'000);
}

// Goes through microseconds since the epoch, so the sum carries over minutes, days and years by
// itself. A negative argument gives an earlier time.
ZynGmtTimeStamp receivedPlus(std::int64_t microseconds) {
  return ZynGmtTimeStamp(
      ZynTimeStamp::fromMicrosecondsSinceEpoch(received().microsecondsSinceEpoch() + microseconds));
}

// A kind-1 context (input queue IN.Q, in a unit of work) and one of another kind.
struct Contexts {
  // Both contexts are transactional and share one receive time, so a test that swaps one for the
  // other can expect the same Expiry and Transactional and a different SourceQueue.
  Contexts() : other(true, received()) {
    vx.iQueueName = ZynString(u"IN.Q");
    vx.setTransactional(true);
    vx.setReceiveTime(received());
  }
  // A kind other than 1 or 7, such as the 0 in the case tables, gives null, which means a message
  // without a context. The pointers lead into this object, so it has to be declared before the
  // parser that uses it. The cast is needed because the two branches of the conditional have
  // unrelated pointer types with no common one to convert to.
  ZynMessageContext* of(int kind) {
    return kind == 1 ? static_cast<ZynMessageContext*>(&vx) : kind == 7 ? &other : nullptr;
  }
  ZynVxMessageContext vx;
  OtherContext other;
};

// Bundles a parser under test, the bytes it was refreshed from and a second, unrelated parser
// whose elements serve as sources and targets for the property operations. A target made there
// cannot disturb the child count or the change state of the branch being tested.
class MdParser {
 public:
  // Both parsers are initialized here, so a test can call refresh at once. The scratch group gets
  // no context, whatever the group under test has.
  explicit MdParser(ZynMessageContext* context = nullptr)
      : group(nullptr, context), parser(&group), scratch(&scratchGroup) {
    parser.initialize();
    scratch.initialize();
  }
  // Returns what the parser returns, the number of bytes it took. The input is copied to held
  // first because the buffer is only a pointer and a length, and elements are parsed long after
  // this call, when a caller's temporary vector would be gone.
  int refresh(const std::vector<std::uint8_t>& bytes, int encoding = 546, int ccsid = 1208) {
    held = bytes;
    return parser.refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(held.data(), static_cast<std::uint32_t>(held.size())), encoding, ccsid);
  }
  int refresh(const VXMD& md, int encoding = 546, int ccsid = 1208) {
    return refresh(test::bytesOf(md), encoding, ccsid);
  }
  Element* root() { return parser.rootElement(); }
  // Uses the parsing lookup, not the raw one, so calling this can itself create elements. A test
  // that wants to show an unparsed branch must check firstChildRaw() before it. The result is null
  // when the branch has no such element, for instance after a detach.
  Element* field(const ZynConstText& name) {
    return root()->firstChild(6, Element::NameValueType, ZynString(name));
  }
  // An element outside the branch, to take values to and from the property operations.
  Element* loose() { return scratch.createElement(); }
  // Presets the target. A getter that answers FieldAbsent must leave the value alone, and a preset
  // 42 still being there afterwards proves it.
  Element* loose(const ZynValue& value) {
    Element* e = scratch.createElement();
    e->setActualValue(value);
    return e;
  }
  std::vector<std::uint8_t> write(int encoding = 546, int ccsid = 1208) {
    return test::writeBranch(parser, encoding, ccsid);
  }
  // Any change to the tree makes the answers come from the tree.
  void change() { field(C::msgType)->setValue(ZynValue(2)); }

  // The order of these members matters: each parser takes the address of its group in the
  // constructor, so the groups are declared first and are destroyed after the parsers.
  ZynMessageGroup group;
  ZynVxmdParser parser;
  ZynMessageGroup scratchGroup;
  ZynVxmdParser scratch;
  // Storage behind the buffer given to the parser. The next refresh replaces it, so a test should
  // not expect an earlier image to be still there.
  std::vector<std::uint8_t> held;
};

// Every field apart from its default, so that a field read from the wrong place shows.
VXMD rich(std::int32_t encoding = 546) {
  // The encoding goes into the descriptor's Encoding field alone; it does not change the byte
  // order of the integers. Fields not set here, such as Priority, MsgId, ReplyToQ and PutDate,
  // keep what test::descriptor gave them.
  VXMD md = test::descriptor("VXSTR   ", encoding, 1208);
  md.Report = 0x11;
  md.MsgType = 1;
  md.Expiry = 100;
  md.Feedback = 7;
  // Gives the bytes 0x30 to 0x47, all different, so a read that starts one byte off is seen at
  // once.
  for (int i = 0; i < 24; ++i) md.CorrelId[i] = static_cast<std::uint8_t>(0x30 + i);
  md.BackoutCount = 3;
  std::memcpy(md.ReplyToQMgr, "QM1", 3);
  std::memcpy(md.UserIdentifier, "alice", 5);
  std::memset(md.AccountingToken, 0xA7, sizeof md.AccountingToken);
  std::memcpy(md.ApplIdentityData, "ident", 5);
  md.PutApplType = 6;
  std::memcpy(md.ApplOriginData, "orig", 4);
  std::memset(md.GroupId, 0xC3, sizeof md.GroupId);
  md.MsgSeqNumber = 5;
  md.Offset = 9;
  md.MsgFlags = 2;
  md.OriginalLength = 1000;
  return md;
}

// Kind and character form, as in a tree dump.
std::string shown(const ZynValue& v) {
  // A null gets its own form, "BOOLEAN null", so it cannot be mistaken for an empty text, which
  // shows as "CHARACTER=".
  const std::string kind = ZynValue::kindName(v.kind());
  return v.isValid() ? kind + "=" + v.valueAsCharacter().toUtf8() : kind + " null";
}

std::string repeat(const char* text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Builds the number from the highest byte down, so the result does not depend on the host's byte
// order: 11 03 00 00 gives 0x311, or 785. at() throws if the image is too short.
std::int32_t int32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | bytes.at(offset + static_cast<std::size_t>(i));
  return static_cast<std::int32_t>(v);
}

// Copies by range and not as a C string, so NUL bytes inside the field are kept and can be
// compared. The caller must see to it that offset + n lies inside the image.
std::string textAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t n) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

// Overwrites in place and never grows the image, so offset plus length must fit. An empty string
// changes nothing, which the table of write rules relies on for elements that are not written.
void put(std::vector<std::uint8_t>& image, std::size_t offset, const std::string& bytes) {
  std::memcpy(image.data() + offset, bytes.data(), bytes.size());
}

// Writes a whole field, converted to ccsid and filled up to width with pad. The default NUL suits
// most text fields; the struct id and Format are passed a blank instead.
void putText(std::vector<std::uint8_t>& image, std::size_t offset, std::int32_t width,
             const char16_t* text, std::int32_t ccsid, char16_t pad = u'\0') {
  const auto field = test::HeaderImage().text(ZynString(text), width, ccsid, pad).data();
  std::memcpy(image.data() + offset, field.data(), field.size());
}

// Goes through an unsigned value so that negative numbers shift cleanly: 546 becomes 22 02 00 00
// and -1 becomes four FF bytes.
std::string le32(std::int32_t value) {
  std::string out(4, '\0');
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return out;
}

// A name's position here is also its fieldName index and the field counter while that field is
// next to be read: Format is 4, ReplyToQ 15, PutDate 22. The order is not that of the bytes, since
// Encoding, CodedCharSetId and Format come before Version. The first two have no bytes in the
// descriptor, and the struct id has no element.
const std::vector<std::string> kTreeOrder = {
    "SourceQueue", "Transactional", "Encoding",       "CodedCharSetId",  "Format",
    "Version",     "Report",        "MsgType",        "Expiry",          "Feedback",
    "Priority",    "Persistence",   "MsgId",          "CorrelId",        "BackoutCount",
    "ReplyToQ",    "ReplyToQMgr",   "UserIdentifier", "AccountingToken", "ApplIdentityData",
    "PutApplType", "PutApplName",   "PutDate",        "PutTime",         "ApplOriginData",
    "GroupId",     "MsgSeqNumber",  "Offset",         "MsgFlags",        "OriginalLength"};

// ---- Reading ----

struct TreeCase {
  bool withContext;
  int encoding;  // of the refresh and in the descriptor's own Encoding field
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter of
// a failing case; without it the struct would appear as raw bytes.
void PrintTo(const TreeCase& c, std::ostream* os) {
  *os << (c.withContext ? "context, " : "no context, ") << "encoding " << c.encoding;
}

class ZynVxmdTree : public ::testing::TestWithParam<TreeCase> {};

// Follows the branch from no elements through one to thirty, checking the counter and the parse
// flags at each stage. The steps cannot be reordered, because each looks at what the one before
// has parsed.
TEST_P(ZynVxmdTree, ParsesLazilyIntoThirtyElementsInTreeOrder) {
  const TreeCase c = GetParam();
  Contexts contexts;
  MdParser p(c.withContext ? contexts.of(1) : nullptr);
  EXPECT_EQ(p.refresh(rich(c.encoding), c.encoding, 1208), 364);
  Element* root = p.root();
  EXPECT_EQ(root->name(), ZynString(u"VXMD"));
  EXPECT_EQ(root->typeWithoutFlags(), Element::NameType);
  // The raw accessor reports what is already there and parses nothing, so a null here shows that
  // the refresh stopped short of creating elements.
  EXPECT_EQ(root->firstChildRaw(), nullptr);
  EXPECT_FALSE(root->hasFlags(Element::FirstChildParsed));

  ASSERT_NE(root->firstChild(), nullptr);
  EXPECT_EQ(p.parser.fieldCounter(), 1);
  EXPECT_TRUE(root->hasFlags(Element::FirstChildParsed));
  EXPECT_FALSE(root->hasFlags(Element::AllChildrenParsed));

  // Collecting the names walks to the last child, and that walk takes the counter from 1 to 30.
  EXPECT_EQ(test::childNames(root), kTreeOrder);
  EXPECT_EQ(p.parser.fieldCounter(), 30);
  EXPECT_TRUE(root->hasFlags(Element::FirstChildParsed | Element::AllChildrenParsed));

  // Integers are little-endian whatever the refresh's encoding and the Encoding field say.
  const std::string encoding = std::to_string(c.encoding);
  // Three results depend on the context: SourceQueue, Transactional and Expiry. Expiry 100 is ten
  // seconds after the receive time, and without a context it shows as -1. Format keeps its
  // trailing blanks, while texts such as ReplyToQ end where their NUL padding starts. PutTime
  // 12345678 has hundredths at the end, hence 12:34:56.78.
  EXPECT_EQ(test::dumpTree(root),
            "VXMD [01000000]\n"
            "  SourceQueue [03000000] CHARACTER=" +
                std::string(c.withContext ? "IN.Q" : "") +
                "\n"
                "  Transactional [03000000] BOOLEAN=" +
                (c.withContext ? "TRUE" : "FALSE") +
                "\n"
                "  Encoding [03000000] INTEGER=" +
                encoding +
                "\n"
                "  CodedCharSetId [03000000] INTEGER=1208\n"
                "  Format [03000000] CHARACTER=VXSTR   \n"
                "  Version [03000000] INTEGER=2\n"
                "  Report [03000000] INTEGER=17\n"
                "  MsgType [03000000] INTEGER=1\n"
                "  Expiry [03000000] " +
                (c.withContext ? "GMTTIMESTAMP=2024-05-17 08:30:25.250000" : "INTEGER=-1") +
                "\n"
                "  Feedback [03000000] INTEGER=7\n"
                "  Priority [03000000] INTEGER=4\n"
                "  Persistence [03000000] INTEGER=1\n"
                "  MsgId [03000000] BLOB=0102030405060708090A0B0C0D0E0F101112131415161718\n"
                "  CorrelId [03000000] BLOB=303132333435363738393A3B3C3D3E3F4041424344454647\n"
                "  BackoutCount [03000000] INTEGER=3\n"
                "  ReplyToQ [03000000] CHARACTER=REPLY.Q\n"
                "  ReplyToQMgr [03000000] CHARACTER=QM1\n"
                "  UserIdentifier [03000000] CHARACTER=alice\n"
                "  AccountingToken [03000000] BLOB=" +
                repeat("A7", 32) +
                "\n"
                "  ApplIdentityData [03000000] CHARACTER=ident\n"
                "  PutApplType [03000000] INTEGER=6\n"
                "  PutApplName [03000000] CHARACTER=orders\n"
                "  PutDate [03000000] DATE=2002-12-31\n"
                "  PutTime [03000000] GMTTIME=12:34:56.780000\n"
                "  ApplOriginData [03000000] CHARACTER=orig\n"
                "  GroupId [03000000] BLOB=" +
                repeat("C3", 24) +
                "\n"
                "  MsgSeqNumber [03000000] INTEGER=5\n"
                "  Offset [03000000] INTEGER=9\n"
                "  MsgFlags [03000000] INTEGER=2\n"
                "  OriginalLength [03000000] INTEGER=1000\n");
  // Parsing all thirty elements is no change, so a write could still copy the bytes.
  EXPECT_TRUE(p.parser.isUnchanged());
}

INSTANTIATE_TEST_SUITE_P(ZynVxmdCodings, ZynVxmdTree,
                         ::testing::Values(TreeCase{false, 546}, TreeCase{true, 546},
                                           TreeCase{false, 273}, TreeCase{true, 273}));

// The first size is a bare descriptor and the second has 136 body bytes after it. Both times 364
// bytes are taken, and the body must not turn up in the bit stream or in what is written.
TEST(ZynVxmdParser, TakesExactly364Bytes) {
  for (const std::size_t size : {364u, 500u}) {
    MdParser p;
    auto bytes = test::bytesOf(test::descriptor());
    bytes.resize(size, 0x5A);  // a body after the descriptor
    EXPECT_EQ(p.refresh(bytes), 364) << size;
    EXPECT_EQ(p.parser.bitStream().length(), 364u);
    EXPECT_EQ(p.write(), test::bytesOf(test::descriptor())) << size;
  }
}

// A refused struct id has to leave the parser unrefreshed. The bytes D4 C4 40 40 are "MD  " in
// code page 500 but not in 819, so the same four bytes pass or fail by the announced character set
// alone.
TEST(ZynVxmdParser, StructIdIsTestedInTheAnnouncedCodedCharSetBeforeTheHostRefresh) {
  struct Case {
    const char* what;
    std::uint8_t id[4];
    int ccsid;
    bool accepted;
  };
  const Case cases[] = {
      {"ASCII in UTF-8", {'M', 'D', ' ', ' '}, 1208, true},
      {"EBCDIC in 500", {0xD4, 0xC4, 0x40, 0x40}, 500, true},
      {"other characters", {'M', 'D', 'X', ' '}, 1208, false},
      {"lower case", {'m', 'd', ' ', ' '}, 1208, false},
      {"EBCDIC announced as 819", {0xD4, 0xC4, 0x40, 0x40}, 819, false},
      {"ASCII announced as 500", {'M', 'D', ' ', ' '}, 500, false},
  };
  for (const Case& c : cases) {
    MdParser p;
    auto bytes = test::bytesOf(test::descriptor());
    // Just the id is replaced, so in the EBCDIC case the other texts are still UTF-8. That does
    // not matter here, as no field is parsed after the refresh.
    std::memcpy(bytes.data(), c.id, 4);
    if (c.accepted) {
      EXPECT_EQ(p.refresh(bytes, 546, c.ccsid), 364) << c.what;
      continue;
    }
    try {
      p.refresh(bytes, 546, c.ccsid);
      // ADD_FAILURE records the failure and goes on, so one bad case does not hide the ones after
      // it, as FAIL would by returning.
      ADD_FAILURE() << c.what;
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::StructureIdMismatch) << c.what;
      ASSERT_EQ(e.inserts().size(), 1u);
      EXPECT_EQ(e.inserts()[0].text, "0");
    }
    EXPECT_FALSE(p.parser.isRefreshed()) << c.what;
  }
}

// Expiry by the presence and kind of the message context; the receive time is 08:30:15.25.
struct ExpiryCase {
  // read is the form given by shown(), expected both from the property and from the element.
  // writtenBack is the Expiry in the bytes after some other field was changed, so it shows what a
  // rebuild makes of a value nobody edited.
  const char* what;
  int contextKind;  // 0 for none
  std::int32_t expiry;
  const char* read;
  std::int32_t writtenBack;
};

void PrintTo(const ExpiryCase& c, std::ostream* os) {
  *os << c.what;
}

class ZynVxmdExpiry : public ::testing::TestWithParam<ExpiryCase> {};

// The property is asked first and the raw child checked next; only then does the lookup by name
// parse. Turned round, the test could no longer tell whether the property had parsed anything.
TEST_P(ZynVxmdExpiry, ReadsAgainstTheReceiveTimeAndWritesBack) {
  const ExpiryCase c = GetParam();
  Contexts contexts;
  MdParser p(contexts.of(c.contextKind));
  VXMD md = test::descriptor();
  md.Expiry = c.expiry;
  p.refresh(md);

  // While unchanged the property reads the bytes the same way, without parsing.
  Element* target = p.loose();
  EXPECT_EQ(p.parser.expirationTimeProperty(target), ZynParser::Done);
  EXPECT_EQ(shown(target->value()), c.read);
  EXPECT_EQ(p.root()->firstChildRaw(), nullptr);

  EXPECT_EQ(shown(p.field(C::expiry)->value()), c.read);
  EXPECT_EQ(p.field(C::sourceQueueName)->value().characterValue(),
            ZynString(c.contextKind == 1 ? u"IN.Q" : u""));
  // Any context counts here, since both are transactional, whereas the queue name above comes from
  // the kind-1 context alone.
  EXPECT_EQ(p.field(C::transactional)->value().booleanValue(), c.contextKind != 0);

  // Changes MsgType and leaves Expiry alone, which makes the write rebuild the descriptor from the
  // tree. The time stamp read earlier is then turned back into tenths against the same receive
  // time.
  p.change();
  EXPECT_EQ(int32At(p.write(), 16), c.writtenBack);
}

// A million tenths times 0.1f is 100000.00149 s, or 1 day, 3:46:40.00149 after 08:30:15.25, and
// writing that back yields 1000001, one more than was read. An Expiry of 0 does not survive a
// rebuild either: a time equal to the receive time is written as 1.
INSTANTIATE_TEST_SUITE_P(
    ZynVxmdReading, ZynVxmdExpiry,
    ::testing::Values(ExpiryCase{"unlimited with a context", 1, -1, "INTEGER=-1", -1},
                      ExpiryCase{"unlimited without a context", 0, -1, "INTEGER=-1", -1},
                      ExpiryCase{"ten seconds", 1, 100, "GMTTIMESTAMP=2024-05-17 08:30:25.250000",
                                 100},
                      // The single-precision factor shows at this size: 0.1f is a little above 0.1.
                      ExpiryCase{"a million tenths", 1, 1000000,
                                 "GMTTIMESTAMP=2024-05-18 12:16:55.251490", 1000001},
                      ExpiryCase{"already due", 1, 0, "GMTTIMESTAMP=2024-05-17 08:30:15.250000", 1},
                      // What the read shows without a context is no edit: the bytes' Expiry stays.
                      ExpiryCase{"without a context", 0, 100, "INTEGER=-1", 100},
                      ExpiryCase{"another kind of context", 7, 100,
                                 "GMTTIMESTAMP=2024-05-17 08:30:25.250000", 100}));

// The byte fields may hold NULs, so their length is always given as 8 and never taken from the
// string. date and time are the forms given by shown(), either a real date or time or the text
// that could not be read as one.
struct DateTimeCase {
  const char* what;
  const char* putDate;  // 8 bytes
  const char* putTime;  // 8 bytes
  const char* date;
  const char* time;
  const char* creationTime;  // null when the property answers FieldAbsent
  const char* dateWritten;   // 8 bytes
  const char* timeWritten;   // 8 bytes
};

void PrintTo(const DateTimeCase& c, std::ostream* os) {
  *os << c.what;
}

class ZynVxmdDateTime : public ::testing::TestWithParam<DateTimeCase> {};

// The creation time is asked while the bytes still decide, then the two elements are read, then
// both fields are written after a change elsewhere. Unreadable text has to come back byte for
// byte.
TEST_P(ZynVxmdDateTime, ReadsDatesAndTimesOrTheirText) {
  const DateTimeCase c = GetParam();
  MdParser p;
  VXMD md = test::descriptor();
  std::memcpy(md.PutDate, c.putDate, 8);
  std::memcpy(md.PutTime, c.putTime, 8);
  p.refresh(md);

  // The 42 must survive when either half is unreadable, since FieldAbsent promises no value.
  Element* target = p.loose(ZynValue(42));
  if (c.creationTime) {
    EXPECT_EQ(p.parser.creationTimeProperty(target), ZynParser::Done);
    EXPECT_EQ(shown(target->value()), c.creationTime);
  } else {
    EXPECT_EQ(p.parser.creationTimeProperty(target), ZynParser::FieldAbsent);
    EXPECT_EQ(shown(target->value()), "INTEGER=42");
  }

  // Drops records left by the setup and the property call, so that the check below covers the
  // reading of these two fields alone.
  ZynLog::clear();
  EXPECT_EQ(shown(p.field(C::putDate)->value()), c.date);
  EXPECT_EQ(shown(p.field(C::putTime)->value()), c.time);
  EXPECT_TRUE(ZynLog::records().empty());  // an unreadable date is no failure

  p.change();
  const auto out = p.write();
  // The length 8 is essential: built from the pointer alone, the expected string would end at the
  // first NUL, and "2002" with four NULs would compare as four characters.
  EXPECT_EQ(textAt(out, 304, 8), std::string(c.dateWritten, 8));
  EXPECT_EQ(textAt(out, 312, 8), std::string(c.timeWritten, 8));
}

// Date and time fall back to text separately, but a creation time needs both: "minute 60" has a
// good date and still gives none. 00000001 is one hundredth of a second, 0.01 s. Trailing NULs
// vanish from the text read, as in "2002", and are filled in again on writing, while blanks stay
// part of the text.
INSTANTIATE_TEST_SUITE_P(
    ZynVxmdReading, ZynVxmdDateTime,
    ::testing::Values(
        DateTimeCase{"readable", "20021231", "12345678", "DATE=2002-12-31",
                     "GMTTIME=12:34:56.780000", "GMTTIMESTAMP=2002-12-31 12:34:56.780000",
                     "20021231", "12345678"},
        DateTimeCase{"leap day", "20240229", "00000001", "DATE=2024-02-29",
                     "GMTTIME=00:00:00.010000", "GMTTIMESTAMP=2024-02-29 00:00:00.010000",
                     "20240229", "00000001"},
        DateTimeCase{"month 13", "2002133X", "12345678", "CHARACTER=2002133X",
                     "GMTTIME=12:34:56.780000", nullptr, "2002133X", "12345678"},
        DateTimeCase{"30 February", "20020230", "12345678", "CHARACTER=20020230",
                     "GMTTIME=12:34:56.780000", nullptr, "20020230", "12345678"},
        DateTimeCase{"NUL date", "\0\0\0\0\0\0\0\0", "12345678", "CHARACTER=",
                     "GMTTIME=12:34:56.780000", nullptr, "\0\0\0\0\0\0\0\0", "12345678"},
        DateTimeCase{"year only", "2002\0\0\0\0", "12345678", "CHARACTER=2002",
                     "GMTTIME=12:34:56.780000", nullptr, "2002\0\0\0\0", "12345678"},
        DateTimeCase{"nines", "99999999", "99999999", "CHARACTER=99999999", "CHARACTER=99999999",
                     nullptr, "99999999", "99999999"},
        DateTimeCase{"minute 60", "20021231", "12605678", "DATE=2002-12-31", "CHARACTER=12605678",
                     nullptr, "20021231", "12605678"},
        // Only eight digits make a time: NULs stay text and are written back as they were.
        DateTimeCase{"NUL time", "20021231", "\0\0\0\0\0\0\0\0", "DATE=2002-12-31",
                     "CHARACTER=", nullptr, "20021231", "\0\0\0\0\0\0\0\0"},
        DateTimeCase{"blanks and letters", "2002 231", "NOON    ", "CHARACTER=2002 231",
                     "CHARACTER=NOON    ", nullptr, "2002 231", "NOON    "}));

// Covers one bad byte at the start of three text fields. The error has to name the field, wrap the
// conversion failure and leave the parser where it was, with the fields before the bad one still
// in the tree.
TEST(ZynVxmdParser, ARecoverableFailureWhileReadingAFieldNamesTheField) {
  struct Case {
    std::size_t offset;
    const char* field;
    std::int32_t counter;
  };
  // 0xFF is no UTF-8: the conversion fails, which not even PutDate's text fallback covers.
  for (const Case c :
       {Case{32, "Format", 4}, Case{100, "ReplyToQ", 15}, Case{304, "PutDate", 22}}) {
    MdParser p;
    auto bytes = test::bytesOf(test::descriptor());
    // The refresh still succeeds, because the damage lies outside the struct id and shows up when
    // the field itself is parsed.
    bytes[c.offset] = 0xFF;
    p.refresh(bytes, 546, 1208);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        // Asking for the last child makes the parser read all the remaining fields, so it is sure
        // to reach the damaged one.
        p.root()->lastChild();
        ADD_FAILURE() << c.field;
      } catch (const ZynParserException& e) {
        EXPECT_EQ(e.number(), 0x8000170Eu) << c.field;  // WOX5902, warning
        EXPECT_EQ(e.text(), "Exception whilst reading field named");
        ASSERT_EQ(e.inserts().size(), 3u) << c.field;
        EXPECT_EQ(e.inserts()[0].text, "VXMD");
        EXPECT_EQ(e.inserts()[1].text, c.field);
        ASSERT_NE(e.nested(), nullptr);
        EXPECT_NE(dynamic_cast<const ZynConversionException*>(e.nested()), nullptr) << c.field;
      }
      // Not advanced: asking again meets the same field.
      EXPECT_EQ(p.parser.fieldCounter(), c.counter) << c.field;
    }
    // Walks with the raw accessors, since a parsing one would throw again. The count equals the
    // counter: for Format, number 4 from zero, the four elements before it are there and no
    // half-made fifth.
    int children = 0;
    for (Element* e = p.root()->firstChildRaw(); e; e = e->nextSiblingRaw()) ++children;
    EXPECT_EQ(children, c.counter) << c.field;
  }
}

// ---- Writing ----

TEST(ZynVxmdParser, UnchangedWriteCopiesTheBytesReadAndOtherwiseRebuildsFromTheTree) {
  // A Format padded with NULs is not what a rebuild writes, so a copy shows. With the
  // context, Expiry 100 comes back as 100.
  Contexts contexts;
  // Each block below starts from these bytes with a parser of its own, so a change made in one
  // cannot turn a copy into a rebuild in the next.
  VXMD md = rich();
  std::memcpy(md.Format, "VXSTR\0\0\0", 8);
  const auto bytes = test::bytesOf(md);
  std::vector<std::uint8_t> rebuilt = bytes;
  // The two images differ in the last three bytes of Format, 37 to 39, which are NULs as read and
  // blanks after a rebuild. That difference tells a copy from a rebuild.
  put(rebuilt, 32, "VXSTR   ");
  {
    MdParser p(contexts.of(1));
    p.refresh(bytes);
    EXPECT_EQ(p.write(), bytes);
    // Having the whole tree parsed is not enough to cause a rebuild; an unchanged branch asked for
    // the same encoding and character set is still copied.
    test::parseAll(p.root());
    EXPECT_EQ(p.write(), bytes);
    // Another encoding rebuilds, still with little-endian integers.
    EXPECT_EQ(p.write(273, 1208), rebuilt);
  }
  {  // another coded character set: every text converted, the struct id among them
    MdParser p(contexts.of(1));
    p.refresh(bytes);
    // Starts from the rebuilt image, so integers and binary fields such as MsgId, CorrelId and
    // GroupId are expected as they were. The digits of PutDate and PutTime are text and are
    // converted like the names.
    std::vector<std::uint8_t> ebcdic = rebuilt;
    putText(ebcdic, 0, 4, u"MD  ", 500, u' ');
    putText(ebcdic, 32, 8, u"VXSTR", 500, u' ');
    putText(ebcdic, 100, 48, u"REPLY.Q", 500);
    putText(ebcdic, 148, 48, u"QM1", 500);
    putText(ebcdic, 196, 12, u"alice", 500);
    putText(ebcdic, 240, 32, u"ident", 500);
    putText(ebcdic, 276, 28, u"orders", 500);
    putText(ebcdic, 304, 8, u"20021231", 500);
    putText(ebcdic, 312, 8, u"12345678", 500);
    putText(ebcdic, 320, 4, u"orig", 500);
    EXPECT_EQ(p.write(546, 500), ebcdic);
  }
  {  // a change, written in either encoding with the integers as they are
    MdParser p(contexts.of(1));
    p.refresh(bytes);
    // setValue marks the branch as changed, where setActualValue, used in later tests, puts a
    // value in without the mark. One marked field is enough for the whole descriptor to be
    // rebuilt, so Format is expected with blanks again.
    p.field(C::priority)->setValue(ZynValue(9));
    VXMD expected = md;
    expected.Priority = 9;
    std::memcpy(expected.Format, "VXSTR   ", 8);
    EXPECT_EQ(p.write(), test::bytesOf(expected));
    EXPECT_EQ(p.write(273, 1208), test::bytesOf(expected));
  }
}

// Sets one element per case and expects the descriptor's image to differ at that field's offset
// and nowhere else.
TEST(ZynVxmdParser, WritesEachFieldByItsRule) {
  struct Case {
    const char* what;
    const ZynConstText* field;
    ZynValue value;
    std::size_t offset;
    std::string bytes;  // at offset; empty when the image stays the descriptor
  };
  // Padding to cut pieces from: substr(3) leaves the 45 NULs that fill a 48-byte queue name after
  // "ABC".
  const std::string nul(48, '\0');
  // ZynDate takes day, month, year, so (5, 3, 987) is written as 09870305, the year filled up to
  // four digits. 0x100000005 loses its upper half and becomes 5. A null does not keep what was
  // read: Priority goes from the descriptor's 4 to -1, and MsgId becomes 24 zero bytes.
  const Case cases[] = {
      {"Format padded with blanks", &C::format, ZynValue(u"VXSTR"), 32, "VXSTR   "},
      {"Format cut to eight", &C::format, ZynValue(u"ABCDEFGHIJ"), 32, "ABCDEFGH"},
      {"ReplyToQ padded with NULs", &C::replyToQ, ZynValue(u"ABC"), 100, "ABC" + nul.substr(3)},
      {"date in March", &C::putDate, ZynValue(ZynDate(5, 3, 987)), 304, "09870305"},
      {"PutDate as text", &C::putDate, ZynValue(u"abc"), 304, "abc" + nul.substr(0, 5)},
      {"time", &C::putTime, ZynValue(ZynGmtTime(1, 2, 3'040'000)), 312, "01020304"},
      {"PutTime as text", &C::putTime, ZynValue(u"later"), 312, "later" + nul.substr(0, 3)},
      {"Expiry as an integer", &C::expiry, ZynValue(12345), 16, le32(12345)},
      {"low 32 bits", &C::report, ZynValue(0x100000005LL), 8, le32(5)},
      // Not type-checked: any other kind is its integer value, 0.
      {"MsgSeqNumber as text", &C::sequenceNumber, ZynValue(u"7"), 348, le32(0)},
      {"a null keeps the default", &C::priority, ZynValue::null(ZynValue::Integer), 40, le32(-1)},
      {"a null MsgId keeps the default", &C::msgId, ZynValue::null(ZynValue::ByteArray), 48,
       nul.substr(0, 24)},
      {"SourceQueue is never written", &C::sourceQueueName, ZynValue(u"OTHER.Q"), 0, ""},
      {"Transactional is never written", &C::transactional, ZynValue(true), 0, ""},
      {"Encoding 0 stays 0", &C::encoding, ZynValue(0), 24, le32(0)},
      {"CodedCharSetId 0 stays 0", &C::codedCharSetId, ZynValue(0), 28, le32(0)},
      {"CodedCharSetId -2 stays -2", &C::codedCharSetId, ZynValue(-2), 28, le32(-2)},
  };
  // A fix-up of Encoding 0 would show as this default.
  test::ParserDefaults defaults(785, 0);
  for (const Case& c : cases) {
    MdParser p;
    const auto bytes = test::bytesOf(test::descriptor());
    p.refresh(bytes);
    // Parses everything first, so that the value set next is a change to a complete tree and not
    // mixed up with lazy reading.
    test::parseAll(p.root());
    p.field(*c.field)->setValue(c.value);
    // Holds for SourceQueue and Transactional too: changing them forces a rebuild although neither
    // has a place in the bytes, so the image that comes out is the same.
    EXPECT_FALSE(p.parser.isUnchanged()) << c.what;
    auto expected = bytes;
    put(expected, c.offset, c.bytes);
    EXPECT_EQ(p.write(), expected) << c.what;
  }
}

// Expiry takes an integer or a GMT time stamp, nothing else: its own check, wrapped like any other
// write failure.
TEST(ZynVxmdParser, AnExpiryThatIsNoGmtTimeStampIsRefused) {
  // The same instant as the receive time but as a plain time stamp, so the kind of the value is
  // all that can cause the refusal.
  const ZynValue stamp{ZynTimeStamp(received())};
  MdParser p;
  p.refresh(test::descriptor());
  p.field(C::expiry)->setValue(stamp);
  try {
    p.write(546, 819);
    FAIL();
  } catch (const ZynParserException& e) {
    // The outer exception tells where it happened, with the branch, the field and the value as
    // inserts; the nested one tells why.
    EXPECT_EQ(e.number(), 0x80001718u);  // WOX5912, warning
    ASSERT_EQ(e.inserts().size(), 4u);
    EXPECT_EQ(e.inserts()[0].text, "VXMD");
    EXPECT_EQ(e.inserts()[1].text, "Expiry");
    EXPECT_EQ(e.inserts()[2].text, stamp.valueAsCharacter().toUtf8());
    ASSERT_NE(e.nested(), nullptr);
    EXPECT_EQ(e.nested()->number(), ZynHostMessages::WrongValueType);
  }
}

struct ExpiryWriteCase {
  const char* what;
  // Counted from the receive time when there is a context and from the clock when there is none,
  // so one table serves both tests.
  std::int64_t afterReference;  // microseconds
  std::int32_t expiry;
};

void PrintTo(const ExpiryWriteCase& c, std::ostream* os) {
  *os << c.what;
}

class ZynVxmdExpiryWrite : public ::testing::TestWithParam<ExpiryWriteCase> {
 protected:
  // The clock is set through a static call and would stay set for later tests. TearDown also runs
  // after a failed assertion, so the system clock is restored in either case.
  void TearDown() override { ZynClock::useSystemClock(); }

  // Uses a new parser per call, sets a GMT time stamp on Expiry and reads the integer back from
  // offset 16. The setValue is what makes the write compute Expiry from the tree.
  std::int32_t written(ZynMessageContext* context, const ExpiryWriteCase& c) {
    MdParser p(context);
    p.refresh(test::descriptor());
    p.field(C::expiry)->setValue(receivedPlus(c.afterReference));
    return int32At(p.write(), 16);
  }
};

// The clock is put an hour after the receive time. Were it used by mistake, "10 s" would lie in
// the past and be written as 1 instead of 100. Both kinds of context must give the same result.
TEST_P(ZynVxmdExpiryWrite, AgainstTheReceiveTime) {
  Contexts contexts;
  // A clock far from the receive time shows when it is used instead.
  ZynClock::set(receivedPlus(3'600'000'000LL));
  EXPECT_EQ(written(contexts.of(1), GetParam()), GetParam().expiry);
  EXPECT_EQ(written(contexts.of(7), GetParam()), GetParam().expiry);
}

// The clock is set to the very instant used as receive time above, so the same expected numbers
// hold.
TEST_P(ZynVxmdExpiryWrite, AgainstTheClockWithoutAContext) {
  ZynClock::set(received());
  EXPECT_EQ(written(nullptr, GetParam()), GetParam().expiry);
}

const std::int64_t kSecond = 1'000'000;

// A time at or before the reference gives 1, so a past time never ends up as -1, which would read
// as unlimited. At the other end, 200 years are 63,072,000,000 tenths, far beyond 32 bits, and the
// result stops at 2147483647.
INSTANTIATE_TEST_SUITE_P(
    ZynVxmdWriting, ZynVxmdExpiryWrite,
    ::testing::Values(
        // The product with the multiplier just below 0.00001 is just below 100.
        ExpiryWriteCase{"10 s", 10 * kSecond, 100},
        ExpiryWriteCase{"10.05 s", 10 * kSecond + 50'000, 101},
        // Exactly 10 here, so one more than the tenths.
        ExpiryWriteCase{"1 s", kSecond, 11}, ExpiryWriteCase{"1 us", 1, 1},
        ExpiryWriteCase{"now", 0, 1}, ExpiryWriteCase{"earlier", -5 * kSecond, 1},
        ExpiryWriteCase{"200 years", 200LL * 365 * 86400 * kSecond, 2147483647}));

// Compares three forms of the default, the interface's, the parser's and one laid out by hand, and
// then checks that a branch with no elements left writes the same image.
TEST(ZynVxmdParser, DefaultImageIsWhatAnEmptyBranchWrites) {
  // The interface header's default descriptor, by hand: every byte not named here is 0.
  std::vector<std::uint8_t> byHand(364, 0);
  put(byHand, 0, "MD  ");
  put(byHand, 4, le32(2));     // Version
  put(byHand, 12, le32(8));    // MsgType
  put(byHand, 16, le32(-1));   // Expiry
  put(byHand, 24, le32(546));  // Encoding
  put(byHand, 40, le32(-1));   // Priority
  put(byHand, 44, le32(2));    // Persistence
  put(byHand, 348, le32(1));   // MsgSeqNumber
  put(byHand, 360, le32(-1));  // OriginalLength
  const auto expected = test::bytesOf(vxmdDefault());
  EXPECT_EQ(expected, byHand);
  EXPECT_EQ(test::bytesOf(ZynVxmdParser::defaultVxmd()), expected);

  MdParser p;
  p.refresh(rich());
  // Needed before the loop below, which detaches by the raw accessor: on an unparsed branch that
  // accessor returns null at once, and nothing would be removed.
  test::parseAll(p.root());
  while (Element* child = p.root()->firstChildRaw()) child->detach();
  EXPECT_EQ(p.write(546, 1208), expected);
  auto ebcdic = expected;
  // Only the struct id differs in code page 500, because the other text fields of the default are
  // all NULs and stay so.
  put(ebcdic, 0, "\xD4\xC4\x40\x40");
  EXPECT_EQ(p.write(546, 500), ebcdic);
}

// An index outside 0 to 29, on either side, gives an empty name and no error.
TEST(ZynVxmdParser, FieldNamesByTreeIndex) {
  for (std::int32_t i = 0; i < 30; ++i)
    EXPECT_EQ(ZynVxmdParser::fieldName(i).toUtf8(), kTreeOrder[static_cast<std::size_t>(i)]);
  EXPECT_EQ(ZynVxmdParser::fieldName(30), ZynString(u""));
  EXPECT_EQ(ZynVxmdParser::fieldName(-1), ZynString(u""));
}

// ---- Next-parser operations ----

TEST(ZynVxmdParser, NextParserQuestionsAnswerFromTheBytesWhileUnchanged) {
  // Encoding 785 and character set 500 differ from those of the refresh, 546 and 1208, so an
  // answer taken from the refresh's own arguments would show.
  MdParser p;
  p.refresh(test::descriptor("VXHWIH  ", 785, 500));
  EXPECT_EQ(p.parser.nextParserClassName(), ZynString(u"VXHWIH"));
  EXPECT_EQ(p.parser.nextParserEncoding(), 785);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 500);
  EXPECT_EQ(p.root()->firstChildRaw(), nullptr);

  // Values put in place without a change mark do not count while the bytes decide.
  p.field(C::format)->setActualValue(ZynString(u"OTHER  X"));
  p.field(C::encoding)->setActualValue(1);
  p.field(C::codedCharSetId)->setActualValue(0);
  ASSERT_TRUE(p.parser.isUnchanged());
  EXPECT_EQ(p.parser.nextParserClassName(), ZynString(u"VXHWIH"));
  EXPECT_EQ(p.parser.nextParserEncoding(), 785);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 500);

  // From here the values put in above without a mark count, although the change was made to
  // MsgType and not to them.
  p.change();
  // The Format in the tree is "OTHER  X": the class name ends at the first blank, so the X is
  // dropped and not just trailing blanks.
  EXPECT_EQ(p.parser.nextParserClassName(), ZynString(u"OTHER"));
  EXPECT_EQ(p.parser.nextParserEncoding(), 1);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 0);  // no -2 for the descriptor

  // With the elements gone and the branch changed, there is no falling back to the bytes; the
  // answers are empty and 0.
  p.field(C::format)->detach();
  p.field(C::encoding)->detach();
  p.field(C::codedCharSetId)->detach();
  EXPECT_EQ(p.parser.nextParserClassName(), ZynString(u""));
  EXPECT_EQ(p.parser.nextParserEncoding(), 0);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 0);
}

using KnownStr = test::KnownClass;

// The current Format is compared with the new name without regard to case, and if they match
// nothing happens. Otherwise, with the flag off, Format takes the new name; with it on, Format is
// detached if it names a known class and left alone if not. The table runs this once with the
// bytes as the current Format and once with the tree.
TEST(ZynVxmdParser, SetNextParserClassNameDecidesOnTheBytesWhileUnchanged) {
  struct Case {
    const char* what;
    const char* bytesFormat;     // 8 bytes
    const char16_t* treeFormat;  // put in place without a change mark
    bool changed;
    const char16_t* className;
    bool flag;
    const char16_t* formatAfter;  // null when detached
  };
  const Case cases[] = {
      {"same class as the bytes", "VXSTR   ", u"OTHER", false, u"vxstr", false, u"OTHER"},
      {"another class than the bytes", "VXSTR   ", u"VXSTR", false, u"VXHWIH", false, u"VXHWIH"},
      {"bytes name a known class", "VXSTR   ", u"UNKNOWN", false, u"X", true, nullptr},
      {"bytes name an unknown class", "OTHER   ", u"VXSTR", false, u"X", true, u"VXSTR"},
      {"same class as the tree", "VXSTR   ", u"OTHER", true, u"other", false, u"OTHER"},
      {"another class than the tree", "OTHER   ", u"OTHER", true, u"VXSTR", false, u"VXSTR"},
      {"tree names a known class", "OTHER   ", u"VXSTR", true, u"X", true, nullptr},
      {"tree names an unknown class", "VXSTR   ", u"UNKNOWN", true, u"X", true, u"UNKNOWN"},
  };
  // Has to live through the whole loop: the cases count on VXSTR being a known class and on OTHER
  // and UNKNOWN not being one.
  KnownStr known;
  for (const Case& c : cases) {
    MdParser p;
    p.refresh(test::descriptor(c.bytesFormat));
    // Gives the tree another Format than the bytes without marking a change, so the outcome
    // reveals which of the two was consulted.
    p.field(C::format)->setActualValue(ZynString(c.treeFormat));
    if (c.changed) p.change();
    p.parser.setNextParserClassName(ZynString(c.className), p.root(), c.flag);
    Element* format = p.field(C::format);
    if (!c.formatAfter) {
      EXPECT_EQ(format, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(format, nullptr) << c.what;
    EXPECT_EQ(format->value().characterValue(), ZynString(c.formatAfter)) << c.what;
    // Still thirty, so the new name replaced the value of the Format element and no second one was
    // added.
    EXPECT_EQ(test::childNames(p.root()).size(), 30u) << c.what;
  }
}

// Setting the class before anything was parsed must not leave a lone Format element in front. The
// full tree is there afterwards, in its usual order, and the branch counts as changed.
TEST(ZynVxmdParser, SetNextParserClassNameOnAnUnparsedBranchSetsItsFormatElement) {
  MdParser p;
  p.refresh(test::descriptor());
  p.parser.setNextParserClassName(ZynString(u"VXHWIH"), p.root(), false);
  EXPECT_FALSE(p.parser.isUnchanged());
  EXPECT_EQ(test::childNames(p.root()), kTreeOrder);
  EXPECT_EQ(p.field(C::format)->value().characterValue(), ZynString(u"VXHWIH"));
}

// ---- Properties ----

TEST(ZynVxmdParser, PropertiesWhileUnchangedReadTheBytesWithoutCreatingElements) {
  struct Case {
    const char* what;
    Getter getter;
    const char* value;
  };
  const Case cases[] = {
      {"encoding", &ZynVxmdParser::encodingProperty, "INTEGER=546"},
      {"ccsid", &ZynVxmdParser::codedCharSetIdProperty, "INTEGER=1208"},
      {"transactional", &ZynVxmdParser::transactionalProperty, "BOOLEAN=TRUE"},
      {"persistence", &ZynVxmdParser::persistenceProperty, "BOOLEAN=TRUE"},
      {"creation time", &ZynVxmdParser::creationTimeProperty,
       "GMTTIMESTAMP=2002-12-31 12:34:56.780000"},
      {"expiration time", &ZynVxmdParser::expirationTimeProperty,
       "GMTTIMESTAMP=2024-05-17 08:30:25.250000"},
      {"priority", &ZynVxmdParser::priorityProperty, "INTEGER=4"},
      {"reply identifier", &ZynVxmdParser::replyIdentifierProperty,
       "BLOB=303132333435363738393A3B3C3D3E3F4041424344454647"},
  };
  Contexts contexts;
  MdParser p(contexts.of(1));
  p.refresh(rich());
  for (const Case& c : cases) {
    Element* target = p.loose();
    // The parentheses around the member access are required, since a call binds more tightly than
    // .* does.
    EXPECT_EQ((p.parser.*c.getter)(target), ZynParser::Done) << c.what;
    EXPECT_EQ(shown(target->value()), c.value) << c.what;
  }
  // Checked after the loop, so it covers all the getters at once; a single one that parsed would
  // have left a child here.
  EXPECT_EQ(p.root()->firstChildRaw(), nullptr);
  EXPECT_TRUE(p.parser.isUnchanged());

  // Without a context the flag is false and Expiry cannot be a time.
  MdParser q;
  q.refresh(rich());
  Element* target = q.loose();
  q.parser.transactionalProperty(target);
  EXPECT_EQ(shown(target->value()), "BOOLEAN=FALSE");
  q.parser.expirationTimeProperty(target);
  EXPECT_EQ(shown(target->value()), "INTEGER=-1");
}

// Each case puts a value into the tree without a mark, sees the getter still answer from the
// bytes, then marks a change elsewhere and sees the tree's value. For the creation time just
// PutDate is replaced, so the result joins the new date, 1 February 2003, with the time that was
// read. The reply identifier hands on whatever kind the element holds, even text.
TEST(ZynVxmdParser, PropertiesComeFromTheTreeOnceItChanged) {
  struct Case {
    const char* what;
    Getter getter;
    const ZynConstText* field;
    ZynValue treeValue;
    const char* fromBytes;
    const char* fromTree;
  };
  const Case cases[] = {
      {"encoding", &ZynVxmdParser::encodingProperty, &C::encoding, ZynValue(785), "INTEGER=546",
       "INTEGER=785"},
      {"ccsid", &ZynVxmdParser::codedCharSetIdProperty, &C::codedCharSetId, ZynValue(437),
       "INTEGER=1208", "INTEGER=437"},
      {"transactional", &ZynVxmdParser::transactionalProperty, &C::transactional, ZynValue(false),
       "BOOLEAN=TRUE", "BOOLEAN=FALSE"},
      {"persistence", &ZynVxmdParser::persistenceProperty, &C::persistence, ZynValue(0),
       "BOOLEAN=TRUE", "BOOLEAN=FALSE"},
      {"creation time", &ZynVxmdParser::creationTimeProperty, &C::putDate,
       ZynValue(ZynDate(1, 2, 2003)), "GMTTIMESTAMP=2002-12-31 12:34:56.780000",
       "GMTTIMESTAMP=2003-02-01 12:34:56.780000"},
      {"expiration time", &ZynVxmdParser::expirationTimeProperty, &C::expiry, ZynValue(55),
       "GMTTIMESTAMP=2024-05-17 08:30:25.250000", "INTEGER=55"},
      {"priority", &ZynVxmdParser::priorityProperty, &C::priority, ZynValue(0), "INTEGER=4",
       "INTEGER=0"},
      {"reply identifier", &ZynVxmdParser::replyIdentifierProperty, &C::correlId, ZynValue(u"text"),
       "BLOB=303132333435363738393A3B3C3D3E3F4041424344454647", "CHARACTER=text"},
  };
  Contexts contexts;
  for (const Case& c : cases) {
    MdParser p(contexts.of(1));
    p.refresh(rich());
    p.field(*c.field)->setActualValue(c.treeValue);
    Element* target = p.loose();
    EXPECT_EQ((p.parser.*c.getter)(target), ZynParser::Done) << c.what;
    EXPECT_EQ(shown(target->value()), c.fromBytes) << c.what;
    p.change();
    EXPECT_EQ((p.parser.*c.getter)(target), ZynParser::Done) << c.what;
    EXPECT_EQ(shown(target->value()), c.fromTree) << c.what;
  }
}

// Bytes and tree follow the same mapping, and a null result still counts as Done, not as
// FieldAbsent.
TEST(ZynVxmdParser, PersistenceMapsOneAndZeroAndLeavesTheRestNull) {
  struct Case {
    std::int32_t persistence;
    const char* value;
  };
  for (const Case c : {Case{1, "BOOLEAN=TRUE"}, Case{0, "BOOLEAN=FALSE"}, Case{2, "BOOLEAN null"},
                       Case{-1, "BOOLEAN null"}}) {
    MdParser p;
    VXMD md = test::descriptor();
    md.Persistence = c.persistence;
    p.refresh(md);
    Element* target = p.loose();
    EXPECT_EQ(p.parser.persistenceProperty(target), ZynParser::Done);
    EXPECT_EQ(shown(target->value()), c.value) << "bytes " << c.persistence;
    p.change();
    EXPECT_EQ(p.parser.persistenceProperty(target), ZynParser::Done);
    EXPECT_EQ(shown(target->value()), c.value) << "tree " << c.persistence;
  }
  // From the tree the element must hold a valid integer.
  MdParser p;
  p.refresh(test::descriptor());
  // An element that is present but null is an error here, unlike one that is missing, which gives
  // FieldAbsent.
  p.field(C::persistence)->setValue(ZynValue::null(ZynValue::Integer));
  try {
    p.parser.persistenceProperty(p.loose());
    FAIL();
  } catch (const ZynRecoverableException& e) {
    EXPECT_EQ(e.number(), ZynHostMessages::ValueNotValid);
  }
}

// Text is not converted even when its eight digits would make a date or time. The getter then
// answers as if the field were missing and does not touch the target.
TEST(ZynVxmdParser, CreationTimeFromTheTreeNeedsADateAndATime) {
  struct Case {
    const char* what;
    const ZynConstText* field;
    ZynValue value;
  };
  const Case cases[] = {
      {"PutDate as text", &C::putDate, ZynValue(u"20021231")},
      {"PutTime as text", &C::putTime, ZynValue(u"12345678")},
      {"PutDate null", &C::putDate, ZynValue::null(ZynValue::Date)},
  };
  for (const Case& c : cases) {
    MdParser p;
    p.refresh(test::descriptor());
    p.field(*c.field)->setValue(c.value);
    Element* target = p.loose(ZynValue(42));
    EXPECT_EQ(p.parser.creationTimeProperty(target), ZynParser::FieldAbsent) << c.what;
    EXPECT_EQ(shown(target->value()), "INTEGER=42") << c.what;
  }
}

TEST(ZynVxmdParser, GettersOnTheTreeAnswerFieldAbsentAndSettersCreateTheElements) {
  const Getter getters[] = {
      &ZynVxmdParser::encodingProperty,      &ZynVxmdParser::codedCharSetIdProperty,
      &ZynVxmdParser::transactionalProperty, &ZynVxmdParser::persistenceProperty,
      &ZynVxmdParser::creationTimeProperty,  &ZynVxmdParser::expirationTimeProperty,
      &ZynVxmdParser::priorityProperty,      &ZynVxmdParser::replyIdentifierProperty,
  };
  struct SetCase {
    const char* what;
    Setter setter;
    ZynValue value;
    const ZynConstText* field;
    const char* stored;
  };
  // As long as the identifier field, 24 bytes, with a value that differs from the CorrelId in
  // rich(), so the stored one must come from the setter.
  const std::vector<std::uint8_t> correl(24, 0x5C);
  const ZynGmtTimeStamp created(2001, 3, 4, 5, 6, 7'890'000);
  // Persistence maps a Boolean to 1 or 0 and a null to 2, the reverse of what the getter does. The
  // creation time setter fills two elements from one time stamp, so it has two rows, one for each
  // element. An integer expiration is stored as given.
  const SetCase setCases[] = {
      {"encoding", &ZynVxmdParser::setEncodingProperty, ZynValue(785), &C::encoding, "INTEGER=785"},
      {"ccsid", &ZynVxmdParser::setCodedCharSetIdProperty, ZynValue(437), &C::codedCharSetId,
       "INTEGER=437"},
      {"transactional", &ZynVxmdParser::setTransactionalProperty, ZynValue(true), &C::transactional,
       "BOOLEAN=TRUE"},
      {"persistent", &ZynVxmdParser::setPersistenceProperty, ZynValue(true), &C::persistence,
       "INTEGER=1"},
      {"not persistent", &ZynVxmdParser::setPersistenceProperty, ZynValue(false), &C::persistence,
       "INTEGER=0"},
      {"persistence as the queue says", &ZynVxmdParser::setPersistenceProperty,
       ZynValue::null(ZynValue::Boolean), &C::persistence, "INTEGER=2"},
      {"creation date", &ZynVxmdParser::setCreationTimeProperty, ZynValue(created), &C::putDate,
       "DATE=2001-03-04"},
      {"creation time", &ZynVxmdParser::setCreationTimeProperty, ZynValue(created), &C::putTime,
       "GMTTIME=05:06:07.890000"},
      {"expiration", &ZynVxmdParser::setExpirationTimeProperty, ZynValue(600), &C::expiry,
       "INTEGER=600"},
      {"priority", &ZynVxmdParser::setPriorityProperty, ZynValue(7), &C::priority, "INTEGER=7"},
      {"reply identifier", &ZynVxmdParser::setReplyIdentifierProperty,
       ZynValue(ZynByteArray(correl)), &C::correlId,
       "BLOB=5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C5C"},
  };

  MdParser p;
  p.refresh(rich());
  test::parseAll(p.root());
  while (Element* child = p.root()->firstChildRaw()) child->detach();
  for (const Getter getter : getters) {
    Element* target = p.loose(ZynValue(42));
    EXPECT_EQ((p.parser.*getter)(target), ZynParser::FieldAbsent);
    EXPECT_EQ(shown(target->value()), "INTEGER=42");
  }

  for (const SetCase& c : setCases) {
    // A new, emptied branch for each case, so that the element found afterwards was created by
    // this setter and not by an earlier one.
    MdParser q;
    q.refresh(rich());
    test::parseAll(q.root());
    while (Element* child = q.root()->firstChildRaw()) child->detach();
    EXPECT_EQ((q.parser.*c.setter)(q.loose(c.value), q.root(), ZynParser::Create), ZynParser::Done)
        << c.what;
    Element* element = q.field(*c.field);
    ASSERT_NE(element, nullptr) << c.what;
    EXPECT_EQ(shown(element->value()), c.stored) << c.what;
  }

  // A setter changes an element that is there instead of adding one.
  MdParser r;
  r.refresh(rich());
  // The branch is unparsed when the setter runs, yet it ends with thirty elements, so the existing
  // Persistence was found and changed. The 2 is then read from its bytes at offset 44.
  EXPECT_EQ(r.parser.setPersistenceProperty(r.loose(ZynValue::null(ZynValue::Boolean)), r.root(),
                                            ZynParser::ChangeExisting),
            ZynParser::Done);
  EXPECT_EQ(test::childNames(r.root()).size(), 30u);
  EXPECT_EQ(int32At(r.write(), 44), 2);
  r.parser.setCreationTimeProperty(r.loose(ZynValue(created)), r.root(), ZynParser::Create);
  Element* target = r.loose();
  EXPECT_EQ(r.parser.creationTimeProperty(target), ZynParser::Done);
  EXPECT_EQ(shown(target->value()), "GMTTIMESTAMP=2001-03-04 05:06:07.890000");
  const auto out = r.write();
  // PutDate and PutTime lie side by side, so one read of 16 bytes checks both: 20010304, then
  // 05060789 for 05:06:07.89.
  EXPECT_EQ(textAt(out, 304, 16), "2001030405060789");
}

// The two errors are kept apart: another kind gives WrongValueType, and a null of the right kind
// gives ValueNotValid. Persistence refuses the integer 1 although an integer is what its element
// stores.
TEST(ZynVxmdParser, SettersRefuseValuesOfTheWrongKind) {
  struct Case {
    const char* what;
    Setter setter;
    ZynValue value;
    std::uint32_t number;
  };
  const Case cases[] = {
      {"persistence as an integer", &ZynVxmdParser::setPersistenceProperty, ZynValue(1),
       ZynHostMessages::WrongValueType},
      {"creation time as a date", &ZynVxmdParser::setCreationTimeProperty,
       ZynValue(ZynDate(1, 1, 2000)), ZynHostMessages::WrongValueType},
      {"creation time null", &ZynVxmdParser::setCreationTimeProperty,
       ZynValue::null(ZynValue::GmtTimeStamp), ZynHostMessages::ValueNotValid},
  };
  for (const Case& c : cases) {
    MdParser p;
    p.refresh(test::descriptor());
    try {
      (p.parser.*c.setter)(p.loose(c.value), p.root(), ZynParser::Create);
      ADD_FAILURE() << c.what;
    } catch (const ZynRecoverableException& e) {
      EXPECT_EQ(e.number(), c.number) << c.what;
    }
  }
}

// At level 3 the refresh is traced and the property is not; at level 4 both are. Exactly one
// refresh entry is expected in each round, so the records of the round before must not be counted.
TEST(ZynVxmdParser, PropertiesTraceOnlyAtDebugLevel) {
  for (const int level : {3, 4}) {
    test::ScopedLogLevel scoped(level);
    MdParser p;
    p.refresh(test::descriptor());
    p.parser.priorityProperty(p.loose());
    EXPECT_EQ(ZynLog::count(ZynLogKind::DebugEntry, "ZynVxmdParser::priorityProperty"),
              level >= 4 ? 1u : 0u);
    EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "ZynVxmdParser::refreshElementsFromBitStream"), 1u);
  }
}

}  // namespace

// ---- The descriptor's own integers and Expiry, by the parser's public operations alone ----

namespace {

using MdHeader = test::HeaderParser<ZynVxmdParser>;

// Kind and character form of a value.
std::string kindAndText(const ZynValue& v) {
  // Unlike shown(), this has no separate form for null, so it is meant for cases that expect a
  // valid value.
  return std::string(ZynValue::kindName(v.kind())) + "=" + v.valueAsCharacter().toUtf8();
}

// A kind-1 context received at 2024-05-17 08:30:15.25.
struct Received : ZynVxMessageContext {
  // The receive time is all that these tests need from the context, as it is the reference for
  // reading and writing Expiry.
  Received() { setReceiveTime(ZynGmtTimeStamp(2024, 5, 17, 8, 30, 15'250'000)); }
};

// The refresh's encoding, in either byte order and neither; the descriptor is the same bytes.
class ZynVxmdOwnIntegers : public ::testing::TestWithParam<int> {};

// The same bytes are refreshed under four encodings and must give the same numbers each time: from
// the bytes, from the parsed elements and after a rebuild.
TEST_P(ZynVxmdOwnIntegers, AreLittleEndianWhateverTheRefreshEncoding) {
  const int encoding = GetParam();
  Received context;
  MdHeader p;
  // The context is attached to the group before the refresh here, not passed to a constructor as
  // in the tests above.
  p.group.setMessageContext(&context);
  // 785 is stored as 11 03 00 00, which read from the other end would be 285409280, so a wrong
  // byte order cannot go unnoticed.
  VXMD md = test::descriptor("VXSTR   ", 785, 500);  // Priority 4, Persistence 1
  md.Expiry = 100;
  md.MsgSeqNumber = 3;
  p.refresh(test::bytesOf(md), encoding, 1208);

  // While unchanged, every answer comes from the descriptor's bytes.
  EXPECT_EQ(p.parser.nextParserEncoding(), 785);
  EXPECT_EQ(p.parser.nextParserCodedCharSetId(), 500);
  struct Property {
    ZynParser::PropertyStatus (ZynVxmdParser::*getter)(Element*);
    const char* value;
  };
  const Property properties[] = {
      {&ZynVxmdParser::encodingProperty, "INTEGER=785"},
      {&ZynVxmdParser::codedCharSetIdProperty, "INTEGER=500"},
      {&ZynVxmdParser::priorityProperty, "INTEGER=4"},
      {&ZynVxmdParser::persistenceProperty, "BOOLEAN=TRUE"},
      {&ZynVxmdParser::expirationTimeProperty, "GMTTIMESTAMP=2024-05-17 08:30:25.250000"},
  };
  // Targets are made by a second parser, so creating them adds nothing to the branch whose
  // emptiness is checked below.
  MdHeader scratch;
  for (const Property& property : properties) {
    Element* target = scratch.parser.createElement();
    EXPECT_EQ((p.parser.*property.getter)(target), ZynParser::Done) << property.value;
    EXPECT_EQ(kindAndText(target->value()), property.value);
  }
  EXPECT_EQ(p.root()->firstChildRaw(), nullptr);

  EXPECT_EQ(p.field(C::encoding)->value().integerValue(), 785);
  EXPECT_EQ(p.field(C::priority)->value().integerValue(), 4);
  EXPECT_EQ(p.field(C::sequenceNumber)->value().integerValue(), 3);
  EXPECT_EQ(kindAndText(p.field(C::expiry)->value()), "GMTTIMESTAMP=2024-05-17 08:30:25.250000");

  // Rebuilt in the refresh's encoding, the integers stay little-endian too.
  p.field(C::msgType)->setValue(ZynValue(2));
  EXPECT_EQ(p.parser.nextParserEncoding(), 785);
  const auto out = p.write(encoding, 1208);
  ASSERT_EQ(out.size(), 364u);
  // Bytes 24 to 31 hold Encoding and CodedCharSetId: 785 is 0x311 and 500 is 0x1F4, lowest byte
  // first in both.
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 24, out.begin() + 32),
            (std::vector<std::uint8_t>{0x11, 0x03, 0, 0, 0xF4, 0x01, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(ZynVxmdCodings, ZynVxmdOwnIntegers, ::testing::Values(273, 546, 785, 0));

// Only -1 is unlimited: any other Expiry, however negative, is a time against the receive time
// (already past, so written back as 1). Without a context every Expiry reads as -1, and a
// rebuild writes back the one the bytes held.
struct NegativeExpiry {
  bool withContext;
  std::int32_t expiry;
  const char* read;
  std::int32_t writtenBack;
};

void PrintTo(const NegativeExpiry& c, std::ostream* os) {
  *os << c.expiry << (c.withContext ? " with a context" : " without a context");
}

class ZynVxmdNegativeExpiry : public ::testing::TestWithParam<NegativeExpiry> {};

// Reads Expiry by the property and by the element, then changes MsgType to force a rebuild and
// looks at the Expiry written.
TEST_P(ZynVxmdNegativeExpiry, OnlyMinusOneIsUnlimited) {
  const NegativeExpiry c = GetParam();
  Received context;
  MdHeader p;
  if (c.withContext) p.group.setMessageContext(&context);
  VXMD md = test::descriptor();
  md.Expiry = c.expiry;
  p.refresh(test::bytesOf(md), 546, 1208);

  MdHeader scratch;
  Element* target = scratch.parser.createElement();
  EXPECT_EQ(p.parser.expirationTimeProperty(target), ZynParser::Done);
  EXPECT_EQ(kindAndText(target->value()), c.read);
  EXPECT_EQ(kindAndText(p.field(C::expiry)->value()), c.read);

  p.field(C::msgType)->setValue(ZynValue(2));
  const auto out = p.write(546, 1208);
  ASSERT_EQ(out.size(), 364u);
  EXPECT_EQ(zynVxReadInt32(out.data() + 16, 546), c.writtenBack);
}

// -2 is 0.2 s before the receive time, 15.25 becoming 15.05. For the smallest integer, 2^31 tenths
// times 0.1f come to 214748368 s where exact tenths would give 214748364.8, so the expected time
// lies 3.2 s earlier than decimal arithmetic suggests. The last case has no context, so -2 reads
// as -1 but is written back as -2.
INSTANTIATE_TEST_SUITE_P(
    ZynVxmdReading, ZynVxmdNegativeExpiry,
    ::testing::Values(NegativeExpiry{true, -1, "INTEGER=-1", -1},
                      NegativeExpiry{true, -2, "GMTTIMESTAMP=2024-05-17 08:30:15.050000", 1},
                      // -2^31 tenths in the single-precision factor: exactly 214748368 s earlier.
                      NegativeExpiry{true, INT32_MIN, "GMTTIMESTAMP=2017-07-27 20:10:47.250000", 1},
                      NegativeExpiry{false, -2, "INTEGER=-1", -2}));

}  // namespace
