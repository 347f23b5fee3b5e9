// Opening and closing a source, the hex viewer, the backup and the folder picker.
#include "app/Briskou.h"

std::int64_t ViewSector = 0;

void TForm1::CreateSourceParts() {}
void TForm1::DestroySourceParts() {}

void TForm1::Button1Click(TObject*) {}
void TForm1::Button10Click(TObject*) {}
void TForm1::Button2Click(TObject*) {}
bool TForm1::ShowSector(std::int64_t) { return false; }
void TForm1::Button8Click(TObject*) {}
void TForm1::Button3Click(TObject*) {}
void TForm1::Button4Click(TObject*) {}
void TForm1::Button9Click(TObject*) {}
void TForm1::Button5Click(TObject*) {}
void TForm1::Edit1KeyDown(TObject*, WORD&, TShiftState) {}
void TForm1::Edit1KeyPress(TObject*, char&) {}
void TForm1::Button11Click(TObject*) {}
void TForm1::Button6Click(TObject*) {}
