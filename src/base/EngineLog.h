// The engine log: one line per message in "engine_log.txt" of the working folder.
#pragma once

struct CVector;

// Global switch of the engine's own logging; 0 by default. Callers test it before logging.
// Written by the main thread at start-up (or by a test); read anywhere.
extern unsigned char LOGING;

// Set until the first message of the run: the first message truncates the file, later ones append.
// Main thread only.
extern bool EngineLogFirst;

// Writes the text and a line feed; gives up silently when the file cannot be opened. Main thread only.
void EngineLog(const char* text);
// Writes "text:x,y,z" (each "%f"); the line is cut at 1,023 characters.
void EngineLog(const char* text, const CVector& v);
// Writes "text:n"; the line is cut at 1,023 characters.
void EngineLog(const char* text, int n);
