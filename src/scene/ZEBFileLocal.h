// Shared by the scene-file reader and writer only: the flag bits, the bounded input of a load and the checked
// output of a save. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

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
	void f32(float f) {
		int32_t v;
		std::memcpy(&v, &f, 4);
		i32(v);
	}
};
