// Test seam of the Windows child processes (child_process.cpp).
#pragma once

// From now on the reader thread of the child's standard output (which = 1)
// or standard error (which = 2) fails to start, as when the system has no
// thread to give; 0 lets every reader start again. For tests only.
void FailChildReaderStartForTest(int which);

// The job every child is put in (a HANDLE); null when there is none.
void* ChildJobForTest();
// Closes our handle of that job, as our end would; the next child gets a
// new one.
void CloseChildJobForTest();
