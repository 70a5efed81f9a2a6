// CDataContainer: the engine's append-only writer of native little-endian values into a chain of
// 4096-byte blocks, taken out joined or as a zlib packed block. The order of the values is the format;
// each caller fixes it. Packed block layout: [packed length, 4][raw length, 4][packed bytes], the packed
// bytes being the zlib stream less its two-byte header (normal mode) or the content itself (raw mode).
#pragma once

#include "base/List.h"
#include "base/Vector.h"

struct Inflate;

// One block of the chain; its 4096-byte buffer lives as long as the block.
class CBloc {
public:
	static constexpr unsigned int SIZE = 4096;
	char* data = nullptr;
	unsigned int length = 0; // bytes used, 0 to 4096

	CBloc();
	~CBloc();
	CBloc(const CBloc&) = delete;
	CBloc& operator=(const CBloc&) = delete;

	// Copies n bytes to the end of the data; the caller has made room (see fit).
	void store(const char* src, int n);
	// How many of n bytes fit in the room left.
	int fit(int n) const { return n + static_cast<int>(length) < static_cast<int>(SIZE) ? n : static_cast<int>(SIZE - length); }
	unsigned int getLength() const { return length; }
	char* getData() const { return data; }
	void clean();
};

class CDataContainer {
public:
	CList<CBloc> blocks;		 // never empty; every block but the last is full
	Inflate* packed = nullptr;	 // made by the last compress or compressFast; owned here
	char* joined = nullptr;		 // made by the last getData (or raw getLZData, or a compression); owned here
	unsigned char scratch[4] = {};
	unsigned char mode = 1;		 // 1 = normal (compressed on output), 0 = raw
	bool error = false;			 // sticky: set when memory ran out and bytes were dropped

	CDataContainer();
	~CDataContainer();
	CDataContainer(const CDataContainer&) = delete;
	CDataContainer& operator=(const CDataContainer&) = delete;

	// [SECTION] appending
	void storeChar(char v);
	void storeWord(short v);
	void storeWord(unsigned short v);
	void storeWord(int v);
	void storeWord(unsigned int v);
	void storeInt24(int v);
	void storeUInt24(unsigned int v);
	void storeInt(int v);
	void storeUInt(unsigned int v);
	void store(int v);
	void store(short v); // widened to 4 bytes, unlike storeWord(short)
	void storeLong(unsigned long v);
	void storeFloat(float v);
	void store(float v);
	void storeDouble(double v);
	void storeVector(float x, float y, float z);
	void storeVector(CVector v);
	void store(float x, float y, float z);
	void store(CVector v);
	void storeMap(float x, float y);
	void storeMap(CVector2 v);
	void store(float x, float y);
	void store(CVector2 v);
	void storeRGB(float r, float g, float b);
	void storeRGBA(float r, float g, float b, float a);
	void store(float r, float g, float b, float a);
	void storeString(const char* text); // with its terminating zero
	void store(const char* text);
	void store(const void* src, int n);
	void storeData(const char* src, int n);

	// [SECTION] output
	void clean(); // back to one empty block; the mode is kept
	void setRaw() { mode = 0; }
	void setNormal() { mode = 1; }
	unsigned int getLength() const;
	// The content joined in one buffer owned by the container; null when memory runs out.
	char* getData();
	// Normal mode: keeps the zlib record of the content (none when zlib fails). Raw mode: nothing.
	void compressFast();
	void compress();
	// Raw mode: getLength(). Normal mode: the packed length, 0xFFFFFFFF when there is no packed record.
	unsigned int getLZLength();
	// Raw mode: a new joined copy. Normal mode: the packed bytes, null when there is no packed record.
	char* getLZData();
	unsigned char* bloc4(unsigned char* src);
	unsigned char* bloc3(unsigned char* src);
	unsigned char* bloc2(unsigned char* src);

private:
	void append(const void* src, unsigned int n);
	void appendLE(unsigned long long v, unsigned int n);
	void releaseOutputs();
};
