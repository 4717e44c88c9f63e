// Turns a controller that discovery saw but could not open into a message
// that says what to do about it. The front ends print it.
#pragma once

#include <string>
#include <vector>

#include "device/hid.h"

// "Korvex controller 2dc8:3025": how the messages name a device.
std::string AccessDeviceName(const InaccessibleDevice& device);

// One message for one device, naming the node, the ids and what is wrong;
// for a refused open, the lasting fix follows once (AccessFix).
std::string DescribeAccessProblem(const InaccessibleDevice& device);

// One message per device, each on its own line, then the lasting fix once
// when any of them was refused; empty when none.
std::string DescribeAccessProblems(const std::vector<InaccessibleDevice>& devices);

// The other processes that have devicePath open, as far as this user may
// see them ("also open in steam (pid 1234)"); empty when none or where the
// system does not tell. Another program's reports can disturb an update.
std::string DescribeOtherHolders(const std::string& devicePath);

// What lets the user at the desk open controllers for good (on Linux the
// udev rule: how to install it, or to apply it when it is installed);
// empty where there is nothing to install.
std::string AccessFix();

// Said once when the program runs with rights it should not need (on
// Linux: as root through sudo), pointing at AccessFix; empty otherwise.
std::string ElevatedRunHint();
