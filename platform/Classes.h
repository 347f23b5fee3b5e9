// The run-time library's base classes that the system derives from or raises.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Files.h"

// Base of every exception the system raises or catches; Message is what a box shows.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Msg) : Message(std::move(Msg)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// "Win32 Error.  Code: %d." + LF + the system's text.
class EWin32Error : public Exception {
 public:
  explicit EWin32Error(DWORD Code);
  DWORD ErrorCode;
};

// Raised by a memory stream that cannot grow.
class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
};

// Raised by the 32-bit positioning of a stream that does not provide it.
class EAbstractError : public Exception {
 public:
  EAbstractError() : Exception("Abstract Error") {}
};

class EReadError : public Exception {
 public:
  using Exception::Exception;
};

class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

constexpr std::uint16_t soFromBeginning = 0;
constexpr std::uint16_t soFromCurrent = 1;
constexpr std::uint16_t soFromEnd = 2;

// The abstract stream. Seek is abstract: a stream that does not override it raises
// EAbstractError from Position, Size and CopyFrom.
class TStream {
 public:
  virtual ~TStream() = default;
  virtual std::int32_t Read(void* Buffer, std::int32_t Count) = 0;
  virtual std::int32_t Write(const void* Buffer, std::int32_t Count) = 0;
  virtual std::int64_t Seek(std::int64_t Offset, std::uint16_t Origin);
  virtual void SetSize(std::int64_t NewSize);

  std::int64_t GetPosition() { return Seek(0, soFromCurrent); }
  void SetPosition(std::int64_t Pos) { Seek(Pos, soFromBeginning); }
  std::int64_t GetSize();

  // Raise EReadError / EWriteError when fewer bytes move than asked.
  void ReadBuffer(void* Buffer, std::int32_t Count);
  void WriteBuffer(const void* Buffer, std::int32_t Count);
  // Copies Count bytes from Source at its position (Count 0: the whole of Source from its start).
  std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

// A growable block of memory. Memory may move when the size grows.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  std::int32_t Read(void* Buffer, std::int32_t Count) override;
  std::int32_t Write(const void* Buffer, std::int32_t Count) override;
  std::int64_t Seek(std::int64_t Offset, std::uint16_t Origin) override;
  void SetSize(std::int64_t NewSize) override;  // raises EOutOfMemory
  // As SetSize, but grown bytes are left as the allocator gives them: for a writer that fills
  // them before anything reads them.
  void SetSizeUnfilled(std::int64_t NewSize);

  std::uint8_t* Memory() const { return FMemory; }
  std::int64_t Size() const { return FSize; }
  std::int64_t Position() const { return FPosition; }
  void Clear();
  void LoadFromStream(TStream& Source);
  void SaveToStream(TStream& Dest);

 private:
  void SetCapacity(std::int64_t NewCapacity);
  std::uint8_t* FMemory = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
  std::int64_t FCapacity = 0;
};

// Owner-tracked component: an owner frees the components it owns.
class TComponent {
 public:
  explicit TComponent(TComponent* AOwner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  TComponent* Owner() const { return FOwner; }

 private:
  void RemoveComponent(TComponent* Child);
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;
};
