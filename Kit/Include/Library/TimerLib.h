#ifndef KIT_TIMER_LIB_H_
#define KIT_TIMER_LIB_H_

#include <Uefi.h>

//
// {DBA6A7E3-BB57-4BE7-8AF8-D578DB7E5687}: configuration table holding the
// 64-bit time-stamp-counter frequency in Hz.
//
inline EFI_GUID  gTscFrequencyGuid = { 0xDBA6A7E3, 0xBB57, 0x4BE7, { 0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x87 } };

/** Finds or measures and publishes the TSC frequency. Always EFI_SUCCESS. **/
EFI_STATUS EFIAPI TscTimerLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
UINT64 GetPerformanceCounterProperties (UINT64 *StartValue, UINT64 *EndValue);

#endif
