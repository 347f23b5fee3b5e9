// The layer's module table, its built-in kernel32 and the code page that the locale stands for.
#include "platform/Memory.h"
#include "platform/Modules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The three variables stand in the order in which the cases expect them to be consulted: LC_ALL,
// then LC_MESSAGES, then LANG. A null field means the variable is absent, while "" means it is
// present but empty.
struct TLocaleCase {
  const char* LcAll;
  const char* LcMessages;
  const char* Lang;
  UINT CodePage;
};

// Null removes the variable instead of setting it to an empty text, since the cases tell the two
// apart.
void SetOrUnset(const char* Name, const char* Value) {
  if (Value) setenv(Name, Value, 1);
  else unsetenv(Name);
}

TEST(GetOEMCP, FollowsTheFirstSetLocaleVariable) {
  const TLocaleCase cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", 936},   {nullptr, nullptr, "zh_SG", 936},
      {nullptr, nullptr, "zh_Hans", 936},       {nullptr, nullptr, "zh_TW.Big5", 950},
      {nullptr, nullptr, "zh_HK.UTF-8", 950},   {nullptr, nullptr, "zh_MO", 950},
      {nullptr, nullptr, "zh_Hant.UTF-8", 950}, {nullptr, nullptr, "en_US.UTF-8", 437},
      {nullptr, nullptr, "C", 437},             {nullptr, nullptr, nullptr, 437},
      {nullptr, nullptr, "zh", 437},            {"zh_TW.UTF-8", "zh_CN.UTF-8", "C", 950},
      {nullptr, "zh_CN.UTF-8", "zh_TW", 936},   {"C", nullptr, "zh_CN.UTF-8", 437},
      {"", nullptr, "zh_CN.UTF-8", 936},  // an empty variable counts as not set
  };
  // Each pass sets or removes all three variables, so nothing from the previous case or from the
  // shell that started the test takes part.
  for (const TLocaleCase& c : cases) {
    SetOrUnset("LC_ALL", c.LcAll);
    SetOrUnset("LC_MESSAGES", c.LcMessages);
    SetOrUnset("LANG", c.Lang);
    EXPECT_EQ(GetOEMCP(), c.CodePage) << (c.LcAll ? c.LcAll : "-") << " / " << (c.LcMessages ? c.LcMessages : "-")
                                      << " / " << (c.Lang ? c.Lang : "-");
  }
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
}

TEST(Modules, BuiltInKernel32CountsReferencesAndExportsInTheModulesConvention) {
  // The counts below hold only if nothing else in this process has a reference to kernel32 at this
  // point.
  ASSERT_EQ(GetModuleHandleA("kernel32.dll"), nullptr);
  HMODULE a = LoadLibraryA("KERNEL32.DLL");
  HMODULE b = LoadLibraryA("kernel32");  // no extension means ".dll"
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(GetModuleHandleA("Kernel32.dll"), a);
  // Two loads make two references; the GetModuleHandleA call in between adds none.
  EXPECT_EQ(TestHooks::ModuleReferenceCount("kernel32.dll"), 2);

  auto proc = reinterpret_cast<UINT(WINAPI*)()>(GetProcAddress(a, "GetOEMCP"));
  ASSERT_NE(proc, nullptr);
  setenv("LANG", "zh_HK.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  // The locale is changed after the address was fetched, and the result still follows it.
  EXPECT_EQ(proc(), 950u);
  EXPECT_EQ(GetProcAddress(a, "getoemcp"), nullptr);  // names are case-sensitive
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // The count goes from 2 to 1, so the handle stays known; the second call brings it to 0 and the
  // module leaves the table.
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(GetModuleHandleA("kernel32.dll"), a);
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(GetModuleHandleA("kernel32.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(a));  // no reference left
}

TEST(Modules, OtherLibrariesGoToTheDynamicLinker) {
  HMODULE libc = LoadLibraryA("libc.so.6");
  ASSERT_NE(libc, nullptr);
  auto len = reinterpret_cast<std::size_t (*)(const char*)>(GetProcAddress(libc, "strlen"));
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len("four"), 4u);
  EXPECT_EQ(GetProcAddress(libc, MAKEINTRESOURCEA(1)), nullptr);  // no ordinals there
  EXPECT_TRUE(FreeLibrary(libc));
  // The C library itself stays mapped in the process; it is the table's own reference that has
  // gone.
  EXPECT_EQ(GetModuleHandleA("libc.so.6"), nullptr);
  EXPECT_EQ(LoadLibraryA("no-such-library.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(lstrcmpiA("QmTest.DLL", "qmtest.dll"), 0);
  // By plain byte values 'a' (0x61) would come after 'B' (0x42), so this holds only when case is
  // ignored.
  EXPECT_LT(lstrcmpiA("a", "B"), 0);
}

TEST(Memory, ReserveCommitProtectRelease) {
  // Four pages are reserved and only pages 1 and 2 get committed; page 0 stays reserved.
  const std::size_t page = VirtualPageSize();
  auto* base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  DWORD old = 0;
  EXPECT_FALSE(VirtualProtect(base, page, PAGE_READONLY, &old));  // reserved only
  ASSERT_EQ(VirtualAlloc(base + page, 2 * page, MEM_COMMIT, PAGE_READWRITE), base + page);
  EXPECT_EQ(base[page], 0);
  base[page] = 7;
  // Protection works on whole pages, so a length of one byte is enough to name this page.
  EXPECT_TRUE(VirtualProtect(base + page, 1, PAGE_READONLY, &old));
  EXPECT_EQ(old, PAGE_READWRITE);
  EXPECT_EQ(base[page], 7);
  // Two pages from page 3 would end at page 5 of a four-page reservation.
  EXPECT_EQ(VirtualAlloc(base + 3 * page, 2 * page, MEM_COMMIT, PAGE_READWRITE), nullptr);  // past the end
  EXPECT_FALSE(VirtualFree(base + page, 0, MEM_RELEASE));  // not the base
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(base, 0, MEM_RELEASE));

  void* low = VirtualAlloc(nullptr, page, MEM_RESERVE | MEM_COMMIT | MEM_LOW_4GB, PAGE_READWRITE);
  ASSERT_NE(low, nullptr);
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(low), 0x100000000ull);
  EXPECT_TRUE(VirtualFree(low, 0, MEM_RELEASE));
}

}  // namespace
