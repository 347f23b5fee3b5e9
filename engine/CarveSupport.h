// The carve skeleton that every carver and walker shares: the used-sector map's bits, the claim
// list, the next free sector, the loaders, the progress label, the valid end, the roll-back and
// the cluster completion, the output name and the saving of a memory stream.
//
// A format's routine holds only its format's rules. It makes one TCarve on the stack and leaves
// it to the destructor to finish: whatever way the routine returns (or an exception leaves it),
// the final step runs: the output is closed; unless ValidEnd succeeded every claimed sector is
// given back and the output file the carve created is deleted; after a successful ValidEnd the
// rest of the last cluster is marked.
//
// An output is made under the first free name formed from its own and never replaces, follows
// or deletes a file the carve did not make. One that cannot be created, written, cut to length,
// flushed to its storage or closed is asked about as SaveStreamToFile asks, at the step that
// failed: Retry makes it again and writes what the carve holds from its start, and the carve goes
// on; Abort (which also stops the run) and Ignore give it up: every later step fails, and the
// final step keeps the part written, uncounted, with the sectors held for it.
//
// A carver in save mode, sector by sector (CarveRiff is the model):
//
//   void CarveXyz(const std::string& Folder, const std::string& Extension, std::int64_t Offset) {
//     TCarve Carve(Offset, Folder, Extension);
//     if (!Carve.Begin()) return;                                   // start sector taken
//     if (Carve.SaveMode() && !Carve.CreateOutputFile()) return;    // nothing claimed yet
//     if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;  // rolls back
//     ... test the first sector in Carve.Buffer, fail with a plain return (rolls back) ...
//     std::int64_t S;
//     while (more to take && Carve.ClaimNextFree(S)) {
//       if (Carve.SaveMode() && (!Carve.ReadSector(S) || !Carve.AppendSector())) break;
//       Carve.CountProgress(claimed length);
//     }
//     Carve.ValidEnd(Length, TCut::WhenLonger);
//   }
//
// A carver that parses headers beyond the first sector uses the loaders: UseMemoryStream() in
// claim-only mode (or CreateOutputFile() in save mode), LoadUpTo(Target) to hold the file up to
// a position, ReadHeld() to read header bytes back, ClaimRecordUnread() for long records, and
// MemoryWindow() after each record to keep the held bytes small; ValidEnd(L, TCut::Always, true)
// releases the tail. A carver that saves its memory stream at the end (the transport streams)
// calls UseMemoryStream() in save mode: ValidEnd then saves it through SaveStreamToFile, and
// DropHeld() serves a window rule of its own. Walkers are claim-only carves: TCarve Carve(Offset).
// A format whose held positions are 32-bit uses LoadUpTo32; the walkers that want a
// TStrMemoryStream pass it to UseMemoryStream(&Stream).
//
// Every read of the source is one sector through ReadWindowed (or, when the window cannot be
// filled, one direct read of that sector). Fields are read with source/ByteFields.h; sizes read
// from the file must be bounds-checked by the format before they become lengths; the skeleton
// never addresses outside the map, its buffers or the held bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "source/SourceReader.h"

class TNewFileStream;

// The used-sector map's bits. Sectors outside the map count as marked, so no carve runs there,
// and marking them does nothing.
void MarkSector(std::int64_t Sector);
void UnmarkSector(std::int64_t Sector);
std::uint32_t SectorMarked(std::int64_t Sector);

// The start test that every carver and walker begins with: the sector of Offset is taken already,
// so the carve returns at once.
bool StartSectorTaken(std::int64_t Offset);

// Count letters A..Z: the base-26 digits of Value mod 26^Count, most significant first.
void SectorLetters(int Count, std::string& Text, std::int64_t Value);

// Makes a new file under FileName or, when that name is taken by anything (a file, a folder, a
// link, even one that leads nowhere), under the first free one of its stem + "_1" + its extension,
// "_2", ...: nothing that exists is opened, followed or replaced. FileName becomes the name made;
// null when no file could be made.
std::unique_ptr<TNewFileStream> CreateUnderFreeName(std::wstring& FileName);

// Writes the whole stream into a new file (FileName or the first free name formed from it),
// flushed to its storage and closed, asking Abort, Retry or Ignore when any of it fails (Abort
// also stops the run). True when the file was saved whole; a file given up stays as far as it
// was written, and a retry makes the file of the failed attempt again. The stream's position is
// kept.
bool SaveStreamToFile(TMemoryStream& Stream, const std::wstring& FileName);

// Sectors per cluster of Geometry, 0 counting as 1.
std::int64_t EffectiveSectorsPerCluster();

