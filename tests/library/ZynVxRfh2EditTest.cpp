// Edits of an RFH2 header part-way through its parse: an element detached, renamed, retyped,
// given a value or a child, or unlinked while the parser is inside it, and what the parse, the
// walks and the write then give.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BranchSupport.hpp"
#include "Rfh2Support.hpp"
#include "ZynMessage.hpp"

namespace {

using namespace rfh2test;
using test::FoundEdit;

// A flow that finds an element by name leaves the parser part-way through it. Editing the
// element then, and going on (adding a child, reading to the end, walking, writing), gives what
// the same edit of the whole tree gives, one step at a time (trace on) or in folder runs (trace
// off).
struct PartParsedEdit {
  const char* what;
  bool folderMode;
  std::vector<const char16_t*> path;  // tags found by name, one below the other
  std::size_t edited;                 // the one of them edited, or kRoot
};
constexpr std::size_t kRoot = std::numeric_limits<std::size_t>::max();  // the parser's root

const PartParsedEdit kPartParsedEdits[] = {
    {"a tag whose start tag is being read", false, {u"usr", u"a"}, 1},
    {"a tag with a child being read", false, {u"usr", u"a", u"b"}, 1},
    {"a tag whose parent goes on", false, {u"usr", u"a", u"b"}, 2},
    {"a folder's top-level tag", false, {u"usr", u"a"}, 0},
    {"the last tag of a folder", false, {u"usr", u"d"}, 1},
    {"a tag of folder mode", true, {u"a", u"b"}, 0},
};

// The root, edited before or while the parser is inside one of its folders: in folder mode it
// carries the folder's first tag, whose end tag the parse has still to meet; a header's root has
// the folders for children whatever its type.
const PartParsedEdit kPartParsedFolderRoots[] = {
    {"the root of folder mode, its first tag read", true, {}, kRoot},
    {"the root of folder mode, a tag in it being read", true, {u"a", u"b"}, kRoot},
};
const PartParsedEdit kPartParsedHeaderRoots[] = {
    {"the root of a header, nothing read yet", false, {}, kRoot},
    {"the root of a header, a tag being read", false, {u"usr", u"a"}, kRoot},
};

const std::u16string kEditedFolder = u"<usr><a x='1'><b>t</b><c/>u</a><d>2</d></usr>";

// What the flow does next: add a child to the edited element's parent (the root's own, for the
// root), parse to the end, walk the parent's subtree or the edited element's children, or
// write.
enum class GoOn { AddChild, ParseToEnd, Walk, WalkEdited, Write };
constexpr GoOn kGoOns[] = {GoOn::AddChild, GoOn::ParseToEnd, GoOn::Walk, GoOn::WalkEdited,
                           GoOn::Write};

struct EditOutcome {
  std::string tree;    // the branch after the write, only the links made
  std::string edited;  // the edited element's subtree, only the links made
  std::string seen;    // what the walk of the edited element's children met
  Bytes written;
  bool operator==(const EditOutcome& o) const {
    return tree == o.tree && edited == o.edited && seen == o.seen && written == o.written;
  }
};

void PrintTo(const PartParsedEdit& edit, std::ostream* out) {
  *out << edit.what;
}
void PrintTo(GoOn goOn, std::ostream* out) {
  static const char* const names[] = {"add a child to the parent", "parse to the end",
                                      "walk the parent", "walk the edited element", "write"};
  *out << names[static_cast<int>(goOn)];
}

std::ostream& operator<<(std::ostream& out, const EditOutcome& o) {
  return out << o.tree << " / " << o.edited << " / " << o.seen << " / " << o.written.size()
             << " bytes";
}

class PartParsed
    : public ::testing::TestWithParam<std::tuple<PartParsedEdit, FoundEdit, GoOn, bool>> {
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
    const auto& [edit, how, goOn, traced] = GetParam();
    const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
    Rfh2 p;
    p.refresh(bitStream(), 546, 1208, edit.folderMode);
    if (parseWholeFirst) p.root()->lastChild();
    Element* at = p.root();
    Element* edited = edit.edited == kRoot ? p.root() : nullptr;
    for (std::size_t i = 0; i < edit.path.size(); ++i) {
      at = tagNamed(at, edit.path[i]);
      EXPECT_NE(at, nullptr) << ZynString(edit.path[i]).toUtf8();
      if (!at) return {};
      if (i == edit.edited) edited = at;
    }
    Element* parent = edited->parent() ? edited->parent() : edited;
    // The edits that change what the parse has still to read in the element: its name, which its
    // end tag must match; its type, which decides whether it is asked for children; its value,
    // which a tag takes from its text children; its children.
    test::applyFoundEdit(edited, how, ZynValue(ZynString(u"v")));
    if (how == FoundEdit::Detach) {
      EXPECT_EQ(edited->parent(), nullptr);
    }
    EditOutcome outcome;
    switch (goOn) {
      case GoOn::AddChild:
        tag(parent, u"z");
        break;
      case GoOn::ParseToEnd:
        p.root()->lastChild();
        break;
      case GoOn::Walk: {
        std::string rest;
        markup(parent, true, rest);
        break;
      }
      case GoOn::WalkEdited:
        // Whatever its type now: the children a flow walking it meets.
        for (Element* c = edited->firstChild(); c; c = c->nextSibling())
          outcome.seen += "[" + c->name().toUtf8() + "]";
        break;
      case GoOn::Write:
        break;
    }
    // Nothing marks the branch changed by hand: the edit, a rename or a retype alone included, is
    // a change, and the header is built from the tree.
    EXPECT_FALSE(p.parser.isUnchanged());
    outcome.written = p.write(546, 1208, edit.folderMode);
    outcome.tree = branch(p.root(), edit.folderMode, false);
    markup(edited, false, outcome.edited);
    return outcome;
  }
};

