/*
 * Checks, for a handful of locales, the texts a user meets: the main form's own captions and the
 * words Qt draws in message boxes and file dialogs. One fixture picks a language, builds a fresh
 * form and compares its captions, fonts and widths with the language table. The other picks a
 * language, runs the program's start-up and opens real modal dialogs, which a timer queued
 * beforehand reads and closes from inside their event loop. Language, form and brand title are
 * process-wide state, so the language is chosen before anything that shows text is built, and
 * teardown puts back what later tests rely on.
 */
#include "app/BrandFile.h"
#include "app/Briskou.h"
#include "app/Startup.h"
#include "platform/vcl/Dialogs.h"
#include "source/FaceUnit.h"
#include "support/QtApp.h"
#include "support/Texts.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QTimer>

#include <map>
#include <vector>

namespace {

struct Language {
  const char* Locale;
  const char* OpenDrive;  // text 2 as the language has it
  const char* Font;
};
// GoogleTest finds this by argument-dependent lookup and prints the locale for a failing row;
// without it the struct would be dumped as raw bytes.
void PrintTo(const Language& Row, std::ostream* Out) { *Out << Row.Locale; }

class Captions : public ::testing::TestWithParam<Language> {
 protected:
  // The order matters: widgets need the application object, and ApplyLanguage needs the language
  // already chosen. A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    TestApplication();
    ASSERT_TRUE(UseLanguage(GetParam().Locale));
    Form1 = new TForm1();
    Form1->ApplyLanguage();
  }
  void TearDown() override {
    delete Form1;
    Form1 = nullptr;
  }
};

TEST_P(Captions, ComeFromTheLanguageTexts) {
  EXPECT_EQ(Form1->Button1->Caption(), GetParam().OpenDrive);
  // Wrapping one side in std::string makes this compare the characters, whatever the addresses of
  // the two texts.
  EXPECT_EQ(std::string(LanguageFont), GetParam().Font);
  EXPECT_EQ(Form1->FontName(), GetParam().Font);
  // The memo keeps its own fixed-pitch font.
  EXPECT_NE(Form1->Memo1->font().family().toStdString(), GetParam().Font);

  // Pairs what a control shows with the number of its text. Captions are copied when the table is
  // built, so it has to come after ApplyLanguage has run in SetUp.
  struct Caption {
    std::string Shown;
    int Text;
  } captions[] = {
      {Form1->Button1->Caption(), 2},   {Form1->Button10->Caption(), 3}, {Form1->Button2->Caption(), 4},
      {Form1->Label5->Caption(), 60},   {Form1->Label1->Caption(), 5},   {Form1->Button5->Caption(), 6},
      {Form1->Label9->Caption(), 7},    {Form1->Label2->Caption(), 8},   {Form1->Button6->Caption(), 9},
      {Form1->Label7->Caption(), 11},   {Form1->Label6->Caption(), 12},  {Form1->Label3->Caption(), 13},
      {Form1->Button12->Caption(), 14}, {Form1->Button11->Caption(), 15}, {Form1->SpeedButton1->Caption(), 62},
      {Form1->Label8->Caption(), 66},   {Form1->ComboBox3->Item(0), 67}, {Form1->ComboBox3->Item(1), 68},
      {Form1->ComboBox3->Item(2), 69},  {Form1->Label12->Caption(), 78}, {Form1->Button7->Caption(), 83},
  };
  // The emptiness check is needed beside the comparison: a text missing from the table and from
  // the control alike would otherwise compare equal and pass.
  for (const auto& c : captions) {
    EXPECT_FALSE(c.Shown.empty()) << "text " << c.Text;
    EXPECT_EQ(c.Shown, LangText(c.Text)) << "text " << c.Text;
  }
  EXPECT_EQ(Form1->ComboBox3->ItemCount(), 3);
  // Stored captions stay in every language.
  EXPECT_EQ(Form1->ComboBox2->Item(4), "OTHER");
  EXPECT_EQ(Form1->Button8->Caption(), "|<");
  EXPECT_EQ(Form1->OPD->Filter, "磁盘映像文件(*.img)|*.img|所有文件(*.*)|*.*");
}

TEST_P(Captions, FitTheirButtons) {
  // The caption is measured in the button's own font, so the language's face counts. With 6 pixels
  // set aside, a button 75 wide has room for a text of at most 69.
  TButton* buttons[] = {Form1->Button1, Form1->Button10, Form1->Button2,  Form1->Button5,
                        Form1->Button6, Form1->Button7,  Form1->Button12, Form1->Button11};
  // A few pixels of frame on each side.
  for (TButton* b : buttons)
    EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 6, b->Width()) << b->Caption();
  // Measured apart from the others because it is a QToolButton and cannot stand in an array of
  // TButton pointers.
  QToolButton* more = Form1->SpeedButton1;
  EXPECT_LE(more->fontMetrics().horizontalAdvance(more->text()) + 6, more->width());
}