// The output file's cut to the valid end's length.
enum class TCut : std::uint8_t {
  Always,      // the file's size is set to the length
  WhenLonger,  // only a file longer than the length is cut
};

class TCarve {
 public:
  // Save mode when Extension is not empty (Folder ends with a separator); claim-only mode when
  // both are empty. BufferSize: bytes of the zero-filled sector buffer (at least one sector).
  explicit TCarve(std::int64_t Offset, std::string Folder = {}, std::string Extension = {},
                  std::int32_t BufferSize = 0);
  ~TCarve();
  TCarve(const TCarve&) = delete;
  TCarve& operator=(const TCarve&) = delete;

  // The start test: false when the start sector is marked already (the carve must return; the
  // final step does not run). True allocates Buffer and arms the final step.
  bool Begin();

  bool SaveMode() const { return !FExtension.empty(); }
  // Sets the mode after the start sector was read, for a format whose first bytes decide it;
  // only before an output exists (ignored afterwards).
  void ChooseMode(std::string Folder, std::string Extension);
  // Folder + SectorLetters(8, Offset div 512) + Extension.
  std::wstring OutputName() const;
  // The name of the output file this carve made (the first free name formed from OutputName(),
  // when that is taken), OutputName() before it made one.
  std::wstring FileName() const { return FFileCreated ? FFileName : OutputName(); }

  // Save mode: creates the output file (file mode) under a free name. False when it cannot be
  // created and the user gave it up.
  bool CreateOutputFile();
  // Holds the file's bytes in a memory stream (memory mode): the carve's own, or External (which
  // it does not free). In save mode the valid end saves it through SaveStreamToFile.
  void UseMemoryStream(TMemoryStream* External = nullptr);
  // The output file; appended sectors reach it in runs, so call FlushOutput() before using it
  // directly (ReadHeld and ValidEnd flush by themselves).
  TNewFileStream* OutputFile() const { return FFile.get(); }
  bool FlushOutput();
  TMemoryStream* Memory() const { return FMemory; }

  // Claims the start sector and reads it into Buffer; false on a short read. P moves past it.
  bool ClaimStartSector();
  // Writes the start sector at the start of the output (when there is one); loaded length := one
  // sector. False when the write failed.
  bool HoldStartSector();

  // Appends S to the claim list and marks it.
  void Claim(std::int64_t Sector);
  // The next free sector at or after P (P moves over marked ones); false past RangeEnd.
  bool NextFreeSector(std::int64_t& Sector);
  // The next free sector, claimed; P moves past it. False past RangeEnd.
  bool ClaimNextFree(std::int64_t& Sector);
  // Reads one sector into Dest (Buffer when null), directly when the window cannot deliver it;
  // false on a short read.
  bool ReadSector(std::int64_t Sector, std::uint8_t* Dest = nullptr);
  // Appends one sector (Buffer when null) to the held bytes at the loaded length; the loaded
  // length grows by a sector. Without an output only the length grows. False when the output was
  // given up.
  bool AppendSector(const std::uint8_t* Data = nullptr);

  // The nested loader: while the loaded length is below Target, claim, read and append the next
  // free sector, with the progress label every 200 sectors. False past RangeEnd, on a short read
  // or when the output was given up. File mode or memory mode follows the output. The 32-bit
  // form is the loaders of formats whose held positions are 32-bit signed.
  bool LoadUpTo(std::int64_t Target);
  bool LoadUpTo32(std::int32_t Target) { return LoadUpTo(static_cast<std::int64_t>(Target)); }

  // Unread claims for a record of Length bytes at held position Position: claims, without
  // reading them, the next free sectors that lie beyond the held bytes and wholly inside the
  // record, keeping the tail the format still reads: the record's last one to two sectors counted
  // from Position, and at least Tail bytes beyond the held ones. Length shrinks by a sector for
  // each claim, so Position + Length stays the record's end in the held bytes even when a header
  // straddling a sector end left part of the record held. A record held whole claims nothing.
  // False when the next free sector lies past RangeEnd (Length keeps the claims made).
  bool ClaimRecordUnread(std::int64_t Position, std::int64_t& Length, std::int64_t Tail = 0);

  // Reads Count held bytes at Position (from the output file or the memory stream); false when
  // they are not all held.
  bool ReadHeld(std::int64_t Position, void* Dest, std::int32_t Count);
  // Count held bytes at Position where the memory stream holds them, for a format that reads a
  // few bytes at every step; null when they are not all held there (or the output is a file).
  // Valid until the held bytes next grow or drop.
  const std::uint8_t* HeldBytes(std::int64_t Position, std::int32_t Count) const {
    if (FFile || !FMemory || Position < 0 || Count < 0 || Position + Count > Loaded ||
        Position + Count > FMemory->Size())
      return nullptr;
    return FMemory->Memory() + Position;
  }

