// settings.ini: "key = value" lines, '#' or ';' comments, [sections]
// passed over; the system's file and then the user's, the later winning.
#pragma once

#include <string>
#include <vector>

// The value of key in files (a missing file holds none), and in *from the
// file it came from; empty when none gives it. A file that is there but
// cannot be read (a FIFO, no permission) is named in *warnings.
std::string ReadSetting(const std::vector<std::string>& files, const std::string& key,
                        std::string* from, std::vector<std::string>* warnings);
