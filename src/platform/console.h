// What a terminal program needs from the system around its console.
#pragma once

#include <string>
#include <vector>

#include "device/host_system.h"

// Sets the console up for UTF-8 text (Windows: the output code page, put
// back at exit). Call first in main.
void PrepareConsole();

// A write to a pipe nobody reads then fails instead of ending the process
// (SIGPIPE on Linux; Windows has no such signal).
void IgnoreBrokenPipes();

// The program's arguments in UTF-8 (Windows: from the wide command line,
// since argv holds them in the ANSI code page), without the program name.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

enum class AnswerRead { Line, End, Interrupted };

// Reads one line from standard input into *line, without its line end.
// Interrupted once interrupt (HostCatchInterrupts' waitable, or
// kNoWaitable) is ready before a whole line came: the interrupt is left
// for HostTakeInterrupts. On Windows a console's Ctrl-C ends the read; a
// pipe's read is not cut short.
AnswerRead ReadAnswerLine(std::string* line, HostWaitable interrupt);

// Whether stderr is a terminal the user watches (a progress bar then), not
// a file or a pipe; on Windows, a console that carries out escape sequences
// (others get plain lines).
bool StderrIsTerminal();

// How many columns wide the terminal that stderr shows is, asked anew at
// each call (its window may have been resized); $COLUMNS, then 80, when
// the system cannot tell.
int StderrColumns();
