/** @file
  The formatting engine.

  A directive is '%', then any mix of the flags '-' (left-justify), '+'
  (sign), ' ' (space for the sign), '0' (zero fill), ',' (thousands
  separators), a width, '.' and a precision (digits, or '*' for a value from
  the arguments), 'l'/'L' (64-bit integer), then the conversion character.
  A NUL anywhere in a directive ends the output there. Width and precision
  saturate at 0x7FFFFFFF, and every field stops as soon as the buffer is
  full, so the output is the exact prefix of the untruncated text and no
  loop runs longer than the buffer.

  Arguments are consumed in the slot order a debug record uses: '*' takes one
  value, %d %u %x %X take 32 bits (64 with 'l'), %p 64 bits, %a %s %S %g %t a
  pointer, %c and %r a UINTN; "%%" and unknown conversions take none.
**/
#include <Library/PrintLib.h>
#include "PrintEngine.h"

#define FLAG_LEFT       BIT0
#define FLAG_PLUS       BIT1
#define FLAG_SPACE      BIT2
#define FLAG_ZERO       BIT3
#define FLAG_COMMA      BIT4
#define FLAG_LONG       BIT5

//
// Width and precision saturate here; this keeps the accumulation free of
// overflow.
//
#define DIRECTIVE_NUMBER_LIMIT  0x7FFFFFFFU

typedef struct {
  UINT32     Flags;
  UINTN      Width;
  UINTN      Precision;
  BOOLEAN    HasPrecision;
} PRINT_DIRECTIVE;

STATIC CONST CHAR8  mNullString[] = "<null string>";
STATIC CONST CHAR8  mNullGuid[]   = "<null guid>";
STATIC CONST CHAR8  mNullTime[]   = "<null time>";

//
// Argument access ----------------------------------------------------------
//

STATIC UINT64
NextSlot (
  PRINT_ARGUMENTS  *Arguments
  )
{
  if ((Arguments->Slots == NULL) || (Arguments->NextSlot >= Arguments->SlotCount)) {
    return 0;
  }

  UINT64  Value = ReadLe64 (Arguments->Slots, Arguments->NextSlot * sizeof (UINT64));

  Arguments->NextSlot++;
  return Value;
}

/** A 32-bit argument: an int in a VA_LIST, the low four bytes of a slot. **/
STATIC UINT32
NextUint32 (
  PRINT_ARGUMENTS  *Arguments
  )
{
  if (Arguments->Kind == PrintArgumentsVaList) {
    return (UINT32)VA_ARG (*Arguments->VaList, int);
  }

  return (UINT32)NextSlot (Arguments);
}

STATIC UINT64
NextUint64 (
  PRINT_ARGUMENTS  *Arguments
  )
{
  if (Arguments->Kind == PrintArgumentsVaList) {
    return VA_ARG (*Arguments->VaList, UINT64);
  }

  return NextSlot (Arguments);
}

STATIC UINTN
NextUintn (
  PRINT_ARGUMENTS  *Arguments
  )
{
  if (Arguments->Kind == PrintArgumentsVaList) {
    return VA_ARG (*Arguments->VaList, UINTN);
  }

  return (UINTN)NextSlot (Arguments);
}

STATIC CONST VOID *
NextPointer (
  PRINT_ARGUMENTS  *Arguments
  )
{
  if (Arguments->Kind == PrintArgumentsVaList) {
    return VA_ARG (*Arguments->VaList, CONST VOID *);
  }

  return (CONST VOID *)(UINTN)NextSlot (Arguments);
}

//
// Output -------------------------------------------------------------------
//

STATIC BOOLEAN
SinkFull (
  CONST PRINT_SINK  *Sink
  )
{
  return (BOOLEAN)(Sink->Count >= Sink->Capacity);
}

STATIC VOID
SinkPut (
  PRINT_SINK  *Sink,
  CHAR16      Char
  )
{
  if (SinkFull (Sink)) {
    return;
  }

  if (Sink->Ascii != NULL) {
    Sink->Ascii[Sink->Count] = (Char <= 0xFF) ? (CHAR8)Char : '?';
  } else {
    Sink->Wide[Sink->Count] = Char;
  }

  Sink->Count++;
}

