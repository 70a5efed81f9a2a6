// The module player without its thread: tempo and master-volume controls, pannings, list mode, the
// mixer and its recorder, the MOD tick's effects seen through the voice records after each tick,
// offline rendering and hostile songs. Songs come from the Python writer's descriptions.
#include "audio/ModPlayer.h"
#include "audio/ModPlayerLocal.h"
#include "audio/ModSongList.h"
#include "audio/OggPlayer.h"
#include "ModPlayerTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace audio_test;

namespace {

// A looping square wave at 64 values a cycle, the first sample of most songs below.
#define LOOPED "{\"wave\":\"square\",\"length\":64,\"amp\":100,\"loop_start\":0,\"loop_length\":64,\"volume\":64}"

const bool kSongs[] = {
    registerSong("speed0", "{\"form\":\"mod\",\"samples\":[" LOOPED "],\"cells\":[[0,0,0,428,1,15,0]]}"),
    registerSong("vol64", "{\"form\":\"mod\",\"samples\":[" LOOPED "],\"cells\":[[0,0,0,428,1,12,64]]}"),
    // 100 values at about 8,373 a second last 527 frames, less than a tick.
    registerSong("oneshot", "{\"form\":\"mod\",\"samples\":[{\"wave\":\"dc\",\"length\":100,\"amp\":90}],"
                            "\"cells\":[[0,0,0,428,1,0,0],[0,2,0,428,1,0,0]]}"),
    registerSong("patterndelay",
                 "{\"form\":\"mod\",\"samples\":[" LOOPED "],\"cells\":[[0,0,0,428,1,14,226],[0,0,1,0,0,15,2]]}"),
    registerSong("jumpbreak", "{\"form\":\"mod\",\"orders\":[0,1,2],\"samples\":[" LOOPED "],"
                              "\"cells\":[[0,0,0,0,0,11,2],[0,0,1,0,0,13,5],[0,0,2,0,0,15,1]]}"),
    registerSong("patternloop", "{\"form\":\"mod\",\"samples\":[" LOOPED
                                "],\"cells\":[[0,0,0,0,0,14,96],[0,2,0,0,0,14,98],[0,0,1,0,0,15,1]]}"),
    registerSong("portaup", "{\"form\":\"mod\",\"samples\":[" LOOPED "],\"cells\":[[0,0,0,428,1,0,0],[0,0,1,0,0,15,31],"
                            "[0,1,0,0,0,1,255],[0,2,0,0,0,1,255]]}"),
    registerSong("portadown",
                 "{\"form\":\"mod\",\"samples\":[" LOOPED "],\"cells\":[[0,0,0,428,1,0,0],[0,0,1,0,0,15,31],"
                 "[0,1,0,0,0,2,255],[0,2,0,0,0,2,255]]}"),
    registerSong("toneporta", "{\"form\":\"mod\",\"samples\":[" LOOPED "],\"cells\":[[0,0,0,214,1,0,0],"
                              "[0,1,0,428,0,3,4],[0,2,0,0,0,3,0],[0,3,0,0,0,3,0],[0,4,0,0,0,3,0],[0,5,0,0,0,3,0],"
                              "[0,6,0,0,0,3,0],[0,7,0,0,0,3,0],[0,8,0,0,0,3,0],[0,9,0,0,0,3,0],[0,10,0,0,0,3,0],"
                              "[0,11,0,0,0,3,0],[0,12,0,0,0,3,0],[0,13,0,0,0,3,0]]}"),
    registerSong("vibrato", "{\"form\":\"mod\",\"samples\":[" LOOPED "],\"cells\":[[0,0,0,428,1,0,0],"
                            "[0,1,0,0,0,4,72],[0,2,0,0,0,4,0],[0,3,0,0,0,4,0]]}"),
    // 64 rows at speed 1 and tempo 107 (LEN_TICK 1,030), then a second pattern.
    registerSong("offline", "{\"form\":\"mod\",\"orders\":[0,1],\"samples\":[" LOOPED "],"
                            "\"cells\":[[0,0,0,428,1,15,1],[0,0,1,0,0,15,107],[1,0,0,320,1,0,0]]}"),
    // Songs of one tick each (speed 1, a break to the next order), for list mode.
    registerSong("list0",
                 "{\"form\":\"mod\",\"samples\":[" LOOPED "],\"cells\":[[0,0,0,428,1,15,1],[0,0,1,0,0,13,0]]}"),
    registerSong("list1",
                 "{\"form\":\"mod\",\"samples\":[" LOOPED "],\"cells\":[[0,0,0,320,1,15,1],[0,0,1,0,0,13,0]]}"),
    registerSong("list2",
                 "{\"form\":\"mod\",\"samples\":[" LOOPED "],\"cells\":[[0,0,0,214,1,15,1],[0,0,1,0,0,13,0]]}"),
    // Faults from the file, one at a time: an arpeggio past the last note, a loop that starts at the
    // sample's end, a jump past the song.
    registerSong("arp_high",
                 "{\"form\":\"mod\",\"samples\":[" LOOPED "],\"cells\":[[0,0,0,15,1,0,255],[0,1,0,0,0,0,255]]}"),
    registerSong("loop_at_end", "{\"form\":\"mod\",\"samples\":[{\"wave\":\"dc\",\"length\":64,\"amp\":90,"
                                "\"loop_start\":64,\"loop_length\":10}],\"cells\":[[0,0,0,428,1,0,0]]}"),
    registerSong("jump_past", "{\"form\":\"mod\",\"orders\":[0,1],\"samples\":[" LOOPED "],"
                              "\"cells\":[[0,0,0,0,0,11,5],[0,0,1,0,0,15,1]]}"),
    // An XM whose second order entry names no pattern: 64 empty rows follow the first pattern's 16.
    registerSong("xm_missing",
                 "{\"form\":\"xm\",\"speed\":1,\"orders\":[0,7],\"patterns\":[{\"rows\":16}],"
                 "\"instruments\":[{\"samples\":[{\"wave\":\"dc\",\"length\":64,\"amp\":90,\"loop_type\":1,"
                 "\"loop_start\":0,\"loop_length\":64}]}],\"cells\":[[0,0,0,49,1,0,0,0]]}"),
    // Faults from the file: an arpeggio past the last note, a loop past the data, a sample offset past
    // the data, a jump past the song, speed 0, a pattern loop onto itself and pattern delays.
    registerSong("hostile_mod",
                 "{\"form\":\"mod\",\"orders\":[0,1],\"samples\":[{\"wave\":\"saw\",\"length\":64,\"amp\":120,"
                 "\"loop_start\":60,\"loop_length\":200},{\"wave\":\"sine\",\"length\":10,\"amp\":120}],"
                 "\"cells\":[[0,0,0,15,1,0,255],[0,0,1,15,2,9,255],[0,0,2,0,0,15,0],[0,1,0,113,1,14,111],"
                 "[0,2,1,856,2,14,239],[0,3,0,0,0,11,127],[1,0,0,15,1,0,255],[1,1,3,0,0,14,111]]}"),
    // Sixteen voices at the slowest tempo (ticks of 3,445 frames): a render that reaches furthest into the
    // voice buffers the offline render keeps.
    registerSong("wide_slow", "{\"form\":\"mod\",\"channels\":16,\"samples\":[" LOOPED "],"
                              "\"cells\":[[0,0,0,428,1,15,32],[0,0,7,320,1,0,0],[0,0,15,214,1,0,0],"
                              "[0,5,15,0,0,12,0],[0,9,3,856,1,4,72]]}"),
};

std::vector<int> sineTable() {
	return {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
	        255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
}

// A song record of channels channels and nothing else, played with the voice buffers allocated.
struct BareMixer {
	SongHolder song;
	explicit BareMixer(int channels) {
		song->channels = channels;
		for (short*& b : ptrVoices) b = (short*)calloc(MOD_VOICE_BYTES, 1);
		SONG = song.song;
		plusieurs_mod = 0;
		PrecalcSaturation();
	}
	~BareMixer() {
		for (short*& b : ptrVoices) {
			free(b);
			b = nullptr;
		}
		SONG = nullptr;
	}
};

} // namespace

TEST(ModPlayer, TempoGivesTheTickLength) {
	struct Case {
		int bpm, len;
		float freq;
	} cases[] = {{125, 882, 50.0f}, {32, 3445, 12.8f}, {255, 432, 102.0f}, {107, 1030, 42.8f},
	             {0, 3445, 12.8f},  {-5, 3445, 12.8f}, {256, 432, 102.0f}, {65535, 432, 102.0f}};
	for (const Case& c : cases) {
		SetModTempo(c.bpm);
		EXPECT_EQ(LEN_TICK, c.len) << c.bpm;
		EXPECT_FLOAT_EQ(frequencegenerale, c.freq) << c.bpm;
	}
	SetModTempo(125);
}

TEST(ModPlayer, MasterVolumeFadesAndCap) {
	MASTERVOLUMEMAX = 1.0f;
	MASTERVOLUME = 1.0f;
	SetVolumeIncrement(0.1f);
	SetPlayerVolume(1);
	float expect = 1.0f;
	for (int tick = 1; tick <= 9; tick++) {
		ApplyMasterVolume();
		expect -= 0.1f;
		EXPECT_FLOAT_EQ(MASTERVOLUME, expect) << tick;
		EXPECT_EQ(VOLUMEOP.load(), 1) << tick;
	}
	ApplyMasterVolume();
	EXPECT_EQ(MASTERVOLUME, 0.0f);
	EXPECT_EQ(VOLUMEOP.load(), -1);

	// A fade in capped half way stops there.
	SetPlayerVolume(2);
	for (int tick = 0; tick < 3; tick++) ApplyMasterVolume();
	SetPlayerVolumeAt(0.5f);
	for (int tick = 0; tick < 10; tick++) {
		ApplyMasterVolume();
		EXPECT_LE(MASTERVOLUME, 0.5f);
	}
	EXPECT_EQ(VOLUMEOP.load(), 5);
	SetPlayerVolume(4);
	ApplyMasterVolume();
	EXPECT_EQ(MASTERVOLUME, 0.5f); // "full" is held to the cap
	MASTERVOLUMEMAX = 1.0f;
	SetPlayerVolume(4);
	ApplyMasterVolume();
	EXPECT_EQ(MASTERVOLUME, 1.0f);
	SetPlayerVolume(3);
	ApplyMasterVolume();
	EXPECT_EQ(MASTERVOLUME, 0.0f);
	EXPECT_EQ(VOLUMEOP.load(), -1);
	MASTERVOLUME = 1.0f;
}

TEST(ModPlayer, PlayingInitPans) {
	SongHolder mod, s3m;
	mod->channels = 4;
	s3m->s3m = 1;
	s3m->channels = 32;
	for (int c = 0; c < 32; c++) s3m->channel_pan[c] = (float)c / 31.0f;
	PlayingInitSt(mod.song);
	const float pattern[4] = {0.5f, 0.35f, 0.65f, 0.5f};
	for (int c = 0; c < 32; c++) EXPECT_EQ(pan[c], pattern[c % 4]) << c;
	EXPECT_EQ(mod->global_volume, 64);
	EXPECT_EQ(NVoices, 4);
	Voices[3].period = 100;
	Voices[3].volume = 40;
	PlayingInitSt(s3m.song);
	for (int c = 0; c < 32; c++) EXPECT_EQ(pan[c], s3m->channel_pan[c]) << c;
	EXPECT_EQ(Voices[3].period, 0);
	EXPECT_EQ(Voices[3].cut_tick, -1);
	EXPECT_EQ(Voices[3].delay_tick, -1);
	EXPECT_EQ(Voices[3].volume, 40); // other fields keep their values
	EXPECT_EQ(NVoices, 32);
}

TEST(ModPlayer, ListModeRepeatsMovesOnAndSwitches) {
	InitMods();
	std::vector<Bytes> songs = {songBytes("list0"), songBytes("list1"), songBytes("list2")};
	for (Bytes& b : songs) ASSERT_GE(AddMusicMem((char*)b.data(), (int)b.size()), 0);
	for (short*& b : ptrVoices) b = (short*)calloc(MOD_VOICE_BYTES, 1);
	PlayingInit();
	base = pattern = raw = ticks = 0;
	ticks_per_row = 6;
	SETMOD = -1;
	SetPlayerParam(1);
	for (int i = 0; i < 3; i++) {
		ASSERT_NE(MixNext(882), nullptr);
		EXPECT_EQ(Liste_mods_n, 0);
		EXPECT_EQ(SONG, Liste_mods[0]);
	}
	SetPlayerParam(0);
	const int expect[] = {1, 2, 0, 1};
	for (int want : expect) {
		MixNext(882);
		EXPECT_EQ(Liste_mods_n, want);
		EXPECT_EQ(SONG, Liste_mods[want]);
		EXPECT_EQ(new_song, 0);
	}
	// SetMod switches at the end of the next tick, with the voice buffers zeroed.
	SetMod(2);
	base = 0;
	PlayingTick(SONG);
	EXPECT_NE(SONG, Liste_mods[2]);
	ApplySongChange();
	EXPECT_EQ(SONG, Liste_mods[2]);
	EXPECT_EQ(Liste_mods_n, 2);
	EXPECT_EQ(SETMOD.load(), -1);
	EXPECT_EQ(base, 0);
	bool zero = true;
	for (short* b : ptrVoices)
		for (int i = 0; i < 2 * 882; i++) zero = zero && b[i] == 0;
	EXPECT_TRUE(zero);
	for (int i = 0; i < Liste_mods_nm; i++) FreeModSong(Liste_mods[i]);
	Liste_mods_nm = 0;
	plusieurs_mod = 0;
	SONG = nullptr;
	for (short*& b : ptrVoices) {
		free(b);
		b = nullptr;
	}
}

TEST(ModMixer, SumsThroughTheClampingTable) {
	PrecalcSaturation();
	ASSERT_NE(Saturation, nullptr);
	const short* sat = Saturation + 65536;
	EXPECT_EQ(sat[-65536], -32767);
	EXPECT_EQ(sat[-32768], -32767);
	EXPECT_EQ(sat[-32767], -32767);
	EXPECT_EQ(sat[0], 0);
	EXPECT_EQ(sat[32767], 32767);
	EXPECT_EQ(sat[65535], 32767);
	EXPECT_EQ(MixNext(44101), nullptr); // beyond what the voice buffers hold
	struct Case {
		int voices;
		short value;
		short mixed;
	} cases[] = {{2, 32767, 32766}, {4, 32767, 32767}, {1, -1, -1}, {3, -32768, -32767}, {2, -3, -4}, {0, 500, 0}};
	for (const Case& c : cases) {
		BareMixer mixer(c.voices);
		for (int v = 0; v < MOD_VOICES; v++)
			for (int s = 0; s < 2 * 1000; s++) ptrVoices[v][s] = c.value;
		base = 1000; // a tick's frames are already there: no tick runs
		short* out = MixNext(1000);
		ASSERT_NE(out, nullptr);
		EXPECT_EQ(out[0], c.mixed) << c.voices << " x " << c.value;
		EXPECT_EQ(out[1999], c.mixed) << c.voices << " x " << c.value;
		EXPECT_EQ(base, 0);
	}
	// What a voice holds beyond the block moves to its start.
	BareMixer mixer(1);
	for (int s = 0; s < 2 * 1500; s++) ptrVoices[0][s] = (short)s;
	base = 1500;
	MixNext(1000);
	EXPECT_EQ(base, 500);
	EXPECT_EQ(ptrVoices[0][0], 2000);
	EXPECT_EQ(ptrVoices[0][999], 2999);
}

// Every sample of blocks of several lengths (a few samples, and across the mixer's stretches of 2,048)
// against the rule itself: each voice in turn adds its sample halved toward minus infinity, clamped to
// -32,767 to 32,767 after each voice. The values are drawn over the whole 16-bit range, with runs of the
// extremes, so that the clamp is reached from both sides and by the later voices of a sample only.
TEST(ModMixer, EverySampleIsTheClampedSumOfHalvedVoices) {
	const std::pair<int, int> cases[] = {{1, 1}, {3, 7}, {2, 2051}, {32, 4099}};
	unsigned seed = 12345;
	BareMixer mixer(MOD_VOICES);
	for (auto [voices, frames] : cases) {
		mixer.song->channels = voices;
		std::vector<int> expected(2 * (size_t)frames, 0);
		for (int v = 0; v < voices; v++)
			for (int s = 0; s < 2 * frames; s++) {
				seed = seed * 1664525u + 1013904223u;
				const int kind = (int)(seed >> 28);
				const short x = kind < 3 ? (short)32767 : kind < 6 ? (short)-32768 : (short)(seed >> 8);
				ptrVoices[v][s] = x;
				expected[s] = std::clamp(expected[s] + (int)std::floor(x / 2.0), -32767, 32767);
			}
		base = frames;
		const short* out = MixNext((unsigned)frames);
		ASSERT_NE(out, nullptr);
		int wrong = 0, first = -1;
		for (int s = 0; s < 2 * frames; s++)
			if (out[s] != expected[s] && wrong++ == 0) first = s;
		EXPECT_EQ(wrong, 0) << voices << " voices, " << frames << " frames: first at sample " << first << ", "
		                    << (first >= 0 ? out[first] : 0) << " for " << (first >= 0 ? expected[first] : 0);
	}
}

TEST(ModMixer, LevelMeterOnlyWhenAsked) {
	BareMixer mixer(1);
	for (int s = 0; s < 2 * 100; s++) ptrVoices[0][s] = (short)(s % 2 ? -600 : 200);
	GET_EQUALIZER = 0;
	ValueLeft = 7;
	ValueRight = 9;
	base = 100;
	MixNext(100);
	EXPECT_EQ(ValueLeft.load(), 7);
	EXPECT_EQ(ValueRight.load(), 9);
	GET_EQUALIZER = 1;
	for (int s = 0; s < 2 * 100; s++) ptrVoices[0][s] = (short)(s % 2 ? -600 : 200);
	base = 100;
	MixNext(100);
	EXPECT_EQ(ValueLeft.load(), 100);
	EXPECT_EQ(ValueRight.load(), 300);
	GET_EQUALIZER = 0;
}

TEST(ModMixer, RecordingOneSecond) {
	PlayerRig rig(songBytes("vibrato"));
	ASSERT_TRUE(rig.ok);
	TempFile first("first.wav"), wav("record.wav");
	ASSERT_TRUE(SaveToWav(first.c_str()));
	MixNext(4410);
	// A second recording finishes the first one.
	ASSERT_TRUE(SaveToWav(wav.c_str()));
	Bytes one = readFile(first.path);
	ASSERT_EQ(one.size(), 44u + 4410 * 4);
	EXPECT_EQ(one[40] | (one[41] << 8) | (one[42] << 16), 4410 * 4);
	for (int i = 0; i < 10; i++) MixNext(4410);
	CloseSaveToWav();
	CloseSaveToWav(); // nothing open: nothing happens
	Bytes b = readFile(wav.path);
	ASSERT_EQ(b.size(), 176444u);
	auto le32 = [&](size_t at) {
		return (uint32_t)(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24));
	};
	EXPECT_EQ(le32(4), 176436u);
	EXPECT_EQ(le32(40), 176400u);
	EXPECT_EQ(memcmp(b.data(), "RIFF", 4), 0);
	EXPECT_EQ(memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
	EXPECT_EQ(memcmp(b.data() + 36, "data", 4), 0);
	FILE* p = popen(("soxi -D " + wav.path).c_str(), "r");
	ASSERT_NE(p, nullptr) << "soxi is missing";
	double seconds = 0;
	EXPECT_EQ(fscanf(p, "%lf", &seconds), 1);
	pclose(p);
	EXPECT_DOUBLE_EQ(seconds, 1.0);
	// The file holds what was mixed: the last block's samples end the data.
	const short* last = ActualBufferToBeMixed;
	std::vector<int16_t> data = toS16(b, 44);
	EXPECT_EQ(data[data.size() - 2 * 4410], last[0]);
	EXPECT_EQ(data.back(), last[2 * 4410 - 1]);
	EXPECT_FALSE(SaveToWav((char*)"/nonexistent/folder/x.wav"));
}

// [SECTION] MOD tick, through the voice records

TEST(ModTick, SpeedZeroAdvancesARowATick) {
	PlayerRig rig(songBytes("speed0"));
	ASSERT_TRUE(rig.ok);
	for (int t = 1; t <= 5; t++) {
		rig.tick();
		EXPECT_EQ(ticks_per_row, 0);
		EXPECT_EQ(raw, t);
		EXPECT_EQ(ticks, 0);
	}
}

TEST(ModTick, VolumeSixtyFourPlaysAsSixtyThree) {
	PlayerRig rig(songBytes("vol64"));
	ASSERT_TRUE(rig.ok);
	rig.tick();
	EXPECT_EQ(Voices[0].volume, 63);
	// The square of amplitude 100 x 256 at gain 63 / 64, split by the pan of channel 0 (0.5).
	const int v = (int)(100.0f * 256.0f * (63.0f / 64.0f));
	EXPECT_EQ(rig.left(0, 0), (int)((float)v * 0.5f));
	EXPECT_EQ(rig.left(0, 0) + rig.right(0, 0), v);
}

TEST(ModTick, OneShotSampleEndsInsideATick) {
	PlayerRig rig(songBytes("oneshot"));
	ASSERT_TRUE(rig.ok);
	rig.tick();
	const float step = 7159090.5f / (882.0f * (float)Periods[8][49] * 50.0f);
	const int last = (int)(100.0f / step); // the last frame before the position passes the end
	std::vector<int> out = rig.voiceOut(0);
	EXPECT_NE(out[0], 0);
	EXPECT_NE(out[last - 2], 0);
	for (int k = last + 3; k < LEN_TICK; k++) ASSERT_EQ(out[k], 0) << k;
	EXPECT_EQ(Voices[0].period, 0);
	EXPECT_EQ(Voices[0].position, 0.0f);
	for (int t = 1; t < 12; t++) {
		rig.tick();
		EXPECT_TRUE(rig.silent(0)) << t;
	}
	rig.tick(); // row 2 holds a new note, which ends inside its tick again
	EXPECT_FALSE(rig.silent(0));
	EXPECT_EQ(rig.voiceOut(0), out);
}

TEST(ModTick, PatternDelayPlaysTheRowThreeTimes) {
	PlayerRig rig(songBytes("patterndelay"));
	ASSERT_TRUE(rig.ok);
	int onRow0 = 0;
	while (raw == 0 && onRow0 < 100) {
		rig.tick();
		onRow0++;
	}
	EXPECT_EQ(onRow0, 3 * 2); // three plays at speed 2
	EXPECT_EQ(raw, 1);
	EXPECT_EQ(patterndelay, 0);
}

TEST(ModTick, JumpAndBreakOnOneRow) {
	PlayerRig rig(songBytes("jumpbreak"));
	ASSERT_TRUE(rig.ok);
	rig.tick();
	EXPECT_EQ(pattern, 2);
	EXPECT_EQ(raw, 5);
	EXPECT_EQ(new_song, 0);
}

TEST(ModTick, PatternLoopPlaysTheSectionThreeTimes) {
	PlayerRig rig(songBytes("patternloop"));
	ASSERT_TRUE(rig.ok);
	// At speed 1, raw after each tick is the row played plus one: rows 0 and 1 three times, then on.
	const int expect[] = {1, 2, 1, 2, 1, 2, 3, 4};
	for (int want : expect) {
		rig.tick();
		EXPECT_EQ(raw, want);
	}
}

TEST(ModTick, PortamentoStaysWithinTheLimits) {
	struct Case {
		const char* song;
		int limit;
	} cases[] = {{"portaup", 58}, {"portadown", 14919}};
	for (const Case& c : cases) {
		PlayerRig rig(songBytes(c.song));
		ASSERT_TRUE(rig.ok);
		rig.tick();
		EXPECT_EQ(Voices[0].period, Periods[8][49]);
		int last = Voices[0].period;
		for (int t = 1; t < 62; t++) {
			rig.tick();
			const int p = Voices[0].period;
			EXPECT_TRUE(c.limit < last ? (p <= last && p >= c.limit) : (p >= last && p <= c.limit)) << c.song << t;
			EXPECT_EQ(Voices[0].out_period, p);
			last = p;
		}
		EXPECT_EQ(last, c.limit) << c.song;
	}
}

TEST(ModTick, TonePortamentoStopsOnItsTarget) {
	PlayerRig rig(songBytes("toneporta"));
	ASSERT_TRUE(rig.ok);
	for (int t = 0; t < 6; t++) rig.tick();
	const int target = Periods[8][49];
	int last = Voices[0].period;
	EXPECT_EQ(last, Periods[8][61]);
	for (int t = 0; t < 78; t++) {
		rig.tick();
		const int p = Voices[0].period;
		EXPECT_GE(p, last);
		EXPECT_LE(p, target);
		// 2 x 4 a tick after the first of each row
		EXPECT_TRUE(p == last || p == last + 8 || p == target) << t;
		last = p;
	}
	EXPECT_EQ(last, target);
	EXPECT_EQ(Voices[0].porta_target, target);
}

TEST(ModTick, VibratoFollowsTheSineTable) {
	PlayerRig rig(songBytes("vibrato"));
	ASSERT_TRUE(rig.ok);
	for (int t = 0; t < 6; t++) rig.tick();
	const std::vector<int> sine = sineTable();
	const int period = Periods[8][49];
	int position = 0;
	for (int t = 0; t < 18; t++) {
		rig.tick();
		const int p = position & 63;
		const int w = p < 32 ? sine[p] * 8 : -sine[p - 32] * 8;
		EXPECT_EQ(Voices[0].out_period, period + 2 * (w / 256)) << t;
		EXPECT_EQ(Voices[0].period, period);
		position += 4;
	}
}

TEST(ModTick, FaultsFromTheFileStayInBounds) {
	{
		// The arpeggio's notes past the table's last filled entry are its last note: never a period of 0.
		PlayerRig rig(songBytes("arp_high"));
		ASSERT_TRUE(rig.ok);
		for (int t = 0; t < 12; t++) {
			rig.tick();
			EXPECT_GT(Voices[0].period, 0) << t;
			EXPECT_GE(Voices[0].period, Periods[8][107]) << t;
			EXPECT_FALSE(rig.silent(0)) << t;
		}
	}
	{
		// A loop that starts at the sample's end is no loop: the sample plays once and the voice stops.
		PlayerRig rig(songBytes("loop_at_end"));
		ASSERT_TRUE(rig.ok);
		rig.tick();
		EXPECT_EQ(Voices[0].period, 0);
		EXPECT_FALSE(rig.silent(0));
		rig.tick();
		EXPECT_TRUE(rig.silent(0));
	}
	{
		// A jump past the song's two entries starts it again, as its end does.
		PlayerRig rig(songBytes("jump_past"));
		ASSERT_TRUE(rig.ok);
		rig.tick();
		EXPECT_EQ(pattern, 0);
		EXPECT_EQ(raw, 0);
		EXPECT_EQ(new_song, 1);
	}
	{
		PlayerRig rig(songBytes("xm_missing"));
		ASSERT_TRUE(rig.ok);
		int t = 0;
		while (new_song == 0 && t < 1000) {
			rig.tick();
			t++;
		}
		EXPECT_EQ(t, 16 + 64);
	}
}

// [SECTION] Voice rendering

namespace {

using modplayer::Loop;
using modplayer::PlayedSample;

// One voice's tick by the player's rule, frame after frame: i and f of the position, the loop's wrap and
// its next index (forward: from loop_start on, modulo loop_length; ping-pong: there and back), the stop of
// a sample without a loop, v = integer part of (s0 + (s1 - s0) × f) × gain (clamped as a float first when
// the gain is outside 0 to 1), left = integer part of v × pan, right = v - left, then position += step.
struct ReferenceTick {
	std::vector<short> frames; // stereo
	float position = 0.0f;
	bool stopped = false;
};

ReferenceTick referenceTick(const PlayedSample& s, float pos, float step, float gain, float pan, int count) {
	ReferenceTick r;
	r.frames.assign(2 * (size_t)count, 0);
	const int len = s.length, ls = s.loop_start, ll = s.loop_length;
	auto bounce = [&](int at) {
		if (at < ls) return at;
		const int u = (at - ls) % (2 * ll);
		return u < ll ? ls + u : ls + ll - (u % ll);
	};
	for (int k = 0; k < count; k++) {
		int i = (int)pos;
		float s0, s1;
		const float f = pos - (float)i;
		if (s.loop == Loop::Forward) {
			if (i > ls) {
				i = ls + (i - ls) % ll;
				pos = (float)i + f;
			}
			const int j = i + 1 < ls ? i + 1 : ls + (i + 1 - ls) % ll;
			s0 = s.data[i];
			s1 = j < len ? s.data[j] : s0;
		} else if (s.loop == Loop::PingPong) {
			if (i > ls) {
				i = ls + (i - ls) % (2 * ll);
				pos = (float)i + f;
			}
			const int at = std::min(bounce(i), len - 1), next = bounce(i + 1);
			s0 = s.data[at];
			s1 = next < len ? s.data[next] : s0;
		} else {
			if (s.readsPastEnd ? i > len : i >= len) {
				r.position = 0.0f;
				r.stopped = true;
				return r;
			}
			s0 = i < len ? s.data[i] : 0.0f;
			s1 = i + 1 < len ? s.data[i + 1] : s0;
		}
		float x = (s0 + (s1 - s0) * f) * gain;
		if (!(gain >= 0.0f && gain <= 1.0f)) x = std::isnan(x) ? 0.0f : std::clamp(x, -32768.0f, 32767.0f);
		const int v = (int)x, left = (int)((float)v * pan);
		r.frames[2 * k] = (short)left;
		r.frames[2 * k + 1] = (short)(v - left);
		pos += step;
	}
	r.position = pos;
	return r;
}

} // namespace

// RenderVoice against the rule over a table of ticks: each kind of loop, steps below and above one (and ones
// that fall exactly half-way between two float positions, or below half of their spacing), positions at the
// start, below one, past the loop's end, across powers of two and deep into long samples, gains that clamp,
// pans that put values outside 16 bits, ticks shorter than a few frames and as long as the slowest tempo's,
// at an even and an odd frame of the buffer. The frames before and after the tick keep what they held.
TEST(ModVoice, TicksFollowTheRuleFrameByFrame) {
	std::vector<int16_t> data(20000);
	unsigned seed = 99;
	for (int16_t& x : data) {
		seed = seed * 1664525u + 1013904223u;
		x = (int16_t)(seed >> 16);
	}
	struct Case {
		const char* what;
		Loop loop;
		int length, loopStart, loopLength;
		bool readsPastEnd;
		float position, step, gain, pan;
		int ticks;
	} cases[] = {
	    {"MOD-like loop", Loop::Forward, 300, 0, 300, true, 0.0f, 0.19f, 63.0f / 64.0f, 0.25f, 882},
	    {"short inner loop", Loop::Forward, 1000, 100, 37, false, 0.0f, 1.37f, 0.5f, 0.75f, 3445},
	    {"loop of one value", Loop::Forward, 50, 20, 1, false, 18.5f, 0.3f, 1.0f, 0.5f, 300},
	    {"past the loop's end", Loop::Forward, 5000, 200, 300, false, 4990.25f, 0.77f, 0.9f, 0.6f, 882},
	    {"half-way steps", Loop::Forward, 20000, 0, 20000, false, 3000.0f, 3.0f / 8192.0f, 1.0f, 0.5f, 882},
	    {"steps below half a spacing", Loop::Forward, 20000, 0, 20000, false, 3000.0f, 1.0f / 16384.0f, 0.7f, 0.5f,
	     500},
	    {"across powers of two", Loop::Forward, 20000, 0, 20000, false, 255.9f, 0.01f, 0.8f, 0.4f, 3445},
	    {"deep in a long sample", Loop::Forward, 20000, 16000, 3999, false, 16383.7f, 0.123f, 0.6f, 0.3f, 3445},
	    {"steps longer than binades", Loop::Forward, 20000, 0, 20000, false, 0.0f, 41.3f, 0.6f, 0.3f, 400},
	    {"MOD one-shot to its tail", Loop::None, 64, 0, 0, true, 0.0f, 0.7f, 0.5f, 0.5f, 882},
	    {"one-shot stops early", Loop::None, 64, 0, 0, false, 10.25f, 3.9f, 1.0f, 0.1f, 882},
	    {"one-shot held", Loop::None, 20000, 0, 0, false, 100.0f, 0.5f, 0.45f, 0.9f, 3445},
	    {"ping-pong", Loop::PingPong, 500, 100, 200, false, 0.0f, 2.3f, 0.7f, 0.5f, 882},
	    {"gain that clamps", Loop::Forward, 400, 0, 400, false, 10.0f, 0.31f, 1.7f, 0.5f, 882},
	    {"negative gain", Loop::Forward, 400, 0, 400, false, 10.0f, 0.31f, -0.5f, 0.5f, 200},
	    {"pans past the sides", Loop::Forward, 400, 0, 400, false, 1.0f, 0.51f, 1.0f, 1.7f, 200},
	    {"pan below the left", Loop::Forward, 400, 0, 400, false, 1.0f, 0.51f, 1.0f, -0.6f, 200},
	    {"ticks of one frame", Loop::Forward, 400, 0, 400, false, 7.5f, 0.25f, 1.0f, 0.5f, 1},
	    {"ticks of five frames", Loop::None, 400, 0, 0, false, 7.5f, 0.25f, 1.0f, 0.5f, 5},
	};
	// the voice rendered here is the only one that needs a buffer
	std::vector<short> buffer(MOD_VOICE_BYTES / sizeof(short));
	ptrVoices[3] = buffer.data();
	const int savedTick = LEN_TICK, savedBase = base;
	for (const Case& c : cases)
		for (int at : {0, 5}) {
			PlayedSample s;
			s.data = data.data();
			s.length = c.length;
			s.loop_start = c.loopStart;
			s.loop_length = c.loopLength;
			s.loop = c.loop;
			s.readsPastEnd = c.readsPastEnd;
			for (int i = 0; i < 2 * (at + c.ticks + 16); i++) ptrVoices[3][i] = (short)(0x5a5a + i);
			LEN_TICK = c.ticks;
			base = at;
			Voices[3].position = c.position;
			Voices[3].period = 400;
			modplayer::RenderVoice(3, s, c.step, c.gain, c.pan);
			const ReferenceTick want = referenceTick(s, c.position, c.step, c.gain, c.pan, c.ticks);
			int wrong = 0, first = -1;
			for (int i = 0; i < 2 * c.ticks; i++)
				if (ptrVoices[3][2 * at + i] != want.frames[i] && wrong++ == 0) first = i;
			EXPECT_EQ(wrong, 0) << c.what << " at frame " << at << ": first at sample " << first << ", "
			                    << (first >= 0 ? ptrVoices[3][2 * at + first] : 0) << " for "
			                    << (first >= 0 ? want.frames[first] : 0);
			EXPECT_EQ(Voices[3].position, want.position) << c.what;
			EXPECT_EQ(Voices[3].period, want.stopped ? 0 : 400) << c.what;
			bool kept = true;
			for (int i = 0; i < 2 * at; i++) kept = kept && ptrVoices[3][i] == (short)(0x5a5a + i);
			for (int i = 2 * (at + c.ticks); i < 2 * (at + c.ticks + 16); i++)
				kept = kept && ptrVoices[3][i] == (short)(0x5a5a + i);
			EXPECT_TRUE(kept) << c.what << ": frames outside the tick changed";
		}
	LEN_TICK = savedTick;
	base = savedBase;
	Voices[3] = ModVoice();
	ptrVoices[3] = nullptr;
}

// [SECTION] Offline rendering

TEST(ModOffline, FirstPatternOrWholeSecondsAndTheStateStays) {
	Bytes song = songBytes("offline");
	ASSERT_FALSE(song.empty());
	// A player state to come back to: a song, a position, a tempo, voices and a mix block.
	PlayerRig rig(songBytes("vibrato"));
	ASSERT_TRUE(rig.ok);
	for (int t = 0; t < 9; t++) rig.tick();
	base = 123;
	for (int i = 0; i < 2 * MOD_MIX_FRAMES; i++) ActualBufferToBeMixed[i] = (short)(i * 7);
	std::vector<short> buffer0(ptrVoices[0], ptrVoices[0] + MOD_VOICE_FRAMES * 2);
	std::vector<unsigned char> voices((unsigned char*)Voices, (unsigned char*)Voices + sizeof Voices);
	std::vector<short> mix(ActualBufferToBeMixed, ActualBufferToBeMixed + 2 * MOD_MIX_FRAMES);
	short* pointers[MOD_VOICES];
	memcpy(pointers, ptrVoices, sizeof pointers);
	const int p0 = pattern, r0 = raw, t0 = ticks, len0 = LEN_TICK, speed0 = ticks_per_row;
	const float f0 = frequencegenerale;
	Mod* song0 = SONG;

	std::vector<short> out(3 * 44100 * 2, 0x5555);
	EXPECT_EQ(GenerateSoundFromBuffer((char*)song.data(), (int)song.size(), 0, out.data(), 3, 0), 64 * 1030);
	EXPECT_EQ(out[2 * 64 * 1030], 0x5555); // nothing past what it returned
	bool sound = false;
	for (int i = 0; i < 2 * 1030; i++) sound = sound || out[i] != 0;
	EXPECT_TRUE(sound);
	EXPECT_EQ(GenerateSoundFromBuffer((char*)song.data(), (int)song.size(), 0, out.data(), 1, 0), 44100);
	EXPECT_EQ(GenerateSoundFromBuffer((char*)song.data(), (int)song.size(), 0, out.data(), 2, 1), 2 * 44100);
	// Starting at the second order entry: the pattern ends after 64 rows of 6 ticks at the default 882.
	std::vector<short> longer(8 * 44100 * 2);
	EXPECT_EQ(GenerateSoundFromBuffer((char*)song.data(), (int)song.size(), 1, longer.data(), 8, 0), 64 * 6 * 882);
	const char junk[] = "nothing a reader takes";
	EXPECT_EQ(GenerateSoundFromBuffer((char*)junk, 3, 0, out.data(), 1, 1), 0);

	EXPECT_EQ(pattern, p0);
	EXPECT_EQ(raw, r0);
	EXPECT_EQ(ticks, t0);
	EXPECT_EQ(LEN_TICK, len0);
	EXPECT_EQ(ticks_per_row, speed0);
	EXPECT_EQ(frequencegenerale, f0);
	EXPECT_EQ(base, 123);
	EXPECT_EQ(SONG, song0);
	EXPECT_EQ(memcmp(pointers, ptrVoices, sizeof pointers), 0);
	EXPECT_EQ(memcmp(voices.data(), Voices, sizeof Voices), 0);
	EXPECT_EQ(memcmp(buffer0.data(), ptrVoices[0], buffer0.size() * 2), 0);
	EXPECT_EQ(memcmp(mix.data(), ActualBufferToBeMixed, mix.size() * 2), 0);
}

std::vector<int> observedPeriods;

TEST(ModOffline, WholeRenderEqualsTheMixerOnTheSameSong) {
	Bytes song = songBytes("offline");
	std::vector<short> out(44100 * 2);
	// The tick hook sees the voices of every tick the offline render runs: 43 ticks of 1,030 frames
	// fill the first second.
	ModTickObserver = [](const Mod* s) {
		EXPECT_EQ(s->xm + s->s3m, 0);
		observedPeriods.push_back(Voices[0].period);
	};
	ASSERT_EQ(GenerateSoundFromBuffer((char*)song.data(), (int)song.size(), 0, out.data(), 1, 1), 44100);
	ModTickObserver = nullptr;
	ASSERT_EQ(observedPeriods.size(), 43u);
	EXPECT_EQ(observedPeriods[0], Periods[8][49]);
	PlayerRig rig(song);
	ASSERT_TRUE(rig.ok);
	for (int at = 0; at < 44100; at += 4410) {
		const short* block = MixNext(4410);
		ASSERT_NE(block, nullptr);
		ASSERT_EQ(memcmp(block, out.data() + 2 * at, 4410 * 4), 0) << at;
	}
}

// The render keeps its voice buffers from one render to the next: each render starts them as fresh
// zero-filled ones would be, whatever the renders before it left, and leaves them all zero.
TEST(ModOffline, RendersDoNotSeeTheOnesBefore) {
	struct Case {
		const char* name;
		int seconds, whole;
	} cases[] = {{"vibrato", 2, 1}, {"wide_slow", 3, 1}, {"offline", 3, 0}, {"hostile_mod", 2, 1}, {"oneshot", 1, 1}};
	std::vector<std::vector<short>> first;
	for (int pass = 0; pass < 2; pass++) {
		for (size_t i = 0; i < std::size(cases); i++) {
			const Case& c = cases[i];
			Bytes song = songBytes(c.name);
			ASSERT_FALSE(song.empty()) << c.name;
			std::vector<short> out((size_t)c.seconds * 44100 * 2, 0x1357);
			const int n =
			    GenerateSoundFromBuffer((char*)song.data(), (int)song.size(), 0, out.data(), c.seconds, c.whole);
			EXPECT_GT(n, 0) << c.name;
			EXPECT_TRUE(RenderVoicesClear()) << c.name;
			if (pass == 0)
				first.push_back(out);
			else
				EXPECT_TRUE(out == first[i]) << c.name << " after the other songs";
		}
	}
	// The slow wide song, against the mixer on fresh zero-filled voice buffers.
	Bytes song = songBytes("wide_slow");
	PlayerRig rig(song);
	ASSERT_TRUE(rig.ok);
	for (int at = 0; at < 3 * 44100; at += 4410) {
		const short* block = MixNext(4410);
		ASSERT_NE(block, nullptr);
		ASSERT_EQ(memcmp(block, first[1].data() + 2 * at, 4410 * 4), 0) << at;
	}
}

TEST(ModOffline, HostileSongsRenderInBounds) {
	for (const char* name : {"hostile_mod"}) {
		Bytes song = songBytes(name);
		ASSERT_FALSE(song.empty());
		std::vector<short> out(2 * 44100 * 2);
		EXPECT_EQ(GenerateSoundFromBuffer((char*)song.data(), (int)song.size(), 0, out.data(), 2, 1), 2 * 44100)
		    << name;
		// Start positions outside the song wrap to its start.
		EXPECT_EQ(GenerateSoundFromBuffer((char*)song.data(), (int)song.size(), 5000, out.data(), 1, 1), 44100);
	}
}
