#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qm_test_XXXXXX";
  if (mkdtemp(pattern.data())) FPath = pattern;
}

TempDir::~TempDir() {
  if (FPath.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

std::string TempDir::Write(const std::string& Name, const std::vector<std::uint8_t>& Bytes) const {
  const std::string path = File(Name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  return path;
}

std::string TempDir::Write(const std::string& Name, const std::string& Bytes) const {
  return Write(Name, std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

LoopDevice::LoopDevice(const std::string& Image, bool ReadOnly) {
  if (geteuid() != 0) {
    FReason = "loop devices need root";
    return;
  }
  // Only ever an image file of the test's own; never a device of the machine.
  const std::string command = std::string("losetup -f --show ") + (ReadOnly ? "-r " : "") + "'" + Image +
                              "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    FReason = "cannot run losetup";
    return;
  }
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  std::string device = got ? line : "";
  while (!device.empty() && (device.back() == '\n' || device.back() == '\r')) device.pop_back();
  if (status != 0 || device.rfind("/dev/loop", 0) != 0) {
    FReason = "losetup could not attach the image (no loop device available here)";
    return;
  }
  FDevice = device;
}

LoopDevice::~LoopDevice() {
  if (FDevice.empty()) return;
  const std::string command = "losetup -d '" + FDevice + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not detach %s\n", FDevice.c_str());
}
