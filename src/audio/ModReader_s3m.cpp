// The S3M reader: song header, channel pans, orders, parapointers, samples (with the finetune row
// and note shift that match their C-4 rate) and packed patterns, from a file or a memory image.
// Every count is checked against the song record and every position against the image.
// Globals: writes Periods and PeriodsS3M (CalculesPeriodes). Threads: the loading thread.
#include "audio/ModReaders.h"

#include "audio/ModReaderLocal.h"
#include "audio/ModSong.h"
#include "audio/Periods.h"
#include "audio/SndFile.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kRows = 64;
// One pan step: seven of them make half the range, so settings 0 to 7 run from 0.5 down to 0 and
// settings 8 to 15 from 0.5 up to 1.
constexpr float kOneFourteenth = 0.071428575f;

// Moves to a position, which must lie inside the image (a file's length is checked the same way).
bool moveTo(SNDMyFILE* in, int64_t position) {
	// Rewinding first makes the bytes left equal to the whole length, so an absolute position can
	// be compared with it. A position exactly at the end passes, and a later read there comes up
	// short.
	SNDMyfset(in, 0);
	if (position > INT_MAX || position > SNDMyfleft(in)) return false;
	SNDMyfset(in, (int)position);
	return !in->error;
}

// The value of an unsigned 8- or 16-bit sample as the player's 16-bit form.
inline int16_t from8(unsigned u) {
	return (int16_t)((int)u * 192 - 24384);
}

// Centres on 32767 and scales by two thirds, cutting toward zero: 0 gives -21844 and 65535 gives
// 21845.
inline int16_t from16(unsigned u) {
	return (int16_t)(int)((float)((int)u - 32767) * 0.6666667f);
}

// Reads in file order up to the pointer tables, then jumps to each sample and pattern by its
// pointer. Samples must come before patterns, because ReadPatternS3M adds each sample's note_shift
// to the notes it stores.
bool readS3MStream(SNDMyFILE* in, Mod* song) {
	CalculesPeriodes();
	// Set before anything is allocated: FreeTempModSong picks what to release by this flag, so a
	// read that fails halfway still frees the samples.
	song->s3m = 1;
	song->xm = 0;
	unsigned char h[96];
	if (SNDMyfread(h, 96, 1, in) != 96) return false;
	memcpy(song->title, h, 28);
	// The counts are taken as signed 16-bit values, so 0x8000 and above turn negative and are
	// refused below.
	const int orderCount = (int16_t)le16(h + 32);
	const int sampleCount = (int16_t)le16(h + 34);
	const int patternCount = (int16_t)le16(h + 36);
	song->s3m_global_volume = h[48];
	song->s3m_speed = h[49];
	song->s3m_tempo = h[50];
	song->s3m_master_volume = h[51];
	song->s3m_ultra_click = h[52];
	song->s3m_default_pan = h[53];
	memcpy(song->channel_settings, h + 64, 32);
	song->speed = song->s3m_speed;
	song->bpm = song->s3m_tempo;
	song->linear = 0;
	// Samples are stored from index 1, so the table takes one fewer than its size. The checks come
	// before any count is used as a buffer size or loop bound.
	if (orderCount < 0 || sampleCount < 0 || patternCount < 0 || orderCount > MOD_MAX_ORDERS ||
	    sampleCount > MOD_MAX_SAMPLES - 1 || patternCount > MOD_MAX_POINTERS)
		return false;
	// The top bit is masked off, then setting 3 gives 0.5 - 3/14, about 0.29, and setting 11 gives
	// 0.5 + 3/14, about 0.71. Values from 16 to 127 leave the pan as the record had it.
	for (int i = 0; i < MOD_MAX_CHANNELS; i++) {
		const int s = song->channel_settings[i] & 0x7F;
		if (s <= 7)
			song->channel_pan[i] = 0.5f - (float)s * kOneFourteenth;
		else if (s <= 15)
			song->channel_pan[i] = 0.5f + (float)(s - 8) * kOneFourteenth;
	}
	// The spare byte keeps the buffer non-empty when the count is zero. A short read here is
	// caught by the error test after the pointer table.
	std::vector<unsigned char> orders((size_t)orderCount + 1);
	SNDMyfread(orders.data(), orderCount, 1, in);
	for (int i = 0; i < orderCount; i++) song->orders[i] = orders[i];
	song->song_length = orderCount;
	// Sample pointers come first, then pattern pointers, two bytes each: with 3 samples, the first
	// pattern pointer is at byte 6.
	std::vector<unsigned char> pointers(2 * ((size_t)sampleCount + patternCount) + 1);
	SNDMyfread(pointers.data(), 2 * (sampleCount + patternCount), 1, in);
	if (in->error) return false;
	for (int i = 0; i < sampleCount; i++) song->instrument_pointers[i] = (uint16_t)le16(&pointers[2 * (size_t)i]);
	for (int i = 0; i < patternCount; i++)
		song->pattern_pointers[i] = (uint16_t)le16(&pointers[2 * ((size_t)sampleCount + i)]);
	// Set before the samples are read, so that a failure in the loop releases those already
	// loaded; the ones not reached still hold null.
	song->instrument_count = sampleCount;
	for (int i = 1; i <= sampleCount; i++) {
		// Pointers count 16-byte units: 0x0123 means byte 0x1230.
		if (!moveTo(in, (int64_t)song->instrument_pointers[i - 1] * 16)) return false;
		if (!ReadSampleHeaderS3M(in, &song->samples[i]) || !ReadSampleS3M(in, &song->samples[i])) return false;
	}
	if (patternCount > 0) {
		// Zeroed, so the channel pointers of patterns not yet read are null and can be passed to
		// free after a failure.
		song->patterns = (ModPattern*)calloc((size_t)patternCount, sizeof(ModPattern));
		if (!song->patterns) return false;
	}
	song->pattern_count = patternCount;
	// ReadPatternS3M raises this to one past the highest channel number met in the packed data.
	song->channels = 0;
	for (int j = 0; j < patternCount; j++) {
		if (!moveTo(in, (int64_t)song->pattern_pointers[j] * 16)) return false;
		if (!ReadPatternS3M(in, j, song)) return false;
	}
	return !in->error;
}

} // namespace

