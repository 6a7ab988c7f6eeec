// The RFH2 parser's properties, which live in its tree (the folder mcd and the fixed fields),
// and the naming of the parser that follows it.
#include "ZynHostParsers.hpp"
#include "ZynVxRfh2Internal.hpp"
#include "ZynVxRfh2Names.hpp"

namespace {

constexpr int kNamespaceAndName = 12;
// Used where the element's type must match too, as for the fixed fields directly below the root;
// the searches inside folders use the mode above.
constexpr int kTypeNamespaceAndName = 14;

// One shared empty string, built on the first call. It is returned by reference, so callers must
// not expect a fresh copy.
const ZynString& emptyNamespace() {
  static const ZynString text(u"");
  return text;
}

// The first folder or field of the name below parent (compare mode 12).
Element* namedTag(Element* parent, const ZynString& name) {
  return parent->firstChild(kNamespaceAndName, Element::NameType, emptyNamespace(),
                            emptyNamespace().hash(), name, name.hash());
}

// The next Topic after topic (compare mode 12).
Element* nextTopic(Element* topic, const ZynString& name) {
  return topic->nextSibling(kNamespaceAndName, Element::NameType, emptyNamespace(), name);
}

}  // namespace

// The base class's answer stands if the parser manager knows it in upper case. Otherwise the Msd
// field of the folder mcd decides, and its text is returned as it stands, neither upper-cased nor
// looked up. With no root, no Msd or no valid value there, the base's name is returned although
// the manager does not know it.
ZynString ZynVxrfh2Parser::nextParserClassName() {
  ZynTraceScope trace("ZynVxrfh2Message::nextParserClassName");
  ZynString result = ZynVxParser::nextParserClassName();
  if (!ZynParserManager::parserManager().queryClass(zynVxUpperCase(result))) {
    Element* msd = rootElement() ? rootElement()->child(ZynVxrfh2Names::iMcdMsdPath) : nullptr;
    if (msd) {
      const ZynValue value = msd->value();
      if (value.isValid()) {
        // The kind is checked before the value is read as characters, since the field may hold
        // another kind.
        value.checkType(ZynValue::Character);
        result = value.characterValue();
      }
    }
  }
  trace.setResult(result);
  return result;
}

void ZynVxrfh2Parser::setNextParserClassName(const ZynString& className, Element* element,
                                             bool flag) {
  ZynTraceScope trace("ZynVxrfh2Parser::setNextParserClassName", className,
                      static_cast<const void*>(element), flag);
  // The base class is told whatever the flag says; with flag false the tree is left untouched.
  ZynVxParser::setNextParserClassName(className, element, flag);
  if (!flag) return;
  // The Msd field names the next parser whenever the class is chosen this way.
  Element* msd = element->child(ZynVxrfh2Names::iMcdMsdPath, true);
  if (!msd) return;
  const ZynValue value = msd->value();
  // Validity and kind are tested before characterValue is read. A name that differs just in case
  // counts as the same, so an Msd of "abc" keeps its spelling when className is "ABC". An invalid
  // value, one of another kind or a different name is overwritten below.
  if (value.isValid() && value.kind() == ZynValue::Character &&
      zynVxUpperCase(value.characterValue()) == zynVxUpperCase(className))
    return;
  msd->setValue(className);
}

// Shared by the three mcd getters; label puts the calling getter's name in the trace. The folder
// and the field are looked up in two steps so that the status can tell a missing folder from a
// missing field. In both cases target is left as it was. The root element must exist, as namedTag
// calls through it.
ZynParser::PropertyStatus ZynVxrfh2Parser::mcdFieldProperty(const ZynString& field, Element* target,
                                                            const char* label) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, label, static_cast<const void*>(target));
  Element* mcd = namedTag(rootElement(), ZynVxrfh2Names::iMcdName);
  if (!mcd) return FolderAbsent;
  Element* found = namedTag(mcd, field);
  if (!found) return FieldAbsent;
  target->setActualValue(found->value());
  return Done;
}

