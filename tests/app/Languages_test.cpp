#include "app/BrandFile.h"
#include "app/Briskou.h"
#include "source/FaceUnit.h"
#include "support/QtApp.h"
#include "support/Texts.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QStyleOptionComboBox>

namespace {

struct Language {
  const char* Locale;
  const char* OpenDrive;  // text 2 as the language has it
  const char* Font;
};
void PrintTo(const Language& Row, std::ostream* Out) { *Out << Row.Locale; }

class Captions : public ::testing::TestWithParam<Language> {
 protected:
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
  EXPECT_EQ(std::string(LanguageFont), GetParam().Font);
  EXPECT_EQ(Form1->FontName(), GetParam().Font);
  // The memo keeps its own fixed-pitch font.
  EXPECT_NE(Form1->Memo1->font().family().toStdString(), GetParam().Font);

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
  TButton* buttons[] = {Form1->Button1, Form1->Button10, Form1->Button2,  Form1->Button5,
                        Form1->Button6, Form1->Button7,  Form1->Button12, Form1->Button11};
  // A few pixels of frame on each side.
  for (TButton* b : buttons)
    EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 6, b->Width()) << b->Caption();
  QToolButton* more = Form1->SpeedButton1;
  EXPECT_LE(more->fontMetrics().horizontalAdvance(more->text()) + 6, more->width());
}

TEST_P(Captions, ComboItemsFitTheStoredWidths) {
  const std::pair<TComboBox*, int> combos[] = {{Form1->ComboBox3, 136}, {Form1->ComboBox2, 62}, {Form1->ComboBox1, 56}};
  for (const auto& [combo, width] : combos) {
    ASSERT_EQ(combo->Width(), width);
    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
    const QRect room = combo->ItemRect();
    EXPECT_TRUE(combo->rect().contains(room)) << width;
    EXPECT_LT(room.right(), arrow.left()) << width;
    for (int i = 0; i < combo->ItemCount(); ++i) {
      const QString text = combo->itemText(i);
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
                           std::string name = Info.param.Locale;
                           return name == "C" ? std::string("English") : name.substr(0, 5);
                         });

}  // namespace
