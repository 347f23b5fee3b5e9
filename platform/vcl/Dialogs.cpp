#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ShellDialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <filesystem>

namespace {

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

TModalResponder& BrowseResponder() {
  static TModalResponder responder = QtBrowseFolder;
  return responder;
}

int RunMessageBox(const TModalRequest& Request) {
  QMessageBox box;
  box.setIcon(QMessageBox::NoIcon);
  box.setWindowTitle(Q(Request.Caption));
  box.setText(Q(Request.Text));
  struct TChoice {
    QMessageBox::StandardButton Button;
    int Id;
  };
  std::vector<TChoice> choices;
  switch (Request.Buttons) {
    case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
      choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    default: choices = {{QMessageBox::Ok, IDOK}}; break;
  }
  QMessageBox::StandardButtons buttons;
  for (const auto& c : choices) buttons |= c.Button;
  box.setStandardButtons(buttons);
  box.setDefaultButton(choices.front().Button);
  int answer = box.exec();
  for (const auto& c : choices)
    if (answer == c.Button) return c.Id;
  // Closed without a button: the box's escape answer.
  if (Request.Buttons == MB_YESNO) return IDNO;
  if (Request.Buttons == MB_ABORTRETRYIGNORE) return IDABORT;
  return Request.Buttons == MB_OKCANCEL ? IDCANCEL : IDOK;
}

TModalAnswer RunFileDialog(const TModalRequest& Request) {
  QFileDialog dialog(nullptr, Q(Request.Caption), Q(Request.InitialDir), Q(QtFilter(Request.Filter)));
  bool save = Request.Kind == TModalKind::SaveDialog;
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (save && !Request.DefaultExt.empty()) {
    std::string ext = Request.DefaultExt;
    if (ext.front() == '.') ext.erase(0, 1);
    dialog.setDefaultSuffix(Q(ext));
  }
  QStringList filters = dialog.nameFilters();
  if (Request.FilterIndex >= 1 && Request.FilterIndex <= filters.size())
    dialog.selectNameFilter(filters[Request.FilterIndex - 1]);
  if (!Request.FileName.empty()) dialog.selectFile(Q(Request.FileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {IDCANCEL, {}};
  return {IDOK, dialog.selectedFiles().front().toStdString()};
}

}  // namespace

std::string QtFilter(const std::string& VclFilter) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : VclFilter) {
    if (c == '|') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  std::string result;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (!result.empty()) result += ";;";
    // Patterns are separated by ';' here and by ' ' in Qt, whose "*.*" wants a dot in the name:
    // "all files" must also list a dd image called disk.
    std::string patterns;
    std::size_t begin = 0;
    const std::string& list = parts[i + 1];
    while (begin <= list.size()) {
      std::size_t end = list.find(';', begin);
      if (end == std::string::npos) end = list.size();
      const std::string pattern = list.substr(begin, end - begin);
      if (begin != 0) patterns += ' ';
      patterns += pattern == "*.*" ? "*" : pattern;
      begin = end + 1;
    }
    result += parts[i] + " (" + patterns + ")";
  }
  return result;
}

TModalAnswer QtModalResponder(const TModalRequest& Request) {
  switch (Request.Kind) {
    case TModalKind::MessageBox: return {RunMessageBox(Request), {}};
    case TModalKind::ShowMessage: {
      TModalRequest plain = Request;
      plain.Caption = QGuiApplication::applicationDisplayName().toStdString();
      plain.Buttons = MB_OK;
      return {RunMessageBox(plain), {}};
    }
    case TModalKind::OpenDialog:
    case TModalKind::SaveDialog: return RunFileDialog(Request);
    case TModalKind::BrowseFolder: return BrowseResponder()(Request);
    case TModalKind::ShellOpen: {
      // A link opens as itself; a path as a local file or folder.
      QUrl url(Q(Request.Path));
      if (url.scheme().size() < 2) url = QUrl::fromLocalFile(Q(Request.Path));
      QDesktopServices::openUrl(url);
      return {IDOK, {}};
    }
  }
  return {IDCANCEL, {}};
}

TModalResponder SetBrowseFolderResponder(TModalResponder Responder) {
  TModalResponder old = std::move(BrowseResponder());
  BrowseResponder() = Responder ? std::move(Responder) : TModalResponder(QtBrowseFolder);
  return old;
}

bool TOpenDialog::Run(TModalKind Kind) {
  TModalRequest request;
  request.Kind = Kind;
  request.Caption = Title;
  request.Filter = Filter;
  request.FilterIndex = FilterIndex;
  request.FileName = FileName;
  request.InitialDir = InitialDir;
  request.DefaultExt = DefaultExt;
  TModalAnswer answer = RunModal(request);
  if (answer.Result != IDOK) return false;
  FileName = answer.Path;
  return true;
}

bool TOpenDialog::Execute() { return Run(TModalKind::OpenDialog); }

bool TSaveDialog::Execute() {
  if (!Run(TModalKind::SaveDialog)) return false;
  // A name typed without an extension gets the default one.
  if (!DefaultExt.empty() && std::filesystem::path(FileName).extension().empty()) {
    std::string ext = DefaultExt.front() == '.' ? DefaultExt : "." + DefaultExt;
    FileName += ext;
  }
  return true;
}
