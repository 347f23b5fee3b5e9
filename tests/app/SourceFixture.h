// The main window over image files the test makes, with numbered stand-in texts ("T16" is text 16)
// so that every message can be told apart.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/Briskou.h"
#include "engine/ScanSettings.h"
#include "engine/Unit3.h"
#include "platform/Files.h"
#include "source/FaceUnit.h"
#include "source/SourceReader.h"
#include "support/QtApp.h"
#include "support/ScriptedModal.h"
#include "support/TempDir.h"

inline void UseNumberedTexts() {
  static std::array<std::string, LanguageTextCount> texts;
  static std::array<const char*, LanguageTextCount> table;
  for (int i = 0; i < LanguageTextCount; ++i) {
    texts[i] = "T" + std::to_string(i) + ":";
    table[i] = texts[i].c_str();
  }
  LanguageRecord = table.data();
  LanguageFont = "Sans";
}

inline std::string T(int N) { return "T" + std::to_string(N) + ":"; }

enum class TBoot { None, FAT16, FAT32, NTFS, ExFAT };

inline void Put16(std::vector<std::uint8_t>& B, std::size_t At, std::uint16_t V) {
  B[At] = static_cast<std::uint8_t>(V);
  B[At + 1] = static_cast<std::uint8_t>(V >> 8);
}
inline void Put32(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) B[At + i] = static_cast<std::uint8_t>(V >> (8 * i));
}
inline void PutText(std::vector<std::uint8_t>& B, std::size_t At, const char* Text) {
  std::memcpy(B.data() + At, Text, std::strlen(Text));
}

// Sectors whose bytes tell where they are, with a boot sector of the kind asked for in front.
inline std::vector<std::uint8_t> ImageBytes(std::size_t Size, TBoot Boot = TBoot::None) {
  std::vector<std::uint8_t> b(Size);
  for (std::size_t i = 0; i < Size; ++i) b[i] = static_cast<std::uint8_t>((i / 512) * 7 + i % 251);
  if (Boot == TBoot::None || Size < 512) return b;
  std::memset(b.data(), 0, 512);
  Put16(b, 510, 0xAA55);
  switch (Boot) {
    case TBoot::FAT16:
      Put16(b, 11, 512), b[13] = 4, Put16(b, 14, 1), b[16] = 2, Put16(b, 17, 512), Put16(b, 22, 245);
      PutText(b, 54, "FAT16   ");
      break;
    case TBoot::FAT32:
      Put16(b, 11, 512), b[13] = 8, Put16(b, 14, 32), b[16] = 2, Put32(b, 36, 1000);
      PutText(b, 82, "FAT32   ");
      break;
    case TBoot::NTFS:
      PutText(b, 3, "NTFS    "), Put16(b, 11, 512), b[13] = 8;
      break;
    case TBoot::ExFAT:
      PutText(b, 3, "EXFAT   "), b[108] = 9, b[109] = 3, Put32(b, 88, 1024);  // inside a 1 MiB image
      break;
    case TBoot::None: break;
  }
  return b;
}

class SourceWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    UseNumberedTexts();
    Form1 = new TForm1();
    Form1->ApplyLanguage();  // the loss reasons are items only after it
    Form3 = new TForm3();
  }
  void TearDown() override {
    Form1->Button2Click(nullptr);
    TestHooks::ClearUnreadableRanges();
    TestHooks::ClearWriteLimit();
    delete Form3;
    Form3 = nullptr;
    delete Form1;
    Form1 = nullptr;
  }

  // Open IMG file with the dialog answering Path.
  void OpenImage(const std::string& Path) {
    ScriptedModal modal;
    modal.Answer(IDOK, Path);
    Form1->Button10Click(nullptr);
    Boxes = MessageTexts(modal);
  }

  static std::vector<std::string> MessageTexts(const ScriptedModal& Modal) {
    std::vector<std::string> texts;
    for (const TModalRequest& r : Modal.Requests())
      if (r.Kind == TModalKind::MessageBox) texts.push_back(r.Text);
    return texts;
  }

  TempDir Dir;
  std::vector<std::string> Boxes;  // message boxes of the last OpenImage
};
