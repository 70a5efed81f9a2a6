// The MOD reader: variant detection by signature, sample headers, order list, patterns and 8-bit
// sample data, from a file or a memory image through SNDMyFILE.
// Globals: reads Periods; writes NVoices on success. Threads: the loading thread.
#include "audio/ModReaders.h"

#include "audio/ModReaderLocal.h"
#include "audio/ModSong.h"
#include "audio/Periods.h"
#include "audio/SndFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTypeOffset = 1080;
constexpr int kTypeOffset16 = 1208;
constexpr int kRows = 64;
constexpr int kSampleTail = 10; // zero values behind the last one, for the mixer's interpolation

struct Signature {
	const char* text;
	int type;
} const kSignatures[] = {{"M.K.", 4}, {"FLT4", 4}, {"4FLT", 4}, {"6CHN", 6},
                         {"8CHN", 8}, {"FLT8", 8}, {"8FLT", 8}, {"16CH", 16}};

// The type from the first `size` bytes of a module (a short head matches fewer signatures).
int typeOf(const char* head, int size) {
	if (size >= kTypeOffset + 4)
		for (const Signature& s : kSignatures)
			if (memcmp(head + kTypeOffset, s.text, 4) == 0) return s.type;
	if (size >= kTypeOffset16 + 4 && memcmp(head + kTypeOffset16, "16CH", 4) == 0) return 256 + 16;
	return 0;
}

inline int be16(const unsigned char* p) {
	return (p[0] << 8) | p[1];
}

// The first index 0 to 107 whose finetune-0 period, halved, lies within 2 of the cell's; -1 if none.
int noteOfPeriod(int period) {
	for (int k = 0; k < PERIOD_FILLED; k++) {
		const int d = period - Periods[8][k] / 2;
		if (d >= -2 && d <= 2) return k;
	}
	return -1;
}

// The note of every 12-bit period, made on the thread's first pattern and again whenever the finetune-0 row
// changes: the look-up walks the whole table for a period that is no note (the 0 of every empty cell), and a
// module of 128 patterns would make it (or a cache of its own) for every pattern.
const int16_t* NoteTable() {
	thread_local int16_t table[4096];
	thread_local int row[PERIOD_FILLED];
	thread_local bool made = false;
	if (!made || memcmp(row, Periods[8], sizeof row) != 0) {
		memcpy(row, Periods[8], sizeof row);
		for (int p = 0; p < 4096; p++) table[p] = (int16_t)noteOfPeriod(p);
		made = true;
	}
	return table;
}

bool readModStream(SNDMyFILE* in, int type, Mod* song) {
	song->xm = 0;
	song->s3m = 0;
	SNDMyfread(song->title, 20, 1, in);
	const int sampleCount = type == 0 ? 15 : 31;
	for (int i = 1; i <= sampleCount; i++) ReadSample(in, i, song);
	unsigned char lengthAndRestart[2] = {0, 0};
	SNDMyfread(lengthAndRestart, 2, 1, in);
	song->song_length = lengthAndRestart[0];
	unsigned char orders[256];
	const int orderBytes = type <= 128 ? 128 : 256;
	SNDMyfread(orders, orderBytes, 1, in);
	for (int i = 0; i < orderBytes; i++) song->orders[i] = orders[i];
	if (type != 0) {
		char signature[4];
		SNDMyfread(signature, 4, 1, in);
	}
	if (in->error) return false;
	int patterns = 1;
	if (song->song_length > 0) {
		patterns = 0;
		for (int i = 0; i < song->song_length && i < orderBytes; i++)
			if (song->orders[i] + 1 > patterns) patterns = song->orders[i] + 1;
	}
	const int channels = type == 0 ? 4 : (type & 0xff);
	song->patterns = (ModPattern*)calloc((size_t)patterns, sizeof(ModPattern));
	if (!song->patterns) return false;
	song->pattern_count = patterns;
	for (int p = 0; p < patterns && !in->error; p++) ReadPattern(in, p, song, channels);
	if (in->error) return false;
	for (int i = 1; i <= sampleCount; i++) song->samples[i].data = nullptr;
	for (int i = 1; i <= sampleCount; i++)
		if (!ReadSampleDatas(in, i, song) || in->error) return false;
	song->channels = channels;
	NVoices = channels;
	return true;
}

} // namespace