STATIC VOID
SinkRepeat (
  PRINT_SINK  *Sink,
  CHAR16      Char,
  UINTN       Count
  )
{
  for (UINTN Index = 0; (Index < Count) && !SinkFull (Sink); Index++) {
    SinkPut (Sink, Char);
  }
}

/**
  Emits a string field: Length characters fetched by CharAt, padded with
  spaces to the directive's width.
**/
template <typename CHAR_AT>
STATIC VOID
EmitField (
  PRINT_SINK             *Sink,
  CONST PRINT_DIRECTIVE  *Directive,
  UINTN                  Length,
  CHAR_AT                CharAt
  )
{
  UINTN  Padding = (Directive->Width > Length) ? Directive->Width - Length : 0;

  if ((Directive->Flags & FLAG_LEFT) == 0) {
    SinkRepeat (Sink, ' ', Padding);
  }

  for (UINTN Index = 0; (Index < Length) && !SinkFull (Sink); Index++) {
    SinkPut (Sink, CharAt (Index));
  }

  if ((Directive->Flags & FLAG_LEFT) != 0) {
    SinkRepeat (Sink, ' ', Padding);
  }
}

/**
  The number of characters of a string field to print: at most the precision,
  and never more than is needed to fill the width or the rest of the buffer,
  so a string is read no further than the output can use.
**/
STATIC UINTN
FieldReadLimit (
  CONST PRINT_SINK       *Sink,
  CONST PRINT_DIRECTIVE  *Directive
  )
{
  UINTN  Remaining = Sink->Capacity - Sink->Count;
  UINTN  Limit     = (Directive->Width > Remaining) ? Directive->Width : Remaining;

  if (Directive->HasPrecision && (Directive->Precision < Limit)) {
    Limit = Directive->Precision;
  }

  return Limit;
}

STATIC VOID
EmitAsciiString (
  PRINT_SINK             *Sink,
  CONST PRINT_DIRECTIVE  *Directive,
  CONST CHAR8            *String
  )
{
  UINTN  Limit  = FieldReadLimit (Sink, Directive);
  UINTN  Length = 0;

  while ((Length < Limit) && (String[Length] != '\0')) {
    Length++;
  }

  EmitField (Sink, Directive, Length, [String] (UINTN Index) { return (CHAR16)(UINT8)String[Index]; });
}

/** A UCS-2 string, read byte-wise so that an odd address is no fault. **/
STATIC VOID
EmitWideString (
  PRINT_SINK             *Sink,
  CONST PRINT_DIRECTIVE  *Directive,
  CONST VOID             *String
  )
{
  UINTN  Limit  = FieldReadLimit (Sink, Directive);
  UINTN  Length = 0;

  while ((Length < Limit) && (ReadLe16 (String, Length * sizeof (CHAR16)) != 0)) {
    Length++;
  }

  EmitField (Sink, Directive, Length, [String] (UINTN Index) { return (CHAR16)ReadLe16 (String, Index * sizeof (CHAR16)); });
}

//
// Text of numbers, GUIDs and times ------------------------------------------
//

STATIC CONST CHAR8  mLowerDigits[] = "0123456789abcdef";
STATIC CONST CHAR8  mUpperDigits[] = "0123456789ABCDEF";

/**
  Writes the digits of Value into Text (most significant first) and returns
  their number. Text holds at least 32 characters.
**/
STATIC UINTN
NumberText (
  UINT64   Value,
  UINT32   Radix,
  BOOLEAN  Upper,
  BOOLEAN  Comma,
  CHAR8    *Text
  )
{
  CHAR8        Reversed[32];
  UINTN        Count  = 0;
  UINTN        Digits = 0;
  CONST CHAR8  *Table = Upper ? mUpperDigits : mLowerDigits;

  do {
    if (Comma && (Digits != 0) && (Digits % 3 == 0)) {
      Reversed[Count++] = ',';
    }

    Reversed[Count++] = Table[Value % Radix];
    Digits++;
    Value /= Radix;
  } while (Value != 0);

  for (UINTN Index = 0; Index < Count; Index++) {
    Text[Index] = Reversed[Count - 1 - Index];
  }

  return Count;
}

