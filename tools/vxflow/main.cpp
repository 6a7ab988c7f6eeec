// vxflow: the host program. It sets the start parameters, brings up the in-process queue
// manager they name, loads the library (whose connection manager connects once at load) and
// registers its parser factory; then it parses messages from files the way a flow would, lists
// the named constants the factory reports, or runs a flow of the library's input and output
// nodes over messages.
//
//   vxflow [--queue-manager NAME] [--fast-path] [--library PATH] parse [--json] [--write OUT]
//   FILE...
//   vxflow [--queue-manager NAME] [--fast-path] [--library PATH] constants [--json]
//   vxflow [--queue-manager NAME] [--fast-path] [--library PATH] run [OPTION...] [FILE...]
//
// The queue manager is "VXFLOW.QM" unless named; the library is the one installed or built with
// vxflow, found from where vxflow is, unless a path is given (run binds the library's node classes
// by the library's name, so a library given by path must be a build of this one). ParseCommand.hpp
// and RunCommand.hpp describe the commands.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#include "ParseCommand.hpp"
#include "RunCommand.hpp"
#include "VxAdmin.hpp"
#include "VxClock.hpp"
#include "ZynLibrary.hpp"
#include "ZynParser.hpp"
#include "ZynResource.hpp"
#include "ZynThreads.hpp"
#include "ZynTime.hpp"

namespace {

// The directory vxflow runs from, with a slash; empty when it cannot be told.
std::string programDirectory() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

// A file of vxflow's own, found from where vxflow is: built or installed, bin/ and lib/ stand
// side by side.
std::string besideProgram(const char* relative) {
  return programDirectory() + relative;
}

// Start-up as the host does it: start parameters, the queue manager, then the library, whose
// static objects (the connection manager and its trial connect, the parser factory) are built
// as it loads. The registered factory, or null with a message when the library or its factory
// cannot be had.
ZynParserFactoryResource* startUp(const std::string& queueManager, bool fastPath,
                                  const std::string& library, const std::string& deadLetterQueue) {
  ZynStartParameters& parameters = ZynStartParameters::startParameters();
  parameters.setQueueManagerName(ZynString::fromUtf8(queueManager));
  parameters.setFastPath(fastPath);
  parameters.setBrokerName(ZynString(u"vxflow"));
  parameters.setExecutionGroupLabel(ZynString(u"default"));

  vxSetClock(&ZynClock::nowMicroseconds);
  // The call record is for the tests: a run of many messages would keep a copy of each.
  vx::admin::setRecording(false);
  vx::admin::QueueManagerDefinition definition;
  definition.name = queueManager;
  definition.deadLetterQueueName = deadLetterQueue;
  vx::admin::defineQueueManager(definition);

  const ZynString path = ZynString::fromUtf8(library);
  std::string error;
  if (!ZynLibrary::load(path, &error)) {
    std::fprintf(stderr, "vxflow: cannot load %s: %s\n", library.c_str(), error.c_str());
    return nullptr;
  }
  using FactoryEntry = ZynParserFactoryResource* (*)();
  auto entry = reinterpret_cast<FactoryEntry>(
      ZynLibrary::getFunctionPointer(path, ZynString(u"woxGetVXParserFactory")));
  if (!entry) {
    std::fprintf(stderr, "vxflow: %s has no parser factory\n", library.c_str());
    return nullptr;
  }
  ZynParserFactoryResource* factory = entry();
  ZynParserManager::parserManager().registerFactory(factory);
  return factory;
}

// The files are read and checked before the runner module is loaded: nothing is put when one
// fails.
int run(const vxflow::RunOptions& options) {
  vxflow::Messages messages;
  if (!vxflow::readMessages(options.files, messages)) return 1;
  const std::string runner = besideProgram(VXFLOW_RUNNER);
  const ZynString module = ZynString::fromUtf8(runner);
  std::string error;
  auto entry = reinterpret_cast<VxflowRunEntry>(
      ZynLibrary::getFunctionPointer(module, ZynString(u"vxflowRun")));
  if (!entry) {
    ZynLibrary::load(module, &error);
    std::fprintf(stderr, "vxflow: cannot load the flow runner %s: %s\n", runner.c_str(),
                 error.c_str());
    return 1;
  }
  return entry(options, messages);
}

// Standard output through a buffer of its own that keeps the reason of the first write that
// failed, so that the end of the program can tell it (what is written after it is dropped): a
// tree or summary that did not reach its reader is an error, not a success.
class StandardOutput : public std::streambuf {
 public:
  StandardOutput() { setp(iBuffer, iBuffer + sizeof iBuffer); }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  // The errno of the first write that failed; 0 when none did.
  int error() const { return iError; }

