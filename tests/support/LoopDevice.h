// A read-only loop device over an image file a test made, for the tests that need a partition.
#pragma once

#include <string>

class TLoopDevice {
 public:
  // Attaches Image read-only; Path() is empty, with Reason() saying why, when it cannot.
  explicit TLoopDevice(const std::string& Image);
  ~TLoopDevice();
  TLoopDevice(const TLoopDevice&) = delete;
  TLoopDevice& operator=(const TLoopDevice&) = delete;

  const std::string& Path() const { return FPath; }
  const std::string& Reason() const { return FReason; }

 private:
  std::string FPath;
  std::string FReason;
};