STATIC VOID
EmitNumber (
  PRINT_SINK             *Sink,
  CONST PRINT_DIRECTIVE  *Directive,
  UINT64                 Magnitude,
  BOOLEAN                Negative,
  BOOLEAN                Signed,
  UINT32                 Radix,
  BOOLEAN                Upper
  )
{
  CHAR8  Digits[32];
  CHAR8  Sign       = 0;
  UINTN  DigitCount = NumberText (Magnitude, Radix, Upper, (BOOLEAN)((Radix == 10) && ((Directive->Flags & FLAG_COMMA) != 0)), Digits);

  if (Negative) {
    Sign = '-';
  } else if (Signed && ((Directive->Flags & FLAG_PLUS) != 0)) {
    Sign = '+';
  } else if (Signed && ((Directive->Flags & FLAG_SPACE) != 0)) {
    Sign = ' ';
  }

  UINTN  SignCount = (Sign != 0) ? 1 : 0;
  UINTN  Zeros     = 0;

  if (Directive->HasPrecision) {
    Zeros = (Directive->Precision > DigitCount) ? Directive->Precision - DigitCount : 0;
  } else if (((Directive->Flags & FLAG_ZERO) != 0) && ((Directive->Flags & FLAG_LEFT) == 0)) {
    Zeros = (Directive->Width > SignCount + DigitCount) ? Directive->Width - SignCount - DigitCount : 0;
  }

  UINTN  Total   = SignCount + Zeros + DigitCount;
  UINTN  Padding = (Directive->Width > Total) ? Directive->Width - Total : 0;

  if ((Directive->Flags & FLAG_LEFT) == 0) {
    SinkRepeat (Sink, ' ', Padding);
  }

  if (Sign != 0) {
    SinkPut (Sink, (CHAR16)Sign);
  }

  SinkRepeat (Sink, '0', Zeros);
  for (UINTN Index = 0; Index < DigitCount; Index++) {
    SinkPut (Sink, (CHAR16)Digits[Index]);
  }

  if ((Directive->Flags & FLAG_LEFT) != 0) {
    SinkRepeat (Sink, ' ', Padding);
  }
}

/** Appends Value as exactly Width upper-case hex digits (or decimal) to Text at *Length. **/
STATIC VOID
AppendFixed (
  CHAR8   *Text,
  UINTN   *Length,
  UINT64  Value,
  UINT32  Radix,
  UINTN   Width
  )
{
  for (UINTN Index = Width; Index > 0; Index--) {
    Text[*Length + Index - 1] = mUpperDigits[Value % Radix];
    Value /= Radix;
  }

  *Length += Width;
}

/** 8-4-4-4-12 upper-case text of the GUID at Guid (read byte-wise). Text holds 36 characters. **/
STATIC UINTN
GuidText (
  CONST VOID  *Guid,
  CHAR8       *Text
  )
{
  UINTN  Length = 0;

  AppendFixed (Text, &Length, ReadLe32 (Guid, 0), 16, 8);
  Text[Length++] = '-';
  AppendFixed (Text, &Length, ReadLe16 (Guid, 4), 16, 4);
  Text[Length++] = '-';
  AppendFixed (Text, &Length, ReadLe16 (Guid, 6), 16, 4);
  Text[Length++] = '-';
  for (UINTN Index = 8; Index < 16; Index++) {
    if (Index == 10) {
      Text[Length++] = '-';
    }

    AppendFixed (Text, &Length, ReadLe8 (Guid, Index), 16, 2);
  }

  return Length;
}

