// Edits of an RFH2 header part-way through its parse: an element detached or unlinked while
// the parser is inside it, and what the parse, the walks and the write then give.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "Rfh2Support.hpp"
#include "ZynMessage.hpp"

namespace {

using namespace rfh2test;

// A flow that finds an element by name leaves the parser part-way through it. Deleting the
// element then, and going on (adding a child, reading to the end, writing), gives what deleting
// it from the whole tree gives, one step at a time (trace on) or in folder runs (trace off).
struct PartParsedEdit {
  const char* what;
  bool folderMode;
  std::vector<const char16_t*> path;  // tags found by name, one below the other
  std::size_t detached;               // the one of them detached
};

const PartParsedEdit kPartParsedEdits[] = {
    {"a tag whose start tag is being read", false, {u"usr", u"a"}, 1},
    {"a tag with a child being read", false, {u"usr", u"a", u"b"}, 1},
    {"a tag whose parent goes on", false, {u"usr", u"a", u"b"}, 2},
    {"a folder's top-level tag", false, {u"usr", u"a"}, 0},
    {"the last tag of a folder", false, {u"usr", u"d"}, 1},
    {"a tag of folder mode", true, {u"a", u"b"}, 0},
};

const std::u16string kEditedFolder = u"<usr><a x='1'><b>t</b><c/>u</a><d>2</d></usr>";

// What the flow does next: add a child to the detached element's parent, parse to the end, walk
// the parent's subtree, or write.
enum class GoOn { AddChild, ParseToEnd, Walk, Write };

struct EditOutcome {
  std::string tree;      // the branch after the write, only the links made
  std::string detached;  // the detached element's subtree, only the links made
  Bytes written;
  bool operator==(const EditOutcome& o) const {
    return tree == o.tree && detached == o.detached && written == o.written;
  }
};

std::ostream& operator<<(std::ostream& out, const EditOutcome& o) {
  return out << o.tree << " / " << o.detached << " / " << o.written.size() << " bytes";
}

class PartParsed : public ::testing::TestWithParam<std::tuple<PartParsedEdit, GoOn, bool>> {
 protected:
  Bytes bitStream() const {
    const PartParsedEdit& edit = std::get<0>(GetParam());
    if (edit.folderMode) return Rfh2Image().encode(kEditedFolder);
    return Rfh2Image()
        .folder(u"<mcd><Msd>jms_text</Msd></mcd>")
        .folder(kEditedFolder)
        .folder(u"<other><e>3</e></other>")
        .bytes();
  }
  EditOutcome edit(bool parseWholeFirst) {
    const auto& [edit, goOn, traced] = GetParam();
    const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
    Rfh2 p;
    p.refresh(bitStream(), 546, 1208, edit.folderMode);
    if (parseWholeFirst) p.root()->lastChild();
    Element* at = p.root();
    Element* detached = nullptr;
    for (std::size_t i = 0; i < edit.path.size(); ++i) {
      at = tagNamed(at, edit.path[i]);
      EXPECT_NE(at, nullptr) << ZynString(edit.path[i]).toUtf8();
      if (!at) return {};
      if (i == edit.detached) detached = at;
    }
    Element* parent = detached->parent();
    detached->detach();
    EXPECT_EQ(detached->parent(), nullptr);
    switch (goOn) {
      case GoOn::AddChild: {
        Element* z = parent->createLastChild();
        z->setType(Element::NameType);
        z->setName(ZynString(u"z"));
        break;
      }
      case GoOn::ParseToEnd:
        p.root()->lastChild();
        break;
      case GoOn::Walk: {
        std::string rest;
        markup(parent, true, rest);
        break;
      }
      case GoOn::Write:
        break;
    }
    EditOutcome outcome;
    outcome.written = p.write(546, 1208, edit.folderMode);
    outcome.tree = branch(p.root(), edit.folderMode, false);
    markup(detached, false, outcome.detached);
    return outcome;
  }
};

TEST_P(PartParsed, DetachingAnElementGivesWhatDetachingItFromTheWholeTreeGives) {
  const bool folderMode = std::get<0>(GetParam()).folderMode;
  const EditOutcome partly = edit(false);
  const EditOutcome whole = edit(true);
  EXPECT_EQ(partly, whole);
  if (!folderMode) {
    EXPECT_NE(partly.tree.find("<other>"), std::string::npos) << partly.tree;
  }
  // The rebuild reads back as the tree it was written from.
  Rfh2 q;
  q.refresh(partly.written, 546, 1208, folderMode);
  EXPECT_EQ(branch(q.root(), folderMode, true), partly.tree);
}

INSTANTIATE_TEST_SUITE_P(Rfh2, PartParsed,
                         ::testing::Combine(::testing::ValuesIn(kPartParsedEdits),
                                            ::testing::Values(GoOn::AddChild, GoOn::ParseToEnd,
                                                              GoOn::Walk, GoOn::Write),
                                            ::testing::Bool()));

// The element detached is parsed to its own end, not further: a later folder that does not parse
// fails only when it is reached, and one that ends inside the element keeps it where it is.
TEST(Rfh2Parser, DetachingAPartlyParsedElementParsesOnlyThatElement) {
  for (const bool traced : {false, true}) {
    const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
    Rfh2 later;
    later.refresh(Rfh2Image().folder(u"<usr><a><b>t</b></a><d/></usr>").folder(u"<bad>").bytes());
    Element* usr = tagNamed(later.root(), u"usr");
    tagNamed(usr, u"a")->detach();
    EXPECT_EQ(folders(later.root(), false), "<usr></>");
    EXPECT_THROW(later.root()->lastChild(), ZynParserException);
    EXPECT_EQ(folders(later.root(), false), "<usr><d></></><bad></>");

    Rfh2 inside;
    inside.refresh(Rfh2Image().folder(u"<usr><a><b>t</b></usr>").bytes());
    Element* a = tagNamed(tagNamed(inside.root(), u"usr"), u"a");
    try {
      a->detach();
      ADD_FAILURE() << "detached";
    } catch (const ZynParserException& e) {
      EXPECT_EQ(innermost(e).substr(0, 5), "6046:") << traced;
    }
    EXPECT_NE(a->parent(), nullptr);
    EXPECT_TRUE(inside.parser.isUnchanged());
  }
}

// Whichever way it steps, the tokeniser never attaches to a parent that is gone: an element
// taken out while the parser is inside it ends the folder's parse with the nesting failure.
TEST(Rfh2Parser, AnElementUnlinkedWhileBeingReadFailsTheFolderInBothTraceStates) {
  std::string failures[2];
  for (const bool traced : {false, true}) {
    const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
    Rfh2 p;
    p.refresh(Rfh2Image().folder(u"<usr><a x='1'><b>t</b></a><d>2</d></usr>").bytes());
    Element* usr = tagNamed(p.root(), u"usr");
    tagNamed(usr, u"a")->parserUnlink();
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        p.root()->lastChild();
        ADD_FAILURE() << "parsed";
      } catch (const ZynParserException& e) {
        EXPECT_EQ(e.number(), ZynVxMessages::ExceptionWhilstParsing);
        failures[traced] = innermost(e);
      }
    }
    EXPECT_EQ(folders(p.root(), false), "<usr></>");
  }
  EXPECT_EQ(failures[0].substr(0, 5), "6049:");
  EXPECT_EQ(failures[0], failures[1]);
}

