// The RFH2 parser's properties (the folder mcd, the fixed fields and the topics) and the
// naming of the parser that follows it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Rfh2Support.hpp"
#include "ZynVxPropertyParser.hpp"

namespace {

using namespace rfh2test;

// Builds RFH2 headers as byte images, reads them with the parser and checks what its property
// methods answer and change. Most tests are tables: a case becomes an Rfh2Image, Rfh2::refresh
// reads its bytes, one getter or setter runs, and the outcome is compared as a short string.
// Property values pass through a PropertyTarget, an element in a separate property parser that
// getters fill and setters read. Setter tests also write the tree and read it into a second Rfh2,
// so a change that reached only the tree in memory would fail. Which name wins for the next parser
// depends on the classes registered while the call runs, so a KnownClass must be alive by then.
struct NextCase {
  const char* what;
  std::u16string format;
  const char16_t* folder;  // none for a header without folders
  const char16_t* known;   // the class the host knows
  const char* expected;
};

// The rows fix an order of choice: a Format whose upper-cased name is a known class wins and is
// returned as written, so vxstr gives vxstr although VXSTR is what the host knows. Otherwise the
// text of Msd in the first mcd is taken, and failing that the Format, known or not. A blank ends
// the Format, so "AB CD" is looked up and returned as AB.
TEST(Rfh2Properties, NameTheNextParserFromTheFormatOrMsd) {
  const NextCase cases[] = {
      {"a Format the host knows", u"VXSTR", u"<mcd><Msd>jms_text</Msd></mcd>", u"VXSTR", "VXSTR"},
      {"in lower case, known upper-cased", u"vxstr", u"<mcd><Msd>jms_text</Msd></mcd>", u"VXSTR",
       "vxstr"},
      {"cut at its first blank", u"AB CD", u"<mcd><Msd>m</Msd></mcd>", u"AB", "AB"},
      {"an unknown Format with Msd", u"OTHER", u"<mcd><Msd>jms_text</Msd></mcd>", u"VXSTR",
       "jms_text"},
      {"an unknown Format without Msd", u"OTHER", u"<mcd><Set>s</Set></mcd>", u"VXSTR", "OTHER"},
      {"an Msd without text", u"OTHER", u"<mcd><Msd/></mcd>", u"VXSTR", "OTHER"},
      {"Msd only in the second mcd", u"OTHER", u"<mcd/><mcd><Msd>m</Msd></mcd>", u"VXSTR", "OTHER"},
      {"neither Format nor Msd", u"", nullptr, u"VXSTR", ""},
  };
  for (const NextCase& c : cases) {
    // Declared inside the loop so that the registration lasts for one case only; a class left over
    // from an earlier row could turn an unknown Format into a known one.
    test::KnownClass known(c.known);
    Rfh2Image image;
    image.format(c.format);
    if (c.folder) image.folder(c.folder);
    Rfh2 p;
    p.refresh(image.bytes());
    EXPECT_EQ(p.parser.nextParserClassName().toUtf8(), c.expected) << c.what;
  }
}

TEST(Rfh2Properties, AnMsdOfAnotherKindIsRefusedWhenItWouldNameTheParser) {
  Rfh2 p;
  p.refresh(Rfh2Image().format(u"OTHER").folder(u"<mcd><Msd>m</Msd></mcd>").bytes());
  // The parser reads Msd as text, so the wrong kind has to be put into the tree by hand after the
  // refresh.
  tagNamed(tagNamed(p.root(), u"mcd"), u"Msd")->setValue(7LL);
  EXPECT_THROW(p.parser.nextParserClassName(), ZynTypeException);
  // The registration must follow the throwing call. Once OTHER is known the Format decides, and
  // the same integer Msd no longer causes an exception because it is not needed for the name.
  test::KnownClass known(u"OTHER");
  EXPECT_EQ(p.parser.nextParserClassName(), ZynString(u"OTHER"));
}

TEST(Rfh2Properties, TraceTheNameChosen) {
  Rfh2 p;
  p.refresh(Rfh2Image().format(u"OTHER").folder(u"<mcd><Msd>jms</Msd></mcd>").bytes());
  // The level is raised after the refresh and just before the call, so the exit record looked for
  // below can be made by this one call.
  test::ScopedLogLevel level(3);
  p.parser.nextParserClassName();
  bool found = false;
  for (const ZynLogRecord& r : ZynLog::records())
    if (r.kind == ZynLogKind::Exit && r.label == "ZynVxrfh2Message::nextParserClassName")
      found = r.insertText(0) == "jms";
  EXPECT_TRUE(found);
}

// The Msd value after setNextParserClassName, "-" for none, and the Format's.
std::string nextNaming(Element* root) {
  // The path starts at the root's children, so a missing mcd and a missing Msd both come out as
  // "-".
  Element* msd = root->child(ZynPath(u"mcd.Msd"));
  Element* format = root->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"Format"));
  return "Msd=" + (msd ? msd->value().valueAsCharacter().toUtf8() : std::string("-")) +
         " Format=" + (format ? format->value().valueAsCharacter().toUtf8() : std::string("-"));
}

