#include "ZynLibrary.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "ZynLog.hpp"

void* ZynLibrary::getFunctionPointer(const ZynString& library, const ZynString& function) {
  ZynTraceScope trace("ZynLibrary::getFunctionPointer", library, function);
  static std::mutex* mutex = new std::mutex;
  static auto* loaded = new std::map<std::string, void*>;  // kept loaded for the process's life
  const std::string path = library.toUtf8();
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(*mutex);
    auto it = loaded->find(path);
    if (it == loaded->end()) {
      handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        if (ZynLog::isTraceActive()) ZynLog::trace("dlopen failed") << path << dlerror();
        return nullptr;
      }
      loaded->emplace(path, handle);
    } else {
      handle = it->second;
    }
  }
  void* address = dlsym(handle, function.toUtf8().c_str());
  trace.setResult(address);
  return address;
}
