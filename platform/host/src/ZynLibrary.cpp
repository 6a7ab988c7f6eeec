#include "ZynLibrary.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "ZynLog.hpp"

namespace {

// The directory the host library was loaded from, with its slash; empty when unknown.
std::string ownDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownDirectory), &info) == 0 || !info.dli_fname) return "";
  const std::string path(info.dli_fname);
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A bare file name beside the host library is that one. The loader would find it through the
// host library's run path too, but only when the host library itself calls it: a sanitizer's
// runtime that stands between them makes the call its own, and has no run path.
std::string pathOf(const std::string& library) {
  if (library.find('/') != std::string::npos) return library;
  const std::string beside = ownDirectory() + library;
  return !beside.empty() && beside != library && access(beside.c_str(), F_OK) == 0 ? beside
                                                                                   : library;
}

// The loader's handle of the library, loading it on first use; null when it cannot be loaded.
void* handleOf(const std::string& library, std::string* error) {
  static std::mutex* mutex = new std::mutex;
  static auto* loaded = new std::map<std::string, void*>;  // kept loaded for the process's life
  std::lock_guard<std::mutex> lock(*mutex);
  const std::string path = pathOf(library);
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
