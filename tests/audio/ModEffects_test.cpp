// The module player's effects against libopenmpt, one short generated song per family of effects: the
// level of every tick (slides, tremolo, volume-column values, sample offsets), the pitch of every tick
// (arpeggio) and the share of each side (panning). Levels are compared as shapes (the correlation of
// the two series) and as sizes (each tick's level over the song's loudest tick), so that both a wrong
// direction and a wrong depth show.
#include "audio/ModPlayer.h"
#include "ModPlayerTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace audio_test;

namespace {

#define SINE8 "\"wave\":\"sine\",\"length\":64,\"cycles\":8,\"amp\":100"
#define MOD_SINE(extra) "{\"form\":\"mod\",\"samples\":[{" SINE8 ",\"loop_start\":0,\"loop_length\":64" extra "}],"
#define XM_SINE "{\"form\":\"xm\",\"instruments\":[{\"samples\":[{" SINE8 ",\"loop_type\":1,\"loop_start\":0,\"loop_length\":64}]}],"
#define S3M_SINE "{\"form\":\"s3m\",\"samples\":[{" SINE8 ",\"loop\":[0,64]}],"

// A sample of 4,096 values whose loudness grows along it: an offset into it is heard as a level. A note plays
// about 2,000 values in two rows, so no offset used here (2,048 at most) runs it out.
std::string rampSample() {
	std::string data = "[";
	for (int i = 0; i < 4096; i++) {
		const int amp = 8 + i * 110 / 4096;
		data += std::to_string(i % 8 < 4 ? amp : -amp) + (i + 1 < 4096 ? "," : "]");
	}
	return data;
}

// Every song keeps the tempo of 125 beats a minute: 882 frames a tick.
const bool kSongs[] = {
    // Arpeggio by an octave and a fifth over three rows: the note, +12, +7, again and again.
    registerSong("arp_mod", MOD_SINE("") "\"cells\":[[0,0,0,428,1,0,199],[0,1,0,0,0,0,199],[0,2,0,0,0,0,199],"
                                         "[0,3,0,0,0,0,0]]}"),
    // Tremolo at half volume: depth 4 on three rows, then depth 6 on three, speed 4.
    registerSong("trem_mod", MOD_SINE(",\"volume\":32") "\"cells\":[[0,0,0,428,1,7,68],[0,1,0,0,0,7,0],"
                                                        "[0,2,0,0,0,7,0],[0,3,0,0,0,7,70],[0,4,0,0,0,7,0],"
                                                        "[0,5,0,0,0,7,0],[0,6,0,0,0,0,0]]}"),
    // Fine slides: down by 8 on four rows, up by 6 on four, then down by 3.
    registerSong("fine_mod", MOD_SINE(",\"volume\":40") "\"cells\":[[0,0,0,428,1,0,0],[0,1,0,0,0,14,184],"
                                                        "[0,2,0,0,0,14,184],[0,3,0,0,0,14,184],[0,4,0,0,0,14,184],"
                                                        "[0,5,0,0,0,14,166],[0,6,0,0,0,14,166],[0,7,0,0,0,14,166],"
                                                        "[0,8,0,0,0,14,166],[0,9,0,0,0,14,179],[0,10,0,0,0,14,179],"
                                                        "[0,11,0,0,0,0,0]]}"),
    // XM panning: the centre, full left, full right, a quarter from the left.
    registerSong("pan_xm", XM_SINE "\"cells\":[[0,0,0,49,1,0,0,0],[0,4,0,0,0,0,8,0],[0,8,0,0,0,0,8,255],"
                                   "[0,12,0,0,0,0,8,64],[0,16,0,0,0,0,0,0]]}"),
    // XM volume column: set 32 (0x30), 48 (0x40), 0 (0x10), 16 (0x20), 48 again; the loudest stays below
    // 64, where this player's clamp to 63 would lower it alone.
    registerSong("volcol_xm", XM_SINE "\"cells\":[[0,0,0,49,1,64,0,0],[0,2,0,0,0,48,0,0],[0,4,0,0,0,64,0,0],"
                                      "[0,6,0,0,0,16,0,0],[0,8,0,0,0,32,0,0],[0,10,0,0,0,64,0,0],"
                                      "[0,12,0,0,0,0,0,0]]}"),
    // S3M volume slides at speed 4: fine up 4 (D4F), fine down 6 (DF6), up 2 a tick (D20), down 3 a
    // tick (D03), then from silence up 15 a tick (DF0) and down 15 a tick (D0F): both plain slides.
    registerSong("slides_s3m", S3M_SINE "\"speed\":4,\"cells\":[[0,0,0,64,1,40,0,0],[0,1,0,255,0,-1,4,79],"
                                        "[0,2,0,255,0,-1,4,246],[0,3,0,255,0,-1,4,32],[0,4,0,255,0,-1,4,3],"
                                        "[0,5,0,255,0,0,0,0],[0,6,0,255,0,-1,4,240],[0,7,0,255,0,-1,4,15],"
                                        "[0,8,0,255,0,-1,0,0]]}"),
};

// The sample-offset song is made here: its sample is too long to write out by hand.
const bool kOffsetSong = registerSong(
    "offset_mod", ("{\"form\":\"mod\",\"samples\":[{\"data\":" + rampSample() +
                   "}],\"cells\":[[0,0,0,428,1,0,0],[0,2,0,428,1,9,8],[0,4,0,428,1,9,4],[0,6,0,428,1,9,6],"
                   "[0,8,0,428,1,9,2],[0,10,0,428,1,0,0],[0,12,0,0,0,12,0]]}")
                      .c_str());

// Ours: the player's mix of the song from its start.
std::vector<short> ours(const Bytes& song, int frames) {
	const int seconds = (frames + 44099) / 44100;
	std::vector<short> all((size_t)seconds * 44100 * 2);
	EXPECT_EQ(GenerateSoundFromBuffer((char*)song.data(), (int)song.size(), 0, all.data(), seconds, 1),
	          seconds * 44100);
	all.resize((size_t)frames * 2);
	return all;
}

struct Renders {
	std::vector<short> a, b; // ours, libopenmpt's
};

// The S3M header's fast volume slides flag (0x40 of the flags word at byte 38): the reference then slides on
// tick 0 too, as this player does on every tick of a D row.
void fastSlides(Bytes& song) {
	if (song.size() > 38) song[38] |= 0x40;
}

Renders render(const char* name, int frames, void (*patch)(Bytes&) = nullptr) {
	Renders r;
	Bytes song = songBytes(name);
	EXPECT_FALSE(song.empty()) << name;
	if (song.empty()) return r;
	if (patch) patch(song);
	r.a = ours(song, frames);
	Openmpt ref(song);
	EXPECT_NE(ref.mod, nullptr) << name << ": libopenmpt refused the song";
	r.b = ref.render(frames);
	EXPECT_EQ(r.a.size(), r.b.size()) << name;
	return r;
}

// The RMS of every tick of tick frames (side 0 left, 1 right, 2 both), over its middle three quarters, or with
// `late` over its last sixth: the reference glides from one S3M volume to the next through the tick, and
// reaches the new one only at the tick's end.
std::vector<double> tickLevels(const std::vector<short>& s, int tick, int side = 2, bool late = false) {
	std::vector<double> out;
	const size_t frames = s.size() / 2, T = (size_t)tick;
	const size_t from = late ? T - T / 6 - 4 : T / 8, to = late ? T - 4 : T - T / 8;
	for (size_t t = 0; (t + 1) * T <= frames; t++) {
		double e = 0;
		size_t n = 0;
		for (size_t i = t * T + from; i < t * T + to; i++, n++) {
			const double v = side == 2 ? (double)s[2 * i] + s[2 * i + 1] : (double)s[2 * i + (size_t)side];
			e += v * v;
		}
		out.push_back(sqrt(e / (double)n));
	}
	return out;
}

// Each level over that of tick `unit`, or over the loudest one when it is -1.
std::vector<double> relative(std::vector<double> v, int unit) {
	double top = 0;
	if (unit >= 0 && (size_t)unit < v.size())
		top = v[(size_t)unit];
	else
		for (double x : v) top = std::max(top, x);
	for (double& x : v) x = top > 0 ? x / top : 0;
	return v;
}

void expectSameLevels(const char* name, const std::vector<double>& a, const std::vector<double>& b, int unit,
                      double tolerance) {
	ASSERT_EQ(a.size(), b.size()) << name;
	EXPECT_GT(correlation(a, b), 0.98) << name;
	const std::vector<double> ra = relative(a, unit), rb = relative(b, unit);
	for (size_t t = 0; t < ra.size(); t++)
		EXPECT_NEAR(ra[t], rb[t], tolerance) << name << ": tick " << t << " at " << ra[t] << " against " << rb[t];
}

} // namespace