// The counterpart of mcdFieldProperty for fields directly below the root. No folder lies between,
// so FieldAbsent is the one failure status.
ZynParser::PropertyStatus ZynVxrfh2Parser::rootFieldProperty(const ZynString& field,
                                                             Element* target, const char* label) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, label, static_cast<const void*>(target));
  Element* found =
      rootElement()->firstChild(kTypeNamespaceAndName, Element::NameValueType, emptyNamespace(),
                                emptyNamespace().hash(), field, field.hash());
  if (!found) return FieldAbsent;
  target->setActualValue(found->value());
  return Done;
}

ZynParser::PropertyStatus ZynVxrfh2Parser::messageSetProperty(Element* target) {
  return mcdFieldProperty(ZynVxrfh2Names::iSetName, target, "ZynVxrfh2Parser::messageSetProperty");
}
ZynParser::PropertyStatus ZynVxrfh2Parser::messageTypeProperty(Element* target) {
  return mcdFieldProperty(ZynVxrfh2Names::iTypeName, target,
                          "ZynVxrfh2Parser::messageTypeProperty");
}
ZynParser::PropertyStatus ZynVxrfh2Parser::messageFormatProperty(Element* target) {
  return mcdFieldProperty(ZynVxrfh2Names::iFmtName, target,
                          "ZynVxrfh2Parser::messageFormatProperty");
}
ZynParser::PropertyStatus ZynVxrfh2Parser::encodingProperty(Element* target) {
  return rootFieldProperty(ZynVxrfh2Names::iEncodingName, target,
                           "ZynVxrfh2Parser::encodingProperty");
}
ZynParser::PropertyStatus ZynVxrfh2Parser::codedCharSetIdProperty(Element* target) {
  return rootFieldProperty(ZynVxrfh2Names::iCodedCharSetIdName, target,
                           "ZynVxrfh2Parser::codedCharSetIdProperty");
}

// Copies every topic of the folder psc into the property tree: the first into target itself, the
// others into new siblings after it. With topics A, B and C, target gets A and the elements for B
// and C follow in that order.
ZynParser::PropertyStatus ZynVxrfh2Parser::topicProperty(Element* target) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfh2Parser::topicProperty",
                      static_cast<const void*>(target));
  Element* psc = namedTag(rootElement(), ZynVxrfh2Names::iPscName);
  if (!psc) return FolderAbsent;
  Element* topic = namedTag(psc, ZynVxrfh2Names::iTopicName);
  if (!topic) return FieldAbsent;
  target->setActualValue(topic->value());
  // Each further topic becomes the next sibling of the one before, made by the target's own
  // parser (the host's property parser), so that it lives in the property tree.
  ZynParser* owner = target->parser();
  Element* previous = target;
  // Without an owner no elements can be made, so just the first topic is delivered and the status
  // is still Done.
  for (topic = nextTopic(topic, ZynVxrfh2Names::iTopicName); topic && owner;
       topic = nextTopic(topic, ZynVxrfh2Names::iTopicName)) {
    Element* added = owner->createElement();
    added->parserSetType(Element::NameValueType);
    // The property tree's own name for a topic, not the folder's: setTopicProperty follows the
    // source's siblings by this same name.
    added->parserSetName(ZynPropertyDefinitions::topic);
    if (auto* property = dynamic_cast<ZynPropertySyntaxElement*>(added))
      property->setPropertyFlag(0);
    previous->parserAttachAfter(added);
    added->setActualValue(topic->value());
    // Moving on keeps the order; attaching each element after target instead would give A, C, B.
    previous = added;
  }
  return Done;
}

ZynParser::PropertyStatus ZynVxrfh2Parser::setMcdFieldProperty(const ZynPath& path, Element* source,
                                                               Element* root, const char* label) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, label, static_cast<const void*>(source));
  root->setValue(path, source->value(), true);
  return FieldAbsent;
}

ZynParser::PropertyStatus ZynVxrfh2Parser::setRootFieldProperty(const ZynString& field,
                                                                Element* source, Element* root,
                                                                const char* label) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, label, static_cast<const void*>(source));
  // The type given here is the one rootFieldProperty asks for when it reads the field back.
  root->setValue(Element::CompareName, Element::NameValueType, field, 0, source->value(), true);
  return Done;
}

