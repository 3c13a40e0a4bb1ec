/** @file
  The whole host platform emulator in one include: the platform object and
  every part it owns (see Core/). Code inside Platform/Host includes the
  header of the class it uses instead.
**/
#ifndef HOST_EMULATOR_H_
#define HOST_EMULATOR_H_

#include "Core/ApiErrorSink.h"
#include "Core/Platform.h"

#endif
