#ifndef KIT_IO_LIB_H_
#define KIT_IO_LIB_H_

#include <Base.h>

UINT8 IoRead8 (UINTN Port);
UINT8 IoWrite8 (UINTN Port, UINT8 Value);
/** One 16-bit write (a port whose register is a word, such as a selector). Firmware build only. **/
UINT16 IoWrite16 (UINTN Port, UINT16 Value);

#endif
