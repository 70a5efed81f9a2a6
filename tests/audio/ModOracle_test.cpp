// The module player against libopenmpt on the same generated songs: the pitch of held notes (FFT
// peak), the rows' onsets and the RMS envelopes of envelopes and fades, the stereo side of S3M pans,
// and the time to the song's end.
#include "audio/ModPlayer.h"
#include "ModPlayerTestUtil.h"

#include <gtest/gtest.h>

using namespace audio_test;

namespace {

#define SINE8 "\"wave\":\"sine\",\"length\":64,\"cycles\":8,\"amp\":100"
#define XM_SINE(extra) "{\"samples\":[{" SINE8 ",\"loop_type\":1,\"loop_start\":0,\"loop_length\":64" extra "}]"

const bool kSongs[] = {
    // Held notes: a looping sine of 8 values a cycle.
    registerSong("held_mod", "{\"form\":\"mod\",\"samples\":[{" SINE8 ",\"loop_start\":0,\"loop_length\":64}],"
                             "\"cells\":[[0,0,0,428,1,0,0]]}"),
    registerSong("held_mod_low", "{\"form\":\"mod\",\"samples\":[{" SINE8 ",\"loop_start\":0,\"loop_length\":64}],"
                                 "\"cells\":[[0,0,0,856,1,0,0]]}"),
    registerSong("held_xm", "{\"form\":\"xm\",\"instruments\":[" XM_SINE("") "}],\"cells\":[[0,0,0,49,1,0,0,0]]}"),
    registerSong("held_xm_rel", "{\"form\":\"xm\",\"instruments\":[" XM_SINE(
                                    ",\"relative_note\":-7,\"finetune\":64") "}],"
                                                                             "\"cells\":[[0,0,0,61,1,0,0,0]]}"),
    registerSong("held_s3m", "{\"form\":\"s3m\",\"samples\":[{" SINE8 ",\"loop\":[0,64],\"c2spd\":8363}],"
                             "\"cells\":[[0,0,0,64,1,-1,0,0]]}"),
    registerSong("held_s3m_fast", "{\"form\":\"s3m\",\"samples\":[{" SINE8 ",\"loop\":[0,64],\"c2spd\":16726}],"
                                  "\"cells\":[[0,0,0,66,1,-1,0,0]]}"),
    // Short one-shot notes on chosen rows, at speed 3.
    registerSong("onsets_mod", "{\"form\":\"mod\",\"samples\":[{\"wave\":\"square\",\"length\":300,\"amp\":100}],"
                               "\"cells\":[[0,0,1,0,0,15,3],[0,0,0,428,1,0,0],[0,3,0,428,1,0,0],[0,7,0,320,1,0,0],"
                               "[0,12,0,428,1,0,0],[0,20,0,214,1,0,0],[0,21,1,0,0,15,5],[0,30,0,428,1,0,0]]}"),
    // Volume envelopes: plain, looping and held at a sustain point; and a fade from the note's start.
    registerSong("env_plain",
                 "{\"form\":\"xm\",\"instruments\":[" XM_SINE("") ",\"venv\":[[0,64],[8,16],[16,48],[40,0]],"
                                                                  "\"vtype\":1}],\"cells\":[[0,0,0,49,1,0,0,0]]}"),
    registerSong("env_loop", "{\"form\":\"xm\",\"instruments\":[" XM_SINE(
                                 "") ",\"venv\":[[0,64],[8,8],[20,56],[32,8]],"
                                     "\"vtype\":5,\"vls\":1,\"vle\":3}],\"cells\":[[0,0,0,49,1,0,0,0]]}"),
    registerSong("env_sustain", "{\"form\":\"xm\",\"instruments\":[" XM_SINE(
                                    "") ",\"venv\":[[0,64],[12,20],[30,60]],"
                                        "\"vtype\":3,\"vsus\":1}],\"cells\":[[0,0,0,49,1,0,0,0]]}"),
    // A fade from the note's start. This player takes fadeout from the fade once a row, whether or not the
    // note is held; the reference takes twice fadeout once a tick, and only after a key-off. So its song
    // keys the note off on its second tick and has a quarter of the fadeout: at speed 2 both then lose
    // 2,048 of 65,536 a row.
    registerSong("fade_xm",
                 "{\"form\":\"xm\",\"speed\":2,\"instruments\":[" XM_SINE(
                     "") ",\"venv\":[[0,64],[200,64]],"
                         "\"vtype\":1,\"fadeout\":2048}],\"cells\":[[0,0,0,49,1,0,0,0],[0,40,0,49,1,0,0,0]]}"),
    registerSong("fade_xm_ref",
                 "{\"form\":\"xm\",\"speed\":2,\"instruments\":[" XM_SINE(
                     "") ",\"venv\":[[0,64],[200,64]],"
                         "\"vtype\":1,\"fadeout\":512}],\"cells\":[[0,0,0,49,1,0,20,1],[0,40,0,49,1,0,20,1]]}"),
    // S3M channel 0 set to the left (setting 2), channel 1 to the right (setting 10).
    registerSong("pans_s3m", "{\"form\":\"s3m\",\"settings\":[2,10],"
                             "\"samples\":[{" SINE8 ",\"loop\":[0,64]}],\"cells\":[[0,0,0,64,1,-1,0,0]]}"),
    // Songs to their end: speed and tempo changes, breaks, jumps and pattern delays.
    registerSong("end_mod", "{\"form\":\"mod\",\"orders\":[0,1,0,2],\"samples\":[{\"wave\":\"square\",\"length\":64,"
                            "\"amp\":60,\"loop_start\":0,\"loop_length\":64}],\"cells\":[[0,0,0,428,1,15,3],"
                            "[0,10,1,0,0,15,140],[0,20,2,0,0,13,32],[1,40,0,0,0,14,227],[1,50,3,0,0,15,9],"
                            "[2,5,0,0,0,15,80],[2,9,2,0,0,13,0]]}"),
    registerSong("end_xm", "{\"form\":\"xm\",\"orders\":[0,1,0],\"patterns\":[{\"rows\":32},{\"rows\":20}],"
                           "\"speed\":4,\"bpm\":150,\"instruments\":[" XM_SINE(
                               "") "}],"
                                   "\"cells\":[[0,0,0,49,1,0,0,0],[0,5,1,0,0,0,15,2],[0,20,1,0,0,0,15,90],"
                                   "[1,3,0,0,0,0,14,226],[1,10,1,0,0,0,13,16]]}"),
    registerSong("end_s3m", "{\"form\":\"s3m\",\"orders\":[0,254,1,0],\"patterns\":2,\"speed\":5,\"tempo\":140,"
                            "\"samples\":[{" SINE8 ",\"loop\":[0,64]}],\"cells\":[[0,0,0,64,1,-1,0,0],"
                            "[0,8,1,255,0,-1,1,3],[0,30,1,255,0,-1,20,144],[0,40,1,255,0,-1,19,226],"
                            "[1,12,1,255,0,-1,3,16]]}"),
};

// Ours: the player's mix of the song from its start, through the mixer.
std::vector<short> ours(const Bytes& song, int frames) {
	std::vector<short> out((size_t)frames * 2);
	const int seconds = (frames + 44099) / 44100;
	std::vector<short> all((size_t)seconds * 44100 * 2);
	EXPECT_EQ(GenerateSoundFromBuffer((char*)song.data(), (int)song.size(), 0, all.data(), seconds, 1),
	          seconds * 44100);
	memcpy(out.data(), all.data(), out.size() * sizeof(short));
	return out;
}

std::vector<double> monoFrom(const std::vector<short>& s, size_t from, size_t frames) {
	return mono(s.data() + 2 * from, frames);
}

// Frames from the start to the tick that sets new_song, through the ticks themselves.
long framesToEnd(const Bytes& song) {
	PlayerRig rig(song);
	EXPECT_TRUE(rig.ok);
	long frames = 0;
	for (int t = 0; t < 100000 && new_song == 0; t++) {
		rig.tick();
		frames += LEN_TICK;
	}
	return frames;
}

} // namespace