TEST_P(PartParsed, AnEditGivesWhatTheSameEditOfTheWholeTreeGives) {
  const bool folderMode = std::get<0>(GetParam()).folderMode;
  const EditOutcome partly = edit(false);
  const EditOutcome whole = edit(true);
  EXPECT_EQ(partly, whole);
  if (!folderMode) {
    EXPECT_NE(partly.tree.find("<other>"), std::string::npos) << partly.tree;
  }
  // The rebuild reads back as the tree it was written from; but a tag made an attribute is
  // written in its parent's start tag (or, at the top of a folder, not at all), so it reads back
  // elsewhere, and a text added after a text reads back as one text with it.
  const FoundEdit how = std::get<1>(GetParam());
  if (how == FoundEdit::Retype || how == FoundEdit::AddChild) return;
  Rfh2 q;
  q.refresh(partly.written, 546, 1208, folderMode);
  EXPECT_EQ(branch(q.root(), folderMode, true), partly.tree);
}

INSTANTIATE_TEST_SUITE_P(Rfh2, PartParsed,
                         ::testing::Combine(::testing::ValuesIn(kPartParsedEdits),
                                            ::testing::ValuesIn(test::kFoundEdits),
                                            ::testing::ValuesIn(kGoOns), ::testing::Bool()));

// The root comes away as it is and the walks add children to it already: renamed, and a header's
// root retyped (folder mode writes a root of a name only).
INSTANTIATE_TEST_SUITE_P(Rfh2FolderRoot, PartParsed,
                         ::testing::Combine(::testing::ValuesIn(kPartParsedFolderRoots),
                                            ::testing::Values(FoundEdit::Rename),
                                            ::testing::ValuesIn(kGoOns), ::testing::Bool()));
INSTANTIATE_TEST_SUITE_P(Rfh2HeaderRoot, PartParsed,
                         ::testing::Combine(::testing::ValuesIn(kPartParsedHeaderRoots),
                                            ::testing::Values(FoundEdit::Rename, FoundEdit::Retype),
                                            ::testing::ValuesIn(kGoOns), ::testing::Bool()));

// A rename or a retype alone reaches the written header. An element found by name (tags, then
// an attribute, one below the other; none: the root), the parse stopped right there or after a
// full parse, one step at a time or in folder runs, and only renamed or retyped, with nothing
// marking the branch changed: the branch is changed, the write builds the header from the tree,
// with the new name or type, and it reads back as the edited tree. Unedited, found part-way or
// after a full parse, the header is still copied byte for byte.
struct NameOrTypeEdit {
  const char* what;
  bool folderMode;
  std::vector<const char16_t*> path;
  const char16_t* name;    // the new name, or null for a retype
  std::uint32_t type;      // the new type of a retype
  std::u16string written;  // the folder written in place of kNamedFolder (folder mode: all)
};

const std::u16string kNamedFolder = u"<usr><b/><a x=\"1\">t</a><c>2</c></usr>";

