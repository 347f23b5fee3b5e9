// CarveIsoMedia: MP4, 3GP and MOV files; it saves only the selected kinds, so the
// claim-only mode selects none.
#include "fuzz/FuzzKit.h"

#include "engine/Carvers.h"

FUZZ_MAX_INPUT(fuzz::MaxCarveInput);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return fuzz::FuzzCarve(Data, Size, [](const std::string& Folder, std::int64_t Offset) {
    TypeSelection = Folder.empty() ? 0 : fuzz::AllKinds;
    CarveIsoMedia(Folder, Offset);
  });
}
