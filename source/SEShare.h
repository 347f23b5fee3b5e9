// Shared services: the program's folder, path and string helpers, file loading, byte reversal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Classes.h"
#include "source/NTFStream.h"

// The program's folder with a trailing separator ('/' stands for the backslash here).
extern std::string ProgramDir;
// The program's own full file name; empty when it cannot be found.
std::string ProgramFileName();

// The memory stream of the branding-file load and the picture walkers; nothing of its own.
class TStrMemoryStream : public TMemoryStream {};

// Path up to and including its last separator; empty when there is none.
std::string ExtractDirWithSlash(const std::string& Path);
// Appends one separator unless Path is empty or already ends with one.
void AddBackslash(std::string& Path);
// One NUL-terminated string at the stream's position; the position moves past it and its NUL.
void ReadCString(TMemoryStream& Stream, std::string& Text);
// Replaces the stream's contents with the whole file; false (stream untouched) when the file
// cannot be opened within 11 attempts 100 ms apart, or is too large for one memory block.
bool LoadFileToStream(TMemoryStream& Stream, const std::wstring& FileName);
// Reverses the four bytes of Value in place (big-endian fields).
void SwapBytes32(std::uint32_t& Value);
// Done of Total as a percentage with two decimals, truncated: "33.33%".
std::string FormatPercent(std::int64_t Done, std::int64_t Total);
// Opens or creates a file stream by wide name; null when the open failed.
std::unique_ptr<TNewFileStream> OpenFileStreamW(const std::wstring& FileName, std::uint16_t Mode);