int IsMusicFileAnS3M(char* path) {
	FILE* f = path ? fopen(path, "rb") : nullptr;
	if (!f) return 0;
	char head[48];
	const size_t got = fread(head, 1, sizeof head, f);
	fclose(f);
	return got == sizeof head && memcmp(head + 44, "SCRM", 4) == 0;
}

int IsMusicFileAnS3MMem(char* data, int size) {
	return data && size >= 48 && memcmp(data + 44, "SCRM", 4) == 0;
}

bool ReadSampleHeaderS3M(SNDMyFILE* in, Sample* s) {
	unsigned char h[80];
	if (SNDMyfread(h, 80, 1, in) != 80) return false;
	// A 24-bit count of 16-byte units with its high byte stored first: high byte 1 and low word 2
	// give 0x10002 * 16 = 0x100020. The largest result, 0x0FFFFFF0, still fits an int.
	s->data_offset = (int)((((uint32_t)h[13] << 16) | le16(h + 14)) * 16u);
	s->length = le32(h + 16);
	s->loop_start = (int)le32(h + 20);
	const int loopEnd = (int)le32(h + 24);
	s->volume = h[28];
	const unsigned flags = h[31];
	s->loop_on = flags & 1;
	s->stereo = (flags >> 1) & 1;
	s->bits16 = (flags >> 2) & 1;
	s->c2spd = (int)le32(h + 32);
	memcpy(s->name, h + 48, 28);
	// Taken modulo 2^32 as the file's unsigned fields are: hostile values cannot overflow.
	s->loop_length = s->loop_on ? (int)((uint32_t)loopEnd - (uint32_t)s->loop_start) : 0;
	s->finetune = 0;
	s->note_shift = 0;
	// Without a positive rate there is nothing to match, and the division below needs a non-zero
	// divisor; the sample then plays with no finetune or shift.
	if (s->c2spd <= 0) return true;
	// The period for this rate, rounded down: 8363 Hz gives 1711.
	const long n = (long)(14317056u / (unsigned)s->c2spd);
	long best = 1000000;
	// Searches for the nearest period, so PeriodsS3M must be filled first. Row 8 means finetune 0
	// and column 36 means no shift; a match in column 48 shifts every note up by 12 semitones. On
	// a tie the first match stays, because only a smaller distance replaces it.
	for (int r = 1; r < PERIOD_ROWS; r++)
		for (int k = 0; k < PERIOD_FILLED; k++) {
			const long d = labs(n - PeriodsS3M[r][k]);
			if (d < best) {
				best = d;
				s->finetune = r - 8;
				s->note_shift = k - 36;
			}
		}
	return true;
}

