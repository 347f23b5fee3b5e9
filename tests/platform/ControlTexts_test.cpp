// A text put on a control and read back gives the bytes that went in, UTF-8 or not: a folder
// whose name holds byte E9 must stay that folder.
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "support/QtApp.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>

namespace {

const std::string Texts[] = {
    "/home/u/caf\xC3\xA9/",                                   // valid UTF-8
    "/home/u/caf\xE9/", "/media/\xFF", "\x80\xFE",          // Latin-1 and stray bytes
    "\xF0\x9F\x8E\xAC\xE9",                                 // past the 16-bit plane, then a stray byte
    "\xE5\xBD\xB1\xE5\x83\x8F \xE5\xA4\x87\xE4\xBB\xBD",    // CJK and a space
    "\xC0\xAF", "\xED\xB2\x80", "\xF4\x90\x80\x80",         // overlong, an encoded surrogate, past U+10FFFF
    "x\xE5\xBD",                                            // cut short
};

struct TControlText {
  const char* Name;
  std::function<std::string(TForm& Owner, const std::string& Text)> PutAndRead;
};
void PrintTo(const TControlText& Control, std::ostream* Out) { *Out << Control.Name; }

const TControlText Controls[] = {
    {"Edit",
     [](TForm& Owner, const std::string& Text) {
       TEdit edit(&Owner, 0, 0, 80, 24);
       edit.SetText(Text);
       return edit.Text();
     }},
    {"Button",
     [](TForm& Owner, const std::string& Text) {
       TButton button(&Owner, 0, 0, 80, 25);
       button.SetCaption(Text);
       return button.Caption();
     }},
    {"SpeedButton",
     [](TForm& Owner, const std::string& Text) {
       TSpeedButton button(&Owner, 0, 0, 80, 25, Text, 46, true);
       return button.Caption();
     }},
    {"CheckBox",
     [](TForm& Owner, const std::string& Text) {
       TCheckBox box(&Owner, 0, 0, 50, 17, Text, false);
       return box.Caption();
     }},
    {"ComboBoxItem",
     [](TForm& Owner, const std::string& Text) {
       TComboBox combo(&Owner, 0, 0, 60);
       combo.AddItem(Text);
       return combo.Item(0);
     }},
    {"ComboBoxText",
     [](TForm& Owner, const std::string& Text) {
       TComboBox combo(&Owner, 0, 0, 60, {Text});
       combo.SetItemIndex(0);
       return combo.Text();
     }},
    {"FormCaption",
     [](TForm&, const std::string& Text) {
       TForm form;
       form.SetCaption(Text);
       return form.Caption();
     }},
};

class ControlTexts : public ::testing::TestWithParam<TControlText> {
 protected:
  void SetUp() override {
    TestApplication();
    owner = std::make_unique<TForm>();
  }
  std::unique_ptr<TForm> owner;
};

TEST_P(ControlTexts, GiveBackTheBytesPutIn) {
  for (const std::string& text : Texts)
    EXPECT_EQ(GetParam().PutAndRead(*owner, text), text) << ::testing::PrintToString(text);
}

INSTANTIATE_TEST_SUITE_P(Controls, ControlTexts, ::testing::ValuesIn(Controls),
                         [](const ::testing::TestParamInfo<TControlText>& Info) { return Info.param.Name; });

void Key(TEdit& Edit, Qt::Key Code, const char* Text) {
  QKeyEvent event(QEvent::KeyPress, Code, Qt::NoModifier, QString::fromLatin1(Text));
  QCoreApplication::sendEvent(&Edit, &event);
}

// The user edits a folder name around a byte that is not UTF-8; the byte is one character.
TEST(ControlTextEdit, TypingBesideACarriedByteKeepsIt) {
  TestApplication();
  TForm owner;
  TEdit edit(&owner, 0, 0, 200, 24);
  edit.SetText("/tmp/caf\xE9");
  edit.setCursorPosition(static_cast<int>(edit.text().size()));
  Key(edit, Qt::Key_Slash, "/");
  Key(edit, Qt::Key_O, "o");
  EXPECT_EQ(edit.Text(), "/tmp/caf\xE9/o");
  Key(edit, Qt::Key_Backspace, "");
  Key(edit, Qt::Key_Backspace, "");
  Key(edit, Qt::Key_Backspace, "");
  EXPECT_EQ(edit.Text(), "/tmp/caf");
  // Valid UTF-8 reaches the toolkit as its characters.
  edit.SetText("caf\xC3\xA9");
  EXPECT_EQ(edit.text(), QString::fromUtf16(u"caf\u00E9"));
}

}  // namespace
