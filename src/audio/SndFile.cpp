// SNDMyFILE: the file-or-memory read stream of the module readers.
// Globals: none. Threads: a stream is used by one thread at a time.
#include "audio/SndFile.h"

#include <climits>
#include <cstring>
#include <sys/stat.h> // fstat: a file stream's length without moving it

// Serves one byte stream from either a stdio file or a memory image, choosing the branch in each
// call by whether file is set. A memory stream keeps its place in pos, while a file stream leaves
// that to stdio. Failures of reads and moves collect in error, which nothing here clears, so a
// reader can test it once after a run of calls.
SNDMyFILE* SNDMyfopen(char* path, char* mode) {
	SNDMyFILE* s = new SNDMyFILE;
	s->file = path ? fopen(path, mode ? mode : "rb") : nullptr;
	return s;
}

SNDMyFILE* SNDMyfopenMem(char* data, int size, char*) {
	SNDMyFILE* s = new SNDMyFILE;
	s->data = data;
	s->size = data && size > 0 ? size : 0;
	return s;
}

int SNDMyfread(void* dst, int size, int count, SNDMyFILE* s) {
	if (!s) return 0;
	// Multiplied in 64 bits so that large arguments cannot wrap: 65536 x 65536 stays 4,294,967,296
	// and is refused below.
	const long long asked = (long long)size * (long long)count;
	if (size < 0 || count < 0 || asked > INT_MAX || (asked > 0 && !dst)) {
		s->error = 1;
		return 0;
	}
	int got = 0;
	if (s->file) {
		got = (int)fread(dst, 1, (size_t)asked, s->file);
	} else if (s->data) {
		// With size 10, pos 8 and 4 bytes asked, 2 are copied, pos becomes 10 and error is set.
		const int left = s->pos < s->size ? s->size - s->pos : 0;
		got = asked < left ? (int)asked : left;
		if (got > 0) memcpy(dst, s->data + s->pos, (size_t)got);
		s->pos += got;
	}
	if (got < asked) s->error = 1;
	return got;
}

long SNDMyftell(SNDMyFILE* s) {
	if (!s) return 0;
	return s->file ? ftell(s->file) : s->pos;
}

void SNDMyfset(SNDMyFILE* s, int offset) {
	if (!s) return;
	if (s->file) {
		if (offset < 0 || fseek(s->file, offset, SEEK_SET) != 0) s->error = 1;
		return;
	}
	if (offset < 0 || offset > s->size) {
		s->error = 1;
		offset = offset < 0 ? 0 : s->size;
	}
	s->pos = offset;
}

int SNDMyfsize(SNDMyFILE* s) {
	if (!s) return -1;
	if (!s->file) {
		// Rewinds as the file branch does, so a caller that needs its place must save it first.
		s->pos = 0;
		return s->size;
	}
	long size = -1;
	if (fseek(s->file, 0, SEEK_END) == 0) size = ftell(s->file);
	if (fseek(s->file, 0, SEEK_SET) != 0 || size < 0 || size > INT_MAX) {
		s->error = 1;
		return -1;
	}
	return (int)size;
}

long SNDMyfleft(SNDMyFILE* s) {
	if (!s) return 0;
	if (!s->file) return s->pos < s->size ? s->size - s->pos : 0;
	struct stat st;
	const long at = ftell(s->file);
	if (fstat(fileno(s->file), &st) != 0 || at < 0) return 0;
	return st.st_size > at ? (long)(st.st_size - at) : 0;
}

void SNDMyfclose(SNDMyFILE* s) {
	if (!s) return;
	if (s->file) fclose(s->file);
	delete s;
}
