// Files written for the record on Windows: appending keeps what is there
// and adds at the end, also with two openings at once, and a name that is
// not a plain file of its own is refused, for appending as for writing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/host_system.h"
#include "platform/windows/utf16.h"

// After the core's headers, whose names the macros would spoil.
#include <windows.h>

namespace {

class Win32HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    m_folder =
        std::wstring(temp, length) + L"korvex-files-" + std::to_wstring(GetCurrentProcessId());
    Clear();
    ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
  }
  void TearDown() override { Clear(); }

  std::wstring Wide(const wchar_t* name) const { return m_folder + L"\\" + name; }
  std::string Path(const wchar_t* name) const { return Narrow(Wide(name)); }

  static void Write(HostFile& file, const std::string& text) {
    std::string error;
    EXPECT_TRUE(file.WriteAll(text.data(), text.size(), &error)) << error;
  }

  std::string Contents(const wchar_t* name) const {
    std::string error;
    std::unique_ptr<HostFile> file = HostOpenFile(Path(name), HostFileMode::Read, &error);
    if (!file) return "(unreadable: " + error + ")";
    std::string text;
    char buffer[256];
    for (int64_t got; (got = file->Read(buffer, sizeof buffer, &error)) > 0;) {
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

  void Plant(const wchar_t* name, const char* text) const {
    HANDLE file = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
  }

 private:
  void Clear() {
    for (const wchar_t* name : {L"record.jsonl", L"victim.txt", L"hard.txt", L"link.txt"}) {
      DeleteFileW(Wide(name).c_str());
    }
    RemoveDirectoryW(Wide(L"folder").c_str());
    RemoveDirectoryW(m_folder.c_str());
  }

  std::wstring m_folder;
};

TEST_F(Win32HostFiles, AppendingKeepsEveryLineInOrder) {
  const std::string path = Path(L"record.jsonl");
  std::string error;
  for (const char* line : {"first\n", "second\n"}) {
    std::unique_ptr<HostFile> file = HostOpenFile(path, HostFileMode::Append, &error);
    ASSERT_TRUE(file) << error;
    Write(*file, line);
    EXPECT_TRUE(file->Sync(&error)) << error;
  }
  EXPECT_EQ(Contents(L"record.jsonl"), "first\nsecond\n");

  // Two openings at once, as two programs recording on one bench: every
  // line lands whole at the end, whichever wrote last before.
  std::unique_ptr<HostFile> one = HostOpenFile(path, HostFileMode::Append, &error);
  ASSERT_TRUE(one) << error;
  std::unique_ptr<HostFile> two = HostOpenFile(path, HostFileMode::Append, &error);
  ASSERT_TRUE(two) << error;
  Write(*one, "third\n");
  Write(*two, "fourth\n");
  // Seeking does not move where appending writes.
  EXPECT_TRUE(one->Seek(0, &error)) << error;
  Write(*one, "fifth\n");
  EXPECT_TRUE(one->Sync(&error)) << error;
  EXPECT_TRUE(two->Sync(&error)) << error;
  one.reset();
  two.reset();
  EXPECT_EQ(Contents(L"record.jsonl"), "first\nsecond\nthird\nfourth\nfifth\n");

  // Writing anew still empties it.
  std::unique_ptr<HostFile> fresh = HostOpenFile(path, HostFileMode::CreateWrite, &error);
  ASSERT_TRUE(fresh) << error;
  Write(*fresh, "only\n");
  fresh.reset();
  EXPECT_EQ(Contents(L"record.jsonl"), "only\n");
}

// A name planted where the record goes must not redirect it: each is
// refused, for appending as for writing, and what it leads to is left as
// it was.
TEST_F(Win32HostFiles, NamesThatAreNoPlainFileOfTheirOwnAreRefused) {
  Plant(L"victim.txt", "the user's own file");
  ASSERT_TRUE(CreateHardLinkW(Wide(L"hard.txt").c_str(), Wide(L"victim.txt").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Wide(L"folder").c_str(), nullptr));
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {"a second name of another file", Path(L"hard.txt"), "it has other hard links"},
      {"a folder", Path(L"folder"), "it is not a regular file"},
      {"the null device", "NUL", "it is not a regular file"},
      {"the null device's name in a folder", Path(L"NUL"), "it is not a regular file"},
  };
  for (const HostFileMode mode : {HostFileMode::CreateWrite, HostFileMode::Append}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == HostFileMode::Append ? ", appending" : ""));
      std::string error;
      bool refused = false;
      std::unique_ptr<HostFile> file = HostOpenFile(c.path, mode, &error, &refused);
      EXPECT_FALSE(file);
      EXPECT_TRUE(refused);
      EXPECT_EQ(error, c.reason);
    }
  }
  EXPECT_EQ(Contents(L"victim.txt"), "the user's own file");
  EXPECT_NE(GetFileAttributesW(Wide(L"folder").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32HostFiles, ASymbolicLinkIsRefused) {
  Plant(L"victim.txt", "the user's own file");
  // Unprivileged where developer mode allows it.
  const bool made = CreateSymbolicLinkW(Wide(L"link.txt").c_str(), Wide(L"victim.txt").c_str(),
                                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD code = GetLastError();
  const DWORD attributes = GetFileAttributesW(Wide(L"link.txt").c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // Wine 8 answers success and makes nothing.
    GTEST_SKIP() << "this system made no symbolic link (CreateSymbolicLinkW said " << made
                 << ", error " << code << ")";
  }
  for (const HostFileMode mode : {HostFileMode::CreateWrite, HostFileMode::Append}) {
    std::string error;
    bool refused = false;
    EXPECT_FALSE(HostOpenFile(Path(L"link.txt"), mode, &error, &refused));
    EXPECT_TRUE(refused);
    EXPECT_EQ(error, "it is a symbolic link");
  }
  EXPECT_EQ(Contents(L"victim.txt"), "the user's own file");
}

// One file under several names is one file: a second hard link, the other
// slash, other letter case, a detour through a folder. A file not made yet
// is no file's other name.
TEST_F(Win32HostFiles, TheSameFileIsKnownByItsIndexWhateverTheName) {
  Plant(L"victim.txt", "the user's own file");
  ASSERT_TRUE(CreateHardLinkW(Wide(L"hard.txt").c_str(), Wide(L"victim.txt").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Wide(L"folder").c_str(), nullptr));
  Plant(L"record.jsonl", "another file");
  const std::string victim = Path(L"victim.txt");
  std::string forwardSlashes = victim;
  for (char& c : forwardSlashes) {
    if (c == '\\') c = '/';
  }
  std::string upperCase = victim;
  for (char& c : upperCase) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const std::string& other : {victim, Path(L"hard.txt"), forwardSlashes, upperCase,
                                   Path(L"folder") + "\\..\\victim.txt"}) {
    EXPECT_TRUE(HostSameFile(other, victim)) << other;
  }
  for (const std::string& other : {Path(L"record.jsonl"), Path(L"missing.txt"), Path(L"folder"),
                                   std::string("NUL"), std::string("\\\\.\\pipe\\korvex")}) {
    EXPECT_FALSE(HostSameFile(other, victim)) << other;
  }
  EXPECT_FALSE(HostSameFile(Path(L"missing.txt"), Path(L"missing.txt")));
}

}  // namespace
