// The PDF walker: the document ends after its last trailer ("startxref", the cross-reference
// offset, "%%EOF"); an incremental update that starts with "xref" continues it.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/CarveSupport.h"
#include "engine/Carvers.h"

namespace {

constexpr std::int64_t MaxPdfLength = 209715200;
// The header line is not scanned.
constexpr std::int64_t FirstScanned = 20;

enum class TPdfState { Scanning, LineStart, AfterStartxref, BeforeOffset, InOffset, AfterOffset, AfterEof };

bool IsEol(std::uint8_t C) { return C == 0x0D || C == 0x0A; }
bool IsDigit(std::uint8_t C) { return C >= '0' && C <= '9'; }

}  // namespace

void SkipPdf(std::int64_t Offset) {
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  Carve.UseMemoryStream();
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  if (std::memcmp(Carve.Buffer.data(), "%PDF-", 5) != 0) return;
  std::int64_t q = FirstScanned;
  TPdfState state = TPdfState::Scanning;
  std::string offsetText;
  // Holds k bytes at q; the held bytes may move when they grow.
  const std::uint8_t* held = nullptr;
  auto need = [&](std::int64_t k) {
    if (q + k > Carve.Loaded && !Carve.LoadUpTo32(static_cast<std::int32_t>(q + k))) return false;
    held = Carve.Memory()->Memory();
    return true;
  };
  for (;;) {
    if (!need(1)) return;
    const std::uint8_t c = held[q];
    const bool eol = IsEol(c);
    switch (state) {
      case TPdfState::Scanning:
        if (eol) state = TPdfState::LineStart;
        ++q;
        break;
      case TPdfState::LineStart:
        if (eol) {
          ++q;
        } else {
          if (!need(9)) return;
          if (std::memcmp(held + q, "startxref", 9) == 0) {
            state = TPdfState::AfterStartxref;
            q += 9;
          } else {
            state = TPdfState::Scanning;
            ++q;
          }
        }
        break;
      case TPdfState::AfterStartxref:
        // Anything but an end of line is looked at again while scanning.
        if (eol) {
          state = TPdfState::BeforeOffset;
          ++q;
        } else {
          state = TPdfState::Scanning;
        }
        break;
      case TPdfState::BeforeOffset:
        if (!eol) {
          if (IsDigit(c)) {
            offsetText.assign(1, static_cast<char>(c));
            state = TPdfState::InOffset;
          } else {
            state = TPdfState::Scanning;
          }
        }
        ++q;
        break;
      case TPdfState::InOffset:
        if (eol)
          state = TPdfState::AfterOffset;
        else if (IsDigit(c))
          offsetText.push_back(static_cast<char>(c));
        else
          state = TPdfState::Scanning;
        ++q;
        break;
      case TPdfState::AfterOffset:
        if (eol) {
          ++q;
        } else {
          if (!need(5)) return;
          if (offsetText != "0" && std::memcmp(held + q, "%%EOF", 5) == 0) {
            state = TPdfState::AfterEof;
            q += 5;
          } else {
            state = TPdfState::Scanning;
            ++q;
          }
        }
        break;
      case TPdfState::AfterEof:
        if (eol) {
          ++q;
        } else {
          if (!need(4)) return;
          if (std::memcmp(held + q, "xref", 4) != 0) {
            // Sectors loaded only to look past the end are given back.
            Carve.ValidEnd(q, TCut::Always, true);
            return;
          }
          state = TPdfState::Scanning;
          q += 4;
        }
        break;
    }
    if (Carve.Loaded > MaxPdfLength) return;
  }
}
