// The command (SmbiosDecode, installed as storage-inventory) as a function:
// main (Main.cpp) runs it on its command line, and the fuzz target of the
// command's inputs runs it on tables and sysfs trees made from each input.
#ifndef TOOLS_SMBIOS_DECODE_COMMAND_H_
#define TOOLS_SMBIOS_DECODE_COMMAND_H_

#include <string>

namespace SmbiosDecode {

// Runs the command line argv[1] .. argv[argc - 1], printing to std::cout and
// std::cerr (each message starts with Program), and returns the exit status
// (SmbiosDecode.cpp lists them). What it printed is not flushed.
int RunCommand (const std::string &Program, int argc, char **argv);

}  // namespace SmbiosDecode

#endif