bool ReadSampleS3M(SNDMyFILE* in, Sample* s) {
	s->data = nullptr;
	if (s->length == 0) return true;
	// Worked out in 64 bits, since a 32-bit length times 4 could wrap and slip past the size
	// check.
	const uint64_t bytes = (uint64_t)s->length * (s->bits16 ? 2u : 1u) * (s->stereo ? 2u : 1u);
	// The move must come first: the bytes left are counted from the start of the sample data.
	if (!moveTo(in, s->data_offset) || bytes > (uint64_t)SNDMyfleft(in) || bytes > INT_MAX) return false;
	std::vector<unsigned char> raw((size_t)bytes);
	if (SNDMyfread(raw.data(), (int)bytes, 1, in) != (int)bytes) return false;
	// Sized by values and not by file bytes, as each unit of length yields one 16-bit value
	// whatever the stored format.
	s->data = (int16_t*)malloc((size_t)s->length * sizeof(int16_t));
	if (!s->data) return false;
	for (size_t i = 0; i < s->length; i++) {
		if (s->bits16) {
			unsigned u = s->stereo ? (le16(&raw[4 * i]) + le16(&raw[4 * i + 2])) >> 1 : le16(&raw[2 * i]);
			s->data[i] = from16(u);
		} else {
			unsigned u = s->stereo ? (unsigned(raw[2 * i]) + raw[2 * i + 1]) >> 1 : raw[i];
			s->data[i] = from8(u);
		}
	}
	return true;
}

bool ReadPatternS3M(SNDMyFILE* in, int pattern, Mod* song) {
	ModPattern& p = song->patterns[pattern];
	p.rows = kRows;
	// Every channel gets its 64 cells up front, because the packed data names channels in no
	// promised order. Note -1 and volume 255 mark a cell as empty, which zero would not.
	for (int c = 0; c < MOD_MAX_CHANNELS; c++) {
		p.channel[c] = (ModNote*)calloc(kRows, sizeof(ModNote));
		if (!p.channel[c]) return false;
		for (int r = 0; r < kRows; r++) {
			p.channel[c][r].note = -1;
			p.channel[c][r].volume = 255;
		}
	}
	unsigned char length[2];
	// The length is read only to step over it; decoding ends after 64 rows.
	SNDMyfread(length, 2, 1, in);
	// The last instrument number given with a note, per channel, so that a note without one still
	// gets the right shift. It restarts with each pattern at 0, the entry that stands for no
	// sample.
	int remembered[MOD_MAX_CHANNELS] = {};
	int row = 0;
	while (row < kRows) {
		unsigned char d = 0;
		if (SNDMyfread(&d, 1, 1, in) != 1) return false;
		if (d == 0) {
			row++;
			continue;
		}
		const int channel = d & 31;
		if (channel >= song->channels) song->channels = channel + 1;
		ModNote& n = p.channel[channel][row];
		if (d & 0x20) {
			unsigned char b[2];
			if (SNDMyfread(b, 2, 1, in) != 2) return false;
			n.instrument = b[1];
			if (b[0] != 255) {
				// The high nibble is the octave and the low one the semitone: 0x45 gives 4 * 12 +
				// 5 = 53, before the sample's shift is added.
				n.note = (int16_t)((b[0] >> 4) * 12 + (b[0] & 15));
				if (b[1] != 0) remembered[channel] = b[1];
				n.note = (int16_t)(n.note + song->samples[remembered[channel]].note_shift);
			}
		}
		if (d & 0x40) {
			if (SNDMyfread(&n.volume, 1, 1, in) != 1) return false;
		}
		if (d & 0x80) {
			unsigned char b[2];
			if (SNDMyfread(b, 2, 1, in) != 2) return false;
			n.effect = b[0];
			// Effect 3 stores its row as two decimal digits, so 0x25 becomes 25; other parameters
			// are kept as stored.
			n.parameter = b[0] == 3 ? (uint8_t)((b[1] >> 4) * 10 + (b[1] & 0x0F)) : b[1];
		}
		if (channel == 31) row++;
	}
	return true;
}

bool ReadS3MSong(char* path, Mod* song) {
	return ReadSongTwin(path, nullptr, 0, song, readS3MStream);
}

bool ReadS3MSongMem(char* data, int size, Mod* song) {
	return ReadSongTwin(nullptr, data, size, song, readS3MStream);
}
