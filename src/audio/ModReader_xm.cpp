// The XM reader: song header and orders, packed patterns, instruments with envelopes, sample headers
// and delta-coded 8- and 16-bit sample data, from a file or a memory image through SNDMyFILE.
// Every count is checked against the song record, and every declared length against the bytes
// left, before anything is allocated. Globals: none. Threads: the loading thread.
#include "audio/ModReaders.h"

#include "audio/ModReaderLocal.h"
#include "audio/ModSong.h"
#include "audio/SndFile.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kXmMaxPatterns = 256; // the format's own limits: more cannot be meant
constexpr int kXmMaxRows = 256;
constexpr int kXmOrderBytes = 256;

// Skips n bytes; a skip past the end (or beyond what a position can hold) sets the error.
void skip(SNDMyFILE* in, uint64_t n) {
	const long at = SNDMyftell(in);
	if (n == 0) return;
	// The bytes left are tested before the addition, and the sum is made in 64 bits, so the
	// narrowing to int below cannot lose anything.
	if (n > (uint64_t)SNDMyfleft(in) || (uint64_t)at + n > INT_MAX) {
		in->error = 1;
		return;
	}
	SNDMyfset(in, (int)(at + (long)n));
}

// Everything in this format is sequential: orders, patterns, then instruments with their samples.
// Each step must therefore leave the stream exactly at the end of its block, or all that follows
// is misread.
bool readXMStream(SNDMyFILE* in, Mod* song) {
	char id[17];
	SNDMyfread(id, 17, 1, in);
	// Set before the first allocation, because FreeTempModSong walks the instruments only for a
	// song with this flag.
	song->xm = 1;
	song->s3m = 0;
	SNDMyfread(song->title, 20, 1, in);
	unsigned char h[23 + 20];
	SNDMyfread(h, sizeof h, 1, in); // separator, tracker name, version, then the header from 60
	// One test covers the three reads above through the stream's error flag, before any header
	// field is used.
	if (in->error) return false;
	const unsigned char* f = h + 23;
	const uint32_t headerSize = le32(f);
	song->song_length = (int)le16(f + 4);
	song->restart = (int)le16(f + 6);
	song->channels = (int)le16(f + 8);
	song->pattern_count = (int)le16(f + 10);
	song->instrument_count = (int)le16(f + 12);
	song->linear = (int)(le16(f + 14) & 1);
	song->speed = (int)le16(f + 16);
	song->bpm = (int)le16(f + 18);
	if (headerSize < 20 || song->channels == 0 || song->channels > MOD_MAX_CHANNELS ||
	    song->instrument_count > MOD_MAX_INSTRUMENTS || song->song_length > MOD_MAX_ORDERS ||
	    song->pattern_count > kXmMaxPatterns)
		return false;
	// The header size counts its own four bytes and the other fixed fields, 20 in all; the rest is
	// the order table. A size of 276 leaves 256 order bytes.
	const uint32_t orderBytes = headerSize - 20;
	unsigned char orders[kXmOrderBytes];
	// At most 256 orders are kept, well within the record's table. With a header size of 300, 280
	// order bytes follow: 256 are kept and 24 skipped, so the patterns are still found.
	const int kept = orderBytes < kXmOrderBytes ? (int)orderBytes : kXmOrderBytes;
	SNDMyfread(orders, kept, 1, in);
	for (int i = 0; i < kept; i++) song->orders[i] = orders[i];
	skip(in, orderBytes - (uint32_t)kept);
	if (in->error) return false;
	const int patterns = song->pattern_count;
	song->pattern_count = 0; // counts only what is allocated, so a failure releases exactly that
	if (patterns > 0) {
		song->patterns = (ModPattern*)calloc((size_t)patterns, sizeof(ModPattern));
		if (!song->patterns) return false;
	}
	song->pattern_count = patterns;
	// A failure inside this loop may leave later patterns unread; their channel pointers are null
	// from calloc, so the release can pass over the full count.
	for (int p = 0; p < patterns; p++)
		if (!ReadPatternXM(in, p, song)) return false;
	const int instruments = song->instrument_count;
	// Instruments are numbered from 1, as the pattern cells refer to them, with 0 meaning none.
	for (int i = 1; i <= instruments; i++)
		if (!ReadInstrumentXM(in, i, song)) return false;
	return !in->error;
}

} // namespace

int IsMusicFileAnXm(char* path) {
	FILE* f = path ? fopen(path, "rb") : nullptr;
	if (!f) return 0;
	char head[17];
	const size_t got = fread(head, 1, sizeof head, f);
	fclose(f);
	return got >= 10 && memcmp(head, "Extended M", 10) == 0;
}

int IsMusicFileAnXmMem(char* data, int size) {
	return data && size >= 10 && memcmp(data, "Extended M", 10) == 0;
}

