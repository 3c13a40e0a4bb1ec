// SmbiosDecode (installed as storage-inventory): the command line run by
// RunCommand (Command.h), and what it printed checked to have reached
// standard output.
#include "Command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// What the run wrote to standard output reached it (std::cout writes through
// stdio): a table or JSON lost to a full disk is a failure, not a decoded run.
bool StandardOutputWritten (const std::string &Program)
{
  std::cout.flush ();
  if ((std::fflush (stdout) == 0) && !std::ferror (stdout) && std::cout.good ()) {
    return true;
  }

  int Error = errno;
  std::cerr << Program << ": cannot write standard output" << (Error != 0 ? std::string (": ") + std::strerror (Error) : "")
            << "\n";
  return false;
}

}  // namespace

int main (int argc, char **argv)
{
  std::string Program = (argc > 0) ? argv[0] : "SmbiosDecode";
  Program = Program.substr (Program.find_last_of ('/') + 1);

  int Status = SmbiosDecode::RunCommand (Program, argc, argv);
  return StandardOutputWritten (Program) ? Status : 1;
}
