// The memo's face in each of the program's locales: a 512-byte sector's dump (a header and 16
// lines of 117 characters) fits the viewer's stored size without scrolling. Font matching follows
// the locale from the start, so each locale runs in a process of its own.
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child: 0 when the dump fits, 1 when it does not.
int DumpFits(const char* Locale) {
  setenv("LC_ALL", Locale, 1);
  setenv("LANG", Locale, 1);
  int argc = 1;
  char name[] = "memo-font";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TForm form;
  form.SetClientSize(870, 542);
  TMemo memo(&form, 8, 220, 854, 264, "Courier New", -12);
  memo.Lines.BeginUpdate();
  for (int i = 0; i < 17; ++i) memo.Lines.Add(std::string(117, i == 0 ? ' ' : 'F'));
  memo.Lines.EndUpdate();
  form.show();
  QApplication::processEvents();
  return memo.horizontalScrollBar()->maximum() == 0 && memo.verticalScrollBar()->maximum() == 0 ? 0 : 1;
}

class MemoFont : public ::testing::TestWithParam<const char*> {};

TEST_P(MemoFont, SectorDumpFitsTheViewer) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(DumpFits(GetParam()));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Locales, MemoFont, ::testing::Values("C", "zh_CN.UTF-8", "zh_TW.UTF-8"),
                         [](const auto& Info) { return std::string(Info.param).substr(0, 5); });

}  // namespace
