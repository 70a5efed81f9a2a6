// The module data stream, the period tables and the MOD reader. Modules are written by the Python
// writer of tests/fixtures (whose own reader gives the expectation) and read back by libxmp as a
// second opinion; the period tables are checked against a float32 Python transcription.
#include "audio/ModReaders.h"
#include "audio/ModSong.h"
#include "audio/Periods.h"
#include "audio/SndFile.h"
#include "ModTestUtil.h"

#include <gtest/gtest.h>
#include <memory>
#include <xmp.h>

using namespace audio_test;

namespace {

struct PeriodsReady {
	PeriodsReady() { CalculesPeriodes(); }
};

// Every field the MOD reader fills, compared between two songs.
void expectSameSong(const Mod& a, const Mod& b) {
	EXPECT_EQ(a.xm, b.xm);
	EXPECT_EQ(a.s3m, b.s3m);
	EXPECT_EQ(a.channels, b.channels);
	EXPECT_EQ(a.song_length, b.song_length);
	EXPECT_EQ(memcmp(a.title, b.title, sizeof a.title), 0);
	EXPECT_EQ(memcmp(a.orders, b.orders, sizeof a.orders), 0);
	ASSERT_EQ(a.pattern_count, b.pattern_count);
	for (int p = 0; p < a.pattern_count; p++) {
		ASSERT_EQ(a.patterns[p].rows, b.patterns[p].rows);
		for (int c = 0; c < MOD_MAX_CHANNELS; c++) {
			ASSERT_EQ(a.patterns[p].channel[c] == nullptr, b.patterns[p].channel[c] == nullptr);
			if (a.patterns[p].channel[c]) {
				EXPECT_EQ(
				    memcmp(a.patterns[p].channel[c], b.patterns[p].channel[c], sizeof(ModNote) * a.patterns[p].rows),
				    0);
			}
		}
	}
	for (int i = 1; i <= 31; i++) {
		const Sample &x = a.samples[i], &y = b.samples[i];
		EXPECT_EQ(memcmp(x.name, y.name, sizeof x.name), 0);
		EXPECT_EQ(x.length, y.length);
		EXPECT_EQ(x.finetune, y.finetune);
		EXPECT_EQ(x.volume, y.volume);
		EXPECT_EQ(x.loop_start, y.loop_start);
		EXPECT_EQ(x.loop_length, y.loop_length);
		ASSERT_EQ(x.data == nullptr, y.data == nullptr);
		if (x.data) {
			EXPECT_EQ(memcmp(x.data, y.data, (x.length + 10) * sizeof(int16_t)), 0);
		}
	}
}

// The song against the Python reader's expectation of the same bytes.
void expectAsWritten(const Mod& m, const GeneratedMod& g, const std::string& what) {
	const std::vector<int>& s = g.expect.song;
	ASSERT_GE(s.size(), 6u) << what;
	EXPECT_EQ(m.channels, s[1]) << what;
	EXPECT_EQ(m.song_length, s[3]) << what;
	ASSERT_EQ(m.pattern_count, s[4]) << what;
	EXPECT_EQ(m.xm + m.s3m, 0) << what;
	for (size_t i = 6; i < s.size(); i++) ASSERT_EQ(m.orders[i - 6], s[i]) << what << " order " << i - 6;
	const int nsamples = s[2];
	ASSERT_EQ(g.expect.samples.size(), (size_t)nsamples);
	for (const std::vector<int>& e : g.expect.samples) {
		const Sample& x = m.samples[e[0]];
		EXPECT_EQ((int)x.length, e[1]) << what << " sample " << e[0];
		EXPECT_EQ(x.finetune, e[2]) << what << " sample " << e[0];
		EXPECT_EQ(x.volume, e[3]);
		EXPECT_EQ(x.loop_start, e[4]);
		EXPECT_EQ(x.loop_length, e[5]);
		if (e[1] == 0) {
			EXPECT_EQ(x.data, nullptr);
			continue;
		}
		ASSERT_NE(x.data, nullptr);
		for (int i = 0; i < e[1]; i++) ASSERT_EQ(x.data[i], (signed char)g.bytes[(size_t)e[6] + i] * 256) << what;
		for (int i = e[1]; i < e[1] + 10; i++) ASSERT_EQ(x.data[i], 0);
	}
	for (int i = nsamples + 1; i <= 31; i++) EXPECT_EQ(m.samples[i].length, 0u);
	ASSERT_EQ(g.expect.cells.size(), (size_t)s[4] * 64 * s[1]);
	for (const std::vector<int>& c : g.expect.cells) {
		ASSERT_EQ(m.patterns[c[0]].rows, 64);
		const ModNote& n = m.patterns[c[0]].channel[c[2]][c[1]];
		ASSERT_EQ(n.note, c[3]) << what << " cell " << c[0] << "/" << c[1] << "/" << c[2];
		ASSERT_EQ(n.instrument, c[4]);
		ASSERT_EQ(n.period, c[5]);
		ASSERT_EQ(n.effect, c[6]);
		ASSERT_EQ(n.parameter, c[7]);
	}
	for (int p = 0; p < m.pattern_count; p++)
		for (int c = s[1]; c < MOD_MAX_CHANNELS; c++) ASSERT_EQ(m.patterns[p].channel[c], nullptr);
}

} // namespace

