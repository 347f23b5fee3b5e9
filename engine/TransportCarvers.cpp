// Transport streams of 192-byte packets (".MTS", a 4-byte arrival stamp before each packet) and
// of plain 188-byte packets (".TS") are walked packet by packet while the sync byte stands where
// it should. The file is collected in memory and written once at its valid end.
#include "engine/CarveSupport.h"
#include "engine/Carvers.h"
#include "source/ByteFields.h"

namespace {

constexpr std::uint8_t Sync = 0x47;
constexpr std::uint32_t StampMask = 0x3FFFFFFF;  // the 30-bit arrival time stamp
constexpr std::uint32_t StampStep = 3200000;

struct TTransportStream {
  std::int64_t PacketBytes;
  std::int32_t SyncAt;       // the sync byte's offset in a packet
  std::int32_t HeadBytes;    // bytes examined at the start of each further packet
  bool Stamped;              // arrival stamps, tested at cluster starts
  std::int64_t DropAbove;    // claim-only: the held bytes drop when the parse position passes this
  std::int64_t DropBytes;    // by this much, a whole number of packets and of 4096-byte units
};

constexpr TTransportStream M2ts{192, 4, 8, true, 8404992, 2101248};
constexpr TTransportStream Ts{188, 0, 4, false, 8470528, 2117632};

void CarveTransportStream(const TTransportStream& F, const std::string& Folder, const std::string& Extension,
                          std::int64_t Offset) {
  TCarve Carve(Offset, Folder, Extension, 65536);
  if (!Carve.Begin()) return;
  if (!Carve.ClaimStartSector()) return;
  Carve.UseMemoryStream();
  if (!Carve.HoldStartSector()) return;

  const std::int64_t k = F.PacketBytes;
  const std::uint8_t* b = Carve.Buffer.data();
  for (std::int64_t i = 0; i < 3; ++i)
    if (b[i * k + F.SyncAt] != Sync) return;
  std::uint32_t previousStamp = F.Stamped ? GetBE32(b + 2 * k) : 0;

  // The first three packets stand on their sync bytes alone; a third packet that cannot be held
  // whole is not kept.
  if (3 * k > Carve.Loaded && !Carve.LoadUpTo(3 * k)) {
    Carve.ValidEnd(Carve.Loaded / k * k, TCut::Always, true);
    return;
  }
  const std::int64_t cluster = EffectiveSectorsPerCluster() * Carve.SectorBytes;
  std::int64_t parse = 3 * k;   // within the held bytes
  std::int64_t walked = 3 * k;  // from the file's first byte
  std::int64_t clusterStart = 0;  // the first cluster start at or after walked: no division per packet

  for (;;) {
    if (parse + k > Carve.Loaded && !Carve.LoadUpTo(parse + k)) break;
    // Each packet's head is read where it is held.
    const std::uint8_t* h = Carve.HeldBytes(parse, F.HeadBytes);
    if (!h) break;
    if (h[F.SyncAt] != Sync) break;
    if (F.Stamped) {
      const std::uint32_t stamp = GetBE32(h);
      while (clusterStart < walked) clusterStart += cluster;
      if (walked == clusterStart && ((stamp - previousStamp) & StampMask) > StampStep) break;
      previousStamp = stamp;
    } else if (h[1] == Sync) {
      break;
    }
    parse += k;
    walked += k;
    if (!Carve.SaveMode() && parse > F.DropAbove) {
      Carve.DropHeld(F.DropBytes);
      parse -= F.DropBytes;
    }
  }
  Carve.ValidEnd(walked, TCut::Always, true);
}

}  // namespace

void CarveMts(const std::string& Folder, const std::string& Extension, std::int64_t Offset) {
  CarveTransportStream(M2ts, Folder, Extension, Offset);
}

void CarveTs(const std::string& Folder, const std::string& Extension, std::int64_t Offset) {
  CarveTransportStream(Ts, Folder, Extension, Offset);
}
