#include "platform/SameDrive.h"

#include <fstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The whole disk a partition belongs to, from sysfs; the device itself when it is none.
std::uint64_t ParentDevice(dev_t Device) {
  const std::string base = "/sys/dev/block/" + std::to_string(major(Device)) + ":" + std::to_string(minor(Device));
  std::ifstream partition(base + "/partition");
  if (!partition) return Device;
  std::ifstream parent(base + "/../dev");
  unsigned maj = 0, min = 0;
  char colon = 0;
  if (!(parent >> maj >> colon >> min) || colon != ':') return Device;
  return makedev(maj, min);
}

}  // namespace

bool PathOnSourceDevice(const std::string& Path, std::uint64_t Drive) {
  if (Drive == 0) return false;
  struct stat st {};
  if (stat(Path.c_str(), &st) != 0) return false;
  // Writing to a partition of the source disk endangers it as much as writing to the disk.
  return st.st_dev == Drive || ParentDevice(st.st_dev) == Drive;
}
