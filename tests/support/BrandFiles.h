// Branding data files as the program reads them: one zlib stream of NUL-ended strings.
#pragma once

#include <zlib.h>

#include <string>

inline std::string ZlibPacked(const std::string& Content) {
  uLongf size = compressBound(Content.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(Content.data()),
            Content.size(), Z_BEST_COMPRESSION);
  out.resize(size);
  return out;
}

// 35 empty strings, then the branding text.
inline std::string BrandContent(const std::string& Text, bool Terminated = true) {
  return std::string(35, '\0') + Text + (Terminated ? std::string(1, '\0') : std::string());
}

inline std::string PackedBrand(const std::string& Text) { return ZlibPacked(BrandContent(Text)); }
