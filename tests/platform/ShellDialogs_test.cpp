/*
 * Runs the Qt folder dialog for real and checks how it talks with the callbacks of a
 * TBrowseConversation, with a zero-delay timer playing the user once the dialog's modal loop is
 * running.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/vcl/ShellDialogs.h"
#include "support/QtApp.h"
#include "support/TempDir.h"

namespace {

// The directory dialog drives the conversation: opened, the initial selection, OK on a folder.
TEST(QtBrowseFolder, DrivesTheConversationAndReturnsTheFolder) {
  TestApplication();
  TempDir dir;
  const std::string out = dir.Path() + "/Out";
  std::filesystem::create_directories(out);
  std::vector<std::string> changes;
  int initialized = 0;
  TBrowseConversation talk;
  // The initial selection is set from inside the callback, so the dialog has to read it after
  // calling Initialized.
  talk.Initialized = [&] {
    ++initialized;
    talk.InitialSelection = out;
  };
  talk.Changed = [&](const std::string& Path) {
    changes.push_back(Path);
    return !Path.empty();
  };
  TModalRequest request;
  request.Kind = TModalKind::BrowseFolder;
  request.Caption = "恢复文件保存到";
  request.Browse = &talk;
  std::string title;
  // QtBrowseFolder blocks until the dialog closes, so the user's part must be queued beforehand.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle().toStdString();
    // QFileDialog makes accept protected; through QDialog it is public, and the virtual call still
    // reaches the dialog's own version.
    static_cast<QDialog*>(dialog)->accept();
  });
  const TModalAnswer answer = QtBrowseFolder(request);
  EXPECT_EQ(initialized, 1);
  EXPECT_EQ(title, "恢复文件保存到");
  EXPECT_EQ(answer.Result, IDOK);
  EXPECT_EQ(std::filesystem::canonical(answer.Path), std::filesystem::canonical(out));
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front(), out);
}

TEST(QtBrowseFolder, OkIsRefusedWhereTheConversationSaysSo) {
  TestApplication();
  TempDir dir;
  TBrowseConversation talk;
  talk.Initialized = [&] { talk.InitialSelection = dir.Path(); };
  talk.Changed = [](const std::string&) { return false; };
  TModalRequest request;
  request.Kind = TModalKind::BrowseFolder;
  request.Browse = &talk;
  bool stillOpen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    static_cast<QDialog*>(dialog)->accept();
    // A refused OK must leave the dialog open. The reject that follows ends the modal loop, which
    // would otherwise keep the test waiting.
    stillOpen = dialog->isVisible();
    dialog->reject();
  });
  EXPECT_EQ(QtBrowseFolder(request).Result, IDCANCEL);
  EXPECT_TRUE(stillOpen);
}

}  // namespace