// [SECTION] The data stream

TEST(SndStream, MemoryAndFileStreamsReadAndPlaceAlike) {
	char image[16];
	for (int i = 0; i < 16; i++) image[i] = (char)i;
	SNDMyFILE* m = SNDMyfopenMem(image, 16, (char*)"rb");
	short three[3];
	EXPECT_EQ(SNDMyfread(three, 2, 3, m), 6);
	EXPECT_EQ(m->pos, 6);
	EXPECT_EQ(m->error, 0);
	SNDMyfset(m, 10);
	EXPECT_EQ(SNDMyftell(m), 10);
	char rest[8] = {};
	EXPECT_EQ(SNDMyfread(rest, 4, 2, m), 6); // what was there
	EXPECT_EQ(rest[5], 15);
	EXPECT_EQ(m->error, 1);
	SNDMyfset(m, 2);
	EXPECT_EQ(m->error, 1); // sticky
	EXPECT_EQ(SNDMyfsize(m), 16);
	EXPECT_EQ(m->pos, 0);
	SNDMyfclose(m);
	EXPECT_EQ(image[15], 15);

	TempFile path("stream.bin");
	writeFile(path.path, image, 16);
	SNDMyFILE* f = SNDMyfopen(path.c_str(), (char*)"rb");
	ASSERT_NE(f->file, nullptr);
	SNDMyfset(f, 10);
	EXPECT_EQ(SNDMyftell(f), 10);
	EXPECT_EQ(SNDMyfsize(f), 16);
	EXPECT_EQ(SNDMyftell(f), 0);
	SNDMyfset(f, 12);
	EXPECT_EQ(SNDMyfread(rest, 1, 8, f), 4);
	EXPECT_EQ(f->error, 1);
	SNDMyfclose(f);
	SNDMyFILE* missing = SNDMyfopen((char*)"/nonexistent/song.mod", (char*)"rb");
	EXPECT_EQ(missing->file, nullptr);
	EXPECT_EQ(SNDMyfread(rest, 1, 1, missing), 0);
	EXPECT_EQ(missing->error, 1);
	SNDMyfclose(missing);
}

// [SECTION] Periods

