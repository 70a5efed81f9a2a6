// The tick skeleton the three song kinds share (cells, row advance) and the MOD tick; ModVoice.cpp renders
// the voices.
// Globals: reads and writes the player state of ModPlayer.h and new_song; E5y writes a sample's
// finetune. Threads: the one thread that drives the player.
//
// Index: [SECTION] Cells  [SECTION] Row advance  [SECTION] Sample loops  [SECTION] MOD tick
#include "audio/ModPlayerLocal.h"
#include "audio/Periods.h"

#include <algorithm>
#include <climits>

namespace modplayer {

// Plays one tick of a MOD song and holds the row handling that the S3M and XM ticks call as well.
// PlayingTick reads the row that pattern and raw point at; on the row's first tick it sets up
// effects and then notes, and on each tick it works out period and volume per channel for
// RenderVoice. AdvanceRow comes last because it moves ticks, raw and pattern on. Song position and
// voice records are shared globals, so each tick starts from what the one before left there.
const int kSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                       255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// [SECTION] Cells

const ModPattern* PatternAt(const Mod* song, int at) {
	if (!song || at < 0 || at >= MOD_MAX_ORDERS || !song->patterns) return nullptr;
	const int p = song->orders[at];
	if (p < 0 || p >= song->pattern_count) return nullptr;
	return &song->patterns[p];
}

int RowsAt(const Mod* song, int at) {
	const ModPattern* p = PatternAt(song, at);
	return p ? p->rows : kDefaultRows;
}

void ReadRow(const Mod* song, Kind kind, TickCell cells[MOD_VOICES]) {
	const ModPattern* p = PatternAt(song, pattern);
	for (int c = 0; c < MOD_VOICES; c++) {
		TickCell& t = cells[c];
		t = TickCell{};
		if (kind == Kind::S3m) t.effect = MOD_NO_EFFECT;
		// A missing pattern, a row outside it or a channel without data leaves the blank cell set
		// above, so callers can walk the cells without testing the pattern again.
		if (!p || c >= NVoices || raw < 0 || raw >= p->rows || !p->channel[c]) continue;
		const ModNote& n = p->channel[c][raw];
		t.note = n.note;
		t.instrument = n.instrument;
		t.volume = n.volume;
		t.parameter = n.parameter;
		t.effect = kind == Kind::S3m ? cnveff(n.effect) : n.effect;
	}
}

// [SECTION] Row advance

void AdvanceRow(Mod* song, Kind kind) {
	ticks++;
	if (ticks < ticks_per_row) return;
	// The delay holds a row by starting its ticks again. Set to 3, it falls to 2 and 1 with a
	// return each time, then to 0 and on to the next row, so the row plays three times.
	if (patterndelay > 0) {
		ticks = 0;
		patterndelay--;
		if (patterndelay != 0) return;
	}
	TickCell cells[MOD_VOICES];
	ReadRow(song, kind, cells);
	int jump = -1, brk = -1;
	for (int c = 0; c < NVoices; c++) {
		// The lowest channel with a jump or a break wins. With both on one row the jump gives the
		// pattern and the break the row: jump 5 with break 16 goes to row 16 of order 5.
		if (cells[c].effect == 11 && jump < 0) jump = cells[c].parameter;
		if (cells[c].effect == 13 && brk < 0) brk = cells[c].parameter;
	}
	ticks = 0;
	if (jump >= 0) {
		raw = 0;
		raw_jump = 0;
		pattern = jump;
		if (brk >= 0) raw = brk;
	} else if (brk >= 0) {
		raw = brk;
		pattern++;
		if (kind == Kind::S3m) {
			if (pattern >= song->song_length || !PatternAt(song, pattern)) {
				pattern = 0;
				new_song = 1;
			}
		} else {
			raw_jump = 0;
		}
	} else {
		raw++;
	}
	const int rows = kind == Kind::Xm ? RowsAt(song, pattern) : kDefaultRows;
	if (raw >= rows) {
		// base still names the start of the tick just rendered, so LEN_TICK is added to get its
		// end. The value -1 means nothing is recorded yet, and a recorded end is kept.
		if (len_until_pattern_end == -1) len_until_pattern_end = base + LEN_TICK;
		pattern++;
		// Without this, a loop in the next pattern that sets no start of its own would go back to
		// a row marked in this one.
		raw_jump = 0;
		raw = 0;
	}
	// A jump at or past the song's end starts it again, as its natural end does.
	if (pattern >= song->song_length || pattern < 0) {
		pattern = 0;
		new_song = 1;
	}
}

// [SECTION] Sample loops

PlayedSample PlayedOf(const Sample& s, Loop wanted) {
	PlayedSample p;
	p.data = s.data;
	p.length = s.data ? (s.length > (unsigned)INT_MAX ? INT_MAX : (int)s.length) : 0;
	int start = s.loop_start < 0 ? 0 : s.loop_start;
	int length = s.loop_length;
	if (wanted != Loop::None && start < p.length && length > 0) {
		// Comparing with the room left avoids adding start and length, which could overflow. A
		// start of 900 and a loop of 200 in a sample of 1000 becomes a loop of 100.
		if (length > p.length - start) length = p.length - start;
		p.loop_start = start;
		p.loop_length = length;
		p.loop = wanted;
	}
	return p;
}

} // namespace modplayer

