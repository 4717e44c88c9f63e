#include "platform/user_locale.h"

std::string AdoptUserLocale() {
  // PrepareConsole has set the console to UTF-8, and what goes to a file or
  // a pipe is UTF-8 as the program writes it.
  return "UTF-8";
}
