// The help of vxflow and of each of its commands, and the report of a bad command line.
#include <cstdio>
#include <iostream>
#include <string>

#include "ParseCommand.hpp"

namespace vxflow {

namespace {

// The usage stands apart from the help because usageError prints it alone, while help prints both.
// It must end in a newline: usageError puts its closing "(vxflow ..." line straight after it.
constexpr const char* kProgramUsage =
    "usage: vxflow [--queue-manager NAME] [--fast-path] [--library PATH] COMMAND [OPTION...]\n";

// Begins with a newline so that a blank line parts it from the usage that help prints first. The
// text is a plain literal tied to nothing: the default VXFLOW.QM repeats that of
// FlowSettings::queueManager, and the byte ranges refused repeat what characterAt in
// ParseCommand.cpp rejects, so a change there has to be made here by hand as well.
constexpr const char* kProgramHelp =
    "\n"
    "Brings up an in-process queue manager, loads the library as the broker loads it, and then\n"
    "runs one command:\n"
    "  parse      print the tree of each message file          (vxflow parse --help)\n"
    "  constants  list the named constants the parsers report  (vxflow constants --help)\n"
    "  run        run a flow of the library's input and output nodes over messages\n"
    "                                                          (vxflow run --help)\n"
    "\n"
    "Options before the command:\n"
    "  --queue-manager NAME  the queue manager to bring up and connect to, 1 to 48 bytes of\n"
    "                        UTF-8 (default VXFLOW.QM): no surrogates (ED A0 80 to ED BF BF),\n"
    "                        overlong forms or code points above U+10FFFF\n"
    "  --fast-path           connect fast-path (default: not)\n"
    "  --library PATH        the library to load (default: the one installed or built with\n"
    "                        vxflow, found from where vxflow is). A PATH with a slash names\n"
    "                        that file (./NAME the one in this folder); a NAME without one is\n"
    "                        looked up as the system's loader looks up libraries\n"
    "                        (LD_LIBRARY_PATH, the folder of vxflow's own libraries, the\n"
    "                        system's folders), never in this folder\n"
    "  -h, --help            this help\n"
    "\n"
    "Exit status: 0 done; 1 a file, message or flow failed, output could not be written, or a\n"
    "bad run command line; 2 any other bad command line; 3 a run that left messages not\n"
    "accounted for.\n";

// The order shown is a convention: parseOptions takes options and files mixed. A lone "-" counts
// as a file name there, since an option needs more than one character.
constexpr const char* kParseUsage =
    "usage: vxflow [GLOBAL...] parse [--json] [--write OUT] FILE...\n";

// Several numbers here are copies: 364 is kDescriptorLength and 32 is kIndentLevels in
// ParseCommand.cpp. An element at level 33 is printed after 64 spaces as "[33] " and its name. The
// limit of 2147483647 is for the body and is not the one readFile applies, which lets a whole file
// reach 4294967295 bytes. The backslashes of the escapes are doubled in the source so that the
// reader sees them: a single one before x1b would send a real escape character to the terminal.
// Adjacent literals join, so only a \n ends a printed line.
constexpr const char* kParseHelp =
    "\n"
    "Reads each FILE as one message (the 364-byte message descriptor, the headers it chains to,\n"
    "the body), parses it in full through the library's parsers and prints its tree on standard\n"
    "output. A file that cannot be read, or a message that does not parse (a body of more than\n"
    "2147483647 bytes among them), is reported on standard error and gives exit status 1; the\n"
    "other files are still printed. The text form writes control characters in names and values\n"
    "as escapes (\\n, \\r, \\t, \\x1b, \\u0085 ...) and a backslash as \\\\. A print takes about\n"
    "twice the message's size, and some 200 bytes more for each element of its tree (8 KB for\n"
    "each header): a 7 MB folder nested a million deep takes 247 MB.\n"
    "  --json       one JSON object per element: \"name\", \"type\" (the element's type: 16777216\n"
    "               a name, 33554432 a value, 50331648 a name and value), \"value\" where there "
    "is\n"
    "               one, \"children\" (default: indented text, two spaces a level; below level 32\n"
    "               the indent stays and the line starts with the level as [N])\n"
    "  --write OUT  also serialise the tree back into OUT (one FILE only): an untouched message\n"
    "               comes back byte for byte; nothing is written for a message that fails\n"
    "  -h, --help   this help\n";

// FILE is absent on purpose: constantsOptions refuses every argument but --json, with a message of
// its own for one that does not look like an option.
constexpr const char* kConstantsUsage = "usage: vxflow [GLOBAL...] constants [--json]\n";

// Values go through the same writers as those of parse, so in the text form a character value
// stands in single quotes and a byte array as X'0aff', and in JSON the byte array is an object,
// {"blob": "0aff"}.
constexpr const char* kConstantsHelp =
    "\n"
    "Prints the named constants the parser factory reports, one a line: scope, name and value\n"
    "separated by tabs.\n"
    "  --json      an array of {\"scope\", \"name\", \"value\"} objects instead\n"
    "  -h, --help  this help\n";

// Both parts are in brackets because files may be replaced by --generate; that one of the two is
// needed is said only in the help below.
constexpr const char* kRunUsage = "usage: vxflow [GLOBAL...] run [OPTION...] [FILE...]\n";

// The queue names and the threshold of 0 given as defaults repeat those of FlowSettings and must
// change with them. The catch and failure nodes exist only when their queues are named, which is
// why --set accepts them only with --catch or --failure. The summary's sum, in numbers: 10 put may
// be 6 moved, 2 requeued, 1 dead-lettered, 1 left and 0 lost; back-outs and copies stay outside
// it, as one message can add to them and still end in one of the five.
constexpr const char* kRunHelp =
    "\n"
    "Deploys a flow on the queue manager: the library's input node reads the input queue and\n"
    "propagates to its output node, which puts to the output queue. Each FILE is put as one\n"
    "message, its descriptor as it is, after it is read and parsed in full; generated messages\n"
    "follow. The flow runs until every message put is accounted for or the time limit passes,\n"
    "with progress on standard error; then the summary on standard output. Everything is\n"
    "checked before anything is put or any folder made (a file whose descriptor the queue\n"
    "manager refuses among them; one it takes with a warning is put, the warning told once);\n"
    "a refusal gives exit status 1.\n"
    "  --input QUEUE            the queue the input node reads (default VXFLOW.IN)\n"
    "  --output QUEUE           the queue the output node puts to (default VXFLOW.OUT)\n"
    "  --requeue QUEUE          the input queue's backout requeue queue (default: none)\n"
    "  --backout-threshold N    the input queue's backout threshold (default 0)\n"
    "  --dead-letter QUEUE      the queue manager's dead-letter queue (default: none)\n"
    "  --catch QUEUE            wire the input node's catch terminal to an output node that\n"
    "                           puts to QUEUE (default: not wired)\n"
    "  --failure QUEUE          the same for the failure terminal (default: not wired)\n"
    "  --set NODE.ATTRIBUTE=VALUE\n"
    "                           a node attribute by its own name; NODE is input, output, and\n"
    "                           catch or failure with --catch or --failure; repeatable\n"
    "                           (default: the nodes' defaults). The output node reaches this\n"
    "                           queue manager's queues only: with output.queueManagerName set\n"
    "                           to another, every message fails there (WOX2623, reason 2087)\n"
    "                           as a --fail-every one does. With output.destinationMode set to\n"
    "                           list it needs a destination list in the message's local\n"
    "                           environment, which vxflow run does not build: every message\n"
    "                           fails (WOX2619) and ends the reader that took it, whatever is\n"
    "                           wired: the run ends only at --timeout (with one reader, nothing\n"
    "                           more is read after the first)\n"
    "  --flow PROPERTY=VALUE    a flow property: commitCount, commitInterval,\n"
    "                           coordinatedTransaction, additionalInstances; repeatable\n"
    "  --fail-every N           a node between the two fails every N-th message it sees,\n"
    "                           retried ones included (default: no such node); without\n"
    "                           --requeue, --dead-letter, --failure or --catch a failing\n"
    "                           message is backed out on every attempt and stays on the\n"
    "                           input queue: the run ends only at --timeout\n"
    "  --generate N             put N generated messages: a work-information header and a body\n"
    "                           (default: none; files or --generate are needed)\n"
    "  --size BYTES             the generated body's size, 0 to 104857600, with --generate\n"
    "                           (default 4096)\n"
    "  --timeout SECONDS        stop after this long, 0 for no limit (default 60)\n"
    "  --write-dir DIR          write each message that reaches the output, catch, failure,\n"
    "                           requeue and dead-letter queues as DIR/QUEUE/000001.bin, ...\n"
    "                           into folders that hold no files yet (default: none are\n"
    "                           written)\n"
    "  --json                   the summary as one JSON object (default: one line of text)\n"
    "  -h, --help               this help\n"
    "\n"
    "Queue names are 1 to 48 bytes of UTF-8, and --set and --flow are read as UTF-8: bytes\n"
    "that are not UTF-8, surrogates written in it, overlong forms and code points above\n"
    "U+10FFFF are refused, quoted as \\xHH.\n"
    "\n"
    "Summary: put = moved + requeued + dead-lettered + left on the input queue + lost (taken\n"
    "outside a unit of work and failed); moved is split by the output, catch and failure queues,\n"
    "a queue with two roles (output+requeue, say) counted once by both, the reply-to queues of\n"
    "the files among the output node's in reply mode; \"backed out\" counts back-outs (a message\n"
    "may be backed out more than once); \"copies\" counts what the queues hold besides: puts\n"
    "outside a unit of work that was then backed out (output.transactionMode no, say), whose\n"
    "messages came back and were counted where they ended. A failing message waits a second\n"
    "before it is retried. Exit status 0 when every message put was accounted for, 3 when some\n"
    "were not.\n";

// The pointers refer to string literals and own nothing. None may be null: verbOf compares name
// with a std::string, and usageError reads its first character.
struct Verb {
  const char* name;
  const char* usage;
  const char* help;
};

// The program's own entry, with the empty name, must stay first, because verbOf falls back to
// index 0. A new command needs a row here, or its help and its errors show the program's text. All
// three fields have the same type, so the compiler does not notice a usage and a help that are
// swapped.
const Verb kVerbs[] = {{"", kProgramUsage, kProgramHelp},
                       {"parse", kParseUsage, kParseHelp},
                       {"constants", kConstantsUsage, kConstantsHelp},
                       {"run", kRunUsage, kRunHelp}};

// The reference returned points into the static table, so callers may keep it.
const Verb& verbOf(const std::string& name) {
  // The loop variable has to be a reference: with a copy, the function would return a reference to
  // a local that is gone. The match is exact, so "run" finds the last row and "Run" finds none.
  for (const Verb& verb : kVerbs)
    if (name == verb.name) return verb;
  // An unknown name ends here and gets the same entry as "", so the lookup cannot fail and callers
  // need no check.
  return kVerbs[0];
}

}  // namespace

// The 0 is an exit status for the caller to pass on: help that was asked for is a success and goes
// to standard output, unlike the report of usageError.
int help(const std::string& verb) {
  const Verb& v = verbOf(verb);
  std::cout << v.usage << v.help;
  return 0;
}

// Hands status back unchanged, so that a caller can report and leave in one return statement. It
// must not be -1, which parseOptions and constantsOptions return for a good command line. The
// reason comes without a newline, as the format adds it.
int usageError(const std::string& verb, const std::string& reason, int status) {
  const Verb& v = verbOf(verb);
  // The reason may quote an argument of the user, so it is passed as data and a % in it is printed
  // as it is. The name is taken from the entry found, not from verb: "parse" gives "(vxflow parse
  // --help says more)", while "" or an unknown command gives "(vxflow --help says more)", the last
  // argument leaving out the second space.
  std::fprintf(stderr, "vxflow: %s\n%s(vxflow %s%s--help says more)\n", reason.c_str(), v.usage,
               v.name, *v.name ? " " : "");
  return status;
}

}  // namespace vxflow
