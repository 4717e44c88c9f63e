// Identifiers shared by the resource script and the code that loads it.
// The control identifiers are those of app/dialog_view.h.
#pragma once

#define IDD_UPDATE_DIALOG 102
#define IDR_MAINFRAME 128
