// ZynAbend: the host's end of the process after a system error.
//
// Contract:
// - Both operations write an event-log error item WOX2335 "System error: the process ends"
//   (file, line; the label is the function, or "ZynAbend" for the internal form; inserts: the
//   text of the internal form, then those of the six inserts that are not empty, in order),
//   then end the process at once with std::_Exit(ZynAbend::ExitStatus): no static destructor,
//   no atexit handler and no thread clean-up runs, as after a real abend. The log listener
//   has seen the item by then (the host program prints it).
// - The internal form's last two arguments: the log source of the item (null: none) and
//   whether a core dump is wanted (true ends with std::abort instead).
// - setHandler(handler) installs a process-wide handler and answers the one before it (empty:
//   none). After the item has been written the handler is called with what the call was
//   given (and the calling thread's id); a test's handler records it and unwinds by
//   throwing. A handler that returns does not stop the end of the process.
// - Sharing: may be called from any thread; setHandler is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZynException.hpp"

namespace ZynHostMessages {
constexpr std::uint32_t SystemError = zynMessageNumber(ZynSeverity::Error, 2335);
}  // namespace ZynHostMessages

struct ZynAbendCall {
  std::string file;
  int line = 0;
  std::string function;              // empty for the internal form
  std::string text;                  // empty for the function form
  std::vector<std::string> inserts;  // the non-empty ones, in order
  bool dumpCore = false;
  std::int32_t threadId = 0;
};

class ZynAbend {
 public:
  using Handler = std::function<void(const ZynAbendCall& call)>;
  static constexpr int ExitStatus = 70;

  [[noreturn]] static void logSystemErrorAndTerminateProcess(
      const char* file, int line, const char* function, const char* insert1 = "",
      const char* insert2 = "", const char* insert3 = "", const char* insert4 = "",
      const char* insert5 = "", const char* insert6 = "");
  [[noreturn]] static void logSystemErrorAndTerminateProcessInternal(
      const char* file, int line, const char* text, const char* insert1, const char* insert2,
      const char* insert3, const char* insert4, const char* insert5, const char* insert6,
      const ZynLogSource* source, bool dumpCore);

  static Handler setHandler(Handler handler);

 private:
  [[noreturn]] static void terminate(const ZynAbendCall& call, const ZynLogSource* source);
};