 protected:
  int overflow(int c) override {
    if (!drain()) return traits_type::eof();
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    *pptr() = static_cast<char>(c);
    pbump(1);
    return c;
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    for (const char* at = pbase(); iError == 0 && at < pptr();) {
      const ssize_t n = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(pptr() - at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        iError = n < 0 ? errno : EIO;
      else
        at += n;
    }
    setp(iBuffer, iBuffer + sizeof iBuffer);
    return iError == 0;
  }

  int iError = 0;
  char iBuffer[64 * 1024];
};

bool isHelp(const char* argument) {
  return !std::strcmp(argument, "--help") || !std::strcmp(argument, "-h");
}

// The command line, answered: help, a usage error, or the command's exit status. Help and a bad
// command line are answered before anything is brought up; help wins wherever it stands: before
// the command it is the program's, after it the command's.
int answer(int argc, char** argv) {
  std::string queueManager = "VXFLOW.QM";
  std::string library;
  bool fastPath = false;
  std::string bad;  // the first fault of the options before the command
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string option = argv[i];
    if (isHelp(argv[i])) return vxflow::help("");
    if (!bad.empty()) continue;
    if (option == "--fast-path") {
      fastPath = true;
    } else if (option == "--queue-manager" || option == "--library") {
      if (i + 1 >= argc) {
        bad = option + " needs a value";
        continue;
      }
      if (isHelp(argv[i + 1])) return vxflow::help("");
      (option == "--library" ? library : queueManager) = argv[++i];
      if (option == "--library" && library.empty()) bad = "--library needs a path";
    } else {
      bad = "unknown option " + option;
    }
  }
  const std::string command = i < argc ? argv[i] : "";
  const bool known = command == "parse" || command == "constants" || command == "run";
  if (known)
    for (int j = i + 1; j < argc; ++j)
      if (isHelp(argv[j])) return vxflow::help(command);
  if (!bad.empty()) return vxflow::usageError("", bad);
  if (i >= argc) return vxflow::usageError("", "a command is needed: parse, constants or run");
  // As the queue manager reads the name from its field: trailing blanks are padding.
  const std::string given = queueManager;
  queueManager = vx::admin::fieldText(queueManager.data(), queueManager.size());
  if (queueManager.empty() || queueManager.size() > 48) {
    std::string reason =
        "--queue-manager needs a name of 1 to 48 bytes, not \"" + vxflow::escaped(given) + "\"";
    if (queueManager.empty() && !given.empty())
      reason += " (trailing blanks are padding, so it is empty)";
    return vxflow::usageError("", reason);
  }
  // Any other bytes would reach the library as another name than the queue manager's, or as one
  // its code page cannot hold: every connect would fail.
  if (!vxflow::isUtf8(queueManager))
    return vxflow::usageError(
        "", "--queue-manager needs a name in UTF-8, and \"" + vxflow::escaped(given) + "\" is not");
  if (!known) return vxflow::usageError("", "unknown command " + command);
  vxflow::RunOptions options;
  vxflow::ParseOptions parseOptions;
  bool json = false;
  if (command == "run") {
    std::string error;
    if (!vxflow::parseRunOptions(i + 1, argc, argv, options, error))
      return vxflow::usageError("run", error, 1);
    options.flow.queueManager = queueManager;
  } else {
    const int answered = command == "parse" ? vxflow::parseOptions(i + 1, argc, argv, parseOptions)
                                            : vxflow::constantsOptions(i + 1, argc, argv, json);
    if (answered >= 0) return answered;
  }
  if (library.empty()) library = besideProgram(PELMORET_LIBRARY);
  int status = 1;
  if (ZynParserFactoryResource* factory =
          startUp(queueManager, fastPath, library, options.flow.deadLetter)) {
    if (command == "run")
      status = run(options);
    else if (command == "constants")
      status = vxflow::constants(json, *factory);
    else
      status = vxflow::parse(parseOptions);
  }
  // No thread clean-up may reach the library once its statics start going.
  ZynThreadManager::instance().beginTeardown();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  StandardOutput output;
  std::streambuf* const given = std::cout.rdbuf(&output);
  int status = answer(argc, argv);
  std::cout.flush();
  if (output.error()) {
    std::fprintf(stderr, "vxflow: cannot write the standard output: %s\n",
                 std::strerror(output.error()));
    status = 1;
  }
  std::cout.rdbuf(given);
  return status;
}
