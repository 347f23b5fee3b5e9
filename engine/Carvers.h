// The carvers and walkers that the recovery run dispatches to. Carvers save the file they walk
// when given a folder and an extension, and only claim its sectors when both are empty; walkers
// only claim. Each is built on the carve skeleton (engine/CarveSupport.h).
#pragma once

#include <cstdint>
#include <string>

// RIFF: AVI, WAV, CDXA (".DAT"); animated cursors are claimed only.
void CarveRiff(const std::string& Folder, const std::string& Extension, std::int64_t Offset);
void SkipCdrRiff(std::int64_t Offset);
// The 8 bytes of Header are a video stream chunk's header (stream number, "dc" or "db", size)
// whose size holds Length bytes.
bool RiffVideoChunkHolds(const std::uint8_t* Header, std::int64_t Length);

// ASF and WMV.
void CarveAsf(const std::string& Folder, const std::string& Extension, std::int64_t Offset);
void CarveWmv(const std::string& Folder, const std::string& Extension, std::int64_t Offset);

// ISO media (MP4, 3GP, MOV): the extension and the mode come from the major brand.
void CarveIsoMedia(const std::string& Folder, std::int64_t Offset);
// The file whose first sector is at FileOffset, its boxes read in place from its start, holds
// FrameLength bytes at FrameOffset inside its media data, and an accepted box follows that (or,
// where its moov comes first, the moov's sample tables start a sample that long there).
bool IsoMediaFrameInPlace(std::int64_t FileOffset, std::int64_t FrameOffset, std::int64_t FrameLength);

// MPEG program streams and transport streams.
void CarveVob(const std::string& Folder, const std::string& Extension, std::int64_t Offset);
void CarveMpg(const std::string& Folder, const std::string& Extension, std::int64_t Offset);
void CarveMts(const std::string& Folder, const std::string& Extension, std::int64_t Offset);
void CarveTs(const std::string& Folder, const std::string& Extension, std::int64_t Offset);

// Walkers of other kinds of file.
void SkipJpeg(std::int64_t Offset);
void SkipBmp(std::int64_t Offset);
void SkipPng(std::int64_t Offset);
void SkipTiff(std::int64_t Offset);
void SkipX3f(std::int64_t Offset);
void SkipRaf(std::int64_t Offset);
void SkipCdrZip(std::int64_t Offset);
void SkipOoxmlZip(std::int64_t Offset);
void SkipZip(std::int64_t Offset);
void SkipCompoundFile(std::int64_t Offset);
void SkipRar(std::int64_t Offset);
void SkipCab(std::int64_t Offset);
void SkipSevenZip(std::int64_t Offset);
void SkipPdf(std::int64_t Offset);
