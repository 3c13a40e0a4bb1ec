/** @file
  EFI_RSC_HANDLER_PROTOCOL {86212936-0E76-41C8-A03A-2AF2FC1C39E2}: the DXE
  status-code router's registration point. A registered callback sees every
  status code reported through the status-code runtime protocol. PI
  specification, volume 3, "Report Status Code Routers".
**/
#ifndef KIT_PROTOCOL_RSC_HANDLER_H_
#define KIT_PROTOCOL_RSC_HANDLER_H_

#include <Pi/PiStatusCode.h>

#define EFI_RSC_HANDLER_PROTOCOL_GUID \
  { 0x86212936, 0x0E76, 0x41C8, { 0xA0, 0x3A, 0x2A, 0xF2, 0xFC, 0x1C, 0x39, 0xE2 } }
inline EFI_GUID  gEfiRscHandlerProtocolGuid = EFI_RSC_HANDLER_PROTOCOL_GUID;

typedef EFI_STATUS (EFIAPI *EFI_RSC_HANDLER_CALLBACK)(
  IN EFI_STATUS_CODE_TYPE CodeType, IN EFI_STATUS_CODE_VALUE Value, IN UINT32 Instance,
  IN EFI_GUID *CallerId, IN EFI_STATUS_CODE_DATA *Data);

/**
  Registers Callback. With Tpl TPL_HIGH_LEVEL the router calls it directly from
  inside ReportStatusCode; with a lower Tpl it queues the call at that TPL.
**/
typedef EFI_STATUS (EFIAPI *EFI_RSC_HANDLER_REGISTER)(IN EFI_RSC_HANDLER_CALLBACK Callback, IN EFI_TPL Tpl);
typedef EFI_STATUS (EFIAPI *EFI_RSC_HANDLER_UNREGISTER)(IN EFI_RSC_HANDLER_CALLBACK Callback);

typedef struct {
  EFI_RSC_HANDLER_REGISTER      Register;
  EFI_RSC_HANDLER_UNREGISTER    Unregister;
} EFI_RSC_HANDLER_PROTOCOL;
static_assert (sizeof (EFI_RSC_HANDLER_PROTOCOL) == 16, "RSC handler layout");

#endif
