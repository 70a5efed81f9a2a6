// CDataContainer and its blocks: appending values across 4096-byte blocks, joining them, and the zlib
// packed record of the whole content.
// Globals: none (type 0 records use zlib only). Threads: a container belongs to one thread at a time.
#include "storage/DataContainer.h"

#include "storage/Inflate.h"

#include <cstdlib>
#include <cstring>

// Collects values as little-endian bytes in a chain of fixed-size blocks and hands them out joined
// or packed. The typed store methods reduce to append, which spills from the last block into new
// ones. Output goes through getData, whose joined buffer also feeds the two compressions. The
// packed record is a snapshot: appending doesn't refresh it, so compress after the last store.
CBloc::CBloc() {
	// malloc, not new: a failed allocation leaves data null and the container reports it
	data = static_cast<char*>(std::malloc(SIZE));
}

CBloc::~CBloc() { clean(); }

void CBloc::store(const char* src, int n) {
	std::memcpy(data + length, src, static_cast<size_t>(n));
	length += static_cast<unsigned int>(n);
}

// Safe to repeat, since free accepts null, but the block has no buffer afterwards and can't be
// stored into.
void CBloc::clean() {
	std::free(data);
	data = nullptr;
	length = 0;
}

CDataContainer::CDataContainer() { clean(); }

CDataContainer::~CDataContainer() {
	releaseOutputs();
	blocks.Free();
}

void CDataContainer::releaseOutputs() {
	if (packed) {
		// The record's data is freed first because its pointer lives inside the record.
		std::free(packed->data);
		std::free(packed);
		packed = nullptr;
	}
	std::free(joined);
	joined = nullptr;
}

void CDataContainer::clean() {
	releaseOutputs();
	blocks.Free();
	CBloc* b = blocks.InsertLast();
	// Assigned rather than accumulated, so an earlier error is forgotten once the new first block
	// has its buffer.
	error = !b->data;
}

// Fills the last block and opens new ones for the rest; a value that exactly fills a block opens
// nothing, the next store does.
void CDataContainer::append(const void* srcv, unsigned int n) {
	const char* src = static_cast<const char*>(srcv);
	CBloc* last = &blocks.Last->value;
	if (!last->data) {
		error = true;
		return;
	}
	for (;;) {
		// With 4000 bytes used, a 5000-byte value is split into 96, 4096 and 808. Capping n before
		// the cast keeps the int sum in fit from overflowing. On a full block k is 0 and the loop
		// just opens the next one.
		int k = last->fit(static_cast<int>(n > CBloc::SIZE ? CBloc::SIZE : n));
		last->store(src, k);
		src += k;
		n -= static_cast<unsigned int>(k);
		if (n == 0) return;
		CBloc* b = blocks.InsertLast(); // drops the list's cached position
		if (!b->data) {
			// keep the invariant (every block but the last full) by giving the empty block back
			blocks.Del(blocks.nb - 1);
			// The bytes already copied stay, so a value can be left cut short.
			error = true;
			return;
		}
		last = b;
	}
}

// Shifting makes the byte order independent of the host: 0x1234 with n = 2 gives 34 then 12. The
// local buffer limits n to 8.
void CDataContainer::appendLE(unsigned long long v, unsigned int n) {
	unsigned char b[8];
	for (unsigned int i = 0; i < n; i++) b[i] = static_cast<unsigned char>(v >> (8 * i));
	append(b, n);
}

void CDataContainer::storeChar(char v) { append(&v, 1); }
void CDataContainer::storeWord(short v) { appendLE(static_cast<unsigned short>(v), 2); }
void CDataContainer::storeWord(unsigned short v) { appendLE(v, 2); }
// Only the low 16 bits are kept: 70000 is written as 4464.
void CDataContainer::storeWord(int v) { appendLE(static_cast<unsigned int>(v), 2); }
void CDataContainer::storeWord(unsigned int v) { appendLE(v, 2); }
void CDataContainer::storeInt24(int v) { appendLE(static_cast<unsigned int>(v), 3); }
void CDataContainer::storeUInt24(unsigned int v) { appendLE(v, 3); }
void CDataContainer::storeInt(int v) { appendLE(static_cast<unsigned int>(v), 4); }
void CDataContainer::storeUInt(unsigned int v) { appendLE(v, 4); }
void CDataContainer::store(int v) { appendLE(static_cast<unsigned int>(v), 4); }
// The step through int extends the sign, so -2 becomes FE FF FF FF.
void CDataContainer::store(short v) { appendLE(static_cast<unsigned int>(static_cast<int>(v)), 4); }
void CDataContainer::storeLong(unsigned long v) { appendLE(v, 8); }