TEST(PeriodTables, EveryEntryEqualsTheFloat32Transcription) {
	CalculesPeriodes();
	FILE* p = popen(("python3 " + fixture("trackerperiods.py")).c_str(), "r");
	ASSERT_NE(p, nullptr);
	std::vector<int> ref;
	int v;
	while (fscanf(p, "%d", &v) == 1) ref.push_back(v);
	ASSERT_EQ(pclose(p), 0) << "python3 is needed";
	ASSERT_EQ(ref.size(), 2u * PERIOD_ROWS * PERIOD_NOTES);
	for (int r = 0; r < PERIOD_ROWS; r++)
		for (int n = 0; n < PERIOD_NOTES; n++) {
			ASSERT_EQ(Periods[r][n], ref[(size_t)r * PERIOD_NOTES + n]) << r << " " << n;
			ASSERT_EQ(PeriodsS3M[r][n], ref[(size_t)(PERIOD_ROWS + r) * PERIOD_NOTES + n]) << r << " " << n;
		}
}

TEST(PeriodTables, KnownEntriesAndTheXmPeriods) {
	CalculesPeriodes();
	struct Row {
		const int (*table)[PERIOD_NOTES];
		int row;
		int e[9]; // entries 0, 1, 2, 36, 37, 38, 105, 106, 107
	} rows[] = {
	    {Periods, 0, {14919, 14081, 13291, 1864, 1760, 1661, 34, 32, 30}},
	    {Periods, 8, {14494, 13680, 12913, 1811, 1710, 1614, 33, 31, 29}},
	    {Periods, 15, {14132, 13339, 12590, 1766, 1667, 1573, 32, 30, 29}},
	    {PeriodsS3M, 0, {29838, 28162, 26582, 3729, 3520, 3322, 69, 65, 61}},
	    {PeriodsS3M, 8, {28988, 27360, 25826, 3623, 3420, 3228, 67, 63, 59}},
	};
	const int at[9] = {0, 1, 2, 36, 37, 38, 105, 106, 107};
	for (const Row& r : rows)
		for (int i = 0; i < 9; i++) EXPECT_EQ(r.table[r.row][at[i]], r.e[i]) << r.row << " entry " << at[i];
	for (int r = 0; r < PERIOD_ROWS; r++)
		for (int n = PERIOD_FILLED; n < PERIOD_NOTES; n++) ASSERT_EQ(Periods[r][n] + PeriodsS3M[r][n], 0);
	EXPECT_EQ(memcmp(Periods[7], Periods[9], sizeof Periods[7]), 0);
	int before[PERIOD_ROWS][PERIOD_NOTES];
	memcpy(before, Periods, sizeof before);
	CalculesPeriodes();
	EXPECT_EQ(memcmp(before, Periods, sizeof before), 0);
	EXPECT_EQ(Periods[15][95], 58);

	EXPECT_EQ(Periode(0, 0), 57976);
	EXPECT_EQ(Periode(12, 0), 28988);
	EXPECT_EQ(Periode(36, 0), 7247);
	EXPECT_EQ(Periode(5, 0), 43432);
	EXPECT_EQ(Periode(5, 16), 43120);
	EXPECT_EQ(Periode(5, 8), 43276);
	EXPECT_NEAR(FrequenceHz(7247), 3951.17f, 0.01f);
	// Out-of-range notes and finetunes stay inside the base table (ASan) at the nearest end.
	EXPECT_EQ(Periode(-5, 0), Periode(0, 0));
	EXPECT_EQ(Periode(500, 1000), Periode(119, 127));
}

// [SECTION] MOD reader

