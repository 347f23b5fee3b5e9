// The embedded language module, decompressed and mapped in this process, in each language.
#include "source/DllLoader.h"
#include "source/FaceUnit.h"
#include "source/ZLB.h"
#include "support/Texts.h"
#include "texts/FaceData.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

namespace {

struct TLanguageCase {
  const char* Lang;
  const char* Text2;
  const char* Font;
  const char* Text77;
};
void PrintTo(const TLanguageCase& Case, std::ostream* Out) { *Out << Case.Lang; }

class FaceUnitTest : public ::testing::TestWithParam<TLanguageCase> {};

TEST_P(FaceUnitTest, ChoosesTableAndFontByLocale) {
  const TLanguageCase& c = GetParam();
  ASSERT_TRUE(UseLanguage(c.Lang));
  // These two stop the test on null, since the comparisons below read through both pointers.
  ASSERT_NE(LanguageRecord, nullptr);
  ASSERT_NE(LanguageFont, nullptr);
  EXPECT_STREQ(LanguageRecord[2], c.Text2);
  EXPECT_STREQ(LanguageFont, c.Font);
  EXPECT_STREQ(LanguageRecord[77], c.Text77);
  // Every index holds a text; the ones no window shows are empty.
  for (int i = 0; i < LanguageTextCount; ++i) ASSERT_NE(LanguageRecord[i], nullptr) << i;
  for (int i : {0, 30, 31, 32, 33, 64, 71, 72, 73, 74, 76, 79, 80, 81, 82}) EXPECT_STREQ(LanguageRecord[i], "") << i;
  // A number appended to text 18 is set off by one blank.
  const std::string t18 = LanguageRecord[18];
  ASSERT_FALSE(t18.empty());
  EXPECT_EQ(t18.back(), ' ');
  EXPECT_NE(t18[t18.size() - 2], ' ');
  EXPECT_EQ(LangText(18), t18);
}

// The rows reach each branch of the module's dllInitFace: Simplified, Traditional, and the English
// default, which both en_US and C must take.
INSTANTIATE_TEST_SUITE_P(
    Languages, FaceUnitTest,
    ::testing::Values(TLanguageCase{"zh_CN.UTF-8", "打开分区", "宋体", "源盘: "},
                      TLanguageCase{"zh_TW.UTF-8", "打開分區", "細明體", "源盤:"},
                      TLanguageCase{"en_US.UTF-8", "Open Drive", "Tahoma", "Source:"},
                      TLanguageCase{"C", "Open Drive", "Tahoma", "Source:"}),
    [](const ::testing::TestParamInfo<TLanguageCase>& Info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so the name stops at the dot:
      // "zh_CN.UTF-8" gives "zh_CN". The cast keeps isalnum within its valid range where char is
      // signed.
      for (const char* p = Info.param.Lang; *p && *p != '.'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(FaceUnit, TextsWithQuotesAndWideCommasStandAsStored) {
  ASSERT_TRUE(UseLanguage("zh_CN.UTF-8"));
  EXPECT_STREQ(LanguageRecord[34], "文件\"Quillmere.dll\"错误, 程序中止运行!");
  EXPECT_STREQ(LanguageRecord[44], "备份未完成，是否删除目标文件?");
  // Switching language inside one test also shows that a later start-up replaces the table chosen
  // before.
  ASSERT_TRUE(UseLanguage("C"));
  EXPECT_STREQ(LanguageRecord[1], "Tarnwick Quillmere 1.67");
  EXPECT_STREQ(LanguageRecord[34], "The file \"Quillmere.dll\" error, program breaked!");
}

TEST(FaceUnit, FinalizationClearsTheTextsAndAStartUpBringsThemBack) {
  ASSERT_TRUE(UseLanguage("zh_TW.UTF-8"));
  FaceUnitFinalize();
  EXPECT_EQ(LanguageRecord, nullptr);
  EXPECT_EQ(LanguageFont, nullptr);
  // With the table gone, LangText must give an empty text instead of indexing a null pointer.
  EXPECT_EQ(LangText(2), "");
  FaceUnitFinalize();  // twice is harmless
  ASSERT_TRUE(UseLanguage("zh_TW.UTF-8"));
  EXPECT_STREQ(LanguageFont, "細明體");
}

// A second copy cannot sit at the module's preferred base: its 64-bit fix-ups must hold.
TEST(FaceUnit, RelocatedCopyOfTheModuleGivesTheSameTexts) {
  // Keeps the first copy loaded with Simplified texts, which serve as the expected values for the
  // second.
  ASSERT_TRUE(UseLanguage("zh_CN.UTF-8"));
  TZLB zlb(nullptr);
  // zlb must outlive the checks below: it holds the unpacked image, and its size sets the bound in
  // inCopy.
  zlb.DecompressBuffer(FaceDllData, FaceDllSize, 0);
  using TInitFace = void(WINAPI*)(const char*);
  using TGetFace = void(WINAPI*)(const char* const**, const char**);
  TInitFace initFace = nullptr;
  TGetFace getFace = nullptr;
  TLibInfo copy;
  ASSERT_TRUE(LoadLibraryFromMemory(zlb.OutStream().Memory(), static_cast<std::size_t>(zlb.OutStream().Size()),
                                    {{"dllInitFace", reinterpret_cast<void**>(&initFace)},
                                     {"dllGetFace", reinterpret_cast<void**>(&getFace)}},
                                    copy));
  ASSERT_NE(initFace, nullptr);
  ASSERT_NE(getFace, nullptr);
  // The module ignores this path and goes by the code page, so the folder need not exist. Without
  // the call the copy would still offer its initial English table.
  initFace("/nowhere/Quillmere");
  const char* const* table = nullptr;
  const char* font = nullptr;
  getFace(&table, &font);
  ASSERT_NE(table, nullptr);
  // A different address shows that the copy answers from its own data, not from the first
  // module's.
  EXPECT_NE(table, LanguageRecord);
  // The subtraction is unsigned, so a pointer below ImageBase wraps to a huge value and one
  // comparison covers both ends. The bound is loose, 16 times the unpacked size, because sections
  // can take more room mapped than in the file.
  const auto inCopy = [&](const void* P) {
    return reinterpret_cast<std::uintptr_t>(P) - reinterpret_cast<std::uintptr_t>(copy.ImageBase) <
           static_cast<std::uintptr_t>(zlb.OutStream().Size()) * 16;
  };
  for (int i = 0; i < LanguageTextCount; ++i) {
    // Equal text alone would not prove the fix-ups, as an unadjusted pointer might land in another
    // mapping with the same words.
    EXPECT_TRUE(inCopy(table[i])) << i;
    EXPECT_STREQ(table[i], LanguageRecord[i]) << i;
  }
  EXPECT_TRUE(inCopy(font));
  EXPECT_STREQ(font, "宋体");
  // table and font point into the copy, so they must not be read after this.
  EXPECT_TRUE(FreeLibraryFromMemory(copy));
  EXPECT_STREQ(LanguageRecord[2], "打开分区");  // the first copy is untouched
}

}  // namespace
