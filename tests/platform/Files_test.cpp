#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/Files.h"

namespace {

// The process id keeps parallel runs apart and the name keeps the tests of one run apart, as in
// /tmp/qm_files_1234_seek.
std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/qm_files_" + std::to_string(getpid()) + "_" + name;
}

TEST(Files, ExclusiveOpenRefusesAnotherAndDoesNotTruncate) {
  const std::string path = TempPath("share");
  THandle w = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, -1);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(w, "0123456789", 10, &n, nullptr));
  // A reader that shares is refused while the writer shares nothing.
  EXPECT_EQ(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, -1),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(w);

  // The same open that was just refused now succeeds, so the refusal came from the writer's open
  // handle and not from the file.
  THandle r = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, -1);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  // A create-always while a reader holds the file is refused and empties nothing.
  EXPECT_EQ(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, -1),
            INVALID_HANDLE_VALUE);
  // This is the first read through r, so it starts at 0. Getting 10 bytes for a request of 16
  // shows the refused create left the content whole.
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // At the end a read gives 0 bytes and success.
  ASSERT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
  CloseHandle(r);
  DeleteFileA(path);
}

TEST(Files, CreateAlwaysCutsOnlyAFileThatHoldsBytes) {
  const std::string path = TempPath("cut");
  struct TCase {
    const char* Before;  // the file's bytes before the create; null: no file
    std::uint64_t Cuts;
  };
  // Only the file with ten bytes may raise the counter, by 1. The missing file and the empty one
  // are already at length 0 and must leave it alone.
  for (const TCase& c : {TCase{nullptr, 0}, TCase{"0123456789", 1}, TCase{"", 0}}) {
    DeleteFileA(path);
    if (c.Before) std::ofstream(path, std::ios::binary) << c.Before;
    const std::uint64_t cuts = TestHooks::CutCalls();
    THandle h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, -1);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(TestHooks::CutCalls() - cuts, c.Cuts) << (c.Before ? c.Before : "(new file)");
    LONG high = 0;
    // Seeking to the end returns the length, so 0 confirms the file is empty in all three cases,
    // cut or not.
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_END), 0u);
    CloseHandle(h);
  }
  DeleteFileA(path);
}

// The failing-call seam fails only the chosen calls, only on files under its prefix, and a close
// it fails has still closed the file. A new file is never made through a link of its name.
TEST(Files, FailingCallsFailOnlyUnderTheirPrefixAndACloseStillCloses) {
  const std::string path = TempPath("failing"), other = TempPath("other");
  TestHooks::SetFailingCalls(path, TestHooks::FailSync | TestHooks::FailClose | TestHooks::FailCut);
  const THandle h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, -1);
  const THandle o = CreateFileA(other, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, -1);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_NE(o, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_FALSE(FlushFileBuffers(h));
  EXPECT_EQ(GetLastError(), ERROR_CRC);
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_TRUE(FlushFileBuffers(o));
  EXPECT_TRUE(SetEndOfFile(o));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_CRC);
  EXPECT_EQ(fcntl(static_cast<int>(h), F_GETFD), -1);
  EXPECT_TRUE(CloseHandle(o));
  TestHooks::ClearFailingCalls();

  DeleteFileA(other);
  ASSERT_EQ(symlink(other.c_str(), (path + ".link").c_str()), 0);
  EXPECT_EQ(CreateFileA(path + ".link", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, -1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(FileExists(other));
  DeleteFileA(path + ".link");
  DeleteFileA(path);
}

TEST(Files, PositionedReadLeavesTheFilePosition) {
  const std::string path = TempPath("pread");
  THandle h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, -1);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  LONG high = 0;
  ASSERT_EQ(SetFilePointer(h, 2, &high, FILE_BEGIN), 2u);
  char buf[8] = {};
  OVERLAPPED at;
  at.Offset = 6;
  // Eight bytes are asked for at offset 6 of a 10-byte file, so four come back. The next read must
  // still start at 2 and give "234"; had this one moved the position to 10, it would give nothing.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, &at));
  EXPECT_EQ(std::string(buf, n), "6789");
  ASSERT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "234");
  CloseHandle(h);
  DeleteFileA(path);
}

