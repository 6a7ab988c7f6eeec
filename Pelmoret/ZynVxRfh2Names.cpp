/*
 * Defines and constructs the constants once for the whole program: the single names first, then
 * the dotted paths that join a folder and a field.
 */
#include "ZynVxRfh2Names.hpp"

// One unit, so that the order of definition is the order of construction.
const ZynString ZynVxrfh2Names::iMcdName(u"mcd");
const ZynString ZynVxrfh2Names::iPscName(u"psc");
const ZynString ZynVxrfh2Names::iSetName(u"Set");
const ZynString ZynVxrfh2Names::iTypeName(u"Type");
const ZynString ZynVxrfh2Names::iFmtName(u"Fmt");
const ZynString ZynVxrfh2Names::iEncodingName(u"Encoding");
const ZynString ZynVxrfh2Names::iCodedCharSetIdName(u"CodedCharSetId");
const ZynString ZynVxrfh2Names::iTopicName(u"Topic");
// Each path spells out its folder and field again instead of using the names above, so a changed
// spelling must be made in both.
const ZynPath ZynVxrfh2Names::iMcdMsdPath(u"mcd.Msd");
const ZynPath ZynVxrfh2Names::iMcdSetPath(u"mcd.Set");
const ZynPath ZynVxrfh2Names::iMcdTypePath(u"mcd.Type");
const ZynPath ZynVxrfh2Names::iMcdFmtPath(u"mcd.Fmt");
