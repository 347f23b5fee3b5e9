// The compression component: its decompression of the input agrees with zlib's own inflate
// (the same bytes, the same failures), and compressing the input at the level its first byte
// chooses decompresses back to the input.
#include "fuzz/FuzzKit.h"

#include "source/ZLB.h"

#include <zlib.h>

#include <optional>

namespace {

// zlib's inflate over the whole input; nothing when the stream is bad, cut short or would need a
// dictionary. Bytes after the stream's end are not looked at.
std::optional<fuzz::TBytes> Inflate(const std::uint8_t* Data, std::size_t Size) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  zs.next_in = const_cast<Bytef*>(Data);
  zs.avail_in = static_cast<uInt>(Size);
  fuzz::TBytes out;
  std::uint8_t chunk[16384];
  int result;
  do {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    result = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
  } while (result == Z_OK);
  inflateEnd(&zs);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

// The component's decompression; nothing when it raised its error.
std::optional<fuzz::TBytes> Decompress(const std::uint8_t* Data, std::size_t Size, std::int32_t Estimate) {
  TZLB zlb(nullptr);
  try {
    zlb.DecompressBuffer(Data, static_cast<std::int32_t>(Size), Estimate);
  } catch (const EZlibError&) {
    return std::nullopt;
  }
  TMemoryStream& s = zlb.OutStream();
  FUZZ_CHECK(s.Position() == 0);
  return fuzz::TBytes(s.Memory(), s.Memory() + s.Size());
}

}  // namespace

// A bomb this long inflates to some 8 MiB. The output grows 32 KiB at a time, and every growth
// copies it whole under ASan, so the time goes with the square of that: some 2 s here, 8 s at
// 16 KiB, against the fuzz run's 10 s timeout.
FUZZ_MAX_INPUT(8192);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size > FuzzMaxInput()) return 0;
  const std::optional<fuzz::TBytes> expected = Inflate(Data, Size);
  FUZZ_CHECK(Decompress(Data, Size, 0) == expected);
  // A small estimate makes the output grow many times.
  if (Size > 0) FUZZ_CHECK(Decompress(Data, Size, 1 + Data[0]) == expected);

  TZLB zlb(nullptr);
  zlb.CompressLevel = static_cast<TCompressionLevel>(Size > 0 ? Data[0] % 4 : 0);
  zlb.CompressBuffer(Data, static_cast<std::int32_t>(Size), Size > 1 ? Data[1] : 0);
  TMemoryStream& packed = zlb.OutStream();
  const auto* p = static_cast<const std::uint8_t*>(packed.Memory());
  const fuzz::TBytes input(Data, Data + Size);
  FUZZ_CHECK(Inflate(p, static_cast<std::size_t>(packed.Size())) == input);
  FUZZ_CHECK(Decompress(p, static_cast<std::size_t>(packed.Size()), 0) == input);
  return 0;
}