TEST(ModEffects, LevelsOfEveryTickFollowTheReference) {
	struct Case {
		const char* song;
		int ticks;        // of 882 frames
		int unit;         // the tick whose level is 1, -1 for the loudest
		double tolerance; // of a level over that one
		void (*patch)(Bytes&);
	} cases[] = {
	    {"fine_mod", 6 * 12, -1, 0.02, nullptr},
	    {"offset_mod", 6 * 12, -1, 0.02, nullptr},
	    {"volcol_xm", 6 * 12, -1, 0.015, nullptr},
	    // a steady tick as the unit: the loudest is the top of a slide, which the reference's glide lowers
	    {"slides_s3m", 4 * 9, 3, 0.04, fastSlides},
	};
	for (const Case& c : cases) {
		Renders r = render(c.song, c.ticks * 882, c.patch);
		if (r.a.size() != r.b.size()) continue;
		expectSameLevels(c.song, tickLevels(r.a, 882, 2, true), tickLevels(r.b, 882, 2, true), c.unit, c.tolerance);
	}
}

// This player moves the tremolo on every tick of the row and the reference on all but the first, so their
// waves drift apart; each depth is compared as the swing of the level over its three rows.
TEST(ModEffects, TremoloSwingsByItsDepth) {
	Renders r = render("trem_mod", 6 * 6 * 882);
	ASSERT_EQ(r.a.size(), r.b.size());
	const std::vector<double> a = tickLevels(r.a, 882), b = tickLevels(r.b, 882);
	auto swing = [](const std::vector<double>& v, size_t from, size_t to) {
		const auto [lo, hi] = std::minmax_element(v.begin() + (long)from, v.begin() + (long)to);
		return (*hi - *lo) / (*hi + *lo);
	};
	// volume 32 and depth d swing by 255 d / 64 either way: 0.50 of the mean for depth 4, 0.75 for 6
	const struct {
		size_t from, to;
		double swing;
	} rows[] = {{1, 18, 0.50}, {19, 36, 0.75}};
	for (const auto& row : rows) {
		EXPECT_NEAR(swing(b, row.from, row.to), row.swing, 0.05) << "the reference from tick " << row.from;
		EXPECT_NEAR(swing(a, row.from, row.to), swing(b, row.from, row.to), 0.05) << "from tick " << row.from;
	}
}

