// CDataReader: a cursor over one buffer that reads back what a CDataContainer wrote, loaded from
// memory, from a FILE, or from the in-memory file, with packed blocks inflated on load.
// Every read is checked against the size: a read past the end yields zeros (an empty text for the
// string reads), leaves the position at the end and sets the sticky error flag, so a caller can read
// a whole record and check once.
#pragma once

#include <cstdio>

#include "base/Color.h"
#include "base/Quaternion.h"
#include "base/Vector.h"

class CDataReader {
public:
	char* data = nullptr;		// owned by the reader (malloc)
	unsigned int position = 0;	// next byte to read
	unsigned int size = 0;		// bytes at data
	unsigned char mode = 1;		// 1 = normal (packed blocks inflated on load), 0 = raw
	bool error = false;			// sticky: a read or load failed; cleared by each load and by clean

	CDataReader() = default;
	~CDataReader() { clean(); }
	CDataReader(const CDataReader&) = delete;
	CDataReader& operator=(const CDataReader&) = delete;

	// [SECTION] loading: each replaces the buffer held and starts at position 0
	// Copies n bytes; returns the buffer, null (reader empty, error set) when n < 0 or memory runs out.
	char* get(const char* src, int n);
	// Reads n bytes from the file; returns 1 when all of them came, else 0 (reader empty, error set).
	int get(FILE* f, int n);
	// One packed block from the file, or from the in-memory file while it is set. Returns false (reader
	// empty, error set) when the block is cut short, its lengths do not fit, or its data does not inflate.
	bool getLZ(FILE* f);
	// One packed block from memory, of which available bytes may be read. Returns the bytes the block
	// occupies (packed length + 8), or 0 on the failures of getLZ(FILE*).
	unsigned int getLZ(const char* block, unsigned int available);
	void clean();
	void setRaw() { mode = 0; }
	void setNormal() { mode = 1; }
	unsigned int getSize() const { return size; }
	char* getData() const { return data; }
	bool eod() const { return position >= size; }

	// [SECTION] reading
	unsigned char readChar();
	unsigned short readWord();
	int readInt24();			// 0 to 16,777,215: no sign extension
	unsigned int readUInt24();
	int readInt();
	unsigned int readUInt();
	float readFloat();
	double readDouble();
	unsigned long readLong();
	long readLongInt();
	CVector readVector();
	CVector2 readMap();
	CRGBA readRGB();			// alpha 1
	CRGBA readRGBA();
	CQuaternion readQuaternion(); // stored x, y, z, w
	// A new buffer (release with free) with n bytes; null when fewer remain.
	char* readData(int n);
	// n bytes into dst; when fewer remain dst is zero-filled and the error flag set.
	void readData(void* dst, int n);
	// A new buffer (release with free) with the zero-terminated text; the zero is consumed. An empty
	// text, with the error flag set, when no zero comes before the end.
	char* readString();
	// The text up to the next line feed, which is consumed and not returned. As readString at the end.
	char* readString10();

private:
	bool take(void* dst, unsigned int n);
	unsigned long long readLE(unsigned int n);
	bool adopt(char* buffer, unsigned int n);
	bool inflateBlock(unsigned int packedLength, unsigned int rawLength, char* packedData);
	bool fail();
};
