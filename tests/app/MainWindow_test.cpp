#include "app/Briskou.h"
#include "support/QtApp.h"
#include "support/ScriptedModal.h"

#include <gtest/gtest.h>

namespace {

struct MainWindow : ::testing::Test {
  void SetUp() override {
    TestApplication();
    Form1 = new TForm1();
  }
  void TearDown() override {
    delete Form1;
    Form1 = nullptr;
  }
};

TEST_F(MainWindow, StoredFormBeforeAnySourceIsOpen) {
  EXPECT_EQ(Form1->ClientWidth(), 870);
  EXPECT_EQ(Form1->ClientHeight(), 238);
  EXPECT_FALSE(Form1->GroupBox1->Visible());
  EXPECT_FALSE(Form1->Memo1->Enabled());
  EXPECT_FALSE(Form1->Button5->Enabled());
  EXPECT_TRUE(Form1->Button1->Enabled());
  EXPECT_EQ(Form1->ComboBox2->ItemCount(), 5);
  EXPECT_EQ(Form1->ComboBox2->ItemIndex(), -1);
  EXPECT_EQ(Form1->ComboBox1->Item(8), "128K");
  EXPECT_EQ(Form1->Button9->Caption(), ">|");
  EXPECT_TRUE(Form1->chkAVI->Checked());
  EXPECT_FALSE(Form1->chkWAV->Checked());
  EXPECT_EQ(Form1->StatusBar1->Top(), 238 - 22);
  EXPECT_EQ(Form1->StatusBar1->Width(), 870);
}

}  // namespace