TEST_P(Captions, ComboItemsFitTheStoredWidths) {
  const std::pair<TComboBox*, int> combos[] = {{Form1->ComboBox3, 136}, {Form1->ComboBox2, 62}, {Form1->ComboBox1, 56}};
  for (const auto& [combo, width] : combos) {
    // Pins the width first: a combo of another width would make the fit checks below say nothing
    // about the stored layout, so the test stops here.
    ASSERT_EQ(combo->Width(), width);
    QStyleOptionComboBox option;
    option.initFrom(combo);
    // The style decides where the arrow lies, so its rectangle is asked for with an option filled
    // from this very combo.
    const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
    const QRect room = combo->ItemRect();
    EXPECT_TRUE(combo->rect().contains(room)) << width;
    // QRect::right() is the last column inside the rectangle, not the one after it: a room
    // starting at 3 and 100 wide ends at 102, and an arrow starting at 103 passes.
    EXPECT_LT(room.right(), arrow.left()) << width;
    for (int i = 0; i < combo->ItemCount(); ++i) {
      const QString text = combo->itemText(i);
      // The font is asked per item, so one long text may be condensed while its neighbours keep
      // the combo's face. Stretch is a percentage with 100 as the normal width, so 70 allows at
      // most 30 percent of narrowing.
      const QFont font = combo->ItemFont(i);
      EXPECT_LE(QFontMetricsF(font).horizontalAdvance(text), room.width()) << text.toStdString();
      // Condensed only where the combo's own face would cut it, and no further than a narrow face.
      if (QFontMetricsF(combo->font()).horizontalAdvance(text) <= room.width())
        EXPECT_EQ(font, combo->font()) << text.toStdString();
      else
        EXPECT_GE(font.stretch(), 70) << text.toStdString();
    }
  }
}

// The title is joined to the version with no space between. It is a global, so it is cleared again
// before the next test builds its form.
TEST_P(Captions, FirstShowCaption) {
  BrandTitle = "Brand";
  Form1->Show();
  EXPECT_EQ(Form1->Caption(), "Brand1.67");
  BrandTitle.clear();
}

INSTANTIATE_TEST_SUITE_P(ThreeLanguages, Captions,
                         ::testing::Values(Language{"C", "Open Drive", "Tahoma"},
                                           Language{"zh_CN.UTF-8", "打开分区", "宋体"},
                                           Language{"zh_TW.UTF-8", "打開分區", "細明體"}),
                         [](const auto& Info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // encoding is cut off: "zh_CN.UTF-8" becomes "zh_CN".
                           std::string name = Info.param.Locale;
                           return name == "C" ? std::string("English") : name.substr(0, 5);
                         });

// The words that Qt itself draws in the boxes and file dialogs, by the locale.
struct QtWords {
  const char* Locale;
  const char* Translation;  // Qt's translation file the locale needs; null: Qt's English
  // The expected words for the three button sets together, six buttons in all, keyed by role so
  // that the order in the box plays no part.
  std::map<QMessageBox::StandardButton, std::string> Buttons;
  const char* Open;
  const char* Save;
  const char* Cancel;
  const char* LookIn;
  const char* FileName;
};
void PrintTo(const QtWords& Row, std::ostream* Out) { *Out << Row.Locale; }

// A text without its shortcut mark: "&Yes" and "是(&Y)" as "Yes" and "是".
std::string Plain(QString Text) {
  // The bracketed mark has to go first. Were the ampersand removed before it, "是(&Y)" would become
  // "是(Y)", which the pattern no longer matches.
  Text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
  Text.remove(QLatin1Char('&'));
  return Text.toStdString();
}

class ToolkitWords : public ::testing::TestWithParam<QtWords> {
 protected:
  void SetUp() override {
    TestApplication();
    if (const char* file = GetParam().Translation) {
      // Looks for the file before changing the language, so a machine without the translations
      // skips the row instead of failing it. TearDown runs after a skip too.
      const QString path = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/" + file + ".qm";
      if (!QFile::exists(path))
        GTEST_SKIP() << path.toStdString() << " is not installed (Debian package qt6-translations-l10n)";
    }
    ASSERT_TRUE(UseLanguage(GetParam().Locale));
    // This object is gone when the test body starts; the test relies on what InitializeApplication
    // leaves behind in the process.
    TProgramStartup program(argc, argv);
    program.InitializeApplication(false);
  }
  void TearDown() override {
    // The later tests of this program meet Qt's English again.
    unsetenv("LANG");
    // Start-up runs a second time, now with LANG unset, because that is what replaces the
    // translation this row put in place.
    TProgramStartup program(argc, argv);
    program.InitializeApplication(false);
  }
  int argc = 1;
  // A writable array, since a string literal cannot initialise the plain char pointer that argv
  // holds.
  char name[16] = "quillmere-test";
  char* argv[2] = {name, nullptr};
};