NameOrTypeEdit renamed(const char* what, bool folderMode, std::vector<const char16_t*> path,
                       const char16_t* name, const std::u16string& written) {
  return {what, folderMode, std::move(path), name, 0, written};
}
NameOrTypeEdit retyped(const char* what, bool folderMode, std::vector<const char16_t*> path,
                       std::uint32_t type, const std::u16string& written) {
  return {what, folderMode, std::move(path), nullptr, type, written};
}

const NameOrTypeEdit kNameOrTypeEdits[] = {
    renamed("a folder", false, {u"usr"}, u"app", u"<app><b/><a x=\"1\">t</a><c>2</c></app>"),
    renamed("a tag with an attribute and a text", false, {u"usr", u"a"}, u"z",
            u"<usr><b/><z x=\"1\">t</z><c>2</c></usr>"),
    renamed("an attribute", false, {u"usr", u"a", u"x"}, u"y",
            u"<usr><b/><a y=\"1\">t</a><c>2</c></usr>"),
    renamed("the last tag of a folder", false, {u"usr", u"c"}, u"d",
            u"<usr><b/><a x=\"1\">t</a><d>2</d></usr>"),
    retyped("an empty tag retyped an attribute", false, {u"usr", u"b"}, Element::NameValueType,
            u"<usr b=\"\"><a x=\"1\">t</a><c>2</c></usr>"),
    // A tag's value is its texts: the attribute's value stays in the tree, not in the mark-up.
    retyped("an attribute retyped a tag", false, {u"usr", u"a", u"x"}, Element::NameType,
            u"<usr><b/><a><x/>t</a><c>2</c></usr>"),
    renamed("the root of folder mode (the folder's first tag)", true, {}, u"app",
            u"<app><b/><a x=\"1\">t</a><c>2</c></app>"),
    renamed("a tag of folder mode", true, {u"a"}, u"z", u"<usr><b/><z x=\"1\">t</z><c>2</c></usr>"),
    retyped("an empty tag of folder mode retyped an attribute", true, {u"b"},
            Element::NameValueType, u"<usr b=\"\"><a x=\"1\">t</a><c>2</c></usr>"),
};

void PrintTo(const NameOrTypeEdit& edit, std::ostream* out) {
  *out << edit.what;
}

class NameOrTypeEdited : public ::testing::TestWithParam<std::tuple<NameOrTypeEdit, bool, bool>> {
 protected:
  // The header read, or with the row's folder in place of kNamedFolder.
  static Bytes header(const NameOrTypeEdit& edit, bool written) {
    const std::u16string& named = written ? edit.written : kNamedFolder;
    if (edit.folderMode) return Rfh2Image().encode(named);
    return Rfh2Image()
        .folder(u"<mcd><Msd>jms_text</Msd></mcd>")
        .folder(named)
        .folder(u"<other><e>3</e></other>")
        .bytes();
  }
  // The row's element, found by name from the root.
  static Element* found(Rfh2& p, const NameOrTypeEdit& edit) {
    Element* at = p.root();
    for (const char16_t* name : edit.path) {
      at = at ? tagNamed(at, name) : nullptr;
      EXPECT_NE(at, nullptr) << ZynString(name).toUtf8();
    }
    return at;
  }
};

TEST_P(NameOrTypeEdited, TheWriteHoldsTheNewNameOrTypeAndReadsBackAsTheEditedTree) {
  const auto& [edit, parseWholeFirst, traced] = GetParam();
  const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
  const Bytes read = header(edit, false);
  {
    Rfh2 p;
    p.refresh(read, 546, 1208, edit.folderMode);
    if (parseWholeFirst) p.root()->lastChild();
    found(p, edit);
    EXPECT_TRUE(p.parser.isUnchanged());
    EXPECT_EQ(p.write(546, 1208, edit.folderMode), read) << "unedited";
  }
  Rfh2 p;
  p.refresh(read, 546, 1208, edit.folderMode);
  if (parseWholeFirst) p.root()->lastChild();
  Element* e = found(p, edit);
  ASSERT_NE(e, nullptr);
  if (edit.name)
    e->setName(ZynString(edit.name));
  else
    e->setType(edit.type);
  EXPECT_FALSE(p.parser.isUnchanged());
  const Bytes written = p.write(546, 1208, edit.folderMode);
  EXPECT_EQ(written, header(edit, true));
  Rfh2 back;
  back.refresh(written, 546, 1208, edit.folderMode);
  EXPECT_EQ(branch(back.root(), edit.folderMode, true), branch(p.root(), edit.folderMode, true));
}