  // Takes a record of Size bytes at ParsePosition in the held bytes: in claim-only mode the
  // sectors wholly inside it beyond the held bytes are claimed unread (keeping Tail, as
  // ClaimRecordUnread), the rest is loaded; then ParsePosition and FileLength (the same place
  // counted from the file's first byte) move past it and the memory window follows. False when
  // the record cannot be taken whole: FileLength stays, the claims made for it are left to the
  // valid end's tail release or the roll-back, as save mode's loads are.
  bool TakeRecord(std::int64_t& ParsePosition, std::int64_t& FileLength, std::int64_t Size,
                  std::int64_t Tail = 0);

  // The memory window of claim-only memory mode: when ParsePosition exceeds 60 sectors, the whole
  // sectors before it are dropped; ParsePosition and the loaded length shrink by the same amount.
  // Does nothing in save mode or without a memory stream.
  void MemoryWindow(std::int64_t& ParsePosition);
  // Drops the first Bytes held bytes of the memory stream (a format's own window rule); the
  // loaded length shrinks by Bytes; the progress label follows.
  void DropHeld(std::int64_t Bytes);

  // Form2's Label3: text 41 + start sector + ", " + P div BytesPerSector; then the message pump.
  void ProgressLabel();
  // The progress label when Length is a multiple of 200 sectors.
  void CountProgress(std::int64_t Length);

  // The valid end at Length bytes: optional tail release (claims beyond ceil(Length / sector)
  // are given back, P moves back to the first released), in save mode cut to length, flushed to
  // its storage, closed and counted, then the claim list is emptied. A cut, flush or close that
  // fails is asked about as a failed write is. False when the output was given up: such a file is
  // never counted.
  bool ValidEnd(std::int64_t Length, TCut Cut = TCut::Always, bool TailRelease = false);

  std::int64_t ClaimedCount() const { return static_cast<std::int64_t>(FClaims.size()); }
  const std::vector<std::int64_t>& ClaimList() const { return FClaims; }
  // The output could not be created or written and the user gave it up.
  bool WriteFailed() const { return FWriteFailed; }
  bool Succeeded() const { return FSucceeded; }

  const std::int64_t Offset;       // byte offset of the file's first sector
  const std::int64_t StartSector;  // Offset div BytesPerSector
  const std::int64_t SectorBytes;  // BytesPerSector of Geometry
  std::int64_t P;                  // source position where the next free sector is looked for
  std::int64_t Loaded = 0;         // loaded length: bytes held so far
  std::vector<std::uint8_t> Buffer;  // the sector buffer, zero-filled; allocated by Begin()

 private:
  // Creates the output file anew and writes into it the sectors held so far, read again from the
  // source; false when the create or a write fails.
  bool WriteFromStart();
  // Writes Count bytes at At, the output file's end; a run of zeros only grows the file (a hole).
  bool WriteRunAt(std::int64_t At, const std::uint8_t* Data, std::int32_t Count);
  // After a failed create or write: asks until a retry succeeds (true) or the file is given up.
  bool OutputFailed();
  // The output file cut to Length, on its storage and closed; asks after a failure, as a write.
  bool FinishOutputFile(std::int64_t Length, TCut Cut);
  // The appended sector at AppendPlace() is held: the loaded length grows, a full run is written.
  bool SectorHeld();
  // Grows the memory stream to Size bytes for appending at the loaded length.
  void GrowMemory(std::int64_t Size);
  // Where the next appended sector is held (the pending run, the memory stream or, without an
  // output, a scratch sector), made room for; null when the output failed already.
  std::uint8_t* AppendPlace();
  void FinalStep() noexcept;

  std::string FFolder;
  std::string FExtension;
  std::int64_t FBufferSize;
  std::vector<std::int64_t> FClaims;  // the ClaimList, in claim order
  std::unique_ptr<TNewFileStream> FFile;
  std::wstring FFileName;              // the output file made, once FFileCreated
  std::int64_t FFileSize = 0;          // the output file's length, counting the pending run
  std::vector<std::uint8_t> FPending;  // appended sectors not yet written
  std::int64_t FPendingAt = 0;
  std::unique_ptr<TMemoryStream> FOwnMemory;
  TMemoryStream* FMemory = nullptr;
  std::vector<std::uint8_t> FLoadBuffer;
  TFillFailures FFillFailures;
  bool FBegun = false;
  bool FFileCreated = false;
  bool FWriteFailed = false;
  bool FSucceeded = false;
};
