// The fixed waits of the protocol, in one place so that tests can shorten
// them. The product never changes these values.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

struct ProtocolTiming {
  uint32_t readTimeoutMs = 200;   // one report read on an open channel
  uint32_t finishDelayMs = 2000;  // before the finish command
  uint32_t infoDelayMs = 16;      // after the information request
};

// The timing in force; tests replace it with SetProtocolTiming.
const ProtocolTiming& GetProtocolTiming();
void SetProtocolTiming(const ProtocolTiming& timing);

// Sleeps for the protocol's waits. A test may install a hook that records
// the request instead of sleeping; an empty hook restores real sleeping.
// Returns true when WakeProtocolSleeps cut the sleep (or its hook) short.
bool ProtocolSleep(uint32_t ms);
void SetProtocolSleepHook(std::function<void(uint32_t)> hook);
// Ends every sleep under way at once: a device went away, and a wait for
// it must not outlast it.
void WakeProtocolSleeps();
// From inside a sleep hook: whether WakeProtocolSleeps was called since
// the sleep it stands for began.
bool ProtocolSleepWoken();
