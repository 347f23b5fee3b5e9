#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <zlib.h>

#include "source/ZLB.h"

namespace {

std::vector<std::uint8_t> Noise(std::size_t Size, unsigned Seed) {
  std::mt19937 rng(Seed);
  std::vector<std::uint8_t> v(Size);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

std::vector<std::uint8_t> Text(std::size_t Size) {
  std::vector<std::uint8_t> v(Size);
  for (std::size_t i = 0; i < Size; ++i) v[i] = static_cast<std::uint8_t>("quillmere "[i % 10]);
  return v;
}

std::vector<std::uint8_t> ZlibCompress(const std::vector<std::uint8_t>& Data, int Level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(static_cast<uLong>(Data.size()));
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, Data.data(), static_cast<uLong>(Data.size()), Level), Z_OK);
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> Contents(TMemoryStream& S) {
  return std::vector<std::uint8_t>(S.Memory(), S.Memory() + S.Size());
}

// A memory stream that remembers every size it was given.
struct TSizeLog : TMemoryStream {
  std::vector<std::int64_t> Sizes;
  void SetSize(std::int64_t NewSize) override {
    Sizes.push_back(NewSize);
    TMemoryStream::SetSize(NewSize);
  }
};

// The sizes a loop that starts at Start and grows by Step while the output is full gives, ending
// with the size of the result.
std::vector<std::int64_t> GrowthSizes(std::int64_t Start, std::int64_t Step, std::int64_t Result) {
  std::vector<std::int64_t> sizes = {Start};
  for (std::int64_t room = Start; room < Result; room += Step) sizes.push_back(room + Step);
  sizes.push_back(Result);
  return sizes;
}

TEST(ZlibTexts, AreZlibsOwn) {
  const std::pair<int, const char*> texts[] = {{-1, "file error"},          {-2, "stream error"},
                                               {-3, "data error"},          {-4, "insufficient memory"},
                                               {-5, "buffer error"},        {-6, "incompatible version"}};
  for (const auto& [code, text] : texts) {
    try {
      CheckDeflateResult(code);
      ADD_FAILURE() << code;
    } catch (const ECompressionError& e) {
      EXPECT_EQ(e.Message, text);
    }
    if (code == -5) {
      EXPECT_EQ(CheckInflateResult(code), -5);  // let through: the loop decides what it means
      continue;
    }
    try {
      CheckInflateResult(code);
      ADD_FAILURE() << code;
    } catch (const EDecompressionError& e) {
      EXPECT_EQ(e.Message, text);
    }
  }
  EXPECT_EQ(CheckDeflateResult(1), 1);
  EXPECT_EQ(CheckInflateResult(0), 0);
}

TEST(Levels, MapToZlibLevels) {
  EXPECT_EQ(ZlibLevel(clNone), 0);
  EXPECT_EQ(ZlibLevel(clFastest), 1);
  EXPECT_EQ(ZlibLevel(clNormal), -1);
  EXPECT_EQ(ZlibLevel(clMax), 9);
  TZLB z(nullptr);
  EXPECT_EQ(z.CompressLevel, clNormal);
}

TEST(Decompress, RoundTripsAcrossSizesAndGrowth) {
  // Results below, at and far above the first 32 KiB, from compressible and incompressible data.
  const std::vector<std::uint8_t> inputs[] = {Text(1000), Text(32768), Text(100000), Noise(70000, 1),
                                              Noise(1, 2), Text(3 << 20)};
  for (const auto& data : inputs) {
    const auto packed = ZlibCompress(data);
    TZLB z(nullptr);
    z.OutStream().Write("stale", 5);
    z.DecompressBuffer(packed.data(), static_cast<std::int32_t>(packed.size()), 0);
    EXPECT_EQ(z.OutStream().Size(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(z.OutStream().Position(), 0);
    EXPECT_EQ(Contents(z.OutStream()), data);
  }
}

TEST(Decompress, EmptyResultAndEstimate) {
  const auto packed = ZlibCompress({});
  TMemoryStream out;
  DecompressBufferToStream(packed.data(), static_cast<std::int32_t>(packed.size()), out, 0);
  EXPECT_EQ(out.Size(), 0);
  const auto data = Text(50000);
  const auto packed2 = ZlibCompress(data);
  DecompressBufferToStream(packed2.data(), static_cast<std::int32_t>(packed2.size()), out, 10);
  EXPECT_EQ(Contents(out), data);
}

TEST(Decompress, DamagedOrTruncatedDataRaisesWithZlibsText) {
  const auto data = Noise(100000, 3);
  const auto packed = ZlibCompress(data);
  std::vector<std::uint8_t> damaged = packed;
  damaged[0] = 0x12;  // not a zlib header
  std::vector<std::uint8_t> badBody = packed;
  for (std::size_t i = 2; i < 200; ++i) badBody[i] ^= 0xA5;
  std::vector<std::uint8_t> badCheck = packed;
  badCheck.back() ^= 1;  // the Adler-32 at the end
  // A preset dictionary that the stream does not carry.
  std::vector<std::uint8_t> needDict = {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00};
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    const char* Text;
  };
  const TCase cases[] = {
      {"header", damaged, "data error"},
      {"body", badBody, "data error"},
      {"check", badCheck, "data error"},
      {"half", std::vector<std::uint8_t>(packed.begin(), packed.begin() + packed.size() / 2), "buffer error"},
      {"last byte missing", std::vector<std::uint8_t>(packed.begin(), packed.end() - 1), "buffer error"},
      {"empty", {}, "buffer error"},
      {"dictionary", needDict, "need dictionary"},
  };
  for (const TCase& c : cases) {
    TZLB z(nullptr);
    try {
      z.DecompressBuffer(c.Bytes.data(), static_cast<std::int32_t>(c.Bytes.size()), 0);
      ADD_FAILURE() << c.Name << ": no exception";
    } catch (const EDecompressionError& e) {
      EXPECT_EQ(e.Message, c.Text) << c.Name;
      EXPECT_NE(dynamic_cast<const EZlibError*>(&e), nullptr);
    }
  }
}

TEST(Compress, ProducesZlibStreamsThatInflateBack) {
  struct TCase {
    std::vector<std::uint8_t> Data;
    std::int32_t Estimate;
  };
  // 300 noise bytes overflow nothing; 5000 with an estimate of 16 grow 1 KiB at a time.
  const TCase cases[] = {{Noise(300, 4), 0}, {Noise(5000, 5), 16}, {Noise(200000, 6), 0},
                         {Text(100000), 0},  {{}, 0},             {Noise(1, 7), 0}};
  for (const TCase& c : cases) {
    for (TCompressionLevel level : {clNone, clFastest, clNormal, clMax}) {
      TMemoryStream out;
      CompressBufferToStream(c.Data.data(), static_cast<std::int32_t>(c.Data.size()), out, level, c.Estimate);
      std::vector<std::uint8_t> back(c.Data.size() + 1);
      uLongf size = static_cast<uLongf>(back.size());
      ASSERT_EQ(uncompress(back.data(), &size, out.Memory(), static_cast<uLong>(out.Size())), Z_OK)
          << c.Data.size() << " level " << level;
      back.resize(size);
      EXPECT_EQ(back, c.Data);
    }
  }
}

TEST(Compress, ComponentUsesItsLevelAndRewinds) {
  const auto data = Text(100000);
  TZLB z(nullptr);
  z.CompressLevel = clMax;
  z.CompressBuffer(data.data(), static_cast<std::int32_t>(data.size()), 0);
  EXPECT_EQ(z.OutStream().Position(), 0);
  EXPECT_EQ(Contents(z.OutStream()), ZlibCompress(data, 9));
  z.CompressLevel = clNone;
  z.CompressBuffer(data.data(), static_cast<std::int32_t>(data.size()), 0);
  EXPECT_EQ(Contents(z.OutStream()), ZlibCompress(data, 0));
  // Decompressing its own output gives the data back.
  TZLB back(nullptr);
  back.DecompressBuffer(z.OutStream().Memory(), static_cast<std::int32_t>(z.OutStream().Size()), 0);
  EXPECT_EQ(Contents(back.OutStream()), data);
}

// The output is built in place: the first size, then one growth step per zlib call.
TEST(Growth, StartSizesAndStepsOfBothSides) {
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Data;
    bool Compress;
    std::int32_t Estimate;
    std::int64_t Start;
  };
  const TCase cases[] = {
      // 1,000 bytes from a small stream: 32 KiB at once, no growth.
      {"small result", Text(1000), false, 0, 32768},
      // 100,000 bytes from a small stream: 32 KiB, grown three times by 32 KiB.
      {"grown result", Text(100000), false, 0, 32768},
      // An incompressible stream of 70,000 bytes starts at its own size rounded up to 256.
      {"large input", Noise(70000, 8), false, 0, 0},
      {"estimate", Text(50000), false, 10, 10},
      // 300 noise bytes fit the 512 bytes they start with; 512 need one step of 1 KiB more.
      {"fits", Noise(300, 9), true, 0, 512},
      {"one step", Noise(512, 10), true, 0, 512},
      {"steps from an estimate", Noise(5000, 11), true, 16, 16},
  };
  for (const TCase& c : cases) {
    TSizeLog out;
    std::int64_t start = c.Start;
    if (c.Compress) {
      CompressBufferToStream(c.Data.data(), static_cast<std::int32_t>(c.Data.size()), out, clNone, c.Estimate);
    } else {
      const auto packed = ZlibCompress(c.Data);
      if (start == 0) start = (static_cast<std::int64_t>(packed.size()) + 255) / 256 * 256;
      DecompressBufferToStream(packed.data(), static_cast<std::int32_t>(packed.size()), out, c.Estimate);
      EXPECT_EQ(Contents(out), c.Data) << c.Name;
    }
    EXPECT_EQ(out.Sizes, GrowthSizes(start, c.Compress ? 1024 : 32768, out.Size())) << c.Name;
  }
}

}  // namespace
