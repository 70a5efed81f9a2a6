// CDataReader: loading buffers (memory, FILE, in-memory file, packed blocks) and the bounded reads.
// Globals: reads and advances MyFILEBuffer in getLZ(FILE*); normal-mode packed blocks that zlib
// rejects fall back on TheClassForCompatibility. Threads: one packed-block load at a time.
#include "storage/DataReader.h"

#include "storage/Inflate.h"
#include "storage/MyFile.h"

#include <cstdlib>
#include <cstring>

namespace {

// A deflate stream yields at most 258 bytes per two bits (a one-bit length code and a one-bit
// distance code), so a raw length beyond this many bytes per packed byte cannot be real.
constexpr unsigned long long MAX_EXPANSION = 1032;

// Reads n bytes from f into a new buffer, growing it only as the bytes arrive, so that a length
// read from a corrupt file never allocates more than the file holds. Null when the file ends first.
char* readFileBounded(FILE* f, unsigned int n) {
	size_t have = 0;
	size_t cap = n < 65536 ? n : 65536;
	char* buf = static_cast<char*>(std::malloc(cap ? cap : 1));
	if (!buf) return nullptr;
	while (have < n) {
		if (have == cap) {
			size_t next = cap * 2 < n ? cap * 2 : n;
			char* grown = static_cast<char*>(std::realloc(buf, next));
			if (!grown) {
				std::free(buf);
				return nullptr;
			}
			buf = grown;
			cap = next;
		}
		size_t got = std::fread(buf + have, 1, cap - have, f);
		if (got == 0) {
			std::free(buf);
			return nullptr;
		}
		have += got;
	}
	return buf;
}

unsigned int le32(const unsigned char* b) {
	return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<unsigned int>(b[3]) << 24);
}

} // namespace

bool CDataReader::fail() {
	std::free(data);
	data = nullptr;
	position = 0;
	size = 0;
	error = true;
	return false;
}

void CDataReader::clean() {
	std::free(data);
	data = nullptr;
	position = 0;
	size = 0;
	error = false;
}

bool CDataReader::adopt(char* buffer, unsigned int n) {
	std::free(data);
	data = buffer;
	size = n;
	position = 0;
	error = false;
	return true;
}

char* CDataReader::get(const char* src, int n) {
	if (n < 0 || (n > 0 && !src)) return fail(), nullptr;
	char* b = static_cast<char*>(std::malloc(n ? static_cast<size_t>(n) : 1));
	if (!b) return fail(), nullptr;
	if (n) std::memcpy(b, src, static_cast<size_t>(n));
	adopt(b, static_cast<unsigned int>(n));
	return b;
}

int CDataReader::get(FILE* f, int n) {
	if (!f || n < 0) return fail(), 0;
	char* b = readFileBounded(f, static_cast<unsigned int>(n));
	if (!b) return fail(), 0;
	adopt(b, static_cast<unsigned int>(n));
	return 1;
}

// Turns the packed bytes of a block into the reader's buffer; takes ownership of packedData.
bool CDataReader::inflateBlock(unsigned int L, unsigned int N, char* packedData) {
	if (mode == 0) return adopt(packedData, N);
	if (L == 0 || N == 0) {
		std::free(packedData);
		if (L != N) return fail(); // a packed length without data, or data without a raw length
		return adopt(static_cast<char*>(std::malloc(1)), 0);
	}
	// zlib header in front; the room behind leaves the decoder's word loads inside the buffer
	char* z = static_cast<char*>(std::malloc(static_cast<size_t>(L) + 16));
	if (!z) {
		std::free(packedData);
		return fail();
	}
	z[0] = 0x78;
	z[1] = static_cast<char>(0xDA);
	std::memcpy(z + 2, packedData, L);
	std::memset(z + 2 + L, 0, 14);
	std::free(packedData);
	Inflate record{0, L, N, z};
	char* raw = DeflateDatasZLIB(&record);
	std::free(z);
	if (!raw) return fail();
	return adopt(raw, N);
}

bool CDataReader::getLZ(FILE* f) {
	unsigned char head[8];
	if (MyFILEBuffer) {
		if (!MyFILEBufferTake(head, 8)) return fail();
	} else {
		if (!f || std::fread(head, 1, 8, f) != 8) return fail();
	}
	unsigned int L = le32(head), N = le32(head + 4);
	// raw mode takes the N content bytes that follow, as the raw writer puts them (L = N)
	unsigned int bytes = mode == 0 ? N : L;
	if (mode != 0 && N / MAX_EXPANSION > L) return fail();
	char* packedData;
	if (MyFILEBuffer) {
		if (bytes > MyFILEBufferLength) return fail();
		packedData = static_cast<char*>(std::malloc(bytes ? bytes : 1));
		if (!packedData) return fail();
		MyFILEBufferTake(packedData, bytes);
	} else {
		packedData = readFileBounded(f, bytes);
		if (!packedData) return fail();
	}
	return inflateBlock(L, N, packedData);
}

