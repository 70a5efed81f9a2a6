// The S3M tick: effect letters translated into the player's numbers, S3M periods, the volume column,
// global volume, fine and extra-fine slides and order entries that name no pattern.
// Globals: reads and writes the player state of ModPlayer.h and new_song. Threads: the one thread
// that drives the player.
#include "audio/ModPlayerLocal.h"
#include "audio/Periods.h"

using namespace modplayer;

// Plays one tick of an S3M song, with effect letters first turned into the numbers the shared code
// switches on. PlayingTickS3M steps over order entries without a pattern, reads the row, and on
// the row's first tick runs setupS3m and then the notes; channelS3m then applies slides and
// renders each voice before AdvanceRow moves on. Slide speeds stay in the voice records from row
// to row, because a zero parameter repeats the last slide. Global volume lives in the song and is
// shared by its channels.
int cnveff(int letter) {
	// A to W; the letters the player ignores stand at MOD_NO_EFFECT.
	static const int kNumbers[24] = {MOD_NO_EFFECT,
	                                 15,
	                                 11,
	                                 13,
	                                 10,
	                                 2,
	                                 1,
	                                 3,
	                                 4,
	                                 MOD_NO_EFFECT,
	                                 0,
	                                 6,
	                                 5,
	                                 MOD_NO_EFFECT,
	                                 MOD_NO_EFFECT,
	                                 9,
	                                 MOD_NO_EFFECT,
	                                 MOD_NO_EFFECT,
	                                 MOD_NO_EFFECT,
	                                 20,
	                                 33,
	                                 MOD_NO_EFFECT,
	                                 16,
	                                 17};
	// Letter 1 is A and gives 15, the speed; letter 3 is C and gives 13, the break that AdvanceRow
	// looks for. Numbers outside the table have no effect.
	return letter >= 1 && letter <= 23 ? kNumbers[letter] : MOD_NO_EFFECT;
}