TEST(ModReader, VariantsReadAsTheirLayout) {
	PeriodsReady periods;
	struct Case {
		const char* form;
		int type, channels, samples, orders, patternsAt;
	} cases[] = {
	    {"M.K.", 4, 4, 31, 128, 1084}, {"FLT4", 4, 4, 31, 128, 1084},   {"4FLT", 4, 4, 31, 128, 1084},
	    {"6CHN", 6, 6, 31, 128, 1084}, {"8CHN", 8, 8, 31, 128, 1084},   {"FLT8", 8, 8, 31, 128, 1084},
	    {"8FLT", 8, 8, 31, 128, 1084}, {"16CH", 16, 16, 31, 128, 1084}, {"1208", 272, 16, 31, 256, 1212},
	    {"none", 0, 4, 15, 128, 600},  {"5CHN", 0, 4, 15, 128, 600},
	};
	for (const Case& c : cases) {
		GeneratedMod g = generate(c.form);
		ASSERT_FALSE(g.bytes.empty()) << "python3 and tests/fixtures/modfile.py are needed";
		ASSERT_EQ(g.expect.song[0], c.type) << c.form;
		EXPECT_EQ(g.expect.song[2], c.samples) << c.form;
		EXPECT_EQ(g.expect.song[5], c.patternsAt) << c.form;
		EXPECT_EQ(g.expect.song.size() - 6, (size_t)c.orders) << c.form;
		EXPECT_EQ(MODFileType((char*)g.path.c_str()), c.type) << c.form;
		EXPECT_EQ(MODFileTypeMem((char*)g.bytes.data(), (int)g.bytes.size()), c.type) << c.form;
		SongHolder fromFile, fromMemory;
		NVoices = 0;
		ASSERT_TRUE(ReadModSong((char*)g.path.c_str(), fromFile.song)) << c.form;
		EXPECT_EQ(NVoices, c.channels);
		ASSERT_TRUE(ReadModSongMem((char*)g.bytes.data(), (int)g.bytes.size(), fromMemory.song)) << c.form;
		expectAsWritten(*fromFile.song, g, c.form);
		expectSameSong(*fromFile.song, *fromMemory.song);
	}
}

namespace {

// A hand-made "M.K." module: song length 0 (one pattern), samples 1 to 3 with finetune bytes 0x0F,
// 0x08, 0x07, sample 1 one word long, sample 2 empty; cells with periods 428, 856 and 0, and a
// pattern break with parameter byte 0x21.
Bytes smallMod() {
	Bytes b(1084, 0);
	memcpy(b.data(), "small", 5);
	const unsigned char finetunes[3] = {0x0F, 0x08, 0x07};
	for (int i = 0; i < 3; i++) {
		unsigned char* h = b.data() + 20 + 30 * i;
		h[22] = 0;
		h[23] = i == 0 ? 1 : (i == 1 ? 0 : 3); // length in words
		h[24] = finetunes[i];
		h[25] = 40;
		h[29] = 1;
	}
	b[950] = 0; // song length
	b[952] = 7; // an order entry beyond the song length: not looked at
	memcpy(b.data() + 1080, "M.K.", 4);
	Bytes pattern(64 * 4 * 4, 0);
	const unsigned char cells[4][4] = {{0x11, 0xAC, 0x20, 0x00},
	                                   {0x03, 0x58, 0x3D, 0x21},
	                                   {0x00, 0x00, 0x0C, 0x40},
	                                   {0x01, 0xAD, 0x10, 0x00}}; // 428 s1+16, 856 s3 break, 0, 429 s1
	for (int c = 0; c < 4; c++) memcpy(pattern.data() + 4 * c, cells[c], 4);
	b.insert(b.end(), pattern.begin(), pattern.end());
	const unsigned char data[8] = {0x7F, 0x80, 1, 2, 3, 4, 0xFF, 0x00}; // sample 1: 2 bytes, sample 3: 6 bytes
	b.insert(b.end(), data, data + 8);
	return b;
}

} // namespace

