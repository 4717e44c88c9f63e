// Declared in the platform contract, platform/system.h, with what each
// system must provide; this name stays for the files that include it.
#pragma once

#include "platform/system.h"
