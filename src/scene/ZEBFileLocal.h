// Shared by the scene-file reader and writer only: the flag bits, the bounded input of a load and the checked
// output of a save. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "base/Vector.h"

#include "storage/DataContainer.h"
#include "storage/DataReader.h"
#include "storage/MyFile.h"

// [SECTION] Save flags
constexpr int SAVE_NO_GEOMETRY = 0x1;
constexpr int SAVE_NO_TEXTURES = 0x2;
constexpr int SAVE_BEST_COMPRESSION = 0x4;
constexpr int SAVE_NO_LIGHTMAPS = 0x8;
constexpr int SAVE_DIRECT_RECORDS = 0x20;
constexpr int SAVE_PACK16 = 0x40;
constexpr int SAVE_PACK32 = 0x80;
constexpr int SAVE_OLD_RECORDS = 0x100;
constexpr int SAVE_NO_ANIMATION = 0x200;
constexpr int SAVE_NO_OBJECT_FLAGS = 0x400;
constexpr int SAVE_RAW_TEXTURES = 0x800;
constexpr int SAVE_RAW_BLOCKS = 0x1000;

// [SECTION] Load flags
constexpr unsigned LOAD_TESSELLATED = 0x1;
constexpr unsigned LOAD_KEEP_REALTIME = 0x4;
constexpr unsigned LOAD_KEEP_COLORS = 0x8;
constexpr unsigned LOAD_KEEP_SUN = 0x40;
constexpr unsigned LOAD_NO_EFFECTS = 0x400;
constexpr unsigned LOAD_SECONDARY = 0x2000;
constexpr unsigned LOAD_SHADOW_MODE_2 = 0x4000;
constexpr unsigned LOAD_STOP_EARLY = 0x8000;
constexpr unsigned LOAD_SKIP_PICTURES = 0x10000;
constexpr unsigned LOAD_KEEP_LIGHTS = 0x20000;

constexpr int MAX_FILE_LIGHTS = 1024;

// The input of one load: the open file or the in-memory image, with the bytes left behind the cursor, so that
// every count can be checked against what remains before anything is allocated. The first failure sticks.
struct ZEBIn {
	FILE* file = nullptr;
	uint64_t left = 0;
	bool failed = false;

	bool read(void* dst, uint64_t n) {
		if (failed || n > left) return fail();
		if (n == 0) return true;
		if (Myfread(dst, 1, static_cast<int>(n), file) != static_cast<int>(n)) return fail();
		left -= n;
		return true;
	}
	bool skip(uint64_t n) {
		unsigned char scratch[4096];
		while (n > 0 && !failed) {
			const uint64_t k = n < sizeof(scratch) ? n : sizeof(scratch);
			read(scratch, k);
			n -= k;
		}
		return !failed;
	}
	int32_t i32() {
		unsigned char b[4] = {};
		read(b, 4);
		return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
	}
	int16_t i16() {
		unsigned char b[2] = {};
		read(b, 2);
		return static_cast<int16_t>(b[0] | b[1] << 8);
	}
	uint8_t u8() {
		unsigned char b = 0;
		read(&b, 1);
		return b;
	}
	float f32() {
		const int32_t v = i32();
		float f;
		std::memcpy(&f, &v, 4);
		return f;
	}
	bool fits(uint64_t n) const { return !failed && n <= left; }
	// One stored block into the reader: uint32 packed length, uint32 unpacked length, the packed bytes (the
	// content itself when raw). False when it runs past the input or does not inflate.
	bool block(CDataReader& r, bool raw) {
		unsigned char head[8];
		if (!read(head, 8)) return false;
		const uint32_t L = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
		const uint32_t N = head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint32_t>(head[7]) << 24;
		const uint32_t bytes = raw ? N : L;
		if (!fits(bytes) || (raw && L != N)) return fail();
		std::vector<char> buffer(8 + static_cast<size_t>(bytes));
		std::memcpy(buffer.data(), head, 8);
		if (!read(buffer.data() + 8, bytes)) return false;
		if (raw)
			r.setRaw();
		else
			r.setNormal();
		return r.getLZ(buffer.data(), static_cast<unsigned>(buffer.size())) != 0 || fail();
	}
	bool fail() {
		failed = true;
		return false;
	}
};

// The output of one save: every write is checked, the first failure sticks.
struct ZEBOut {
	FILE* file = nullptr;
	bool failed = false;

