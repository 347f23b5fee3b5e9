#include "app/Startup.h"

#include "app/BrandFile.h"
#include "app/Briskou.h"
#include "engine/Unit2.h"
#include "engine/Unit3.h"
#include "platform/Application.h"
#include "platform/vcl/Forms.h"
#include "source/FaceUnit.h"
#include "source/SEShare.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

TProgramStartup::TProgramStartup(int& Argc, char** Argv) : FArgc(Argc), FArgv(Argv) {}

TProgramStartup::~TProgramStartup() {
  // The forms go in reverse order of creation, before the application object they were created
  // under.
  delete Form3;
  Form3 = nullptr;
  delete Form2;
  Form2 = nullptr;
  delete Form1;
  Form1 = nullptr;
  // Holds only when this object made the application; one that already existed keeps its modal
  // responder and message pump.
  if (FApplication) {
    SetModalResponder(nullptr);
    Application->SetMessagePump(nullptr);
    FApplication.reset();
  }
  if (FUnitsInitialized) FaceUnitFinalize();
}

bool TProgramStartup::InitializeUnits(std::string* Error) {
  // Under a file size limit a write past it then fails (EFBIG) and is asked about like any
  // failed write, instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  FUnitsInitialized = FaceUnitInitialize(Error);
  return FUnitsInitialized;
}

void TProgramStartup::InitializeApplication(bool RealDialogs) {
  if (!QCoreApplication::instance()) FApplication = std::make_unique<QApplication>(FArgc, FArgv);
  QApplication::setApplicationDisplayName("Quillmere");
  if (!InstallToolkitTranslation())
    std::fprintf(stderr, "Quillmere: Qt's own translation for this language is not installed\n");
  if (RealDialogs) {
    InstallVclSeams();
  } else {
    QApplication::setQuitOnLastWindowClosed(false);
    InstallMessagePump();
  }
}

void TProgramStartup::CreateForms() {
  Form1 = new TForm1();
  Form1->SetMainForm(true);
  Form2 = new TForm2();
  Form3 = new TForm3();
}

bool TProgramStartup::LoadBrand(const std::string& FileName) {
  if (LoadBrandFile(FileName)) return true;
  ShowMessage(LangText(34));
  return false;
}

int TProgramStartup::Run() {
  Form1->Show();
  return RunMessageLoop();
}

std::string TProgramStartup::BrandFileName() {
  return ProgramDir + "Quillmere.dll";
}

int RunProgram(int Argc, char** Argv, bool RealDialogs) {
  TProgramStartup startup(Argc, Argv);
  std::string error;
  if (!startup.InitializeUnits(&error)) {
    std::fprintf(stderr, "Quillmere: the language texts cannot be loaded: %s\n", error.c_str());
    return 1;
  }
  startup.InitializeApplication(RealDialogs);
  startup.CreateForms();
  ApplyFace();
  if (!startup.LoadBrand(TProgramStartup::BrandFileName())) return 1;
  return startup.Run();
}
