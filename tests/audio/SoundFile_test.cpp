// Sound effect files: what each loader uploads into its slot (seen through the fill hook, and
// through OpenAL's buffer queries), the resampler against a float32 reference written here, and
// the WAV writer read back by soxi.
#include "audio/OggPlayer.h"
#include "audio/Sound.h"
#include "audio/SoundFile.h"
#include "AudioTestUtil.h"

#include <AL/al.h>
#include <gtest/gtest.h>

using namespace audio_test;

namespace {

// The last fill seen by the hook. The -1 values mean that none has arrived since the last reset,
// and count tells a repeated fill from a stale one.
struct Upload {
	std::vector<int16_t> samples;
	int bytes = -1;
	int rate = -1;
	int count = 0;
} lastUpload;

// Copies the samples, so a test can compare them after the loader has returned. The length comes
// in bytes, hence the division by two.
void observe(const SOUNDBUFFER*, const unsigned short* data, int bytes, int rate) {
	lastUpload.bytes = bytes;
	lastUpload.rate = rate;
	lastUpload.count++;
	lastUpload.samples.assign((const int16_t*)data, (const int16_t*)data + bytes / 2);
}

// Scope of one test's output. The loopback flag has to be set before InitSound, and the hook goes
// in afterwards with a clean record. The destructor undoes this in reverse, even when an ASSERT
// leaves the test early, so the next test starts without the hook or the flag.
struct Output {
	Output() {
		SoundLoopback = true;
		InitSound();
		SoundFillObserver = observe;
		lastUpload = Upload{};
	}
	~Output() {
		SoundFillObserver = nullptr;
		DeInitSound();
		SoundLoopback = false;
	}
};

// A 44-byte WAV header with the given fields, then the data; declaredBytes may differ from the data's size.
Bytes wav(int rate, int bits, uint32_t declaredBytes, const Bytes& data) {
	// Fields not written below stay zero, among them the RIFF size, the format tag and the channel
	// count, so the loaders must manage without them. Rate sits at 24, bits at 34 and the data
	// length at 40, low byte first.
	Bytes h(44, 0);
	memcpy(h.data(), "RIFF", 4);
	memcpy(h.data() + 8, "WAVEfmt ", 8);
	memcpy(h.data() + 36, "data", 4);
	for (int i = 0; i < 4; i++) {
		h[24 + i] = (unsigned char)(rate >> (8 * i));
		h[40 + i] = (unsigned char)(declaredBytes >> (8 * i));
	}
	h[34] = (unsigned char)bits;
	h.insert(h.end(), data.begin(), data.end());
	return h;
}

// Low byte first, as WAV stores samples: -2000 is 0xF830 and becomes 30 F8.
Bytes le16(const std::vector<int16_t>& s) {
	Bytes b;
	for (int16_t v : s) {
		b.push_back((unsigned char)(v & 0xff));
		b.push_back((unsigned char)((uint16_t)v >> 8));
	}
	return b;
}

// The resampler as the engine describes it, in float32, written from its description.
std::vector<int16_t> referenceRescale(const std::vector<int16_t>& in, int rate) {
	const int count = (int)in.size();
	// The length is truncated: 999 samples at 48,000 Hz give 917.8, so 917. The tests compare for
	// exact equality, so the order of the float operations matters here and in the step.
	const int n = (int)((float)count * 44100.0f / (float)rate);
	// With count - 2 in the step, the last position stays below count - 2, and the right-hand
	// neighbour is still inside the input.
	const float step = (float)(count - 2) * (1.0f / (float)n);
	std::vector<int16_t> out((size_t)n);
	for (int i = 0; i < n; i++) {
		float p = (float)i * step;
		int k = (int)p;
		float f = p - (float)k;
		int a = k < count ? in[k] : 0;
		int b = k + 1 < count ? in[k + 1] : a;
		// The cast to int drops the fraction towards zero; rounding here would break the exact
		// comparison.
		out[i] = (int16_t)(int)(f * (float)(b - a) + (float)a);
	}
	return out;
}

// Not a straight line: neighbours jump, starting -10000, -2081, 5838, -6243, so reading from a
// wrong position changes the result. Values stay within -10000 to 9999.
std::vector<int16_t> ramp(int count) {
	std::vector<int16_t> s((size_t)count);
	for (int i = 0; i < count; i++) s[i] = (int16_t)((i * 7919) % 20000 - 10000);
	return s;
}

} // namespace

