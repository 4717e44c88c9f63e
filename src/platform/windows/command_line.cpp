#include "platform/windows/command_line.h"

#include "platform/windows/utf16.h"

namespace {

// CreateProcessW's limit, its end included.
constexpr size_t kMaxCommandLine = 32767;

}  // namespace

std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each stands for half.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows them, so they are doubled too.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring BuildCommandLine(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty() || argv[0].empty()) {
    *error = "no program to start";
    return {};
  }
  // The program's name is split by other rules: up to the next quote, no
  // escapes. A path holds no quote, so plain quotes always do.
  if (argv[0].find('"') != std::string::npos) {
    *error = "a program path cannot contain '\"': " + argv[0];
    return {};
  }
  std::wstring line = L"\"" + Widen(argv[0]) + L"\"";
  for (size_t i = 1; i < argv.size(); ++i) {
    line.push_back(L' ');
    line += QuoteArgument(Widen(argv[i]));
  }
  if (line.size() >= kMaxCommandLine) {
    *error = "the command line would be " + std::to_string(line.size()) +
             " characters long; Windows takes at most " + std::to_string(kMaxCommandLine - 1);
    return {};
  }
  return line;
}
