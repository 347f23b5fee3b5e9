/*
 * Checks the shared helpers for paths, strings, byte order, percentages and whole-file loading,
 * the last against files that another handle in the same process holds open. The loading tests
 * depend on timing: a refused open is tried again after a pause, so they measure elapsed time,
 * count opens with TOpenCounter, or release the file from a second thread. A load that fails must
 * leave the target stream as it was, which is why those streams are filled with known bytes
 * beforehand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "support/TempDir.h"
#include "platform/Files.h"
#include "source/SEShare.h"

namespace {

// Counts the opens of one file from the moment it is made: every attempt of a reader opens the
// file before its lock is refused, so the count is the number of attempts.
class TOpenCounter {
 public:
  // The descriptor is non-blocking so that the read loop in Opens ends once the queue is empty
  // instead of waiting for another event. If either inotify call fails, FWatch stays negative and
  // Watching reports it.
  explicit TOpenCounter(const std::string& Path) : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Closes are watched too, so that two opens in a row are never merged into one event.
    if (FFd >= 0) FWatch = inotify_add_watch(FFd, Path.c_str(), IN_OPEN | IN_CLOSE);
  }
  ~TOpenCounter() {
    if (FFd >= 0) close(FFd);
  }
  bool Watching() const { return FWatch >= 0; }
  // Drains the queued events and adds the opens among them to FOpens, so the result is the total
  // since construction and a later call does not count the same event twice.
  int Opens() {
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(FFd, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->mask & IN_OPEN) ++FOpens;
        // Records vary in length: a fixed header followed by len bytes of name. One read can
        // return several of them, so the step must include both parts.
        p += sizeof(inotify_event) + e->len;
      }
    }
    return FOpens;
  }

 private:
  int FFd;
  int FWatch = -1;
  int FOpens = 0;
};

TEST(ProgramDir, IsTheFolderOfTheRunningProgram) {
  char exe[4096];
  // readlink returns the length and writes no terminating NUL, so the string below is built from
  // the count.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string path(exe, static_cast<std::size_t>(n));
  EXPECT_EQ(ProgramDir, path.substr(0, path.rfind('/') + 1));
  EXPECT_EQ(ProgramDir.back(), '/');
}

TEST(Paths, ExtractDirWithSlashAndAddBackslash) {
  const std::pair<const char*, const char*> dirs[] = {
      {"/opt/tools/run", "/opt/tools/"}, {"run", ""}, {"/run", "/"}, {"", ""}, {"/opt/tools/", "/opt/tools/"}};
  for (const auto& [path, dir] : dirs) EXPECT_EQ(ExtractDirWithSlash(path), dir) << path;

  const std::pair<const char*, const char*> added[] = {{"", ""}, {"/out/", "/out/"}, {"/out", "/out/"}, {"/", "/"}};
  for (const auto& [path, result] : added) {
    // AddBackslash changes its argument in place, hence the copy. It appends a forward slash, adds
    // no second one, and leaves an empty path empty, which would otherwise turn into the root.
    std::string p = path;
    AddBackslash(p);
    EXPECT_EQ(p, result) << path;
  }
}

TEST(ReadCString, WalksNulTerminatedStringsAndStopsAtTheEnd) {
  TStrMemoryStream s;
  // The length is given because the text contains a NUL. The first string takes "AB" and its NUL,
  // which puts the position at 3.
  s.Write("AB\0C", 4);
  s.SetPosition(0);
  std::string text = "junk";
  ReadCString(s, text);
  EXPECT_EQ(text, "AB");
  EXPECT_EQ(s.Position(), 3);
  ReadCString(s, text);
  EXPECT_EQ(text, "C");  // ended by the stream, not by a NUL
  EXPECT_EQ(s.Position(), 4);
  ReadCString(s, text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(s.Position(), 4);
}

TEST(ReadCString, NulAtThePositionGivesEmptyAndAdvancesOne) {
  TMemoryStream s;
  s.Write("\0\0X", 3);
  s.SetPosition(1);
  std::string text = "junk";
  ReadCString(s, text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(s.Position(), 2);
  s.SetPosition(100);  // past the end: nothing, position stays
  ReadCString(s, text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(s.Position(), 100);
}

TEST(SwapBytes32, ReversesTheFourBytes) {
  std::uint32_t v = 0x12345678;
  SwapBytes32(v);
  EXPECT_EQ(v, 0x78563412u);
  SwapBytes32(v);
  EXPECT_EQ(v, 0x12345678u);
  std::uint32_t w = 0xFF000001;
  SwapBytes32(w);
  EXPECT_EQ(w, 0x010000FFu);
}

// Digits past the second decimal are dropped, not rounded: 2 of 3 is 66.666... and reads 66.66%.
// The case with billions needs 64-bit arithmetic, as both numbers are beyond the signed 32-bit
// range.
TEST(FormatPercent, TwoDecimalsTruncated) {
  struct TCase {
    std::int64_t Done, Total;
    const char* Text;
  };
  const TCase cases[] = {{0, 7, "0.00%"},          {1, 2000, "0.05%"},
                         {1, 3, "33.33%"},         {2, 3, "66.66%"},
                         {7, 7, "100.00%"},        {123456, 123456, "100.00%"},
                         {1, 100, "1.00%"},        {1, 10, "10.00%"},
                         {4000000000ll, 8000000000ll, "50.00%"},
                         {5, 0, "0.00%"}};  // an empty total reads as nothing done
  for (const TCase& c : cases) EXPECT_EQ(FormatPercent(c.Done, c.Total), c.Text) << c.Done << "/" << c.Total;
}

TEST(LoadFileToStream, LoadsTheWholeFileAtPositionZero) {
  TempDir dir;
  std::string bytes(100000, '\0');
  // 31 is odd, so every run of 256 bytes holds each byte value once, including NUL and the line
  // ends that a text-mode read could alter.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  const std::string path = dir.Write("brand.dat", bytes);
  TStrMemoryStream s;
  s.Write("old", 3);
  ASSERT_TRUE(LoadFileToStream(s, Utf8ToWide(path)));
  EXPECT_EQ(s.Size(), 100000);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Memory()), 100000), bytes);

  // The stream still holds 100000 bytes here, so an empty file has to shrink it to nothing.
  ASSERT_TRUE(LoadFileToStream(s, Utf8ToWide(dir.Write("empty", std::string()))));
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(LoadFileToStream, GivesUpAfterItsAttemptsAndLeavesTheStream) {
  TempDir dir;
  const std::string path = dir.Write("held", std::string("data"));
  TNewFileStream holder(path, fmCreate);  // written, shared with nobody
  ASSERT_NE(holder.FileHandle, INVALID_HANDLE_VALUE);
  TMemoryStream s;
  s.Write("keep", 4);
  // Made after the holder has opened the file, so that open is not part of the count.
  TOpenCounter opens(path);
  if (!opens.Watching()) GTEST_SKIP() << "no inotify watch could be had: the attempts cannot be counted";
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(LoadFileToStream(s, Utf8ToWide(path)));
  // Ten pauses of 100 ms lie between the eleven attempts.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(950));
  EXPECT_EQ(opens.Opens(), 11);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Memory()), 4), "keep");

  EXPECT_FALSE(LoadFileToStream(s, Utf8ToWide(dir.File("missing"))));
}

TEST(LoadFileToStream, TooLargeFileIsRefusedAndAShortReadShrinksTheStream) {
  TempDir dir;
  // 2 GiB, sparse: its size no longer fits one 32-bit read.
  const std::string large = dir.File("large");
  {
    TNewFileStream file(large, fmCreate);
    ASSERT_NE(file.FileHandle, INVALID_HANDLE_VALUE);
    // 2^31 is 2147483648, one more than the largest signed 32-bit number.
    file.SetSize64(std::int64_t{1} << 31);
  }
  TMemoryStream s;
  s.Write("keep", 4);
  EXPECT_FALSE(LoadFileToStream(s, Utf8ToWide(large)));
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Memory()), 4), "keep");

  // A read that delivers nothing leaves no bytes that were never read.
  const std::string path = dir.Write("brand", std::string(3000, 'b'));
  TestHooks::AddUnreadableRange(path, 0, 3000);
  // The result is kept and the hook cleared before anything is checked, so the simulated damage
  // ends with this one load.
  const bool loaded = LoadFileToStream(s, Utf8ToWide(path));
  TestHooks::ClearUnreadableRanges();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(LoadFileToStream, SucceedsWhenTheHolderLetsGoWithinTheRetries) {
  TempDir dir;
  const std::string path = dir.Write("held", std::string("branding"));
  auto holder = std::make_unique<TNewFileStream>(path, fmOpenReadWrite | fmShareExclusive);
  ASSERT_NE(holder->FileHandle, INVALID_HANDLE_VALUE);
  std::thread release([&holder] {
    // 350 ms lies well inside the roughly 1000 ms of pauses: the first attempts are refused and a
    // later one finds the file free.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    holder.reset();
  });
  TMemoryStream s;
  const bool loaded = LoadFileToStream(s, Utf8ToWide(path));
  // Must come before the ASSERT, which returns from the test on failure: destroying a thread that
  // was not joined ends the program, and the thread still refers to holder.
  release.join();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Memory()), static_cast<std::size_t>(s.Size())), "branding");
}

}  // namespace