TEST(ModReader, CellsAndSamplesOfAHandMadeModule) {
	PeriodsReady periods;
	Bytes b = smallMod();
	SongHolder song;
	ASSERT_TRUE(ReadModSongMem((char*)b.data(), (int)b.size(), song.song));
	EXPECT_EQ(song->pattern_count, 1);
	EXPECT_EQ(song->orders[0], 7);
	EXPECT_EQ(memcmp(song->title, "small", 5), 0);
	const ModNote* ch[4] = {song->patterns[0].channel[0], song->patterns[0].channel[1], song->patterns[0].channel[2],
	                        song->patterns[0].channel[3]};
	EXPECT_EQ(ch[0][0].note, 49);
	EXPECT_EQ(ch[0][0].period, 428);
	EXPECT_EQ(ch[0][0].instrument, 18);
	EXPECT_EQ(ch[1][0].note, 37);
	EXPECT_EQ(ch[1][0].instrument, 3);
	EXPECT_EQ(ch[1][0].effect, 13);
	EXPECT_EQ(ch[1][0].parameter, 21);
	EXPECT_EQ(ch[2][0].note, -1);
	EXPECT_EQ(ch[2][0].effect, 12);
	EXPECT_EQ(ch[2][0].parameter, 0x40); // only the pattern break is decimal
	EXPECT_EQ(ch[3][0].note, 49);        // within 2 of 428
	EXPECT_EQ(ch[0][1].note, -1);        // an empty cell
	EXPECT_EQ(song->samples[1].finetune, -1);
	EXPECT_EQ(song->samples[2].finetune, -8);
	EXPECT_EQ(song->samples[3].finetune, 7);
	EXPECT_EQ(song->samples[1].loop_length, 2);
	EXPECT_EQ(song->samples[1].length, 2u);
	ASSERT_NE(song->samples[1].data, nullptr);
	EXPECT_EQ(song->samples[1].data[0], 127 * 256);
	EXPECT_EQ(song->samples[1].data[1], -128 * 256);
	for (int i = 2; i < 12; i++) EXPECT_EQ(song->samples[1].data[i], 0);
	EXPECT_EQ(song->samples[2].data, nullptr);
	EXPECT_EQ(song->samples[3].data[4], -256);
	EXPECT_EQ(song->channels, 4);
}

TEST(ModReader, MatchesLibxmp) {
	PeriodsReady periods;
	// libxmp numbers notes from 1 with its own octave origin, and keeps the pattern break's
	// parameter as its two stored digits.
	const int kXmpNoteOffset = 12;
	const char* forms[] = {"xmp4", "xmp6", "xmp8", "xmp16", "xmp15"};
	for (const char* form : forms) {
		GeneratedMod g = generate(form);
		ASSERT_FALSE(g.bytes.empty());
		SongHolder song;
		ASSERT_TRUE(ReadModSongMem((char*)g.bytes.data(), (int)g.bytes.size(), song.song)) << form;
		struct Context {
			xmp_context ctx = xmp_create_context();
			bool loaded = false;
			~Context() {
				if (loaded) xmp_release_module(ctx);
				xmp_free_context(ctx);
			}
		} holder;
		xmp_context ctx = holder.ctx;
		ASSERT_EQ(xmp_load_module_from_memory(ctx, g.bytes.data(), (long)g.bytes.size()), 0) << form;
		holder.loaded = true;
		xmp_module_info info;
		xmp_get_module_info(ctx, &info);
		const xmp_module* x = info.mod;
		EXPECT_EQ(x->chn, song->channels) << form;
		EXPECT_EQ(x->len, song->song_length) << form;
		EXPECT_EQ(x->pat, song->pattern_count) << form;
		for (int i = 0; i < x->len; i++) EXPECT_EQ(x->xxo[i], song->orders[i]) << form;
		for (int p = 0; p < x->pat && p < song->pattern_count; p++) {
			ASSERT_EQ(x->xxp[p]->rows, song->patterns[p].rows);
			for (int c = 0; c < x->chn; c++) {
				const xmp_track* t = x->xxt[x->xxp[p]->index[c]];
				for (int r = 0; r < t->rows; r++) {
					const xmp_event& e = t->event[r];
					const ModNote& n = song->patterns[p].channel[c][r];
					const std::string where =
					    std::string(form) + " " + std::to_string(p) + "/" + std::to_string(r) + "/" + std::to_string(c);
					ASSERT_EQ(e.note, n.note < 0 ? 0 : n.note + kXmpNoteOffset) << where;
					ASSERT_EQ(e.ins, n.instrument) << where;
					ASSERT_EQ(e.fxt, n.effect) << where;
					ASSERT_EQ(e.fxt == 0x0D ? (e.fxp >> 4) * 10 + (e.fxp & 15) : e.fxp, n.parameter) << where;
				}
			}
		}
		const int nsamples = g.expect.song[2];
		ASSERT_GE(x->smp, nsamples) << form;
		for (int i = 1; i <= nsamples; i++) {
			const xmp_sample& xs = x->xxs[i - 1];
			const Sample& s = song->samples[i];
			ASSERT_EQ(xs.len, (int)s.length) << form << " sample " << i;
			if (xs.flg & XMP_SAMPLE_LOOP) {
				EXPECT_EQ(xs.lps, s.loop_start) << form << " sample " << i;
				EXPECT_EQ(xs.lpe, s.loop_start + s.loop_length) << form << " sample " << i;
			} else {
				EXPECT_LE(s.loop_length, 2) << form << " sample " << i;
			}
			// libxmp rewrites what lies past a loop's end for its own interpolation.
			const int kept = (xs.flg & XMP_SAMPLE_LOOP) ? xs.lpe : xs.len;
			for (int k = 0; k < kept; k++) ASSERT_EQ(s.data[k], (signed char)xs.data[k] * 256) << form << " " << i;
		}
	}
}

