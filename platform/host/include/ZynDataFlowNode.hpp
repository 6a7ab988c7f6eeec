// Message-flow nodes and their terminals: ZynDataFlowNode, its bases for message options and
// default properties, ZynDataFlowTerminal and the mix-in ZynMessageDefinitions.
//
// Contract:
// - ZynDataFlowNode is a resource in a flow (its ZynDataFlowManager, not owned). Its label is
//   its name until setLabel gives another; it is the node's log label. type() answers
//   logType().
// - Life cycle of the base: lockForUpdate and unlockForUpdate do nothing; start and stop set
//   and clear a started flag (set at construction) that isStarted answers; all answer the
//   node. evaluate does nothing. Node types override what they need (the input node all of
//   them, the output node evaluate).
// - Terminals: a ZynDataFlowTerminal is an output terminal unless built as Input.
//   setDataFlowNode(node) files it in that node's input or output list, in call order (a
//   terminal filed before is taken out of its earlier node's list first). inputTerminal(name)
//   and outputTerminal(name) find them by exact name, or answer null.
// - attach(input) wires an output terminal to an input terminal of the next node (one target;
//   attaching again replaces it); detach unwires. propagate(assembly) on an attached terminal
//   calls evaluate(assembly, input) of the input terminal's node on the calling thread and
//   returns when it returns; whatever it throws comes out of propagate unchanged. On an
//   unattached terminal, or one whose input has no node, propagate does nothing.
// - Attributes: each node class handles its own names and hands every other to its base;
//   ZynDataFlowNode has none of its own (ZynResource refuses them). ZynMessageOptionsNode owns
//   the two validation settings of its ZynNodeMessageOptions:
//     iValidateMasterName "validateMaster": "none" (default), "content", "value",
//       "contentAndValue", "inherit"; kept in bits 12 to 15 of the second option word as 0 to
//       4 (4, inherit, means "take the options the message carries");
//     iValidateTimingName "validateTiming": "immediate" (default), "deferred", "complete";
//       bits 16 to 19 of the same word, 0 to 2.
//   Another value is refused with a ZynConfigurationException WOX2211 "Invalid attribute
//   value" (inserts: name, value, the accepted values joined by ", "); nothing changes then.
//   ZynDefaultPropertiesNode owns "messageDomain", "messageSet", "messageType" and
//   "messageFormat": any text, kept as a character value in that order in the node's
//   ZynDefaultProperties (the defaults handed to every message it builds); unset they read
//   as the null string. reportAllAttributes reports the base's names first, then its own.
// - createExceptionList(exception, position) writes the exception as an exception-list tree:
//   a name element "ExceptionList" appended as the last child of position (the write cursor of
//   a new message: its root); the message form writes under the message's root. Below it:
//     <kind>            name element: the exception's kind without "Zyn"
//                       ("RecoverableException", "ParserException", ...)
//       File            name-value, text          Line       name-value, integer
//       Function        name-value, text          Source     name-value, text (log source)
//       Catalog         name-value, text (message source)
//       Number          name-value, integer: the catalogue number n
//       Severity        name-value, integer: 1 information, 2 warning, 3 error
//       Text            name-value, text
//       then, in insert order: for each insert that is a host exception, that exception as a
//       <kind> element of the same shape (so nested items nest); for every other insert an
//       Insert          name element with Type (name-value, integer: 1 text, 2 integer,
//                       3 boolean, 4 pointer, 5 a standard exception's text) and Text
//                       (name-value, text).
// - logExceptionList(message) writes one event-log item per exception in the message's
//   exception list, outermost first, then its nested ones in order: the kind by severity
//   (error, warning, information), the number rebuilt from Severity and Number, the Text, the
//   File and Line, this node as source, and the Insert texts as inserts. A message without an
//   exception list logs nothing.
// - ZynMessageDefinitions is an empty mix-in that supplies the compare-mode type of tree
//   look-ups (the modes are ZynSyntaxElement's).
// - Sharing: a node's configuration (attributes, terminals, wiring, label) is set by the host
//   before it starts the flow and only read afterwards, from any thread; the started flag is
//   atomic. propagate and evaluate run on the propagating thread, on several at once when a
//   flow has several readers. createExceptionList and logExceptionList touch only their
//   message.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ZynException.hpp"
#include "ZynParser.hpp"
#include "ZynResource.hpp"
#include "ZynString.hpp"

class ZynDataFlowManager;
class ZynDataFlowNode;
class ZynMessage;
class ZynMessageAssembly;
class ZynSyntaxElement;

class ZynMessageDefinitions {
 public:
  using CompareMode = int;  // ZynSyntaxElement::CompareType, CompareName, CompareNamespace
};

class ZynDataFlowTerminal {
 public:
  enum Direction { Output, Input };

  explicit ZynDataFlowTerminal(const ZynString& name, Direction direction = Output)
      : iName(name), iDirection(direction) {}
  ~ZynDataFlowTerminal();
  ZynDataFlowTerminal(const ZynDataFlowTerminal&) = delete;
  ZynDataFlowTerminal& operator=(const ZynDataFlowTerminal&) = delete;

