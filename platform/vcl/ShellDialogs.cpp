#include "platform/vcl/ShellDialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

namespace {

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// Qt's own updates of the accept button may enable it again; accept() has the last word.
class TBrowseDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  bool OkAllowed = true;

  void accept() override {
    if (OkAllowed) QFileDialog::accept();
  }

  void EnableOk(bool Enabled) {
    OkAllowed = Enabled;
    if (auto* box = findChild<QDialogButtonBox*>()) {
      for (auto* button : box->buttons())
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) button->setEnabled(Enabled);
    }
  }
};

}  // namespace

TModalAnswer QtBrowseFolder(const TModalRequest& Request) {
  TBrowseDialog dialog(QApplication::activeWindow(), Q(Request.Caption));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (!Request.InitialDir.empty()) dialog.setDirectory(Q(Request.InitialDir));
  TBrowseConversation* talk = Request.Browse;
  // Each selection is reported once, however many of Qt's signals announce it.
  std::string reported = "\n";
  auto report = [&dialog, &reported, talk](const QString& Path) {
    const std::string path = QFileInfo(Path).isDir() ? Path.toStdString() : std::string();
    if (path == reported) return;
    reported = path;
    dialog.EnableOk(!talk || !talk->Changed || talk->Changed(path));
  };
  if (talk && talk->Initialized) talk->Initialized();
  if (talk && !talk->InitialSelection.empty()) {
    const QFileInfo initial(Q(talk->InitialSelection));
    if (initial.isRoot()) {
      dialog.setDirectory(initial.absoluteFilePath());
    } else {
      dialog.setDirectory(initial.absolutePath());
      dialog.selectFile(initial.absoluteFilePath());
    }
    report(initial.absoluteFilePath());
  }
  QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, report);
  QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, report);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {IDCANCEL, {}};
  return {IDOK, dialog.selectedFiles().front().toStdString()};
}
