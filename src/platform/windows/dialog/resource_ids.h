// Identifiers shared by the resource script and the code that loads it.
// The control identifiers are those of app/dialog_view.h.
#pragma once

#define IDD_UPDATE_DIALOG 102
#define IDR_MAINFRAME 128

// The progress bar's name for screen readers (a label before it, of no
// size) and the live region that says the update's phases.
#define IDC_PROGRESS_NAME 1004
#define IDC_ANNOUNCE 1005
