/*
 * Gives flow nodes their terminals, their text attributes and a way to record exceptions in a
 * message tree. An assembly moves when a terminal's propagate calls evaluate on the node that
 * holds its target. Terminals and nodes point at each other, so either one's destructor clears the
 * link on the other side. Attribute calls climb from ZynDefaultPropertiesNode to
 * ZynMessageOptionsNode to ZynDataFlowNode until a class knows the name. createExceptionList
 * writes an exception as elements, and logExceptionList later reads them back by name, so the two
 * must agree on the layout.
 */
#include "ZynDataFlowNode.hpp"

#include <algorithm>
#include <string>

#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynSyntaxElement.hpp"

namespace {

// One validation setting of the node message options: its texts, by code, and its bits in the
// second option word.
struct Setting {
  // A text's position in this array is its code, so reordering the texts would change the meaning
  // of option words already set.
  const char16_t* const* values;
  int count;
  int shift;
};
const char16_t* const kMasterValues[] = {u"none", u"content", u"value", u"contentAndValue",
                                         u"inherit"};
const char16_t* const kTimingValues[] = {u"immediate", u"deferred", u"complete"};
// Each setting has four bits, which allows codes 0 to 15: this one takes bits 12 to 15 and kTiming
// bits 16 to 19, so they do not overlap.
constexpr Setting kMaster{kMasterValues, 5, 12};
constexpr Setting kTiming{kTimingValues, 3, 16};

// Returns false on an unknown text and leaves the options as they were; the caller turns that into
// an exception.
bool setSetting(ZynMessageOptions& options, const Setting& setting, const ZynString& value) {
  for (int code = 0; code < setting.count; ++code) {
    if (value == ZynString(setting.values[code])) {
      // Clears the setting's four bits before writing the code, or bits of the old code would
      // remain. For kMaster, "value" is code 2: the mask clears 0xF000 and 0x2000 is put in, with
      // the other bits untouched.
      options.iWords[1] = (options.iWords[1] & ~(0xFu << setting.shift)) |
                          (static_cast<std::uint32_t>(code) << setting.shift);
      return true;
    }
  }
  return false;
}

ZynString settingText(const ZynMessageOptions& options, const Setting& setting) {
  // The four bits can hold a code that has no text, such as 3 for kTiming, which has codes 0 to 2;
  // that reads as an empty string instead of running past the array.
  const std::uint32_t code = (options.iWords[1] >> setting.shift) & 0xFu;
  return code < static_cast<std::uint32_t>(setting.count) ? ZynString(setting.values[code])
                                                          : ZynString();
}

ZynString acceptedValues(const Setting& setting) {
  ZynString text;
  for (int code = 0; code < setting.count; ++code) {
    if (code > 0) text.append(ZynString(u", "));
    text.append(ZynString(setting.values[code]));
  }
  return text;
}

[[noreturn]] void refuse(const ZynLogSource* node, const ZynString& name, const ZynString& value,
                         const ZynString& accepted) {
  zynThrow(ZYN_EXCEPTION(ZynConfigurationException, node, "ZynMessageOptionsNode::setAttribute",
                         ZynHostMessages::InvalidAttributeValue, "Invalid attribute value")
           << name << value << accepted);
}

// The order is the index into iDefaults.iValues, by way of propertyIndex, so a name moved here
// would read and write another property's slot.
const ZynConstText kDefaultPropertyNames[] = {
    ZynDefaultPropertiesNode::iMessageDomainName, ZynDefaultPropertiesNode::iMessageSetName,
    ZynDefaultPropertiesNode::iMessageTypeName, ZynDefaultPropertiesNode::iMessageFormatName};

// The exception-list tree.
ZynSyntaxElement* addChild(ZynSyntaxElement& parent, std::uint32_t type, const ZynString& name) {
  ZynSyntaxElement* child = parent.createLastChild();
  child->setType(type);
  child->setName(name);
  return child;
}

template <class Value>
void addField(ZynSyntaxElement& parent, const char16_t* name, const Value& value) {
  addChild(parent, ZynSyntaxElement::NameValueType, ZynString(name))->setValue(value);
}

ZynString kindElementName(const ZynException& exception) {
  std::string kind = exception.kindName();
  // Drops the prefix where the name starts with it: "ZynParserException" becomes
  // "ParserException", and a name without it stays whole.
  if (kind.rfind("Zyn", 0) == 0) kind.erase(0, 3);
  return ZynString::fromUtf8(kind);
}

// Writes one element per exception, with its fields first and then its inserts in order. A nested
// exception recurses and becomes a child in the same layout, so the depth of the tree follows the
// depth of nesting.
void writeException(const ZynException& exception, ZynSyntaxElement& parent) {
  ZynSyntaxElement& item =
      *addChild(parent, ZynSyntaxElement::NameType, kindElementName(exception));
  addField(item, u"File", ZynString::fromUtf8(exception.file()));
  addField(item, u"Line", exception.line());
  addField(item, u"Function", ZynString::fromUtf8(exception.function()));
  addField(item, u"Source", ZynString::fromUtf8(exception.sourceName()));
  addField(item, u"Catalog", exception.messageSource());
  // The packed number is split into Number and Severity here; logException joins the two again
  // with zynMessageNumber.
  addField(item, u"Number", static_cast<int>(zynCatalogueNumber(exception.number())));
  addField(item, u"Severity", static_cast<int>(zynSeverityOf(exception.number())));
  addField(item, u"Text", ZynString::fromUtf8(exception.text()));
  for (const ZynInsert& insert : exception.inserts()) {
    if (insert.nested) {
      writeException(*insert.nested, item);
      continue;
    }
    ZynSyntaxElement& entry = *addChild(item, ZynSyntaxElement::NameType, ZynString(u"Insert"));
    // Stored one higher than the enumerator, so an enumerator of value 0 is written as 1.
    addField(entry, u"Type", static_cast<int>(insert.kind) + 1);
    addField(entry, u"Text", ZynString::fromUtf8(insert.text));
  }
}

ZynValue fieldOf(ZynSyntaxElement& item, const char16_t* name) {
  ZynSyntaxElement* field = item.firstChild(ZynSyntaxElement::CompareName, 0, ZynString(name));
  // A missing field gives a default ZynValue, so callers need no null check.
  return field ? field->value() : ZynValue();
}

// Must list every field name writeException gives directly to an exception's element. logException
// takes a child that is neither listed here nor an Insert for a nested exception, and would log a
// forgotten field as one.
bool isField(const ZynString& name) {
  for (const char16_t* field :
       {u"File", u"Line", u"Function", u"Source", u"Catalog", u"Number", u"Severity", u"Text"})
    if (name == ZynString(field)) return true;
  return false;
}

void logException(const ZynDataFlowNode& node, ZynSyntaxElement& item) {
  const auto severity = static_cast<std::uint32_t>(fieldOf(item, u"Severity").integerValue());
  const auto number = static_cast<std::uint32_t>(fieldOf(item, u"Number").integerValue());
  const ZynLogKind kind = severity == 3   ? ZynLogKind::EventError
                          : severity == 2 ? ZynLogKind::EventWarning
                                          : ZynLogKind::EventInformation;
  const std::string file = fieldOf(item, u"File").characterValue().toUtf8();
  const std::string text = fieldOf(item, u"Text").characterValue().toUtf8();
  // Nested exceptions are collected first and logged after the block below, which ends the life of
  // the outer log item before theirs begin.
  std::vector<ZynSyntaxElement*> nested;
  {
    ZynLogItem logged = ZynLog::event(
        kind, &node, file.c_str(), static_cast<int>(fieldOf(item, u"Line").integerValue()),
        "ZynDataFlowNode::logExceptionList",
        zynMessageNumber(static_cast<ZynSeverity>(severity), number), text.c_str());
    for (ZynSyntaxElement* child = item.firstChild(); child; child = child->nextSibling()) {
      if (child->name() == ZynString(u"Insert"))
        logged << fieldOf(*child, u"Text").characterValue();
      else if (!isField(child->name()))
        nested.push_back(child);
    }
  }
  for (ZynSyntaxElement* child : nested) logException(node, *child);
}

}  // namespace

