// The music player driven block by block without its thread (OGG_OpenMem, OGG_MixNext), streamed
// through OpenAL Soft's loopback device in clock steps, and the whole-file decoder Load_OGGMem.
// References come from oggdec on the same bytes.
#define AL_ALEXT_PROTOTYPES
#include "audio/OggPlayer.h"
#include "audio/Sound.h"
#include "AudioTestUtil.h"

#include <AL/al.h>
#include <gtest/gtest.h>

using namespace audio_test;

namespace {

// Blocks of OGG_MixNext(4410) concatenated, as bytes.
Bytes mixBlocks(int blocks) {
	Bytes out;
	for (int i = 0; i < blocks; i++) {
		OGG_MixNext(OGG_BLOCK_FRAMES);
		out.insert(out.end(), OGG_Buffer, OGG_Buffer + OGG_BUFFER_BYTES);
	}
	return out;
}

Bytes stereoMusic(int frames) {
	return encodeOgg(tone(frames, 2, 44100, {440.0, 660.0}, 0.5), 2, 44100);
}

struct PlayerReset {
	~PlayerReset() {
		OGG_Stop();
		OGG_SetVolume(1.0f);
		GET_EQUALIZER = 0;
	}
};

} // namespace

TEST(OggMix, BlocksEqualTheReferenceDecodeThenSilence) {
	PlayerReset reset;
	const int frames = 60000; // 13.6 blocks: the last block is part music, part silence
	Bytes ogg = stereoMusic(frames);
	Bytes ref = oggdecRaw(ogg, 16, "mix");
	ASSERT_EQ(ref.size(), size_t(frames) * 4) << "oggdec (vorbis-tools) is needed";
	ASSERT_EQ(OGG_OpenMem((char*)ogg.data(), (int)ogg.size(), 0), nullptr);
	EXPECT_EQ(OGG_Rate, 44100);
	EXPECT_EQ(OGG_Channels, 2);
	Bytes got = mixBlocks(16);
	ASSERT_EQ(got.size(), size_t(16) * OGG_BUFFER_BYTES);
	EXPECT_TRUE(std::equal(ref.begin(), ref.end(), got.begin()));
	EXPECT_TRUE(std::all_of(got.begin() + ref.size(), got.end(), [](unsigned char b) { return b == 0; }));
	EXPECT_EQ(OGG_Status, 0);
	EXPECT_EQ(OGG_Playing, 1); // an ended music stays "playing" until stopped
	OGG_Stop();
	EXPECT_EQ(OGG_Playing, 0);
	EXPECT_EQ(OGG_Buffer, nullptr);
}

TEST(OggMix, HalfVolumeTruncatesTowardZeroAndTheLevelIsMeasured) {
	PlayerReset reset;
	Bytes ogg = stereoMusic(30000);
	std::vector<int16_t> ref = toS16(oggdecRaw(ogg, 16, "volume"));
	ASSERT_EQ(ref.size(), size_t(60000));
	ASSERT_EQ(OGG_OpenMem((char*)ogg.data(), (int)ogg.size(), 0), nullptr);
	OGG_SetVolume(0.5f);
	GET_EQUALIZER = 1;
	std::vector<int16_t> got = toS16(mixBlocks(7));
	bool sawOddNegative = false;
	for (size_t i = 0; i < ref.size(); i++) {
		ASSERT_EQ(got[i], ref[i] / 2) << "sample " << i; // C++ division truncates toward zero: -3 gives -1
		sawOddNegative |= ref[i] < 0 && ref[i] % 2 != 0;
	}
	EXPECT_TRUE(sawOddNegative);
	// The level of the last block mixed (frames 26,460 to 30,869, silent after 30,000), each side on its own.
	long left = 0, right = 0;
	for (int i = 6 * OGG_BLOCK_FRAMES; i < 30000; i++) {
		left += std::abs(ref[(size_t)i * 2] / 2);
		right += std::abs(ref[(size_t)i * 2 + 1] / 2);
	}
	EXPECT_EQ(ValueLeft.load(), int(left / OGG_BLOCK_FRAMES));
	EXPECT_EQ(ValueRight.load(), int(right / OGG_BLOCK_FRAMES));
	EXPECT_GT(ValueRight.load(), ValueLeft.load() / 2);
}

