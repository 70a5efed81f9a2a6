// The display gamma around a real window (under Xvfb), seen through the recording backend: the fade to black before
// a full-screen window shows, the fade-in over the first five presented frames, the final fade out, and the restore
// at exit and on a fatal signal.
#include "platform/GammaRecorder.h"
#include "platform/PlatformLocal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

// A display whose three channels differ, so that a mix-up of channels shows.
const float kDisplay[9] = {0.0f, 1.0f, 1.0f, 0.02f, 0.9f, 1.8f, 0.05f, 0.8f, 2.2f};

// The factors of a 100-step fade: from 1.0, 0.01 less each step, while the factor is not negative.
std::vector<double> FadeFactors() {
	std::vector<double> f;
	for (double x = 1.0; x >= 0.0; x -= 0.01)
		f.push_back(x);
	return f;
}

// The saved transfer with each maximum scaled by f, the rest unchanged.
void ExpectScaled(const CGammaCall& c, double f, const char* where, int step) {
	ASSERT_EQ(c.kind, EGammaCall::Write) << where << " step " << step;
	for (int ch = 0; ch < 3; ch++) {
		EXPECT_EQ(c.formula[ch * 3 + 0], kDisplay[ch * 3 + 0]) << where << " step " << step;
		EXPECT_EQ(c.formula[ch * 3 + 1], (float)(kDisplay[ch * 3 + 1] * f)) << where << " step " << step;
		EXPECT_EQ(c.formula[ch * 3 + 2], kDisplay[ch * 3 + 2]) << where << " step " << step;
	}
}

class GammaFades : public ::testing::Test {
protected:
	CGammaRecorder recorder;

	void SetUp() override {
		for (int i = 0; i < 9; i++)
			recorder.display[i] = kDisplay[i];
		GammaRecorder = &recorder;
	}
	void TearDown() override {
		CloseWindowC();
		windowed = true;
		GammaRecorder = nullptr;
	}
	void OpenFullScreen() {
		int w = 0, h = 0;
		ASSERT_TRUE(OpenWindowC(0, 0, &w, &h, false)) << "needs an X server with GLX (scripts/test runs Xvfb)";
	}
	// Expects calls[from ...] to be a fade: 100 scaled writes, each followed by a pause of the given length.
	void ExpectFade(size_t from, int pause, const char* where) {
		std::vector<double> f = FadeFactors();
		ASSERT_EQ(f.size(), 100u);
		ASSERT_GE(recorder.calls.size(), from + 200);
		for (size_t i = 0; i < f.size(); i++) {
			ExpectScaled(recorder.calls[from + 2 * i], f[i], where, (int)i);
			EXPECT_EQ(recorder.calls[from + 2 * i + 1].kind, EGammaCall::Pause) << where;
			EXPECT_EQ(recorder.calls[from + 2 * i + 1].micros, pause) << where;
		}
		// Ends at 0.01: never a black ramp.
		const CGammaCall& last = recorder.calls[from + 198];
		EXPECT_NEAR(last.formula[1], 0.01f, 1e-6f);
		EXPECT_GT(last.formula[1], 0.0f);
	}
};