// The real box behind the modal seam, asked with these buttons: the words its buttons show.
std::map<QMessageBox::StandardButton, std::string> BoxButtons(std::uint32_t Buttons) {
  std::map<QMessageBox::StandardButton, std::string> shown;
  // QtModalResponder blocks until the box closes, so the reading is queued first and runs once the
  // box's event loop turns. Capturing by reference is sound because the call returns before these
  // locals go.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      ADD_FAILURE() << "no message box";
      return;
    }
    for (QAbstractButton* button : box->buttons())
      shown[box->standardButton(button)] = Plain(button->text());
    // Closes the box; without it the responder would not return and the test would hang.
    box->defaultButton()->click();
  });
  TModalRequest request;
  request.Kind = TModalKind::MessageBox;
  request.Caption = "Quillmere";
  request.Text = "?";
  request.Buttons = Buttons;
  QtModalResponder(request);
  return shown;
}

TEST_P(ToolkitWords, InTheMessageBoxes) {
  std::map<QMessageBox::StandardButton, std::string> shown;
  // The sets bring one, two and three different buttons, so merging loses none and yields the six
  // expected entries.
  for (std::uint32_t buttons : {MB_OK, MB_YESNO, MB_ABORTRETRYIGNORE}) shown.merge(BoxButtons(buttons));
  EXPECT_EQ(shown, GetParam().Buttons);
}

TEST_P(ToolkitWords, InTheFileDialogs) {
  for (TModalKind kind : {TModalKind::OpenDialog, TModalKind::SaveDialog}) {
    const bool save = kind == TModalKind::SaveDialog;
    std::vector<std::string> shown;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) {
        ADD_FAILURE() << "no file dialog";
        return;
      }
      // These object names belong to Qt's widget-based dialog. A native one has no such children,
      // so a null here means the platform's dialog was shown.
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      auto* lookIn = dialog->findChild<QLabel*>("lookInLabel");
      auto* fileName = dialog->findChild<QLabel*>("fileNameLabel");
      if (!buttons || !lookIn || !fileName) {
        ADD_FAILURE() << "not the toolkit's own file dialog";
      } else {
        QPushButton* accept = buttons->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Open);
        QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
        shown = {accept ? Plain(accept->text()) : "", cancel ? Plain(cancel->text()) : "", Plain(lookIn->text()),
                 Plain(fileName->text())};
      }
      // Reached on both branches above, so the dialog closes even after a failure; rejecting it is
      // also what yields the IDCANCEL expected below.
      dialog->reject();
    });
    TModalRequest request;
    request.Kind = kind;
    request.Filter = "Image|*.img";
    // The call fills the shown words before it returns, so the comparison has to come after it.
    EXPECT_EQ(QtModalResponder(request).Result, IDCANCEL);
    const QtWords& words = GetParam();
    EXPECT_EQ(shown, (std::vector<std::string>{save ? words.Save : words.Open, words.Cancel, words.LookIn,
                                                words.FileName}))
        << (save ? "save" : "open");
  }
}

using B = QMessageBox::StandardButton;
const QtWords Simplified{"zh_CN.UTF-8", "qtbase_zh_CN",
                         {{B::Ok, "确定"}, {B::Yes, "是"}, {B::No, "否"}, {B::Abort, "中止"}, {B::Retry, "重试"},
                          {B::Ignore, "忽略"}},
                         "打开", "保存", "取消", "查找范围：", "文件名称："};
const QtWords Traditional{"zh_TW.UTF-8", "qtbase_zh_TW",
                          {{B::Ok, "確定"}, {B::Yes, "是"}, {B::No, "否"}, {B::Abort, "終止"}, {B::Retry, "重試"},
                           {B::Ignore, "忽略"}},
                          "開啟", "儲存", "取消", "尋找於：", "檔名："};
const QtWords English{"C", nullptr,
                      {{B::Ok, "OK"}, {B::Yes, "Yes"}, {B::No, "No"}, {B::Abort, "Abort"}, {B::Retry, "Retry"},
                       {B::Ignore, "Ignore"}},
                      "Open", "Save", "Cancel", "Look in:", "File name:"};
// Takes the row by value and changes only the locale: zh_HK thus expects the words of zh_TW and is
// skipped when the zh_TW file is absent, while de_DE keeps the null translation and is not
// skipped.
QtWords In(QtWords Words, const char* Locale) {
  Words.Locale = Locale;
  return Words;
}

// Hong Kong takes the traditional texts, as the program's own do. Qt's German is installed too,
// but the program speaks English there, and so does Qt.
INSTANTIATE_TEST_SUITE_P(Locales, ToolkitWords,
                         ::testing::Values(Simplified, Traditional, In(Traditional, "zh_HK.UTF-8"), English,
                                           In(English, "de_DE.UTF-8")),
                         [](const auto& Info) {
                           std::string name = Info.param.Locale;
                           return name == "C" ? std::string("English") : name.substr(0, 5);
                         });

}  // namespace