bool ReadPatternXM(SNDMyFILE* in, int pattern, Mod* song) {
	unsigned char h[9];
	if (SNDMyfread(h, 9, 1, in) != 9) return false;
	// The header length includes the nine bytes just read, so only the excess is skipped.
	const uint32_t headerLength = le32(h);
	const int rows = (int)le16(h + 5);
	const unsigned packed = le16(h + 7);
	if (headerLength < 9 || rows > kXmMaxRows) return false;
	skip(in, headerLength - 9);
	if (in->error) return false;
	ModPattern& p = song->patterns[pattern];
	p.rows = rows;
	if (rows == 0) {
		// Nothing to fill: the packed data, if any, is skipped.
		skip(in, packed);
		return !in->error;
	}
	for (int c = 0; c < song->channels; c++) {
		p.channel[c] = (ModNote*)calloc((size_t)rows, sizeof(ModNote));
		if (!p.channel[c]) return false;
		// Cells start with note -1, which tells "no note stored" from a stored note byte of 0. The
		// other fields are zero from calloc.
		for (int r = 0; r < rows; r++) p.channel[c][r].note = -1;
	}
	// A pattern may have rows but no packed data: it then plays as blank cells.
	if (packed == 0) return true;
	// The whole block is taken at once, so the stream stands at the next pattern however many of
	// the bytes the cells use up.
	std::vector<unsigned char> bytes(packed);
	if (SNDMyfread(bytes.data(), (int)packed, 1, in) != (int)packed) return false;
	unsigned used = 0;
	int row = 0, channel = 0;
	// Stops at whichever runs out first, rows or bytes. Surplus bytes are ignored, and cells not
	// reached stay blank.
	while (row < rows && used < packed) {
		ModNote& n = p.channel[channel][row];
		const unsigned char lead = bytes[used++];
		// Each field byte is taken only while the packed data lasts.
		auto next = [&](bool present, auto store) {
			if (present && used < packed) store(bytes[used++]);
		};
		// With the top bit set, bits 0 to 4 tell which of note, instrument, volume, effect and
		// parameter follow: 0x83 0x31 0x02 sets note 49 and instrument 2 and leaves the rest.
		// Without it the lead byte is itself the note, and the other four fields all follow.
		const bool packedCell = lead & 0x80;
		if (packedCell)
			next(lead & 0x01, [&](unsigned char b) { n.note = b; });
		else
			n.note = lead;
		next(!packedCell || (lead & 0x02), [&](unsigned char b) { n.instrument = b; });
		next(!packedCell || (lead & 0x04), [&](unsigned char b) { n.volume = b; });
		next(!packedCell || (lead & 0x08), [&](unsigned char b) { n.effect = b; });
		next(!packedCell || (lead & 0x10), [&](unsigned char b) { n.parameter = b; });
		// The pattern break stores its row as two decimal digits: 0x32 becomes 32, not 50. It has
		// to wait until both effect and parameter are in.
		if (n.effect == 0x0D) n.parameter = (uint8_t)((n.parameter >> 4) * 10 + (n.parameter & 0x0F));
		// Cells are stored row by row, with the channel changing fastest.
		if (++channel == song->channels) {
			channel = 0;
			row++;
		}
	}
	return true;
}

// The size is the header length declared by the instrument. Only the first 40 bytes are used, and
// the rest is skipped so that the next header lines up.
bool ReadSampleHeaderXM(SNDMyFILE* in, Sample* s, unsigned size) {
	unsigned char h[40];
	if (size < 40 || SNDMyfread(h, 40, 1, in) != 40) return false;
	s->length = le32(h);
	s->loop_start = (int)le32(h + 4);
	s->loop_length = (int)le32(h + 8);
	s->volume = h[12];
	s->finetune = (signed char)h[13];
	const unsigned type = h[14];
	s->panning = h[15];
	s->relative_note = (signed char)h[16];
	memcpy(s->name, h + 18, 22);
	s->bits16 = (type & 0x10) ? 1 : 0;
	// The file gives lengths and loop points in bytes, while the record counts values: 1000 bytes
	// of 16-bit data become 500. The unsigned shift keeps a large loop value from staying
	// negative.
	if (s->bits16) {
		s->length >>= 1;
		s->loop_start = (int)((uint32_t)s->loop_start >> 1);
		s->loop_length = (int)((uint32_t)s->loop_length >> 1);
	}
	// Bit 0 wins over bit 1, so a type with both set is a forward loop.
	s->loop_type = (type & 1) ? 1 : ((type & 2) ? 2 : 0);
	skip(in, size - 40);
	return !in->error;
}

