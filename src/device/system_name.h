// One line naming the system the program runs on ("Linux 6.1.0-13-amd64
// x86_64"), for diagnostics that travel with a problem report.
#pragma once

#include <string>

std::string HostSystemName();

// The machine's name on the network ("bench-3"), for records that come
// from several machines; "unknown" when it cannot be told.
std::string HostMachineName();