// [SECTION] MOD tick

using namespace modplayer;

namespace {

// A set-up may jump back to a loop's start and read the cells again; this bounds the re-reads of one
// tick, since two channels' loops on one row could otherwise send each other back forever.
constexpr int kMaxLoopRereads = 16;

// Volume slides last one row here, so a row without one must find zeros. A delay_tick of 0 holds
// nothing back, and -1 in cut_tick means no cut.
void resetRowVoices() {
	for (ModVoice& v : Voices) {
		v.volume_slide = 0;
		v.fine_volume_slide = 0;
		v.delay_tick = 0;
		v.cut_tick = -1;
	}
}

void setupMod(const Mod* song, TickCell cells[MOD_VOICES]) {
	int rereads = 0;
	for (int c = 0; c < NVoices; c++) {
		const TickCell t = cells[c];
		if (SetupShared(song, Kind::Mod, cells, c, t.note >= 0, &rereads)) {
			// The cells now hold the loop's start row, so the scan begins again; the loop's
			// increment turns -1 into channel 0.
			c = -1;
			continue;
		}
		ModVoice& v = Voices[c];
		const int x = t.x(), y = t.y();
		if (t.effect == 5 || t.effect == 6 || t.effect == 10) v.volume_slide = SlideOf(t.parameter);
		if (t.effect == 12) v.volume = t.parameter;
		if (t.effect == 14 && x == 1) v.porta_up_speed = y;
		if (t.effect == 14 && x == 2) v.porta_down_speed = y;
	}
}

// Note cut and note delay, shared by the three kinds; true while the delay keeps the voice silent.
void cutAndDelay(ModVoice& v, const TickCell& t, int delayEffect) {
	if (v.cut_tick != -1 && v.cut_tick == ticks) {
		v.volume = 0;
		v.cut_tick = -1;
	}
	// A y of 3 keeps ticks 0 to 2 silent and gives the saved state back on tick 3; a y of 0 gives
	// it back at once. If the row ends before tick y, the saved volume is not put back.
	if (t.effect == delayEffect && t.x() == 13) {
		if (ticks == 0) {
			v.delayed_volume = v.volume;
			v.delayed_position = v.position;
			v.delayed_period = v.period;
			v.volume = 0;
			v.delay_tick = t.y();
		}
		if (ticks == v.delay_tick) {
			v.volume = v.delayed_volume;
			v.position = v.delayed_position;
			v.period = v.delayed_period;
			v.delay_tick = -1;
		}
	}
}

void channelMod(Mod* song, int c, const TickCell& t) {
	ModVoice& v = Voices[c];
	cutAndDelay(v, t, 14);
	Sample& smp = song->samples[clampInt(v.instrument, 0, MOD_MAX_SAMPLES - 1)];
	// Instrument 0 means none was chosen yet. RenderVoice sets the period to 0 when an unlooped
	// sample ends, so a finished voice stays silent until a note gives it a new period.
	if (v.instrument == 0 || v.period <= 0 || !smp.data || smp.length == 0) {
		RenderSilence(c);
		return;
	}
	const int e = t.effect, x = t.x(), y = t.y(), prm = t.parameter;
	v.out_period = v.period;
	switch (e) {
		case 0:
			if (prm) {
				// Parameter 0x37 on note 24 plays notes 24, 27 and 31 on successive ticks, then
				// begins again.
				const int add = v.arpeggio_step == 0 ? 0 : (v.arpeggio_step == 1 ? v.arpeggio_x : v.arpeggio_y);
				const int note = clampInt(v.note + add, 0, PERIOD_FILLED - 1);
				v.period = v.out_period = Periods[clampInt(v.finetune, 0, PERIOD_ROWS - 1)][note];
				v.arpeggio_step = (v.arpeggio_step + 1) % 3;
			}
			break;
		case 12:
			v.volume = prm;
			break;
		case 14:
			// The nibble is a signed value: 7 stays 7 and 12 becomes -4. It is stored in the
			// sample, so it takes effect when a later note looks up its period.
			if (x == 5) smp.finetune = y < 8 ? y : y - 16;
			break;
		default:
			break;
	}
	const int tremolo = PeriodEffects(v, t, PeriodScale{2, 256, kModPeriodMin, kModPeriodMax});
	// The period a slide reached is played on the tick that reached it.
	if (e != 0 && e != 4 && e != 6) v.out_period = v.period;
	// Effect 10 slides on the first tick too, the others do not: over six ticks a volume_slide of
	// -2 takes off 12 with effect 10 and 10 with effect 5.
	if (ticks == 0) {
		v.volume += v.fine_volume_slide;
		if (e == 10) v.volume += v.volume_slide;
	} else {
		v.volume += v.volume_slide;
	}
	v.volume = clampInt(v.volume, 0, 63);
	// Tremolo changes only the level of this tick; v.volume stays the centre it swings around.
	int level = clampInt(v.volume + tremolo, 0, 63);
	level = clampInt((int)((float)level * MASTERVOLUME), 0, 63);
	if (ticks < v.delay_tick || v.out_period <= 0) {
		RenderSilence(c);
		return;
	}
	// The step is in sample values per output frame and runs against the period: half the period
	// doubles it and sounds an octave higher. The test above keeps a zero period out of the
	// division.
	const float step = 7159090.5f / ((float)LEN_TICK * (float)v.out_period * frequencegenerale);
	// A loop length of 2 marks a sample that does not loop.
	PlayedSample played = PlayedOf(smp, smp.loop_length != 2 ? Loop::Forward : Loop::None);
	played.readsPastEnd = true;
	RenderVoice(c, played, step, (float)level / 64.0f, pan[c]);
}

} // namespace