	void write(const void* src, size_t n) {
		if (failed || n == 0) return;
		if (std::fwrite(src, 1, n, file) != n) failed = true;
	}
	void i32(int32_t v) {
		const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
		                            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
		write(b, 4);
	}
	void i16(int16_t v) {
		const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
		write(b, 2);
	}
	void u8(uint8_t v) { write(&v, 1); }
	// The container as one stored block, emptied afterwards; best compression with save flag 0x4.
	void block(CDataContainer& c, bool best) {
		if (c.mode != 0) {
			if (best)
				c.compress();
			else
				c.compressFast();
		}
		const unsigned packed = c.getLZLength();
		const char* data = c.getLZData();
		if (packed == 0xFFFFFFFFu || (packed != 0 && !data)) {
			failed = true;
		} else {
			i32(static_cast<int32_t>(packed));
			i32(static_cast<int32_t>(c.getLength()));
			write(data, packed);
		}
		c.clean();
	}
	void f32(float f) {
		int32_t v;
		std::memcpy(&v, &f, 4);
		i32(v);
	}
};

// [SECTION] Record values from a stored block or directly from the input, and into a container or the file

// The storage form of the mesh records: plain, PACK! (16-bit counts and indices), PACK32!, unpacked raw.
enum ZEBForm { ZEB_PLAIN, ZEB_PACK16, ZEB_PACK32, ZEB_RAW };

inline ZEBForm ZEBFormOf(int packMode, int recordStorage) {
	if (packMode == 3) return ZEB_PACK16;
	if (packMode == 4) return ZEB_PACK32;
	return recordStorage == 0 ? ZEB_RAW : ZEB_PLAIN;
}

// Values from a stored block, with the bytes it still holds.
struct BlockSource {
	CDataReader& r;
	int32_t i32() { return r.readInt(); }
	uint16_t u16() { return r.readWord(); }
	uint8_t u8() { return r.readChar(); }
	float f32() { return r.readFloat(); }
	uint32_t u24() { return r.readUInt24(); }
	void bytes(void* d, int n) { r.readData(d, n); }
	uint64_t left() const { return r.position <= r.size ? r.size - r.position : 0; }
	bool failed() const { return r.error; }
};

// Values written directly in the file.
struct DirectSource {
	ZEBIn& in;
	int32_t i32() { return in.i32(); }
	uint16_t u16() { return static_cast<uint16_t>(in.i16()); }
	uint8_t u8() { return in.u8(); }
	float f32() { return in.f32(); }
	uint32_t u24() {
		const uint32_t a = in.u8(), b = in.u8(), c = in.u8();
		return a | b << 8 | c << 16;
	}
	void bytes(void* d, int n) { in.read(d, static_cast<uint64_t>(n)); }
	uint64_t left() const { return in.left; }
	bool failed() const { return in.failed; }
};

// A text ended by its NUL, at most max bytes with the NUL; false (text cut) when no NUL comes in time.
template <class S> bool ReadText(S& s, std::string& text, size_t max) {
	text.clear();
	while (text.size() + 1 <= max) {
		if (s.left() == 0 || s.failed()) return false;
		const char ch = static_cast<char>(s.u8());
		if (ch == 0) return true;
		text.push_back(ch);
	}
	return false;
}

template <class S> CVector ReadVec(S& s) {
	const float x = s.f32(), y = s.f32(), z = s.f32();
	CVector v;
	v.Init(x, y, z);
	return v;
}

// Values into a container, or directly into the file.
struct BlockSink {
	CDataContainer& c;
	void i32(int32_t v) { c.storeInt(v); }
	void u16(int v) { c.storeWord(static_cast<unsigned short>(v)); }
	void u8(int v) { c.storeChar(static_cast<char>(v)); }
	void f32(float v) { c.storeFloat(v); }
	void u24(uint32_t v) {
		u8(static_cast<int>(v & 0xFF));
		u8(static_cast<int>(v >> 8 & 0xFF));
		u8(static_cast<int>(v >> 16 & 0xFF));
	}
	void bytes(const void* d, int n) { c.store(d, n); }
};

struct DirectSink {
	ZEBOut& out;
	void i32(int32_t v) { out.i32(v); }
	void u16(int v) { out.i16(static_cast<int16_t>(v)); }
	void u8(int v) { out.u8(static_cast<uint8_t>(v)); }
	void f32(float v) { out.f32(v); }
	void u24(uint32_t v) {
		u8(static_cast<int>(v & 0xFF));
		u8(static_cast<int>(v >> 8 & 0xFF));
		u8(static_cast<int>(v >> 16 & 0xFF));
	}
	void bytes(const void* d, int n) { out.write(d, static_cast<size_t>(n)); }
};

template <class S> void WriteVec(S& s, const CVector& v) {
	s.f32(v.x);
	s.f32(v.y);
	s.f32(v.z);
}
