// The XM and S3M readers and the song list: hand-made images for the single cases and the count
// checks, modules of the Python writer against the values it chose, and libxmp's reading of them.
#include "audio/ModReaders.h"
#include "audio/ModSong.h"
#include "audio/ModSongList.h"
#include "audio/Periods.h"
#include "ModTestUtil.h"

#include <cmath>
#include <gtest/gtest.h>
#include <xmp.h>

using namespace audio_test;

namespace {

void put16(Bytes& b, size_t at, unsigned v) {
	b[at] = (unsigned char)v;
	b[at + 1] = (unsigned char)(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
	for (int i = 0; i < 4; i++) b[at + i] = (unsigned char)(v >> (8 * i));
}

void append16(Bytes& b, unsigned v) {
	b.push_back((unsigned char)v);
	b.push_back((unsigned char)(v >> 8));
}

void append32(Bytes& b, uint32_t v) {
	for (int i = 0; i < 4; i++) b.push_back((unsigned char)(v >> (8 * i)));
}

// [SECTION] Hand-made XM images

struct XmSample {
	uint32_t lengthField;
	unsigned type;
	Bytes data;
};

// An XM of 2 channels: one pattern of `rows` rows with the packed bytes given (declared size
// `packedSize`, the bytes as given), then an instrument with no samples (header of 40 bytes), then
// an instrument with the samples given.
Bytes xmImage(int rows, const Bytes& packed, unsigned packedSize, const std::vector<XmSample>& samples) {
	Bytes b(80, 0);
	memcpy(b.data(), "Extended Module: ", 17);
	memcpy(b.data() + 17, "tiny", 4);
	put32(b, 60, 20 + 4); // H: four order bytes
	put16(b, 64, 4);
	put16(b, 68, 2);
	put16(b, 70, 1);
	put16(b, 72, 2);
	put16(b, 76, 6);
	put16(b, 78, 125);
	const unsigned char orders[4] = {0, 0, 0, 0};
	b.insert(b.end(), orders, orders + 4);
	append32(b, 9);
	b.push_back(0);
	append16(b, (unsigned)rows);
	append16(b, packedSize);
	b.insert(b.end(), packed.begin(), packed.end());
	// Instrument 1: no samples, a header longer than its 29 used bytes.
	append32(b, 40);
	Bytes name(22, 'a');
	b.insert(b.end(), name.begin(), name.end());
	b.push_back(0);
	append16(b, 0);
	b.insert(b.end(), 11, 0xEE);
	// Instrument 2.
	append32(b, 243);
	name.assign(22, 'b');
	b.insert(b.end(), name.begin(), name.end());
	b.push_back(0);
	append16(b, (unsigned)samples.size());
	append32(b, 40);
	for (int n = 0; n < 96; n++) b.push_back((unsigned char)(n % 3));
	for (int k = 0; k < 24; k++) append16(b, (unsigned)(k * 3));
	for (int k = 0; k < 24; k++) append16(b, (unsigned)(k * 2 + 1));
	const unsigned char singles[14] = {6, 4, 2, 1, 3, 1, 0, 2, 7, 5, 1, 9, 8, 7};
	b.insert(b.end(), singles, singles + 14);
	append16(b, 300);
	append16(b, 0);
	for (const XmSample& s : samples) {
		append32(b, s.lengthField);
		append32(b, 2);
		append32(b, 4);
		b.push_back(48);
		b.push_back(0xF0); // finetune -16
		b.push_back((unsigned char)s.type);
		b.push_back(128);
		b.push_back(0xFE); // relative note -2
		b.push_back(0);
		b.insert(b.end(), 22, 's');
	}
	for (const XmSample& s : samples) b.insert(b.end(), s.data.begin(), s.data.end());
	return b;
}

Bytes xmDefault() {
	return xmImage(
	    1, {0x83, 0x31, 0x02, 0x31, 0x02, 0x10, 0x0D, 0x21}, 8,
	    {{8, 0x10, {1, 0, 1, 0, 0xFD, 0xFF, 5, 0}}, {2, 0x00, {127, 1}}, {0, 1, {}}, {0, 2, {}}, {0, 3, {}}});
}

} // namespace

TEST(XmReader, RecognitionAndTheCellForms) {
	Bytes b = xmDefault();
	EXPECT_EQ(IsMusicFileAnXmMem((char*)b.data(), (int)b.size()), 1);
	b[9] = 'm';
	EXPECT_EQ(IsMusicFileAnXmMem((char*)b.data(), (int)b.size()), 0);
	b[9] = 'M';
	EXPECT_EQ(IsMusicFileAnXmMem((char*)"Extended Mxyz", 13), 1);
	EXPECT_EQ(IsMusicFileAnXmMem((char*)"Extended M", 9), 0);

	SongHolder song;
	ASSERT_TRUE(ReadXMSongMem((char*)b.data(), (int)b.size(), song.song));
	EXPECT_EQ(song->xm, 1);
	EXPECT_EQ(song->s3m, 0);
	EXPECT_EQ(song->channels, 2);
	EXPECT_EQ(song->speed, 6);
	EXPECT_EQ(song->bpm, 125);
	EXPECT_EQ(song->song_length, 4);
	EXPECT_EQ(song->orders[4], 0); // beyond the four order bytes the record stays zero
	const ModNote& packed = song->patterns[0].channel[0][0];
	EXPECT_EQ(packed.note, 49);
	EXPECT_EQ(packed.instrument, 2);
	EXPECT_EQ(packed.volume + packed.effect + packed.parameter, 0);
	const ModNote& plain = song->patterns[0].channel[1][0];
	EXPECT_EQ(plain.note, 49);
	EXPECT_EQ(plain.instrument, 2);
	EXPECT_EQ(plain.volume, 16);
	EXPECT_EQ(plain.effect, 13);
	EXPECT_EQ(plain.parameter, 21);
	EXPECT_EQ(song->instrument_count, 2);
	EXPECT_EQ(song->instruments[1].sample_count, 0);
	EXPECT_EQ(song->instruments[1].samples, nullptr);
	const ModInstrument& ins = song->instruments[2];
	ASSERT_EQ(ins.sample_count, 5);
	EXPECT_EQ(memcmp(ins.name, std::string(22, 'b').data(), 22), 0);
	EXPECT_EQ(ins.sample_map[95], 95 % 3);
	for (int n = 96; n < MOD_NOTE_MAP; n++) EXPECT_EQ(ins.sample_map[n], 0);
	EXPECT_EQ(ins.volume_envelope[11].y, 69);
	EXPECT_EQ(ins.panning_envelope[11].x, 45);
	EXPECT_EQ(ins.volume_points, 6);
	EXPECT_EQ(ins.panning_loop_end, 2);
	EXPECT_EQ(ins.vibrato_sweep, 9);
	EXPECT_EQ(ins.vibrato_rate, 7);
	EXPECT_EQ(ins.fadeout, 300);
	const Sample& s16 = ins.samples[0];
	EXPECT_EQ(s16.bits16, 1);
	EXPECT_EQ(s16.length, 4u);
	EXPECT_EQ(s16.loop_start, 1);
	EXPECT_EQ(s16.loop_length, 2);
	EXPECT_EQ(s16.finetune, -16);
	EXPECT_EQ(s16.relative_note, -2);
	EXPECT_EQ(s16.panning, 128);
	ASSERT_NE(s16.data, nullptr);
	EXPECT_EQ(std::vector<int16_t>(s16.data, s16.data + 4), (std::vector<int16_t>{1, 2, -1, 4}));
	const Sample& s8 = ins.samples[1];
	EXPECT_EQ(s8.bits16, 0);
	ASSERT_EQ(s8.length, 2u);
	EXPECT_EQ(s8.data[0], 127 * 256);
	EXPECT_EQ(s8.data[1], -128 * 256);
	const int loopTypes[5] = {0, 0, 1, 2, 1};
	for (int i = 0; i < 5; i++) EXPECT_EQ(ins.samples[i].loop_type, loopTypes[i]) << i;
	EXPECT_EQ(ins.samples[2].data, nullptr);
}

TEST(XmReader, PackedDataThatEndsEarlyOrLate) {
	struct Case {
		const char* name;
		int rows;
		Bytes packed;
		int note0, instrument0, note1;
	} cases[] = {
	    {"size 0", 4, {}, -1, 0, -1},
	    {"ends inside a cell", 4, {0x9F, 0x31}, 49, 0, -1},
	    {"rows filled before the end", 1, {0x80, 0x85, 0x20, 0x07, 0x31, 0x02, 0x10, 0x0D, 0x21}, -1, 0, 0x20},
	    {"0 rows", 0, {0x31, 0x02, 0x10, 0x0D, 0x21}, 0, 0, 0},
	};
	for (const Case& c : cases) {
		Bytes b = xmImage(c.rows, c.packed, (unsigned)c.packed.size(), {{2, 0, {5, 5}}});
		SongHolder song;
		ASSERT_TRUE(ReadXMSongMem((char*)b.data(), (int)b.size(), song.song)) << c.name;
		const ModPattern& p = song->patterns[0];
		EXPECT_EQ(p.rows, c.rows) << c.name;
		if (c.rows > 0) {
			EXPECT_EQ(p.channel[0][0].note, c.note0) << c.name;
			EXPECT_EQ(p.channel[0][0].instrument, c.instrument0) << c.name;
			EXPECT_EQ(p.channel[1][0].note, c.note1) << c.name;
			for (int r = 1; r < c.rows; r++) EXPECT_EQ(p.channel[0][r].note, -1) << c.name;
		} else {
			EXPECT_EQ(p.channel[0], nullptr);
		}
		// The instruments after the pattern are read from the right place.
		ASSERT_EQ(song->instruments[2].sample_count, 1) << c.name;
		EXPECT_EQ(song->instruments[2].samples[0].data[1], 10 * 256) << c.name;
	}
}

TEST(XmReader, CountsBeyondTheRecordFailAndLeaveTheSongEmpty) {
	struct Case {
		const char* name;
		size_t at;
		int width;
		uint32_t value;
	} cases[] = {
	    {"0 channels", 68, 2, 0},        {"33 channels", 68, 2, 33},
	    {"129 instruments", 72, 2, 129}, {"song length 4097", 64, 2, 4097},
	    {"header size 19", 60, 4, 19},   {"257 patterns", 70, 2, 257},
	    {"pattern header 8", 84, 4, 8},  {"sample header 39", 84 + 9 + 8 + 40 + 29, 4, 39},
	};
	for (const Case& c : cases) {
		Bytes b = xmDefault();
		if (c.width == 2)
			put16(b, c.at, c.value);
		else
			put32(b, c.at, c.value);
		SongHolder song;
		EXPECT_FALSE(ReadXMSongMem((char*)b.data(), (int)b.size(), song.song)) << c.name;
		EXPECT_EQ(song->patterns, nullptr) << c.name;
		EXPECT_EQ(song->xm, 0) << c.name;
	}
	Bytes b = xmDefault();
	for (size_t n = 0; n < b.size(); n++) {
		SongHolder song;
		ASSERT_FALSE(ReadXMSongMem((char*)b.data(), (int)n, song.song)) << n;
		ASSERT_EQ(song->patterns, nullptr);
		ASSERT_EQ(song->instruments[2].samples, nullptr);
	}
}

// [SECTION] Hand-made S3M images

namespace {

// An S3M with the given channel settings, three samples (the second one as given) and one pattern
// of the packed events given; the pattern's parapointer names a block after the samples'.
// the second sample's default values; a brace list in the member's initialiser makes GCC 12 at -O2 warn that its
// backing array may be read uninitialised
const unsigned char kSampleData[] = {128, 0, 7};
struct S3mParts {
	unsigned char settings[32] = {};
	unsigned flags = 1;
	uint32_t loopStart = 100, loopEnd = 300;
	uint32_t c2spd = 8363;
	Bytes sampleData = Bytes(kSampleData, kSampleData + sizeof kSampleData);
	uint32_t length = 3; // in values
	Bytes events;
	int16_t ordNum = 2, insNum = 3, patNum = 1;
};

Bytes s3mImage(const S3mParts& p) {
	Bytes b(0x400, 0);
	memcpy(b.data(), "tiny s3m", 8);
	put16(b, 32, (uint16_t)p.ordNum);
	put16(b, 34, (uint16_t)p.insNum);
	put16(b, 36, (uint16_t)p.patNum);
	memcpy(b.data() + 44, "SCRM", 4);
	b[49] = 6;
	b[50] = 125;
	memcpy(b.data() + 64, p.settings, 32);
	size_t at = 96;
	b[at++] = 0;
	b[at++] = 255;
	// Samples 1 to 3 at 0x100, 0x180 (flags as given) and 0x200; the pattern at 0x300 comes first.
	const uint16_t samplePointers[3] = {0x10, 0x18, 0x20};
	for (int i = 0; i < 3; i++) put16(b, at + 2 * i, samplePointers[i]);
	put16(b, at + 6, 0x30);
	for (int i = 0; i < 3; i++) {
		size_t h = samplePointers[i] * 16u;
		b[h] = 1;
		put16(b, h + 14, 0x28 + i); // data at 0x280, 0x290, 0x2A0
		put32(b, h + 16, i == 1 ? p.length : 2);
		put32(b, h + 20, p.loopStart);
		put32(b, h + 24, p.loopEnd);
		b[h + 28] = 40;
		b[h + 31] = (unsigned char)(i == 1 ? p.flags : 0);
		put32(b, h + 32, i == 0 ? 16726 : (i == 1 ? p.c2spd : 0));
		memcpy(b.data() + h + 48, "sample", 6);
	}
	memcpy(b.data() + 0x290, p.sampleData.data(), p.sampleData.size());
	put16(b, 0x300, (unsigned)p.events.size() + 2);
	memcpy(b.data() + 0x302, p.events.data(), p.events.size());
	return b;
}

} // namespace

TEST(S3mReader, PansLoopsAndSampleValues) {
	S3mParts p;
	const unsigned char settings[6] = {0, 7, 8, 15, 16, 1};
	memcpy(p.settings, settings, 6);
	p.settings[6] = 0x80 | 15; // a disabled channel's bit is not part of the setting
	p.events = Bytes(64, 0);
	Bytes b = s3mImage(p);
	EXPECT_EQ(IsMusicFileAnS3MMem((char*)b.data(), (int)b.size()), 1);
	SongHolder song;
	for (float& pan : song->channel_pan) pan = 0.25f;
	ASSERT_TRUE(ReadS3MSongMem((char*)b.data(), (int)b.size(), song.song));
	EXPECT_EQ(song->s3m, 1);
	EXPECT_EQ(song->xm, 0);
	const float pans[7] = {0.5f, 0.0f, 0.5f, 1.0f, 0.25f, 0.5f - 0.071428575f, 1.0f};
	for (int i = 0; i < 7; i++) EXPECT_EQ(song->channel_pan[i], pans[i]) << i;
	EXPECT_EQ(song->speed, 6);
	EXPECT_EQ(song->bpm, 125);
	EXPECT_EQ(song->song_length, 2);
	EXPECT_EQ(song->orders[1], 255);
	const Sample& s = song->samples[2];
	EXPECT_EQ(s.loop_on, 1);
	EXPECT_EQ(s.loop_length, 200);
	EXPECT_EQ(song->samples[1].loop_length, 0); // flags 0
	ASSERT_EQ(s.length, 3u);
	EXPECT_EQ(s.data[0], 192);
	EXPECT_EQ(s.data[1], -24384);
	EXPECT_EQ(s.data[2], 7 * 192 - 24384);
	EXPECT_EQ(s.data_offset, 0x290);

	S3mParts wide;
	wide.flags = 4;
	wide.sampleData = {0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF};
	wide.events = Bytes(64, 0);
	Bytes w = s3mImage(wide);
	SongHolder song16;
	ASSERT_TRUE(ReadS3MSongMem((char*)w.data(), (int)w.size(), song16.song));
	ASSERT_EQ(song16->samples[2].length, 3u);
	EXPECT_EQ(song16->samples[2].data[0], 0);
	EXPECT_EQ(song16->samples[2].data[1], -21844);
	EXPECT_EQ(song16->samples[2].data[2], 21845);
}

TEST(S3mReader, RatesBecomeFinetuneAndShift) {
	struct Case {
		uint32_t c2spd;
		int finetune, shift;
	} cases[] = {{0, 0, 0}, {8363, 0, 13}, {16726, 0, 25}};
	for (const Case& c : cases) {
		S3mParts p;
		p.c2spd = c.c2spd;
		p.events = Bytes(64, 0);
		Bytes b = s3mImage(p);
		SongHolder song;
		ASSERT_TRUE(ReadS3MSongMem((char*)b.data(), (int)b.size(), song.song));
		EXPECT_EQ(song->samples[2].finetune, c.finetune) << c.c2spd;
		EXPECT_EQ(song->samples[2].note_shift, c.shift) << c.c2spd;
		EXPECT_EQ(song->samples[2].c2spd, (int)c.c2spd);
	}
}

TEST(S3mReader, PackedEvents) {
	S3mParts p;
	p.c2spd = 8363; // sample 2: shift 13; sample 1 (16,726 Hz): shift 25; sample 3: 0 Hz, shift 0
	p.events = {
	    0x21, 0x40, 0x02, 0,     // row 0: channel 1 takes sample 2
	    0x21, 0x40, 0x00,        // row 1: sample 0 on channel 1: the remembered sample 2's shift
	    0x22, 0xFE, 0x01,        // row 1: channel 2, note cut with sample 1
	    0x85, 0x03, 0x12, 0,     // row 1: channel 5, pattern break 0x12
	    0x3F, 0x10, 0x01,        // row 2: channel 31 ends the row
	    0,                       // row 3 is empty
	    0x63, 0x50, 0x00, 33, 0, // row 4: channel 3, sample 0 never seen: shift 0; volume 33
	    0x24, 0xFF, 0x03, 0,     // row 5: channel 4, no note but sample 3
	};
	p.events.insert(p.events.end(), 58, 0); // rows 6 to 63
	Bytes b = s3mImage(p);
	SongHolder song;
	ASSERT_TRUE(ReadS3MSongMem((char*)b.data(), (int)b.size(), song.song));
	ModNote* const* ch = song->patterns[0].channel;
	EXPECT_EQ(ch[1][0].note, 48 + 13);
	EXPECT_EQ(ch[1][0].instrument, 2);
	EXPECT_EQ(ch[1][0].volume, 255);
	EXPECT_EQ(ch[1][1].note, 48 + 13);
	EXPECT_EQ(ch[1][1].instrument, 0);
	EXPECT_EQ(ch[2][1].note, 194 + 25);
	EXPECT_EQ(ch[5][1].effect, 3);
	EXPECT_EQ(ch[5][1].parameter, 12);
	EXPECT_EQ(ch[5][1].note, -1);
	EXPECT_EQ(ch[31][2].note, 12 + 25);
	EXPECT_EQ(ch[3][3].note, -1);
	EXPECT_EQ(ch[3][4].note, 60);
	EXPECT_EQ(ch[3][4].volume, 33);
	EXPECT_EQ(ch[4][5].note, -1);
	EXPECT_EQ(ch[4][5].instrument, 3);
	EXPECT_EQ(song->channels, 32);
	for (int c = 0; c < MOD_MAX_CHANNELS; c++) EXPECT_NE(ch[c], nullptr);

	S3mParts few;
	few.events = {0x22, 0x40, 0x01, 0};
	few.events.insert(few.events.end(), 63, 0);
	Bytes f = s3mImage(few);
	SongHolder small;
	ASSERT_TRUE(ReadS3MSongMem((char*)f.data(), (int)f.size(), small.song));
	EXPECT_EQ(small->channels, 3);
}

TEST(S3mReader, CountsAndPositionsOutsideFail) {
	struct Case {
		const char* name;
		int16_t ordNum, insNum, patNum;
		size_t patchAt;
		unsigned patch;
	} cases[] = {
	    {"negative orders", -1, 3, 1, 0, 0},
	    {"negative samples", 2, -2, 1, 0, 0},
	    {"negative patterns", 2, 3, -1, 0, 0},
	    {"4097 orders", 4097, 3, 1, 0, 0},
	    {"256 samples", 2, 256, 1, 0, 0},
	    {"513 patterns", 2, 3, 513, 0, 0},
	    {"sample parapointer past the image", 2, 3, 1, 98, 0x100},
	    {"pattern parapointer past the image", 2, 3, 1, 104, 0x41},
	    {"data offset past the image", 2, 3, 1, 0x180 + 14, 0x41},
	    {"data longer than the image", 2, 3, 1, 0x180 + 16, 0x200},
	};
	for (const Case& c : cases) {
		S3mParts p;
		p.ordNum = c.ordNum;
		p.insNum = c.insNum;
		p.patNum = c.patNum;
		p.events = Bytes(64, 0);
		Bytes b = s3mImage(p);
		if (c.patchAt) put16(b, c.patchAt, c.patch);
		SongHolder song;
		EXPECT_FALSE(ReadS3MSongMem((char*)b.data(), (int)b.size(), song.song)) << c.name;
		EXPECT_EQ(song->patterns, nullptr) << c.name;
		EXPECT_EQ(song->samples[2].data, nullptr) << c.name;
	}
	S3mParts p;
	p.events = Bytes(64, 0);
	Bytes b = s3mImage(p);
	for (size_t n = 0; n < 0x342; n += 3) {
		SongHolder song;
		ASSERT_FALSE(ReadS3MSongMem((char*)b.data(), (int)n, song.song)) << n;
	}
}

// [SECTION] Generated modules: the writer's values, and libxmp's reading

namespace {

struct XmpModule {
	xmp_context ctx = xmp_create_context();
	const xmp_module* mod = nullptr;
	explicit XmpModule(const Bytes& bytes) {
		if (xmp_load_module_from_memory(ctx, (void*)bytes.data(), (long)bytes.size()) != 0) return;
		xmp_module_info info;
		xmp_get_module_info(ctx, &info);
		mod = info.mod;
	}
	~XmpModule() {
		if (mod) xmp_release_module(ctx);
		xmp_free_context(ctx);
	}
	const xmp_event& event(int pattern, int channel, int row) const {
		return mod->xxt[mod->xxp[pattern]->index[channel]]->event[row];
	}
};

std::vector<const std::vector<int>*> records(const GeneratedMod& g, const char* kind) {
	std::vector<const std::vector<int>*> r;
	for (const auto& [k, v] : g.expect.records)
		if (k == kind) r.push_back(&v);
	return r;
}

} // namespace

TEST(XmReader, GeneratedModulesReadAsWritten) {
	for (const char* name : {"xm1", "xm2", "xm3"}) {
		GeneratedMod g = generate(name);
		ASSERT_FALSE(g.bytes.empty()) << "python3 and tests/fixtures/modfile.py are needed";
		SongHolder song, fromFile;
		ASSERT_TRUE(ReadXMSongMem((char*)g.bytes.data(), (int)g.bytes.size(), song.song)) << name;
		ASSERT_TRUE(ReadXMSong((char*)g.path.c_str(), fromFile.song)) << name;
		const std::vector<int>& h = *records(g, "xmsong").at(0);
		EXPECT_EQ(song->channels, h[0]);
		EXPECT_EQ(song->song_length, h[1]);
		EXPECT_EQ(song->restart, h[2]);
		ASSERT_EQ(song->pattern_count, h[3]);
		ASSERT_EQ(song->instrument_count, h[4]);
		EXPECT_EQ(song->linear, h[5]);
		EXPECT_EQ(song->speed, h[6]);
		EXPECT_EQ(song->bpm, h[7]);
		for (int i = 0; i < 256; i++) ASSERT_EQ(song->orders[i], h[8 + i]);
		for (const std::vector<int>* p : records(g, "xmpattern")) EXPECT_EQ(song->patterns[(*p)[0]].rows, (*p)[1]);
		for (const std::vector<int>* c : records(g, "xmcell")) {
			const ModNote& n = song->patterns[(*c)[0]].channel[(*c)[2]][(*c)[1]];
			ASSERT_EQ(std::vector<int>({n.note, n.instrument, n.volume, n.effect, n.parameter}),
			          std::vector<int>(c->begin() + 3, c->end()))
			    << name << " cell " << (*c)[0] << "/" << (*c)[1] << "/" << (*c)[2];
		}
		for (const std::vector<int>* r : records(g, "xminstrument")) {
			const std::vector<int>& e = *r;
			const ModInstrument& ins = song->instruments[e[0]];
			ASSERT_EQ(ins.sample_count, e[1]) << name << " instrument " << e[0];
			if (e[1] == 0) {
				EXPECT_EQ(ins.samples, nullptr);
				continue;
			}
			const int singles[14] = {ins.volume_points,      ins.panning_points,   ins.volume_sustain,
			                         ins.volume_loop_start,  ins.volume_loop_end,  ins.panning_sustain,
			                         ins.panning_loop_start, ins.panning_loop_end, ins.volume_type,
			                         ins.panning_type,       ins.vibrato_type,     ins.vibrato_sweep,
			                         ins.vibrato_depth,      ins.vibrato_rate};
			for (int k = 0; k < 14; k++) EXPECT_EQ(singles[k], e[2 + k]) << name << " field " << k;
			EXPECT_EQ(ins.fadeout, e[16]);
			for (int n = 0; n < 96; n++) ASSERT_EQ(ins.sample_map[n], e[17 + n]);
			for (int k = 0; k < 12; k++) {
				ASSERT_EQ(ins.volume_envelope[k].x, e[113 + 2 * k]);
				ASSERT_EQ(ins.volume_envelope[k].y, e[114 + 2 * k]);
				ASSERT_EQ(ins.panning_envelope[k].x, e[137 + 2 * k]);
				ASSERT_EQ(ins.panning_envelope[k].y, e[138 + 2 * k]);
			}
		}
		for (const std::vector<int>* r : records(g, "xmsample")) {
			const std::vector<int>& e = *r;
			const Sample& s = song->instruments[e[0]].samples[e[1]];
			const std::string where =
			    std::string(name) + " sample " + std::to_string(e[0]) + "/" + std::to_string(e[1]);
			ASSERT_EQ((int)s.length, e[2]) << where;
			EXPECT_EQ(s.loop_start, e[3]) << where;
			EXPECT_EQ(s.loop_length, e[4]) << where;
			EXPECT_EQ(s.volume, e[5]);
			EXPECT_EQ(s.finetune, e[6]);
			EXPECT_EQ(s.loop_type, e[7]);
			EXPECT_EQ(s.bits16, e[8]);
			EXPECT_EQ(s.panning, e[9]);
			EXPECT_EQ(s.relative_note, e[10]);
			for (int i = 0; i < e[2]; i++) ASSERT_EQ(s.data[i], e[11 + i]) << where << " value " << i;
		}
		// The file and memory twins give the same song.
		for (int p = 0; p < song->pattern_count; p++)
			for (int c = 0; c < song->channels; c++)
				ASSERT_EQ(memcmp(song->patterns[p].channel[c], fromFile->patterns[p].channel[c],
				                 sizeof(ModNote) * (size_t)song->patterns[p].rows),
				          0);
		for (int i = 1; i <= song->instrument_count; i++) {
			ASSERT_EQ(song->instruments[i].sample_count, fromFile->instruments[i].sample_count);
			for (int s = 0; s < song->instruments[i].sample_count; s++) {
				const Sample &a = song->instruments[i].samples[s], &b = fromFile->instruments[i].samples[s];
				ASSERT_EQ(a.length, b.length);
				if (a.length) {
					EXPECT_EQ(memcmp(a.data, b.data, a.length * 2), 0);
				}
			}
		}
	}
}

TEST(XmReader, MatchesLibxmp) {
	for (const char* name : {"xm1", "xm2", "xm3"}) {
		GeneratedMod g = generate(name);
		ASSERT_FALSE(g.bytes.empty());
		SongHolder song;
		ASSERT_TRUE(ReadXMSongMem((char*)g.bytes.data(), (int)g.bytes.size(), song.song));
		XmpModule x(g.bytes);
		ASSERT_NE(x.mod, nullptr) << name;
		EXPECT_EQ(x.mod->chn, song->channels);
		EXPECT_EQ(x.mod->len, song->song_length);
		EXPECT_EQ(x.mod->rst, song->restart);
		EXPECT_EQ(x.mod->spd, song->speed);
		EXPECT_EQ(x.mod->bpm, song->bpm);
		for (int i = 0; i < x.mod->len; i++) EXPECT_EQ(x.mod->xxo[i], song->orders[i]);
		ASSERT_GE(x.mod->pat, song->pattern_count);
		for (int p = 0; p < song->pattern_count; p++) {
			ASSERT_EQ(x.mod->xxp[p]->rows, song->patterns[p].rows);
			for (int c = 0; c < song->channels; c++)
				for (int r = 0; r < song->patterns[p].rows; r++) {
					const ModNote& n = song->patterns[p].channel[c][r];
					const xmp_event& e = x.event(p, c, r);
					// libxmp counts notes from its own origin (12 semitones up) and marks key-off as an
					// off or a fade, by what else the cell holds.
					if (n.note == 97) {
						ASSERT_TRUE(e.note == XMP_KEY_OFF || e.note == XMP_KEY_FADE) << name << " " << p << "/" << r;
					} else {
						ASSERT_EQ(e.note, n.note <= 0 ? 0 : n.note + 12) << name << " " << p << "/" << r << "/" << c;
					}
					ASSERT_EQ(e.ins, n.instrument) << name << " " << p << "/" << r << "/" << c;
				}
		}
		ASSERT_EQ(x.mod->ins, song->instrument_count);
		for (int i = 1; i <= song->instrument_count; i++) {
			const ModInstrument& ins = song->instruments[i];
			const xmp_instrument& xi = x.mod->xxi[i - 1];
			ASSERT_EQ(xi.nsm, ins.sample_count) << name << " instrument " << i;
			if (ins.sample_count == 0) continue;
			for (int n = 0; n < 96; n++) EXPECT_EQ(xi.map[n + 12].ins, ins.sample_map[n]) << name << " note " << n;
			EXPECT_EQ(xi.aei.npt, ins.volume_points);
			EXPECT_EQ(xi.pei.npt, ins.panning_points);
			for (int k = 0; k < 12 && k < xi.aei.npt; k++) {
				EXPECT_EQ(xi.aei.data[2 * k], ins.volume_envelope[k].x);
				EXPECT_EQ(xi.aei.data[2 * k + 1], ins.volume_envelope[k].y);
			}
			for (int k = 0; k < 12 && k < xi.pei.npt; k++) {
				EXPECT_EQ(xi.pei.data[2 * k], ins.panning_envelope[k].x);
				EXPECT_EQ(xi.pei.data[2 * k + 1], ins.panning_envelope[k].y);
			}
			for (int s = 0; s < ins.sample_count; s++) {
				const Sample& ours = ins.samples[s];
				const xmp_sample& xs = x.mod->xxs[xi.sub[s].sid];
				const std::string where = std::string(name) + " sample " + std::to_string(i) + "/" + std::to_string(s);
				ASSERT_EQ(xs.len, (int)ours.length) << where;
				if (xs.flg & XMP_SAMPLE_LOOP) {
					EXPECT_EQ(xs.lps, ours.loop_start) << where;
					EXPECT_EQ(xs.lpe, ours.loop_start + ours.loop_length) << where;
				}
				const int kept = (xs.flg & XMP_SAMPLE_LOOP) ? xs.lpe : xs.len;
				for (int k = 0; k < kept; k++) {
					const int theirs =
					    (xs.flg & XMP_SAMPLE_16BIT) ? ((const int16_t*)xs.data)[k] : (signed char)xs.data[k] * 256;
					ASSERT_EQ(ours.data[k], theirs) << where << " value " << k;
				}
			}
		}
	}
}

TEST(S3mReader, GeneratedModulesReadAsWritten) {
	for (const char* name : {"s3m1", "s3m2", "s3m3"}) {
		GeneratedMod g = generate(name);
		ASSERT_FALSE(g.bytes.empty()) << "python3 and tests/fixtures/modfile.py are needed";
		SongHolder song, fromFile;
		ASSERT_TRUE(ReadS3MSongMem((char*)g.bytes.data(), (int)g.bytes.size(), song.song)) << name;
		ASSERT_TRUE(ReadS3MSong((char*)g.path.c_str(), fromFile.song)) << name;
		const std::vector<int>& h = *records(g, "s3msong").at(0);
		EXPECT_EQ(song->song_length, h[0]);
		ASSERT_EQ(song->instrument_count, h[1]);
		ASSERT_EQ(song->pattern_count, h[2]);
		EXPECT_EQ(song->speed, h[3]);
		EXPECT_EQ(song->bpm, h[4]);
		EXPECT_EQ(song->channels, h[5]);
		for (int i = 0; i < 32; i++) {
			ASSERT_EQ(song->channel_settings[i], h[6 + i]);
			const int s = h[6 + i] & 0x7F;
			const float pan =
			    s <= 7 ? 0.5f - (float)s * (1.0f / 14.0f) : (s <= 15 ? 0.5f + (float)(s - 8) * (1.0f / 14.0f) : 0.0f);
			EXPECT_NEAR(song->channel_pan[i], pan, 1e-6f) << name << " channel " << i;
		}
		for (int i = 0; i < h[0]; i++) ASSERT_EQ(song->orders[i], h[38 + i]);
		for (const std::vector<int>* r : records(g, "s3msample")) {
			const std::vector<int>& e = *r;
			const Sample& s = song->samples[e[0]];
			const std::string where = std::string(name) + " sample " + std::to_string(e[0]);
			ASSERT_EQ((int)s.length, e[1]) << where;
			EXPECT_EQ(s.loop_start, e[2]);
			EXPECT_EQ(s.loop_length, (e[4] & 1) ? e[3] - e[2] : 0) << where;
			EXPECT_EQ(s.loop_on, e[4] & 1);
			EXPECT_EQ(s.bits16, (e[4] >> 2) & 1);
			EXPECT_EQ(s.volume, e[5]);
			EXPECT_EQ(s.c2spd, e[6]);
			EXPECT_EQ(s.finetune, e[7]) << where;
			EXPECT_EQ(s.note_shift, e[8]) << where;
			for (int i = 0; i < e[1]; i++) {
				const int u = e[9 + i];
				const int want = s.bits16 ? (int)((float)(u - 32767) * 0.6666667f) : u * 192 - 24384;
				ASSERT_EQ(s.data[i], want) << where << " value " << i;
			}
		}
		// Every cell: those the writer filled, the rest empty.
		std::vector<int> grid((size_t)song->pattern_count * 64 * 32 * 5);
		for (size_t i = 0; i < grid.size(); i += 5) {
			grid[i] = -1;
			grid[i + 2] = 255;
		}
		for (const std::vector<int>* c : records(g, "s3mcell"))
			for (int k = 0; k < 5; k++) grid[(((size_t)(*c)[0] * 64 + (*c)[1]) * 32 + (*c)[2]) * 5 + k] = (*c)[3 + k];
		for (int p = 0; p < song->pattern_count; p++)
			for (int r = 0; r < 64; r++)
				for (int c = 0; c < 32; c++) {
					const ModNote& n = song->patterns[p].channel[c][r];
					const int* w = &grid[(((size_t)p * 64 + r) * 32 + c) * 5];
					ASSERT_EQ(std::vector<int>({n.note, n.instrument, n.volume, n.effect, n.parameter}),
					          std::vector<int>(w, w + 5))
					    << name << " cell " << p << "/" << r << "/" << c;
					ASSERT_EQ(memcmp(&n, &fromFile->patterns[p].channel[c][r], sizeof n), 0);
				}
	}
}

TEST(S3mReader, MatchesLibxmp) {
	for (const char* name : {"s3m1", "s3m2", "s3m3"}) {
		GeneratedMod g = generate(name);
		ASSERT_FALSE(g.bytes.empty());
		SongHolder song;
		ASSERT_TRUE(ReadS3MSongMem((char*)g.bytes.data(), (int)g.bytes.size(), song.song));
		XmpModule x(g.bytes);
		ASSERT_NE(x.mod, nullptr) << name;
		for (int i = 0; i < x.mod->len; i++) EXPECT_EQ(x.mod->xxo[i], song->orders[i]) << name;
		const int patterns = std::min(x.mod->pat, song->pattern_count);
		for (int p = 0; p < patterns; p++) {
			ASSERT_EQ(x.mod->xxp[p]->rows, 64);
			for (int c = 0; c < song->channels; c++)
				for (int r = 0; r < 64; r++) {
					const ModNote& n = song->patterns[p].channel[c][r];
					const xmp_event& e = x.event(p, c, r);
					const std::string where =
					    std::string(name) + " " + std::to_string(p) + "/" + std::to_string(r) + "/" + std::to_string(c);
					ASSERT_EQ(e.ins, n.instrument) << where;
					ASSERT_EQ(e.vol, n.volume == 255 ? 0 : n.volume + 1) << where;
				}
		}
		ASSERT_EQ(x.mod->smp, song->instrument_count);
		for (int i = 1; i <= song->instrument_count; i++) {
			const Sample& s = song->samples[i];
			const xmp_sample& xs = x.mod->xxs[i - 1];
			const std::string where = std::string(name) + " sample " + std::to_string(i);
			ASSERT_EQ(xs.len, (int)s.length) << where;
			if (s.loop_on && s.loop_length > 0 && (xs.flg & XMP_SAMPLE_LOOP)) {
				EXPECT_EQ(xs.lps, s.loop_start) << where;
				EXPECT_EQ(xs.lpe, s.loop_start + s.loop_length) << where;
			}
			if (s.length < 2) continue;
			// Ours is a linear scaling of theirs: the correlation is 1.
			const int kept = (xs.flg & XMP_SAMPLE_LOOP) ? xs.lpe : xs.len;
			double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
			for (int k = 0; k < kept; k++) {
				const double a = s.data[k];
				const double b = (xs.flg & XMP_SAMPLE_16BIT) ? ((const int16_t*)xs.data)[k] : (signed char)xs.data[k];
				sx += a, sy += b, sxx += a * a, syy += b * b, sxy += a * b;
			}
			const double cov = sxy - sx * sy / kept, va = sxx - sx * sx / kept, vb = syy - sy * sy / kept;
			if (va > 0 && vb > 0) {
				EXPECT_NEAR(cov / std::sqrt(va * vb), 1.0, 1e-6) << where;
			}
		}
	}
}

// [SECTION] The song list and the loading entry points

namespace {

// Releases every song of the list (as the player's shutdown does) and empties it.
struct ListReset {
	ListReset() { InitMods(); }
	~ListReset() {
		for (int i = 0; i < Liste_mods_nm; i++) FreeModSong(Liste_mods[i]);
		InitMods();
		ClearSong(&Song);
		ClearSong(&TempSong);
		SONG = nullptr;
		plusieurs_mod = 0;
	}
};

} // namespace

TEST(SongList, AddMusicChoosesTheReaderBySignature) {
	ListReset list;
	GeneratedMod s3m = generate("s3m1"), xm = generate("xm1"), mod = generate("M.K.");
	ASSERT_FALSE(s3m.bytes.empty());
	new_song = 1;
	EXPECT_EQ(AddMusic((char*)s3m.path.c_str()), 0);
	EXPECT_EQ(AddMusic((char*)xm.path.c_str()), 1);
	EXPECT_EQ(AddMusic((char*)mod.path.c_str()), 2);
	EXPECT_EQ(Liste_mods_nm, 3);
	EXPECT_EQ(SONG, Liste_mods[0]);
	EXPECT_EQ(plusieurs_mod, 1);
	EXPECT_EQ(new_song, 0);
	EXPECT_EQ(Liste_mods[0]->s3m, 1);
	EXPECT_EQ(Liste_mods[1]->xm, 1);
	EXPECT_EQ(Liste_mods[2]->xm + Liste_mods[2]->s3m, 0);
	EXPECT_EQ(Liste_mods[2]->channels, 4);
	// The memory forms, and the by-name forms.
	EXPECT_EQ(AddMusicMem((char*)xm.bytes.data(), (int)xm.bytes.size()), 3);
	EXPECT_EQ(AddXMMem((char*)xm.bytes.data(), (int)xm.bytes.size()), 4);
	EXPECT_EQ(AddS3MMem((char*)s3m.bytes.data(), (int)s3m.bytes.size()), 5);
	EXPECT_EQ(AddModMem((char*)mod.bytes.data(), (int)mod.bytes.size()), 6);
	EXPECT_EQ(AddXM((char*)xm.path.c_str()), 7);
	EXPECT_EQ(AddS3M((char*)s3m.path.c_str()), 8);
	EXPECT_EQ(AddMod((char*)mod.path.c_str()), 9);
	EXPECT_EQ(Liste_mods[3]->xm, 1);
	EXPECT_EQ(SONG, Liste_mods[0]);
	// "SCRM" at 44 wins over "Extended M" at 0.
	Bytes both = s3m.bytes;
	memcpy(both.data(), "Extended M", 10);
	const int n = AddMusicMem((char*)both.data(), (int)both.size());
	ASSERT_EQ(n, 10);
	EXPECT_EQ(Liste_mods[n]->s3m, 1);
	// A song the reader refuses appends nothing.
	EXPECT_EQ(AddXMMem((char*)mod.bytes.data(), 100), -1);
	EXPECT_EQ(AddMusic((char*)"/nonexistent/song.xm"), -1);
	EXPECT_EQ(Liste_mods_nm, 11);
	// FreeMod releases the samples of a MOD song of the list, and nothing of an empty one.
	FreeMod(2);
	for (int i = 1; i <= 31; i++) EXPECT_EQ(Liste_mods[2]->samples[i].data, nullptr);
	EXPECT_NE(Liste_mods[2]->patterns, nullptr);
	FreeMod(2);
	FreeMod(-1);
	FreeMod(99);
}

TEST(SongList, ThirtyThreeSongsAndTheSingleSongs) {
	ListReset list;
	GeneratedMod mod = generate("M.K."), xm = generate("xm2");
	ASSERT_FALSE(mod.bytes.empty());
	for (int i = 0; i < MOD_MAX_SONGS; i++) ASSERT_EQ(AddModMem((char*)mod.bytes.data(), (int)mod.bytes.size()), i);
	EXPECT_EQ(AddModMem((char*)mod.bytes.data(), (int)mod.bytes.size()), -1);
	EXPECT_EQ(Liste_mods_nm, MOD_MAX_SONGS);

	Mod* before = SONG;
	ASSERT_EQ(TempMusicMem((char*)xm.bytes.data(), (int)xm.bytes.size()), &TempSong);
	EXPECT_EQ(TempSong.xm, 1);
	EXPECT_EQ(SONG, before);
	EXPECT_EQ(plusieurs_mod, 1);
	EXPECT_EQ(Liste_mods_nm, MOD_MAX_SONGS);
	// A second read into TempSong releases the first (LSan), a failed one leaves it empty.
	EXPECT_TRUE(TempModMem((char*)mod.bytes.data(), (int)mod.bytes.size()));
	EXPECT_EQ(TempSong.xm, 0);
	EXPECT_FALSE(TempS3MMem((char*)mod.bytes.data(), 50));
	EXPECT_EQ(TempSong.patterns, nullptr);
	EXPECT_EQ(TempMusicMem((char*)xm.bytes.data(), 200), nullptr);
	EXPECT_TRUE(TempXMMem((char*)xm.bytes.data(), (int)xm.bytes.size()));
	FreeTempModSong(&TempSong);
	FreeTempModSong(&TempSong); // the second call finds nothing to release (ASan)
	EXPECT_EQ(TempSong.patterns, nullptr);
	EXPECT_EQ(TempSong.instruments[1].samples, nullptr);
	TempFreeMem();

	EXPECT_TRUE(ReadMod((char*)mod.path.c_str()));
	EXPECT_EQ(SONG, &Song);
	EXPECT_EQ(plusieurs_mod, 0);
	EXPECT_EQ(Song.channels, 4);
	EXPECT_TRUE(ReadMod((char*)mod.path.c_str())); // read again in place (LSan: the first is released)
	SONG = nullptr;
	EXPECT_FALSE(ReadMod((char*)"/nonexistent/song.mod"));
	EXPECT_EQ(SONG, nullptr);
	EXPECT_EQ(Song.patterns, nullptr);
}

TEST(SongList, HostileImagesFailCleanly) {
	ListReset list;
	uint32_t state = 777;
	for (const char* name : {"xm3", "s3m2", "mutate"}) {
		GeneratedMod g = generate(name);
		ASSERT_FALSE(g.bytes.empty());
		for (size_t n = 0; n < g.bytes.size(); n += g.bytes.size() / 200 + 1) {
			const int index = AddMusicMem((char*)g.bytes.data(), (int)n);
			ASSERT_EQ(index, -1) << name << " cut at " << n;
		}
		for (int round = 0; round < 200; round++) {
			Bytes m = g.bytes;
			for (int k = 0; k < 6; k++) {
				state = state * 1664525u + 1013904223u;
				m[(state >> 8) % (k < 4 ? std::min<size_t>(m.size(), 400) : m.size())] = (unsigned char)(state >> 24);
			}
			const int index = AddMusicMem((char*)m.data(), (int)m.size());
			if (index >= 0) {
				FreeModSong(Liste_mods[index]);
				Liste_mods_nm--;
			}
		}
		EXPECT_EQ(Liste_mods_nm, 0);
	}
}