// With the flag true the name goes into mcd.Msd, and a Format the host knows is removed, because
// nextParserClassName would prefer it to Msd; an unknown Format such as OTHER can stay. With the
// flag false the Format itself takes the name and Msd is left alone. A name that differs only in
// case from the one in place changes nothing, and the parser still reports itself unchanged.
TEST(Rfh2Properties, SetNextParserClassNameKeepsMsdNamingTheParser) {
  struct Case {
    const char* what;
    std::u16string format;
    const char16_t* folder;
    const char16_t* className;
    bool flag;
    const char* expected;
    bool unchanged;
    // Needed because the fixed part has room for exactly eight characters. Other2 reads back as
    // "Other2  ", and a removed Format reads back as eight blanks instead of "-".
    const char* read = nullptr;  // after a write and a read, when that differs
  };
  const Case cases[] = {
      {"Msd differing only in case stays", u"OTHER", u"<mcd><Msd>jms_text</Msd></mcd>", u"JMS_TEXT",
       true, "Msd=jms_text Format=OTHER   ", true},
      {"another name replaces Msd", u"OTHER", u"<mcd><Msd>jms_text</Msd></mcd>", u"jms_bytes", true,
       "Msd=jms_bytes Format=OTHER   ", false},
      {"a shorter Msd is replaced", u"OTHER", u"<mcd><Msd>jms_tex</Msd></mcd>", u"jms_text", true,
       "Msd=jms_text Format=OTHER   ", false},
      {"mcd and Msd are made when missing", u"OTHER", u"<usr/>", u"jms_map", true,
       "Msd=jms_map Format=OTHER   ", false},
      {"a known Format goes", u"VXSTR", u"<mcd><Msd>x</Msd></mcd>", u"jms_text", true,
       "Msd=jms_text Format=-", false, "Msd=jms_text Format=        "},
      {"with the flag false only Format names the class", u"OTHER",
       u"<mcd><Msd>jms_text</Msd></mcd>", u"Other2", false, "Msd=jms_text Format=Other2", false,
       "Msd=jms_text Format=Other2  "},
      {"a Format of the same class in another case stays", u"vxstr", nullptr, u"VXSTR", false,
       "Msd=- Format=vxstr   ", true},
  };
  test::KnownClass known(u"VXSTR");
  for (const Case& c : cases) {
    Rfh2Image image;
    image.format(c.format);
    if (c.folder) image.folder(c.folder);
    Rfh2 p;
    p.refresh(image.bytes());
    p.parser.setNextParserClassName(ZynString(c.className), p.root(), c.flag);
    // The tree is checked before the write, so a wrong setter can be told from a wrong writer.
    EXPECT_EQ(nextNaming(p.root()), c.expected) << c.what;
    // This flag decides whether the write below may copy the bytes that were read; a setter that
    // changed the tree without clearing it would lose the change there.
    EXPECT_EQ(p.parser.isUnchanged(), c.unchanged) << c.what;
    // What is set is written.
    Rfh2 q;
    // The second parser sees only the written bytes, none of p's tree.
    q.refresh(p.write());
    EXPECT_EQ(nextNaming(q.root()), c.read ? c.read : c.expected) << c.what;
  }
  // A non-character Msd is simply replaced.
  Rfh2 p;
  p.refresh(Rfh2Image().format(u"OTHER").folder(u"<mcd><Msd>m</Msd></mcd>").bytes());
  // An integer where text is expected makes nextParserClassName throw, but the setter has to cope
  // with it: it ends as the text m, with no exception.
  tagNamed(tagNamed(p.root(), u"mcd"), u"Msd")->setValue(7LL);
  p.parser.setNextParserClassName(ZynString(u"m"), p.root(), true);
  EXPECT_EQ(nextNaming(p.root()), "Msd=m Format=OTHER   ");
}

