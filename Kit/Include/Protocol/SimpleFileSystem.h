/** @file
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {964E5B22-6459-11D2-8E39-00A0C969723B} and
  the part of EFI_FILE_PROTOCOL that opens and closes files. UEFI
  specification, "Simple File System Protocol" and "File Protocol". Members
  the kit does not call are kept as pointers so that the layout holds.
**/
#ifndef KIT_PROTOCOL_SIMPLE_FILE_SYSTEM_H_
#define KIT_PROTOCOL_SIMPLE_FILE_SYSTEM_H_

#include <Uefi.h>

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID \
  { 0x964E5B22, 0x6459, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
inline EFI_GUID  gEfiSimpleFileSystemProtocolGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;

#define EFI_FILE_MODE_READ    0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE   0x0000000000000002ULL
#define EFI_FILE_MODE_CREATE  0x8000000000000000ULL

typedef struct _EFI_FILE_PROTOCOL               EFI_FILE_PROTOCOL;
typedef struct _EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

/** Opens FileName (a path relative to This, '\' separated) in OpenMode. **/
typedef EFI_STATUS (EFIAPI *EFI_FILE_OPEN)(
  IN EFI_FILE_PROTOCOL *This, OUT EFI_FILE_PROTOCOL **NewHandle, IN CHAR16 *FileName,
  IN UINT64 OpenMode, IN UINT64 Attributes);
typedef EFI_STATUS (EFIAPI *EFI_FILE_CLOSE)(IN EFI_FILE_PROTOCOL *This);

//
// Revision 2 (EFI_FILE_PROTOCOL_REVISION2): the asynchronous forms, each
// completing through a token whose Event is signalled (or at once, for a
// NULL Event).
//
#define EFI_FILE_PROTOCOL_REVISION   0x00010000
#define EFI_FILE_PROTOCOL_REVISION2  0x00020000

typedef struct {
  EFI_EVENT     Event;
  EFI_STATUS    Status;
  UINTN         BufferSize;
  VOID          *Buffer;
} EFI_FILE_IO_TOKEN;

typedef EFI_STATUS (EFIAPI *EFI_FILE_OPEN_EX)(
  IN EFI_FILE_PROTOCOL *This, OUT EFI_FILE_PROTOCOL **NewHandle, IN CHAR16 *FileName,
  IN UINT64 OpenMode, IN UINT64 Attributes, IN OUT EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_FILE_READ_EX)(IN EFI_FILE_PROTOCOL *This, IN OUT EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_FILE_WRITE_EX)(IN EFI_FILE_PROTOCOL *This, IN OUT EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_FILE_FLUSH_EX)(IN EFI_FILE_PROTOCOL *This, IN OUT EFI_FILE_IO_TOKEN *Token);

struct _EFI_FILE_PROTOCOL {
  UINT64            Revision;
  EFI_FILE_OPEN     Open;
  EFI_FILE_CLOSE    Close;
  VOID              *Delete;
  VOID              *Read;
  VOID              *Write;
  VOID              *GetPosition;
  VOID              *SetPosition;
  VOID              *GetInfo;
  VOID              *SetInfo;
  VOID              *Flush;
  // Present only when Revision is EFI_FILE_PROTOCOL_REVISION2 or above.
  EFI_FILE_OPEN_EX     OpenEx;
  EFI_FILE_READ_EX     ReadEx;
  EFI_FILE_WRITE_EX    WriteEx;
  EFI_FILE_FLUSH_EX    FlushEx;
};
static_assert (offsetof (EFI_FILE_PROTOCOL, Open) == 8, "file protocol layout");
static_assert (offsetof (EFI_FILE_PROTOCOL, Flush) == 80, "file protocol layout");
static_assert (sizeof (EFI_FILE_PROTOCOL) == 120, "file protocol layout");

/** The root directory of the volume. **/
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(
  IN EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, OUT EFI_FILE_PROTOCOL **Root);

struct _EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64                                         Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME    OpenVolume;
};
static_assert (offsetof (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8, "file system layout");

#endif