TEST_F(GammaFades, FullScreenFadesOutThenInOverFiveFrames) {
	ASSERT_NO_FATAL_FAILURE(OpenFullScreen());
	ASSERT_EQ(recorder.calls.size(), 202u);
	EXPECT_EQ(recorder.calls[0].kind, EGammaCall::IsCaptured);
	EXPECT_EQ(recorder.calls[1].kind, EGammaCall::Read);
	ASSERT_NO_FATAL_FAILURE(ExpectFade(2, 1500, "fade to black"));
	EXPECT_EQ(fadefullscreen, 0.0);
	EXPECT_EQ(greenMax, kDisplay[4]);
	EXPECT_EQ(blueGamma, kDisplay[8]);

	// Five presented frames: factors 0.2 to 1.0, the fifth restores the user's settings.
	double f = 0.0;
	for (int frame = 1; frame <= 5; frame++) {
		size_t before = recorder.calls.size();
		SwapBufferC();
		f += 0.2;
		ASSERT_EQ(recorder.calls.size(), before + (frame == 5 ? 2 : 1)) << "frame " << frame;
		ExpectScaled(recorder.calls[before], f, "fade-in", frame);
		if (frame < 5) {
			EXPECT_EQ(fadefullscreen, f);
		}
	}
	ASSERT_FALSE(recorder.calls.empty());
	EXPECT_EQ(recorder.calls.back().kind, EGammaCall::Restore);
	EXPECT_EQ(fadefullscreen, -1.0);
	size_t settled = recorder.calls.size();
	SwapBufferC();
	EXPECT_EQ(recorder.calls.size(), settled);

	// The final fade out, only once the launch handler has left windowed behaviour.
	FadeC();
	EXPECT_EQ(recorder.calls.size(), settled);
	windowed = false;
	FadeC();
	ASSERT_EQ(recorder.calls.size(), settled + 201);
	ASSERT_NO_FATAL_FAILURE(ExpectFade(settled, 2500, "fade out"));
	EXPECT_EQ(recorder.calls.back().kind, EGammaCall::Restore);
}

TEST_F(GammaFades, FadeOutDuringTheFadeInStartsFromFullBrightness) {
	ASSERT_NO_FATAL_FAILURE(OpenFullScreen());
	SwapBufferC();
	SwapBufferC();
	size_t from = recorder.calls.size();
	windowed = false;
	FadeC();
	ASSERT_NO_FATAL_FAILURE(ExpectFade(from, 2500, "fade out"));
	EXPECT_DOUBLE_EQ(fadefullscreen, 0.4);	// left as it was
}

TEST_F(GammaFades, CapturedDisplayIsLeftAlone) {
	recorder.captured = true;
	ASSERT_NO_FATAL_FAILURE(OpenFullScreen());
	ASSERT_EQ(recorder.calls.size(), 1u);
	EXPECT_EQ(recorder.calls[0].kind, EGammaCall::IsCaptured);
	// Nothing was read, so there is no fade-in to play: it would write a ramp of zeros.
	EXPECT_EQ(fadefullscreen, -1.0);
	for (int i = 0; i < 6; i++)
		SwapBufferC();
	EXPECT_EQ(recorder.calls.size(), 1u);
	// The fade out has nothing to scale either; it still hands the display back.
	windowed = false;
	FadeC();
	ASSERT_EQ(recorder.calls.size(), 2u);
	EXPECT_EQ(recorder.calls[1].kind, EGammaCall::Restore);
}

TEST_F(GammaFades, UnreadableTransferIsNeverWritten) {
	recorder.readable = false;
	ASSERT_NO_FATAL_FAILURE(OpenFullScreen());
	EXPECT_EQ(recorder.Count(EGammaCall::Read), 1);
	EXPECT_EQ(recorder.Count(EGammaCall::Write), 0);
	EXPECT_EQ(fadefullscreen, -1.0);
	SwapBufferC();
	windowed = false;
	FadeC();
	EXPECT_EQ(recorder.Count(EGammaCall::Write), 0);
}

TEST_F(GammaFades, WindowedModeTouchesNoGamma) {
	int w = 320, h = 200;
	ASSERT_TRUE(OpenWindowC(0, 0, &w, &h, true));
	EXPECT_EQ(w, 320);
	EXPECT_EQ(h, 200);
	for (int i = 0; i < 6; i++)
		SwapBufferC();
	FadeC();
	CloseWindowC();
	EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(GammaFades, ClosingTheWindowRestoresAnUnfinishedFadeIn) {
	ASSERT_NO_FATAL_FAILURE(OpenFullScreen());
	SwapBufferC();
	CloseWindowC();
	ASSERT_FALSE(recorder.calls.empty());
	EXPECT_EQ(recorder.calls.back().kind, EGammaCall::Restore);
	EXPECT_EQ(fadefullscreen, -1.0);
}

void SayRestored() {
	static const char text[] = "gamma restored\n";
	ssize_t n = write(2, text, sizeof text - 1);
	(void)n;
}

// The X server keeps a ramp after its client dies: the ramp must come back however the process ends.
TEST_F(GammaFades, RestoredAtExitAndOnFatalSignals) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	recorder.onRestore = SayRestored;
	EXPECT_EXIT(
		{
			ASSERT_NO_FATAL_FAILURE(OpenFullScreen());
			exit(3);
		},
		::testing::ExitedWithCode(3), "gamma restored");
	for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
		EXPECT_EXIT(
			{
				ASSERT_NO_FATAL_FAILURE(OpenFullScreen());
				raise(sig);
			},
			::testing::KilledBySignal(sig), "gamma restored")
			<< "signal " << sig;
	}
	// Nothing written, nothing to restore: a restore at exit would change the exit status.
	EXPECT_EXIT(
		{
			recorder.captured = true;
			recorder.onRestore = [] { _exit(7); };
			ASSERT_NO_FATAL_FAILURE(OpenFullScreen());
			exit(0);
		},
		::testing::ExitedWithCode(0), "");
}

}	// namespace

