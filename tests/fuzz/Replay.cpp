// Without libFuzzer a target is a replay: it runs every file of the folders it is given (its
// seeds and its regressions) through the same entry point, in name order.
#include "fuzz/FuzzKit.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

int main(int argc, char** argv) {
  std::size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    // A target without regressions has no folder for them.
    if (!std::filesystem::is_directory(argv[i])) continue;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(argv[i]))
      if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      fuzz::CurrentInput() = f;
      const fuzz::TBytes bytes = fuzz::ReadBytes(f);
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++runs;
    }
  }
  fuzz::CurrentInput().clear();
  std::printf("%zu inputs replayed\n", runs);
  // No seeds at all means the seed program did not run: that replays nothing.
  return runs > 0 ? 0 : 1;
}
