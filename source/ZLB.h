// The compression component: zlib-format compression of whole memory buffers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"

enum TCompressionLevel { clNone, clFastest, clNormal, clMax };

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

std::int32_t CheckDeflateResult(std::int32_t Code);
std::int32_t CheckInflateResult(std::int32_t Code);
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
  TMemoryStream& OutStream() { return *FOutStream; }
  TCompressionLevel CompressLevel = clNormal;

 private:
  TMemoryStream* FOutStream;
};
