// The module player on its mixer thread: starting without a song, the stop handshake and join, and a
// capture of the real-clock output through OpenAL Soft's wave-file driver, compared with the offline
// render of the same song, across a suspension. Each test runs in a child process of this executable
// set up for its output (the null one, the wave file), since OpenAL Soft reads its settings once.
#include "audio/ModPlayer.h"
#include "audio/ModSongList.h"
#include "audio/OggPlayer.h"
#include "audio/Sound.h"
#include "ModPlayerTestUtil.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace audio_test;

namespace {

// A tune of four channels with a note on every row, so that any shift of the capture shows.
const bool kSongs[] = {
    registerSong("tune", "{\"form\":\"mod\",\"samples\":[{\"wave\":\"saw\",\"length\":32,\"amp\":90,\"loop_start\":0,"
                         "\"loop_length\":32},{\"wave\":\"square\",\"length\":48,\"amp\":70,\"loop_start\":0,"
                         "\"loop_length\":48}],\"cells\":["
                         "[0,0,0,428,1,0,0],[0,1,0,381,1,0,0],[0,2,0,339,1,0,0],[0,3,0,320,1,0,0],[0,4,0,285,1,0,0],"
                         "[0,5,0,254,1,0,0],[0,6,0,226,1,0,0],[0,7,0,214,1,0,0],[0,8,0,428,1,0,0],[0,9,0,381,1,0,0],"
                         "[0,10,0,339,1,0,0],[0,11,0,320,1,0,0],[0,12,0,285,1,0,0],[0,13,0,254,1,0,0],"
                         "[0,14,0,226,1,0,0],[0,15,0,214,1,0,0],[0,0,1,856,2,0,0],[0,4,1,640,2,0,0],"
                         "[0,8,1,570,2,0,0],[0,12,1,508,2,0,0],[0,2,2,214,1,12,32],[0,10,2,160,1,12,40],"
                         "[0,0,3,0,0,15,3],[0,16,3,0,0,11,0]]}"),
};

double secondsSince(std::chrono::steady_clock::time_point t) {
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Correlation of got from frame at with ref from frame from, over frames stereo frames.
double correlationAt(const std::vector<int16_t>& got, long at, const std::vector<short>& ref, long from, long frames) {
	double sxy = 0, sxx = 0, syy = 0;
	for (long i = 0; i < 2 * frames; i++) {
		const long j = 2 * at + i, k = 2 * from + i;
		const double x = k >= 0 && (size_t)k < ref.size() ? ref[(size_t)k] : 0;
		const double y = j >= 0 && (size_t)j < got.size() ? got[(size_t)j] : 0;
		sxy += x * y;
		sxx += x * x;
		syy += y * y;
	}
	return sxy / std::sqrt(sxx * syy + 1e-9);
}

// The first frame from `from` on whose sample exceeds level on either side.
long firstSound(const std::vector<int16_t>& s, long from, int level) {
	for (long i = from; 2 * i + 1 < (long)s.size(); i++)
		if (std::abs(s[2 * i]) > level || std::abs(s[2 * i + 1]) > level) return i;
	return -1;
}

// The first frame from `from` on that starts quiet frames of silence.
long firstSilence(const std::vector<int16_t>& s, long from, long quiet) {
	long run = 0;
	for (long i = from; 2 * i + 1 < (long)s.size(); i++) {
		run = s[2 * i] == 0 && s[2 * i + 1] == 0 ? run + 1 : 0;
		if (run == quiet) return i - quiet + 1;
	}
	return -1;
}

} // namespace

TEST(ModThread, StartNeedsASongAndTheStopJoins) {
	if (childRole() != "null") {
		// The thread counts below hold for OpenAL Soft's null output, which starts no thread of its own before
		// the player's. OpenAL Soft reads its driver list once per process, whatever opened it first, so the
		// test runs again in a fresh process set up for that output, not on whatever driver this one has.
		ASSERT_EQ(runInChild("ModThread.StartNeedsASongAndTheStopJoins", {"ALSOFT_DRIVERS=null", "ENGINE_AUDIO_ROLE=null"}),
		          0);
		return;
	}
	InitSound();
	ASSERT_NE(device, nullptr) << "OpenAL Soft's null output did not open";
	const int before = threadCount();
	SONG = nullptr;
	EXPECT_EQ(InitModPlayer(), -1);
	EXPECT_EQ(threadCount(), before);
	FreeModPlayer(); // nothing started: nothing to do
	InitMods();
	Bytes tune = songBytes("tune");
	ASSERT_EQ(AddMusicMem((char*)tune.data(), (int)tune.size()), 0);
	ASSERT_EQ(InitModPlayer(), 0);
	EXPECT_EQ(threadCount(), before + 1);
	EXPECT_EQ(InitModPlayer(), -1); // one player at a time
	GET_EQUALIZER = 1;
	ValueLeft = 0;
	auto t = std::chrono::steady_clock::now();
	while (ValueLeft.load() == 0 && secondsSince(t) < kHangSeconds) std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_GT(ValueLeft.load(), 100); // the thread mixes and measures
	// A recording opened and closed by this thread while the mixer thread writes it.
	TempFile wav("mod_thread.wav");
	ASSERT_TRUE(SaveToWav(wav.c_str()));
	// More than a block written: the recording has been written to while open.
	t = std::chrono::steady_clock::now();
	while (fileBytes(wav.path) <= 44 + 4410 * 4 && secondsSince(t) < kHangSeconds)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	CloseSaveToWav();
	Bytes b = readFile(wav.path);
	ASSERT_GT(b.size(), 44u + 4410u * 4);
	EXPECT_EQ((b.size() - 44) % (4410 * 4), 0u); // whole blocks
	EXPECT_EQ((size_t)(b[40] | (b[41] << 8) | (b[42] << 16)), b.size() - 44);
	EXPECT_EQ((size_t)(b[4] | (b[5] << 8) | (b[6] << 16)), b.size() - 8);
	SetPlayerVolume(3);
	SuspendModPlayer();
	ResumeModPlayer();
	t = std::chrono::steady_clock::now();
	FreeModPlayer();
	EXPECT_LT(secondsSince(t), kHangSeconds);
	EXPECT_EQ(threadCount(), before);
	EXPECT_EQ(TERMINATED.load(), 1);
	EXPECT_EQ(PLAYER_ON.load(), 0);
	EXPECT_EQ(Liste_mods_nm, 0);
	EXPECT_EQ(SONG, nullptr);
	EXPECT_EQ(ptrVoices[0], nullptr);
	EXPECT_EQ(Saturation, nullptr);
	GET_EQUALIZER = 0;
	SetPlayerVolume(4);
	DeInitSound();
}

TEST(ModThread, CaptureFollowsTheOfflineRenderAcrossASuspension) {
	if (childRole() == "wave") {
		// Child: OpenAL Soft writes what it plays on the real clock. The suspension and the resumption are timed
		// on the output's own clock, the frames it has written, read just before and just after each call: a busy
		// machine may hold the output back, or this thread.
		InitSound();
		ASSERT_NE(device, nullptr) << "OpenAL Soft's wave output did not open";
		InitMods();
		Bytes tune = songBytes("tune");
		ASSERT_EQ(AddMusicMem((char*)tune.data(), (int)tune.size()), 0);
		SetPlayerVolume(4);
		ASSERT_EQ(InitModPlayer(), 0);
		const char* capture = getenv("ENGINE_AUDIO_CAPTURE");
		ASSERT_NE(capture, nullptr);
		// A second of the song, 0.6 s suspended, 0.8 s after the resumption.
		ASSERT_TRUE(waitForCapture(capture, [](const std::vector<int16_t>& got) {
			const long start = firstSound(got, 0, 0);
			return start >= 0 && (long)got.size() / 2 - start >= 44100;
		}));
		const size_t beforeSuspension = capturedFrames(capture);
		SuspendModPlayer();
		const size_t suspended = capturedFrames(capture);
		const auto past = [](size_t frames) {
			return [frames](const std::vector<int16_t>& got) { return got.size() / 2 >= frames; };
		};
		ASSERT_TRUE(waitForCapture(capture, past(suspended + 26460)));
		const size_t beforeResumption = capturedFrames(capture);
		ResumeModPlayer();
		const size_t resumed = capturedFrames(capture);
		ASSERT_TRUE(waitForCapture(capture, past(resumed + 35280)));
		FreeModPlayer();
		DeInitSound(); // closing the device completes the file's header
		const char* times = getenv("ENGINE_AUDIO_TIMES");
		ASSERT_NE(times, nullptr);
		FILE* f = fopen(times, "w");
		ASSERT_NE(f, nullptr);
		fprintf(f, "%zu %zu %zu %zu\n", beforeSuspension, suspended, beforeResumption, resumed);
		fclose(f);
		return;
	}
	TempFile conf("mod_alsoft.conf"), capture("mod_capture.wav"), times("mod_times.txt");
	const std::string settings = waveSettings(capture.path);
	writeFile(conf.path, settings.data(), settings.size());
	ASSERT_EQ(runInChild("ModThread.CaptureFollowsTheOfflineRenderAcrossASuspension",
	                     {"ALSOFT_CONF=" + conf.path, "ALSOFT_DRIVERS=wave", "ENGINE_AUDIO_ROLE=wave",
	                      "ENGINE_AUDIO_TIMES=" + times.path, "ENGINE_AUDIO_CAPTURE=" + capture.path}),
	          0);
	size_t beforeSuspension = 0, suspended = 0, beforeResumption = 0, resumed = 0;
	FILE* f = fopen(times.c_str(), "r");
	ASSERT_NE(f, nullptr) << "the child wrote no times";
	ASSERT_EQ(fscanf(f, "%zu %zu %zu %zu", &beforeSuspension, &suspended, &beforeResumption, &resumed), 4);
	fclose(f);
	std::vector<int16_t> got = waveData(readFile(capture.path));
	ASSERT_GT(got.size(), (size_t)2 * 2 * 44100) << "the capture is missing or short";
	Bytes tune = songBytes("tune");
	std::vector<short> ref(4 * 44100 * 2);
	ASSERT_EQ(GenerateSoundFromBuffer((char*)tune.data(), (int)tune.size(), 0, ref.data(), 4, 1), 4 * 44100);

	// Before the suspension: the song from its start.
	const long start = firstSound(got, 0, 0);
	ASSERT_GE(start, 0) << "no sound in the capture";
	const long gap = firstSilence(got, start, 4410);
	ASSERT_GT(gap, start) << "no silence after the suspension";
	const long played = gap - start;
	EXPECT_GT(correlationAt(got, start, ref, 0, played - 10), 0.99);
	// All that was queued plays out: whole blocks, and at most three of them after the suspension (and what the
	// output mixed but had not yet written, a few hundredths of a second).
	EXPECT_GE(gap, (long)beforeSuspension) << "the song stopped before the suspension";
	EXPECT_LE((double)gap - (double)suspended, 0.3 * 44100.0 + 0.05 * 44100.0);
	// After the resumption: a fresh queue with the blocks that follow what was played.
	const long again = firstSound(got, gap, 0);
	ASSERT_GT(again, gap) << "no sound after the resumption";
	EXPECT_GE(again, (long)beforeResumption) << "the song came back before the resumption";
	EXPECT_LT((double)again, (double)resumed + 0.15 * 44100.0);
	// One block earlier or later would not match: nothing was dropped or played twice.
	EXPECT_LT(correlationAt(got, again, ref, played - 4410, 4410), 0.9);
	EXPECT_LT(correlationAt(got, again, ref, played + 4410, 4410), 0.9);
	EXPECT_GT(correlationAt(got, again, ref, played, 30000), 0.99);
}
