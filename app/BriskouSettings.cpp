// The scan settings: the kinds to save, the loss reason, the file system and the cluster size.
#include "app/Briskou.h"

#include "engine/ScanSettings.h"
#include "platform/Application.h"
#include "source/FaceUnit.h"
#include "source/SourceReader.h"

// Changes just the one bit and leaves the other kinds as they were. It follows the box's present
// state instead of toggling, so a repeated call does no harm.
void TForm1::SetTypeBit(TCheckBox* Box, std::uint32_t Bit) {
  if (Box->Checked())
    TypeSelection |= Bit;
  else
    TypeSelection &= ~Bit;
}

void TForm1::chkAVIClick(TObject*) { SetTypeBit(chkAVI, tsAVI); }
void TForm1::chkASFClick(TObject*) { SetTypeBit(chkASF, tsASF); }
void TForm1::chkDATClick(TObject*) { SetTypeBit(chkDAT, tsDAT); }
void TForm1::chkMP4Click(TObject*) { SetTypeBit(chkMP4, tsMP4); }
void TForm1::chk3GPClick(TObject*) { SetTypeBit(chk3GP, ts3GP); }
void TForm1::chkMOVClick(TObject*) { SetTypeBit(chkMOV, tsMOV); }
void TForm1::chkWMVClick(TObject*) { SetTypeBit(chkWMV, tsWMV); }
void TForm1::chkMTSClick(TObject*) { SetTypeBit(chkMTS, tsMTS); }
void TForm1::chkTSClick(TObject*) { SetTypeBit(chkTS, tsTS); }
void TForm1::chkWAVClick(TObject*) { SetTypeBit(chkWAV, tsWAV); }
void TForm1::chkVOBClick(TObject*) { SetTypeBit(chkVOB, tsVOB); }
void TForm1::chkMPGClick(TObject*) { SetTypeBit(chkMPG, tsMPG); }

void TForm1::SelectClusterItem(std::int32_t SectorsPerCluster) {
  // Goes the opposite way to ComboBox1Click. Geometry.BytesPerSector must already belong to the
  // current source, because the same sector count means 4K at 512 bytes per sector but 8K at 1024.
  ComboBox1->SetItemIndex(ClusterItemIndex(SectorsPerCluster, Geometry.BytesPerSector));
}

void TForm1::ComboBox1Click(TObject* Sender) {
  // The run's own call (no sender) keeps a detected alignment; a user's choice does not.
  if (Sender) Geometry.ClusterAlignment = -1;
  ClusterItemSectors(ComboBox1->ItemIndex(), Geometry.BytesPerSector, Geometry.SectorsPerCluster);
}

void TForm1::ComboBox2Click(TObject*) {
  // An alignment found for the former file system says nothing about the newly chosen one.
  Geometry.ClusterAlignment = -1;
  DefaultSectorsPerCluster(ComboBox2->ItemIndex(), Geometry.BytesPerSector, Geometry.LastSector,
                           Geometry.SectorsPerCluster);
  // Shows the default just stored in Geometry, so the list and the scan agree.
  SelectClusterItem(static_cast<std::int32_t>(Geometry.SectorsPerCluster));
}

void TForm1::ComboBox3Click(TObject*) {
  if (ComboBox3->ItemIndex() != lrDeleted) {
    ComboBox2->SetEnabled(true);
    ComboBox1->SetEnabled(true);
    // Starts from the kind now in Geometry; the call below then replaces the cluster size with
    // that kind's default and drops the alignment.
    ComboBox2->SetItemIndex(Geometry.FileSystemKind);
    ComboBox2Click(nullptr);
  } else if (DetectedGeometry.FileSystemKind == fkOther) {
    // Nothing was detected to go back to.
    Application->MessageBox(LangText(70), LangText(17), MB_OK);
    ComboBox3->SetItemIndex(lrFormatted);
    // Calls itself once only: the index is no longer lrDeleted, so the first branch runs and
    // unlocks both lists.
    ComboBox3Click(nullptr);
  } else {
    // Copies everything back, discarding cluster size, kind and alignment set by hand, and must
    // precede SelectClusterItem, which reads Geometry.
    Geometry = DetectedGeometry;
    ComboBox2->SetEnabled(false);
    ComboBox1->SetEnabled(false);
    ComboBox2->SetItemIndex(Geometry.FileSystemKind);
    SelectClusterItem(static_cast<std::int32_t>(Geometry.SectorsPerCluster));
  }
}
