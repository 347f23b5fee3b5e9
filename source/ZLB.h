// The compression component: zlib-format compression of whole memory buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Classes.h"

enum TCompressionLevel { clNone, clFastest, clNormal, clMax };

// zlib's level for a member: 0, 1, its default (-1) and 9.
int ZlibLevel(TCompressionLevel Level);
// zlib's text for a result code ("data error", "buffer error", ...).
std::string ZlibErrorText(std::int32_t Code);

// Common base, so one handler can catch failures of both directions.
class EZlibError : public Exception {
 public:
  using Exception::Exception;
};
class ECompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};
class EDecompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

// Throws ECompressionError for a negative code and otherwise returns Code.
std::int32_t CheckDeflateResult(std::int32_t Code);
// Throws EDecompressionError for negative codes except Z_BUF_ERROR, which the caller must judge.
std::int32_t CheckInflateResult(std::int32_t Code);
// Writes from the start of OutStream, over what it held. Estimate is the first output size in
// bytes; zero or less derives it from Count, and one that is too low costs extra resizing rounds.
void CompressBufferToStream(const void* Buffer, std::int32_t Count, TMemoryStream& OutStream,
                            TCompressionLevel Level, std::int32_t Estimate);
void DecompressBufferToStream(const void* Buffer, std::int32_t Count, TMemoryStream& OutStream,
                              std::int32_t Estimate);

class TZLB : public TComponent {
 public:
  explicit TZLB(TComponent* AOwner);
  ~TZLB() override;
  void CompressBuffer(const void* Buffer, std::int32_t Count, std::int32_t Estimate);
  void DecompressBuffer(const void* Buffer, std::int32_t Count, std::int32_t Estimate);
  // Positioned at 0 after a successful call. The next call on this object overwrites the content.
  TMemoryStream& OutStream() { return *FOutStream; }
  // Read when CompressBuffer is called; unpacking ignores it.
  TCompressionLevel CompressLevel = clNormal;

 private:
  std::unique_ptr<TMemoryStream> FOutStream;
};