bool ReadSampleXM(SNDMyFILE* in, Sample* s) {
	s->data = nullptr;
	if (s->length == 0) return true;
	// In 64 bits, so doubling a large length cannot wrap before it is compared with the bytes
	// left.
	const uint64_t bytes = (uint64_t)s->length * (s->bits16 ? 2 : 1);
	if (bytes > (uint64_t)SNDMyfleft(in) || bytes > INT_MAX) return false;
	std::vector<unsigned char> raw((size_t)bytes);
	if (SNDMyfread(raw.data(), (int)bytes, 1, in) != (int)bytes) return false;
	s->data = (int16_t*)malloc((size_t)s->length * sizeof(int16_t));
	if (!s->data) return false;
	if (s->bits16) {
		// Each stored value is the difference from the one before, summed modulo 65536: 10, 5,
		// 65535 decode to 10, 15, 14. An unsigned sum makes the wrap well defined.
		uint16_t v = 0;
		for (unsigned i = 0; i < s->length; i++) {
			v = (uint16_t)(v + le16(&raw[2 * (size_t)i]));
			s->data[i] = (int16_t)v;
		}
	} else {
		// The same sum modulo 256, then widened to 16 bits: deltas 100 and 100 reach 200, which
		// reads as -56 and is stored as -14336.
		uint8_t v = 0;
		for (unsigned i = 0; i < s->length; i++) {
			v = (uint8_t)(v + raw[i]);
			s->data[i] = (int16_t)((int8_t)v * 256);
		}
	}
	return true;
}

bool ReadInstrumentXM(SNDMyFILE* in, int index, Mod* song) {
	ModInstrument& ins = song->instruments[index];
	unsigned char h[29];
	if (SNDMyfread(h, 29, 1, in) != 29) return false;
	const uint32_t size = le32(h);
	memcpy(ins.name, h + 4, 22);
	const int count = (int)le16(h + 27);
	// Cleared before the early returns, so that the release finds either no samples or a complete
	// set of records.
	ins.samples = nullptr;
	ins.sample_count = 0;
	if (count == 0) {
		// The declared size includes the 29 bytes already read, so a smaller one would make the
		// subtraction wrap.
		if (size < 29) return false;
		skip(in, size - 29);
		return !in->error;
	}
	// Header offset N is at e[N - 29]: the note map at 33 is e + 4, and the volume envelope at 129
	// is e + 100. Each envelope takes 12 points of 4 bytes, so panning starts at e + 148 and the
	// single-byte settings at e + 196.
	unsigned char e[214]; // offsets 29 to 242
	if (size < 243 || SNDMyfread(e, sizeof e, 1, in) != (int)sizeof e) return false;
	const uint32_t sampleHeader = le32(e);
	if (sampleHeader < 40) return false;
	for (int n = 0; n < 96; n++) ins.sample_map[n] = e[4 + n];
	for (int n = 96; n < MOD_NOTE_MAP; n++) ins.sample_map[n] = 0;
	for (int k = 0; k < MOD_ENVELOPE_POINTS; k++) {
		ins.volume_envelope[k].x = (uint16_t)le16(e + 100 + 4 * k);
		ins.volume_envelope[k].y = (uint16_t)le16(e + 102 + 4 * k);
		ins.panning_envelope[k].x = (uint16_t)le16(e + 148 + 4 * k);
		ins.panning_envelope[k].y = (uint16_t)le16(e + 150 + 4 * k);
	}
	const unsigned char* b = e + 196; // offset 225
	ins.volume_points = b[0];
	ins.panning_points = b[1];
	ins.volume_sustain = b[2];
	ins.volume_loop_start = b[3];
	ins.volume_loop_end = b[4];
	ins.panning_sustain = b[5];
	ins.panning_loop_start = b[6];
	ins.panning_loop_end = b[7];
	ins.volume_type = b[8];
	ins.panning_type = b[9];
	ins.vibrato_type = b[10];
	ins.vibrato_sweep = b[11];
	ins.vibrato_depth = b[12];
	ins.vibrato_rate = b[13];
	ins.fadeout = (int)le16(b + 14);
	skip(in, size - 243);
	if (in->error) return false;
	// Every header must be there before the records are made: a count alone allocates nothing.
	if ((uint64_t)count * sampleHeader > (uint64_t)SNDMyfleft(in)) return false;
	ins.samples = (Sample*)calloc((size_t)count, sizeof(Sample));
	if (!ins.samples) return false;
	// Set as soon as the zeroed records exist: if a later header or sample fails, the release
	// covers them all, and those without data hold null.
	ins.sample_count = count;
	// Two passes, because the file stores all the headers first and then all the sample data in
	// the same order.
	for (int i = 0; i < count; i++)
		if (!ReadSampleHeaderXM(in, &ins.samples[i], sampleHeader)) return false;
	for (int i = 0; i < count; i++)
		if (!ReadSampleXM(in, &ins.samples[i])) return false;
	return true;
}

bool ReadXMSong(char* path, Mod* song) {
	return ReadSongTwin(path, nullptr, 0, song, readXMStream);
}

bool ReadXMSongMem(char* data, int size, Mod* song) {
	return ReadSongTwin(nullptr, data, size, song, readXMStream);
}
