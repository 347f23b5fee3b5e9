/*
 * Checks how LoadBrandFile turns a zlib-packed file into the globals BrandTitle, BrandStatus and
 * BrandLink. Test files are built with BrandContent and ZlibPacked and written to a temporary
 * folder, so good and damaged ones take the same path. The last test loads the file that the build
 * itself made.
 */
#include "app/BrandFile.h"
#include "support/BrandFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

struct BrandFile : ::testing::Test {
  // The three texts are globals and would otherwise carry over into the next test.
  void TearDown() override {
    BrandTitle.clear();
    BrandStatus.clear();
    BrandLink.clear();
  }
  TempDir dir;
};

TEST_F(BrandFile, GoodFilesGiveTheirTrimmedLines) {
  struct Case {
    const char* Name;
    std::string Content;
  } cases[] = {
      {"crlf", BrandContent("  Title \r\nunused\r\n\tStatus text \r\n file:///x/README.md\r\n")},
      {"lf", BrandContent("  Title \nunused\n\tStatus text \n file:///x/README.md")},
      {"cr", BrandContent("  Title \runused\r\tStatus text \r file:///x/README.md\r")},
      {"six lines", BrandContent("Title\nunused\nStatus text\nfile:///x/README.md\nfour\nfive")},
      {"no NUL at the end", BrandContent("Title\nu\nStatus text\nfile:///x/README.md", false)},
  };
  for (const auto& c : cases) {
    // Emptied before each case, so the values of the case before cannot pass for this one's.
    BrandTitle = BrandStatus = BrandLink = "";
    EXPECT_TRUE(LoadBrandFile(dir.Write("Quillmere.dll", ZlibPacked(c.Content)))) << c.Name;
    EXPECT_EQ(BrandTitle, "Title") << c.Name;
    EXPECT_EQ(BrandStatus, "Status text") << c.Name;
    EXPECT_EQ(BrandLink, "file:///x/README.md") << c.Name;
  }
}

TEST_F(BrandFile, BlankLinesMayBeEmpty) {
  EXPECT_TRUE(LoadBrandFile(dir.Write("Quillmere.dll", ZlibPacked(BrandContent("   \n\n\nlink\n")))));
  EXPECT_EQ(BrandTitle, "");
  EXPECT_EQ(BrandStatus, "");
  EXPECT_EQ(BrandLink, "link");
}

TEST_F(BrandFile, BadFilesAreRefusedAndLeaveNothing) {
  // Valid by itself, so the half of it used below fails for the cut alone.
  std::string good = ZlibPacked(BrandContent("T\nu\nS\nL\n"));
  struct Case {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"empty file", ""},
      {"plain text", "Title\nunused\nStatus\nLink\n"},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"three lines", ZlibPacked(BrandContent("T\nu\nS\r\n"))},
      {"exactly 35 strings", ZlibPacked(std::string(35, '\0'))},
      {"fewer strings", ZlibPacked(std::string(10, '\0') + "T\nu\nS\nL\n")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(LoadBrandFile(dir.Write("Quillmere.dll", c.Bytes))) << c.Name;
    // The joined string is empty only when all three texts are.
    EXPECT_EQ(BrandTitle + BrandStatus + BrandLink, "") << c.Name;
  }
  // File() only names a path here; nothing was written there.
  EXPECT_FALSE(LoadBrandFile(dir.File("missing.dll")));
}

// Runs without the fixture, so it clears the globals itself at the end.
TEST(BrandFileOfTheBuild, IsGoodAndLinksToTheReadme) {
  ASSERT_TRUE(LoadBrandFile(std::string(QM_BINARY_DIR) + "/bin/Quillmere.dll"));
  EXPECT_EQ(BrandTitle, "Quillmere");
  EXPECT_FALSE(BrandStatus.empty());
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(BrandLink.rfind("file://", 0), 0u);
  EXPECT_NE(BrandLink.find("README.md"), std::string::npos);
  BrandTitle.clear();
  BrandStatus.clear();
  BrandLink.clear();
}

}  // namespace
