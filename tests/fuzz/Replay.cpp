// Without libFuzzer a target is a replay: it runs every file of the folders it is given (its
// seeds and its regressions) through the same entry point, in name order; a missing folder, or a
// file longer than the target takes, fails. Each input runs in a child process of its own, so
// that a failed check or a sanitizer's report names its input and the others still run; the
// children's scratch folders lie in one folder that the replay removes whatever they did.
#include "fuzz/FuzzKit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);
extern "C" std::size_t FuzzMaxInput();

namespace {

// Runs one input in a child; true when it returned and exited cleanly.
bool ReplayOne(const std::string& File) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return false;
  }
  if (child == 0) {
    fuzz::CurrentInput() = File;
    const fuzz::TBytes bytes = fuzz::ReadBytes(File);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    std::exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The children's scratch folders go into Path, which lives as long as the replay.
class TReplayTemp {
 public:
  TReplayTemp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-replay-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    Path = pattern;
    setenv("TMPDIR", Path.c_str(), 1);
  }
  ~TReplayTemp() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TReplayTemp(const TReplayTemp&) = delete;
  TReplayTemp& operator=(const TReplayTemp&) = delete;
  std::string Path;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::filesystem::is_directory(argv[i])) {
      std::fprintf(stderr, "no folder of inputs: %s\n", argv[i]);
      return 1;
    }
    std::vector<std::string> folder;
    for (const auto& e : std::filesystem::directory_iterator(argv[i]))
      if (e.is_regular_file()) folder.push_back(e.path().string());
    std::sort(folder.begin(), folder.end());
    files.insert(files.end(), folder.begin(), folder.end());
  }
  // No inputs at all means the seed program did not run: that replays nothing.
  if (files.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }

  int failed = 0;
  {
    const TReplayTemp temp;
    for (const std::string& f : files) {
      // The target would pass it over untried.
      const bool tooLong = std::filesystem::file_size(f) > FuzzMaxInput();
      if (tooLong) std::fprintf(stderr, "longer than the target's %zu bytes: %s\n", FuzzMaxInput(), f.c_str());
      if (!tooLong && ReplayOne(f)) continue;
      std::fprintf(stderr, "FAILED: %s\n", f.c_str());
      ++failed;
    }
  }
  std::printf("%zu inputs replayed, %d failed\n", files.size(), failed);
  return failed == 0 ? 0 : 1;
}
