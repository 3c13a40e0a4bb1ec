/** @file
  Fundamental types, status values and small helpers shared by every firmware
  source file of this tree. Written from the UEFI specification (section 2.3,
  "Calling Conventions", and appendix D, "Status Codes").

  Firmware code is freestanding C++: only <stdint.h>, <stddef.h> and the
  type-trait headers are allowed, so everything else a routine needs lives here
  or in the kit libraries.
**/
#ifndef KIT_BASE_H_
#define KIT_BASE_H_

#include <stddef.h>
#include <stdint.h>

//
// The Microsoft x64 calling convention is the UEFI ABI. It is the default of
// the PE/COFF target and is forced on the host build, so every interface
// pointer can be called by either side.
//
#define EFIAPI  __attribute__ ((ms_abi))

#define IN
#define OUT
#define OPTIONAL
#define CONST  const
#define STATIC static
#define VOID   void

typedef unsigned char       BOOLEAN;
typedef signed char         INT8;
typedef unsigned char       UINT8;
typedef short               INT16;
typedef unsigned short      UINT16;
typedef int                 INT32;
typedef unsigned int        UINT32;
typedef long long           INT64;
typedef unsigned long long  UINT64;
typedef INT64               INTN;
typedef UINT64              UINTN;
typedef char                CHAR8;
typedef char16_t            CHAR16;

static_assert (sizeof (UINTN) == 8, "x64 only");
static_assert (sizeof (VOID *) == 8, "x64 only");
static_assert (sizeof (CHAR16) == 2, "UCS-2 code units");

#define TRUE   ((BOOLEAN)(1 == 1))
#define FALSE  ((BOOLEAN)(0 == 1))

#ifndef NULL
#define NULL  nullptr
#endif

typedef UINTN   RETURN_STATUS;
typedef UINTN   EFI_STATUS;
typedef VOID    *EFI_HANDLE;
typedef VOID    *EFI_EVENT;
typedef UINTN   EFI_TPL;
typedef UINT64  EFI_PHYSICAL_ADDRESS;
typedef UINT64  EFI_VIRTUAL_ADDRESS;
typedef UINT64  EFI_LBA;

typedef struct {
  UINT32    Data1;
  UINT16    Data2;
  UINT16    Data3;
  UINT8     Data4[8];
} EFI_GUID;
typedef EFI_GUID GUID;
static_assert (sizeof (EFI_GUID) == 16, "GUID layout");

#define MAX_BIT      0x8000000000000000ULL
#define ENCODE_ERROR(Code)    ((RETURN_STATUS)(MAX_BIT | (Code)))
#define ENCODE_WARNING(Code)  ((RETURN_STATUS)(Code))
#define EFI_ERROR(Status)     (((INTN)(RETURN_STATUS)(Status)) < 0)

#define EFI_SUCCESS               ((EFI_STATUS)0)
#define EFI_LOAD_ERROR            ENCODE_ERROR (1)
#define EFI_INVALID_PARAMETER     ENCODE_ERROR (2)
#define EFI_UNSUPPORTED           ENCODE_ERROR (3)
#define EFI_BAD_BUFFER_SIZE       ENCODE_ERROR (4)
#define EFI_BUFFER_TOO_SMALL      ENCODE_ERROR (5)
#define EFI_NOT_READY             ENCODE_ERROR (6)
#define EFI_DEVICE_ERROR          ENCODE_ERROR (7)
#define EFI_WRITE_PROTECTED       ENCODE_ERROR (8)
#define EFI_OUT_OF_RESOURCES      ENCODE_ERROR (9)
#define EFI_VOLUME_CORRUPTED      ENCODE_ERROR (10)
#define EFI_VOLUME_FULL           ENCODE_ERROR (11)
#define EFI_NO_MEDIA              ENCODE_ERROR (12)
#define EFI_MEDIA_CHANGED         ENCODE_ERROR (13)
#define EFI_NOT_FOUND             ENCODE_ERROR (14)
#define EFI_ACCESS_DENIED         ENCODE_ERROR (15)
#define EFI_NO_RESPONSE           ENCODE_ERROR (16)
#define EFI_NO_MAPPING            ENCODE_ERROR (17)
#define EFI_TIMEOUT               ENCODE_ERROR (18)
#define EFI_NOT_STARTED           ENCODE_ERROR (19)
#define EFI_ALREADY_STARTED       ENCODE_ERROR (20)
#define EFI_ABORTED               ENCODE_ERROR (21)
#define EFI_ICMP_ERROR            ENCODE_ERROR (22)
#define EFI_TFTP_ERROR            ENCODE_ERROR (23)
#define EFI_PROTOCOL_ERROR        ENCODE_ERROR (24)
#define EFI_INCOMPATIBLE_VERSION  ENCODE_ERROR (25)
#define EFI_SECURITY_VIOLATION    ENCODE_ERROR (26)
#define EFI_CRC_ERROR             ENCODE_ERROR (27)
#define EFI_END_OF_MEDIA          ENCODE_ERROR (28)
#define EFI_END_OF_FILE           ENCODE_ERROR (31)
#define EFI_INVALID_LANGUAGE      ENCODE_ERROR (32)
#define EFI_COMPROMISED_DATA      ENCODE_ERROR (33)

