// The program: its start-up, the main window's message loop, its end.
#include "app/Startup.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
