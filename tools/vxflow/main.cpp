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
// The queue manager is "VXFLOW.QM" unless named; the library is the one built with vxflow unless
// a path is given (run binds the library's node classes by the library's name, so a library
// given by path must be a build of this one). ParseCommand.hpp and RunCommand.hpp describe the
// commands.
#include <cstdio>
#include <cstring>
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

int vxflow::usage() {
  std::fprintf(stderr,
               "usage: vxflow [--queue-manager NAME] [--fast-path] [--library PATH] parse [--json] "
               "[--write OUT] FILE...\n"
               "       vxflow [--queue-manager NAME] [--fast-path] [--library PATH] constants "
               "[--json]\n"
               "       vxflow [--queue-manager NAME] [--fast-path] [--library PATH] run [--input "
               "QUEUE] [--output QUEUE]\n"
               "         [--requeue QUEUE] [--dead-letter QUEUE] [--backout-threshold N] "
               "[--catch QUEUE] [--failure QUEUE]\n"
               "         [--set NODE.ATTRIBUTE=VALUE]... [--flow PROPERTY=VALUE]... "
               "[--fail-every N]\n"
               "         [--generate N [--size BYTES]] [--timeout SECONDS] [--write-dir DIR] "
               "[--json] [FILE...]\n");
  return 2;
}

namespace {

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
  const ZynString module = ZynString::fromUtf8(VXFLOW_RUNNER);
  std::string error;
  auto entry = reinterpret_cast<VxflowRunEntry>(
      ZynLibrary::getFunctionPointer(module, ZynString(u"vxflowRun")));
  if (!entry) {
    ZynLibrary::load(module, &error);
    std::fprintf(stderr, "vxflow: cannot load the flow runner %s: %s\n", VXFLOW_RUNNER,
                 error.c_str());
    return 1;
  }
  return entry(options, messages);
}

}  // namespace

int main(int argc, char** argv) {
  std::string queueManager = "VXFLOW.QM";
  std::string library = PELMORET_LIBRARY;
  bool fastPath = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!std::strcmp(argv[i], "--queue-manager") && i + 1 < argc) {
      queueManager = argv[++i];
    } else if (!std::strcmp(argv[i], "--library") && i + 1 < argc) {
      library = argv[++i];
    } else if (!std::strcmp(argv[i], "--fast-path")) {
      fastPath = true;
    } else {
      return vxflow::usage();
    }
  }
  if (i >= argc) return vxflow::usage();
  const std::string command = argv[i];
  vxflow::RunOptions options;
  if (command == "run") {
    std::string error;
    if (!vxflow::parseRunOptions(i + 1, argc, argv, options, error)) {
      std::fprintf(stderr, "vxflow: %s\n", error.c_str());
      return 1;
    }
    options.flow.queueManager = queueManager;
  } else if (command != "parse" && command != "constants") {
    return vxflow::usage();
  }
  int status = 1;
  if (ZynParserFactoryResource* factory =
          startUp(queueManager, fastPath, library, options.flow.deadLetter)) {
    if (command == "run")
      status = run(options);
    else if (command == "constants")
      status = vxflow::constants(i + 1, argc, argv, *factory);
    else
      status = vxflow::parse(i + 1, argc, argv);
  }
  // No thread clean-up may reach the library once its statics start going.
  ZynThreadManager::instance().beginTeardown();
  return status;
}