namespace modplayer {
// Returns true when a pattern loop has refilled cells from another row; the caller must then start
// again at channel 0. Zero parameters mostly keep the remembered speed or depth.
bool SetupShared(const Mod* song, Kind kind, TickCell cells[MOD_VOICES], int c, bool hasNote, int* rereads) {
	const TickCell& t = cells[c];
	ModVoice& v = Voices[c];
	const int x = t.x(), y = t.y(), prm = t.parameter;
	switch (t.effect) {
		case 0:
			if (prm) {
				v.arpeggio_step = 0;
				v.arpeggio_x = x;
				v.arpeggio_y = y;
			}
			break;
		case 1:
			if (prm) v.porta_up_speed = prm;
			break;
		case 2:
			if (prm) v.porta_down_speed = prm;
			break;
		case 4:
			if (y) v.vibrato_depth = y;
			if (x) v.vibrato_speed = x;
			if (hasNote) v.vibrato_position = 0;
			break;
		case 7:
			if (y) v.tremolo_depth = y;
			if (x) v.tremolo_speed = x;
			if (hasNote) v.tremolo_position = 0;
			break;
		case 14:
			if (x == 10) v.fine_volume_slide = y;
			if (x == 11) v.fine_volume_slide = -y;
			if (x == 12) v.cut_tick = y;
			// Rows held by the delay run this set-up again; the test for 0 keeps them from
			// starting the count afresh.
			if (x == 14 && patterndelay == 0) patterndelay = y + 1;
			if (x == 6) {
				if (y == 0) {
					raw_jump = raw;
				} else {
					// With y at 2 the count goes 2, 1, 0: the first two visits go back to raw_jump
					// and the third carries on.
					looppattern = looppattern == 0 ? y : looppattern - 1;
					if (looppattern >= 1 && *rereads < kMaxLoopRereads) {
						(*rereads)++;
						raw = raw_jump;
						ReadRow(song, kind, cells);
						return true;
					}
				}
			}
			break;
		case 15:
			// 6 sets six ticks per row, while 125 is passed on as a tempo.
			if (prm > 31)
				SetModTempo(prm);
			else
				ticks_per_row = prm;
			break;
		default:
			break;
	}
	return false;
}

// Runs after the effect set-up on a row's first tick. delayRunning marks a row repeated by a
// pattern delay, whose sample must play on without a restart or a volume reset.
void NoteModS3m(const Mod* song, int c, const TickCell& t, bool delayRunning, bool s3m) {
	ModVoice& v = Voices[c];
	const int e = t.effect, prm = t.parameter;
	// An S3M note past 107 is the note-off, and one the shift took below 0 is no note.
	const bool hasNote = s3m ? t.note >= 0 && t.note < PERIOD_FILLED : t.note >= 0, hasIns = t.instrument != 0;
	if (!hasNote && !hasIns) {
		if (e == 5 && (prm || !s3m)) v.volume_slide = SlideOf(prm);
		if (e == 3 && prm) v.porta_speed = prm;
	} else {
		if (!s3m) v.volume_slide = 0; // S3M slides carry on from row to row
		if (hasIns) v.instrument = t.instrument;
		const Sample& smp = song->samples[clampInt(v.instrument, 0, MOD_MAX_SAMPLES - 1)];
		// Effects 3 and 5 glide from the note that is sounding, so its sample keeps its place.
		if (e != 3 && e != 5 && !delayRunning) v.position = 0.0f;
		v.vibrato_depth = v.vibrato_speed = v.vibrato_position = 0;
		if (hasIns && e != 5 && e != 6 && !delayRunning) v.volume = smp.volume;
		if (e == 12 && !s3m) v.volume = prm;
		if (v.instrument != 0) {
			// Finetune runs from -8 upwards while the period table's rows start at 0: -3 picks row
			// 5.
			v.finetune = clampInt(smp.finetune + 8, 0, PERIOD_ROWS - 1);
			if (hasNote) v.note = t.note;
			v.note = clampInt(v.note, 0, PERIOD_FILLED - 1);
			const int period = (s3m ? PeriodsS3M : Periods)[v.finetune][v.note];
			if (e == 3 || e == 5) {
				// The period itself stays as it is; the later ticks move it towards this target.
				v.porta_target = period;
				if (e == 3 && prm) v.porta_speed = prm;
				if (e == 5 && (prm || !s3m)) v.volume_slide = SlideOf(prm);
			} else {
				v.period = period;
			}
		}
	}
	// This follows the reset above so that the offset wins: parameter 16 starts at value 4096.
	if (e == 9) v.position = (float)(prm * 256);
}

// Moves the period for MOD and XM, whose units differ by PeriodScale, and returns the tremolo for
// the caller to add to its level. Slides skip tick 0: speed 4 at scale 2 over six ticks moves 5 ×
// 8 = 40.
int PeriodEffects(ModVoice& v, const TickCell& t, const PeriodScale& k) {
	const int y = t.y();
	int tremolo = 0;
	switch (t.effect) {
		case 1:
			if (ticks > 0) v.period = std::max(k.min, v.period - k.slide * v.porta_up_speed);
			break;
		case 2:
			if (ticks > 0) v.period = std::min(k.max, v.period + k.slide * v.porta_down_speed);
			break;
		case 3:
		case 5:
			if (ticks > 0) v.period = Toward(v.period, v.porta_target, k.slide * v.porta_speed);
			break;
		case 4:
		case 6:
			// Vibrato goes to out_period alone, so the period it swings around does not drift.
			v.out_period = v.period + k.slide * (Wave(v.vibrato_position, v.vibrato_depth) / k.vibrato);
			v.vibrato_position += v.vibrato_speed;
			break;
		case 7:
			tremolo = Wave(v.tremolo_position, v.tremolo_depth) / 64;
			v.tremolo_position += v.tremolo_speed;
			break;
		case 14:
			if (t.x() == 1 && ticks == 0) v.period = std::max(k.min, v.period - k.slide * y);
			if (t.x() == 2 && ticks == 0) v.period = std::min(k.max, v.period + k.slide * y);
			break;
		default:
			break;
	}
	return tremolo;
}

void ResetRowVoices() {
	resetRowVoices();
}
void CutAndDelay(ModVoice& v, const TickCell& t, int delayEffect) {
	cutAndDelay(v, t, delayEffect);
}
} // namespace modplayer

void PlayingTick(Mod* song) {
	if (!song) return;
	NVoices = clampInt(song->channels, 0, MOD_VOICES);
	TickCell cells[MOD_VOICES];
	ReadRow(song, Kind::Mod, cells);
	// This must be read before the set-up, which may start a delay on this very row; read later,
	// the row's first pass would count as a repeat and its samples would not restart.
	const bool delayRunning = patterndelay > 0;
	if (ticks == 0) {
		resetRowVoices();
		setupMod(song, cells);
		for (int c = 0; c < NVoices; c++) NoteModS3m(song, c, cells[c], delayRunning, false);
	}
	for (int c = 0; c < NVoices; c++) channelMod(song, c, cells[c]);
	// AdvanceRow needs the old base to record a pattern's end, so base moves on after it.
	AdvanceRow(song, Kind::Mod);
	base += LEN_TICK;
}
