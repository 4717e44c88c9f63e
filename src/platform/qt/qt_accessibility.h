// What a screen reader needs of our Qt windows beyond Qt's own: texts said
// once without moving the focus, and windows whose hidden controls stay
// out of the accessibility tree. Any of our windows may use them.
#pragma once

#include <QString>

class QWidget;

// Makes Qt build our windows' accessible objects: call once, before the
// first window is shown (QtDialogView does).
void InstallQtAccessibility();

// Says text once through the accessibility interface (AT-SPI on Linux),
// politely, without moving the focus: the window's status object (a
// status bar no one sees) takes text as its name and tells so. On the GUI
// thread.
void AnnounceToScreenReader(QWidget* window, const QString& text);

// The status object AnnounceToScreenReader speaks through; made on first
// use (or here, so that it is in the tree from the start).
QWidget* ScreenReaderStatus(QWidget* window);

// Marks window as one whose hidden children are left out of its
// accessibility tree (a label shown later is announced once it shows).
void HideHiddenChildrenFromScreenReaders(QWidget* window);