TEST(OggMix, LoopingWrapsWithoutAGap) {
	PlayerReset reset;
	const int frames = 11025; // 2.5 blocks: block 3 holds the tail and then the head
	Bytes ogg = stereoMusic(frames);
	Bytes ref = oggdecRaw(ogg, 16, "loop");
	ASSERT_EQ(ref.size(), size_t(frames) * 4);
	ASSERT_EQ(OGG_OpenMem((char*)ogg.data(), (int)ogg.size(), 1), nullptr);
	Bytes got = mixBlocks(8);
	for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], ref[i % ref.size()]) << "byte " << i;
	EXPECT_EQ(OGG_Status, 1);
}

TEST(OggMix, AMusicShorterThanABlockThenSilentBlocks) {
	PlayerReset reset;
	Bytes ogg = stereoMusic(1000);
	Bytes ref = oggdecRaw(ogg, 16, "short");
	ASSERT_EQ(ref.size(), size_t(4000));
	ASSERT_EQ(OGG_OpenMem((char*)ogg.data(), (int)ogg.size(), 0), nullptr);
	Bytes got = mixBlocks(3);
	EXPECT_TRUE(std::equal(ref.begin(), ref.end(), got.begin()));
	EXPECT_TRUE(std::all_of(got.begin() + ref.size(), got.end(), [](unsigned char b) { return b == 0; }));
	EXPECT_EQ(OGG_Playing, 1);
	EXPECT_EQ(oggdataActual.data, nullptr); // the ended music's bytes are released at once
}

TEST(OggMix, ALoopedStreamWithNoSoundEndsInsteadOfSpinning) {
	PlayerReset reset;
	Bytes ogg = encodeOgg({}, 2, 44100);
	ASSERT_FALSE(ogg.empty());
	ASSERT_EQ(OGG_OpenMem((char*)ogg.data(), (int)ogg.size(), 1), nullptr);
	Bytes got = mixBlocks(2);
	EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](unsigned char b) { return b == 0; }));
	EXPECT_EQ(OGG_Status, 0);
}

TEST(OggMix, MonoPlaysOnBothSidesAtItsOwnRate) {
	PlayerReset reset;
	const int frames = 22050; // one second at 22,050 Hz
	Bytes ogg = encodeOgg(tone(frames, 1, 22050, {441.0}, 0.5), 1, 22050);
	std::vector<int16_t> ref = toS16(oggdecRaw(ogg, 16, "mono"));
	ASSERT_EQ(ref.size(), size_t(frames));
	ASSERT_EQ(OGG_OpenMem((char*)ogg.data(), (int)ogg.size(), 0), nullptr);
	EXPECT_EQ(OGG_Channels, 1);
	EXPECT_EQ(OGG_Rate, 22050);
	std::vector<int16_t> got = toS16(mixBlocks(5));
	for (int i = 0; i < frames; i++) {
		ASSERT_EQ(got[(size_t)i * 2], ref[i]) << "frame " << i;
		ASSERT_EQ(got[(size_t)i * 2 + 1], ref[i]) << "frame " << i;
	}
}

TEST(OggMix, RefusedMusicsReturnATextAndStayStopped) {
	PlayerReset reset;
	Bytes three = encodeOgg(tone(4410, 3, 44100, {440.0, 550.0, 660.0}, 0.3), 3, 44100);
	ASSERT_FALSE(three.empty());
	std::string text = "this is a text, not a music\n";
	struct Case {
		const char* name;
		Bytes bytes;
	} cases[] = {{"three channels", three}, {"text", Bytes(text.begin(), text.end())}, {"empty", {}}};
	for (const Case& c : cases) {
		const char* err = OGG_OpenMem((char*)c.bytes.data(), (int)c.bytes.size(), 1);
		ASSERT_NE(err, nullptr) << c.name;
		EXPECT_GT(strlen(err), 0u) << c.name;
		EXPECT_EQ(OGG_Playing, 0) << c.name;
		EXPECT_EQ(OGG_Status, 0) << c.name;
		EXPECT_EQ(oggdataActual.data, nullptr) << c.name; // the copy is released (LSan checks the rest)
	}
	Bytes ok = stereoMusic(4410);
	EXPECT_EQ(OGG_OpenMem((char*)ok.data(), (int)ok.size(), 0), nullptr);
	EXPECT_EQ(OGG_Playing, 1);
}

