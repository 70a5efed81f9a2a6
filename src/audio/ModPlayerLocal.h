// What the three ticks share: the row's cells as the player reads them, the row advance, vibrato
// waves, clamps and the rendering of one voice for one tick. The thread that drives the player only.
#pragma once

#include "audio/ModPlayer.h"
#include "audio/ModSong.h"

#include <cstdint>

namespace modplayer {

enum class Kind { Mod, Xm, S3m };

// One cell in player terms: S3M letters already translated by cnveff.
struct TickCell {
	int note = -1;      // -1 none
	int instrument = 0; // 0 none
	int volume = 255;   // XM: the column byte (0 nothing); S3M: 0 to 64, 255 none
	int effect = 0;     // player number; MOD_NO_EFFECT for none
	int parameter = 0;
	int x() const { return parameter >> 4; }
	int y() const { return parameter & 15; }
};

constexpr int kDefaultRows = 64; // MOD and S3M patterns, and order entries that name no pattern
constexpr int kModPeriodMin = 58;
constexpr int kModPeriodMax = 14919;
constexpr int kS3mPeriodMax = 29838;
constexpr int kXmPeriodMin = 239;
constexpr int kXmPeriodMax = 57976;

extern const int kSine[32];

inline int clampInt(int v, int lo, int hi) {
	return v < lo ? lo : (v > hi ? hi : v);
}

// BackupModPlayerState and RestoreModPlayerState with only the first mixFrames frames of the mix block: the
// offline render writes no more of it than it asks for, and the whole block is 1.4 MB to copy twice.
void SavePlayerState(int mixFrames);
void RestorePlayerState(int mixFrames);

// The pattern that order position at names, or null (an entry naming no pattern, a position outside
// the order table).
const ModPattern* PatternAt(const Mod* song, int at);
// Rows of the pattern at order position at (kDefaultRows for an entry naming no pattern).
int RowsAt(const Mod* song, int at);
// The cells of row raw of the pattern at order position pattern, for the song's channels.
void ReadRow(const Mod* song, Kind kind, TickCell cells[MOD_VOICES]);
// The end of each tick: tick count, pattern delay, jumps, breaks, the pattern's end and the song's.
void AdvanceRow(Mod* song, Kind kind);

// The sine wave of vibrato and tremolo at a position, times depth.
inline int Wave(int position, int depth) {
	const int p = position & 63;
	return p < 32 ? kSine[p] * depth : -kSine[p - 32] * depth;
}

// Volume slide of effect 10's rule: x up, y down, both given: none.
inline int SlideOf(int parameter) {
	const int x = parameter >> 4, y = parameter & 15;
	if (y == 0) return x;
	if (x == 0) return -y;
	return 0;
}

// Moves period toward target by at most amount without passing it.
inline int Toward(int period, int target, int amount) {
	if (period < target) return period + amount > target ? target : period + amount;
	if (period > target) return period - amount < target ? target : period - amount;
	return period;
}

enum class Loop { None, Forward, PingPong };

// A sample as the renderer plays it: the loop clamped to the data, or no loop.
struct PlayedSample {
	const int16_t* data = nullptr;
	int length = 0;
	int loop_start = 0;
	int loop_length = 0;
	Loop loop = Loop::None;
	bool readsPastEnd = false; // MOD: the value at length (its zero tail) still plays
};
PlayedSample PlayedOf(const Sample& s, Loop wanted);

// Renders LEN_TICK frames of voice channel into its buffer at base; a sample without a loop that ends
// stops the voice (position and period 0) and the rest of the tick is silence.
void RenderVoice(int channel, const PlayedSample& s, float step, float gain, float left);
void RenderSilence(int channel);

// The song's own speed and tempo, for XM and S3M songs (MOD songs start at the defaults).
void ApplyXmS3mTempo(const Mod* song);
// The effect set-up at tick 0 that the MOD and XM ticks share, for channel c; true when a pattern
// loop read the cells again from its start row (the caller then starts over from the first channel).
bool SetupShared(const Mod* song, Kind kind, TickCell cells[MOD_VOICES], int c, bool hasNote, int* rereads);
// The note handling at tick 0 of the MOD tick, or with s3m that of the S3M tick.
void NoteModS3m(const Mod* song, int c, const TickCell& t, bool delayRunning, bool s3m);
// How the MOD and XM ticks scale the pitch effects: the slide factor, the vibrato divisor and the
// period limits.
struct PeriodScale {
	int slide, vibrato, min, max;
};
// Portamento, tone portamento, vibrato, tremolo and the fine slides of one tick; returns the
// tremolo's offset of the level.
int PeriodEffects(ModVoice& v, const TickCell& t, const PeriodScale& k);
// At tick 0, for every voice: no slides, no delay, no cut.
void ResetRowVoices();
// Note cut at cut_tick, and the note delay of effect delayEffect with x = 13.
void CutAndDelay(ModVoice& v, const TickCell& t, int delayEffect);

} // namespace modplayer