// The action is not looked at in this setter or in the four after it: source's value is written
// whichever action is asked, so source must not be null.
ZynParser::PropertyStatus ZynVxrfh2Parser::setMessageSetProperty(Element* source, Element* root,
                                                                 PropertyAction) {
  return setMcdFieldProperty(ZynVxrfh2Names::iMcdSetPath, source, root,
                             "ZynVxrfh2Parser::setMessageSetProperty");
}
ZynParser::PropertyStatus ZynVxrfh2Parser::setMessageTypeProperty(Element* source, Element* root,
                                                                  PropertyAction) {
  return setMcdFieldProperty(ZynVxrfh2Names::iMcdTypePath, source, root,
                             "ZynVxrfh2Parser::setMessageTypeProperty");
}
ZynParser::PropertyStatus ZynVxrfh2Parser::setMessageFormatProperty(Element* source, Element* root,
                                                                    PropertyAction) {
  return setMcdFieldProperty(ZynVxrfh2Names::iMcdFmtPath, source, root,
                             "ZynVxrfh2Parser::setMessageFormatProperty");
}
ZynParser::PropertyStatus ZynVxrfh2Parser::setEncodingProperty(Element* source, Element* root,
                                                               PropertyAction) {
  return setRootFieldProperty(ZynVxrfh2Names::iEncodingName, source, root,
                              "ZynVxrfh2Parser::setEncodingProperty");
}
ZynParser::PropertyStatus ZynVxrfh2Parser::setCodedCharSetIdProperty(Element* source, Element* root,
                                                                     PropertyAction) {
  return setRootFieldProperty(ZynVxrfh2Names::iCodedCharSetIdName, source, root,
                              "ZynVxrfh2Parser::setCodedCharSetIdProperty");
}

// Makes the topics in psc match the list that starts at source, reusing the fields already there.
// Existing topics are overwritten in order, surplus ones are detached and missing ones are
// appended. With A, B, C in psc and X, Y in source, A becomes X, B becomes Y and C goes; with A
// alone, A becomes X and Y is appended.
ZynParser::PropertyStatus ZynVxrfh2Parser::setTopicProperty(Element* source, Element* root,
                                                            PropertyAction action) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfh2Parser::setTopicProperty",
                      static_cast<int>(action));
  Element* psc = namedTag(root, ZynVxrfh2Names::iPscName);
  if (!psc) {
    // A missing folder is made for Create alone; any other action leaves the tree as it was.
    if (action != Create) return FieldAbsent;
    psc = root->createLastChild();
    psc->setType(Element::NameType);
    psc->setName(ZynVxrfh2Names::iPscName);
  }
  const ZynString topicName(ZynPropertyDefinitions::topic);
  // A null value means that no source topics are left. Starting with null makes Remove detach
  // every topic in the loop below, while psc itself stays.
  Element* value = action == Remove ? nullptr : source;
  for (Element* topic = namedTag(psc, ZynVxrfh2Names::iTopicName); topic;) {
    // Taken before the field is changed or detached: a detached element has no siblings.
    Element* next = nextTopic(topic, ZynVxrfh2Names::iTopicName);
    if (value) {
      topic->setValue(value->value());
      // The two lists are walked in step but under different names: topicName in the property
      // tree, iTopicName in the folder.
      value = nextTopic(value, topicName);
    } else {
      topic->detach();
    }
    topic = next;
  }
  // Nothing would be appended for Remove anyway, as value is null; the return is here for its
  // different status.
  if (action == Remove) return FieldAbsent;
  // Handles the source topics that found no field to reuse, which is all of them when psc has just
  // been made. Each goes in as the last child, so the source's order is kept.
  for (; value; value = nextTopic(value, topicName)) {
    Element* topic = psc->createLastChild();
    topic->setType(Element::NameType);
    topic->setName(ZynVxrfh2Names::iTopicName);
    topic->setValue(value->value());
  }
  return Done;
}