TEST(OggCallbacks, SeekAndReadStayInsideTheImage) {
	char bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	OGGFILEDATA f{bytes, 10, 0};
	struct Seek {
		int64_t offset;
		int whence;
		int pos;
	} seeks[] = {{4, SEEK_SET, 4},          {3, SEEK_CUR, 7},         {-2, SEEK_END, 8},
	             {100, SEEK_SET, 10},       {-100, SEEK_CUR, 0},      {5, SEEK_END, 10},
	             {INT64_MAX, SEEK_CUR, 10}, {INT64_MIN, SEEK_END, 0}, {3, 7, 0}};
	for (const Seek& s : seeks) {
		EXPECT_EQ(own_seek_func(&f, s.offset, s.whence), 0);
		EXPECT_EQ(own_tell_func(&f), s.pos) << s.offset << " from " << s.whence;
	}
	own_seek_func(&f, 7, SEEK_SET);
	char dst[8] = {};
	EXPECT_EQ(own_read_func(dst, 2, 4, &f), 3u); // cut at the end
	EXPECT_EQ(dst[0], 7);
	EXPECT_EQ(dst[2], 9);
	EXPECT_EQ(own_read_func(dst, 1, 4, &f), 0u);
	EXPECT_EQ(own_close_func(&f), 0);
	EXPECT_EQ(f.data, bytes);
}

TEST(LoadOggMem, StereoIsTheHalvedSumOfTheReference) {
	const int frames = 20000;
	Bytes ogg = stereoMusic(frames);
	Bytes ref = oggdecRaw(ogg, 8, "effect");
	ASSERT_EQ(ref.size(), size_t(frames) * 2);
	unsigned char* mono = Load_OGGMem((char*)ogg.data(), (int)ogg.size());
	ASSERT_NE(mono, nullptr);
	EXPECT_EQ(Size_OGG, frames);
	EXPECT_EQ(NChannels_OGG, 1);
	for (int i = 0; i < frames; i++) {
		int expect = (signed char)ref[2 * i] / 2 + (signed char)ref[2 * i + 1] / 2;
		ASSERT_EQ((signed char)mono[i], expect) << "frame " << i;
	}
	free(mono);
}

TEST(LoadOggMem, MonoIsTheReferenceAndBadBytesGiveNull) {
	Bytes ogg = encodeOgg(tone(5000, 1, 22050, {300.0}, 0.6), 1, 22050);
	Bytes ref = oggdecRaw(ogg, 8, "effect_mono");
	ASSERT_EQ(ref.size(), size_t(5000));
	unsigned char* block = Load_OGGMem((char*)ogg.data(), (int)ogg.size());
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(Size_OGG, 5000);
	EXPECT_EQ(NChannels_OGG, 1);
	EXPECT_EQ(memcmp(block, ref.data(), ref.size()), 0);
	free(block);
	const char text[] = "RIFF....WAVEfmt ";
	EXPECT_EQ(Load_OGGMem((char*)text, (int)sizeof text), nullptr);
	EXPECT_EQ(Load_OGGMem(nullptr, 100), nullptr);
	// Cut short, the stream still opens or is refused; nothing is read past the image (ASan).
	for (size_t n = 0; n < ogg.size(); n += 97) {
		Bytes cut(ogg.begin(), ogg.begin() + (long)n);
		free(Load_OGGMem((char*)cut.data(), (int)cut.size()));
	}
}

// [SECTION] Streaming through the loopback device, one clock step at a time

namespace {

struct Loopback {
	Loopback() {
		SoundLoopback = true;
		InitSound();
	}
	~Loopback() {
		OGG_Stop();
		DeInitSound();
		SoundLoopback = false;
	}
};

// Renders steps of stepFrames frames, polling the stream after each as the thread would.
std::vector<int16_t> captureSteps(OGGSTREAM* s, int steps, int stepFrames) {
	std::vector<int16_t> out;
	std::vector<int16_t> step((size_t)stepFrames * 2);
	for (int i = 0; i < steps; i++) {
		EXPECT_TRUE(SoundRenderSamples(step.data(), stepFrames));
		out.insert(out.end(), step.begin(), step.end());
		OGG_StreamPoll(s);
	}
	return out;
}

// The largest difference between the capture and the reference at a lag of lag frames.
int maxDifference(const std::vector<int16_t>& got, const std::vector<int16_t>& ref, size_t lag, size_t count) {
	int worst = 0;
	for (size_t i = 0; i < count; i++) worst = std::max(worst, std::abs(got[i + lag * 2] - ref[i]));
	return worst;
}

} // namespace