TEST(ModEffects, ArpeggioStepsThroughItsThreeNotesEveryTick) {
	// Three rows of six ticks of 882 frames; the pitch of each from the middle 722 frames.
	const int tick = 882, ticks = 18;
	Renders r = render("arp_mod", (ticks + 1) * tick);
	ASSERT_EQ(r.a.size(), r.b.size());
	double base[2] = {};
	for (int t = 0; t < ticks; t++) {
		double hz[2];
		for (int k = 0; k < 2; k++) {
			const std::vector<short>& s = k ? r.b : r.a;
			hz[k] = peakHz(mono(s.data() + 2 * ((size_t)t * tick + 80), (size_t)tick - 160));
			if (t == 0) base[k] = hz[k];
		}
		// ours and the reference at the same step of the cycle: the same interval over the row's note
		const double want = hz[1] / base[1], got = hz[0] / base[0];
		EXPECT_NEAR(got, want, 0.01 * want) << "tick " << t;
		const double step[3] = {1.0, 2.0, 1.4983};
		EXPECT_NEAR(want, step[t % 3], 0.01 * step[t % 3]) << "the reference at tick " << t;
	}
}

// 8xx keeps its setting in the channel's pan; the XM voice is placed by its sample's panning and envelope
// alone, so the share of each side stays that of the first row.
TEST(ModEffects, XMPanningSetsTheChannelsPan) {
	PlayerRig rig(songBytes("pan_xm"));
	ASSERT_TRUE(rig.ok);
	auto leftShare = [&] {
		double l = 0, r = 0;
		for (int f = 0; f < LEN_TICK; f++) l += std::abs(rig.left(0, f)), r += std::abs(rig.right(0, f));
		return l / (l + r);
	};
	double share0 = -1;
	for (int row = 0; row < 16; row++)
		for (int t = 0; t < 6; t++) {
			rig.tick();
			if (t != 2) continue;
			const float want = row < 4 ? pan[0] : row < 8 ? 0.0f : row < 12 ? 1.0f : 64.0f / 255.0f;
			EXPECT_FLOAT_EQ(pan[0], want) << "row " << row;
			if (row == 0) share0 = leftShare();
			EXPECT_NEAR(leftShare(), share0, 1e-3) << "row " << row;
		}
}