TEST(WavLoad, EightBitBytesBecomeSignedSamples) {
	Output out;
	Bytes file = wav(22050, 8, 3, {127, 255, 0});
	SOUNDBUFFER* s = LoadWavMem((char*)file.data(), (int)file.size());
	ASSERT_NE(s, nullptr);
	// Each byte becomes (byte - 127) * 128: 127 gives 0, 255 gives 128 * 128 = 16384, and 0 gives
	// -127 * 128 = -16256.
	EXPECT_EQ(lastUpload.samples, (std::vector<int16_t>{0, 16384, -16256}));
	EXPECT_EQ(lastUpload.bytes, 6);
	EXPECT_EQ(lastUpload.rate, 22050);
	// Asks OpenAL itself, since the hook only shows what was handed over.
	ALint size = 0, rate = 0;
	alGetBufferi(s->buffer, AL_SIZE, &size);
	alGetBufferi(s->buffer, AL_FREQUENCY, &rate);
	EXPECT_EQ(size, 6);
	EXPECT_EQ(rate, 22050);
	FreeSound(s);
}

TEST(WavLoad, SixteenBitDataIsCutToTheImageAndToWholeSamples) {
	Output out;
	Bytes data = le16({1000, -2000, 3000});
	// declared is the length written in the header, held the data bytes really present. The
	// smaller one counts, rounded down to whole samples: 5 bytes give 2. The value 4000000000
	// would turn negative in a signed 32-bit int.
	struct Case {
		const char* name;
		uint32_t declared;
		size_t held;
		std::vector<int16_t> expect;
	} cases[] = {
	    {"as declared", 6, 6, {1000, -2000, 3000}},
	    {"declared beyond the image", 4000000000u, 6, {1000, -2000, 3000}},
	    {"odd length", 5, 6, {1000, -2000}},
	    {"image ends inside a sample", 6, 5, {1000, -2000}},
	    {"no data", 0, 6, {}},
	};
	for (const Case& c : cases) {
		Bytes file = wav(44100, 16, c.declared, Bytes(data.begin(), data.begin() + (long)c.held));
		SOUNDBUFFER* s = LoadWavMem((char*)file.data(), (int)file.size());
		ASSERT_NE(s, nullptr) << c.name;
		// The record is not reset between cases, so the empty expectation of the last one holds
		// only if a fill of zero bytes really took place.
		EXPECT_EQ(lastUpload.samples, c.expect) << c.name;
		EXPECT_EQ(lastUpload.rate, 44100) << c.name;
		FreeSound(s);
	}
	// A stereo file is read as a mono sound of twice the length.
	Bytes stereo = wav(44100, 16, 8, le16({1, 2, 3, 4}));
	stereo[22] = 2;
	SOUNDBUFFER* s = LoadSndMem((char*)stereo.data(), (int)stereo.size());
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(lastUpload.samples, (std::vector<int16_t>{1, 2, 3, 4}));
	FreeSound(s);
	// Shorter than the header: no sound and no slot taken.
	for (int n : {0, 10, 43}) {
		// The image itself is valid and only the length passed is too short. The reset lets the
		// count show any fill.
		lastUpload = Upload{};
		EXPECT_EQ(LoadWavMem((char*)stereo.data(), n), nullptr) << n;
		EXPECT_EQ(LoadWavMem((char*)stereo.data(), n, 22050), nullptr) << n;
		EXPECT_EQ(lastUpload.count, 0);
	}
	EXPECT_EQ(al_sound.busy[0], 0);
}