/**
  "MM/DD/YYYY  HH:MM" of an EFI_TIME (Year at 0, Month 2, Day 3, Hour 4,
  Minute 5), read byte-wise. Text holds 17 characters.
**/
STATIC UINTN
TimeText (
  CONST VOID  *Time,
  CHAR8       *Text
  )
{
  UINTN  Length = 0;

  AppendFixed (Text, &Length, ReadLe8 (Time, 2), 10, 2);
  Text[Length++] = '/';
  AppendFixed (Text, &Length, ReadLe8 (Time, 3), 10, 2);
  Text[Length++] = '/';
  AppendFixed (Text, &Length, ReadLe16 (Time, 0), 10, 4);
  Text[Length++] = ' ';
  Text[Length++] = ' ';
  AppendFixed (Text, &Length, ReadLe8 (Time, 4), 10, 2);
  Text[Length++] = ':';
  AppendFixed (Text, &Length, ReadLe8 (Time, 5), 10, 2);
  return Length;
}

STATIC VOID
EmitText (
  PRINT_SINK             *Sink,
  CONST PRINT_DIRECTIVE  *Directive,
  CONST CHAR8            *Text,
  UINTN                  Length
  )
{
  if (Directive->HasPrecision && (Directive->Precision < Length)) {
    Length = Directive->Precision;
  }

  EmitField (Sink, Directive, Length, [Text] (UINTN Index) { return (CHAR16)(UINT8)Text[Index]; });
}

//
// The engine ----------------------------------------------------------------
//

/** Saturates a width or precision. **/
STATIC UINTN
Saturate (
  UINTN  Value
  )
{
  return (Value > DIRECTIVE_NUMBER_LIMIT) ? DIRECTIVE_NUMBER_LIMIT : Value;
}

