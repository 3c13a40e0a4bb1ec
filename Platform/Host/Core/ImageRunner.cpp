// The image runner: loads a fresh copy of a host module image, hands it the
// kit hooks (port I/O, dead loop, TSC) and calls its entry point.
#include "Core/BootServiceThunks.h"
#include "Core/Platform.h"

#include <Library/HostKitHooks.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#ifndef FW_MODULE_DIR
#define FW_MODULE_DIR  "modules"
#endif

namespace Host {

// ---------------------------------------------------------------------------
// Port I/O, dead loop and TSC hooks handed to each image
// ---------------------------------------------------------------------------

static UINT8
HookIoRead8 (UINTN Port)
{
  return NeedCurrentPlatform ().IoRead8 ((UINT16)Port);
}

static VOID
HookIoWrite8 (UINTN Port, UINT8 Value)
{
  NeedCurrentPlatform ().IoWrite8 ((UINT16)Port, Value);
}

static UINT64
HookReadTsc (VOID)
{
  return NeedCurrentPlatform ().ReadTsc ();
}

void
Platform::HookDeadLoop ()
{
  Platform  &P = NeedCurrentPlatform ();

  // The jump needs a live frame set up by CatchDeadLoop. Without one there is nowhere to return
  // to, and returning would let the module run on past its dead loop, so the process stops here.
  if (P.mJump == nullptr) {
    fprintf (stderr, "host emulator: CpuDeadLoop outside RunImage/CatchDeadLoop (image %s): the firmware would hang here\n",
             P.RunningImage ().c_str ());
    abort ();
  }

  std::longjmp (P.mJump->Jump, 1);
}

VOID
Platform::HookAllocatedBy (CONST VOID *Buffer, CONST CHAR8 *Routine)
{
  Platform  *P = Current ();

  if ((P != nullptr) && (Buffer != nullptr)) {
    P->Memory ().NoteOrigin (Buffer, Routine);
  }
}

const HOST_KIT_HOOKS  Platform::kHooks = { HookIoRead8, HookIoWrite8, HookDeadLoop, HookReadTsc, HookAllocatedBy };

void
Platform::ConnectKitHooks ()
{
  HostKitSetHooks (&kHooks);
}

// Runs Fn inside a jump frame; true when Fn ended in CpuDeadLoop. Only plain
// data lives in this frame, so leaving the module's frames by longjmp skips no
// destructor of host code.
__attribute__ ((noinline)) bool
Platform::GuardedCall (JUMP_FRAME *Frame, void (*Fn)(void *), void *Context)
{
  // setjmp returns 0 on the direct call and 1 when HookDeadLoop jumps back. The jump is valid only
  // while this function is still active, which is why Fn is called from here.
  if (setjmp (Frame->Jump) != 0) {
    return true;
  }

  Fn (Context);
  return false;
}

std::string
Platform::ModuleDirectory () const
{
  // A directory set on the platform wins over a non-empty FW_MODULE_DIR environment variable,
  // which wins over the compiled-in default.
  if (!mModuleDir.empty ()) {
    return mModuleDir;
  }

  const char  *Env = getenv ("FW_MODULE_DIR");

  if ((Env != nullptr) && (*Env != '\0')) {
    return Env;
  }

  return FW_MODULE_DIR;
}

bool
Platform::CatchDeadLoop (void (*Fn)(void *Context), void *Context)
{
  Platform    *Saved = Current ();
  JUMP_FRAME  Frame;

  SetCurrent (this);
  // Frames form a chain, so a nested call catches its own dead loop and then gives the outer frame
  // back. A longjmp ends in GuardedCall, which returns normally, so the restoring lines below run
  // on both outcomes.
  Frame.Outer = mJump;
  mJump       = &Frame;
  bool  Looped = GuardedCall (&Frame, Fn, Context);
  mJump       = Frame.Outer;
  SetCurrent (Saved);
  return Looped;
}

namespace {

// Carries the entry point's arguments and result through the void pointer that CatchDeadLoop
// passes on. Status keeps its initial value when the entry point never returns.
struct ENTRY_CALL {
  EFI_IMAGE_ENTRY_POINT    Entry;
  EFI_HANDLE               ImageHandle;
  EFI_SYSTEM_TABLE         *SystemTable;
  EFI_STATUS               Status;
};

void
CallEntry (void *Context)
{
  auto  *C = static_cast<ENTRY_CALL *>(Context);

  C->Status = C->Entry (C->ImageHandle, C->SystemTable);
}

// Copies Source to a new unique file; returns its path or "" on failure.
std::string
FreshCopy (const std::string &Source, const std::string &Name)
{
  const char   *TmpDir = getenv ("TMPDIR");
  std::string  Pattern = std::string ((TmpDir != nullptr && *TmpDir) ? TmpDir : "/tmp") + "/fwimage-" + Name + "-XXXXXX";
  // mkstemp writes the unique name over the X characters, so it needs a writable, null-terminated
  // buffer.
  std::vector<char>  Path (Pattern.begin (), Pattern.end ());

  Path.push_back ('\0');
  int  Fd = mkstemp (Path.data ());
  if (Fd < 0) {
    return "";
  }

  std::ifstream  In (Source, std::ios::binary);
  std::string    Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  bool           Ok = In.good () || In.eof ();
  size_t         Done = 0;

  // write may take fewer bytes than asked, so the loop goes on from Done until all bytes are out.
  while (Ok && (Done < Bytes.size ())) {
    ssize_t  N = write (Fd, Bytes.data () + Done, Bytes.size () - Done);
    if (N <= 0) {
      Ok = false;
      break;
    }

    Done += (size_t)N;
  }

  close (Fd);
  if (!Ok || Bytes.empty ()) {
    unlink (Path.data ());
    return "";
  }

  return Path.data ();
}

}  // namespace

EFI_STATUS
Platform::RunImage (const std::string &ModuleName)
{
  auto  I = std::make_unique<Image> ();

  I->Name = ModuleName;
  // A name with a slash is taken as a path as it stands; a plain name such as Foo becomes Foo.so
  // in the module directory.
  I->Path = (ModuleName.find ('/') != std::string::npos) ? ModuleName : ModuleDirectory () + "/" + ModuleName + ".so";
  mLastDeadLooped = false;

  if (access (I->Path.c_str (), R_OK) != 0) {
    ApiError ("RunImage: no module image " + I->Path);
    return EFI_LOAD_ERROR;
  }

  std::string  Copy = FreshCopy (I->Path, ModuleName.substr (ModuleName.find_last_of ('/') + 1));

  if (Copy.empty ()) {
    ApiError ("RunImage: cannot copy " + I->Path);
    return EFI_LOAD_ERROR;
  }

  // dlopen hands back the already loaded object for a file it knows, with its globals as the last
  // run left them. A new file for each run gives the image fresh globals.
  I->Dl = dlopen (Copy.c_str (), RTLD_NOW | RTLD_LOCAL);
  // The mapping keeps the file's contents alive, so the name can go at once, whether or not the
  // load worked.
  unlink (Copy.c_str ());
  if (I->Dl == nullptr) {
    ApiError ("RunImage: dlopen " + I->Path + ": " + dlerror ());
    return EFI_LOAD_ERROR;
  }

  auto  SetHooks = reinterpret_cast<void (*)(const HOST_KIT_HOOKS *)>(dlsym (I->Dl, "HostKitSetHooks"));
  auto  Entry    = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym (I->Dl, "_ModuleEntryPoint"));

