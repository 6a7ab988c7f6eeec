/*
 * Answers the host's three questions about the parsers: which class names exist, which named
 * constants go with them, and how to get a parser object for one class name. Each answer is driven
 * by a fixed table, so a parser that is added must get a row in the creation table, the report
 * table and, unless it is a root parser, the constants table. The tables are read only, and the
 * factory's methods here keep no state between calls. A single static factory object serves the
 * whole library and is handed out by the exported function at the end.
 */
#include "ZynVxParserFactory.hpp"

#include <cstdint>
#include <new>

#include "ZynVxConstants.hpp"
#include "ZynVxPcfParser.hpp"
#include "ZynVxPropertyParser.hpp"
#include "ZynVxRfh2Parser.hpp"
#include "ZynVxRfhParser.hpp"
#include "ZynVxRootParser.hpp"
#include "ZynVxSapBmhParser.hpp"
#include "ZynVxSapParser.hpp"
#include "ZynVxTbhParser.hpp"
#include "ZynVxWihParser.hpp"
#include "ZynVxdlhParser.hpp"
#include "ZynVxkbhParser.hpp"
#include "ZynVxmdParser.hpp"
#include "ZynVxmdeParser.hpp"
#include "ZynVxrmhParser.hpp"

namespace K = ZynVxConstants;

namespace {

using Make = ZynParser* (*)(ZynMessageGroup*);

// One instantiation per parser class gives each constructor the same plain function type, so that
// a table row can hold it as a pointer.
template <class P>
ZynParser* make(ZynMessageGroup* group) {
  // When memory runs out the nothrow form gives null, which createMessage passes on as its own
  // null answer. An exception thrown by the constructor itself still reaches the caller.
  return new (std::nothrow) P(group);
}

// Pairs a class name with the function that builds it. Both spellings of the root name have a row
// of their own, because the comparison does not fold case.
struct Row {
  ZynConstText className;
  Make make;  // null: the class is reported but not made yet
};

// The order in which createMessage compares.
const Row kCreateOrder[] = {
    {u"VxRoot", &make<ZynVxRootParser>},
    {u"VXROOT", &make<ZynVxRootParser>},
    {K::VxPropertyParser::parserClassName, &make<ZynVxPropertyParser>},
    {K::VxmdParser::parserClassName, &make<ZynVxmdParser>},
    {K::VxmdeParser::parserClassName, &make<ZynVxmdeParser>},
    {K::VxdlhParser::parserClassName, &make<ZynVxdlhParser>},
    {K::VxkbhParser::parserClassName, &make<ZynVxkbhParser>},
    {K::VxrmhParser::parserClassName, &make<ZynVxrmhParser>},
    {K::VxtbhParser::parserClassName, &make<ZynVxtbhParser>},
    {K::VxwihParser::parserClassName, &make<ZynVxwihParser>},
    {K::VxSapParser::parserClassName, &make<ZynVxSapParser>},
    {K::VxSapBmhParser::parserClassName, &make<ZynVxSapBmhParser>},
    {K::VxrfhParser::parserClassName, &make<ZynVxrfhParser>},
    {K::Vxrfh2Parser::parserClassName, &make<ZynVxrfh2Parser>},
    {K::VxpcfParser::parserClassName, &make<ZynVxpcfParser>},
};

// The order in which reportAllClasses reports.
const ZynConstText kReportOrder[] = {
    u"VxRoot",
    u"VXROOT",
    K::VxPropertyParser::parserClassName,
    K::VxmdParser::parserClassName,
    K::VxmdeParser::parserClassName,
    K::VxdlhParser::parserClassName,
    K::VxkbhParser::parserClassName,
    K::VxrmhParser::parserClassName,
    K::VxrfhParser::parserClassName,
    K::Vxrfh2Parser::parserClassName,
    K::VxpcfParser::parserClassName,
    K::VxtbhParser::parserClassName,
    K::VxwihParser::parserClassName,
    K::VxSapParser::parserClassName,
    K::VxSapBmhParser::parserClassName,
};

// "ParserClassName" of each parser class but the root parser's, scoped by its root element name.
struct ClassRow {
  // The root element name becomes the scope of the constant and the class name becomes its value,
  // so an expression can get from the one to the other.
  ZynConstText rootName;
  ZynConstText className;
};
const ClassRow kParserClassNames[] = {
    {K::VxmdParser::rootElementName, K::VxmdParser::parserClassName},
    {K::VxrfhParser::rootElementName, K::VxrfhParser::parserClassName},
    {K::Vxrfh2Parser::rootElementName, K::Vxrfh2Parser::parserClassName},
    {K::VxdlhParser::rootElementName, K::VxdlhParser::parserClassName},
    {K::VxkbhParser::rootElementName, K::VxkbhParser::parserClassName},
    {K::VxmdeParser::rootElementName, K::VxmdeParser::parserClassName},
    {K::VxrmhParser::rootElementName, K::VxrmhParser::parserClassName},
    {K::VxpcfParser::rootElementName, K::VxpcfParser::parserClassName},
    {K::VxPropertyParser::rootElementName, K::VxPropertyParser::parserClassName},
    {K::VxtbhParser::rootElementName, K::VxtbhParser::parserClassName},
    {K::VxwihParser::rootElementName, K::VxwihParser::parserClassName},
    {K::VxSapParser::rootElementName, K::VxSapParser::parserClassName},
    {K::VxSapBmhParser::rootElementName, K::VxSapBmhParser::parserClassName},
};

// Built with the library's static objects at load.
ZynVxParserFactory iFactory;

}  // namespace

