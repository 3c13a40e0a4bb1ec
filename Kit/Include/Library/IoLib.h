#ifndef KIT_IO_LIB_H_
#define KIT_IO_LIB_H_

#include <Base.h>

UINT8 IoRead8 (UINTN Port);
UINT8 IoWrite8 (UINTN Port, UINT8 Value);

#endif
