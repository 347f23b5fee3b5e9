/*
 * Drives the scan settings controls of the main window and checks what they write to the globals
 * TypeSelection and Geometry. The geometry tests put a made-up volume into Geometry, and into
 * DetectedGeometry where the loss reason matters, then act as the user with Choose and compare
 * both globals and controls. SetItemIndex, by contrast, moves a combo without running its handler.
 * The globals outlive a test, so the fixture sets them afresh before each one.
 */
#include "app/Briskou.h"
#include "engine/ScanSettings.h"
#include "source/FaceUnit.h"
#include "source/SourceReader.h"
#include "support/QtApp.h"
#include "support/ScriptedModal.h"
#include "support/Texts.h"

#include <gtest/gtest.h>

namespace {

struct Settings : ::testing::Test {
  void SetUp() override {
    TestApplication();
    // The texts must be in place before ApplyLanguage puts them on the form. A failed assertion
    // here ends SetUp, and the test body is skipped.
    ASSERT_TRUE(UseLanguage("zh_CN.UTF-8"));
    Form1 = new TForm1();
    Form1->ApplyLanguage();
    TypeSelection = 0xE7A0;
    Geometry = TVolumeGeometry{};
    DetectedGeometry = TVolumeGeometry{};
  }
  void TearDown() override {
    delete Form1;
    Form1 = nullptr;
    TypeSelection = 0xE7A0;
  }
  // LastSector counts from 0, so a volume of n sectors is passed as n - 1.
  static TVolumeGeometry Volume(std::uint32_t Bytes, std::int64_t LastSector, std::uint32_t Spc,
                                std::int32_t Alignment, TFileSystemKind Kind) {
    TVolumeGeometry g;
    g.BytesPerSector = Bytes;
    g.LastSector = LastSector;
    g.SectorsPerCluster = Spc;
    g.ClusterAlignment = Alignment;
    g.FileSystemKind = Kind;
    return g;
  }
};

TEST_F(Settings, CheckBoxesSetTheirBitsOnly) {
  TCheckBox* boxes[] = {Form1->chkAVI, Form1->chkASF, Form1->chkMP4, Form1->chk3GP, Form1->chkMOV, Form1->chkVOB,
                        Form1->chkMPG, Form1->chkWMV, Form1->chkMTS, Form1->chkTS,  Form1->chkDAT, Form1->chkWAV};
  std::uint32_t bits[] = {tsAVI, tsASF, tsMP4, ts3GP, tsMOV, tsVOB, tsMPG, tsWMV, tsMTS, tsTS, tsDAT, tsWAV};
  // Unchecking every box must empty the mask. From 0, each click can be compared with the whole
  // word, which also shows that no other bit moved.
  for (TCheckBox* box : boxes)
    if (box->Checked()) box->Click();
  EXPECT_EQ(TypeSelection, 0u);
  for (int i = 0; i < 12; ++i) {
    boxes[i]->Click();
    EXPECT_EQ(TypeSelection, bits[i]) << boxes[i]->Caption();
    boxes[i]->Click();
    EXPECT_EQ(TypeSelection, 0u);
  }
}

TEST_F(Settings, Fat32WorkedExample) {
  // 20,971,520 sectors of 512 bytes are 10 GiB, for which FAT32 gets 16 sectors, or 8K. The old
  // alignment of 0 does not survive the choice and becomes -1.
  Geometry = Volume(512, 20971519, 1, 0, fkFAT32);
  Form1->ComboBox2->Choose(fkFAT32);
  EXPECT_EQ(Geometry.SectorsPerCluster, 16u);
  EXPECT_EQ(Geometry.ClusterAlignment, -1);
  EXPECT_EQ(Form1->ComboBox1->Text(), "8K");
}

TEST_F(Settings, LargerVolumeThanTheTableKeepsItsClusterSize) {
  Geometry = Volume(512, 134217727, 64, 3, fkFAT32);  // 64 GiB
  Form1->ComboBox2->Choose(fkFAT32);
  // Still the 64 sectors set above: 64 * 512 bytes is the 32K shown.
  EXPECT_EQ(Geometry.SectorsPerCluster, 64u);
  EXPECT_EQ(Form1->ComboBox1->Text(), "32K");
}

TEST_F(Settings, ClusterSizeChoiceAndTheRunsOwnCall) {
  Geometry = Volume(512, 1000000, 8, 5, fkNTFS);
  // Item n stands for 0.5K doubled n times, so item 3 is 4K, or 8 sectors of 512 bytes, and item 8
  // below is 128K, or 256 sectors.
  Form1->ComboBox1->SetItemIndex(3);
  Form1->ApplyClusterSize();  // the run's call: no sender
  EXPECT_EQ(Geometry.SectorsPerCluster, 8u);
  EXPECT_EQ(Geometry.ClusterAlignment, 5);
  Form1->ComboBox1->Choose(3);  // the same item chosen by the user
  EXPECT_EQ(Geometry.ClusterAlignment, -1);
  Form1->ComboBox1->Choose(8);
  EXPECT_EQ(Geometry.SectorsPerCluster, 256u);
}

TEST_F(Settings, SectorsOf2048Bytes) {
  Geometry = Volume(2048, 16382, 4, 0, fkFAT);  // 16,383 sectors
  Form1->ComboBox2->Choose(fkFAT);
  // Cluster sizes become whole sectors by division: 512 / 2048 and 1024 / 2048 give 0, 4096 / 2048
  // gives 2. SelectClusterItem goes the other way, from 2 sectors back to 4K.
  EXPECT_EQ(Geometry.SectorsPerCluster, 0u);
  EXPECT_EQ(Form1->ComboBox1->Text(), "0.5K");
  Form1->ComboBox1->Choose(1);  // 1K
  EXPECT_EQ(Geometry.SectorsPerCluster, 0u);
  Form1->ComboBox1->Choose(3);  // 4K
  EXPECT_EQ(Geometry.SectorsPerCluster, 2u);
  Form1->SelectClusterItem(2);
  EXPECT_EQ(Form1->ComboBox1->Text(), "4K");
}

TEST_F(Settings, SelectClusterItemOfNoSizeChoosesTheFirst) {
  Geometry = Volume(512, 100, 1, 0, fkOther);
  // 3 sectors are 1.5K, which lies between the items 1K and 2K and matches neither.
  Form1->SelectClusterItem(3);
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 0);
}

