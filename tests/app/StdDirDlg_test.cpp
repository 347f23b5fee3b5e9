/*
 * Runs the folder dialog TSDirDlg without a real window: ScriptedModal receives the browse
 * request, and the test's lambda plays the browser by calling Initialized first, then Changed for
 * each folder selected, and returning the button pressed. The tests check how Directory is turned
 * into the initial selection, how it follows later selections, and when Execute returns true. Real
 * folders are needed, because a missing one is not selected.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/StdDirDlg.h"
#include "support/ScriptedModal.h"

namespace fs = std::filesystem;

namespace {

class FolderPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folders.
    Dir = fs::temp_directory_path() / ("qm_dirdlg_" + std::to_string(getpid()));
    fs::create_directories(Dir / "Out" / "New");
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Opens the browser and reports what it selected first; then does what Steps says.
  std::string InitialSelection(const std::wstring& Directory) {
    ScriptedModal modal;
    // Differs from the empty string, which is a valid result and means that nothing was selected.
    std::string selected = "<not asked>";
    modal.AnswerWith([&](const TModalRequest& r) {
      r.Browse->Initialized();
      selected = r.Browse->InitialSelection;
      return TModalAnswer{IDCANCEL, {}};
    });
    TSDirDlg dlg(nullptr);
    dlg.Directory = Directory;
    EXPECT_FALSE(dlg.Execute());
    return selected;
  }

  fs::path Dir;
};

TEST_F(FolderPicker, InitialSelectionAndTrailingSeparator) {
  const std::string out = (Dir / "Out").string();
  EXPECT_EQ(InitialSelection(Utf8ToWide(out + "/")), out);
  EXPECT_EQ(InitialSelection(Utf8ToWide(out)), out);
  EXPECT_EQ(InitialSelection(L"/"), "/");  // the root keeps its separator
  EXPECT_EQ(InitialSelection(Utf8ToWide((Dir / "missing").string())), "");  // not selected
  const fs::path old = fs::current_path();
  fs::current_path(Dir / "Out" / "New");
  // Compared with current_path() rather than Dir, since the system may report the working
  // directory with symbolic links resolved.
  EXPECT_EQ(InitialSelection(L""), fs::current_path().string());
  // Must come before TearDown, which removes the folder the process would otherwise still be in.
  fs::current_path(old);
}

TEST_F(FolderPicker, OkOnlyForFileSystemFoldersAndDirectoryFollowsThem) {
  ScriptedModal modal;
  const std::string out = (Dir / "Out").string(), fresh = (Dir / "Out" / "New").string();
  std::vector<bool> okStates;
  TSDirDlg dlg(nullptr);
  dlg.Caption = "恢复文件保存到";
  int changes = 0;
  dlg.OnChange = [&](TSDirDlg* Sender) {
    EXPECT_EQ(Sender, &dlg);
    ++changes;
  };
  modal.AnswerWith([&](const TModalRequest& r) {
    EXPECT_EQ(r.Kind, TModalKind::BrowseFolder);
    EXPECT_EQ(r.Caption, "恢复文件保存到");
    r.Browse->Initialized();
    EXPECT_EQ(r.Browse->InitialSelection, out);
    // Changed returns whether OK may be pressed for the item.
    okStates.push_back(r.Browse->Changed(out));
    okStates.push_back(r.Browse->Changed(""));  // the computer node has no path
    // Directory was set with a trailing separator and has lost it by now.
    EXPECT_EQ(dlg.Directory, Utf8ToWide(out));  // kept from the initial selection
    okStates.push_back(r.Browse->Changed(fresh));
    return TModalAnswer{IDOK, fresh};
  });
  dlg.Directory = Utf8ToWide(out + "/");
  EXPECT_TRUE(dlg.Execute());
  EXPECT_EQ(dlg.Directory, Utf8ToWide(fresh));
  EXPECT_EQ(okStates, (std::vector<bool>{true, false, true}));
  // Changed ran three times, but the item without a path raises no OnChange.
  EXPECT_EQ(changes, 2);  // the initial selection and New
}

TEST_F(FolderPicker, CancelAndRefusedOkGiveFalse) {
  ScriptedModal modal;
  const std::string fresh = (Dir / "Out" / "New").string();
  TSDirDlg dlg(nullptr);
  EXPECT_EQ(dlg.Caption, "Please select a folder");
  modal.AnswerWith([&](const TModalRequest& r) {
    r.Browse->Initialized();
    r.Browse->Changed(fresh);
    return TModalAnswer{IDCANCEL, {}};
  });
  // Directory has moved although the dialog was cancelled, so a caller must go by the result of
  // Execute and not by Directory.
  EXPECT_FALSE(dlg.Execute());
  // The last folder selected stays, as the component keeps it.
  EXPECT_EQ(dlg.Directory, Utf8ToWide(fresh));
  // OK on an item without a path cannot be pressed.
  modal.AnswerWith([&](const TModalRequest& r) {
    // An OK that carries no path counts as no choice, even though Directory still holds a folder
    // from the first run.
    r.Browse->Initialized();
    return TModalAnswer{IDOK, {}};
  });
  EXPECT_FALSE(dlg.Execute());
}

TEST_F(FolderPicker, ErrorsInTheCallbackAreShownAndBrowsingGoesOn) {
  ScriptedModal modal;
  const std::string fresh = (Dir / "Out" / "New").string();
  TSDirDlg dlg(nullptr);
  // Leaves the Changed call below as the one that raises OnChange, so exactly one message is
  // expected.
  dlg.Directory = Utf8ToWide((Dir / "missing").string());  // no initial selection
  dlg.OnChange = [](TSDirDlg*) { throw Exception("no access"); };
  std::vector<std::string> shown;
  // Entered a second time while Changed is still running: the exception's message box is a modal
  // request too and comes to this same lambda, hence the check of Kind.
  modal.AnswerWith([&](const TModalRequest& r) -> TModalAnswer {
    if (r.Kind == TModalKind::ShowMessage) {
      shown.push_back(r.Text);
      return {IDOK, {}};
    }
    r.Browse->Initialized();
    // The exception does not get out of Changed, and the folder still counts as selected.
    EXPECT_TRUE(r.Browse->Changed(fresh));
    return {IDOK, fresh};
  });
  EXPECT_TRUE(dlg.Execute());
  EXPECT_EQ(shown, std::vector<std::string>{"no access"});
  EXPECT_EQ(dlg.Directory, Utf8ToWide(fresh));
}

}  // namespace