TEST(ModOracle, HeldNotesPlayAtTheReferencePitch) {
	// This player plays a MOD period p (its table holds about twice the file's period) at
	// 7,159,090.5 / p values a second; the reference plays the file's period P at the PAL clock,
	// 3,546,895 / P. Period 428 is 855 in the table, 856 is 1,710.
	const double mod428 = (7159090.5 / 855.0) / (3546895.0 / 428.0);
	const double mod856 = (7159090.5 / 1710.0) / (3546895.0 / 856.0);
	const std::pair<const char*, double> cases[] = {{"held_mod", mod428}, {"held_mod_low", mod856},
	                                                {"held_xm", 1.0},     {"held_xm_rel", 1.0},
	                                                {"held_s3m", 1.0},    {"held_s3m_fast", 1.0}};
	for (auto [name, ratio] : cases) {
		Bytes song = songBytes(name);
		ASSERT_FALSE(song.empty()) << name;
		std::vector<short> a = ours(song, 44100);
		Openmpt ref(song);
		ASSERT_NE(ref.mod, nullptr) << name << ": libopenmpt refused the song";
		std::vector<short> b = ref.render(44100);
		ASSERT_EQ(b.size(), a.size()) << name;
		const double fa = peakHz(monoFrom(a, 4410, 32768)), fb = peakHz(monoFrom(b, 4410, 32768));
		EXPECT_NEAR(fa / fb, ratio, 0.005 * ratio) << name << ": " << fa << " Hz against " << fb;
	}
}