ZynVxParserFactory::ZynVxParserFactory()
    : ZynParserFactoryResource(ZynString(u"ComKovVXParserFactory"), false) {
  ZynTraceScope trace("ZynVxParserFactory::ZynVxParserFactory");
}

ZynVxParserFactory::~ZynVxParserFactory() = default;

// Appends and never clears, so names already in the list stay in front. The order differs from the
// creation table: here the RFH, RFH2 and PCF names come before the TBH, WIH and SAP ones.
void ZynVxParserFactory::reportAllClasses(std::vector<ZynString>& classes, void*) {
  ZynTraceScope trace("ZynVxParserFactory::reportAllClasses");
  for (const ZynConstText& name : kReportOrder) classes.emplace_back(name);
}

// The rows made here number 13 class names, 3 RFH2 values and 2 scopes times 4 values, 13 + 3 + 8
// = 24, before the seven tables add theirs.
void ZynVxParserFactory::reportAllConstants(std::vector<ConstantEntry>& constants, void* unused) {
  ZynTraceScope trace("ZynVxParserFactory::reportAllConstants");
  const ZynString parserClassName(u"ParserClassName");
  for (const ClassRow& row : kParserClassNames)
    constants.emplace_back(ZynString(row.rootName), parserClassName,
                           ZynValue(ZynString(row.className)));
  const ZynString rfh2(K::Vxrfh2Parser::rootElementName);
  constants.emplace_back(rfh2, ZynString(u"Field"), ZynValue(0x03000000LL));
  constants.emplace_back(rfh2, ZynString(u"OptionBuffer"), ZynValue(0x01000000LL));
  constants.emplace_back(rfh2, ZynString(u"BitStream"), ZynValue(0x03000001LL));
  // The same four values are entered under both entry names, and each constant's value is its own
  // name as text.
  for (const ZynConstText& scope : {K::DistributionList::entry, K::DistributionList::entry2}) {
    for (const ZynConstText& value : {K::DistributionList::no, K::DistributionList::yes,
                                      K::DistributionList::automatic, K::DistributionList::asQdef})
      constants.emplace_back(ZynString(scope), ZynString(value), ZynValue(ZynString(value)));
  }
  addOptionAndDescriptorConstants(constants, unused);
  addFormatAndObjectConstants(constants, unused);
  addAttributeSelectorConstants(constants, unused);
  addReasonCodeConstants(constants, unused);
  addCommandConstants(constants, unused);
  addCommandParameterConstants(constants, unused);
  addPublishAndSapLinkConstants(constants, unused);
}

ZynParser* ZynVxParserFactory::createMessage(const ZynString& className, ZynMessageGroup* group) {
  ZynTraceScope trace("ZynVxParserFactory::createMessage", className,
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(group)));
  // The first equal row decides: "VxRoot" and "VXROOT" both give a root parser, while "vxroot"
  // matches nothing.
  for (const Row& row : kCreateOrder)
    if (className.view() == row.className.view()) return row.make ? row.make(group) : nullptr;
  // An unknown name is not an error here; the caller must be ready for null.
  return nullptr;
}

ZynParserFactoryResource* woxGetVXParserFactory() {
  ZynTraceScope trace("woxGetParserFactory");
  // The object has static storage, so the caller must not delete it.
  return &iFactory;
}