TEST(Files, SetFilePointerHighDwordProtocol) {
  const std::string path = TempPath("seek");
  THandle h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, -1);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LONG high = 0;
  // With a high part given, the two halves form one 64-bit offset: 0 and 0xFFFFFFFF make
  // 4294967295, not -1. The low half returned then equals INVALID_SET_FILE_POINTER, and only
  // GetLastError tells it from a failure.
  const DWORD low = SetFilePointer(h, static_cast<LONG>(0xFFFFFFFF), &high, FILE_BEGIN);
  EXPECT_EQ(low, 0xFFFFFFFFu);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(GetLastError(), NO_ERROR);  // a valid position, not a failure
  high = -1;
  // High -1 and low -5 join into the 64-bit value -5, which lies before the start of the file.
  EXPECT_EQ(SetFilePointer(h, -5, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_NE(GetLastError(), NO_ERROR);
  CloseHandle(h);
  DeleteFileA(path);
}

TEST(Files, LengthQueryFailsOnAPlainFile) {
  const std::string path = TempPath("ioctl");
  THandle h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, -1);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  GET_LENGTH_INFORMATION info{};
  DWORD got = 0;
  // A caller holding a plain file gets false here and has to find the length another way, such as
  // seeking to the end.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info, &got, nullptr));
  CloseHandle(h);
  DeleteFileA(path);
}

TEST(Files, AttributesMapToTheOwnerWriteBit) {
  const std::string path = TempPath("attr");
  THandle h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, -1);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA(path), FILE_ATTRIBUTE_ARCHIVE);
  // Hidden is passed along but not checked afterwards: the owner write bit can carry only the
  // read-only state.
  ASSERT_TRUE(SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesA(path) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(SetFileAttributesA(path, FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesA(path), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(DeleteFileA(path));
  EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
}

TEST(Files, UnreadableRangeHookFailsOnlyThoseReads) {
  const std::string path = TempPath("fault");
  THandle h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, -1);
  std::string data(4096, 'x');
  DWORD n = 0;
  WriteFile(h, data.data(), 4096, &n, nullptr);
  // The range is named by path and takes effect on a handle that is already open. Its end is
  // exclusive, and the read of 512..1023 just before it must still succeed.
  TestHooks::AddUnreadableRange(path, 1024, 1536);
  char buf[512];
  LONG high = 0;
  SetFilePointer(h, 512, &high, FILE_BEGIN);
  EXPECT_TRUE(ReadFile(h, buf, 512, &n, nullptr));
  EXPECT_FALSE(ReadFile(h, buf, 512, &n, nullptr));  // 1024..1535
  TestHooks::ClearUnreadableRanges();
  // Only success is checked, not which bytes arrive: 1024 and 1536 both lie well inside the 4096
  // bytes written.
  EXPECT_TRUE(ReadFile(h, buf, 512, &n, nullptr));
  CloseHandle(h);
  DeleteFileA(path);
}

TEST(Files, EveryByteStringSurvivesAWideName) {
  const std::string names[] = {
      "plain",
      "caf\xC3\xA9",                                           // valid UTF-8
      "\xE5\xBD\xB1\xE5\x83\x8F \xE5\xA4\x87\xE4\xBB\xBD",     // CJK and a space
      "\xF0\x9F\x8E\xAC",                                      // past the 16-bit plane
      "caf\xE9", "caf\xE9/x", "\x80", "\xFF\xFE",              // Latin-1 and stray bytes
      "\xC0\xAF", "\xE0\x80\xAF",                              // overlong forms
      "\xED\xB2\x80",                                          // an encoded surrogate
      "\xF4\x90\x80\x80",                                      // past U+10FFFF
      "\xE5\xBD", "x\xC3",                                     // cut short
  };
  // The wide form must lose nothing, since a Linux file name may be any bytes and not just valid
  // UTF-8. PrintToString shows the unprintable ones escaped when a case fails.
  for (const std::string& name : names)
    EXPECT_EQ(WideToUtf8(Utf8ToWide(name)), name) << ::testing::PrintToString(name);
  EXPECT_EQ(Utf8ToWide("caf\xC3\xA9"), L"caf\u00E9");
  // A byte that is not part of valid UTF-8 becomes 0xDC00 plus its value, so E9 turns into DCE9.
  EXPECT_EQ(Utf8ToWide("caf\xE9"), std::wstring(L"caf") + wchar_t{0xDCE9});
  // Decoded as one character these three bytes would give DC80, the same unit a stray byte 80
  // gets, and the way back would be ambiguous. Each byte is therefore escaped by itself.
  EXPECT_EQ(Utf8ToWide("\xED\xB2\x80"), (std::wstring{wchar_t{0xDCED}, wchar_t{0xDCB2}, wchar_t{0xDC80}}));

  // The wide name opens the very file the 8-bit name made.
  const std::string path = TempPath("caf\xE9");
  THandle w = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, -1);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(w, "latin", 5, &n, nullptr));
  CloseHandle(w);
  // The name holds the unit DCE9, which has to turn back into the single byte E9 to reach the file
  // made above.
  THandle r = CreateFileW(Utf8ToWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, -1);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "latin");
  CloseHandle(r);
  EXPECT_TRUE(DeleteFileW(Utf8ToWide(path)));
  // Asked with the 8-bit name, to show that the wide delete removed that same file.
  EXPECT_FALSE(FileExists(path));
}

}  // namespace
