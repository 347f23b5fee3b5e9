/*
 * Attaches an image by running losetup through the shell and keeps the device path it prints;
 * every failed step leaves that path empty, which tells the destructor there is nothing to detach.
 */
#include "support/LoopDevice.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

TLoopDevice::TLoopDevice(const std::string& Image) {
  if (geteuid() != 0) {
    FReason = "loop devices need root";
    return;
  }
  // losetup picks a free device and attaches in one step, so parallel tests do not collide.
  const std::string command = "losetup --read-only --find --show '" + Image + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    FReason = "cannot run losetup";
    return;
  }
  std::array<char, 256> line{};
  std::string output;
  while (std::fgets(line.data(), line.size(), pipe)) output += line.data();
  const int status = pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  // Error text shares the pipe with the path, so success needs both status 0 and output that
  // begins with /dev/loop; rfind from position 0 matches only at the start.
  if (status != 0 || output.rfind("/dev/loop", 0) != 0) {
    FReason = "losetup failed: " + output;
    return;
  }
  FPath = output;
}

TLoopDevice::~TLoopDevice() {
  if (FPath.empty()) return;
  const std::string command = "losetup --detach '" + FPath + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not detach %s\n", FPath.c_str());
}
