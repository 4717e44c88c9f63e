// Files and folders on Windows: wide-character Win32 calls, the program's
// own folder from GetModuleFileNameW, %LOCALAPPDATA% for the log.
// The installed program is told by the installer's uninstall entry.
#include <windows.h>

#include <string>

#include "device/host_system.h"
#include "platform/windows/utf16.h"

namespace {

class Win32File : public HostFile {
 public:
  explicit Win32File(HANDLE handle) : m_handle(handle) {}
  ~Win32File() override { CloseHandle(m_handle); }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  bool Describe(Kind* kind, uint64_t* size, std::string* error) override {
    if (GetFileType(m_handle) != FILE_TYPE_DISK) {
      *kind = Kind::Other;  // a console, a pipe, a device
      *size = 0;
      return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(m_handle, &info)) {
      *error = SystemErrorText(GetLastError());
      return false;
    }
    *kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Folder : Kind::Regular;
    *size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return true;
  }

  int64_t Read(void* buffer, size_t count, std::string* error) override {
    const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    DWORD got = 0;
    if (!ReadFile(m_handle, buffer, chunk, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
      *error = SystemErrorText(code);
      return -1;
    }
    return got;
  }

  bool WriteAll(const void* data, size_t count, std::string* error) override {
    const auto* in = static_cast<const uint8_t*>(data);
    while (count > 0) {
      const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
      DWORD written = 0;
      if (!WriteFile(m_handle, in, chunk, &written, nullptr) || written == 0) {
        *error = SystemErrorText(GetLastError());
        return false;
      }
      in += written;
      count -= written;
    }
    return true;
  }

  bool Seek(uint64_t offset, std::string* error) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_handle, to, nullptr, FILE_BEGIN)) {
      *error = SystemErrorText(GetLastError());
      return false;
    }
    return true;
  }

  bool Sync(std::string* error) override {
    if (!FlushFileBuffers(m_handle)) {
      *error = SystemErrorText(GetLastError());
      return false;
    }
    return true;
  }

 private:
  HANDLE m_handle;
};

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

namespace {

// A local named pipe ("\\.\pipe\name", "\\?\pipe\name", or with forward
// slashes), which opening would connect to, and take from, the program
// that serves it.
bool IsPipeName(const std::wstring& path) {
  const auto slash = [&path](size_t i) { return path[i] == L'\\' || path[i] == L'/'; };
  if (path.size() < 9 || !slash(0) || !slash(1) || (path[2] != L'.' && path[2] != L'?') ||
      !slash(3) || !slash(8)) {
    return false;
  }
  return CompareStringOrdinal(path.c_str() + 4, 4, L"pipe", 4, TRUE) == CSTR_EQUAL;
}

std::string NotARegularFile(DWORD type) {
  switch (type) {
    case FILE_TYPE_PIPE:
      return "it is not a regular file but a pipe";
    case FILE_TYPE_CHAR:
      return "it is not a regular file but a device";  // NUL, CON, COM1, ...
    default:
      return "it is not a regular file";
  }
}

// Only a file on a disk (or a folder) is read: a pipe would make the read
// wait for its other end, a console or a port may never end. A named
// pipe is refused by its name before it is opened; whatever else turns out
// not to be a disk file (a device name such as NUL or CON, a pipe reached
// by another name) is refused right after the open, before a byte is read.
std::unique_ptr<HostFile> OpenForReading(const std::wstring& path, std::string* error,
                                         bool* refused) {
  if (IsPipeName(path)) {
    *refused = true;
    *error = NotARegularFile(FILE_TYPE_PIPE);
    return nullptr;
  }
  // Backup semantics let a folder open too, so that it can be told apart
  // from a file that is missing or locked.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = SystemErrorText(GetLastError());
    return nullptr;
  }
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    CloseHandle(handle);
    *refused = true;
    *error = NotARegularFile(type);
    return nullptr;
  }
  return std::make_unique<Win32File>(handle);
}

// Opens without following a link and without emptying; the file is
// emptied only once it is known to be a plain file of this name alone.
// Appending asks for append access without write access: the system then
// puts every write at the end as one piece, whatever another opening (of
// this program or another) has written meanwhile, as O_APPEND does.
std::unique_ptr<HostFile> OpenForWriting(const std::wstring& path, bool append, std::string* error,
                                         bool* refused) {
  const DWORD access =
      append ? (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_READ_ATTRIBUTES : GENERIC_WRITE;
  const DWORD share = append ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A folder will not open as a file at all; saying "access denied"
    // would send the user after permissions.
    if (code == ERROR_ACCESS_DENIED && IsFolder(path)) {
      *refused = true;
      *error = "it is not a regular file";
      return nullptr;
    }
    *error = SystemErrorText(code);
    return nullptr;
  }
  std::string problem;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    problem = "it is not a regular file";
  } else if (!GetFileInformationByHandle(handle, &info)) {
    *error = SystemErrorText(GetLastError());
    CloseHandle(handle);
    return nullptr;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    problem = "it is a symbolic link";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    problem = "it is not a regular file";
  } else if (info.nNumberOfLinks > 1) {
    problem = "it has other hard links";
  }
  if (!problem.empty()) {
    CloseHandle(handle);
    *refused = true;
    *error = problem;
    return nullptr;
  }
  if (!append && !SetEndOfFile(handle)) {
    *error = SystemErrorText(GetLastError());
    CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<Win32File>(handle);
}

}  // namespace

