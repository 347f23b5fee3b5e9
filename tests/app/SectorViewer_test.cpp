/*
 * Exercises the main window's sector viewer over small images built in memory and written to a
 * temporary folder. Each test opens its image through the fixture, moves about with the form's
 * buttons, keys or the sector edit, then reads the result back from ViewSector, Edit1 and the
 * lines of Memo1. ViewSector is a global that carries over from one step to the next, so the order
 * of moves within a test matters. Most moves call the handlers directly, which run even when their
 * button is disabled.
 */
#include "app/SourceFixture.h"

#include <QKeyEvent>
#include <QScrollBar>

namespace {

// The first byte of each sector is its number.
std::vector<std::uint8_t> NumberedSectors(int Count) {
  // The number is stored in one byte, so sectors can be told apart only up to 255.
  std::vector<std::uint8_t> b(static_cast<std::size_t>(Count) * 512, 0);
  for (int s = 0; s < Count; ++s) b[static_cast<std::size_t>(s) * 512] = static_cast<std::uint8_t>(s);
  return b;
}

TEST_F(SourceWindow, DumpOfASectorLineByLine) {
  std::vector<std::uint8_t> bytes(1024, 0);
  const std::uint8_t first[32] = {0xEB, 0x52, 0x90, 0x4E, 0x54, 0x46, 0x53, 0x20, 0x20, 0x20, 0x20,
                                  0x00, 0x02, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8,
                                  0x00, 0x00, 0x3F, 0x00, 0xFF, 0x00, 0x3F, 0x00, 0x00, 0x00};
  std::memcpy(bytes.data(), first, sizeof first);
  // Values around the edges of printable ASCII: 7F, 80 and FF must show as dots, while 20, 7E and
  // 41 show as themselves.
  const std::uint8_t odd[6] = {0x7F, 0x80, 0xFF, 0x20, 0x7E, 0x41};
  std::memcpy(bytes.data() + 32, odd, sizeof odd);
  OpenImage(Dir.Write("dump.img", bytes));
  const TMemoLines& lines = Form1->Memo1->Lines;
  // 512 bytes at 32 a line give 16 lines, plus the header.
  ASSERT_EQ(lines.Count(), 17);
  EXPECT_EQ(lines[0],
            "     0 1  2 3  4 5  6 7  8 9  A B  C D  E F  0 1  2 3  4 5  6 7  8 9  A B  C D  E F  "
            "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(lines[1],
            "000: EB52 904E 5446 5320 2020 2000 0208 0000 0000 0000 00F8 0000 3F00 FF00 3F00 0000 "
            ".R.NTFS    .............?...?...");
  EXPECT_EQ(lines[2].substr(0, 20), "020: 7F80 FF20 7E41 ");
  // The text column starts at 85: 5 characters of offset, then 16 groups of 5. Its 32 characters
  // bring each line to 117.
  EXPECT_EQ(lines[2].substr(85, 6), "... ~A");
  EXPECT_EQ(lines[16].substr(0, 5), "1E0: ");
  for (int i = 0; i < lines.Count(); ++i) EXPECT_EQ(lines[i].size(), 117u) << "line " << i;
}

// A volume of 2048-byte sectors: each dump is 64 lines of 32 bytes under the header.
TEST_F(SourceWindow, DumpOfA2048ByteSector) {
  std::vector<std::uint8_t> bytes = ImageBytes(4 * 2048, TBoot::NTFS);
  // Offset 11 of the boot sector holds the bytes per sector; it must be set before the image is
  // written and opened.
  Put16(bytes, 11, 2048);
  OpenImage(Dir.Write("large.img", bytes));
  ASSERT_EQ(Geometry.BytesPerSector, 2048u);
  EXPECT_EQ(Geometry.LastSector, 3);
  // Sector 1 starts at byte 2048 here, so a viewer still stepping by 512 would show other bytes.
  Form1->Button4Click(nullptr);
  ASSERT_EQ(ViewSector, 1);
  const TMemoLines& lines = Form1->Memo1->Lines;
  ASSERT_EQ(lines.Count(), 65);
  const auto hexAt = [&](std::size_t At) {
    char text[5];
    std::snprintf(text, sizeof text, "%02X%02X", bytes[At], bytes[At + 1]);
    return std::string(text);
  };
  EXPECT_EQ(lines[1].substr(0, 9), "000: " + hexAt(2048));
  EXPECT_EQ(lines[64].substr(0, 9), "7E0: " + hexAt(2048 + 0x7E0));
  for (int i = 0; i < lines.Count(); ++i) EXPECT_EQ(lines[i].size(), 117u) << "line " << i;
}

TEST_F(SourceWindow, DumpLinesFitTheMemoWithoutScrollingSideways) {
  OpenImage(Dir.Write("wide.img", NumberedSectors(2)));
  Form1->SpeedButton1->Click();
  Form1->Show();
  // Lets the pending layout and resize events run, so the scroll range read next belongs to the
  // shown window.
  QApplication::processEvents();
  EXPECT_EQ(Form1->Memo1->horizontalScrollBar()->maximum(), 0);
  Form1->Hide();
}

TEST_F(SourceWindow, NavigationButtonsAndKeys) {
  OpenImage(Dir.Write("nav.img", NumberedSectors(20)));  // LastSector 19
  auto key = [](WORD Key) { Form1->Edit1KeyDown(nullptr, Key, 0); };
  // Skips the five characters of "000: " and takes the first byte in hex, which is the sector's
  // number.
  auto shown = [] { return Form1->Memo1->Lines[1].substr(5, 2); };
  EXPECT_FALSE(Form1->Button3->Enabled());
  EXPECT_TRUE(Form1->Button9->Enabled());

  key(VK_UP);  // nothing before sector 0
  EXPECT_EQ(ViewSector, 0);
  key(VK_PRIOR);
  EXPECT_EQ(ViewSector, 0);
  key(VK_DOWN);
  EXPECT_EQ(ViewSector, 1);
  EXPECT_EQ(shown(), "01");
  EXPECT_EQ(Form1->Edit1->Text(), "1");
  Form1->Button9Click(nullptr);
  EXPECT_EQ(ViewSector, 19);
  EXPECT_FALSE(Form1->Button4->Enabled());
  EXPECT_FALSE(Form1->Button9->Enabled());
  EXPECT_TRUE(Form1->Button8->Enabled());
  key(VK_NEXT);  // at the last sector: nothing
  key(VK_DOWN);
  EXPECT_EQ(ViewSector, 19);
  Form1->Button3Click(nullptr);
  EXPECT_EQ(ViewSector, 18);
  // A page is ten sectors: 16 + 10 would pass the end, so the move stops at 19. Likewise page up
  // from 4 stops at 0.
  Form1->Edit1->SetText("16");  // LastSector - 3
  char enter = '\r';
  Form1->Edit1KeyPress(nullptr, enter);
  EXPECT_EQ(ViewSector, 16);
  key(VK_NEXT);
  EXPECT_EQ(ViewSector, 19);
  Form1->Edit1->SetText("4");
  Form1->Button5Click(nullptr);
  key(VK_PRIOR);
  EXPECT_EQ(ViewSector, 0);
  EXPECT_EQ(shown(), "00");
  // Steps off sector 0 first, so that the jump back to it can be seen.
  Form1->Button4Click(nullptr);
  Form1->Button8Click(nullptr);
  EXPECT_EQ(ViewSector, 0);
  // The keys as the edit receives them.
  QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
  // sendEvent delivers before it returns, so ViewSector can be checked at once.
  QApplication::sendEvent(Form1->Edit1, &pageDown);
  EXPECT_EQ(ViewSector, 10);
  Form1->Edit1->SetText("12");
  QKeyEvent enterKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(Form1->Edit1, &enterKey);
  EXPECT_EQ(ViewSector, 12);
}

TEST_F(SourceWindow, GotoOutsideTheSourceIsRefused) {
  OpenImage(Dir.Write("goto.img", NumberedSectors(20)));
  // Starts from 7, so that bad text read as 0 would show up as a move.
  Form1->Edit1->SetText("7");
  Form1->Button5Click(nullptr);
  // 20 is one past the last sector, 19.
  for (const char* text : {"abc", "-5", "20", ""}) {
    ScriptedModal modal;
    Form1->Edit1->SetText(text);
    Form1->Button5Click(nullptr);
    EXPECT_EQ(MessageTexts(modal), std::vector<std::string>{T(19)}) << text;
    EXPECT_EQ(ViewSector, 7);
    EXPECT_EQ(Form1->Edit1->Text(), text);  // the typed text stays
  }
  // Zero itself is accepted, unlike the empty text.
  Form1->Edit1->SetText("0");
  Form1->Button5Click(nullptr);
  EXPECT_EQ(ViewSector, 0);
}

TEST_F(SourceWindow, UnreadableSectorKeepsThePreviousDump) {
  const std::string path = Dir.Write("bad.img", NumberedSectors(20));
  OpenImage(path);
  Form1->Edit1->SetText("3");
  Form1->Button5Click(nullptr);
  const std::string before = Form1->Memo1->Lines.Text();
  // The unreadable bytes begin at sector 4, the one the next step asks for. They are added only
  // after sector 3 has been shown.
  TestHooks::AddUnreadableRange(path, 4 * 512, 5 * 512);
  ScriptedModal modal;  // nothing is shown
  Form1->Button4Click(nullptr);
  EXPECT_EQ(ViewSector, 3);
  EXPECT_EQ(Form1->Edit1->Text(), "3");
  EXPECT_EQ(Form1->Memo1->Lines.Text(), before);
  EXPECT_EQ(modal.Count(), 0u);
}

TEST_F(SourceWindow, SectorZeroOfAOneSectorSourceLeavesNavigationOff) {
  OpenImage(Dir.Write("one.img", NumberedSectors(1)));
  // Sector 0 is both the first and the last, so there is nowhere to go in either direction.
  for (TButton* b : {Form1->Button3, Form1->Button4, Form1->Button8, Form1->Button9})
    EXPECT_FALSE(b->Enabled());
  // Nothing opened: the buttons and keys do nothing.
  Form1->Button2Click(nullptr);
  // A known start value: a key or button that still acted would move it or try to read a closed
  // source.
  ViewSector = 0;
  WORD down = VK_DOWN;
  Form1->Edit1KeyDown(nullptr, down, 0);
  Form1->Button9Click(nullptr);
  EXPECT_EQ(ViewSector, 0);
}

}  // namespace
