// The music player on its own thread: the start texts, the stop handshake and join, a capture of
// the real-clock output through OpenAL Soft's wave-file driver, a run with no device at all, and the
// loopback capture while the thread is held off the processor.
// The last two run in a child process of this executable, since OpenAL Soft reads its settings once.
#include "audio/OggPlayer.h"
#include "audio/Sound.h"
#include "audio/SoundFile.h"
#include "AudioTestUtil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace audio_test;

namespace {

Bytes music(int frames) {
	return encodeOgg(tone(frames, 2, 44100, {440.0, 660.0}, 0.5), 2, 44100);
}

double secondsSince(std::chrono::steady_clock::time_point t) {
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

TEST(OggThread, StartTextsAndTheStopHandshake) {
	InitSound();
	const int before = threadCount();
	Bytes ogg = music(44100);
	TempFile path("music.ogg");
	writeFile(path.path, ogg.data(), ogg.size());
	GET_EQUALIZER = 1;
	ValueLeft = 0;
	ASSERT_EQ(OGG_Play(path.c_str(), 1), nullptr);
	EXPECT_EQ(threadCount(), before + 1);
	EXPECT_STREQ(OGG_PlayMem((char*)ogg.data(), (int)ogg.size(), 0), "Close OGG player before");
	EXPECT_STREQ(OGG_Play(path.c_str(), 0), "Close OGG player before");
	EXPECT_STREQ(OGG_Play((char*)"/nonexistent/music.ogg", 0), "Close OGG player before");
	// The first music plays on: its thread keeps mixing blocks, which measure a level.
	auto t = std::chrono::steady_clock::now();
	while (ValueLeft.load() == 0 && secondsSince(t) < kHangSeconds) std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_GT(ValueLeft.load(), 1000);
	t = std::chrono::steady_clock::now();
	OGG_Stop();
	EXPECT_LT(secondsSince(t), kHangSeconds);
	EXPECT_EQ(OGG_Playing, 0);
	EXPECT_EQ(threadCount(), before);
	GET_EQUALIZER = 0;

	EXPECT_STREQ(OGG_Play((char*)"/nonexistent/music.ogg", 0), "File doesn't exist");
	TempFile text("notes.txt");
	const char words[] = "plain words, no music here\n";
	writeFile(text.path, words, sizeof words - 1);
	const char* err = OGG_Play(text.c_str(), 0);
	ASSERT_NE(err, nullptr);
	EXPECT_NE(std::string(err), "Close OGG player before");
	EXPECT_EQ(OGG_Playing, 0);
	EXPECT_EQ(threadCount(), before);
	OGG_Stop(); // nothing running: only clears the flag
	// A refused start leaves the player free for the next music.
	ASSERT_EQ(OGG_PlayMem((char*)ogg.data(), (int)ogg.size(), 0), nullptr);
	OGG_Stop();
	EXPECT_EQ(threadCount(), before);
	DeInitSound();
}

// The sources the output can still give: taken one by one until it refuses, then given back.
int freeSources() {
	std::vector<ALuint> taken = takeAllSources();
	if (!taken.empty()) alDeleteSources((ALsizei)taken.size(), taken.data());
	return (int)taken.size();
}

TEST(OggThread, AStoppedMusicGivesBackItsSourceAndBuffers) {
	InitSound();
	ASSERT_NE(context, nullptr) << "no OpenAL output opened";
	const int before = freeSources();
	ASSERT_GT(before, 0);
	Bytes ogg = music(8820);
	for (int k = 0; k < 3; k++) {
		ASSERT_EQ(OGG_PlayMem((char*)ogg.data(), (int)ogg.size(), 1), nullptr);
		const unsigned polls = OGG_Polls.load();
		while (OGG_Polls.load() == polls) std::this_thread::yield(); // the thread has made its source
		OGG_Stop();
	}
	EXPECT_EQ(freeSources(), before) << "each music left a source behind";
	DeInitSound();
}

TEST(OggThread, ThreeSecondsThroughTheWaveOutput) {
	const int frames = 3 * 44100;
	if (childRole() == "wave") {
		// Child: OpenAL Soft writes what it plays to the capture file on the real clock.
		InitSound();
		ASSERT_NE(device, nullptr) << "OpenAL Soft's wave output did not open";
		Bytes ogg = music(frames);
		ASSERT_EQ(OGG_PlayMem((char*)ogg.data(), (int)ogg.size(), 0), nullptr);
		// The whole music written, and a tenth of a second past it for the alignment's search.
		const char* capture = getenv("ENGINE_AUDIO_CAPTURE");
		ASSERT_NE(capture, nullptr);
		EXPECT_TRUE(waitForCapturedSound(capture, (size_t)frames + 4410)) << "the output wrote too little in a minute";
		const int before = threadCount();
		auto t = std::chrono::steady_clock::now();
		OGG_Stop();
		EXPECT_LT(secondsSince(t), kHangSeconds);
		EXPECT_EQ(threadCount(), before - 1);
		DeInitSound(); // closing the device completes the file's header
		return;
	}
	TempFile conf("alsoft.conf"), capture("capture.wav");
	std::string settings = waveSettings(capture.path);
	writeFile(conf.path, settings.data(), settings.size());
	ASSERT_EQ(runInChild("OggThread.ThreeSecondsThroughTheWaveOutput",
	                     {"ALSOFT_CONF=" + conf.path, "ALSOFT_DRIVERS=wave", "ENGINE_AUDIO_ROLE=wave",
	                      "ENGINE_AUDIO_CAPTURE=" + capture.path}),
	          0);
	Bytes wavBytes = readFile(capture.path);
	ASSERT_GT(wavBytes.size(), 44u + (size_t)frames * 4) << "the capture is missing or short";
	std::vector<int16_t> got = waveData(wavBytes);
	ASSERT_FALSE(got.empty()) << "the capture has no data";
	std::vector<int16_t> ref = toS16(oggdecRaw(music(frames), 16, "wave"));
	ASSERT_EQ(ref.size(), (size_t)frames * 2);

	// Align on the first sound, then refine within a few milliseconds.
	const size_t start = firstLoudFrame(got), refStart = firstLoudFrame(ref);
	auto correlation = [&](long lag) {
		double sxy = 0, sxx = 0, syy = 0;
		for (size_t i = 0; i < ref.size(); i++) {
			long j = (long)i + lag * 2;
			double x = ref[i], y = (j >= 0 && (size_t)j < got.size()) ? got[(size_t)j] : 0;
			sxy += x * y;
			sxx += x * x;
			syy += y * y;
		}
		return sxy / std::sqrt(sxx * syy + 1e-9);
	};
	long best = (long)start - (long)refStart;
	double bestCorr = -2;
	for (long lag = best - 200; lag <= best + 200; lag++) {
		double c = correlation(lag);
		if (c > bestCorr) bestCorr = c, best = lag;
	}
	EXPECT_GT(bestCorr, 0.99);
	// The level of every tenth of a second within 5 % of the reference's.
	for (size_t w = 0; w + 4410 <= (size_t)frames; w += 4410) {
		double er = 0, eg = 0;
		for (size_t i = w * 2; i < (w + 4410) * 2; i++) {
			long j = (long)i + best * 2;
			double y = (j >= 0 && (size_t)j < got.size()) ? got[(size_t)j] : 0;
			er += double(ref[i]) * ref[i];
			eg += y * y;
		}
		EXPECT_NEAR(std::sqrt(eg / er), 1.0, 0.05) << "window at " << w;
	}
}

TEST(OggThread, WithNoDeviceEverythingRunsOnSilently) {
	if (childRole() == "nodevice") {
		EXPECT_EQ(InitSound(), 1);
		EXPECT_EQ(device, nullptr);
		EXPECT_EQ(context, nullptr);
		SOUNDBUFFER* s = NewSound(0);
		ASSERT_NE(s, nullptr);
		unsigned short samples[100] = {};
		s->Fill(samples, sizeof samples, 44100);
		s->SetPan(0.0f);
		s->SetVolume(0.5f);
		s->Play(0);
		EXPECT_EQ(s->IsPlaying(), 0);
		s->Stop();
		FreeSound(s);
		Bytes ogg = music(8820);
		ASSERT_EQ(OGG_PlayMem((char*)ogg.data(), (int)ogg.size(), 1), nullptr);
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		OGG_Stop();
		EXPECT_EQ(OGG_Playing, 0);
		DeInitSound();
		return;
	}
	ASSERT_EQ(runInChild("OggThread.WithNoDeviceEverythingRunsOnSilently",
	                     {"ALSOFT_DRIVERS=no-such-backend", "ENGINE_AUDIO_ROLE=nodevice"}),
	          0);
}

namespace {

// The thread ids of this process.
std::set<long> threadIds() {
	std::set<long> ids;
	for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
		ids.insert(std::stol(task.path().filename().string()));
	return ids;
}

// A signal that keeps the thread it lands on in its handler until released: the music thread held off the
// processor, as a busy machine would hold it.
std::atomic<int> gHeld{0}, gRelease{0};
void holdHere(int) {
	gHeld.store(1);
	while (gRelease.load() == 0) {
		timespec pause{0, 1000000};
		nanosleep(&pause, nullptr);
	}
}

} // namespace

TEST(OggThread, AThreadHeldOffTheProcessorStillLeavesNoGap) {
	SoundLoopback = true;
	InitSound();
	ASSERT_NE(device, nullptr) << "OpenAL Soft's loopback device did not open";
	const int frames = 5 * 44100;
	Bytes ogg = music(frames);
	std::vector<int16_t> ref = toS16(oggdecRaw(ogg, 16, "held"));
	ASSERT_EQ(ref.size(), (size_t)frames * 2);
	struct sigaction hold = {}, before = {};
	hold.sa_handler = holdHere;
	sigemptyset(&hold.sa_mask);
	hold.sa_flags = SA_RESTART;
	ASSERT_EQ(sigaction(SIGUSR1, &hold, &before), 0);
	const std::set<long> others = threadIds();
	ASSERT_EQ(OGG_PlayMem((char*)ogg.data(), (int)ogg.size(), 0), nullptr);
	long music = 0;
	for (long id : threadIds())
		if (!others.count(id)) music = id;
	ASSERT_NE(music, 0) << "no music thread";

	// The device plays as the test renders it, 10 ms at a time. While the thread runs, each part waits for two
	// of its polls, so that it keeps up as it would on a real output; while it is held, the parts go on alone.
	std::vector<int16_t> got;
	auto render = [&](double seconds, bool waitForThread) {
		std::vector<int16_t> part(441 * 2);
		for (int n = (int)(seconds * 100.0 + 0.5); n > 0; n--) {
			if (waitForThread) {
				const unsigned seen = OGG_Polls.load();
				const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHangSeconds);
				while (OGG_Polls.load() - seen < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
			}
			ASSERT_TRUE(SoundRenderSamples(part.data(), 441));
			got.insert(got.end(), part.begin(), part.end());
		}
	};
	auto holdFor = [&](double seconds) {
		gHeld.store(0);
		gRelease.store(0);
		ASSERT_EQ(syscall(SYS_tgkill, getpid(), music, SIGUSR1), 0);
		const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHangSeconds);
		while (gHeld.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
		ASSERT_EQ(gHeld.load(), 1) << "the music thread did not take the signal";
		render(seconds, false);
		gRelease.store(1);
	};

	// Held for 0.3 s: the queue carries the music through, and the capture is the decode itself.
	render(1.0, true);
	holdFor(0.3);
	render(0.7, true);
	EXPECT_EQ(OGG_Underruns.load(), 0u);
	size_t worst = 0, at = 0;
	for (size_t i = 0; i < got.size(); i++)
		if ((size_t)std::abs(got[i] - ref[i]) > worst) worst = (size_t)std::abs(got[i] - ref[i]), at = i / 2;
	EXPECT_LE(worst, 1u) << "first differs at frame " << at << " of " << got.size() / 2;

	// Held for 1.2 s, past what is queued: the source runs dry, and the restart is counted.
	holdFor(1.2);
	render(0.5, true);
	EXPECT_GE(OGG_Underruns.load(), 1u);
	size_t silent = 0, longest = 0;
	for (size_t i = 2 * 44100; i < got.size() / 2; i++) {
		silent = std::abs(got[i * 2]) <= 1 && std::abs(got[i * 2 + 1]) <= 1 ? silent + 1 : 0;
		longest = std::max(longest, silent);
	}
	EXPECT_GT(longest, (size_t)(0.3 * 44100)) << "the dry queue left no gap";

	OGG_Stop();
	sigaction(SIGUSR1, &before, nullptr);
	DeInitSound();
	SoundLoopback = false;
}