  const ZynString& name() const { return iName; }
  Direction direction() const { return iDirection; }
  void setDataFlowNode(ZynDataFlowNode* node);
  ZynDataFlowNode* dataFlowNode() const { return iNode; }

  void attach(ZynDataFlowTerminal& input) { iTarget = &input; }
  void detach() { iTarget = nullptr; }
  bool isAttached() const { return iTarget != nullptr; }
  const ZynDataFlowTerminal* attachedTerminal() const { return iTarget; }
  void propagate(const ZynMessageAssembly& assembly) const;

 private:
  friend class ZynDataFlowNode;
  ZynString iName;
  Direction iDirection;
  ZynDataFlowNode* iNode = nullptr;
  ZynDataFlowTerminal* iTarget = nullptr;
};

class ZynDataFlowNode : public ZynResource {
 public:
  ZynDataFlowNode(const ZynString& name, ZynDataFlowManager* manager)
      : ZynResource(name), iManager(manager), iLabel(name) {}
  ~ZynDataFlowNode() override;

  ZynDataFlowManager* dataFlowManager() const { return iManager; }
  const ZynString& label() const { return iLabel; }
  void setLabel(const ZynString& label) { iLabel = label; }
  ZynString logLabel() const override { return iLabel; }
  virtual ZynString type() const { return logType(); }

  virtual ZynDataFlowNode& lockForUpdate(bool wait);
  virtual ZynDataFlowNode& unlockForUpdate();
  virtual ZynDataFlowNode& start();
  virtual ZynDataFlowNode& stop(bool wait);
  virtual bool isStarted() const { return iStarted; }
  virtual ZynDataFlowNode& evaluate(const ZynMessageAssembly& assembly,
                                    const ZynDataFlowTerminal* terminal);

  ZynDataFlowTerminal* inputTerminal(const ZynString& name) const;
  ZynDataFlowTerminal* outputTerminal(const ZynString& name) const;
  const std::vector<ZynDataFlowTerminal*>& inputTerminals() const { return iInputs; }
  const std::vector<ZynDataFlowTerminal*>& outputTerminals() const { return iOutputs; }

  void createExceptionList(const ZynException& exception, ZynSyntaxElement& position) const;
  void createExceptionList(const ZynException& exception, ZynMessage& message) const;
  void logExceptionList(ZynMessage& message) const;

 private:
  friend class ZynDataFlowTerminal;
  std::vector<ZynDataFlowTerminal*>& terminals(ZynDataFlowTerminal::Direction direction) {
    return direction == ZynDataFlowTerminal::Input ? iInputs : iOutputs;
  }

  ZynDataFlowManager* iManager;
  ZynString iLabel;
  std::atomic<bool> iStarted{true};
  std::vector<ZynDataFlowTerminal*> iInputs;
  std::vector<ZynDataFlowTerminal*> iOutputs;
};

// The node's message options with its two validation settings by name; false when the text is
// not one of the setting's values (nothing changes then).
class ZynNodeMessageOptions : public ZynMessageOptions {
 public:
  bool setValidateMaster(const ZynString& value);
  bool setValidateTiming(const ZynString& value);
  ZynString validateMaster() const;
  ZynString validateTiming() const;
};

class ZynMessageOptionsNode : public ZynDataFlowNode {
 public:
  static constexpr ZynConstText iValidateMasterName{u"validateMaster"};
  static constexpr ZynConstText iValidateTimingName{u"validateTiming"};

  ZynMessageOptionsNode(const ZynString& name, ZynDataFlowManager* manager)
      : ZynDataFlowNode(name, manager) {}

  ZynResource& setAttribute(const ZynString& name, const ZynString& value) override;
  ZynString getAttribute(const ZynString& name) const override;
  void reportAllAttributes(List& attributes, bool withValues) const override;

  ZynNodeMessageOptions& messageOptions() { return iOptions; }
  const ZynNodeMessageOptions& messageOptions() const { return iOptions; }

 private:
  ZynNodeMessageOptions iOptions;
};

class ZynDefaultPropertiesNode : public ZynMessageOptionsNode {
 public:
  static constexpr ZynConstText iMessageDomainName{u"messageDomain"};
  static constexpr ZynConstText iMessageSetName{u"messageSet"};
  static constexpr ZynConstText iMessageTypeName{u"messageType"};
  static constexpr ZynConstText iMessageFormatName{u"messageFormat"};

  ZynDefaultPropertiesNode(const ZynString& name, ZynDataFlowManager* manager)
      : ZynMessageOptionsNode(name, manager) {}

  ZynResource& setAttribute(const ZynString& name, const ZynString& value) override;
  ZynString getAttribute(const ZynString& name) const override;
  void reportAllAttributes(List& attributes, bool withValues) const override;

  const ZynDefaultProperties* defaultProperties() const { return &iDefaults; }

 private:
  // The index of the property the name holds, or -1.
  static int propertyIndex(const ZynString& name);

  ZynDefaultProperties iDefaults;
};
