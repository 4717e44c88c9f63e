// Child processes for a front end that runs several updates at once: the
// program's own executable, children whose output comes back through
// pipes, and Ctrl-C turned into something an event loop waits for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/host_system.h"

class HostChildProcess {
 public:
  virtual ~HostChildProcess() = default;

  // Ready while the child's standard output (error) has text or has
  // ended; kNoWaitable once its end was read.
  virtual HostWaitable OutputWaitable() const = 0;
  virtual HostWaitable ErrorWaitable() const = 0;
  // Appends what the stream holds now to *text, without waiting. False
  // once the stream has ended.
  virtual bool ReadOutput(std::string* text) = 0;
  virtual bool ReadError(std::string* text) = 0;

  // Waits for the child to end. Its exit code, or -1 with *how saying
  // what ended it otherwise (a signal), or that its end cannot be known.
  virtual int WaitForExit(std::string* how) = 0;

  // Asks the child to end as Ctrl-C would, without waiting for it.
  virtual void AskToEnd() = 0;
  // Ends the child at once; its streams then end.
  virtual void ForceEnd() = 0;
};

// Why this system cannot run children yet; empty where it can.
std::string HostChildrenUnsupported();

// Starts argv[0] with argv, its standard input empty. The child is kept
// out of the terminal's Ctrl-C, which is the parent's to handle; it ends
// by itself. Null with *error saying why when it cannot be started.
std::unique_ptr<HostChildProcess> HostStartChild(const std::vector<std::string>& argv,
                                                 std::string* error);

// The running program's own file; empty when it cannot be told.
std::string HostOwnExecutable();

// From now on Ctrl-C (and a polite request to end: SIGTERM, the terminal
// closing with SIGHUP; Ctrl-Break and the console closing on Windows) no
// longer ends the process but makes the returned waitable ready. Shared
// by every front end that ends its work at a safe point of its own.
// kNoWaitable where that cannot be had.
HostWaitable HostCatchInterrupts();

// How many interrupts came since the last call (0: none); the waitable is
// not ready again until the next one. The terminal closing counts only
// as the first interrupt since HostCatchInterrupts, however often it
// hangs up.
int HostTakeInterrupts();