int MODFileType(char* path) {
	FILE* f = path ? fopen(path, "rb") : nullptr;
	if (!f) return 0;
	char head[kTypeOffset16 + 4];
	const int got = (int)fread(head, 1, sizeof head, f);
	fclose(f);
	return typeOf(head, got);
}

int MODFileTypeMem(char* data, int size) {
	return data ? typeOf(data, size) : 0;
}

void ReadSample(SNDMyFILE* in, int index, Mod* song) {
	unsigned char h[30];
	memset(h, 0, sizeof h);
	SNDMyfread(h, 30, 1, in);
	Sample& s = song->samples[index];
	memcpy(s.name, h, 22);
	s.length = 2u * (unsigned)be16(h + 22);
	const int f = (signed char)h[24];
	s.finetune = f < 8 ? f : f - 16;
	s.volume = (signed char)h[25];
	s.loop_start = 2 * be16(h + 26);
	s.loop_length = 2 * be16(h + 28);
}

void ReadPattern(SNDMyFILE* in, int pattern, Mod* song, int channels) {
	ModPattern& p = song->patterns[pattern];
	for (int c = 0; c < channels; c++) p.channel[c] = (ModNote*)calloc(kRows, sizeof(ModNote));
	p.rows = kRows;
	for (int c = 0; c < channels; c++)
		if (!p.channel[c]) {
			in->error = 1;
			return;
		}
	unsigned char row[MOD_MAX_CHANNELS * 4];
	const int16_t* notes = NoteTable();
	for (int r = 0; r < kRows; r++) {
		if (SNDMyfread(row, 4, channels, in) != 4 * channels) return;
		for (int c = 0; c < channels; c++) {
			const unsigned char* b = row + 4 * c;
			ModNote& n = p.channel[c][r];
			n.instrument = (uint8_t)((b[0] & 0xF0) | (b[2] >> 4));
			n.period = (int16_t)(((b[0] & 0x0F) << 8) | b[1]);
			n.effect = b[2] & 0x0F;
			n.parameter = n.effect == 0x0D ? (uint8_t)((b[3] >> 4) * 10 + (b[3] & 0x0F)) : b[3];
			n.note = notes[n.period]; // a cell's period has 12 bits
		}
	}
}

bool ReadSampleDatas(SNDMyFILE* in, int index, Mod* song) {
	Sample& s = song->samples[index];
	if (s.length == 0) {
		s.data = nullptr;
		return true;
	}
	s.data = (int16_t*)malloc(((size_t)s.length + kSampleTail) * sizeof(int16_t));
	if (!s.data) return false;
	// The bytes are read into the upper half of the block and widened in place from the front:
	// value i is written over bytes 2i and 2i + 1, which lie before byte length + i still to be read.
	signed char* bytes = (signed char*)s.data + s.length;
	const int got = SNDMyfread(bytes, (int)s.length, 1, in);
	if (got < (int)s.length) memset(bytes + got, 0, s.length - (unsigned)got);
	for (unsigned i = 0; i < s.length; i++) s.data[i] = (int16_t)(bytes[i] * 256);
	memset(s.data + s.length, 0, kSampleTail * sizeof(int16_t));
	return true;
}

bool ReadModSong(char* path, Mod* song) {
	const int type = MODFileType(path);
	return ReadSongTwin(path, nullptr, 0, song, [type](SNDMyFILE* in, Mod* m) { return readModStream(in, type, m); });
}

bool ReadModSongMem(char* data, int size, Mod* song) {
	const int type = MODFileTypeMem(data, size);
	return ReadSongTwin(nullptr, data, size, song,
	                    [type](SNDMyFILE* in, Mod* m) { return readModStream(in, type, m); });
}
