#include "platform/vcl/Forms.h"

#include "platform/Application.h"
#include "platform/Modules.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/QtText.h"
#include "platform/vcl/ShellDialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QScreen>
#include <QShowEvent>
#include <QTranslator>

#include <chrono>
#include <cstdint>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

Qt::WindowFlags FlagsFor(TBorderIcons Icons) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (Icons == TBorderIcons::SystemMenuMinimize)
    flags |= Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
  return flags;
}

}  // namespace

TForm::TForm(TBorderIcons Icons) : QWidget(nullptr, FlagsFor(Icons)) {
  QFont f = font();
  f.setPixelSize(13);
  setFont(f);
}

TForm::~TForm() = default;

std::string TForm::Caption() const { return FromQString(windowTitle()); }

void TForm::SetCaption(const std::string& Text) { setWindowTitle(ToQString(Text)); }

void TForm::SetClientSize(int Width, int Height) {
  setFixedSize(Width, Height);
  for (QObject* child : children())
    if (auto* bar = dynamic_cast<TStatusBar*>(child)) bar->Dock();
}

void TForm::SetClientHeight(int Height) { SetClientSize(width(), Height); }

void TForm::SetFontName(const std::string& Name) {
  if (Name.empty() || Name == "Default") return;
  QFont f = font();
  const QString family = ToQString(Name);
  // The stored captions were measured in a narrow Windows face; where the machine lacks the face,
  // a condensed one keeps them inside their buttons and combos.
  if (QFontDatabase::hasFamily(family))
    f.setFamily(family);
  else
    f.setFamilies({family, QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow")});
  setFont(f);
}

std::string TForm::FontName() const { return FromQString(font().family()); }

void TForm::SetFontHeight(int Height) {
  QFont f = font();
  f.setPixelSize(Height < 0 ? -Height : Height);
  setFont(f);
}

// A form shows, and leaves the screen, with the texts its controls hold.
void TForm::Show() {
  FlushTexts(this);
  show();
}

void TForm::Hide() {
  FlushTexts(this);
  hide();
}

bool TForm::Close() {
  FlushTexts(this);
  return close();
}

void TForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (Event->spontaneous()) return;
  if (!FCentred) {
    // Placed at the centre of the desktop when first shown.
    FCentred = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  if (OnShow) OnShow(this);
}

void TForm::closeEvent(QCloseEvent* Event) {
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) {
    Event->ignore();
    return;
  }
  Event->accept();
  if (FMainForm) QCoreApplication::quit();
}

int RunMessageLoop() { return QApplication::exec(); }

void InstallMessagePump() {
  // The long runs pump several times for every found entry, and the toolkit's processing costs
  // about a microsecond even with nothing pending; once a millisecond still answers a click at
  // once.
  using TClock = std::chrono::steady_clock;
  struct TGate {
    TClock::time_point Processed{};
    std::uint64_t Asked = 0;  // the time stamp counter when the clock was last asked
  };
  Application->SetMessagePump([gate = TGate{}]() mutable {
#if defined(__x86_64__) || defined(__i386__)
    // Asking the clock costs more than the rest of a pump; the time stamp counter costs less
    // and says when the clock is worth asking. It counts at 1 GHz or faster, so 100,000 counts
    // are 0.1 ms at most: a click still waits little more than the millisecond.
    const std::uint64_t counter = __rdtsc();
    if (counter - gate.Asked < 100000) return;
    gate.Asked = counter;
#endif
    const TClock::time_point now = TClock::now();
    if (now - gate.Processed < std::chrono::milliseconds(1)) return;
    // Taken before the processing: a handler in there may pump again, or replace this pump.
    gate.Processed = now;
    QCoreApplication::processEvents();
  });
}

void InstallVclSeams() {
  // Hidden forms stay alive between runs; only the main form ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallMessagePump();
  SetModalResponder(QtModalResponder);
  SetBrowseFolderResponder(QtBrowseFolder);
}

bool InstallToolkitTranslation() {
  // A child of the application, found again by its name: it goes with the application, and
  // deleting it takes it out of the translators.
  const QString name = QStringLiteral("ToolkitTranslation");
  QCoreApplication* app = QCoreApplication::instance();
  delete app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly);
  QString language;
  switch (GetOEMCP()) {
    case 936: language = QStringLiteral("zh_CN"); break;
    case 950: language = QStringLiteral("zh_TW"); break;
    default: return true;
  }
  auto translator = std::make_unique<QTranslator>(app);
  translator->setObjectName(name);
  if (!translator->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  QCoreApplication::installTranslator(translator.release());
  return true;
}