TEST(WavLoad, ResampledLoadsFillAt44100) {
	Output out;
	std::vector<int16_t> in = ramp(1000);
	Bytes file = wav(8000, 16, 2000, le16(in)); // the header's rate is ignored by the resampling loader
	SOUNDBUFFER* s = LoadWavMem((char*)file.data(), (int)file.size(), 22050);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(lastUpload.rate, 44100);
	EXPECT_EQ(lastUpload.samples, referenceRescale(in, 22050));
	// 1000 * 44100 / 22050 = 2000; the header's 8000 Hz would have given 5512.
	EXPECT_EQ(lastUpload.samples.size(), 2000u);
	FreeSound(s);
	Bytes eight = wav(8000, 8, 4, {127, 255, 0, 200});
	s = LoadWavMem((char*)eight.data(), (int)eight.size(), 11025);
	ASSERT_NE(s, nullptr);
	// Bytes are widened to signed samples before the resampling: 200 becomes 73 * 128 = 9344.
	EXPECT_EQ(lastUpload.samples, referenceRescale({0, 16384, -16256, 73 * 128}, 11025));
	FreeSound(s);
	EXPECT_EQ(LoadWavMem((char*)file.data(), (int)file.size(), 0), nullptr);
	EXPECT_EQ(LoadWavMem((char*)file.data(), (int)file.size(), -44100), nullptr);
}

TEST(Rescale, MatchesTheFloatReference) {
	struct Case {
		// Lengths are truncated, as in 3 * 44100 / 8000 = 16.5, so 16.
		int count, rate, expectLength;
	} cases[] = {{1000, 22050, 2000}, {1000, 44100, 1000}, {999, 48000, 917}, {5000, 96000, 2296}, {3, 8000, 16}};
	for (const Case& c : cases) {
		std::vector<int16_t> in = ramp(c.count);
		// The length comes back in a global that the next call overwrites, so it is read first.
		// The buffer belongs to the caller and is released with free.
		short* out = snd_rescale(in.data(), c.count, c.rate);
		ASSERT_NE(out, nullptr);
		EXPECT_EQ(snd_size_after_rescale, c.expectLength) << c.count << " at " << c.rate;
		std::vector<int16_t> got(out, out + snd_size_after_rescale);
		EXPECT_EQ(got, referenceRescale(in, c.rate)) << c.count << " at " << c.rate;
		free(out);
	}
	// At 44,100 Hz the output walks the input with a step of 998 / 1,000: sample 500 lies at 499.
	std::vector<int16_t> line(1000);
	for (int i = 0; i < 1000; i++) line[i] = (int16_t)(i * 10);
	short* out = snd_rescale(line.data(), 1000, 44100);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(out[500], 4990);
	// Position 999 * 0.998 = 997.002 gives 9970.02, cut to 9970.
	EXPECT_EQ(out[999], 9970);
	free(out);
}

TEST(Rescale, DegenerateInputsAreRefusedOrConstant) {
	short one = 1234;
	// One sample has no neighbour to blend with, so both outputs repeat it.
	short* out = snd_rescale(&one, 1, 22050);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(snd_size_after_rescale, 2);
	EXPECT_EQ(out[0], 1234);
	EXPECT_EQ(out[1], 1234);
	free(out);
	// No input is not an error: the result is a non-null buffer of length 0, which still has to be
	// freed.
	out = snd_rescale(&one, 0, 22050);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(snd_size_after_rescale, 0);
	free(out);
	short two[2] = {100, -100};
	EXPECT_EQ(snd_rescale(two, 2, 0), nullptr);
	EXPECT_EQ(snd_size_after_rescale, 0);
	EXPECT_EQ(snd_rescale(two, 2, -5), nullptr);
	// A result no int can count is refused rather than wrapped.
	std::vector<int16_t> many(100000, 3);
	// 100000 * 44100 / 1 is 4,410,000,000, about twice the largest int.
	EXPECT_EQ(snd_rescale(many.data(), (int)many.size(), 1), nullptr);
}

