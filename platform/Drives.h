// Drives as the system sees them: a block device stands for a drive letter.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Files.h"

// The value an image-file source takes in place of a device's identity; it matches no device.
constexpr std::uint64_t ImageSourceDrive = ~std::uint64_t{0};

// The identity of the device at a device path (its device number), or ImageSourceDrive when the
// path names no block device.
std::uint64_t DriveIdentity(const std::string& DevicePath);

// True when Path (a folder, or a file that need not exist yet: its folder counts) lies on a file
// system that sits on the device Drive, or on a partition of it, or on a device built over it.
// A file system counts by its mount: the devices it is mounted from (every member of a btrfs),
// a file it is mounted from, an overlay's upper folder. Links on the way are followed, a last one
// to a file still to be made too.
// Drive 0 (no source) and ImageSourceDrive never match.
bool PathOnSourceDevice(const std::string& Path, std::uint64_t Drive);

// How writing at Path would meet what Handle reads, whatever name leads to either.
enum class TSourceOverlap {
  None,
  // Path names the file or device Handle has open or one it lies on (the disk of a partition,
  // the backing file of a loop device), through any link, or another device over bytes of the
  // same file or disk that Handle's device reads (a second loop device over one image).
  IsSource,
  // Path's bytes end up on it: a file system or a device built over it, or over bytes that it
  // reads; a file system counts by its mount, as for PathOnSourceDevice. A file still to be made
  // counts by its nearest folder that exists, once the links that lead to it are followed.
  OnSource,
};
TSourceOverlap SourceOverlap(const std::string& Path, THandle Handle);

namespace TestHooks {
// Device and btrfs questions read sysfs under Root (a made tree) instead of /sys; "" gives /sys back.
void SetSysfsRoot(const std::string& Root);
}  // namespace TestHooks

// The free-space query of a drive root; here the root is a device path. Only the bytes per sector
// are meaningful (the device's logical sector size); the other outputs are 0.
BOOL GetDiskFreeSpaceA(const std::string& RootPathName, DWORD* SectorsPerCluster,
                       DWORD* BytesPerSector, DWORD* NumberOfFreeClusters,
                       DWORD* TotalNumberOfClusters);

// The process's current directory as wide characters, zero-terminated. Returns its length without
// the zero, or the size needed (with the zero) when the buffer is too small, 0 on failure.
DWORD GetCurrentDirectoryW(DWORD BufferLength, wchar_t* Buffer);