  if ((SetHooks == nullptr) || (Entry == nullptr)) {
    ApiError ("RunImage: " + I->Path + " lacks HostKitSetHooks or _ModuleEntryPoint");
    dlclose (I->Dl);
    return EFI_LOAD_ERROR;
  }

  // The image has its own copy of the kit, so it must get the hooks before its entry point can do
  // port I/O or dead-loop.
  SetHooks (&kHooks);
  I->Handle = NewHandle ();

  Image       *Raw = I.get ();
  // Restored after the call, so that an image started from within another one hands the name back
  // to it.
  std::string SavedRunning = mLog.RunningImage ();

  mImages.push_back (std::move (I));
  mLog.SetRunningImage (ModuleName);

  ENTRY_CALL  Call = { Entry, Raw->Handle, &mSystemTable, EFI_SUCCESS };
  bool        Looped = CatchDeadLoop (CallEntry, &Call);

  mLog.SetRunningImage (SavedRunning);
  Raw->DeadLooped  = Looped;
  // After a dead loop Call.Status still holds its initial EFI_SUCCESS, so the result must come
  // from Looped.
  Raw->Status      = Looped ? EFI_ABORTED : Call.Status;
  mLastDeadLooped  = Looped;
  return Raw->Status;
}

}  // namespace Host
