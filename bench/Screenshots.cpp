// Offscreen pictures of the main window in each language, into <build>/screenshots/.
// Without arguments it runs itself once per language: Screenshots <locale> <name>.
#include "app/BrandFile.h"
#include "app/Briskou.h"
#include "app/Startup.h"
#include "engine/Unit2.h"
#include "engine/Unit3.h"
#include "platform/Application.h"
#include "source/FaceUnit.h"
#include "source/SEShare.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

// Children inherit the parent's environment through this; Shoot then overrides the locale and the
// Qt platform in its own process only.
extern char** environ;

namespace {

// Takes all pictures for one locale. The environment is set before the startup object exists,
// because Qt chooses its platform plugin when the application object is constructed. Only a failed
// unit initialization returns 1.
int Shoot(const char* Locale, const std::string& Name) {
  setenv("LC_ALL", Locale, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char program[] = "Screenshots";
  char* argv[] = {program, nullptr};
  TProgramStartup startup(argc, argv);
  std::string error;
  if (!startup.InitializeUnits(&error)) {
    std::fprintf(stderr, "%s: %s\n", Locale, error.c_str());
    return 1;
  }
  startup.InitializeApplication(false);
  startup.CreateForms();
  ApplyFace();
  LoadBrandFile(ProgramDir + "../bin/Quillmere.dll");
  std::filesystem::path out = std::filesystem::path(ProgramDir) / ".." / "screenshots";
  std::filesystem::create_directories(out);

  Form1->Show();
  // Delivers the pending show and layout events, so the grab sees the settled window.
  QApplication::processEvents();
  Form1->grab().save(QString::fromStdString((out / ("Main-" + Name + ".png")).string()));

  // The same window with a small image open through Open IMG file and the viewer shown.
  const std::filesystem::path image = std::filesystem::temp_directory_path() / ("Screenshots-" + Name + ".img");
  {
    std::vector<unsigned char> bytes(64 * 512, 0);
    const unsigned char boot[32] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' ', 0x00, 0x02, 0x08,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x3F, 0x00,
                                    0xFF, 0x00, 0x3F, 0x00, 0x00, 0x00};
    std::copy(std::begin(boot), std::end(boot), bytes.begin());
    // Fills the rest of the first sector with the low byte of each index: 32 gives 0x20, 255 gives
    // 0xFF, 256 starts again at 0x00. The other 63 sectors stay zero.
    for (std::size_t i = 32; i < 512; ++i) bytes[i] = static_cast<unsigned char>(i);
    // The temporary stream closes at the end of this statement, so the image is complete on disk
    // before the click below opens it.
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  // Any modal request during the click is answered with OK and the image path, as nobody is there
  // to answer it.
  SetModalResponder([&image](const TModalRequest&) { return TModalAnswer{IDOK, image.string()}; });
  Form1->Button10Click(nullptr);
  SetModalResponder(nullptr);
  Form1->SpeedButton1->Click();
  QApplication::processEvents();
  Form1->grab().save(QString::fromStdString((out / ("MainOpen-" + Name + ".png")).string()));
  // Every item of the stored combos, each as the closed combo draws it: one row per item.
  {
    const std::vector<TComboBox*> combos{Form1->ComboBox3, Form1->ComboBox2, Form1->ComboBox1};
    int rows = 0, width = 0;
    for (TComboBox* combo : combos) {
      rows = std::max(rows, combo->ItemCount());
      width += combo->Width() + 8;
    }
    // As wide as all combos with 8 pixels after each, as high as the longest list: widths 100, 120
    // and 80 with 3, 5 and 2 items give 324 pixels and 5 rows.
    QPixmap sheet(width, rows * (Form1->ComboBox3->Height() + 4));
    sheet.fill(Form1->palette().color(QPalette::Window));
    QPainter painter(&sheet);
    int left = 0;
    for (TComboBox* combo : combos) {
      // Drawing changes the selection, so the stored one is put back afterwards.
      const int chosen = combo->ItemIndex();
      for (int i = 0; i < combo->ItemCount(); ++i) {
        combo->SetItemIndex(i);
        painter.drawPixmap(left, i * (combo->Height() + 4), combo->grab());
      }
      combo->SetItemIndex(chosen);
      left += combo->Width() + 8;
    }
    painter.end();
    sheet.save(QString::fromStdString((out / ("Combos-" + Name + ".png")).string()));
  }
  // The progress dialogs as a run shows them: the language's font on the stored captions.
  for (TForm* dialog : {static_cast<TForm*>(Form2), static_cast<TForm*>(Form3)}) {
    dialog->SetFontName(LanguageFont ? LanguageFont : "");
    // The qualified call runs the base class Show even where the form overrides it.
    dialog->TForm::Show();
    QApplication::processEvents();
  }
  Form2->grab().save(QString::fromStdString((out / ("Form2-" + Name + ".png")).string()));
  Form3->grab().save(QString::fromStdString((out / ("Form3-" + Name + ".png")).string()));
  Form1->Button2Click(nullptr);
  std::filesystem::remove(image);
  std::printf("%s\n", (out / ("Main-" + Name + ".png")).lexically_normal().c_str());
  return 0;
}

}  // namespace

// Each language gets its own process, since locale and application object are process-wide. One
// failed run does not stop the others, but makes the exit code 1.
int main(int argc, char** argv) {
  if (argc == 3) return Shoot(argv[1], argv[2]);
  const char* runs[][2] = {{"C", "en"}, {"zh_CN.UTF-8", "zh_CN"}, {"zh_TW.UTF-8", "zh_TW"}};
  int failures = 0;
  for (const auto& run : runs) {
    char* child[] = {argv[0], const_cast<char*>(run[0]), const_cast<char*>(run[1]), nullptr};
    pid_t pid;
    int status = 0;
    // The path names the running binary whatever argv[0] says. A child killed by a signal counts
    // as failed too; its exit status is read only after a normal exit.
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, child, environ) != 0 ||
        waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ++failures;
  }
  return failures == 0 ? 0 : 1;
}
