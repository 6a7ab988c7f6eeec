// The names the version 2 rules-and-formatting header parser looks for when it answers the
// host's property and next-parser questions: the folders mcd and psc, their fields, the root's
// Encoding and CodedCharSetId, and the paths to the mcd fields it sets. Built when the library is
// loaded, in the order below, and destroyed at unload in reverse order; only read in between.
#pragma once

#include "ZynString.hpp"
#include "ZynSyntaxElement.hpp"

struct ZynVxrfh2Names {
  static const ZynString iMcdName;
  static const ZynString iPscName;
  static const ZynString iSetName;
  static const ZynString iTypeName;
  static const ZynString iFmtName;
  static const ZynString iEncodingName;
  static const ZynString iCodedCharSetIdName;
  static const ZynString iTopicName;
  static const ZynPath iMcdMsdPath;
  static const ZynPath iMcdSetPath;
  static const ZynPath iMcdTypePath;
  static const ZynPath iMcdFmtPath;
};
