// The read stream of the tracker-module readers: one file, or one memory image of known length,
// read through the same few calls so that each reader is written once for both.
//
// A stream belongs to the thread that opened it.
#pragma once

#include <cstdio>

// Allocated by SNDMyfopen or SNDMyfopenMem, deleted by SNDMyfclose.
struct SNDMyFILE {
	FILE* file = nullptr; // the open file, or null for a memory stream (or a file that did not open)
	char* data = nullptr; // memory streams: the image, owned by the caller
	int pos = 0;          // memory streams: the read position in bytes
	int size = 0;         // memory streams: the image's length in bytes
	int error = 0;        // sticky: 1 once a read came up short or a position left the image
};

// A stream over the file; also returned when the file does not open (file null then: test it).
SNDMyFILE* SNDMyfopen(char* path, char* mode);
// A stream over size bytes at data; mode is not used.
SNDMyFILE* SNDMyfopenMem(char* data, int size, char* mode);
// Reads size x count bytes into dst and returns the bytes really read; fewer sets error.
int SNDMyfread(void* dst, int size, int count, SNDMyFILE* s);
// The position in bytes.
long SNDMyftell(SNDMyFILE* s);
// Moves to the absolute byte offset; outside the image (or a failed seek) sets error.
void SNDMyfset(SNDMyFILE* s, int offset);
// The length in bytes, and the position goes back to 0; -1 (and error) for a file that cannot seek.
int SNDMyfsize(SNDMyFILE* s);
// Bytes left from the position to the end (0 past the end); readers check a declared length
// against it before they allocate.
long SNDMyfleft(SNDMyFILE* s);
// Closes the file, if any, and deletes the stream; a memory image stays with its owner.
void SNDMyfclose(SNDMyFILE* s);