namespace {

// A ramp of 256 entries following min + (max - min) x^exponent.
std::vector<unsigned short> Ramp(double min, double max, double exponent) {
	std::vector<unsigned short> r(256);
	for (int i = 0; i < 256; i++)
		r[i] = (unsigned short)std::lround(65535.0 * (min + (max - min) * std::pow(i / 255.0, exponent)));
	return r;
}

TEST(GammaRamps, FormulaOfARamp) {
	struct Case {
		double min, max, exponent;
	};
	for (const Case& c : {Case{0.0, 1.0, 1.0}, Case{0.0, 1.0, 2.2}, Case{0.1, 0.9, 0.8}, Case{0.0, 0.5, 1.8}}) {
		std::vector<unsigned short> r = Ramp(c.min, c.max, c.exponent);
		float lo, hi, e;
		GammaFormulaOfRamp(r.data(), 256, &lo, &hi, &e);
		EXPECT_NEAR(lo, c.min, 1e-4) << c.exponent;
		EXPECT_NEAR(hi, c.max, 1e-4) << c.exponent;
		EXPECT_NEAR(e, c.exponent, 0.01) << c.exponent;
	}
}

TEST(GammaRamps, ScalingTheMaximumKeepsTheCurve) {
	struct Case {
		double min, max, exponent, factor;
	};
	const Case cases[] = {
		{0.0, 1.0, 1.0, 1.0}, {0.0, 1.0, 1.0, 0.5}, {0.0, 1.0, 2.2, 0.2}, {0.0, 1.0, 2.2, 0.01},
		{0.1, 0.9, 0.8, 0.5}, {0.05, 0.8, 1.8, 0.99},
	};
	for (const Case& c : cases) {
		std::vector<unsigned short> saved = Ramp(c.min, c.max, c.exponent), out(256);
		float lo, hi, e;
		GammaFormulaOfRamp(saved.data(), 256, &lo, &hi, &e);
		float scaled = (float)(hi * c.factor);
		GammaScaleRamp(saved.data(), 256, lo, hi, lo, scaled, out.data());
		// The ramp of the formula with the scaled maximum, from the ramp's own shape.
		for (int i = 0; i < 256; i++) {
			double shape = std::pow(i / 255.0, c.exponent);
			double want = 65535.0 * (c.min + ((double)scaled - c.min) * shape);
			EXPECT_NEAR(out[i], want, 1.5) << "entry " << i << " factor " << c.factor;
		}
		if (c.factor == 1.0) {
			EXPECT_EQ(out, saved);
		}
	}
}

TEST(GammaRamps, FlatRampStaysInRange) {
	std::vector<unsigned short> zero(256, 0), full(256, 65535), out(256, 1);
	GammaScaleRamp(zero.data(), 256, 0.0f, 0.0f, 0.0f, 0.0f, out.data());
	EXPECT_EQ(out, zero);
	GammaScaleRamp(full.data(), 256, 1.0f, 1.0f, 1.0f, 2.0f, out.data());
	EXPECT_EQ(out, full);	// clamped, never wrapped
}

}	// namespace
