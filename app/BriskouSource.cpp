// Opening and closing a source, the hex viewer and the folder picker.
#include "app/Briskou.h"
#include "app/SourceTools.h"
#include "app/StdDirDlg.h"
#include "engine/ScanSettings.h"
#include "platform/Application.h"
#include "platform/Drives.h"
#include "platform/Files.h"
#include "source/FaceUnit.h"
#include "source/SourceReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>

// Changes only after ShowSector has read a sector, so the step buttons always count from what is
// on display.
std::int64_t ViewSector = 0;

namespace {

// The viewer and the scan hold one sector of at most this size.
constexpr std::uint32_t MaxSectorSize = 2048;

constexpr std::string_view DumpHeader =
    "     0 1  2 3  4 5  6 7  8 9  A B  C D  E F  0 1  2 3  4 5  6 7  8 9  A B  C D  E F  "
    "0123456789ABCDEF0123456789ABCDEF";
// 5 characters of offset, 16 pairs of 5 and 32 text characters make 117, the width of each row
// ShowSector builds.
static_assert(DumpHeader.size() == 117);

// Each accepted size is a multiple of 32, so the dump has no partial row, and none exceeds
// MaxSectorSize. A size of 4096 is refused.
bool UsableSectorSize(std::uint32_t Size) { return Size == 512 || Size == 1024 || Size == 2048; }

bool SourceOpen() { return SourceHandle != INVALID_HANDLE_VALUE; }

// The geometry of a freshly opened source and the window's state for it.
void EstablishSource(TForm1& Form, std::int64_t Length, std::uint32_t FallbackSectorSize) {
  // A boot sector whose sector size the readers cannot use counts as not recognised.
  if (DetectFileSystem(SourceHandle, Length) && UsableSectorSize(DetectedGeometry.BytesPerSector)) {
    Form.ComboBox3->SetItemIndex(lrDeleted);
    Form.ComboBox2->SetEnabled(false);
    Form.ComboBox1->SetEnabled(false);
  } else {
    Form.ComboBox3->SetItemIndex(lrRepartitioned);
    // The loss reason now shown lets the user set both, as choosing it by hand does.
    Form.ComboBox2->SetEnabled(true);
    Form.ComboBox1->SetEnabled(true);
    DetectedGeometry.FileSystemKind = fkOther;
    DetectedGeometry.BytesPerSector = UsableSectorSize(FallbackSectorSize) ? FallbackSectorSize : 512;
    DetectedGeometry.SectorsPerCluster = 1;
    DetectedGeometry.ClusterAlignment = -1;
  }
  // A partial last sector is never addressed.
  DetectedGeometry.LastSector = Length / static_cast<std::int64_t>(DetectedGeometry.BytesPerSector) - 1;
  Geometry = DetectedGeometry;
  Form.ComboBox2->SetItemIndex(Geometry.FileSystemKind <= fkExFAT ? Geometry.FileSystemKind : fkOther);
  Form.SelectClusterItem(static_cast<std::int32_t>(Geometry.SectorsPerCluster));
  Form.Edit3->SetText("0");
  Form.Edit4->SetText(std::to_string(Geometry.LastSector));
  Form.StatusBar1->SetPanelText(1, LangText(18) + std::to_string(Geometry.LastSector + 1));
  Form.ShowSector(0);
}

// The counterpart of Button2Click. It locks the controls that open a source, so the user has to
// close this one first; the step buttons are left as ShowSector set them.
void ShowSourceOpen(TForm1& Form, const std::string& Name) {
  Form.Memo1->SetEnabled(true);
  Form.Edit1->SetEnabled(true);
  Form.Button5->SetEnabled(true);
  Form.GroupBox1->SetVisible(true);
  Form.DriveComboBox1->SetEnabled(false);
  Form.Button1->SetEnabled(false);
  Form.Button10->SetEnabled(false);
  Form.Label16->SetCaption(LangText(84) + Name);
}

// Asks for read access only, and the share flags let other programs go on reading, writing or
// deleting what is opened.
THandle OpenSourceReadOnly(const std::string& Path) {
  return CreateFileA(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, 0, 0);
}

}  // namespace