unsigned int CDataReader::getLZ(const char* block, unsigned int available) {
	if (!block || available < 8) return fail(), 0;
	const unsigned char* b = reinterpret_cast<const unsigned char*>(block);
	unsigned int L = le32(b), N = le32(b + 4);
	const unsigned int bytes = mode == 0 ? N : L;
	if (mode != 0 && N / MAX_EXPANSION > L) return fail(), 0;
	// the block must lie inside what may be read, both what is taken and what the caller skips
	if (L > available - 8 || bytes > available - 8) return fail(), 0;
	char* packedData = static_cast<char*>(std::malloc(bytes ? bytes : 1));
	if (!packedData) return fail(), 0;
	std::memcpy(packedData, block + 8, bytes);
	if (!inflateBlock(L, N, packedData)) return 0;
	return L + 8;
}

bool CDataReader::take(void* dst, unsigned int n) {
	if (error || n > size - position || position > size) {
		std::memset(dst, 0, n);
		position = size;
		error = true;
		return false;
	}
	std::memcpy(dst, data + position, n);
	position += n;
	return true;
}

unsigned long long CDataReader::readLE(unsigned int n) {
	unsigned char b[8];
	take(b, n);
	unsigned long long v = 0;
	for (unsigned int i = 0; i < n; i++) v |= static_cast<unsigned long long>(b[i]) << (8 * i);
	return v;
}

unsigned char CDataReader::readChar() { return static_cast<unsigned char>(readLE(1)); }
unsigned short CDataReader::readWord() { return static_cast<unsigned short>(readLE(2)); }
int CDataReader::readInt24() { return static_cast<int>(readLE(3)); }
unsigned int CDataReader::readUInt24() { return static_cast<unsigned int>(readLE(3)); }
int CDataReader::readInt() { return static_cast<int>(static_cast<unsigned int>(readLE(4))); }
unsigned int CDataReader::readUInt() { return static_cast<unsigned int>(readLE(4)); }
unsigned long CDataReader::readLong() { return static_cast<unsigned long>(readLE(8)); }
long CDataReader::readLongInt() { return static_cast<long>(readLE(8)); }

float CDataReader::readFloat() {
	unsigned int u = static_cast<unsigned int>(readLE(4));
	float f;
	std::memcpy(&f, &u, 4);
	return f;
}

double CDataReader::readDouble() {
	unsigned long long u = readLE(8);
	double d;
	std::memcpy(&d, &u, 8);
	return d;
}

CVector CDataReader::readVector() {
	CVector v;
	v.x = readFloat();
	v.y = readFloat();
	v.z = readFloat();
	return v;
}

CVector2 CDataReader::readMap() {
	CVector2 v;
	v.x = readFloat();
	v.y = readFloat();
	return v;
}

CRGBA CDataReader::readRGB() {
	CRGBA c;
	c.r = readFloat();
	c.g = readFloat();
	c.b = readFloat();
	c.a = 1.0f;
	return c;
}

CRGBA CDataReader::readRGBA() {
	CRGBA c;
	c.r = readFloat();
	c.g = readFloat();
	c.b = readFloat();
	c.a = readFloat();
	return c;
}

CQuaternion CDataReader::readQuaternion() {
	CQuaternion q;
	q.x = readFloat();
	q.y = readFloat();
	q.z = readFloat();
	q.w = readFloat();
	return q;
}

char* CDataReader::readData(int n) {
	if (n < 0 || error || static_cast<unsigned int>(n) > size - position) {
		position = size;
		error = true;
		return nullptr;
	}
	char* b = static_cast<char*>(std::malloc(n ? static_cast<size_t>(n) : 1));
	if (!b) {
		error = true;
		return nullptr;
	}
	take(b, static_cast<unsigned int>(n));
	return b;
}

void CDataReader::readData(void* dst, int n) {
	if (n <= 0) {
		if (n < 0) error = true;
		return;
	}
	take(dst, static_cast<unsigned int>(n));
}

char* CDataReader::readString() {
	const char* at = data ? data + position : nullptr;
	const void* zero = (at && !error && position < size) ? std::memchr(at, 0, size - position) : nullptr;
	if (!zero) {
		position = size;
		error = true;
		return static_cast<char*>(std::calloc(1, 1));
	}
	unsigned int n = static_cast<unsigned int>(static_cast<const char*>(zero) - at) + 1;
	char* b = static_cast<char*>(std::malloc(n));
	if (b) std::memcpy(b, at, n);
	else error = true;
	position += n;
	return b;
}

char* CDataReader::readString10() {
	const char* at = data ? data + position : nullptr;
	const void* lf = (at && !error && position < size) ? std::memchr(at, '\n', size - position) : nullptr;
	if (!lf) {
		position = size;
		error = true;
		return static_cast<char*>(std::calloc(1, 1));
	}
	unsigned int n = static_cast<unsigned int>(static_cast<const char*>(lf) - at) + 1;
	char* b = static_cast<char*>(std::malloc(n));
	if (b) {
		std::memcpy(b, at, n - 1);
		b[n - 1] = 0;
	} else {
		error = true;
	}
	position += n;
	return b;
}