void CDataContainer::storeFloat(float v) {
	unsigned int u;
	// Copies the bit pattern; a cast would convert the number instead.
	std::memcpy(&u, &v, 4);
	appendLE(u, 4);
}
void CDataContainer::store(float v) { storeFloat(v); }

void CDataContainer::storeDouble(double v) {
	unsigned long long u;
	std::memcpy(&u, &v, 8);
	appendLE(u, 8);
}

void CDataContainer::storeVector(float x, float y, float z) {
	storeFloat(x);
	storeFloat(y);
	storeFloat(z);
}
void CDataContainer::storeVector(CVector v) { storeVector(v.x, v.y, v.z); }
void CDataContainer::store(float x, float y, float z) { storeVector(x, y, z); }
void CDataContainer::store(CVector v) { storeVector(v.x, v.y, v.z); }
void CDataContainer::storeMap(float x, float y) {
	storeFloat(x);
	storeFloat(y);
}
void CDataContainer::storeMap(CVector2 v) { storeMap(v.x, v.y); }
void CDataContainer::store(float x, float y) { storeMap(x, y); }
void CDataContainer::store(CVector2 v) { storeMap(v.x, v.y); }
void CDataContainer::storeRGB(float r, float g, float b) { storeVector(r, g, b); }
void CDataContainer::storeRGBA(float r, float g, float b, float a) {
	storeVector(r, g, b);
	storeFloat(a);
}
void CDataContainer::store(float r, float g, float b, float a) { storeRGBA(r, g, b, a); }

void CDataContainer::storeString(const char* text) {
	if (!text) text = "";
	append(text, static_cast<unsigned int>(std::strlen(text) + 1));
}
void CDataContainer::store(const char* text) { storeString(text); }

// The test on n comes before the cast, which would turn a negative count into a huge one.
void CDataContainer::store(const void* src, int n) {
	if (n > 0) append(src, static_cast<unsigned int>(n));
}
void CDataContainer::storeData(const char* src, int n) {
	if (n > 0) append(src, static_cast<unsigned int>(n));
}

unsigned int CDataContainer::getLength() const {
	// Relies on every block but the last being full: three blocks with 808 bytes in the last make
	// 9000.
	return CBloc::SIZE * static_cast<unsigned int>(blocks.nb - 1) + blocks.Last->value.length;
}

char* CDataContainer::getData() {
	// Each call invalidates the pointer returned by the previous one.
	std::free(joined);
	unsigned int n = getLength();
	// malloc(0) may return null, which would look like a failure, so at least one byte is
	// requested.
	joined = static_cast<char*>(std::malloc(n ? n : 1));
	if (!joined) {
		error = true;
		return nullptr;
	}
	unsigned int i = 0;
	for (CBloc* b = blocks.GetFirst(); b; b = blocks.GetNext(), i++)
		if (b->length) std::memcpy(joined + CBloc::SIZE * i, b->data, b->length);
	return joined;
}

void CDataContainer::compress() {
	if (mode == 0) return;
	// The old record goes first, so if joining fails getLZLength reports 0xFFFFFFFF instead of a
	// stale length.
	if (packed) {
		std::free(packed->data);
		std::free(packed);
		packed = nullptr;
	}
	char* all = getData();
	if (all) packed = InflateNormal(all, getLength());
}

// Replaces the same record as compress, so whichever ran last decides what getLZData returns.
void CDataContainer::compressFast() {
	if (mode == 0) return;
	if (packed) {
		std::free(packed->data);
		std::free(packed);
		packed = nullptr;
	}
	char* all = getData();
	if (all) packed = InflateQuick(all, getLength());
}

unsigned int CDataContainer::getLZLength() {
	if (mode == 0) return getLength();
	return packed ? packed->packedLength : 0xFFFFFFFFu;
}

char* CDataContainer::getLZData() {
	if (mode == 0) return getData();
	return packed ? packed->data : nullptr;
}

// The three bloc methods share scratch, so a result holds only until the next call; the shorter
// copies leave the remaining bytes as they were.
unsigned char* CDataContainer::bloc4(unsigned char* src) {
	std::memcpy(scratch, src, 4);
	return scratch;
}
unsigned char* CDataContainer::bloc3(unsigned char* src) {
	std::memcpy(scratch, src, 3);
	return scratch;
}
unsigned char* CDataContainer::bloc2(unsigned char* src) {
	std::memcpy(scratch, src, 2);
	return scratch;
}