INSTANTIATE_TEST_SUITE_P(Rfh2, NameOrTypeEdited,
                         ::testing::Combine(::testing::ValuesIn(kNameOrTypeEdits),
                                            ::testing::Bool(), ::testing::Bool()));

// The flow of the report: a message of a descriptor, an RFH2 header and a body, VXRFH2.usr found
// and renamed "app", half-read or after a full parse of the message: the message written holds
// <app>, the descriptor and the body as they were.
TEST(Rfh2Parser, AMessageIsWrittenWithAFolderRenamedAlone) {
  test::LibraryParsers parsers;
  const Bytes descriptor = test::bytesOf(test::descriptor("VXHRF2  "));
  const auto message = [&](const std::u16string& usr) {
    return test::concat(descriptor,
                        Rfh2Image().folder(u"<mcd><Msd>jms_text</Msd></mcd>").folder(usr).bytes(),
                        Bytes{'h', 'i'});
  };
  const Bytes bytes = message(u"<usr><a>1</a></usr>");
  for (const bool parseWholeFirst : {false, true}) {
    for (const bool traced : {false, true}) {
      SCOPED_TRACE(std::string(parseWholeFirst ? "after a full parse" : "half-read") +
                   (traced ? ", traced" : ""));
      const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
      ZynMessageGroup group;
      ZynMessage read(&group, nullptr, ZynMessageOptions(),
                      ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                      ZynString(u"VxRoot"));
      read.refreshElementsFromBitStream();
      if (parseWholeFirst) test::parseAll(read.rootElement());
      Element* header = read.rootElement()->firstChild(Element::CompareName, 0,
                                                       ZynString(K::Vxrfh2Parser::rootElementName));
      ASSERT_NE(header, nullptr);
      Element* usr = tagNamed(header, u"usr");
      ASSERT_NE(usr, nullptr);
      usr->setName(ZynString(u"app"));
      EXPECT_EQ(test::bytesOf(read.refreshBitStreamFromElements()),
                message(u"<app><a>1</a></app>"));
    }
  }
}

// The element detached, renamed or retyped is parsed to its own end, not further: a later folder
// that does not parse fails only when it is reached, and one that ends inside the element leaves
// it as it was.
TEST(Rfh2Parser, EditingAPartlyParsedElementParsesOnlyThatElement) {
  struct Case {
    FoundEdit edit;
    const char* edited;  // the folders made right after the edit
    const char* parsed;  // and once the parse has failed at the later folder
  };
  const Case cases[] = {
      {FoundEdit::Detach, "<usr></>", "<usr><d></></><bad></>"},
      {FoundEdit::Rename, "<usr><Renamed><b>'t'</></></>",
       "<usr><Renamed><b>'t'</></><d></></><bad></>"},
      {FoundEdit::Retype, "<usr>@a=\"\"</>", "<usr>@a=\"\"<d></></><bad></>"},
  };
  for (const Case& c : cases) {
    for (const bool traced : {false, true}) {
      SCOPED_TRACE(std::string(test::foundEditName(c.edit)) + (traced ? ", traced" : ""));
      const test::ScopedLogLevel level(traced ? ZynLog::ServiceTraceLevel : 0);
      Rfh2 later;
      later.refresh(Rfh2Image().folder(u"<usr><a><b>t</b></a><d/></usr>").folder(u"<bad>").bytes());
      Element* usr = tagNamed(later.root(), u"usr");
      test::applyFoundEdit(tagNamed(usr, u"a"), c.edit, ZynValue());
      EXPECT_EQ(folders(later.root(), false), c.edited);
      EXPECT_THROW(later.root()->lastChild(), ZynParserException);
      EXPECT_EQ(folders(later.root(), false), c.parsed);

      Rfh2 inside;
      inside.refresh(Rfh2Image().folder(u"<usr><a><b>t</b></usr>").bytes());
      Element* a = tagNamed(tagNamed(inside.root(), u"usr"), u"a");
      try {
        test::applyFoundEdit(a, c.edit, ZynValue());
        ADD_FAILURE() << "edited";
      } catch (const ZynParserException& e) {
        EXPECT_EQ(innermost(e).substr(0, 5), "6046:");
      }
      EXPECT_NE(a->parent(), nullptr);
      EXPECT_EQ(a->name(), ZynString(u"a"));
      EXPECT_EQ(a->typeWithoutFlags(), Element::NameType);
      EXPECT_TRUE(inside.parser.isUnchanged());
    }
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
