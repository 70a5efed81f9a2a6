// The in-memory file and the Myf* wrappers over fopen, fread and fclose.
// Globals: defines MyFILEBuffer and MyFILEBufferLength, which every function here reads and writes.
// Threads: one reading pass at a time, on one thread (the cursor has no lock).
#include "storage/MyFile.h"

#include <cstring>
#include <sys/stat.h> // fstat: whether a stream is a regular file, and its length

char* MyFILEBuffer = nullptr;
unsigned int MyFILEBufferLength = 0;

void SetZEBTemporaryFile(char* image, unsigned int length) {
	MyFILEBuffer = image;
	MyFILEBufferLength = image ? length : 0;
}

FILE* Myfopen(const char* path, const char* mode) {
	if (MyFILEBuffer) return nullptr;
	return std::fopen(path, mode);
}

int Myfread(void* dst, int size, int count, FILE* f) {
	if (!MyFILEBuffer) {
		if (!f || size <= 0 || count <= 0) return 0;
		return static_cast<int>(std::fread(dst, static_cast<size_t>(size), static_cast<size_t>(count), f));
	}
	if (size <= 0 || count <= 0) return 0;
	unsigned long long whole = MyFILEBufferLength / static_cast<unsigned int>(size);
	if (whole > static_cast<unsigned int>(count)) whole = static_cast<unsigned int>(count);
	unsigned long long n = whole * static_cast<unsigned int>(size);
	std::memcpy(dst, MyFILEBuffer, n);
	MyFILEBuffer += n;
	MyFILEBufferLength -= static_cast<unsigned int>(n);
	return static_cast<int>(n);
}

int Myfclose(FILE* f) {
	if (MyFILEBuffer) {
		MyFILEBuffer = nullptr;
		MyFILEBufferLength = 0;
		return 0;
	}
	return f ? std::fclose(f) : 0;
}

bool MyFILEBufferTake(void* dst, unsigned int n) {
	if (!MyFILEBuffer || n > MyFILEBufferLength) return false;
	std::memcpy(dst, MyFILEBuffer, n);
	MyFILEBuffer += n;
	MyFILEBufferLength -= n;
	return true;
}

long RegularFileLength(FILE* f) {
	struct stat st;
	if (f == nullptr || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return -1;
	return static_cast<long>(st.st_size);
}
