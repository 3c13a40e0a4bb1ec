/** @file
  The NVMe admin commands of the inventory: Identify and Get Log Page
  (SMART / Health Information), sent through EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL.
**/
#ifndef NVME_ADMIN_COMMANDS_H_
#define NVME_ADMIN_COMMANDS_H_

#include <Uefi.h>
#include <Protocol/NvmExpressPassthru.h>

#define NVME_ADMIN_GET_LOG_PAGE_OPC  0x02
#define NVME_ADMIN_IDENTIFY_OPC      0x06

#define NVME_IDENTIFY_CNS_NAMESPACE   0
#define NVME_IDENTIFY_CNS_CONTROLLER  1

#define NVME_IDENTIFY_DATA_SIZE    4096
#define NVME_SMART_LOG_SIZE        512
#define NVME_LOG_ID_SMART_HEALTH   0x02
#define NVME_ALL_NAMESPACES        0xFFFFFFFF

// 5 seconds in units of 100 ns.
#define NVME_ADMIN_COMMAND_TIMEOUT  50000000ULL

/**
  Sends Identify (opcode 0x06) for NamespaceId with the low two bits of Cns in
  CDW10, through a freshly allocated page, and copies the 4096 bytes of the
  answer into Buffer whatever the command's outcome. Completion is zeroed first
  and filled by the producer. Returns the status of PassThru;
  EFI_INVALID_PARAMETER for a NULL argument and EFI_OUT_OF_RESOURCES when the
  page cannot be allocated (nothing is sent then).
**/
EFI_STATUS
NvmeIdentify (
  IN  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru,
  IN  UINT32                              NamespaceId,
  IN  UINT32                              Cns,
  OUT VOID                                *Buffer,
  OUT EFI_NVM_EXPRESS_COMPLETION          *Completion
  );

/**
  Sends Get Log Page (opcode 0x02) for the SMART / Health Information log of
  the whole controller (NSID 0xFFFFFFFF) and copies its 512 bytes into Buffer
  whatever the command's outcome. Results as NvmeIdentify.
**/
EFI_STATUS
NvmeGetSmartHealthLog (
  IN  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru,
  OUT VOID                                *Buffer,
  OUT EFI_NVM_EXPRESS_COMPLETION          *Completion
  );

#endif
