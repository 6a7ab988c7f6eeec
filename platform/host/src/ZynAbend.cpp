/*
 * Ends the process after a fatal error. Both entry points pack their arguments with makeCall and
 * pass the result to terminate, which logs it, runs the installed handler, if any, and then aborts
 * or exits. The handler is shared between threads and is read and replaced under handlerMutex.
 */
#include "ZynAbend.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "ZynLog.hpp"
#include "ZynThreads.hpp"

namespace {

std::mutex& handlerMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: an abend may come at teardown
  return *mutex;
}

// Call with handlerMutex held: the reference is to the shared handler itself.
ZynAbend::Handler& handler() {
  static ZynAbend::Handler* installed = new ZynAbend::Handler;
  return *installed;
}

ZynAbendCall makeCall(const char* file, int line, const char* function, const char* text,
                      const char* const (&inserts)[6], bool dumpCore) {
  ZynAbendCall call;
  call.file = file ? file : "";
  call.line = line;
  call.function = function ? function : "";
  call.text = text ? text : "";
  // Null and empty inserts are dropped and the rest move up: "a", null, "b" gives two inserts.
  for (const char* insert : inserts)
    if (insert && *insert) call.inserts.emplace_back(insert);
  call.dumpCore = dumpCore;
  call.threadId = ZynOsQuery::getThreadId();
  return call;
}

}  // namespace

void ZynAbend::logSystemErrorAndTerminateProcess(const char* file, int line, const char* function,
                                                 const char* insert1, const char* insert2,
                                                 const char* insert3, const char* insert4,
                                                 const char* insert5, const char* insert6) {
  terminate(makeCall(file, line, function, nullptr,
                     {insert1, insert2, insert3, insert4, insert5, insert6}, false),
            nullptr);
}

void ZynAbend::logSystemErrorAndTerminateProcessInternal(
    const char* file, int line, const char* text, const char* insert1, const char* insert2,
    const char* insert3, const char* insert4, const char* insert5, const char* insert6,
    const ZynLogSource* source, bool dumpCore) {
  terminate(makeCall(file, line, nullptr, text,
                     {insert1, insert2, insert3, insert4, insert5, insert6}, dumpCore),
            source);
}

ZynAbend::Handler ZynAbend::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(handlerMutex());
  // Returns the previous handler, so a caller can put it back later.
  return std::exchange(::handler(), std::move(handler));
}

void ZynAbend::terminate(const ZynAbendCall& call, const ZynLogSource* source) {
  {
    // The block ends the item's life before the handler runs, since neither abort nor _Exit would
    // run its destructor.
    ZynLogItem item = ZynLog::event(ZynLogKind::EventError, source, call.file.c_str(), call.line,
                                    call.function.empty() ? "ZynAbend" : call.function.c_str(),
                                    ZynHostMessages::SystemError, "System error: the process ends");
    if (!call.text.empty()) item << call.text;
    for (const std::string& insert : call.inserts) item << insert;
  }
  Handler installed;
  {
    std::lock_guard<std::mutex> lock(handlerMutex());
    // Copied so that the handler runs unlocked and may call setHandler without a deadlock.
    installed = handler();
  }
  if (installed) installed(call);
  if (call.dumpCore) std::abort();
  // Reached even if the handler returns; runs no atexit functions or static destructors.
  std::_Exit(ExitStatus);
}