// Terminals.

ZynDataFlowTerminal::~ZynDataFlowTerminal() {
  // Takes this terminal off its node's list, which would otherwise keep a dangling pointer.
  setDataFlowNode(nullptr);
}

// Leaves the old node's list before joining the new one, so the terminal is in one list at most.
// Setting the same node again moves it to the end of that list; null just detaches it.
void ZynDataFlowTerminal::setDataFlowNode(ZynDataFlowNode* node) {
  if (iNode) {
    auto& list = iNode->terminals(iDirection);
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  iNode = node;
  if (iNode) iNode->terminals(iDirection).push_back(this);
}

void ZynDataFlowTerminal::propagate(const ZynMessageAssembly& assembly) const {
  // A direct call: it returns when the target node's evaluate does, and an exception from there
  // passes back through here. Without a target, or a node on it, the assembly goes no further.
  if (iTarget && iTarget->iNode) iTarget->iNode->evaluate(assembly, iTarget);
}

// Nodes.

ZynDataFlowNode::~ZynDataFlowNode() {
  // Terminals that outlive their node forget it.
  for (ZynDataFlowTerminal* terminal : iInputs) terminal->iNode = nullptr;
  // Both loops write iNode directly, as setDataFlowNode would erase from the list being walked. A
  // pointer left in place would send the terminal's destructor into a destroyed node.
  for (ZynDataFlowTerminal* terminal : iOutputs) terminal->iNode = nullptr;
}

ZynDataFlowNode& ZynDataFlowNode::lockForUpdate(bool) {
  return *this;
}

ZynDataFlowNode& ZynDataFlowNode::unlockForUpdate() {
  return *this;
}

ZynDataFlowNode& ZynDataFlowNode::start() {
  iStarted = true;
  return *this;
}

ZynDataFlowNode& ZynDataFlowNode::stop(bool) {
  iStarted = false;
  return *this;
}

ZynDataFlowNode& ZynDataFlowNode::evaluate(const ZynMessageAssembly&, const ZynDataFlowTerminal*) {
  return *this;
}

// The first match in attachment order wins if names repeat; null means none, which
// ZynDataFlowManager::connect reports as an exception.
ZynDataFlowTerminal* ZynDataFlowNode::inputTerminal(const ZynString& name) const {
  for (ZynDataFlowTerminal* terminal : iInputs)
    if (terminal->name() == name) return terminal;
  return nullptr;
}

ZynDataFlowTerminal* ZynDataFlowNode::outputTerminal(const ZynString& name) const {
  for (ZynDataFlowTerminal* terminal : iOutputs)
    if (terminal->name() == name) return terminal;
  return nullptr;
}

void ZynDataFlowNode::createExceptionList(const ZynException& exception,
                                          ZynSyntaxElement& position) const {
  // Adds a new ExceptionList on each call, even if the position has one already; logExceptionList
  // therefore goes through every list below the root.
  writeException(exception,
                 *addChild(position, ZynSyntaxElement::NameType, ZynString(u"ExceptionList")));
}

void ZynDataFlowNode::createExceptionList(const ZynException& exception,
                                          ZynMessage& message) const {
  // The message must have a root element, as it is dereferenced without a test.
  createExceptionList(exception, *message.rootElement());
}

void ZynDataFlowNode::logExceptionList(ZynMessage& message) const {
  ZynSyntaxElement* root = message.rootElement();
  if (!root) return;
  for (ZynSyntaxElement* list = root->firstChild(); list; list = list->nextSibling()) {
    if (list->name() != ZynString(u"ExceptionList")) continue;
    for (ZynSyntaxElement* item = list->firstChild(); item; item = item->nextSibling())
      logException(*this, *item);
  }
}

// Message options.

bool ZynNodeMessageOptions::setValidateMaster(const ZynString& value) {
  return setSetting(*this, kMaster, value);
}

bool ZynNodeMessageOptions::setValidateTiming(const ZynString& value) {
  return setSetting(*this, kTiming, value);
}

ZynString ZynNodeMessageOptions::validateMaster() const {
  return settingText(*this, kMaster);
}

ZynString ZynNodeMessageOptions::validateTiming() const {
  return settingText(*this, kTiming);
}

ZynResource& ZynMessageOptionsNode::setAttribute(const ZynString& name, const ZynString& value) {
  if (name == iValidateMasterName) {
    // The exception carries the accepted texts joined in code order, here "none, content, value,
    // contentAndValue, inherit".
    if (!iOptions.setValidateMaster(value)) refuse(this, name, value, acceptedValues(kMaster));
    return *this;
  }
  if (name == iValidateTimingName) {
    if (!iOptions.setValidateTiming(value)) refuse(this, name, value, acceptedValues(kTiming));
    return *this;
  }
  return ZynDataFlowNode::setAttribute(name, value);
}

ZynString ZynMessageOptionsNode::getAttribute(const ZynString& name) const {
  if (name == iValidateMasterName) return iOptions.validateMaster();
  if (name == iValidateTimingName) return iOptions.validateTiming();
  return ZynDataFlowNode::getAttribute(name);
}

void ZynMessageOptionsNode::reportAllAttributes(List& attributes, bool withValues) const {
  ZynDataFlowNode::reportAllAttributes(attributes, withValues);
  for (const ZynConstText& name : {iValidateMasterName, iValidateTimingName})
    attributes.addItem(name, withValues ? getAttribute(name) : ZynString(u""));
}

// Default properties.

int ZynDefaultPropertiesNode::propertyIndex(const ZynString& name) {
  // The bound must match the length of kDefaultPropertyNames.
  for (int index = 0; index < 4; ++index)
    if (name == kDefaultPropertyNames[index]) return index;
  return -1;
}

ZynResource& ZynDefaultPropertiesNode::setAttribute(const ZynString& name, const ZynString& value) {
  const int index = propertyIndex(name);
  if (index < 0) return ZynMessageOptionsNode::setAttribute(name, value);
  iDefaults.iValues[index] = ZynValue(value);
  return *this;
}

ZynString ZynDefaultPropertiesNode::getAttribute(const ZynString& name) const {
  const int index = propertyIndex(name);
  if (index < 0) return ZynMessageOptionsNode::getAttribute(name);
  const ZynValue& value = iDefaults.iValues[index];
  // A property never set reads as an empty string.
  return value.isValid() ? value.characterValue() : ZynString();
}

void ZynDefaultPropertiesNode::reportAllAttributes(List& attributes, bool withValues) const {
  ZynMessageOptionsNode::reportAllAttributes(attributes, withValues);
  for (const ZynConstText& name : kDefaultPropertyNames)
    attributes.addItem(name, withValues ? getAttribute(name) : ZynString(u""));
}