TEST_F(Settings, DeletedBringsTheDetectedGeometryBack) {
  DetectedGeometry = Volume(512, 20971519, 8, 3, fkNTFS);
  // Differs from the detected volume in kind, cluster size and alignment, so each value checked
  // below must have been copied back.
  Geometry = Volume(512, 20971519, 64, -1, fkFAT32);
  Form1->ComboBox3->Choose(lrDeleted);
  EXPECT_EQ(Geometry.SectorsPerCluster, 8u);
  EXPECT_EQ(Geometry.ClusterAlignment, 3);
  EXPECT_EQ(Geometry.FileSystemKind, fkNTFS);
  EXPECT_EQ(Form1->ComboBox2->ItemIndex(), fkNTFS);
  EXPECT_EQ(Form1->ComboBox1->Text(), "4K");
  EXPECT_FALSE(Form1->ComboBox1->Enabled());
  EXPECT_FALSE(Form1->ComboBox2->Enabled());

  Form1->ComboBox3->Choose(lrFormatted);  // enabled again, with the kind's default
  EXPECT_TRUE(Form1->ComboBox1->Enabled());
  EXPECT_TRUE(Form1->ComboBox2->Enabled());
  EXPECT_EQ(Geometry.ClusterAlignment, -1);
  EXPECT_EQ(Geometry.SectorsPerCluster, 8u);
}

TEST_F(Settings, DeletedWithoutADetectedFileSystemIsRefused) {
  DetectedGeometry = Volume(512, 99999, 1, -1, fkOther);
  Geometry = DetectedGeometry;
  ScriptedModal modal;
  Form1->ComboBox3->SetItemIndex(lrDeleted);  // from code: no handler, no box
  EXPECT_EQ(modal.Count(), 0u);
  Form1->ComboBox3->Choose(lrDeleted);
  ASSERT_EQ(modal.Count(), 1u);
  EXPECT_EQ(modal.Last()->Kind, TModalKind::MessageBox);
  EXPECT_EQ(modal.Last()->Text, "未知分区类型, 不支持该选项!");
  EXPECT_EQ(modal.Last()->Caption, "错误");
  EXPECT_EQ(modal.Last()->Buttons, MB_OK);
  // The refusal also moves the combo back, so that it does not show a choice that was not applied.
  EXPECT_EQ(Form1->ComboBox3->ItemIndex(), lrFormatted);
  EXPECT_TRUE(Form1->ComboBox2->Enabled());
  EXPECT_EQ(Form1->ComboBox2->ItemIndex(), fkOther);
  EXPECT_EQ(Geometry.SectorsPerCluster, 1u);
}

}  // namespace
