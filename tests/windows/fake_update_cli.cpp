// Stands in for korvex-update-cli.exe beside the station window: whatever
// it is asked, it prints what KORVEX_FAKE_CLI_PRINTS names and ends with
// 0, as a broken or foreign program of that name might.
//   nothing   prints nothing
//   garbage   prints a line that is no event, a torn object, an escape
//   success   prints the confirmation and the success text, no result
#include <windows.h>

#include <cstdlib>
#include <string>

int main() {
  const char* what = std::getenv("KORVEX_FAKE_CLI_PRINTS");
  const std::string prints = what == nullptr ? "" : what;
  std::string text;
  if (prints == "garbage") text = "garbage\n{\"event\":\n\x1b[2J";
  if (prints == "success") {
    text =
        "{\"event\":\"confirm\",\"text\":\"firmware V1.6\",\"answer\":\"ok\"}\n"
        "{\"event\":\"message\",\"text\":\"Updated successful!\"}\n"
        "Updated successful!\n";
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
  return 0;
}
