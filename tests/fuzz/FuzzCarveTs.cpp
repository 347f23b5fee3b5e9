// CarveTs: transport streams of 188-byte packets.
#include "fuzz/FuzzKit.h"

#include "engine/Carvers.h"

FUZZ_MAX_INPUT(fuzz::MaxCarveInput);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return fuzz::FuzzCarve(Data, Size, [](const std::string& Folder, std::int64_t Offset) {
    // An empty Folder selects the claim-only mode, which writes no file, so the extension is
    // dropped with it.
    CarveTs(Folder, Folder.empty() ? "" : ".TS", Offset);
  });
}