#define EFI_WARN_UNKNOWN_GLYPH     ENCODE_WARNING (1)
#define EFI_WARN_DELETE_FAILURE    ENCODE_WARNING (2)
#define EFI_WARN_WRITE_FAILURE     ENCODE_WARNING (3)
#define EFI_WARN_BUFFER_TOO_SMALL  ENCODE_WARNING (4)
#define EFI_WARN_STALE_DATA        ENCODE_WARNING (5)

#define RETURN_SUCCESS  EFI_SUCCESS

#define BIT0   0x00000001U
#define BIT1   0x00000002U
#define BIT2   0x00000004U
#define BIT3   0x00000008U
#define BIT4   0x00000010U
#define BIT5   0x00000020U
#define BIT6   0x00000040U
#define BIT7   0x00000080U
#define BIT10  0x00000400U
#define BIT12  0x00001000U
#define BIT13  0x00002000U
#define BIT14  0x00004000U
#define BIT15  0x00008000U

#define EFI_PAGE_SIZE   0x1000
#define EFI_PAGE_SHIFT  12
#define EFI_SIZE_TO_PAGES(Size)  (((Size) >> EFI_PAGE_SHIFT) + (((Size) & (EFI_PAGE_SIZE - 1)) ? 1 : 0))

#define ARRAY_SIZE(Array)  (sizeof (Array) / sizeof ((Array)[0]))

//
// Layout checks in the public headers, which are also compiled as C against
// MdePkg: the same two names there expand to that language's forms.
//
#define OFFSET_OF(TYPE, Field)  ((UINTN)offsetof (TYPE, Field))
#define STATIC_ASSERT           static_assert

//
// Argument lists of the kit's own variadic routines (DebugPrint, AsciiSPrint).
// They never cross an interface boundary, so the compiler's native list is used.
//
typedef __builtin_va_list VA_LIST;
#define VA_START(Marker, Parameter)  __builtin_va_start (Marker, Parameter)
#define VA_ARG(Marker, TYPE)         __builtin_va_arg (Marker, TYPE)
#define VA_END(Marker)               __builtin_va_end (Marker)
#define VA_COPY(Dest, Start)         __builtin_va_copy (Dest, Start)

//
// A list of 8-byte argument slots, as carried in a debug status-code record.
//
typedef UINTN *BASE_LIST;

//
// Unaligned little-endian access to outside data (device answers, SMBIOS
// structures, device paths, CMOS). Outside data is read by offset through
// these, never through a cast to a structure pointer.
//
static inline UINT8
ReadLe8 (const VOID *Base, UINTN Offset)
{
  return static_cast<const UINT8 *>(Base)[Offset];
}

static inline UINT16
ReadLe16 (const VOID *Base, UINTN Offset)
{
  const UINT8  *P = static_cast<const UINT8 *>(Base) + Offset;

  return (UINT16)(P[0] | (P[1] << 8));
}

static inline UINT32
ReadLe32 (const VOID *Base, UINTN Offset)
{
  const UINT8  *P = static_cast<const UINT8 *>(Base) + Offset;

  return (UINT32)P[0] | ((UINT32)P[1] << 8) | ((UINT32)P[2] << 16) | ((UINT32)P[3] << 24);
}

static inline UINT64
ReadLe64 (const VOID *Base, UINTN Offset)
{
  return (UINT64)ReadLe32 (Base, Offset) | ((UINT64)ReadLe32 (Base, Offset + 4) << 32);
}

static inline VOID
WriteLe16 (VOID *Base, UINTN Offset, UINT16 Value)
{
  UINT8  *P = static_cast<UINT8 *>(Base) + Offset;

  P[0] = (UINT8)Value;
  P[1] = (UINT8)(Value >> 8);
}

static inline VOID
WriteLe32 (VOID *Base, UINTN Offset, UINT32 Value)
{
  UINT8  *P = static_cast<UINT8 *>(Base) + Offset;

  for (UINTN Index = 0; Index < 4; Index++) {
    P[Index] = (UINT8)(Value >> (8 * Index));
  }
}

static inline VOID
WriteLe64 (VOID *Base, UINTN Offset, UINT64 Value)
{
  WriteLe32 (Base, Offset, (UINT32)Value);
  WriteLe32 (Base, Offset + 4, (UINT32)(Value >> 32));
}

//
// Scope guard: releases a resource on every path out of the routine that made
// it. Usage:  ON_SCOPE_EXIT { FreePool (Buffer); };
//
template <typename FN>
class SCOPE_GUARD {
public:
  explicit SCOPE_GUARD (FN Fn) : mFn (Fn), mActive (TRUE) {}
  SCOPE_GUARD (SCOPE_GUARD &&Other) : mFn (Other.mFn), mActive (Other.mActive) { Other.mActive = FALSE; }
  SCOPE_GUARD (const SCOPE_GUARD &) = delete;
  SCOPE_GUARD &operator= (const SCOPE_GUARD &) = delete;
  ~SCOPE_GUARD () { if (mActive) { mFn (); } }
  VOID Dismiss () { mActive = FALSE; }

private:
  FN       mFn;
  BOOLEAN  mActive;
};

struct SCOPE_GUARD_MAKER {
  template <typename FN>
  SCOPE_GUARD<FN> operator+ (FN Fn) { return SCOPE_GUARD<FN> (Fn); }
};

#define KIT_CONCAT_INNER(A, B)  A##B
#define KIT_CONCAT(A, B)        KIT_CONCAT_INNER (A, B)
#define ON_SCOPE_EXIT \
  auto KIT_CONCAT (ScopeGuard, __LINE__) = SCOPE_GUARD_MAKER () + [&] ()

#endif
