/** @file
  The one formatting engine behind every PrintLib entry point. The entry
  points differ only in where the arguments come from (a native VA_LIST or a
  list of 8-byte slots) and in the width of the output characters.
**/
#ifndef KIT_PRINT_ENGINE_H_
#define KIT_PRINT_ENGINE_H_

#include <Base.h>

typedef enum {
  PrintArgumentsVaList,
  PrintArgumentsSlots
} PRINT_ARGUMENTS_KIND;

typedef struct {
  PRINT_ARGUMENTS_KIND    Kind;
  VA_LIST                 *VaList;     // PrintArgumentsVaList: the caller's copy of the list
  CONST UINT8             *Slots;      // PrintArgumentsSlots: 8-byte little-endian slots
  UINTN                   SlotCount;   // readable slots; (UINTN)-1 for an unbounded BASE_LIST
  UINTN                   NextSlot;
} PRINT_ARGUMENTS;

typedef struct {
  CHAR8     *Ascii;     // exactly one of Ascii and Wide is set
  CHAR16    *Wide;
  UINTN     Capacity;   // characters that fit before the terminating NUL
  UINTN     Count;      // characters written so far
} PRINT_SINK;

/**
  Formats Format into Sink with arguments from Arguments, terminates the output
  and returns the number of characters written (NUL excluded). A NULL Format
  produces an empty string.
**/
UINTN
PrintEngine (
  PRINT_SINK       *Sink,
  CONST CHAR8      *Format,
  PRINT_ARGUMENTS  *Arguments
  );

#endif