TEST(ModOracle, MODPeriodLawOfTheTables) {
	// Period 428 at finetune 0 plays its sample at 7,159,090.5 / 855 values a second: 8 values a cycle.
	std::vector<short> a = ours(songBytes("held_mod"), 44100);
	EXPECT_NEAR(peakHz(monoFrom(a, 4410, 32768)), 7159090.5 / 855.0 / 8.0, 1.0);
}

TEST(ModOracle, RowOnsetsWithinATick) {
	Bytes song = songBytes("onsets_mod");
	std::vector<short> a = ours(song, 3 * 44100);
	Openmpt ref(song);
	ASSERT_NE(ref.mod, nullptr);
	std::vector<short> b = ref.render(3 * 44100);
	std::vector<long> oa = onsets(monoFrom(a, 0, a.size() / 2), 500.0, 300);
	std::vector<long> ob = onsets(monoFrom(b, 0, b.size() / 2), 500.0, 300);
	ASSERT_EQ(oa.size(), 6u);
	ASSERT_EQ(oa.size(), ob.size());
	for (size_t i = 0; i < oa.size(); i++) EXPECT_NEAR(oa[i], ob[i], 882) << i;
}

TEST(ModOracle, EnvelopeAndFadeLevelsFollowTheReference) {
	const std::pair<const char*, const char*> songs[] = {{"env_plain", "env_plain"},
	                                                     {"env_loop", "env_loop"},
	                                                     {"env_sustain", "env_sustain"},
	                                                     {"fade_xm", "fade_xm_ref"}};
	for (auto [name, refName] : songs) {
		std::vector<short> a = ours(songBytes(name), 88200);
		Openmpt ref(songBytes(refName));
		ASSERT_NE(ref.mod, nullptr) << name;
		std::vector<short> b = ref.render(88200);
		const std::vector<double> ea = rmsEnvelope(monoFrom(a, 0, 88200), 441);
		const std::vector<double> eb = rmsEnvelope(monoFrom(b, 0, b.size() / 2), 441);
		const double r = correlation(ea, eb);
		EXPECT_GT(r, 0.95) << name << ": " << r;
	}
}

TEST(ModOracle, S3MPansAreMirrored) {
	Bytes song = songBytes("pans_s3m");
	std::vector<short> a = ours(song, 44100);
	Openmpt ref(song);
	ASSERT_NE(ref.mod, nullptr);
	std::vector<short> b = ref.render(44100);
	auto energy = [](const std::vector<short>& s, int side) {
		double e = 0;
		for (size_t i = side; i < s.size(); i += 2) e += (double)s[i] * s[i];
		return e;
	};
	// The reference plays the left-set channel on the left; this player's pan is its share of the
	// left output, so the same channel comes out on the right.
	EXPECT_GT(energy(b, 0), 2.0 * energy(b, 1));
	EXPECT_GT(energy(a, 1), 2.0 * energy(a, 0));
	// Exchanged, the two sides agree.
	std::vector<double> al(a.size() / 2), br(b.size() / 2);
	for (size_t i = 0; i < al.size(); i++) al[i] = a[2 * i + 1], br[i] = b[2 * i];
	EXPECT_NEAR(peakHz(std::vector<double>(al.begin() + 4410, al.begin() + 4410 + 32768)),
	            peakHz(std::vector<double>(br.begin() + 4410, br.begin() + 4410 + 32768)), 10.0);
}

TEST(ModOracle, TimeToTheSongsEndMatchesTheReferenceDuration) {
	for (const char* name : {"end_mod", "end_xm", "end_s3m", "onsets_mod"}) {
		Bytes song = songBytes(name);
		const long frames = framesToEnd(song);
		Openmpt ref(song);
		ASSERT_NE(ref.mod, nullptr) << name;
		EXPECT_NEAR((double)frames, ref.seconds() * 44100.0, (double)LEN_TICK) << name;
	}
}
