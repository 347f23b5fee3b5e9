// The program's start-up in its fixed order, each step callable on its own so that tests can
// run them; finalization runs in the reverse order when the object goes.
#pragma once

#include <memory>
#include <string>

class QApplication;

class TProgramStartup {
 public:
  TProgramStartup(int& Argc, char** Argv);
  ~TProgramStartup();
  TProgramStartup(const TProgramStartup&) = delete;
  TProgramStartup& operator=(const TProgramStartup&) = delete;

  // 1. The units: the program's folder, the language texts. False, with a reason, when the
  //    language module cannot be loaded.
  bool InitializeUnits(std::string* Error);
  // 2. The application object. RealDialogs installs the toolkit's dialogs behind the modal seam
  //    (tests keep their script).
  void InitializeApplication(bool RealDialogs = true);
  // 3, 4. Form1, then Form2 and Form3, hidden.
  void CreateForms();
  // 6. The branding file, read after ApplyFace (5) has put the texts on the window: false
  //    after text 34 was shown.
  bool LoadBrand(const std::string& FileName);
  // 7. Shows the main window and runs the message loop until it closes.
  int Run();

  // ProgramDir + "Quillmere.dll".
  static std::string BrandFileName();

 private:
  int& FArgc;
  char** FArgv;
  bool FUnitsInitialized = false;
  std::unique_ptr<QApplication> FApplication;
};

// The whole start-up: the program's main block. RealDialogs as for InitializeApplication.
int RunProgram(int Argc, char** Argv, bool RealDialogs = true);