// Accepts leading blanks and one plus sign, then demands that the rest be a decimal number to the
// very end. " 12" and "+12" give 12, while "12 ", "12a", an empty text and a number too large for
// 64 bits give Default.
std::int64_t TextToInt64(const std::string& Text, std::int64_t Default) {
  std::size_t begin = 0;
  while (begin < Text.size() && (Text[begin] == ' ' || Text[begin] == '\t')) ++begin;
  const char* first = Text.data() + begin;
  const char* last = Text.data() + Text.size();
  // from_chars understands a minus sign but not a plus, so the plus is stepped over here.
  if (first != last && *first == '+') ++first;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last && first != last ? value : Default;
}

void ShowErrorBox(int TextNumber) { Application->MessageBox(LangText(TextNumber), LangText(17), MB_OK); }

void TForm1::CreateSourceParts() {
  SDirDlg1 = new TSDirDlg(nullptr);
  SDirDlg1->Caption = "恢复文件保存到";
}

void TForm1::DestroySourceParts() {
  delete SDirDlg1;
  SDirDlg1 = nullptr;
}

void TForm1::Button1Click(TObject*) {
  // Closing first keeps the previous handle from being lost when SourceHandle is overwritten, and
  // leaves the window in its closed state if opening fails.
  Button2Click(nullptr);
  const std::string device = DriveComboBox1->DevicePath();
  SourceDrive = DriveIdentity(device);
  SourceHandle = OpenSourceReadOnly(device);
  if (!SourceOpen()) {
    ShowErrorBox(16);
    return;
  }
  // Must come before anything is read from the new handle, or data held from the previous source
  // could be taken for this one's.
  EmptyReadWindow();
  GET_LENGTH_INFORMATION length{};
  DWORD returned = 0;
  // The disk length request fills the structure with the size in bytes, from which EstablishSource
  // derives the last sector.
  if (!DeviceIoControl(SourceHandle, MakeCtlCode(7, 0x17, 0, 1), nullptr, 0, &length, sizeof length,
                       &returned, nullptr)) {
    ShowErrorBox(63);
    // The handle is already open here, so this failure has to close it, unlike the one above.
    Button2Click(nullptr);
    return;
  }
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  // Of the four results only the sector size is used, and only when detection yields no usable
  // one.
  if (!GetDiskFreeSpaceA(device, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
    bytesPerSector = 512;
  EstablishSource(*this, length.Length, bytesPerSector);
  SourceName = DriveComboBox1->Text();
  ShowSourceOpen(*this, SourceName);
}

void TForm1::Button10Click(TObject*) {
  Button2Click(nullptr);
  if (!OPD->Execute()) return;
  std::error_code ec;
  // The full path keeps SourceName meaningful if the working directory changes. If it cannot be
  // formed, the name is used as chosen.
  const std::filesystem::path full = std::filesystem::absolute(OPD->FileName, ec);
  const std::string fileName = ec ? OPD->FileName : full.lexically_normal().string();
  SourceDrive = ImageSourceDrive;
  SourceHandle = OpenSourceReadOnly(fileName);
  if (!SourceOpen()) {
    ShowErrorBox(48);
    return;
  }
  // A device node chosen as an image is still that device: keep its identity for the drive tests.
  SourceDrive = DriveIdentity(fileName);
  EmptyReadWindow();
  // An image's length is found by seeking to its end. That leaves the position there, which does
  // not disturb ShowSector, since it seeks from the beginning. A failed seek counts as length
  // zero.
  const std::int64_t length = SeekSource(SourceHandle, FILE_END, 0);
  EstablishSource(*this, length < 0 ? 0 : length, 512);
  SourceName = fileName;
  // The label shows the bare file name, whereas SourceName keeps the path.
  ShowSourceOpen(*this, std::filesystem::path(fileName).filename().string());
}

// May be called in any state: before opening, after a failed opening and when the window closes.
// Only the handle depends on a source being open; the controls are reset regardless.
void TForm1::Button2Click(TObject*) {
  if (SourceOpen()) {
    SourceDrive = 0;
    CloseHandle(SourceHandle);
    SourceHandle = INVALID_HANDLE_VALUE;
  }
  Memo1->Clear();
  for (TButton* b : {Button3, Button4, Button8, Button9, Button5}) b->SetEnabled(false);
  Memo1->SetEnabled(false);
  Edit1->SetEnabled(false);
  GroupBox1->SetVisible(false);
  DriveComboBox1->SetEnabled(true);
  Button1->SetEnabled(true);
  Button10->SetEnabled(true);
  Label16->SetCaption("");
}

// Reads sector N and makes it the current one. On false the display, ViewSector and the buttons
// stay untouched. N is not checked against LastSector here; that is up to the callers.
bool TForm1::ShowSector(std::int64_t N) {
  const std::uint32_t size = Geometry.BytesPerSector;
  // The size is also the number of bytes read into the fixed array below, so a larger one must
  // stop here.
  if (size == 0 || size > MaxSectorSize) return false;
  if (SeekSource(SourceHandle, FILE_BEGIN, N * static_cast<std::int64_t>(size)) == -1) return false;
  // Bytes a short read does not deliver show as zeros.
  std::array<std::uint8_t, MaxSectorSize> sector{};
  DWORD read = 0;
  if (!ReadFile(SourceHandle, sector.data(), size, &read, nullptr)) return false;

  // There is no return between this and EndUpdate, so the two stay paired.
  Memo1->Lines.BeginUpdate();
  Memo1->Lines.Clear();
  Memo1->Lines.Add(std::string(DumpHeader));
  for (std::uint32_t at = 0; at < size; at += 32) {
    char line[DumpHeader.size() + 8];
    // Three hex digits suffice: the last row of a 2048-byte sector starts at 2016, which is 7E0.
    int pos = std::snprintf(line, sizeof line, "%03X: ", at);
    for (int pair = 0; pair < 16; ++pair)
      pos += std::snprintf(line + pos, sizeof line - pos, "%02X%02X ", sector[at + 2 * pair],
                           sector[at + 2 * pair + 1]);
    for (int k = 0; k < 32; ++k) {
      const std::uint8_t b = sector[at + k];
      // Bytes outside printable ASCII become dots. No terminating zero is written after them,
      // which is why the string below is built with an explicit length.
      line[pos++] = b >= 32 && b <= 126 ? static_cast<char>(b) : '.';
    }
    Memo1->Lines.Add(std::string(line, static_cast<std::size_t>(pos)));
  }
  Memo1->Lines.EndUpdate();

  ViewSector = N;
  Edit1->SetText(std::to_string(N));
  Button3->SetEnabled(N > 0);
  Button4->SetEnabled(N < Geometry.LastSector);
  Button8->SetEnabled(Button3->Enabled());
  Button9->SetEnabled(Button4->Enabled());
  return true;
}

void TForm1::Button8Click(TObject*) {
  if (SourceOpen()) ShowSector(0);
}

void TForm1::Button3Click(TObject*) {
  // The sector test repeats what the disabled button already ensures, because the arrow keys call
  // this handler directly.
  if (SourceOpen() && ViewSector > 0) ShowSector(ViewSector - 1);
}

void TForm1::Button4Click(TObject*) {
  if (SourceOpen() && ViewSector < Geometry.LastSector) ShowSector(ViewSector + 1);
}

void TForm1::Button9Click(TObject*) {
  if (SourceOpen()) ShowSector(Geometry.LastSector);
}

void TForm1::Button5Click(TObject*) {
  if (!SourceOpen()) return;
  // With -1 as the default, "abc" and "-5" fail the same test and bring up the same message.
  const std::int64_t n = TextToInt64(Edit1->Text(), -1);
  if (n >= 0 && n <= Geometry.LastSector)
    ShowSector(n);
  else
    ShowErrorBox(19);
}

void TForm1::Edit1KeyPress(TObject* Sender, char& Key) {
  if (Key == '\r') Button5Click(Sender);
}

void TForm1::Edit1KeyDown(TObject* Sender, WORD& Key, TShiftState) {
  switch (Key) {
    case VK_UP: Button3Click(Sender); break;
    case VK_DOWN: Button4Click(Sender); break;
    case VK_NEXT:
      if (SourceOpen() && ViewSector < Geometry.LastSector)
        ShowSector(std::min(ViewSector + 10, Geometry.LastSector));
      break;
    case VK_PRIOR:
      // From sector 5 this goes to 0. The explicit type is needed because a plain 0 is an int and
      // would not match the 64-bit difference.
      if (SourceOpen() && ViewSector > 0) ShowSector(std::max<std::int64_t>(ViewSector - 10, 0));
      break;
    default: break;
  }
}

void TForm1::Button6Click(TObject*) {
  // The edit holds UTF-8 and the picker wide text, hence the conversion each way. Cancelling
  // leaves the edit as it was.
  SDirDlg1->Directory = Utf8ToWide(Edit2->Text());
  if (SDirDlg1->Execute()) Edit2->SetText(WideToUtf8(SDirDlg1->Directory));
}
