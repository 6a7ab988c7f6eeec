// Entry points of other libraries, found by name.
//
// Contract: getFunctionPointer(library, function) loads the library (a file name or path, as the
// system's loader takes it) once and keeps it loaded for the life of the process, then answers
// the address of the exported function, or null when the library cannot be loaded or does not
// export it. It never throws; safe from any thread.
#pragma once

#include "ZynString.hpp"

class ZynLibrary {
 public:
  static void* getFunctionPointer(const ZynString& library, const ZynString& function);
};