TEST(OggStream, LoopbackStepsGiveTheMusic) {
	Loopback out;
	ASSERT_NE(device, nullptr) << "OpenAL Soft's loopback device did not open";
	const int frames = 44100;
	Bytes ogg = stereoMusic(frames);
	std::vector<int16_t> ref = toS16(oggdecRaw(ogg, 16, "loopback"));
	ASSERT_EQ(ref.size(), size_t(frames) * 2);
	ASSERT_EQ(OGG_OpenMem((char*)ogg.data(), (int)ogg.size(), 0), nullptr);
	OGGSTREAM s;
	OGG_StreamBegin(&s);
	std::vector<int16_t> got = captureSteps(&s, 12, OGG_BLOCK_FRAMES);
	// Straight to the outputs at the device's own rate: the music itself, within the mixer's rounding.
	EXPECT_LE(maxDifference(got, ref, 0, ref.size()), 1);
	for (size_t i = ref.size(); i < got.size(); i++) ASSERT_LE(std::abs(got[i]), 1) << "sample " << i;
}

TEST(OggStream, ASourceThatRanDryRestartsWithoutReplayingABlock) {
	Loopback out;
	ASSERT_NE(device, nullptr) << "OpenAL Soft's loopback device did not open";
	const int frames = 10 * OGG_BLOCK_FRAMES;
	Bytes ogg = stereoMusic(frames);
	std::vector<int16_t> ref = toS16(oggdecRaw(ogg, 16, "dry"));
	ASSERT_EQ(ref.size(), size_t(frames) * 2);
	ASSERT_EQ(OGG_OpenMem((char*)ogg.data(), (int)ogg.size(), 0), nullptr);
	OGGSTREAM s;
	OGG_StreamBegin(&s);
	// Each step is four blocks long: the three queued blocks play out and the source stops.
	std::vector<int16_t> got = captureSteps(&s, 4, 4 * OGG_BLOCK_FRAMES);
	// Every step holds three fresh blocks and then a block of silence.
	const size_t block = (size_t)OGG_BLOCK_FRAMES * 2;
	for (size_t step = 0; step < 4; step++) {
		for (size_t b = 0; b < 3 && step * 3 + b < 10; b++) {
			std::vector<int16_t> part(got.begin() + (long)((step * 4 + b) * block),
			                          got.begin() + (long)((step * 4 + b + 1) * block));
			std::vector<int16_t> want(ref.begin() + (long)((step * 3 + b) * block),
			                          ref.begin() + (long)((step * 3 + b + 1) * block));
			EXPECT_LE(maxDifference(part, want, 0, block), 1) << "step " << step << " block " << b;
		}
		for (size_t i = 0; i < block; i++) ASSERT_LE(std::abs(got[(step * 4 + 3) * block + i]), 1) << "step " << step;
	}
}

TEST(OggStream, MonoAt22050HzKeepsItsPitch) {
	Loopback out;
	ASSERT_NE(device, nullptr) << "OpenAL Soft's loopback device did not open";
	Bytes ogg = encodeOgg(tone(22050, 1, 22050, {441.0}, 0.5), 1, 22050);
	ASSERT_EQ(OGG_OpenMem((char*)ogg.data(), (int)ogg.size(), 0), nullptr);
	OGGSTREAM s;
	OGG_StreamBegin(&s);
	std::vector<int16_t> got = captureSteps(&s, 12, OGG_BLOCK_FRAMES);
	// Rising zero crossings of the left side over the middle half second: 441 a second at the right speed.
	int rising = 0;
	for (size_t i = 11025; i < 11025 + 22050; i++) rising += got[(i - 1) * 2] < 0 && got[i * 2] >= 0;
	EXPECT_NEAR(rising, 220, 3);
	// The music lasts one second, not the half second a 44,100 Hz reading would make of it.
	long late = 0;
	for (size_t i = 44100 - 4410; i < 44100 - 441; i++) late += std::abs(got[i * 2]);
	EXPECT_GT(late / 3969, 1000);
}