// A whole message whose header lost a partly parsed element is written with the header rebuilt
// without it, the descriptor and the body as they were.
TEST(Rfh2Parser, AMessageIsWrittenAfterAPartlyParsedElementOfItsHeaderIsDetached) {
  test::LibraryParsers parsers;
  const Bytes descriptor = test::bytesOf(test::descriptor("VXHRF2  "));
  const Bytes message = test::concat(
      descriptor,
      Rfh2Image().folder(u"<mcd><Msd>jms_text</Msd></mcd>").folder(kEditedFolder).bytes(),
      Bytes{'h', 'i'});
  const Bytes expected = test::concat(
      descriptor,
      Rfh2Image().folder(u"<mcd><Msd>jms_text</Msd></mcd>").folder(u"<usr><d>2</d></usr>").bytes(),
      Bytes{'h', 'i'});
  for (const bool traced : {false, true}) {
    const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
    ZynMessageGroup group;
    ZynMessage read(&group, nullptr, ZynMessageOptions(),
                    ZynBuffer(message.data(), static_cast<std::uint32_t>(message.size())),
                    ZynString(u"VxRoot"));
    read.refreshElementsFromBitStream();
    Element* header = read.rootElement()->firstChild(Element::CompareName, 0,
                                                     ZynString(K::Vxrfh2Parser::rootElementName));
    ASSERT_NE(header, nullptr);
    tagNamed(tagNamed(header, u"usr"), u"a")->detach();
    EXPECT_EQ(test::bytesOf(read.refreshBitStreamFromElements()), expected) << traced;
  }
}

}  // namespace
