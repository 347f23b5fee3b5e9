// The sector signature classifier: what kind of file a sector could begin, from its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

enum TSectorKind : std::uint8_t {
  skNone = 0,
  skJPEGApp = 1,
  skJPEGOther = 2,
  skGIF = 3,
  skBMP = 4,
  skCompoundFile = 5,
  skAccessDB = 6,
  skAVI = 7,
  skID3 = 8,
  skPNG = 9,
  skWAV = 10,
  skACON = 11,
  skDAT = 12,
  skASF = 13,
  skTIFF = 14,
  skRAR = 15,
  skZIP = 16,
  skCAB = 17,
  sk7Z = 18,
  skMP4 = 19,
  skWMV = 20,
  skOOXML = 21,
  skPDF = 22,
  sk3GP = 23,
  skMOV = 24,
  skX3F = 25,
  skRAF = 26,
  skCDRRiff = 27,
  skCDRZip = 28,
  skMPEG2Start = 29,
  skMPEG2Pack = 30,
  skMPEG1Start = 31,
  skMPEG1Pack = 32,
  skM2TSStart = 33,
  skM2TSPacket = 34,
  skTSPacket = 35,
  skFATDirectory = 100,
};

// The bytes IdentifySector looks at: 16 directory entries of 32 bytes and the first byte after
// them (a free entry must be followed only by free entries, the 17th included).
constexpr std::size_t IdentifyBytes = 513;

// Classifies one sector. Only the first min(Length, IdentifyBytes) bytes of Buffer are read;
// bytes past Length count as zero, as they do in the scan's zero-filled 2048-byte buffer.
// Pure and allocation-free: the scan calls it once per sector.
TSectorKind IdentifySector(const std::uint8_t* Buffer, std::size_t Length);

// The bytes a clock-reference decoder reads: the pack start code and bytes 4 to 11.
constexpr std::size_t ScrHeaderBytes = 12;

// The result of a decoder for a pack header with any of its three marker bits clear. Such a
// header does not follow the format, so it has no clock reference: the classifier gives it no
// MPEG kind, and a carver must treat it as a broken clock (it is below every valid value, so
// "SCR <= previous SCR" already ends the walk) and never keep it as the previous SCR.
constexpr std::int64_t NoScr = -1;

// The 33-bit system clock reference (0 to 2^33 - 1) of the pack header at Buffer (00 00 01 BA at
// bytes 0 to 3, not checked here), or NoScr when a marker bit is clear. Reads ScrHeaderBytes
// bytes. The MPEG-2 decoder ignores the clock extension.
std::int64_t DecodeScrMpeg2(const std::uint8_t* Buffer);
std::int64_t DecodeScrMpeg1(const std::uint8_t* Buffer);

// Whether Ch may stand in a short (8.3) file name.
bool IsNameChar(std::uint8_t Ch);