TEST(SoundLoad, OggEffectsPlayAt44100WhateverTheirRate) {
	Output out;
	Bytes ogg = encodeOgg(tone(3000, 2, 22050, {300.0, 500.0}, 0.5), 2, 22050);
	Bytes ref = oggdecRaw(ogg, 8, "sfx");
	ASSERT_EQ(ref.size(), 6000u);
	// Each channel is halved on its own, dropping the fraction, before the sum: 3 and 5 give 1 + 2
	// = 3, not 4. Times 256 brings the 8-bit result to 16 bits.
	std::vector<int16_t> expect(3000);
	for (int i = 0; i < 3000; i++)
		expect[i] = (int16_t)(((signed char)ref[2 * i] / 2 + (signed char)ref[2 * i + 1] / 2) * 256);
	TempFile path("sfx.ogg");
	writeFile(path.path, ogg.data(), ogg.size());
	SOUNDBUFFER* s = LoadSnd(path.c_str());
	ASSERT_NE(s, nullptr);
	// The 22,050 Hz samples are uploaded unchanged but labelled 44,100, so they play twice as
	// fast.
	EXPECT_EQ(lastUpload.rate, 44100);
	EXPECT_EQ(lastUpload.samples, expect);
	FreeSound(s);
	// The resampling loaders take the OGG samples at the rate given.
	s = LoadWav(path.c_str(), 22050);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(lastUpload.rate, 44100);
	EXPECT_EQ(lastUpload.samples, referenceRescale(expect, 22050));
	FreeSound(s);
	EXPECT_EQ(LoadSnd((char*)"/nonexistent/effect.ogg"), nullptr);
	EXPECT_EQ(LoadWav((char*)"/nonexistent/effect.wav", 22050), nullptr);
}

TEST(SoundLoad, LoadersPassOnAFullTable) {
	Output out;
	std::vector<SOUNDBUFFER*> held;
	// Occupies every slot, so the loaders below decode good data and then find no place for it.
	for (int i = 0; i < SOUND_SLOTS; i++) held.push_back(NewSound(0));
	Bytes file = wav(44100, 16, 4, le16({1, 2}));
	EXPECT_EQ(LoadWavMem((char*)file.data(), (int)file.size()), nullptr);
	EXPECT_EQ(LoadSndMem((char*)file.data(), (int)file.size(), 22050), nullptr);
	Bytes ogg = encodeOgg(tone(1000, 1, 44100, {440.0}, 0.5), 1, 44100);
	EXPECT_EQ(LoadSndMem((char*)ogg.data(), (int)ogg.size()), nullptr);
	EXPECT_EQ(lastUpload.count, 0);
	// The samples are released with the refusal (LSan); the slots go with DeInitSound.
}

TEST(WavSave, HeaderReadsBackThroughSoxi) {
	TempFile path("saved.wav");
	char data[8] = {1, 0, 2, 0, 3, 0, 4, 0};
	ASSERT_TRUE(SaveSnd(path.path.c_str(), data, 8));
	Bytes b = readFile(path.path);
	ASSERT_EQ(b.size(), 52u);
	// The RIFF size leaves out the first 8 bytes of the file: 52 - 8 = 44.
	EXPECT_EQ(b[4] | (b[5] << 8) | (b[6] << 16) | (b[7] << 24), 44);
	EXPECT_EQ(b[40], 8);
	EXPECT_EQ(memcmp(b.data() + 44, data, 8), 0);
	// soxi answers one question per call.
	auto soxi = [&](const char* option) {
		FILE* p = popen(("soxi " + std::string(option) + " " + path.path + " 2>&1").c_str(), "r");
		if (!p) return -1;
		char text[256] = {};
		size_t n = fread(text, 1, sizeof text - 1, p);
		int value = -1;
		// pclose comes first in the condition, so the process is always closed and its exit status
		// known before the text is parsed. A missing tool or an answer without a number gives -1.
		if (pclose(p) != 0 || sscanf(std::string(text, n).c_str(), "%d", &value) != 1) return -1;
		return value;
	};
	const int channels = soxi("-c"), rate = soxi("-r"), bits = soxi("-b");
	ASSERT_NE(channels, -1) << "soxi (sox) is needed";
	EXPECT_EQ(channels, 2);
	EXPECT_EQ(rate, 44100);
	EXPECT_EQ(bits, 16);
	EXPECT_FALSE(SaveSnd("/nonexistent/folder/x.wav", data, 8));
}