UINTN
PrintEngine (
  PRINT_SINK       *Sink,
  CONST CHAR8      *Format,
  PRINT_ARGUMENTS  *Arguments
  )
{
  Sink->Count = 0;

  while ((Format != NULL) && (*Format != '\0') && !SinkFull (Sink)) {
    if (*Format != '%') {
      SinkPut (Sink, (CHAR16)(UINT8)*Format);
      Format++;
      continue;
    }

    Format++;

    PRINT_DIRECTIVE  Directive   = { 0, 0, 0, FALSE };
    BOOLEAN          InPrecision = FALSE;
    BOOLEAN          HaveDigits  = FALSE;
    UINTN            Number      = 0;
    CHAR8            Conversion  = 0;

    for ( ; Conversion == 0; Format++) {
      CHAR8  Char = *Format;

      switch (Char) {
        case '\0':
          //
          // The format ends inside a directive: nothing more is printed.
          //
          goto Done;
        case '-':
          Directive.Flags |= FLAG_LEFT;
          break;
        case '+':
          Directive.Flags |= FLAG_PLUS;
          break;
        case ' ':
          Directive.Flags |= FLAG_SPACE;
          break;
        case ',':
          Directive.Flags |= FLAG_COMMA;
          break;
        case 'l':
        case 'L':
          Directive.Flags |= FLAG_LONG;
          break;
        case '.':
          InPrecision            = TRUE;
          HaveDigits             = FALSE;
          Number                 = 0;
          Directive.HasPrecision = TRUE;
          Directive.Precision    = 0;
          break;
        case '*':
          {
            //
            // Only the low 32 bits count, as a signed int: a negative width
            // left-justifies, a negative precision is no precision.
            //
            INT32  Value = (INT32)(UINT32)NextUintn (Arguments);

            if (InPrecision) {
              if (Value < 0) {
                Directive.HasPrecision = FALSE;
              } else {
                Directive.Precision = Saturate ((UINTN)Value);
              }
            } else if (Value < 0) {
              Directive.Flags |= FLAG_LEFT;
              Directive.Width  = Saturate ((UINTN)(0 - (INT64)Value));
            } else {
              Directive.Width = Saturate ((UINTN)Value);
            }
          }
          break;
        default:
          if ((Char >= '0') && (Char <= '9')) {
            if ((Char == '0') && !InPrecision && !HaveDigits) {
              Directive.Flags |= FLAG_ZERO;
              break;
            }

            if (Number < DIRECTIVE_NUMBER_LIMIT / 10) {
              Number = Number * 10 + (UINTN)(Char - '0');
            } else {
              Number = DIRECTIVE_NUMBER_LIMIT;
            }

            HaveDigits = TRUE;
            if (InPrecision) {
              Directive.Precision = Saturate (Number);
            } else {
              Directive.Width = Saturate (Number);
            }

            break;
          }

          Conversion = Char;
          break;
      }

      if (Conversion != 0) {
        //
        // Leave Format on the conversion character; the loop step moves past it.
        //
        Format++;
        break;
      }
    }

    switch (Conversion) {
      case 'a':
        {
          CONST CHAR8  *String = static_cast<CONST CHAR8 *>(NextPointer (Arguments));

          EmitAsciiString (Sink, &Directive, (String != NULL) ? String : mNullString);
        }
        break;
      case 's':
      case 'S':
        {
          CONST VOID  *String = NextPointer (Arguments);

          if (String == NULL) {
            EmitAsciiString (Sink, &Directive, mNullString);
          } else {
            EmitWideString (Sink, &Directive, String);
          }
        }
        break;
      case 'c':
        {
          CHAR16  Char = (CHAR16)NextUintn (Arguments);

          EmitField (Sink, &Directive, 1, [Char] (UINTN) { return Char; });
        }
        break;
      case 'd':
        {
          INT64  Value = ((Directive.Flags & FLAG_LONG) != 0) ? (INT64)NextUint64 (Arguments)
                                                               : (INT64)(INT32)NextUint32 (Arguments);
          BOOLEAN  Negative  = (BOOLEAN)(Value < 0);
          UINT64   Magnitude = Negative ? (UINT64)0 - (UINT64)Value : (UINT64)Value;

          EmitNumber (Sink, &Directive, Magnitude, Negative, TRUE, 10, FALSE);
        }
        break;
      case 'u':
      case 'x':
      case 'X':
        {
          UINT64  Value = ((Directive.Flags & FLAG_LONG) != 0) ? NextUint64 (Arguments)
                                                                : (UINT64)NextUint32 (Arguments);

          EmitNumber (Sink, &Directive, Value, FALSE, FALSE, (Conversion == 'u') ? 10 : 16, (BOOLEAN)(Conversion == 'X'));
        }
        break;
      case 'p':
        {
          UINT64  Value = (UINT64)(UINTN)NextPointer (Arguments);

          //
          // A pointer always shows all sixteen digits.
          //
          Directive.Flags &= ~FLAG_COMMA;
          if (!Directive.HasPrecision || (Directive.Precision < 16)) {
            Directive.HasPrecision = TRUE;
            Directive.Precision    = 16;
          }

          EmitNumber (Sink, &Directive, Value, FALSE, FALSE, 16, TRUE);
        }
        break;
      case 'g':
        {
          CONST VOID  *Guid = NextPointer (Arguments);
          CHAR8       Text[40];

          if (Guid == NULL) {
            EmitAsciiString (Sink, &Directive, mNullGuid);
          } else {
            EmitText (Sink, &Directive, Text, GuidText (Guid, Text));
          }
        }
        break;
      case 't':
        {
          CONST VOID  *Time = NextPointer (Arguments);
          CHAR8       Text[20];

          if (Time == NULL) {
            EmitAsciiString (Sink, &Directive, mNullTime);
          } else {
            EmitText (Sink, &Directive, Text, TimeText (Time, Text));
          }
        }
        break;
      case 'r':
        {
          EFI_STATUS   Status = (EFI_STATUS)NextUintn (Arguments);
          CONST CHAR8  *Name  = EfiStatusName (Status);

          if (Name != NULL) {
            EmitAsciiString (Sink, &Directive, Name);
          } else {
            CHAR8  Text[32];

            EmitText (Sink, &Directive, Text, NumberText (Status, 16, TRUE, FALSE, Text));
          }
        }
        break;
      default:
        //
        // "%%" prints '%'; an unknown conversion prints its own character.
        // Neither takes an argument.
        //
        SinkPut (Sink, (CHAR16)(UINT8)Conversion);
        break;
    }
  }

Done:
  if (Sink->Ascii != NULL) {
    Sink->Ascii[Sink->Count] = '\0';
  } else {
    Sink->Wide[Sink->Count] = 0;
  }

  return Sink->Count;
}