// A property target as the host gives one: an element of its property parser's branch.
struct PropertyTarget {
  // The parser has to be initialized before an element is created and attached. Attaching the
  // target under the root gives it a place in a list of siblings, which the topic getter needs to
  // add further topics behind it.
  PropertyTarget() {
    parser.initialize();
    target = parser.createElement();
    target->setType(Element::NameValueType);
    target->setName(ZynString(u"Target"));
    parser.rootElement()->parserAttachAsLastChild(target);
  }
  // Gives "2:785" for a property that was found and the bare number otherwise, since the target
  // holds no answer then. In the tables 0 stands for a header without the folder and 1 for a
  // folder without the field.
  std::string result(ZynParser::PropertyStatus status) {
    std::string out = std::to_string(status);
    if (status == ZynParser::Done) out += ":" + target->value().valueAsCharacter().toUtf8();
    return out;
  }
  // Declared before the parser, which is given its address: members are built in this order and
  // destroyed in reverse, so the group outlives the parser.
  ZynMessageGroup group;
  ZynVxPropertyParser parser{&group};
  // Made by the parser and attached to its tree; this struct never deletes it.
  Element* target;
};

// The first three getters look in the first mcd alone: a Type in a second mcd still gives 1.
// Encoding and CodedCharSetId come from the fixed fields, so they answer even when the header has
// no folders.
TEST(Rfh2Properties, GettersAnswerFromMcdAndTheFixedFields) {
  struct Case {
    const char* what;
    std::vector<std::u16string> folders;
    bool folderMode;
    // Runs after the refresh, for trees that no header could produce, such as one without its
    // Encoding element.
    std::function<void(Element*)> edit;
    const char* expected;  // set type fmt encoding ccsid
  };
  const auto none = [](Element*) {};
  const Case cases[] = {
      {"no folders", {}, false, none, "0 0 0 2:785 2:37"},
      {"mcd without Set",
       {u"<mcd><Type>t</Type><Fmt>f</Fmt></mcd>"},
       false,
       none,
       "1 2:t 2:f 2:785 2:37"},
      {"the first mcd and the first field count",
       {u"<mcd><Set>s1</Set><Set>s2</Set></mcd>", u"<mcd><Type>t</Type></mcd>"},
       false,
       none,
       "2:s1 1 1 2:785 2:37"},
      {"the type of a field is not compared",
       {u"<mcd Set='a'/>"},
       false,
       none,
       "2:a 1 1 2:785 2:37"},
      {"no Encoding or CodedCharSetId element",
       {u"<mcd><Set>s</Set></mcd>"},
       false,
       [](Element* root) {
         root->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"Encoding"))->detach();
         root->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"CodedCharSetId"))->detach();
       },
       "2:s 1 1 1 1"},
      {"folder mode has no fixed fields", {u"<mcd><Set>s</Set></mcd>"}, true, none, "0 0 0 1 1"},
  };
  for (const Case& c : cases) {
    Rfh2 p;
    if (c.folderMode) {
      // Folder mode reads bare folder text without the fixed part, so the encoding and the coded
      // character set are passed in. A case with folderMode set must list a folder, because the
      // first one is taken without a check.
      p.refresh(Rfh2Image().encode(c.folders[0]), 546, 1208, true);
    } else {
      Rfh2Image image;
      // The 785 and 37 expected in the header cases come from here.
      image.nextCoding(785, 37);
      for (const std::u16string& f : c.folders) image.folder(f);
      p.refresh(image.bytes());
    }
    c.edit(p.root());
    using Getter = ZynParser::PropertyStatus (ZynParser::*)(Element*);
    std::string out;
    // The order of this list is the order of the answers in the expected string: set, type,
    // format, encoding, coded character set.
    for (Getter get : {&ZynParser::messageSetProperty, &ZynParser::messageTypeProperty,
                       &ZynParser::messageFormatProperty, &ZynParser::encodingProperty,
                       &ZynParser::codedCharSetIdProperty}) {
      // A new target for each getter, so that a value left by one cannot pass for the answer of
      // the next.
      PropertyTarget t;
      out += (out.empty() ? "" : " ") + t.result((p.parser.*get)(t.target));
    }
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

// The topics as a run of siblings starting with the target, the further ones property elements
// of the target's own parser with their flag cleared.
TEST(Rfh2Properties, TopicGetterGivesEveryTopicAsASiblingOfTheTarget) {
  const std::u16string psc =
      u"<psc><Topic>a/b</Topic><Other>o</Other><Topic>c</Topic><Topic>d/e</Topic></psc>";
  {
    Rfh2 p;
    p.refresh(Rfh2Image().folder(u"<mcd/>").folder(psc).bytes());
    PropertyTarget t;
    EXPECT_EQ(p.parser.topicProperty(t.target), ZynParser::Done);
    std::string run;
    // Starts at the target, which takes the first topic and keeps its own name; Other is skipped,
    // so a/b, c and d/e give a run of three.
    for (Element* e = t.target; e; e = e->nextSiblingRaw()) {
      run += e->name().toUtf8() + "=" + e->value().valueAsCharacter().toUtf8() + " ";
      EXPECT_EQ(e->parser(), &t.parser);
      if (e == t.target) {
        // The property parser's own elements keep their flag set.
        EXPECT_EQ(dynamic_cast<ZynPropertySyntaxElement&>(*e).propertyFlag(), 1);
        continue;
      }
      EXPECT_EQ(e->typeWithoutFlags(), Element::NameValueType);
      // The pointer form of the cast gives null for another element class, and the ASSERT then
      // ends the test before the flag is read through it.
      auto* property = dynamic_cast<ZynPropertySyntaxElement*>(e);
      ASSERT_NE(property, nullptr);
      EXPECT_EQ(property->propertyFlag(), 0);
    }
    EXPECT_EQ(run, "Target=a/b Topic=c Topic=d/e ");
    // The added topics must also move the root's last child along, or the next append would land
    // in the wrong place.
    EXPECT_EQ(t.parser.rootElement()->lastChildRaw()->value().valueAsCharacter(),
              ZynString(u"d/e"));
  }
  // A target of another parser gets its topics all the same; its elements carry no such flag.
  Rfh2 p;
  p.refresh(Rfh2Image().folder(u"<a/>").folder(u"<b/>").folder(psc).bytes());
  Rfh2 other;
  other.refresh(Rfh2Image().folder(u"<x/>").folder(u"<y/>").folder(u"<z/>").bytes());
  test::parseAll(other.root());
  // z is the last folder of its header, so whatever follows it after the call was added by the
  // getter.
  Element* target = tagNamed(other.root(), u"z");
  EXPECT_EQ(p.parser.topicProperty(target), ZynParser::Done);
  int added = 0;
  for (Element* e = target->nextSiblingRaw(); e; e = e->nextSiblingRaw(), ++added) {
    // psc and z are both the third folder of their headers, which is index 2 counted from 0.
    EXPECT_EQ(static_cast<ZynVxrfh2SyntaxElement*>(e)->folderDataIndex(), 2);
    EXPECT_EQ(e->name(), ZynString(u"Topic"));
  }
  // Three topics, of which the first went into the target itself.
  EXPECT_EQ(added, 2);
  // Without psc, or without a Topic in it.
  for (const char16_t* folder : {u"<mcd/>", u"<psc><Other/></psc>"}) {
    Rfh2 q;
    q.refresh(Rfh2Image().folder(folder).bytes());
    PropertyTarget t;
    EXPECT_EQ(q.parser.topicProperty(t.target),
              folder[1] == u'm' ? ZynParser::FolderAbsent : ZynParser::FieldAbsent);
    // A getter that finds nothing must not leave elements behind.
    EXPECT_EQ(t.target->nextSiblingRaw(), nullptr);
  }
}

// The message set, type and format setters answer 1, those of Encoding and CodedCharSetId 2;
// each sets the tree, which the next write carries.
TEST(Rfh2Properties, SettersSetTheTreeAndAnswerAsTheirTableSays) {
  using Setter =
      ZynParser::PropertyStatus (ZynParser::*)(Element*, Element*, ZynParser::PropertyAction);
  struct Case {
    const char* what;
    Setter set;
    ZynValue value;
    ZynParser::PropertyStatus status;
    // Fmt is absent from the header read, so its row shows a field being made at the end of mcd,
    // while Set and Type are overwritten in place.
    const char* expected;  // the folders and fixed fields after a write and a read
  };
  const Case cases[] = {
      {"message set", &ZynParser::setMessageSetProperty, ZynString(u"s2"), ZynParser::FieldAbsent,
       "785 37 <mcd><Set>'s2'</><Type>'t'</></><usr></>"},
      {"message type", &ZynParser::setMessageTypeProperty, ZynString(u"t2"), ZynParser::FieldAbsent,
       "785 37 <mcd><Set>'s'</><Type>'t2'</></><usr></>"},
      {"message format", &ZynParser::setMessageFormatProperty, ZynString(u"f"),
       ZynParser::FieldAbsent, "785 37 <mcd><Set>'s'</><Type>'t'</><Fmt>'f'</></><usr></>"},
      {"encoding", &ZynParser::setEncodingProperty, ZynValue(273LL), ZynParser::Done,
       "273 37 <mcd><Set>'s'</><Type>'t'</></><usr></>"},
      {"coded character set", &ZynParser::setCodedCharSetIdProperty, ZynValue(500LL),
       ZynParser::Done, "785 500 <mcd><Set>'s'</><Type>'t'</></><usr></>"},
  };
  for (const Case& c : cases) {
    // Each action gives the same answer and the same tree, Remove included: these setters store
    // the source's value whichever action they get. A new header per action keeps one run from
    // hiding another.
    for (ZynParser::PropertyAction action :
         {ZynParser::Create, ZynParser::ChangeExisting, ZynParser::Remove}) {
      Rfh2 p;
      p.refresh(Rfh2Image()
                    .nextCoding(785, 37)
                    .folder(u"<mcd><Set>s</Set><Type>t</Type></mcd>")
                    .folder(u"<usr/>")
                    .bytes());
      PropertyTarget source;
      source.target->setActualValue(c.value);
      EXPECT_EQ((p.parser.*c.set)(source.target, p.root(), action), c.status) << c.what;
      // Without this the writer could copy the old bytes and the new value would never reach the
      // output.
      EXPECT_FALSE(p.parser.isUnchanged()) << c.what;
      Rfh2 q;
      q.refresh(p.write());
      EXPECT_EQ(std::to_string(q.parser.nextParserEncoding()) + " " +
                    std::to_string(q.parser.nextParserCodedCharSetId()) + " " +
                    folders(q.root(), true),
                c.expected)
          << c.what << " " << action;
    }
  }
  // On a header without mcd the path is made; without Encoding the field is.
  Rfh2 p;
  p.refresh(Rfh2Image().bytes());
  // Detaching Encoding leaves five fixed fields, which is the 5 passed to folders below.
  p.root()->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"Encoding"))->detach();
  PropertyTarget source;
  source.target->setActualValue(ZynString(u"s"));
  EXPECT_EQ(p.parser.setMessageSetProperty(source.target, p.root(), ZynParser::ChangeExisting),
            ZynParser::FieldAbsent);
  // The same source element is used again, now with an integer in place of the text.
  source.target->setActualValue(ZynValue(273LL));
  EXPECT_EQ(p.parser.setEncodingProperty(source.target, p.root(), ZynParser::ChangeExisting),
            ZynParser::Done);
  // The new Encoding is appended behind mcd, not put back at its former place among the fixed
  // fields.
  EXPECT_EQ(folders(p.root(), true, 5), "<mcd><Set>'s'</></>@Encoding=\"273\"");
}