TEST(ModReader, ShortOrMissingInputFailsAndLeavesTheSongEmpty) {
	PeriodsReady periods;
	Bytes b = smallMod();
	for (size_t n = 0; n < b.size(); n++) {
		SongHolder song;
		ASSERT_FALSE(ReadModSongMem((char*)b.data(), (int)n, song.song)) << n;
		ASSERT_EQ(song->patterns, nullptr) << n;
		ASSERT_EQ(song->pattern_count, 0) << n;
		ASSERT_EQ(song->samples[1].data, nullptr) << n;
		ASSERT_EQ(song->channels, 0) << n;
	}
	GeneratedMod g = generate("cut");
	ASSERT_FALSE(g.bytes.empty());
	for (size_t n = 0; n < g.bytes.size(); n += g.bytes.size() / 300 + 1) {
		SongHolder song;
		ASSERT_FALSE(ReadModSongMem((char*)g.bytes.data(), (int)n, song.song)) << n;
		ASSERT_EQ(song->patterns, nullptr);
	}
	TempFile cut("cut.mod");
	writeFile(cut.path, g.bytes.data(), g.bytes.size() - 1);
	SongHolder song;
	EXPECT_FALSE(ReadModSong(cut.c_str(), song.song));
	EXPECT_EQ(song->patterns, nullptr);
	EXPECT_FALSE(ReadModSong((char*)"/nonexistent/song.mod", song.song));
	EXPECT_EQ(MODFileType((char*)"/nonexistent/song.mod"), 0);
	EXPECT_FALSE(ReadModSongMem(nullptr, 100, song.song));
}

TEST(ModReader, MutatedImagesReadWithinBounds) {
	PeriodsReady periods;
	GeneratedMod g = generate("mutate");
	ASSERT_FALSE(g.bytes.empty());
	uint32_t state = 12345;
	for (int round = 0; round < 300; round++) {
		Bytes m = g.bytes;
		for (int k = 0; k < 8; k++) {
			state = state * 1664525u + 1013904223u;
			// Header bytes (lengths, song length, orders) most of the time: that is where counts live.
			size_t at = (state >> 8) % (k < 6 ? 1084 : m.size());
			m[at] = (unsigned char)(state >> 24);
		}
		SongHolder song;
		if (ReadModSongMem((char*)m.data(), (int)m.size(), song.song)) {
			ASSERT_GE(song->pattern_count, 1);
			ASSERT_LE(song->pattern_count, 256);
		}
	}
}
