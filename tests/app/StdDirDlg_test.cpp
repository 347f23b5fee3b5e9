/*
 * Drives the folder dialog TSDirDlg with ScriptedModal in the place of the real browser. Execute
 * raises a BrowseFolder request, and the handler given to AnswerWith plays the user: it calls
 * Initialized, reports selections through Changed and returns the button with the chosen path. The
 * tests then look at the result of Execute, at Directory and at the OK states that Changed
 * returned. Folders are made on disk, because the initial selection depends on whether the path
 * exists.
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
    // The process number keeps test programs that run at the same time out of each other's
    // folders.
    Dir = fs::temp_directory_path() / ("qm_dirdlg_" + std::to_string(getpid()));
    fs::create_directories(Dir / "Out" / "New");
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Opens the browser and reports what it selected first; then does what Steps says.
  std::string InitialSelection(const std::wstring& Directory) {
    ScriptedModal modal;
    // Differs from the empty string, which is a valid result meaning that nothing was selected, so
    // a handler that did not run shows up.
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
  // An empty Directory starts at the current folder. The expected path is asked for again instead
  // of built from Dir, since the two may differ where the temporary path goes through a symbolic
  // link.
  EXPECT_EQ(InitialSelection(L""), fs::current_path().string());
  // The current folder belongs to the whole process, and TearDown deletes the one set above.
  fs::current_path(old);
}

// Changed returns whether OK is enabled for the item. A real path also goes into Directory, while
// an empty one leaves it alone.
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
    okStates.push_back(r.Browse->Changed(out));
    okStates.push_back(r.Browse->Changed(""));  // the computer node has no path
    EXPECT_EQ(dlg.Directory, Utf8ToWide(out));  // kept from the initial selection
    okStates.push_back(r.Browse->Changed(fresh));
    return TModalAnswer{IDOK, fresh};
  });
  // The slash at the end is there on purpose: the handler expects Directory without it once the
  // browser has started.
  dlg.Directory = Utf8ToWide(out + "/");
  EXPECT_TRUE(dlg.Execute());
  EXPECT_EQ(dlg.Directory, Utf8ToWide(fresh));
  EXPECT_EQ(okStates, (std::vector<bool>{true, false, true}));
  // Out counts once, although Initialized selects it and Changed reports it as well, and the empty
  // path does not count.
  EXPECT_EQ(changes, 2);  // the initial selection and New
}

// Execute gives true only for OK with a path. Its result does not tell whether Directory has
// changed, since selecting a folder already sets it.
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
  EXPECT_FALSE(dlg.Execute());
  // The last folder selected stays, as the component keeps it.
  EXPECT_EQ(dlg.Directory, Utf8ToWide(fresh));
  // OK on an item without a path cannot be pressed.
  modal.AnswerWith([&](const TModalRequest& r) {
    r.Browse->Initialized();
    return TModalAnswer{IDOK, {}};
  });
  EXPECT_FALSE(dlg.Execute());
}

TEST_F(FolderPicker, ErrorsInTheCallbackAreShownAndBrowsingGoesOn) {
  ScriptedModal modal;
  const std::string fresh = (Dir / "Out" / "New").string();
  TSDirDlg dlg(nullptr);
  // With nothing selected at the start, OnChange runs only for the Changed call below, so exactly
  // one message is expected.
  dlg.Directory = Utf8ToWide((Dir / "missing").string());  // no initial selection
  dlg.OnChange = [](TSDirDlg*) { throw Exception("no access"); };
  std::vector<std::string> shown;
  // The handler is entered again while it is still answering the browse request: the exception
  // from OnChange is shown as a message through the same modal, from inside Changed. The return
  // type is spelt out because it cannot be deduced from braced lists.
  modal.AnswerWith([&](const TModalRequest& r) -> TModalAnswer {
    if (r.Kind == TModalKind::ShowMessage) {
      shown.push_back(r.Text);
      return {IDOK, {}};
    }
    r.Browse->Initialized();
    // The exception does not get out of Changed, and the folder still counts as selected with OK
    // enabled.
    EXPECT_TRUE(r.Browse->Changed(fresh));
    return {IDOK, fresh};
  });
  EXPECT_TRUE(dlg.Execute());
  EXPECT_EQ(shown, std::vector<std::string>{"no access"});
  EXPECT_EQ(dlg.Directory, Utf8ToWide(fresh));
}

TEST_F(FolderPicker, FolderPathOfMaxPathCharactersIsRefused) {
  // Two folders side by side whose paths have MAX_PATH - 1 and MAX_PATH characters.
  const std::string dir = Dir.string();
  // With 4 characters in dir, the longer name has 260 - 4 - 1 = 255, the limit for one name; a
  // shorter dir would go beyond it.
  ASSERT_TRUE(dir.size() >= 4 && dir.size() < 250) << "one name of 255 characters at most fills the rest";
  // MAX_PATH is 260. With 20 characters in dir the name gets 259 - 20 - 1 = 238, so the path has
  // 259 and fills the buffer exactly with its closing NUL. One more character leaves no room for
  // the NUL.
  const std::string fits = dir + "/" + std::string(MAX_PATH - 1 - dir.size() - 1, 'd');
  const std::string tooLong = fits + "d";
  // The lengths above count bytes, so this also makes sure that each byte of the path gives one
  // wide character.
  ASSERT_EQ(Utf8ToWide(tooLong).size(), MAX_PATH);
  fs::create_directory(fits);
  fs::create_directory(tooLong);

  // The layer's call into a buffer of MAX_PATH wide characters with a guard behind it.
  IMalloc* malloc = nullptr;
  IShellFolder* desktop = nullptr;
  ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  for (const std::string& path : {fits, tooLong}) {
    PIDLIST_ABSOLUTE item = nullptr;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, Utf8ToWide(path).c_str(), &item), S_OK);
    // The last 8 places are the guard; a write past MAX_PATH characters would change a '#'.
    std::vector<wchar_t> buffer(MAX_PATH + 8, L'#');
    const BOOL got = SHGetPathFromIDListW(item, buffer.data());
    // The caller owns the item list from ParseDisplayName and gives it back to the shell's
    // allocator, before the checks.
    malloc->Free(item);
    EXPECT_EQ(got, path == fits ? 1 : 0) << path.size();
    // A refusal leaves an empty string, not a path cut short that could name another folder.
    EXPECT_EQ(std::wstring(buffer.data()), path == fits ? Utf8ToWide(fits) : L"") << path.size();
    EXPECT_EQ(std::wstring(buffer.begin() + MAX_PATH, buffer.end()), std::wstring(8, L'#')) << path.size();
  }
  desktop->Release();
  malloc->Release();

  // In the browser: OK is disabled there and Directory keeps the last folder that fits.
  ScriptedModal modal;
  TSDirDlg dlg(nullptr);
  std::vector<bool> okStates;
  modal.AnswerWith([&](const TModalRequest& r) {
    r.Browse->Initialized();
    okStates.push_back(r.Browse->Changed(fits));
    okStates.push_back(r.Browse->Changed(tooLong));
    return TModalAnswer{IDCANCEL, {}};
  });
  EXPECT_FALSE(dlg.Execute());
  EXPECT_EQ(okStates, (std::vector<bool>{true, false}));
  EXPECT_EQ(dlg.Directory, Utf8ToWide(fits));
}

}  // namespace
