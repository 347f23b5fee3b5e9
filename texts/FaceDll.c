/* The language module: chooses a table of texts and a font by the OEM code page. Built freestanding
   for Windows, it imports nothing but GetOEMCP. */
#include "FaceTables.h"

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned long DWORD;

__declspec(dllimport) UINT __stdcall GetOEMCP(void);

/* English until told otherwise, so an early dllGetFace never gives nil. */
static const char* const* ChosenTable = EnglishTexts;
static const char* ChosenFont = EnglishFont;

__declspec(dllexport) void __stdcall dllInitFace(const char* ProgramPath) {
  (void)ProgramPath;
  switch (GetOEMCP()) {
    case 936:
      ChosenTable = SimplifiedTexts;
      ChosenFont = SimplifiedFont;
      break;
    case 950:
      ChosenTable = TraditionalTexts;
      ChosenFont = TraditionalFont;
      break;
    default:
      ChosenTable = EnglishTexts;
      ChosenFont = EnglishFont;
      break;
  }
}

__declspec(dllexport) void __stdcall dllGetFace(const char* const** Table, const char** Font) {
  *Table = ChosenTable;
  *Font = ChosenFont;
}

BOOL __stdcall FaceEntry(void* Instance, DWORD Reason, void* Reserved) {
  (void)Instance;
  (void)Reason;
  (void)Reserved;
  return 1;
}
