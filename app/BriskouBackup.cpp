// The backup of a sector range of the source into a raw image file.
#include "app/Briskou.h"
#include "app/SourceTools.h"
#include "engine/RunFlags.h"
#include "engine/RunUi.h"
#include "platform/Application.h"
#include "platform/Drives.h"
#include "source/FaceUnit.h"
#include "source/NTFStream.h"
#include "source/SEShare.h"
#include "source/SourceReader.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr std::int32_t BackupBufferSize = 65536;
std::uint8_t BackupBuffer[BackupBufferSize];

void ShowPrompt(int TextNumber) { Application->MessageBox(LangText(TextNumber), LangText(45), MB_OK); }

// One sector read on its own into BackupBuffer; false (and zeros) when it cannot be read whole.
bool ReadOneSector(std::int64_t Sector, std::uint32_t Size) {
  DWORD read = 0;
  if (SeekSource(SourceHandle, FILE_BEGIN, Sector * static_cast<std::int64_t>(Size)) != -1 &&
      ReadFile(SourceHandle, BackupBuffer, Size, &read, nullptr) && read == Size)
    return true;
  std::memset(BackupBuffer, 0, Size);
  return false;
}

bool WriteAll(TNewFileStream& Image, std::int32_t Count) { return Image.Write(BackupBuffer, Count) == Count; }

}  // namespace

void TForm1::Button11Click(TObject*) {
  if (SourceHandle == INVALID_HANDLE_VALUE) return;
  RangeStart = TextToInt64(Edit3->Text(), -1);
  RangeEnd = TextToInt64(Edit4->Text(), -1);
  if (RangeStart < 0 || RangeStart > RangeEnd || RangeEnd > Geometry.LastSector) {
    ShowErrorBox(35);
    return;
  }
  if (!svDlg->Execute()) return;
  const std::string fileName = svDlg->FileName;
  // Also an image source below a file system mounted over it (through a loop device).
  if (PathOnSourceDevice(fileName, SourceDrive) ||
      SourceOverlap(fileName, SourceHandle) == TSourceOverlap::OnSource) {
    ShowErrorBox(36);
    return;
  }

  Hide();
  TProgressView& progress = Form3View();
  progress.SetFontName(LanguageFont ? LanguageFont : "");
  progress.SetCaption(LangText(37));
  progress.SetLabel(4, LangText(77) + SourceName);
  progress.SetLabel(1, LangText(38));
  progress.SetLabel(2, LangText(39));
  progress.SetLabel(3, "");
  progress.SetButtonCaption(1, LangText(55));
  progress.Show();

  const std::uint32_t sectorSize = Geometry.BytesPerSector;
  const std::int64_t total = RangeEnd - RangeStart + 1;
  bool created = false;
  bool writeFailed = false;
  std::int64_t errors = 0;
  {
    std::unique_ptr<TNewFileStream> image;
    // The stream refuses the open source under any name (creating it would empty the source), so
    // such a target fails its sizing here like any file that cannot be made.
    try {
      image = std::make_unique<TNewFileStream>(fileName, fmCreate);
      Application->ProcessMessages();
      image->SetSize64(total * static_cast<std::int64_t>(sectorSize));
      image->SetPosition64(0);
      created = true;
    } catch (const Exception&) {
    }
    if (!created) {
      ShowErrorBox(40);
    } else {
      CancelFlag = 0;
      std::int64_t p = RangeStart;
      const std::int64_t perStep = BackupBufferSize / static_cast<std::int64_t>(sectorSize);
      while (CancelFlag == 0 && p <= RangeEnd && !writeFailed) {
        progress.SetLabel(1, LangText(41) + std::to_string(p));
        progress.SetLabel(2, LangText(42) + FormatPercent(p - RangeStart, total));
        progress.SetLabel(3, errors > 0 ? LangText(43) + std::to_string(errors) : std::string());
        Application->ProcessMessages();
        const std::int64_t n = std::min(RangeEnd - p + 1, perStep);
        const auto bytes = static_cast<std::int32_t>(n * sectorSize);
        if (ReadWindowed(BackupBuffer, bytes, p * static_cast<std::int64_t>(sectorSize)) == 0) {
          writeFailed = !WriteAll(*image, bytes);
          p += n;
          continue;
        }
        // The step again sector by sector: what cannot be read becomes zeros, in its own place.
        for (std::int64_t k = 0; k < n && !writeFailed; ++k, ++p) {
          if (!ReadOneSector(p, sectorSize)) ++errors;
          writeFailed = !WriteAll(*image, static_cast<std::int32_t>(sectorSize));
        }
      }
      // Finished only once the image is on the target's storage.
      if (!writeFailed && CancelFlag == 0) writeFailed = !image->Flush();
      if (!image->Close() && CancelFlag == 0) writeFailed = true;
    }
  }  // the image is closed here

  if (created) {
    if (writeFailed || CancelFlag != 0) {
      // An image that could not be written whole is as unfinished as a cancelled one.
      if (writeFailed) ShowErrorBox(40);
      if (Application->MessageBox(LangText(44), LangText(45), MB_YESNO) == IDYES) DeleteFileA(fileName);
    } else if (errors > 0) {
      ShowPrompt(46);
    } else {
      ShowPrompt(47);
    }
  }
  CancelFlag = 1;
  progress.Close();
  Show();
}
