// The period tables of the tracker songs (PeriodTabXM, Periods, PeriodsS3M) and the XM period and
// frequency functions. Globals: defines the three tables; CalculesPeriodes writes two of them.
// Threads: CalculesPeriodes before the readers and players start; the rest reads only.
#include "audio/Periods.h"

const int PeriodTabXM[128] = {
    15356, 15245, 15136, 15027, 14919, 14811, 14705, 14599, 14494, 14390, 14286, 14183, 14081, 13980, 13879, 13780,
    13680, 13582, 13484, 13387, 13291, 13195, 13100, 13006, 12913, 12820, 12727, 12636, 12545, 12455, 12365, 12276,
    12188, 12100, 12013, 11927, 11841, 11756, 11671, 11587, 11504, 11421, 11339, 11257, 11176, 11096, 11016, 10937,
    10858, 10780, 10702, 10625, 10549, 10473, 10398, 10323, 10249, 10175, 10102, 10029, 9957,  9885,  9814,  9743,
    9673,  9604,  9535,  9466,  9398,  9330,  9263,  9197,  9130,  9065,  8999,  8935,  8870,  8807,  8743,  8680,
    8618,  8556,  8494,  8433,  8373,  8312,  8253,  8193,  8134,  8076,  8018,  7960,  7903,  7846,  7789,  7733,
    7678,  7622,  7568,  7513,  7459,  7405,  7352,  7299,  7247,  7195,  7143,  7091,  7040,  6990,  6939,  6890,
    6840,  6791,  6742,  6693,  6645,  6597,  6550,  6503,  6456,  6410,  6363,  6318,  6272,  6227,  6182,  6138};

int Periods[PERIOD_ROWS][PERIOD_NOTES];
int PeriodsS3M[PERIOD_ROWS][PERIOD_NOTES];

namespace {

// The two neighbouring base entries of a note, scaled to its octave (integer divisions). Left out of the
// coverage instrumentation with CalculesPeriodes, its only caller.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void octaveEntries(int note, int k, int* a, int* b) {
	if (note < 12) {
		*a = PeriodTabXM[k] * 4;
		*b = PeriodTabXM[k + 1] * 4;
	} else {
		const int d = 1 << (note / 12 - 1);
		*a = PeriodTabXM[k] * 2 / d;
		*b = PeriodTabXM[k + 1] * 2 / d;
	}
}

} // namespace

// The tables come out the same on every call, whatever was read before, and the offline render calls this
// for every song: its loop is left out of the fuzzing build's coverage instrumentation, which was a
// twentieth of a short render and tells a fuzzer nothing.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void CalculesPeriodes() {
	for (int r = 0; r < PERIOD_ROWS; r++) {
		const int t = 8 * r - 64;
		const float f = (r & 1) ? 0.5f : 0.0f;
		for (int n = 0; n < PERIOD_NOTES; n++) {
			if (n >= PERIOD_FILLED) {
				Periods[r][n] = 0;
				PeriodsS3M[r][n] = 0;
				continue;
			}
			const int k = 8 + t / 16 + 8 * (n % 12);
			int a, b;
			octaveEntries(n, k, &a, &b);
			const int v = (int)((float)(b - a) * f + (float)a);
			Periods[r][n] = v / 4;
			PeriodsS3M[r][n] = v / 2;
		}
	}
}

int Periode(int note, int finetune) {
	// Clamped so that a note or finetune from a file never indexes outside the base table.
	if (note < 0) note = 0;
	if (note > PERIOD_NOTES - 1) note = PERIOD_NOTES - 1;
	if (finetune < -128) finetune = -128;
	if (finetune > 127) finetune = 127;
	const int k = (note % 12) * 8 + 8 + finetune / 16;
	int a, b;
	octaveEntries(note, k, &a, &b);
	const float f = (float)((finetune + 128) % 16) / 16.0f;
	return (int)(f * (float)(b - a) + (float)a);
}

float FrequenceHz(int period) {
	return 28634112.0f / (float)period;
}