std::unique_ptr<HostFile> HostOpenFile(const std::string& path, HostFileMode mode,
                                       std::string* error, bool* refused) {
  bool refusedHere = false;
  const std::wstring wide = Widen(path);
  std::unique_ptr<HostFile> file =
      mode == HostFileMode::Read
          ? OpenForReading(wide, error, &refusedHere)
          : OpenForWriting(wide, mode == HostFileMode::Append, error, &refusedHere);
  if (refused != nullptr) *refused = refusedHere;
  return file;
}

std::string HostJoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
  return folder + "\\" + name;
}

std::string HostExecutableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : Narrow(path.substr(0, slash));
}

std::string HostCurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring path(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, path.data());
  if (length == 0 || length >= needed) return {};
  path.resize(length);
  return Narrow(path);
}

// Wide all the way: a narrow path would pass through the ANSI code page and
// lose any character outside it.
std::string HostAbsolutePath(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return Narrow(full);
}

namespace {

// The volume and file index of what path reaches, links followed; false
// for a missing file and for anything that is not a file on a disk. No
// access is asked for, so that a file another program holds still counts.
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
  if (IsPipeName(path)) return false;
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known =
      GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return known;
}

}  // namespace

bool HostFileNamesIgnoreCase() {
  return true;
}

bool HostSameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  if (!FileIdentity(Widen(a), &first) || !FileIdentity(Widen(b), &second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::string HostLogFallbackDirectory() {
  wchar_t base[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  const std::wstring folder = std::wstring(base, length) + L"\\Korvex Update";
  if (!CreateDirectoryW(folder.c_str(), nullptr) && !IsFolder(folder)) return {};
  return Narrow(folder);
}

std::string HostCacheDirectory() {
  const std::string state = HostLogFallbackDirectory();
  if (state.empty()) return {};
  const std::wstring folder = Widen(state) + L"\\cache";
  if (!CreateDirectoryW(folder.c_str(), nullptr) && !IsFolder(folder)) return {};
  return Narrow(folder);
}

std::vector<std::string> HostSettingsFiles() {
  std::vector<std::string> files;
  for (const wchar_t* variable : {L"ProgramData", L"APPDATA"}) {
    wchar_t base[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(variable, base, MAX_PATH);
    if (length != 0 && length < MAX_PATH) {
      files.push_back(Narrow(std::wstring(base, length) + L"\\Korvex Update\\settings.ini"));
    }
  }
  return files;
}

namespace {

// Written by the installer (packaging/windows/korvex-update.nsi).
constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvex Update";

std::wstring InstallLocation() {
  wchar_t value[MAX_PATH];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size) != ERROR_SUCCESS) {
    return {};
  }
  std::wstring folder(value);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

// The same folder may be named by its 8.3 short path (a program started
// as C:\PROGRA~1\...) or by its long one.
std::wstring LongPath(const std::wstring& path) {
  const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetLongPathNameW(path.c_str(), full.data(), needed);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

}  // namespace

bool HostIsInstalledProgram() {
  const std::wstring installed = InstallLocation();
  if (installed.empty()) return false;
  const std::wstring own = Widen(HostExecutableDirectory());
  if (CompareStringOrdinal(LongPath(own).c_str(), -1, LongPath(installed).c_str(), -1, TRUE) ==
      CSTR_EQUAL) {
    return true;
  }
  // Reached another way still (a junction, a subst drive): the folder itself.
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return FileIdentity(own, &first) && FileIdentity(installed, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::vector<std::string> HostFolderFiles(const std::string& folder, std::string* problem,
                                         std::vector<std::string>* others) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(Widen(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(Widen(folder).c_str());
    if (problem != nullptr && attributes != INVALID_FILE_ATTRIBUTES) {
      *problem = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
                     ? std::string("it is not a folder")
                     : "it cannot be read (error " + std::to_string(code) + ")";
    }
    return names;
  }
  do {
    const std::string name = Narrow(found.cFileName);
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0) {
      names.push_back(name);
    } else if (others != nullptr && name != "." && name != "..") {
      others->push_back(name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

std::vector<std::string> HostTrustedKeyFolders() {
  std::vector<std::string> folders;
  const std::string programs = HostExecutableDirectory();
  if (!programs.empty()) folders.push_back(HostJoinPath(programs, "keys"));
  wchar_t base[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", base, MAX_PATH);
  if (length != 0 && length < MAX_PATH) {
    folders.push_back(Narrow(std::wstring(base, length) + L"\\Korvex Update\\keys"));
  }
  return folders;
}

HostPathKind HostPathKindAt(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (IsPipeName(wide)) return HostPathKind::Other;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? HostPathKind::Missing
                                                                        : HostPathKind::Other;
  }
  if (attributes &
      (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
    return HostPathKind::Other;
  }
  return HostPathKind::Regular;
}

bool HostReplaceFile(const std::string& from, const std::string& to, std::string* error) {
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = "cannot replace it (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

void HostRemoveFile(const std::string& path) {
  DeleteFileW(Widen(path).c_str());
}
