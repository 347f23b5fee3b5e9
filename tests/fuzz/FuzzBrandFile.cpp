// The branding-file loader on any file content. A refused file leaves the three texts empty; a
// taken one gives texts that are single trimmed lines.
#include "fuzz/FuzzKit.h"

#include "app/BrandFile.h"

namespace {

bool SingleTrimmedLine(const std::string& Text) {
  if (Text.find_first_of("\r\n") != std::string::npos) return false;
  const auto edge = [](char C) { return static_cast<unsigned char>(C) > 32; };
  return Text.empty() || (edge(Text.front()) && edge(Text.back()));
}

}  // namespace

FUZZ_MAX_INPUT(65536);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size > FuzzMaxInput()) return 0;
  const std::string path = fuzz::Scratch().Path + "/Quillmere.dll";
  fuzz::WriteBytes(path, Data, Size);
  BrandTitle.clear();
  BrandStatus.clear();
  BrandLink.clear();
  if (LoadBrandFile(path)) {
    FUZZ_CHECK(SingleTrimmedLine(BrandTitle) && SingleTrimmedLine(BrandStatus) && SingleTrimmedLine(BrandLink));
  } else {
    FUZZ_CHECK(BrandTitle.empty() && BrandStatus.empty() && BrandLink.empty());
  }
  FUZZ_CHECK(fuzz::ReadBytes(path) == fuzz::TBytes(Data, Data + Size));
  return 0;
}
