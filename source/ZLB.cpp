/*
 * Compresses and unpacks whole memory buffers as zlib streams. The input is handed to zlib in one
 * piece with Z_FINISH, and the output stream is sized up front, enlarged by a fixed step while
 * zlib still has output to write, and cut to total_out at the end. Result codes pass through the
 * two check functions, which turn errors into exceptions. TZLB runs the same two functions on a
 * stream of its own and rewinds it afterwards.
 */
#include "source/ZLB.h"

#include <zlib.h>

int ZlibLevel(TCompressionLevel Level) {
  switch (Level) {
    case clNone: return 0;
    case clFastest: return 1;
    case clMax: return 9;
    case clNormal:
    default: return Z_DEFAULT_COMPRESSION;
  }
}

std::string ZlibErrorText(std::int32_t Code) { return zError(Code); }

// A negative code throws, Z_BUF_ERROR included: the compression loop gives deflate fresh output
// room before it calls again, so no progress there is a real error.
std::int32_t CheckDeflateResult(std::int32_t Code) {
  if (Code < 0) throw ECompressionError(ZlibErrorText(Code));
  return Code;
}

std::int32_t CheckInflateResult(std::int32_t Code) {
  // The buffer error also means "output full" under Z_FINISH; the caller tells the two apart.
  if (Code < 0 && Code != Z_BUF_ERROR) throw EDecompressionError(ZlibErrorText(Code));
  // Z_NEED_DICT is positive, so it comes back to the caller just as Z_OK and Z_STREAM_END do.
  return Code;
}

namespace {

// Works in 64 bits so that a Count near the 32-bit limit cannot overflow. 300 gives 512, 256 stays
// 256, and zero or a negative Count gives 0.
std::int64_t RoundUp256(std::int32_t Count) {
  return (static_cast<std::int64_t>(Count < 0 ? 0 : Count) + 255) & ~static_cast<std::int64_t>(255);
}

}  // namespace

void CompressBufferToStream(const void* Buffer, std::int32_t Count, TMemoryStream& OutStream,
                            TCompressionLevel Level, std::int32_t Estimate) {
  constexpr std::int64_t Growth = 1024;
  std::int64_t size = Estimate > 0 ? Estimate : RoundUp256(Count);
  // deflate refuses to start with no output room, so an empty input still gets a little.
  if (size == 0) size = 256;
  OutStream.SetSize(size);

  z_stream zs{};
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(Buffer));
  zs.avail_in = static_cast<uInt>(Count < 0 ? 0 : Count);
  zs.next_out = OutStream.Memory();
  zs.avail_out = static_cast<uInt>(size);
  // Stays outside the try: a failed init leaves no zlib state to end.
  CheckDeflateResult(deflateInit(&zs, ZlibLevel(Level)));
  try {
    while (CheckDeflateResult(deflate(&zs, Z_FINISH)) != Z_STREAM_END) {
      // Reached when the output is full but the stream is not finished. With 1000 input bytes and
      // no estimate the first room is 1024; once that is used up, the stream grows to 2048 and
      // writing resumes at byte 1024.
      const auto produced = static_cast<std::int64_t>(zs.total_out);
      OutStream.SetSize(produced + Growth);
      // Memory() is asked again because resizing may move the block.
      zs.next_out = OutStream.Memory() + produced;
      zs.avail_out = static_cast<uInt>(Growth);
    }
  } catch (...) {
    deflateEnd(&zs);
    throw;
  }
  CheckDeflateResult(deflateEnd(&zs));
  // Cuts off the unused tail, which would otherwise follow the zlib data as garbage.
  OutStream.SetSize(static_cast<std::int64_t>(zs.total_out));
}

void DecompressBufferToStream(const void* Buffer, std::int32_t Count, TMemoryStream& OutStream,
                              std::int32_t Estimate) {
  constexpr std::int64_t Growth = 32768;
  std::int64_t size = Estimate > 0 ? Estimate : RoundUp256(Count);
  // The packed size says little about the unpacked one, so 300 bytes without an estimate start
  // with 32768, not 512. A positive Estimate is taken as it is, however small.
  if (Estimate <= 0 && size < Growth) size = Growth;
  OutStream.SetSize(size);

  z_stream zs{};
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(Buffer));
  zs.avail_in = static_cast<uInt>(Count < 0 ? 0 : Count);
  zs.next_out = OutStream.Memory();
  zs.avail_out = static_cast<uInt>(size);
  CheckInflateResult(inflateInit(&zs));
  try {
    for (;;) {
      const std::int32_t result = CheckInflateResult(inflate(&zs, Z_FINISH));
      if (result == Z_STREAM_END) break;
      // Output room left means zlib stopped for want of input (data cut short) or for a preset
      // dictionary this stream does not carry; growing the output would never end either.
      if (zs.avail_out != 0) throw EDecompressionError(ZlibErrorText(result));
      // Cut-short data that happens to fill the room exactly also gets here once; the next round
      // then leaves room over and throws above.
      const auto produced = static_cast<std::int64_t>(zs.total_out);
      OutStream.SetSize(produced + Growth);
      zs.next_out = OutStream.Memory() + produced;
      zs.avail_out = static_cast<uInt>(Growth);
    }
  } catch (...) {
    inflateEnd(&zs);
    throw;
  }
  CheckInflateResult(inflateEnd(&zs));
  OutStream.SetSize(static_cast<std::int64_t>(zs.total_out));
}

TZLB::TZLB(TComponent* AOwner) : TComponent(AOwner), FOutStream(std::make_unique<TMemoryStream>()) {}

TZLB::~TZLB() = default;

void TZLB::CompressBuffer(const void* Buffer, std::int32_t Count, std::int32_t Estimate) {
  CompressBufferToStream(Buffer, Count, *FOutStream, CompressLevel, Estimate);
  // Lets the caller read from the first byte. An exception skips this, so the position counts only
  // after success.
  FOutStream->SetPosition(0);
}

void TZLB::DecompressBuffer(const void* Buffer, std::int32_t Count, std::int32_t Estimate) {
  DecompressBufferToStream(Buffer, Count, *FOutStream, Estimate);
  FOutStream->SetPosition(0);
}
