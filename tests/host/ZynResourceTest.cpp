/*
 * Exercises named resources: their attribute lists, the store that keeps attribute values between
 * objects, the report into a message tree, and the manager that finds a resource by name.
 * LimitResource carries most of the work: its constructor lists its attributes and loads stored
 * values, which must pass the check in its setAttribute before they replace the default of 20.
 * Objects of one name share what is stored and the store outlives them, so the fixture empties it
 * around a test. The manager is shared too, and its test takes out what it registered before the
 * local resources end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynResource.hpp"
#include "ZynString.hpp"

namespace {

// A resource with one attribute, "limit", that accepts only values of 10 and more and loads a
// persisted value from its constructor, as the library's resources do.
class LimitResource : public ZynPersistentResource {
 public:
  // The load has to run in this constructor: during the base's constructor a virtual call would
  // not reach this class, and iLimit's initializer, which runs after the base is built, would
  // overwrite a loaded value with 20.
  explicit LimitResource(const ZynString& name, bool persistent = true)
      : ZynPersistentResource(name, persistent) {
    List attributes;
    reportAllAttributes(attributes, false);
    loadAllAttributesFromDatabase(attributes);
  }

  ZynResource& setAttribute(const ZynString& name, const ZynString& value) override {
    if (name == ZynString(u"limit")) {
      // zynWcsToInt reads leading digits and gives 0 when there are none, so "abc" is refused like
      // "9", while "15ab" reads as 15 and is stored as the whole text.
      if (zynWcsToInt(value) < 10) {
        ZynConfigurationException exception =
            ZYN_EXCEPTION(ZynConfigurationException, this, "LimitResource::setAttribute",
                          ZynHostMessages::InvalidAttributeValue, "Invalid attribute value");
        // Inserts are read by position, so the name goes in before the value, in the order the
        // base's own exception uses.
        exception << name << value;
        zynThrow(exception);
      }
      iLimit = value;
      return *this;
    }
    return ZynPersistentResource::setAttribute(name, value);
  }
  ZynString getAttribute(const ZynString& name) const override {
    if (name == ZynString(u"limit")) return iLimit;
    return ZynPersistentResource::getAttribute(name);
  }
  void reportAllAttributes(List& attributes, bool withValues) const override {
    ZynPersistentResource::reportAllAttributes(attributes, withValues);
    attributes.addItem(ZynString(u"limit"),
                       withValues ? getAttribute(ZynString(u"limit")) : ZynString(u""));
  }

 private:
  ZynString iLimit = ZynString(u"20");
};

// The store outlives the resources, so it is emptied on both sides of a test: a 42 kept under
// "shared" would otherwise be loaded by a later LimitResource of that name.
class ZynResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ZynPersistentResource::clearPersistentStore(); }
  void TearDown() override { ZynPersistentResource::clearPersistentStore(); }
};

TEST_F(ZynResourceTest, ListKeepsItemsInOrder) {
  ZynResource::List list;
  EXPECT_TRUE(list.empty());
  // addItem returns the list, which allows the chain; a name given twice makes two items rather
  // than replacing the first value.
  list.addItem(ZynString(u"b"), ZynString(u"2")).addItem(ZynString(u"a"), ZynString(u"1"));
  list.addItem(ZynString(u"b"), ZynString(u"3"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, ZynString(u"b"));
  EXPECT_EQ(list[1].name, ZynString(u"a"));
  EXPECT_EQ(list[2].value, ZynString(u"3"));
  ZynResource::List copy = list;
  EXPECT_EQ(copy.size(), 3u);
  std::vector<std::string> names;
  for (const auto& item : copy) names.push_back(item.name.toUtf8());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "b"}));
}

TEST_F(ZynResourceTest, BaseRefusesUnknownNames) {
  test::ScopedLogLevel level(0);
  ZynResource resource(ZynString(u"plain"));
  EXPECT_TRUE(resource.getAttribute(ZynString(u"anything")).isNull());
  ZynResource::List list;
  resource.reportAllAttributes(list, true);
  EXPECT_TRUE(list.empty());
  try {
    resource.setAttribute(ZynString(u"colour"), ZynString(u"red"));
    FAIL() << "no exception";
  } catch (const ZynConfigurationException& exception) {
    // The severity fills the top bits and the message the low ones: Error gives 0xC0000000 and
    // 2211 is 0x8A3, together 0xC00008A3.
    EXPECT_EQ(exception.number(), zynMessageNumber(ZynSeverity::Error, 2211));
    EXPECT_EQ(exception.number(), 0xC00008A3u);
    EXPECT_EQ(exception.messageId(), "WOX2211");
    EXPECT_EQ(exception.text(), "Invalid attribute value");
    ASSERT_EQ(exception.inserts().size(), 2u);
    EXPECT_EQ(exception.inserts()[0].text, "colour");
    EXPECT_EQ(exception.inserts()[1].text, "red");
  }
}

TEST_F(ZynResourceTest, DerivedAttributesAndBaseFallback) {
  LimitResource resource(ZynString(u"limits"));
  EXPECT_EQ(resource.getAttribute(ZynString(u"limit")), ZynString(u"20"));
  resource.setAttribute(ZynString(u"limit"), ZynString(u"15"));
  EXPECT_EQ(resource.getAttribute(ZynString(u"limit")), ZynString(u"15"));
  // 9 is the largest whole number under the limit of 10; the list below still reports 15, so the
  // refusal changed nothing.
  EXPECT_THROW(resource.setAttribute(ZynString(u"limit"), ZynString(u"9")),
               ZynConfigurationException);
  EXPECT_THROW(resource.setAttribute(ZynString(u"other"), ZynString(u"1")),
               ZynConfigurationException);
  EXPECT_TRUE(resource.getAttribute(ZynString(u"other")).isNull());

  ZynResource::List withValues;
  resource.reportAllAttributes(withValues, true);
  ASSERT_EQ(withValues.size(), 1u);
  EXPECT_EQ(withValues[0].value, ZynString(u"15"));
  ZynResource::List withoutValues;
  resource.reportAllAttributes(withoutValues, false);
  ASSERT_EQ(withoutValues.size(), 1u);
  EXPECT_TRUE(withoutValues[0].value.isEmpty());
}

TEST_F(ZynResourceTest, PersistedValueReachesALaterObjectOfTheSameName) {
  {
    LimitResource first(ZynString(u"shared"));
    first.setAttribute(ZynString(u"limit"), ZynString(u"42"));
    // Setting the value and storing it are two calls here; the value stored is what the
    // constructor of the next object of this name loads.
    first.persistAttribute(ZynString(u"limit"), ZynString(u"42"));
    EXPECT_EQ(first.persistedAttribute(ZynString(u"limit")), ZynString(u"42"));
  }
  LimitResource second(ZynString(u"shared"));
  EXPECT_EQ(second.getAttribute(ZynString(u"limit")), ZynString(u"42"));
  // Another name does not see it.
  LimitResource other(ZynString(u"elsewhere"));
  EXPECT_EQ(other.getAttribute(ZynString(u"limit")), ZynString(u"20"));
  EXPECT_TRUE(other.persistedAttribute(ZynString(u"limit")).isNull());

  ZynPersistentResource::clearPersistentStore();
  LimitResource third(ZynString(u"shared"));
  EXPECT_EQ(third.getAttribute(ZynString(u"limit")), ZynString(u"20"));
}

TEST_F(ZynResourceTest, NonPersistentResourceNeitherStoresNorLoads) {
  LimitResource persistent(ZynString(u"flagged"));
  persistent.persistAttribute(ZynString(u"limit"), ZynString(u"50"));
  // Shares its name with a resource that stored 50, so the default of 20 shows that the flag, not
  // an empty store, kept the value out.
  LimitResource notPersistent(ZynString(u"flagged"), false);
  EXPECT_FALSE(notPersistent.isPersistent());
  EXPECT_EQ(notPersistent.getAttribute(ZynString(u"limit")), ZynString(u"20"));
  notPersistent.persistAttribute(ZynString(u"limit"), ZynString(u"60"));
  EXPECT_TRUE(notPersistent.persistedAttribute(ZynString(u"limit")).isNull());
  EXPECT_EQ(persistent.persistedAttribute(ZynString(u"limit")), ZynString(u"50"));
}

TEST_F(ZynResourceTest, RefusedPersistedValueIsSkippedWithAWarning) {
  test::ScopedLogLevel level(0);
  {
    LimitResource first(ZynString(u"strict"));
    // Storing does not run the check in setAttribute, so 5 gets into the store and is refused when
    // a later constructor loads it.
    first.persistAttribute(ZynString(u"limit"), ZynString(u"5"));
  }
  // Empties the log so that the count of one warning below covers the second object's construction
  // alone.
  ZynLog::clear();
  LimitResource second(ZynString(u"strict"));  // must not throw
  EXPECT_EQ(second.getAttribute(ZynString(u"limit")), ZynString(u"20"));

  std::vector<ZynLogRecord> warnings;
  for (const ZynLogRecord& record : ZynLog::records())
    if (record.kind == ZynLogKind::EventWarning) warnings.push_back(record);
  ASSERT_EQ(warnings.size(), 1u);
  const ZynLogRecord& warning = warnings[0];
  // The record is a warning by kind yet carries the refusing exception's number, so its severity
  // bits still say Error; the exception itself is nested as the fourth insert.
  EXPECT_EQ(warning.number, zynMessageNumber(ZynSeverity::Error, 2211));
  EXPECT_EQ(warning.text, "Invalid attribute value");
  EXPECT_EQ(warning.source, "strict");
  ASSERT_EQ(warning.inserts.size(), 4u);
  EXPECT_EQ(warning.insertText(0), "strict");
  EXPECT_EQ(warning.insertText(1), "limit");
  EXPECT_EQ(warning.insertText(2), "5");
  EXPECT_EQ(warning.inserts[3].kind, ZynInsert::Kind::Exception);
  ASSERT_NE(warning.inserts[3].nested, nullptr);
  EXPECT_EQ(warning.inserts[3].nested->number(), zynMessageNumber(ZynSeverity::Error, 2211));
}

// The parser registry's factory interface on a persistent resource.
class TestFactory : public ZynParserFactoryResource {
 public:
  TestFactory() : ZynParserFactoryResource(ZynString(u"factory"), false) {}
  void reportAllClasses(std::vector<ZynString>& classes, void*) override {
    classes.push_back(ZynString(u"TEST"));
  }
  ZynParser* createMessage(const ZynString&, ZynMessageGroup*) override { return nullptr; }
};

TEST_F(ZynResourceTest, ParserFactoryResourceIsAPersistentResource) {
  test::ScopedLogLevel level(0);
  TestFactory factory;
  EXPECT_FALSE(factory.isPersistent());
  EXPECT_EQ(factory.name(), ZynString(u"factory"));
  EXPECT_EQ(factory.logName(), ZynString(u"factory"));
  EXPECT_TRUE(factory.getAttribute(ZynString(u"x")).isNull());
  EXPECT_THROW(factory.setAttribute(ZynString(u"x"), ZynString(u"y")), ZynConfigurationException);
}

}  // namespace

// The base reports nothing for a request; asked for the whole resource it writes the resource's
// folder with its attributes after what the output already holds.
TEST_F(ZynResourceTest, BaseReportWritesTheResourceFolderOnlyForTheWholeResource) {
  LimitResource resource(ZynString(u"limited"));
  ZynMessageGroup group;
  ZynMessage request(&group);
  ZynMessage::ReadCursor asked(request);
  ZynMessage output(&group);
  ZynMessage::WriteCursor out(output);
  out.createLastChild(ZynSyntaxElement::NameType, ZynString(u"Before"));
  // Neither value of the third argument matters while the last is false: the output keeps just the
  // child it already had.
  for (bool details : {false, true})
    EXPECT_EQ(&resource.reportResource(asked, out, details, false), &resource);
  EXPECT_EQ(test::dumpTree(output.rootElement()), "Root [01000000]\n  Before [01000000]\n");

  EXPECT_EQ(&resource.reportResource(asked, out, false, true), &resource);
  EXPECT_EQ(test::dumpTree(output.rootElement()),
            "Root [01000000]\n"
            "  Before [01000000]\n"
            "  limited [01000000]\n"
            "    limit [03000000] CHARACTER=20\n");
  // The cursor stays on the output's element.
  EXPECT_EQ(out.element(), output.rootElement());
}

TEST(ZynResourceManagerTest, ResourcesByName) {
  ZynResourceManager& manager = ZynResourceManager::resourceManager();
  EXPECT_EQ(&manager, &ZynResourceManager::resourceManager());
  ZynResource first(ZynString(u"TestResource"));
  ZynResource second(ZynString(u"TestResource"));
  EXPECT_EQ(manager.resource(ZynString(u"TestResource")), nullptr);
  manager.registerResource(&first);
  EXPECT_EQ(manager.resource(ZynString(u"TestResource")), &first);
  EXPECT_EQ(manager.resource(ZynString(u"testresource")), nullptr);  // names are exact
  manager.registerResource(&second);                                 // replaces
  EXPECT_EQ(manager.resource(ZynString(u"TestResource")), &second);
  // Removal goes by object as well as by name, so a resource that was replaced cannot take out its
  // successor when it is unregistered late.
  manager.unregisterResource(&first);  // not the one registered: nothing changes
  EXPECT_EQ(manager.resource(ZynString(u"TestResource")), &second);
  // The manager holds pointers to these locals and outlives the test, so the last one must be
  // taken out before it is destroyed; the replaced first does not come back.
  manager.unregisterResource(&second);
  EXPECT_EQ(manager.resource(ZynString(u"TestResource")), nullptr);
}
