// Shared by the archive walkers that hold only record headers: the body of a long record is
// claimed without being read.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/CarveSupport.h"

// Claims unread the sectors of a record of Length bytes at held Position that lie beyond the held
// bytes, leaving the record's last one to two sectors to be read; Length shrinks by the bytes so
// claimed. Only sectors wholly inside the record are skipped, so the next record's held position
// stays right even when the record's start is held already. False past RangeEnd.
inline bool ClaimRecordBody(TCarve& Carve, std::int64_t Position, std::int64_t& Length) {
  const std::int64_t sector = Carve.SectorBytes;
  const std::int64_t beyond = Position + Length - Carve.Loaded;
  std::int64_t count = Length >= 2 * sector ? Length / sector - 1 : 0;
  count = std::min(count, beyond > 0 ? beyond / sector : 0);
  std::int64_t s;
  for (; count > 0; --count) {
    if (!Carve.ClaimNextFree(s)) return false;
    Length -= sector;
  }
  return true;
}
