// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // Path of Name inside the folder.
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }
  // Writes Bytes to Name (replacing it) and returns its path.
  std::string Write(const std::string& Name, const std::vector<std::uint8_t>& Bytes) const;
  std::string Write(const std::string& Name, const std::string& Bytes) const;

 private:
  std::string FPath;
};

// The whole content of a file; empty when it cannot be read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& Path);

// A loop device over an image file, detached again at the end; Device() is empty when none could
// be had (no permission, no loop support), and Reason() says why. With Partitions, the partitions
// of the image's MBR get their devices too (read by the kernel, or added by the test itself where
// the kernel reads no partition tables); Partition(N) is the N-th one's node, empty when it has
// none. Offset and SizeLimit (bytes, 0 for none) give the device only that range of the image.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& Image, bool ReadOnly = true, bool Partitions = false,
                      std::int64_t Offset = 0, std::int64_t SizeLimit = 0);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& Device() const { return FDevice; }
  const std::string& Reason() const { return FReason; }
  std::string Partition(int N) const;

 private:
  std::string FDevice;
  std::string FReason;
};

// The file system on a device of the test's own (a loop device or its partition), mounted on
// Folder (read-only with ReadOnly) and unmounted again at the end; Folder() is empty when it could
// not be mounted, and Reason() says why.
class MountedDevice {
 public:
  MountedDevice(const std::string& Device, const std::string& Folder, const std::string& Type,
                bool ReadOnly = false);
  ~MountedDevice();
  MountedDevice(const MountedDevice&) = delete;
  MountedDevice& operator=(const MountedDevice&) = delete;

  const std::string& Folder() const { return FFolder; }
  const std::string& Reason() const { return FReason; }
  // Puts what the file system holds back onto its device, so that the image underneath shows it.
  void Sync() const;

 private:
  std::string FFolder;
  std::string FReason;
};

// The file system of an image file of the test's own (from byte Offset on), mounted on Folder
// through a writable loop device (read-only through a read-only one, with ReadOnly) and unmounted
// again at the end; Folder() is empty when it could not be had, and Reason() says why.
class MountedImage {
 public:
  MountedImage(const std::string& Image, const std::string& Folder, const std::string& Type,
               std::int64_t Offset = 0, bool ReadOnly = false);
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  const std::string& Folder() const { return FMount ? FMount->Folder() : FNone; }
  const std::string& Reason() const { return FMount ? FMount->Reason() : FLoop.Reason(); }
  const std::string& Device() const { return FLoop.Device(); }
  void Sync() const {
    if (FMount) FMount->Sync();
  }

 private:
  LoopDevice FLoop;
  // Unmounted before the loop device goes (members end in reverse order).
  std::unique_ptr<MountedDevice> FMount;
  std::string FNone;
};
