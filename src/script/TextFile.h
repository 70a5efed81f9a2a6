// VirtualTextFile: a script text held in memory (or an open stdio stream) with a read position, a
// line counter and the marks the readers use to step back and read a line or statement again.
//
// Files starting "zzz" and a NUL hold raw deflate; "zzw" and a NUL the type-1 block record of the
// storage coders; anything else is plain text. Lines end at a carriage return (line feeds after it
// are skipped); a line feed alone ends nothing. Thread that reads the program only: the packed forms
// decode on the storage's one coder.
#pragma once

#include <cstddef>
#include <cstdio>

class VirtualTextFile {
public:
	int mode = 2;           // 1: the stdio stream; 2: the text
	FILE* stream = nullptr; // mode 1, not owned
	char* text = nullptr;   // mode 2, owned (malloc)
	int position = 0;       // next character to read
	int length = 0;         // text characters; no end mark needed
	int lineStart = 0;      // saved by a reader at the start of a line or statement
	int declarationEnd = 0; // reached by the declaration re-reader
	int lineCounter = 0;    // lines read so far
	int savedLineCounter = 0;
	int declarationEndLine = 0;

	static constexpr size_t MAX_TEXT = 256u << 20; // longest text a packed file may announce
	// The longest text Replace may make. Each #define or include in a program replaces over the rest of the
	// text, so a few kilobytes of nested defines can ask for hundreds of megabytes; a caller with a budget sets
	// less.
	size_t replaceLimit = MAX_TEXT;

	VirtualTextFile() = default;
	~VirtualTextFile() { Close(); }
	VirtualTextFile(const VirtualTextFile&) = delete;
	VirtualTextFile& operator=(const VirtualTextFile&) = delete;

	// Loads a file in any of the three forms. False, with an empty text, for a missing or unreadable
	// file and for a packed file whose lengths or stream do not hold. The second argument is unused.
	bool Open(const char* path, const char* mode = "rb");
	// the same over a memory image of a file
	bool OpenMemory(const unsigned char* data, size_t size);
	// reads from an open stream (mode 1); the stream stays the caller's
	void OpenStream(FILE* f);
	// a text given directly (copied), as if read from a plain file
	void SetText(const char* t, size_t n);
	void Close();

	// One line into buffer (at most size - 1 characters and an end mark; the rest of a longer line is
	// skipped). Null at the end of the text, the buffer kept. The line counter rises in every case.
	char* GetS(char* buffer, int size);
	// One word into buffer (at most size - 1 characters; the rest of a longer word is skipped). Null at
	// the end of the text. The format is used by nothing: words end at blanks, tabs and line breaks.
	char* Scan(const char* format, char* buffer, int size);
	// Replaces each from by to between the position and the end, outside double quotes, where from is
	// not followed by a further letter or digit. False (nothing changed) at the end, in mode 1 or
	// when the new text would pass replaceLimit.
	bool Replace(const char* from, const char* to);
	bool AtEnd() const { return mode == 2 ? position >= length : (!stream || feof(stream)); }

private:
	void Adopt(char* t, int n);
};