namespace {

// An S3M note past 107 is the note-off; one the shift took below 0 is no note.
bool isNoteOff(const TickCell& t) {
	return t.note > 107;
}

bool hasNote(const TickCell& t) {
	return t.note >= 0 && t.note <= 107;
}

// Moves pattern past order entries that name no pattern, wrapping once at the song's end.
void skipMarkers(const Mod* song) {
	// The first pass may run off the end and restart at 0; the second then looks from there. Two
	// passes are the limit, so a song whose entries name no pattern at all ends at order 0 with
	// empty rows instead of looping forever.
	for (int pass = 0; pass < 2; pass++) {
		while (pattern >= 0 && pattern < song->song_length && pattern < MOD_MAX_ORDERS && !PatternAt(song, pattern))
			pattern++;
		if (pattern < song->song_length && pattern < MOD_MAX_ORDERS) return;
		pattern = 0;
		new_song = 1;
	}
}

void setupS3m(Mod* song, const TickCell cells[MOD_VOICES]) {
	for (int c = 0; c < NVoices; c++) {
		const TickCell& t = cells[c];
		ModVoice& v = Voices[c];
		const int x = t.x(), y = t.y(), prm = t.parameter;
		// A cut on tick 0 silences the voice through the same path as the note cut effect.
		if (isNoteOff(t)) v.cut_tick = 0;
		switch (t.effect) {
			case 0:
				if (prm) {
					v.arpeggio_step = 0;
					v.arpeggio_x = x;
					v.arpeggio_y = y;
				}
				break;
			case 1:
				if (!prm) break;
				// Parameter 0xE3 is an extra-fine slide of 3, 0xF3 a fine one of 3, and 0x23 a
				// normal one of 35. channelS3m adds up all three speeds, so setting one must clear
				// the other two.
				if (x == 14 && y) {
					v.extra_fine_porta_up = y;
					// Starting the count at 0 makes the first extra-fine step fall on this tick.
					v.extra_fine_count = 0;
					v.porta_up_speed = v.fine_porta_up = 0;
				} else if (x == 15 && y) {
					v.fine_porta_up = y;
					v.porta_up_speed = v.extra_fine_porta_up = 0;
				} else {
					v.porta_up_speed = prm;
					v.fine_porta_up = v.extra_fine_porta_up = 0;
				}
				break;
			case 2:
				// As for the upward slide, a zero parameter leaves the three speeds as they were,
				// and that repeats the last slide.
				if (!prm) break;
				if (x == 14 && y) {
					v.extra_fine_porta_down = y;
					v.extra_fine_count = 0;
					v.porta_down_speed = v.fine_porta_down = 0;
				} else if (x == 15 && y) {
					v.fine_porta_down = y;
					v.porta_down_speed = v.extra_fine_porta_down = 0;
				} else {
					v.porta_down_speed = prm;
					v.fine_porta_down = v.extra_fine_porta_down = 0;
				}
				break;
			case 4:
				if (prm) {
					if (y) v.vibrato_depth = y;
					if (x) v.vibrato_speed = x;
				}
				if (hasNote(t)) v.vibrato_position = 0;
				break;
			case 6:
				if (prm) v.volume_slide = SlideOf(prm);
				break;
			case 10:
				// A normal and a fine slide exclude each other: each one set clears the other, so that
				// D00 repeats exactly the slide of the last D row.
				if (!prm) break;
				v.fine_volume_slide = 0;
				v.volume_slide = 0;
				// 0xF0 has to be tested before the fine slides, or it would become a fine slide of
				// 0. 0xF3 gives a fine -3, 0x4F a fine +4, 0x05 a normal -5 and 0x50 a normal +5.
				// A value such as 0x35 matches no case and leaves both slides at 0.
				if (x == 15 && y == 0)
					v.volume_slide = 15;
				else if (x == 15)
					v.fine_volume_slide = -y;
				else if (x == 0 && y == 15)
					v.volume_slide = -15;
				else if (x != 0 && y == 15)
					v.fine_volume_slide = x;
				else if (x == 0)
					v.volume_slide = -y;
				else if (y == 0)
					v.volume_slide = x;
				break;
			case 15:
				// A zero keeps the speed in force.
				if (prm > 0) ticks_per_row = prm;
				break;
			case 16:
				song->global_volume = clampInt(prm, 0, 64);
				break;
			case 17:
				// The upper nibble wins: 0x21 slides up by 2, 0x03 down by 3, and 0 keeps the last
				// slide.
				if (prm) song->global_volume_slide = x ? x : -y;
				break;
			case 20:
				// The nibble spreads over 0 to 1, with 15 at exactly 1.
				if (x == 8) pan[c] = (float)y / 15.0f;
				if (x == 12) v.cut_tick = y;
				if (x == 14 && patterndelay == 0) patterndelay = y + 1;
				break;
			case 33:
				// Parameters below 32 are ignored here; in this format ticks per row have an
				// effect of their own.
				if (prm > 31) SetModTempo(prm);
				break;
			default:
				break;
		}
	}
}

void channelS3m(Mod* song, int c, const TickCell& t) {
	ModVoice& v = Voices[c];
	// This has to come before CutAndDelay, which resets cut_tick to -1. Slides outlive the row in
	// S3M, so one left running could raise the cut voice again.
	if (v.cut_tick != -1 && v.cut_tick == ticks) {
		v.volume_slide = 0;
		v.fine_volume_slide = 0;
	}
	CutAndDelay(v, t, 20);
	const int e = t.effect;
	// A song-wide slide, carried out whether or not this channel sounds.
	if (e == 17 && ticks > 0) song->global_volume = clampInt(song->global_volume + song->global_volume_slide, 0, 64);
	Sample& smp = song->samples[clampInt(v.instrument, 0, MOD_MAX_SAMPLES - 1)];
	if (v.instrument == 0 || v.period <= 0 || !smp.data || smp.length == 0) {
		RenderSilence(c);
		return;
	}
	// 255 stands for an empty volume column.
	if (t.volume != 255) v.volume = t.volume;
	v.out_period = v.period;
	switch (e) {
		case 0:
			if (t.parameter) {
				const int add = v.arpeggio_step == 0 ? 0 : (v.arpeggio_step == 1 ? v.arpeggio_x : v.arpeggio_y);
				const int note = clampInt(v.note + add, 0, PERIOD_FILLED - 1);
				v.period = v.out_period = PeriodsS3M[clampInt(v.finetune, 0, PERIOD_ROWS - 1)][note];
				v.arpeggio_step = (v.arpeggio_step + 1) % 3;
			}
			break;
		case 1:
			if (ticks > 0) v.period -= 2 * v.porta_up_speed;
			if (ticks == 0) v.period -= v.fine_porta_up;
			// Extra-fine slides step on every fourth count. In a row of six ticks that starts the
			// count, these are ticks 0 and 4; a following row with a zero parameter counts on from
			// 6.
			if (v.extra_fine_count % 4 == 0) v.period -= v.extra_fine_porta_up;
			v.extra_fine_count++;
			if (v.period < kModPeriodMin) v.period = kModPeriodMin;
			break;
		case 2:
			if (ticks > 0) v.period += 2 * v.porta_down_speed;
			if (ticks == 0) v.period += v.fine_porta_down;
			if (v.extra_fine_count % 4 == 0) v.period += v.extra_fine_porta_down;
			v.extra_fine_count++;
			if (v.period > kS3mPeriodMax) v.period = kS3mPeriodMax;
			break;
		case 3:
		case 5:
			if (ticks > 0) v.period = Toward(v.period, v.porta_target, 2 * v.porta_speed);
			// Effect 5 slides pitch and volume together, both from the second tick on.
			if (e == 5 && ticks > 0) v.volume += v.volume_slide;
			break;
		case 4:
		case 6:
			v.out_period = v.period + 2 * (Wave(v.vibrato_position, v.vibrato_depth) / 256);
			v.vibrato_position += v.vibrato_speed;
			if (e == 6 && ticks > 0) v.volume += v.volume_slide;
			break;
		case 10:
			if (ticks == 0) v.volume += v.fine_volume_slide;
			// A normal slide of effect 10 also acts on tick 0, so -2 over six ticks takes off 12.
			v.volume += v.volume_slide;
			break;
		default:
			break;
	}
	if (e != 0 && e != 4 && e != 6) v.out_period = v.period;
	v.volume = clampInt(v.volume, 0, 63);
	int level = clampInt(v.volume, 0, 63);
	level = clampInt((int)((float)level * MASTERVOLUME), 0, 63);
	if (ticks < v.delay_tick || v.out_period <= 0) {
		RenderSilence(c);
		return;
	}
	// Global volume reaches 64 and level 63, so the gain stays below 1. Both at 32 give 1024 /
	// 4096, a quarter.
	const float gain = (float)(clampInt(song->global_volume, 0, 64) * level) / 4096.0f;
	const float step = 7159090.5f / ((float)LEN_TICK * (float)v.out_period * frequencegenerale);
	RenderVoice(c, PlayedOf(smp, smp.loop_length != 2 ? Loop::Forward : Loop::None), step, gain, pan[c]);
}

} // namespace

void PlayingTickS3M(Mod* song) {
	if (!song) return;
	NVoices = clampInt(song->channels, 0, MOD_VOICES);
	// This goes before ReadRow so that the row comes from an entry with a pattern.
	skipMarkers(song);
	TickCell cells[MOD_VOICES];
	ReadRow(song, Kind::S3m, cells);
	const bool delayRunning = patterndelay > 0;
	if (ticks == 0) {
		// Only delay and cut are reset here. ResetRowVoices would also clear the volume slides,
		// which a zero parameter must still find.
		for (ModVoice& v : Voices) {
			v.delay_tick = 0;
			v.cut_tick = -1;
		}
		setupS3m(song, cells);
		for (int c = 0; c < NVoices; c++) NoteModS3m(song, c, cells[c], delayRunning, true);
	}
	for (int c = 0; c < NVoices; c++) channelS3m(song, c, cells[c]);
	// The channels have to be rendered first, since this may change the row and the tick number
	// they depend on.
	AdvanceRow(song, Kind::S3m);
	base += LEN_TICK;
}
