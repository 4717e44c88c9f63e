/*
 * Splits a growing buffer into lines; an unfinished tail stays in it for the next call unless the
 * stream has ended.
 */
#include "station/output_lines.h"

std::vector<std::string> TakeLines(std::string* buffer, bool atEnd) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = buffer->find('\n', start)) != std::string::npos; start = nl + 1) {
    // On an empty line, nl - 1 would lie outside it.
    const size_t end = nl > start && (*buffer)[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back(buffer->substr(start, end - start));
  }
  buffer->erase(0, start);
  if (atEnd && !buffer->empty()) {
    lines.push_back(*buffer);
    buffer->clear();
  }
  return lines;
}
