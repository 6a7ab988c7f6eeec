// vxflow run: its options, read by the program before it brings the queue manager up (the
// dead-letter queue is the queue manager's own), and the command itself, which lives in a
// module of its own: the module links the library's node classes, so the program loads it only
// after it has loaded the library the way the host does.
//
//   vxflow [GLOBAL...] run [--input QUEUE] [--output QUEUE] [--requeue QUEUE]
//       [--dead-letter QUEUE] [--backout-threshold N] [--catch QUEUE] [--failure QUEUE]
//       [--set NODE.ATTRIBUTE=VALUE]... [--flow PROPERTY=VALUE]... [--fail-every N]
//       [--generate N [--size BYTES]] [--timeout SECONDS] [--write-dir DIR] [--json] [FILE...]
//
// NODE is input, output, catch or failure (the last two with --catch and --failure, whose
// output nodes put what the input node's catch and failure terminals propagate). A timeout of
// 0 waits without limit; the default is 60 seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FlowRunner.hpp"

namespace vxflow {

struct RunOptions {
  FlowSettings flow;
  std::vector<std::string> files;
  std::int64_t generate = 0;
  std::size_t size = 4096;
  std::int64_t failEvery = 0;
  double timeout = 60;
  std::string writeDir;
  bool json = false;
};

using Messages = std::vector<std::vector<std::uint8_t>>;

// The options from argv[first] on (the program has answered a --help already); false, with the
// reason, for a bad or missing one.
bool parseRunOptions(int first, int argc, char** argv, RunOptions& options, std::string& error);

}  // namespace vxflow

// The module's entry point: runs the flow over the files' messages (read and checked already)
// and the generated ones; answers the exit status.
extern "C" int vxflowRun(const vxflow::RunOptions& options, const vxflow::Messages& files);
using VxflowRunEntry = int (*)(const vxflow::RunOptions&, const vxflow::Messages&);
