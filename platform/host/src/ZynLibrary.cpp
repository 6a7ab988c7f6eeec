#include "ZynLibrary.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "ZynLog.hpp"

namespace {

// The loader's handle of the library, loading it on first use; null when it cannot be loaded.
void* handleOf(const std::string& path, std::string* error) {
  static std::mutex* mutex = new std::mutex;
  static auto* loaded = new std::map<std::string, void*>;  // kept loaded for the process's life
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = loaded->find(path);
  if (it != loaded->end()) return it->second;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    if (error) *error = reason ? reason : "unknown";
    if (ZynLog::isTraceActive()) ZynLog::trace("dlopen failed") << path << (reason ? reason : "");
    return nullptr;
  }
  loaded->emplace(path, handle);
  return handle;
}

}  // namespace

bool ZynLibrary::load(const ZynString& library, std::string* error) {
  ZynTraceScope trace("ZynLibrary::load", library);
  const bool done = handleOf(library.toUtf8(), error) != nullptr;
  trace.setResult(done);
  return done;
}

void* ZynLibrary::getFunctionPointer(const ZynString& library, const ZynString& function) {
  ZynTraceScope trace("ZynLibrary::getFunctionPointer", library, function);
  void* handle = handleOf(library.toUtf8(), nullptr);
  if (!handle) return nullptr;
  void* address = dlsym(handle, function.toUtf8().c_str());
  trace.setResult(address);
  return address;
}