// psc's Topic fields, other children and whether psc is there at all.
std::string topics(Element* root) {
  Element* psc = tagNamed(root, u"psc");
  // Kept apart from a psc without children, which gives an empty string.
  if (!psc) return "no psc";
  std::string out;
  for (Element* c = psc->firstChild(); c; c = c->nextSibling())
    out += (out.empty() ? "" : " ") + c->name().toUtf8() + "=" +
           c->value().valueAsCharacter().toUtf8();
  return out;
}

// Sources overwrite the existing Topic fields in order. Those left over are removed, so two over
// three drops t3, and sources left over are appended behind psc's last child, so a fourth becomes
// s4 at the end. Other keeps its place. A missing psc is made for Create only; the remaining
// actions then answer FieldAbsent and make nothing. Remove takes the Topic fields out but leaves
// psc standing.
TEST(Rfh2Properties, SetTopicPropertyOverwritesRemovesAndAppendsByItsAction) {
  const std::u16string three =
      u"<psc><Topic>t1</Topic><Topic>t2</Topic><Other>o</Other><Topic>t3</Topic></psc>";
  struct Case {
    const char* what;
    const char16_t* folder;
    int sources;
    ZynParser::PropertyAction action;
    ZynParser::PropertyStatus status;
    const char* expected;
  };
  const Case cases[] = {
      {"two over three", three.c_str(), 2, ZynParser::Create, ZynParser::Done,
       "Topic=s1 Topic=s2 Other=o"},
      {"three over three", three.c_str(), 3, ZynParser::ChangeExisting, ZynParser::Done,
       "Topic=s1 Topic=s2 Other=o Topic=s3"},
      {"four over three", three.c_str(), 4, ZynParser::ChangeExisting, ZynParser::Done,
       "Topic=s1 Topic=s2 Other=o Topic=s3 Topic=s4"},
      {"remove all three", three.c_str(), 2, ZynParser::Remove, ZynParser::FieldAbsent, "Other=o"},
      {"no psc, change existing", u"<mcd/>", 2, ZynParser::ChangeExisting, ZynParser::FieldAbsent,
       "no psc"},
      {"no psc, remove", u"<mcd/>", 2, ZynParser::Remove, ZynParser::FieldAbsent, "no psc"},
      {"no psc, create", u"<mcd/>", 2, ZynParser::Create, ZynParser::Done, "Topic=s1 Topic=s2"},
      {"psc without Topic", u"<psc><Other>o</Other></psc>", 1, ZynParser::ChangeExisting,
       ZynParser::Done, "Other=o Topic=s1"},
  };
  for (const Case& c : cases) {
    Rfh2 p;
    p.refresh(Rfh2Image().folder(c.folder).bytes());
    // The new topics: a run of property elements named Topic, another property among them.
    PropertyTarget source;
    // PropertyTarget names its element Target, so it has to be renamed before it can count as a
    // topic.
    source.target->setName(ZynPropertyDefinitions::topic);
    source.target->setActualValue(ZynString(u"s1"));
    Element* last = source.target;
    for (int i = 2; i <= c.sources; ++i) {
      // Entered once, so a case with two or more sources has the run s1, Priority, s2 and so on. A
      // setter that took siblings without looking at their names would write Priority's value as a
      // topic.
      if (i == 2) {
        Element* other = source.parser.createElement();
        other->setType(Element::NameValueType);
        other->setName(ZynString(u"Priority"));
        last->parserAttachAfter(other);
        last = other;
      }
      Element* next = source.parser.createElement();
      next->setType(Element::NameValueType);
      next->setName(ZynPropertyDefinitions::topic);
      // Adding i to the character 0 gives one digit, s2 for i = 2, so this holds for up to nine
      // sources.
      next->setActualValue(ZynString(u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i))));
      last->parserAttachAfter(next);
      // Moving last along keeps the run in ascending order, which the expected strings rely on.
      last = next;
    }
    EXPECT_EQ(p.parser.setTopicProperty(source.target, p.root(), c.action), c.status) << c.what;
    EXPECT_EQ(topics(p.root()), c.expected) << c.what;
    Rfh2 q;
    q.refresh(p.write());
    // Reading back also shows that removed topics are gone from the bytes and that no psc was
    // written where none was made.
    EXPECT_EQ(topics(q.root()), c.expected) << c.what;
  }
}

}  // namespace
