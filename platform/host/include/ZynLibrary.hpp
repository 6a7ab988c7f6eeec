// Entry points of other libraries, found by name.
//
// Contract: load(library) loads the library (a file name or path, as the system's loader takes
// it: a bare file name is the one in the host library's own directory when there is one there,
// else the loader looks in LD_LIBRARY_PATH, then the system's; never the current directory) once
// and keeps it loaded for the life of the process; its static objects are built then, on the
// calling thread. It
// answers false, with the loader's reason in error when given, when the library cannot be
// loaded. getFunctionPointer(library, function) loads the same way, then answers the address of
// the exported function, or null when the library cannot be loaded or does not export it.
// Neither throws; both are safe from any thread.
//
// Threads: loading is serialised by one process-wide lock, held while the system's loader runs
// and so while the library's static objects are built; those objects must not call ZynLibrary
// themselves (the lock is not recursive).
#pragma once

#include <string>

#include "ZynString.hpp"

class ZynLibrary {
 public:
  static bool load(const ZynString& library, std::string* error = nullptr);
  static void* getFunctionPointer(const ZynString& library, const ZynString& function);
};
