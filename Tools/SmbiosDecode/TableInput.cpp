// The command's SMBIOS table input: see TableInput.h.
#include "TableInput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SmbiosDecode {

// Builds the live table's path and reads a table or dump whole into memory, in chunks and up to a
// fixed limit. Failure comes back as false plus one line of text, and open errors on the live
// table are worded by cause. Once the file is open, each return closes the descriptor first.
const size_t kLargestInput = 16u << 20;

std::string LiveTablePath (const std::string &Root)
{
  std::string Base = Root;
  // Trailing slashes go, so "/mnt//" gives "/mnt/sys/...". A lone "/" survives the loop and then
  // becomes empty, which keeps the path from starting with "//".
  while ((Base.size () > 1) && (Base.back () == '/')) {
    Base.pop_back ();
  }

  return (Base == "/" ? std::string () : Base) + "/sys/firmware/dmi/tables/DMI";
}

namespace {

std::string OpenFailure (const std::string &Path, bool Live, int Error)
{
  if (Live && ((Error == ENOENT) || (Error == ENOTDIR))) {
    return "no SMBIOS table at " + Path + ": the firmware gave this system none, or this kernel does not expose it";
  }

  if (Live && (Error == EACCES) && (geteuid () != 0)) {
    return "cannot read " + Path + ": only root may read the SMBIOS table (run it with sudo)";
  }

  return "cannot read " + Path + ": " + std::strerror (Error);
}

}  // namespace

bool ReadTableInput (const std::string &Path, bool Live, Bytes &Out, std::string &Reason)
{
  // Without blocking: opening a FIFO for reading waits for a writer, for
  // ever if none comes. Only a regular file is read (sysfs's table is one).
  int Fd = open (Path.c_str (), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) {
    Reason = OpenFailure (Path, Live, errno);
    return false;
  }

  struct stat Info;
  if (fstat (Fd, &Info) != 0) {
    Reason = "cannot read " + Path + ": " + std::strerror (errno);
    close (Fd);
    return false;
  }

  if (!S_ISREG (Info.st_mode)) {
    close (Fd);
    Reason = "cannot read " + Path + (S_ISDIR (Info.st_mode) ? ": it is a folder" : ": not a regular file");
    return false;
  }

  // sysfs reports sizes it does not have; read to the end, in chunks.
  Out.clear ();
  uint8_t Chunk[65536];
  for (;;) {
    ssize_t Got = read (Fd, Chunk, sizeof (Chunk));
    if (Got < 0) {
      if (errno == EINTR) {
        continue;
      }

      Reason = "cannot read " + Path + ": " + std::strerror (errno);
      close (Fd);
      return false;
    }

    if (Got == 0) {
      break;
    }

    if (Out.size () + size_t (Got) > kLargestInput) {
      Reason = Path + " is larger than " + std::to_string (kLargestInput >> 20) + " MiB: not an SMBIOS table or dump";
      close (Fd);
      return false;
    }

    Out.insert (Out.end (), Chunk, Chunk + Got);
  }

  close (Fd);
  return true;
}

}  // namespace SmbiosDecode
