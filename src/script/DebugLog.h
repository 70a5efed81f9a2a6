// The script debug log: every fault the script language finds while reading, compiling or running a
// program is reported here as a message with a context text. Mode 0 drops reports, mode 1 appends
// them to a file, mode 2 keeps them in list_debug_strings, whose count the program reader and the
// compile driver read to tell whether a step reported something.
//
// Reports come from the thread that reads and compiles and from the run time's threads, parallel
// script functions included: the reports and the calls that empty the list or name the file take
// one lock, and the settings are atomic. Read the list only while no script runs.
#pragma once

#include "base/List.h"

#include <atomic>

constexpr int DEBUG_ENTRY = 512;     // bytes of one list entry: 511 characters
constexpr int DEBUG_FILENAME = 1024; // bytes of filename_debug

extern std::atomic<int> active_mode_debug;             // 0 off, 1 file, 2 list; others behave as off
extern std::atomic<int> position_in_script_debug;      // current source line; messages print it minus one
extern std::atomic<int> position_in_script_debug_prog; // program-level line, kept for the application
extern std::atomic<char*> function_in_script_debug;    // function being compiled, or null (not copied)
extern char filename_debug[DEBUG_FILENAME];            // log file of mode 1; written under the lock
extern CList<char*> list_debug_strings;                // mode 2 entries, each a 512-byte block owned by the list

// sets the mode and the current line to 0
void ActiveDebug(int mode);
// mode 2: empties the list; mode 1: names the log file (cut to 1,023 characters) and starts it with
// "Starting debug result....\n". Returns 0, or -1 when the file cannot be created
int SetDebugFileName(const char* name);
// empties the list in every mode; returns 0
int CleanDebug();
// a report naming the current function when one is set; returns the mode (mode 1: the result of
// closing the file, -1 when it cannot be opened)
int AddDebug(const char* message, const char* context);
// a report that never names the function
int AddDebug2(const char* message, const char* context);
// a report with no source line ("In line 0, ...")
int AddDebug00(const char* message, const char* context);
void SetLineDebug(int line);
void SetLineDebugProg(int line);
void SetFnDebug(char* name);
// balance of one source line: -1 an open '[', -2 an open double quote, -3 an open apostrophe,
// -4 unbalanced parentheses, 0 otherwise (checked in that order). Reentrant.
int BadUseFunction(const char* line);
