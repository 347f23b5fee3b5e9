#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/TempDir.h"
#include "platform/Files.h"
#include "source/NTFStream.h"
#include "source/SEShare.h"

namespace {

// Asks the system about the path instead of going through a stream. A failed stat gives -1, which
// keeps a missing file apart from an empty one, whose length is 0.
std::int64_t FileLength(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(OpenModes, MapToAccessSharingAndDisposition) {
  struct TCase {
    std::uint16_t Mode;
    bool Valid;
    TOpenModeArgs Args;
  };
  const TCase cases[] = {
      {0xFFFF, true, {GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS}},
      {0xFFFB, true, {GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW}},
      {0x20, true, {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING}},
      {0x00, true, {GENERIC_READ, 0, OPEN_EXISTING}},
      {0x11, true, {GENERIC_WRITE, 0, OPEN_EXISTING}},
      {0x32, true, {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING}},
      {0x40, true, {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING}},
      {0x03, false, {}},
      {0x50, false, {}},
  };
  for (const TCase& c : cases) {
    TOpenModeArgs args{};
    EXPECT_EQ(OpenModeArgs(c.Mode, args), c.Valid) << std::hex << c.Mode;
    if (!c.Valid) continue;
    EXPECT_EQ(args.DesiredAccess, c.Args.DesiredAccess) << std::hex << c.Mode;
    EXPECT_EQ(args.ShareMode, c.Args.ShareMode) << std::hex << c.Mode;
    EXPECT_EQ(args.CreationDisposition, c.Args.CreationDisposition) << std::hex << c.Mode;
  }
}

TEST(NewFileStream, CreateEmptiesAnExistingFileAndReadsBack) {
  TempDir dir;
  const std::string path = dir.Write("ten", std::string("0123456789"));
  TNewFileStream s(path, fmCreate);
  ASSERT_NE(s.FileHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(s.Handle, s.FileHandle);
  EXPECT_EQ(s.GetSize64(), 0);
  EXPECT_EQ(s.Write("abcdef", 6), 6);
  // Six bytes are in the file and the position goes back to 2, so the read of 8 can deliver only
  // the 4 bytes "cdef".
  EXPECT_EQ(s.SetPosition64(2), 2);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(s.Read(buf, 8), 0);  // at the end
  EXPECT_EQ(s.Seek64(-1, FILE_END), 5);
}

TEST(NewFileStream, WideNameOpensTheSameFile) {
  TempDir dir;
  // The three escaped bytes are one character in UTF-8. The file is made under the narrow name and
  // opened under the wide one, so both must lead to the same path.
  const std::string path = dir.Write("wide-\xE5\xBD\xB1.bin", std::string("xyz"));
  TNewFileStream s(Utf8ToWide(path), fmOpenRead | fmShareDenyWrite);
  ASSERT_NE(s.FileHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(s.GetSize64(), 3);
  EXPECT_EQ(s.Write("q", 1), 0);  // opened for reading only
}

TEST(NewFileStream, FailedOpenLeavesInvalidHandleAndEveryOperationFails) {
  TempDir dir;
  TNewFileStream s(dir.File("missing"), fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(s.FileHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(s.Handle, INVALID_HANDLE_VALUE);
  char buf[4];
  EXPECT_EQ(s.Read(buf, 4), 0);
  EXPECT_EQ(s.Write(buf, 4), 0);
  EXPECT_THROW(s.SetSize64(10), EWin32Error);
  // An unused mode opens nothing either.
  const std::string path = dir.Write("present", std::string("x"));
  TNewFileStream odd(path, 0x03);
  EXPECT_EQ(odd.FileHandle, INVALID_HANDLE_VALUE);
}

TEST(NewFileStream, ThirtyTwoBitPositioningIsRefused) {
  TempDir dir;
  TNewFileStream s(dir.File("f"), fmCreate);
  ASSERT_NE(s.FileHandle, INVALID_HANDLE_VALUE);
  EXPECT_THROW(s.GetPosition(), EAbstractError);
  EXPECT_THROW(s.GetSize(), EAbstractError);
}

TEST(NewFileStream, SetSize64ToFiveGiBMakesASparseFileOfExactlyThatSize) {
  TempDir dir;
  const std::string path = dir.File("big.img");
  // Five times 2^30, which is above 2^32 = 4294967296: a size or position cut to 32 bits would
  // come back as 1 GiB.
  constexpr std::int64_t FiveGiB = 5368709120;
  TNewFileStream s(path, fmCreate);
  ASSERT_NE(s.FileHandle, INVALID_HANDLE_VALUE);
  s.SetSize64(FiveGiB);
  EXPECT_EQ(s.Seek64(0, FILE_CURRENT), FiveGiB);
  // The position is moved away from the end first. Otherwise a size query that seeks to the end
  // and stays there would go unnoticed two lines below.
  EXPECT_EQ(s.SetPosition64(1000), 1000);
  EXPECT_EQ(s.GetSize64(), FiveGiB);
  EXPECT_EQ(s.Seek64(0, FILE_CURRENT), 1000);  // the size query left the position
  EXPECT_EQ(FileLength(path), FiveGiB);
  // Positions past 4 GiB write where they say.
  EXPECT_EQ(s.SetPosition64(FiveGiB - 4), FiveGiB - 4);
  EXPECT_EQ(s.Write("tail", 4), 4);
  // The write left the position at the end of the file, so it must be set back before the same
  // four bytes can be read.
  EXPECT_EQ(s.SetPosition64(FiveGiB - 4), FiveGiB - 4);
  char buf[4];
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "tail");
  // Cutting below the length shortens the file there.
  s.SetSize64(4096);
  EXPECT_EQ(s.GetSize64(), 4096);
  EXPECT_EQ(s.Seek64(0, FILE_CURRENT), 4096);
  EXPECT_EQ(FileLength(path), 4096);
}

TEST(NewFileStream, SetSize64FailuresRaiseWin32Error) {
  TempDir dir;
  const std::string path = dir.File("f");
  {
    TNewFileStream s(path, fmCreate);
    ASSERT_EQ(s.Write("0123456789", 10), 10);
    // A negative size cannot be reached; the file must not be cut at the old position instead.
    s.SetPosition64(4);
    try {
      s.SetSize64(-1);
      ADD_FAILURE() << "no exception";
    } catch (const EWin32Error& e) {
      // A search with rfind from position 0 can match only at the very start, so this checks the
      // prefix of the message.
      EXPECT_EQ(e.Message.rfind("Win32 Error.  Code: ", 0), 0u) << e.Message;
      EXPECT_NE(e.Message.find('\n'), std::string::npos);
    }
  }
  EXPECT_EQ(FileLength(path), 10);
  // A handle opened for reading cannot take a new size.
  TNewFileStream r(path, fmOpenRead | fmShareDenyNone);
  ASSERT_NE(r.FileHandle, INVALID_HANDLE_VALUE);
  EXPECT_THROW(r.SetSize64(100), EWin32Error);
  EXPECT_EQ(FileLength(path), 10);
}

TEST(NewFileStream, ReadOnlySharingRefusesWhileAWriterHoldsTheFile) {
  TempDir dir;
  const std::string path = dir.Write("held", std::string("data"));
  {
    // The writer lives only inside this block. The same open is tried within it and after it, so
    // the held handle is all that differs between the refusal and the success.
    TNewFileStream writer(path, fmCreate);
    ASSERT_NE(writer.FileHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenFileStreamW(Utf8ToWide(path), fmOpenRead | fmShareDenyWrite), nullptr);
  }
  EXPECT_NE(OpenFileStreamW(Utf8ToWide(path), fmOpenRead | fmShareDenyWrite), nullptr);
}

TEST(OpenFileStreamW, CreateReplacesAReadOnlyFile) {
  TempDir dir;
  const std::string path = dir.Write("locked.AVI", std::string(10, 'x'));
  // Both attributes must be gone afterwards: the last check compares the whole attribute value
  // with the archive flag alone.
  ASSERT_TRUE(SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  auto s = OpenFileStreamW(Utf8ToWide(path), fmCreate);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetSize64(), 0);
  EXPECT_EQ(GetFileAttributesA(path), FILE_ATTRIBUTE_ARCHIVE);
}

TEST(OpenFileStreamW, MissingFileGivesNullWithoutException) {
  TempDir dir;
  EXPECT_EQ(OpenFileStreamW(Utf8ToWide(dir.File("none")), fmOpenRead | fmShareDenyWrite), nullptr);
  // The parent folders do not exist, so even a mode that creates the file has nowhere to put it.
  EXPECT_EQ(OpenFileStreamW(Utf8ToWide(dir.File("no/such/dir.AVI")), fmCreate), nullptr);
}

}  // namespace
