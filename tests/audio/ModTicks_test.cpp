// The XM and S3M ticks through the voice records and voice buffers after each tick, the envelope
// functions as a table, cnveff, and hostile songs of both kinds rendered offline.
#include "audio/ModPlayer.h"
#include "ModPlayerTestUtil.h"

#include <gtest/gtest.h>

using namespace audio_test;

namespace {

// A looping constant of 100 (25,600 once widened), so that a voice's level reads straight off its output.
#define DC "{\"wave\":\"dc\",\"length\":64,\"amp\":100,\"loop_type\":1,\"loop_start\":0,\"loop_length\":64}"
// The text given as extra is pasted right after the samples array, so it must begin with a comma,
// or be "" for an instrument with nothing added.
#define XM_DC(extra) "{\"samples\":[" DC "]" extra "}"
// The # turns p into text, so the argument must be a plain number: the name of a variable would
// land in the song as letters.
#define XM_PAN(p)                                                                                                      \
	"{\"samples\":[{\"wave\":\"dc\",\"length\":64,\"amp\":100,\"loop_type\":1,\"loop_start\":0,\"loop_length\":64,"    \
	"\"panning\":" #p "}]}"
#define S3M_DC "{\"wave\":\"dc\",\"length\":64,\"amp\":100,\"loop\":[0,64]}"

// The registrations run as this array is initialised, before a test body asks for a song by name;
// the array only gives the calls a place to stand. An XM cell reads pattern, row, channel, note,
// instrument, volume byte, effect, parameter. An S3M cell has the same order, with note 255 for no
// note and volume -1 for none.
const bool kSongs[] = {
    registerSong("xm_keyoff",
                 "{\"form\":\"xm\",\"instruments\":[" XM_DC("") "],\"cells\":[[0,0,0,49,1,0,0,0],[0,1,0,97,0,0,0,0]]}"),
    registerSong("xm_env20", "{\"form\":\"xm\",\"speed\":1,\"instruments\":[" XM_DC(
                                 ",\"venv\":[[0,64],[10,32],[20,48]],\"vtype\":1") "],"
                                                                                   "\"cells\":[[0,0,0,49,1,0,0,0]]}"),
    registerSong("xm_sustain",
                 "{\"form\":\"xm\",\"speed\":1,\"instruments\":[" XM_DC(
                     ",\"venv\":[[0,64],[5,16],[30,64]],\"vtype\":3,\"vsus\":1") "],"
                                                                                 "\"cells\":[[0,0,0,49,1,0,0,0]]}"),
    registerSong("xm_fadeout", "{\"form\":\"xm\",\"speed\":1,\"instruments\":[" XM_DC(
                                   ",\"fadeout\":4096") "],"
                                                        "\"cells\":[[0,0,0,49,1,0,0,0]]}"),
    registerSong("xm_volcol", "{\"form\":\"xm\",\"instruments\":[" XM_DC("") "],\"cells\":[[0,0,0,49,1,80,0,0]]}"),
    // Values 0, 10, 20, ... with a ping-pong loop of 4 from 10; note 78 has period 640, close to a
    // step of one value a frame.
    registerSong("xm_pingpong",
                 "{\"form\":\"xm\",\"instruments\":[{\"samples\":[{\"data\":[0,8,16,24,32,40,48,56,64,72,80,"
                 "88,96,104,112,120],\"loop_type\":2,\"loop_start\":10,\"loop_length\":4}]}],"
                 "\"cells\":[[0,0,0,78,1,0,0,0]]}"),
    registerSong("xm_portaup", "{\"form\":\"xm\",\"speed\":31,\"instruments\":[" XM_DC(
                                   "") "],\"cells\":[[0,0,0,49,1,0,0,0],"
                                       "[0,1,0,0,0,0,1,255],[0,2,0,0,0,0,1,255]]}"),
    registerSong("xm_portadown", "{\"form\":\"xm\",\"speed\":31,\"instruments\":[" XM_DC(
                                     "") "],\"cells\":[[0,0,0,49,1,0,0,0],"
                                         "[0,1,0,0,0,0,2,255],[0,2,0,0,0,0,2,255],[0,3,0,0,0,0,2,255]]}"),
    registerSong("xm_vibrato", "{\"form\":\"xm\",\"instruments\":[" XM_DC("") "],\"cells\":[[0,0,0,49,1,0,4,117],"
                                                                              "[0,1,0,0,0,0,4,0],[0,2,0,0,0,0,4,0]]}"),
    registerSong("xm_global",
                 "{\"form\":\"xm\",\"speed\":16,\"instruments\":[" XM_DC(
                     "") "],\"cells\":[[0,0,0,49,1,0,16,200],"
                         "[0,1,0,0,0,0,17,15],[0,2,0,0,0,0,17,0],[0,3,0,0,0,0,17,0],[0,4,0,0,0,0,17,0],"
                         "[0,5,0,0,0,0,17,240],[0,6,0,0,0,0,17,0],[0,7,0,0,0,0,17,0],[0,8,0,0,0,0,17,0]]}"),
    registerSong("xm_pans",
                 "{\"form\":\"xm\",\"channels\":5,\"instruments\":[" XM_PAN(0) "," XM_PAN(64) "," XM_PAN(
                     128) "," XM_PAN(200) "," XM_PAN(255) "],\"cells\":[[0,0,0,49,1,0,0,0],[0,0,1,49,2,0,0,0],"
                                                          "[0,0,2,49,3,0,0,0],[0,0,3,49,4,0,0,0],[0,0,4,49,5,0,0,0]]}"),
    // S3M: letters are numbered from A = 1.
    registerSong("s3m_orders",
                 "{\"form\":\"s3m\",\"orders\":[0,254,1],\"patterns\":2,\"speed\":1,\"samples\":[" S3M_DC "],"
                 "\"cells\":[[0,0,0,64,1,-1,0,0],[1,0,0,69,1,-1,0,0]]}"),
    registerSong("s3m_noteoff",
                 "{\"form\":\"s3m\",\"samples\":[" S3M_DC "],\"cells\":[[0,0,0,64,1,-1,0,0],[0,1,0,254,0,-1,0,0]]}"),
    registerSong("s3m_extrafine",
                 "{\"form\":\"s3m\",\"speed\":6,\"samples\":[" S3M_DC "],\"cells\":[[0,0,0,64,1,-1,0,0],"
                 "[0,1,0,255,0,-1,6,228]]}"),
    registerSong("s3m_slides", "{\"form\":\"s3m\",\"speed\":4,\"samples\":[" S3M_DC "],\"cells\":[[0,0,0,64,1,-1,0,0],"
                               "[0,1,0,255,0,-1,4,2],[0,2,0,255,0,-1,4,0],[0,3,0,255,0,-1,4,15]]}"),
    registerSong("s3m_break255", "{\"form\":\"s3m\",\"orders\":[0,255],\"speed\":1,\"samples\":[" S3M_DC "],"
                                 "\"cells\":[[0,0,0,64,1,-1,3,0]]}"),
    registerSong("s3m_plain",
                 "{\"form\":\"s3m\",\"samples\":[" S3M_DC "],\"cells\":[[0,0,0,64,1,-1,0,0],[0,1,0,255,0,-1,0,0]]}"),
    registerSong("s3m_ignored",
                 "{\"form\":\"s3m\",\"samples\":[" S3M_DC "],\"cells\":[[0,0,0,64,1,-1,0,0],[0,1,0,255,0,-1,9,51],"
                 "[0,2,0,255,0,-1,13,51],[0,3,0,255,0,-1,14,51],[0,4,0,255,0,-1,16,51],[0,5,0,255,0,-1,17,51],"
                 "[0,6,0,255,0,-1,18,51],[0,7,0,255,0,-1,21,51]]}"),
    // Hostile: note bytes past 97, map entries past the samples, relative note -128 with an arpeggio,
    // 200 envelope points, loops with end = start, zero-length loops, tempo 0, orders naming no pattern.
    registerSong(
        "xm_hostile",
        "{\"form\":\"xm\",\"channels\":6,\"bpm\":0,\"speed\":0,\"orders\":[0,9,0],\"instruments\":["
        "{\"samples\":[{\"wave\":\"saw\",\"length\":40,\"amp\":120,\"loop_type\":2,\"loop_start\":39,"
        "\"loop_length\":0,\"relative_note\":-128}],\"map\":[7,0,3,1,0,9],\"venv\":[[0,64],[5,5],[5,60],[9,0]],"
        "\"vpoints\":200,\"vtype\":7,\"vsus\":100,\"vls\":3,\"vle\":3,\"penv\":[[0,0],[0,64]],"
        "\"ppoints\":200,\"ptype\":7,\"pls\":1,\"ple\":1,\"fadeout\":65535},"
        "{\"samples\":[{\"wave\":\"sine\",\"length\":30,\"amp\":120,\"loop_type\":1,\"loop_start\":25,"
        "\"loop_length\":60,\"bits16\":true}],\"venv\":[[0,300],[4,-200]],\"vtype\":1,\"ptype\":8}],"
        "\"cells\":[[0,0,0,1,1,0,0,255],[0,0,1,98,1,0,0,0],[0,0,2,255,2,0,0,0],[0,0,3,3,1,0,0,240],"
        "[0,0,4,96,2,255,4,255],[0,0,5,6,1,0,9,255],[0,1,0,97,1,0,3,255],[0,1,2,130,9,0,0,0],"
        "[0,2,3,12,2,0,14,111],[0,3,4,200,1,0,15,0],[0,4,0,50,2,0,16,255],[0,4,1,0,0,0,17,255]]}"),
    registerSong("s3m_hostile",
                 "{\"form\":\"s3m\",\"speed\":0,\"tempo\":0,\"orders\":[7,0,254,3],\"patterns\":1,\"samples\":["
                 "{\"wave\":\"saw\",\"length\":50,\"amp\":100,\"loop\":[49,200],\"c2spd\":1000},"
                 "{\"wave\":\"sine\",\"length\":20,\"amp\":100,\"c2spd\":60000}],"
                 "\"cells\":[[0,0,0,0,1,-1,10,255],[0,0,1,153,2,-1,10,240],[0,0,2,1,1,-1,5,255],"
                 "[0,1,0,2,2,-1,15,255],[0,2,1,150,1,-1,19,208],[0,3,2,8,1,-1,2,255],[0,4,3,64,2,-1,19,111]]}"),
};

// Adding both sides cancels the panning, since the pan law splits a voice into shares that add up
// to its whole level. One frame from the middle can speak for the tick because the sample is a
// constant.
double levelOf(const PlayerRig& rig, int c) {
	return (double)rig.left(c, LEN_TICK / 2) + rig.right(c, LEN_TICK / 2);
}

// The output of a constant of 25,600 at gain g: what every frame of the tick holds.
int dcAt(float gain) {
	// The cast drops the fraction, and the tests compare for equality. Full volume, 63/64, gives
	// exactly 25,200; with a global volume of 49 on top, 19,293.75 becomes 19,293.
	return (int)(25600.0f * gain);
}

// Half a wave in 32 steps. The other half is the same values negated, which the vibrato test does
// itself for positions 32 to 63.
std::vector<int> sineTable() {
	return {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
	        255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
}

} // namespace

// [SECTION] XM tick

TEST(XmTick, KeyOffSilencesOnTickZero) {
	PlayerRig rig(songBytes("xm_keyoff"));
	ASSERT_TRUE(rig.ok);
	// Row 0 lasts six ticks at the song's default speed. The gain is 63/64, not 1, because a
	// voice's volume tops out at 63.
	for (int t = 0; t < 6; t++) {
		rig.tick();
		EXPECT_EQ(levelOf(rig, 0), dcAt(63.0f / 64.0f)) << t;
	}
	EXPECT_EQ(rig.song->linear, 0);
	// The seventh tick is tick 0 of row 1, which holds note 97, the key-off. The instrument has no
	// volume envelope to release, so the voice must be silent and its record cleared within this
	// same tick.
	rig.tick();
	EXPECT_TRUE(rig.silent(0));
	EXPECT_EQ(Voices[0].period, 0);
	EXPECT_EQ(Voices[0].instrument, 0);
	EXPECT_EQ(Voices[0].volume, 0);
}

// Each block has its own rig in its own scope, so one song is gone before the next is loaded: the
// voice records are globals that all rigs share.
TEST(XmTick, EnvelopesFadeAndTheVolumeColumn) {
	{
		// A plain envelope of 3 points ending at x = 20: silence from the note's tick 20.
		PlayerRig rig(songBytes("xm_env20"));
		ASSERT_TRUE(rig.ok);
		for (int t = 0; t < 30; t++) {
			rig.tick();
			// Two straight segments, 64 down to 32 over ticks 0 to 10, then up to 48 at tick 20.
			// Tick 5 gives 48 and tick 15 gives 40. The song runs at speed 1, so this also shows
			// that the envelope carries on across rows.
			const float y =
			    t < 10 ? 64.0f + (32.0f - 64.0f) * (float)t / 10.0f : 32.0f + 16.0f * (float)(t - 10) / 10.0f;
			if (t < 20) {
				EXPECT_EQ(levelOf(rig, 0), dcAt(y / 64.0f * (63.0f / 64.0f))) << t;
			} else {
				EXPECT_TRUE(rig.silent(0)) << t;
			}
		}
	}
	{
		// A sustain point holds its value while the note lasts.
		PlayerRig rig(songBytes("xm_sustain"));
		ASSERT_TRUE(rig.ok);
		// Sixty ticks run well past the last point at x = 30, where an envelope that was not held
		// would have ended in silence. The held point is number 1, (5, 16), a level of 6,300.
		for (int t = 0; t < 60; t++) {
			rig.tick();
			if (t >= 5) {
				EXPECT_EQ(levelOf(rig, 0), dcAt(16.0f / 64.0f * (63.0f / 64.0f))) << t;
			}
		}
	}
	{
		// At speed 1 a row is a tick: fadeout 4,096 takes 16 rows to silence.
		PlayerRig rig(songBytes("xm_fadeout"));
		ASSERT_TRUE(rig.ok);
		for (int row = 0; row < 20; row++) {
			rig.tick();
			// The song has no key-off, so the fade counts down from the note itself. Row 0 is
			// still at 65,536, row 1 at 61,440 and row 15 at 4,096; from row 16 on it must stay at
			// 0 and not go below.
			const int fade = row < 16 ? 65536 - 4096 * row : 0;
			EXPECT_EQ(Voices[0].fade, fade) << row;
			if (row < 16) {
				EXPECT_EQ(levelOf(rig, 0), dcAt((63.0f / 64.0f) * ((float)fade / 65536.0f))) << row;
			} else {
				EXPECT_TRUE(rig.silent(0)) << row;
			}
		}
	}
	{
		PlayerRig rig(songBytes("xm_volcol"));
		ASSERT_TRUE(rig.ok);
		rig.tick();
		// The cell's volume byte 80 is 0x50, which in XM's volume column asks for volume 64; the
		// voice holds 63, its top value.
		EXPECT_EQ(Voices[0].volume, 63);
		EXPECT_EQ(levelOf(rig, 0), dcAt(63.0f / 64.0f));
	}
}

TEST(XmTick, PingPongLoopTurnsAtBothEnds) {
	PlayerRig rig(songBytes("xm_pingpong"));
	ASSERT_TRUE(rig.ok);
	rig.tick();
	// The expected indices below depend on this period, which makes the voice advance by very
	// nearly one sample value a frame.
	EXPECT_EQ(Voices[0].out_period, 640);
	const int values[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120};
	// Indices into values. The loop starts at 10 with length 4, so the walk turns at 14 and at 10,
	// reading each turning point once: 14 at frame 14, 10 at frame 18, 14 again at frame 22.
	const int expect[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 13, 12, 11, 10, 11, 12, 13, 14, 13, 12};
	for (int k = 0; k < 25; k++) {
		// The step is a little above 1: each frame reads the expected value, moved a little toward the next.
		const double v = (double)(rig.left(0, k) + rig.right(0, k)) / (256.0 * 63.0 / 64.0);
		const int want = values[expect[k]];
		// The values lie 8 apart, so picking the nearest one absorbs the interpolation as long as
		// the drift stays under half a step. The scaling above undoes the widening by 256 and the
		// volume of 63/64.
		int nearest = 0;
		for (int i = 0; i < 16; i++)
			if (std::fabs(v - values[i]) < std::fabs(v - values[nearest])) nearest = i;
		EXPECT_EQ(values[nearest], want) << k;
	}
}

// Sliding up lowers the period and sliding down raises it, so the two songs run into opposite
// limits. After the slide rows come empty ones or the end of the loop, and the period must still
// sit on its limit.
TEST(XmTick, PortamentoStepsOfEightWithinTheLimits) {
	struct Case {
		const char* song;
		int limit;
	} cases[] = {{"xm_portaup", 239}, {"xm_portadown", 57976}};
	for (const Case& c : cases) {
		PlayerRig rig(songBytes(c.song));
		ASSERT_TRUE(rig.ok);
		rig.tick();
		int last = Voices[0].period;
		// Four rows of 31 ticks. The first row only plays the note; a long row gives the slides
		// enough ticks to reach the limit.
		for (int t = 1; t < 31 * 4; t++) {
			rig.tick();
			const int p = Voices[0].period;
			// The step that lands on the limit is cut short and need not be a multiple of 8, hence
			// the second condition.
			EXPECT_TRUE((p - last) % 8 == 0 || p == c.limit) << c.song << " " << t;
			// The side on which the limit lies picks the direction: above it, the period may only
			// fall, and not past it; below it, only rise. Once the limit is reached, the second
			// branch demands p <= limit and p >= last with both equal, so the period may not move
			// again.
			EXPECT_TRUE(c.limit < last ? p >= c.limit && p <= last : p <= c.limit && p >= last) << c.song << t;
			last = p;
		}
		EXPECT_EQ(last, c.limit) << c.song;
	}
}

// The parameter 117 is 0x75: speed 7, depth 5. The next two rows give parameter 0, which must keep
// both values, and the position has to run on over the row changes, advancing on tick 0 as well.
TEST(XmTick, VibratoAddsEightTimesTheWaveOver128) {
	PlayerRig rig(songBytes("xm_vibrato"));
	ASSERT_TRUE(rig.ok);
	const std::vector<int> sine = sineTable();
	int position = 0;
	for (int t = 0; t < 18; t++) {
		rig.tick();
		const int p = position & 63;
		const int w = p < 32 ? sine[p] * 5 : -sine[p - 32] * 5;
		// The division by 128 comes before the factor 8 and truncates toward zero, so the offset
		// is a multiple of 8. At t = 1, position 7 gives 161 * 5 = 805, then 6, then 48; at t = 5,
		// position 35 gives -370, then -2, then -16. Only out_period moves, the voice's own period
		// stays the base.
		EXPECT_EQ(Voices[0].out_period, Voices[0].period + 8 * (w / 128)) << t;
		position += 7;
	}
}

// Row 0 asks for a global volume of 200, which must be cut to 64. Parameter 15 then slides down in
// rows 1 to 4 and 240 (0xF0) slides up in rows 5 to 8, with parameter 0 repeating the last slide.
TEST(XmTick, GlobalVolumeStaysWithinItsRange) {
	PlayerRig rig(songBytes("xm_global"));
	ASSERT_TRUE(rig.ok);
	// Each starts at the opposite end of the range, so the final checks pass only if the slides
	// really reached 0 and 64.
	int minimum = 64, maximum = 0;
	for (int t = 0; t < 16 * 9; t++) {
		rig.tick();
		const int g = rig.song->global_volume;
		EXPECT_GE(g, 0);
		EXPECT_LE(g, 64);
		minimum = std::min(minimum, g);
		maximum = std::max(maximum, g);
		EXPECT_EQ(levelOf(rig, 0), dcAt((63.0f / 64.0f) * ((float)g / 64.0f))) << t;
	}
	EXPECT_EQ(minimum, 0);
	EXPECT_EQ(maximum, 64);
}

TEST(XmTick, PanLawOfTheSamplePanning) {
	PlayerRig rig(songBytes("xm_pans"));
	ASSERT_TRUE(rig.ok);
	rig.tick();
	const int pannings[] = {0, 64, 128, 200, 255};
	for (int c = 0; c < 5; c++) {
		const double p = pannings[c] / 255.0;
		// Two square-root branches that meet at one half and are steepest there: panning 64 gives
		// about 0.147, 128 about 0.531 and 200 about 0.877, while 0 and 255 give exactly 0 and 1.
		const double law = p >= 0.5 ? 0.5 + 0.5 * sqrt(2 * p - 1) : 0.5 - 0.5 * sqrt(1 - 2 * p);
		const double v = rig.left(c, 0) + rig.right(c, 0);
		EXPECT_EQ(v, dcAt(63.0f / 64.0f));
		// The sum of the sides is exact, but each side is rounded to the output's steps, so the
		// share may be off by two of them.
		EXPECT_NEAR(rig.left(c, 0) / v, law, 2.0 / v) << pannings[c];
	}
}

// The functions are called directly on a song built by hand, with no ticks rendered. Volume and
// panning get the same points, so a difference between them comes from the functions themselves.
TEST(XmEnvelope, FunctionsAtAndBetweenPoints) {
	SongHolder song;
	song->xm = 1;
	song->instrument_count = 2;
	ModInstrument& ins = song->instruments[1];
	const int points[4][2] = {{0, 0}, {10, 40}, {20, 20}, {40, 60}};
	for (int k = 0; k < 4; k++) {
		ins.volume_envelope[k] = {(uint16_t)points[k][0], (uint16_t)points[k][1]};
		ins.panning_envelope[k] = {(uint16_t)points[k][0], (uint16_t)points[k][1]};
	}
	// The loop runs between points 1 and 2, ticks 10 to 20, and the sustain holds point 1, the
	// value 40. Instruments are numbered from 1.
	ins.volume_points = ins.panning_points = 4;
	ins.volume_loop_start = ins.panning_loop_start = 1;
	ins.volume_loop_end = ins.panning_loop_end = 2;
	ins.volume_sustain = ins.panning_sustain = 1;
	// The envelope functions take only an instrument number and a tick; they find the points
	// through this global, so it has to be set before the first call.
	SONG = song.song;
	struct Case {
		float (*f)(int, int);
		int t;
		float want;
	} cases[] = {
	    {VolumeEnveloppe, 0, 0.0f},
	    {VolumeEnveloppe, 5, 20.0f / 64},
	    {VolumeEnveloppe, 10, 40.0f / 64},
	    {VolumeEnveloppe, 15, 30.0f / 64},
	    {VolumeEnveloppe, 30, 40.0f / 64},
	    {VolumeEnveloppe, 40, 0.0f},
	    {VolumeEnveloppe, 99, 0.0f},
	    {VolumeEnveloppe, -1, 0.0f},
	    {VolumeEnveloppeLoop, 5, 20.0f / 64},
	    {VolumeEnveloppeLoop, 15, 30.0f / 64},
	    {VolumeEnveloppeLoop, 25, 30.0f / 64},
	    {VolumeEnveloppeLoop, 30, 40.0f / 64},
	    {VolumeEnveloppeLoop, 37, 26.0f / 64},
	    {VolumeEnveloppeSustain, 5, 20.0f / 64},
	    {VolumeEnveloppeSustain, 10, 40.0f / 64},
	    {VolumeEnveloppeSustain, 500, 40.0f / 64},
	    {PanEnveloppe, 15, 30.0f / 64},
	    {PanEnveloppe, 40, 0.5f},
	    {PanEnveloppe, 1000, 0.5f},
	    {PanEnveloppeLoop, 25, 30.0f / 64},
	    {PanEnveloppeSustain, 3, 12.0f / 64},
	    {PanEnveloppeSustain, 70, 40.0f / 64},
	};
	// The loop is 10 ticks long: tick 25 folds back to 15 (30/64) and tick 37 to 17, where 40
	// falling to 20 has reached 26. From the last point on, the plain volume envelope gives 0,
	// silence, while the panning one gives 0.5, the centre.
	for (const Case& c : cases) EXPECT_FLOAT_EQ(c.f(1, c.t), c.want) << c.t;
	// A sustain point below 1 holds the first point's value from the start.
	ins.volume_sustain = 0;
	EXPECT_FLOAT_EQ(VolumeEnveloppeSustain(1, 7), 0.0f);
	// A loop whose end is not after its start does not loop; a zero-width segment holds nothing.
	ins.volume_loop_end = 1;
	EXPECT_FLOAT_EQ(VolumeEnveloppeLoop(1, 30), 40.0f / 64);
	// Points 1 and 2 now share x = 10, a segment of no width that must not be divided by. Tick 10
	// takes its value from the next segment, which starts at 20, and not from point 1's 40.
	ins.volume_envelope[2].x = 10;
	EXPECT_FLOAT_EQ(VolumeEnveloppe(1, 10), 20.0f / 64 + (60.0f - 20.0f) / 64 * 0.0f);
	// Counts past 12 are 12, point numbers past the points are the last one; instruments that do not
	// exist give no envelope.
	ins.volume_points = 200;
	ins.volume_sustain = 150;
	EXPECT_FLOAT_EQ(VolumeEnveloppeSustain(1, 5), 20.0f / 64);
	EXPECT_FLOAT_EQ(VolumeEnveloppe(1, 100), 0.0f);
	EXPECT_FLOAT_EQ(VolumeEnveloppe(0, 5), 0.0f);
	EXPECT_FLOAT_EQ(VolumeEnveloppe(3, 5), 0.0f);
	EXPECT_FLOAT_EQ(PanEnveloppe(129, 5), 0.5f);
	// With no song the functions must still answer. Clearing the global also keeps it from
	// pointing at this test's local song afterwards.
	SONG = nullptr;
	EXPECT_FLOAT_EQ(VolumeEnveloppe(1, 5), 0.0f);
}

// [SECTION] S3M tick

TEST(S3mTick, EffectLetters) {
	// Indexed by letter with A = 1, so D, the fourth, gives 10. The value 666 marks a letter
	// without an effect here; index 0, no letter at all, is one of them.
	const int expect[27] = {666, 15, 11,  13,  10,  2,  1,  3,   4,  666, 0,   6,   5,  666,
	                        666, 9,  666, 666, 666, 20, 33, 666, 16, 17,  666, 666, 666};
	for (int letter = 0; letter <= 26; letter++) EXPECT_EQ(cnveff(letter), expect[letter]) << letter;
	for (int letter : {-1, 27, 100, 255, 100000}) EXPECT_EQ(cnveff(letter), 666) << letter;
}

TEST(S3mTick, MarkerOrdersAreSkipped) {
	PlayerRig rig(songBytes("s3m_orders"));
	ASSERT_TRUE(rig.ok);
	// At speed 1 a tick is a row, so this plays the 64 rows of the first pattern.
	for (int t = 0; t < 64; t++) rig.tick();
	EXPECT_EQ(pattern, 1); // the marker entry, skipped when the next row is read
	rig.tick();
	// This global counts entries of the order list, not pattern numbers: entry 2 is the one that
	// names pattern 1. The same tick has already read row 0 there, so the row counter stands at 1.
	EXPECT_EQ(pattern, 2);
	EXPECT_EQ(raw, 1);
	// An S3M note byte holds the octave in its high half and the note in its low half: 0x45 is
	// octave 4, note 5, or 53 before the sample's shift.
	EXPECT_EQ(Voices[0].note, 12 * 4 + 5 + rig.song->samples[1].note_shift); // byte 0x45 of pattern 1
	EXPECT_EQ(new_song, 0);
}

TEST(S3mTick, NoteOffSilencesOnTickZero) {
	PlayerRig rig(songBytes("s3m_noteoff"));
	ASSERT_TRUE(rig.ok);
	rig.tick();
	// The note has to sound first, or the silence checked after the next row's tick 0 would prove
	// nothing.
	EXPECT_FALSE(rig.silent(0));
	for (int t = 1; t < 6; t++) rig.tick();
	rig.tick();
	EXPECT_TRUE(rig.silent(0));
	EXPECT_EQ(Voices[0].volume, 0);
}

TEST(S3mTick, ExtraFineSlideOnTicksZeroAndFour) {
	PlayerRig rig(songBytes("s3m_extrafine"));
	ASSERT_TRUE(rig.ok);
	for (int t = 0; t < 6; t++) rig.tick();
	const int p0 = Voices[0].period;
	// The cell is effect F with parameter 228, or 0xE4, an extra fine slide by 4. It acts twice in
	// the six ticks of the row and leaves the period 8 lower; a slide on each tick would take off
	// 24.
	const int expect[6] = {p0 - 4, p0 - 4, p0 - 4, p0 - 4, p0 - 8, p0 - 8};
	for (int t = 0; t < 6; t++) {
		rig.tick();
		EXPECT_EQ(Voices[0].period, expect[t]) << t;
	}
}

TEST(S3mTick, VolumeSlidesRepeatAndIncludeTickZero) {
	PlayerRig rig(songBytes("s3m_slides"));
	ASSERT_TRUE(rig.ok);
	for (int t = 0; t < 4; t++) rig.tick();
	EXPECT_EQ(Voices[0].volume, 63);
	int volume = 63;
	for (int t = 0; t < 8; t++) { // D02, then D00: down 2 on every tick
		rig.tick();
		volume -= 2;
		EXPECT_EQ(Voices[0].volume, volume) << t;
	}
	for (int t = 0; t < 4; t++) { // D0F: down 15 on every tick, tick 0 included
		rig.tick();
		// The eight ticks before leave 47, so this row goes 32, 17, 2 and then 0, where the last
		// step would pass below zero and is cut.
		volume = std::max(0, volume - 15);
		EXPECT_EQ(Voices[0].volume, volume) << t;
	}
}

// The break on row 0 leads to order entry 1, which is the end marker 255. Within that single tick
// the position must return to entry 0 and new_song must be raised.
TEST(S3mTick, BreakIntoTheEndMarkerEndsTheSong) {
	PlayerRig rig(songBytes("s3m_break255"));
	ASSERT_TRUE(rig.ok);
	rig.tick();
	EXPECT_EQ(pattern, 0);
	EXPECT_EQ(new_song, 1);
}

// The second song puts the parameter 0x33 on seven letters that cnveff maps to 666. Played one
// after the other, both songs must leave identical states on each tick of their eight rows.
TEST(S3mTick, IgnoredLettersChangeNothing) {
	std::vector<std::vector<unsigned char>> plain, ignored;
	for (auto [name, out] : {std::pair{"s3m_plain", &plain}, std::pair{"s3m_ignored", &ignored}}) {
		PlayerRig rig(songBytes(name));
		ASSERT_TRUE(rig.ok);
		for (int t = 0; t < 8 * 6; t++) {
			rig.tick();
			// The records are copied as raw bytes, so a letter that did nothing audible but left
			// its number or parameter in a voice would show as well.
			out->emplace_back((unsigned char*)Voices, (unsigned char*)Voices + sizeof Voices);
			// The offset is added before the cast, so 2 * LEN_TICK counts output values, not
			// bytes. Voice 0 is enough, as the songs have cells on channel 0 only.
			out->back().insert(out->back().end(), (unsigned char*)ptrVoices[0],
			                   (unsigned char*)(ptrVoices[0] + 2 * LEN_TICK));
		}
	}
	ASSERT_EQ(plain.size(), ignored.size());
	for (size_t t = 0; t < plain.size(); t++) EXPECT_EQ(plain[t], ignored[t]) << t;
}

TEST(ModTicks, HostileSongsRenderInBounds) {
	for (const char* name : {"xm_hostile", "s3m_hostile"}) {
		Bytes song = songBytes(name);
		ASSERT_FALSE(song.empty()) << name;
		// Two seconds of stereo. The render must report all 2 * 44,100 frames even though the
		// speed, tempo and orders in these songs are unusable as they stand.
		std::vector<short> out(2 * 44100 * 2);
		EXPECT_EQ(GenerateSoundFromBuffer((char*)song.data(), (int)song.size(), 0, out.data(), 2, 1), 2 * 44100)
		    << name;
		// The voices hold no NaN either.
		PlayerRig rig(song);
		ASSERT_TRUE(rig.ok) << name;
		for (int t = 0; t < 200; t++) {
			rig.tick();
			// Checks the whole voice table and not just the song's channels. A position that is
			// infinite or not a number could not be turned into a sample index.
			for (int c = 0; c < MOD_VOICES; c++) ASSERT_TRUE(std::isfinite(Voices[c].position)) << name << t;
		}
	}
}
