#include "app/BrandFile.h"

#include "platform/Files.h"
#include "source/SEShare.h"
#include "source/ZLB.h"

#include <vector>

std::string BrandTitle;
std::string BrandStatus;
std::string BrandLink;

namespace {

// Strings 1 to 35 of the file belong to others; the 36th is ours.
constexpr int SkippedStrings = 35;
constexpr std::size_t BrandLines = 4;

// Lines end at CR LF, CR or LF; a break at the very end adds no empty line.
std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Blanks and control characters off both ends.
std::string Trim(const std::string& Text) {
  std::size_t begin = 0, end = Text.size();
  while (begin < end && static_cast<unsigned char>(Text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(Text[end - 1]) <= 32) --end;
  return Text.substr(begin, end - begin);
}

}  // namespace

bool LoadBrandFile(const std::string& FileName) {
  if (!FileExists(FileName)) return false;
  TStrMemoryStream stream;
  if (!LoadFileToStream(stream, Utf8ToWide(FileName))) return false;
  TZLB zlb(nullptr);
  try {
    zlb.DecompressBuffer(stream.Memory(), static_cast<std::int32_t>(stream.Size()), 0);
  } catch (const Exception&) {
    // Not a zlib stream, cut short, or too large to hold: no branding.
    return false;
  }
  TMemoryStream& content = zlb.OutStream();
  content.SetPosition(0);
  std::string text;
  for (int i = 0; i < SkippedStrings; ++i) ReadCString(content, text);
  ReadCString(content, text);
  std::vector<std::string> lines = SplitLines(text);
  if (lines.size() < BrandLines) return false;
  BrandTitle = Trim(lines[0]);
  BrandStatus = Trim(lines[2]);
  BrandLink = Trim(lines[3]);
  return true;
}
