// File wrappers that read either from disk or from the in-memory file, without the reading code
// knowing which. The in-memory file is one global cursor with the number of bytes left behind it.
#pragma once

#include <cstdio>

// Next byte to read in the in-memory image, or null while reading comes from files. Set with
// SetZEBTemporaryFile, cleared by Myfclose. One reading pass at a time, on one thread.
extern char* MyFILEBuffer;
// Bytes of the in-memory image left from MyFILEBuffer on; reads stop there.
extern unsigned int MyFILEBufferLength;

// Starts reading from a memory image of length bytes (null ends the in-memory mode).
void SetZEBTemporaryFile(char* image, unsigned int length);

// Null while the in-memory file is set (nothing is opened); otherwise fopen(path, mode).
FILE* Myfopen(const char* path, const char* mode);
// In memory: copies the whole items of size bytes that remain, up to count, and returns their number
// of bytes (size x count when everything was there). From a file: fread(dst, size, count, f).
int Myfread(void* dst, int size, int count, FILE* f);
// In memory: ends the in-memory mode and closes nothing; otherwise fclose(f) (nothing for null).
int Myfclose(FILE* f);

// Takes n bytes from the in-memory file into dst; false, with nothing taken, when fewer remain.
bool MyFILEBufferTake(void* dst, unsigned int n);

// The length in bytes of a file opened for reading, or -1 when it is no regular file or its length cannot be read.
// A directory opens for reading too, and its end reads as the largest offset there is: a reader that sized a
// buffer by it would ask for exabytes. The stream's position does not move.
long RegularFileLength(FILE* f);
