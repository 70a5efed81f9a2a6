// The XM tick (instruments with sample maps, XM periods, the volume column, global volume, the
// envelopes with a per-row fade, three loop types) and the six envelope functions.
// Globals: reads and writes the player state of ModPlayer.h, SONG and new_song. Threads: the one
// thread that drives the player.
//
// Index: [SECTION] Envelopes  [SECTION] XM tick
#include "audio/ModPlayerLocal.h"
#include "audio/Periods.h"

#include <cmath>

using namespace modplayer;

// [SECTION] Envelopes

namespace {

// Plays one tick of an XM song and works out its volume and panning envelopes. Instruments count
// from 1, and a number without an instrument gives null, which callers turn into silence or a
// neutral value. PlayingTickXM stores the song in SONG for the envelope functions, steps the
// envelope positions, and on a row's first tick runs setupXm and then noteXm. channelXm then
// combines envelope, level, fade and global volume into one gain for RenderVoice, and AdvanceRow
// follows once all voices are done.
const ModInstrument* instrumentOf(const Mod* song, int i) {
	if (!song || i < 1 || i > MOD_MAX_INSTRUMENTS || i > song->instrument_count) return nullptr;
	return &song->instruments[i];
}

// The points of one envelope, with its count and point numbers clamped to what the record holds.
struct Envelope {
	const ModEnvelopePoint* p = nullptr;
	int count = 0;
	int sustain = 0, loop_start = 0, loop_end = 0;
	int x(int k) const { return p[k].x; }
	// The stored bits are read as a signed 16-bit number.
	float y(int k) const { return (float)(int16_t)p[k].y; }
};

Envelope volumeOf(const ModInstrument& ins) {
	Envelope e;
	e.p = ins.volume_envelope;
	e.count = clampInt(ins.volume_points, 0, MOD_ENVELOPE_POINTS);
	// With no points the numbers all clamp to 0, so loopedTime and sustainAt test the count before
	// they use a point.
	const int last = e.count > 0 ? e.count - 1 : 0;
	e.sustain = clampInt(ins.volume_sustain, 0, last);
	e.loop_start = clampInt(ins.volume_loop_start, 0, last);
	e.loop_end = clampInt(ins.volume_loop_end, 0, last);
	return e;
}

Envelope panningOf(const ModInstrument& ins) {
	Envelope e;
	e.p = ins.panning_envelope;
	e.count = clampInt(ins.panning_points, 0, MOD_ENVELOPE_POINTS);
	const int last = e.count > 0 ? e.count - 1 : 0;
	e.sustain = clampInt(ins.panning_sustain, 0, last);
	e.loop_start = clampInt(ins.panning_loop_start, 0, last);
	e.loop_end = clampInt(ins.panning_loop_end, 0, last);
	return e;
}

// The value of the first segment below segments that holds t; false when none does. A segment of
// zero width holds nothing, so nothing divides by zero.
bool segmentAt(const Envelope& e, int t, int segments, float* value) {
	// Between the points (0, 64) and (10, 32), time 5 gives 48 / 64 = 0.75. A segment leaves out
	// its end, so the time of the last point is already past the envelope.
	for (int k = 0; k < segments && k + 1 < e.count; k++) {
		const int x0 = e.x(k), x1 = e.x(k + 1);
		if (x0 <= t && t < x1) {
			*value = (e.y(k) + (e.y(k + 1) - e.y(k)) * (float)(t - x0) / (float)(x1 - x0)) / 64.0f;
			return true;
		}
	}
	return false;
}

int loopedTime(const Envelope& e, int t) {
	if (e.count == 0) return t;
	const int L = e.x(e.loop_start), E = e.x(e.loop_end);
	// A loop whose end is not after its start does not loop.
	if (E > L && t > L) t = L + (t - L) % (E - L);
	return t;
}

// Past the last point the caller's neutral value applies: 0 silences a volume, 0.5 centres a
// panning.
float plainAt(const Envelope& e, int t, float none) {
	float v = none;
	return segmentAt(e, t, MOD_ENVELOPE_POINTS, &v) ? v : none;
}

float sustainAt(const Envelope& e, int t, float none) {
	if (e.count == 0) return none;
	float v = 0.0f;
	// Just the segments before the sustain point are searched; after them its value holds for as
	// long as the note lasts. With the sustain at point 0 the value is constant from the start.
	if (segmentAt(e, t, e.sustain, &v)) return v;
	return e.y(e.sustain) / 64.0f;
}

} // namespace

// Reads SONG, so it answers for the song of the latest XM tick. An unknown instrument gives 0.
float VolumeEnveloppe(int instrument, int position) {
	const ModInstrument* ins = instrumentOf(SONG, instrument);
	return ins ? plainAt(volumeOf(*ins), position, 0.0f) : 0.0f;
}

float VolumeEnveloppeLoop(int instrument, int position) {
	const ModInstrument* ins = instrumentOf(SONG, instrument);
	if (!ins) return 0.0f;
	const Envelope e = volumeOf(*ins);
	return plainAt(e, loopedTime(e, position), 0.0f);
}

float VolumeEnveloppeSustain(int instrument, int position) {
	const ModInstrument* ins = instrumentOf(SONG, instrument);
	return ins ? sustainAt(volumeOf(*ins), position, 0.0f) : 0.0f;
}

float PanEnveloppe(int instrument, int position) {
	const ModInstrument* ins = instrumentOf(SONG, instrument);
	return ins ? plainAt(panningOf(*ins), position, 0.5f) : 0.5f;
}

float PanEnveloppeLoop(int instrument, int position) {
	const ModInstrument* ins = instrumentOf(SONG, instrument);
	if (!ins) return 0.5f;
	const Envelope e = panningOf(*ins);
	return plainAt(e, loopedTime(e, position), 0.5f);
}

float PanEnveloppeSustain(int instrument, int position) {
	const ModInstrument* ins = instrumentOf(SONG, instrument);
	return ins ? sustainAt(panningOf(*ins), position, 0.5f) : 0.5f;
}

// [SECTION] XM tick

namespace {

// The sample a voice plays, or null when its instrument, map entry or data give none.
const Sample* xmSample(const Mod* song, const ModVoice& v) {
	const ModInstrument* ins = instrumentOf(song, v.instrument);
	if (!ins || ins->sample_count <= 0 || !ins->samples) return nullptr;
	if (v.sample_index < 0 || v.sample_index >= ins->sample_count) return nullptr;
	const Sample* s = &ins->samples[v.sample_index];
	return s->data && s->length > 0 ? s : nullptr;
}

void setupXm(Mod* song, TickCell cells[MOD_VOICES]) {
	int rereads = 0;
	for (int c = 0; c < NVoices; c++) {
		const TickCell t = cells[c];
		// Note 97, the note-off, counts as a note here.
		if (SetupShared(song, Kind::Xm, cells, c, t.note >= 1 && t.note <= 97, &rereads)) {
			c = -1;
			continue;
		}
		const int prm = t.parameter;
		if (t.effect == 6) Voices[c].volume_slide = SlideOf(prm);
		if (t.effect == 8) pan[c] = (float)prm / 255.0f;
		if (t.effect == 14 && t.x() == 8) pan[c] = (float)t.y() / 16.0f;
		if (t.effect == 16) song->global_volume = clampInt(prm, 0, 64);
		if (t.effect == 17 && prm) song->global_volume_slide = t.x() ? t.x() : -t.y();
	}
}

void noteXm(const Mod* song, int c, const TickCell& t, bool delayRunning) {
	ModVoice& v = Voices[c];
	const int e = t.effect, prm = t.parameter;
	// The fade falls once per row, as this runs on the first tick: with a fadeout of 4096 it goes
	// from 65536 to 0 in sixteen rows. A note sets it back to full below.
	v.fade = v.fade - v.fadeout < 0 ? 0 : v.fade - v.fadeout;
	// Bytes outside 1 to 97 are no note.
	const int n = t.note;
	// An instrument number without a note is ignored; such a row just updates the slide speeds.
	if (n < 1 || n > 97) {
		if (e == 5) v.volume_slide = SlideOf(prm);
		if (e == 3 && prm) v.porta_speed = prm;
	} else {
		v.fade = 65536;
		v.volume_envelope_position = v.panning_envelope_position = 0;
		v.volume_slide = 0;
		if (t.instrument) v.instrument = t.instrument;
		if (e != 3 && e != 5 && !delayRunning) v.position = 0.0f;
		// The volume comes from the instrument named in this cell. A note without one finds null
		// here and keeps the voice's volume.
		const ModInstrument* given = instrumentOf(song, t.instrument);
		if (given && e != 5 && e != 6 && !delayRunning && given->sample_count > 0 && given->samples) {
			const int k = given->sample_map[n];
			if (k >= 0 && k < given->sample_count) v.volume = given->samples[k].volume;
		}
		// This follows the sample's volume so that the effect overrides it.
		if (e == 12) v.volume = prm;
		const ModInstrument* ins = instrumentOf(song, v.instrument);
		if (ins && ins->sample_count > 0 && ins->samples) {
			v.sample_index = ins->sample_map[n];
			// A map entry past the instrument's samples leaves the voice silent (xmSample).
			if (v.sample_index >= 0 && v.sample_index < ins->sample_count) {
				const Sample& s = ins->samples[v.sample_index];
				v.finetune = s.finetune;
				// The sample's own transposition is added to the note: a relative_note of 12 on
				// note 49 gives 61.
				v.note = clampInt(s.relative_note + n, 0, PERIOD_NOTES - 1);
				const int period = Periode(v.note, v.finetune);
				if (e == 3 || e == 5) {
					// A glide keeps the old period and fadeout and sets only where the pitch is
					// heading.
					v.porta_target = period;
					if (e == 3 && prm) v.porta_speed = prm;
					if (e == 5) v.volume_slide = SlideOf(prm);
				} else {
					v.period = period;
					v.fadeout = ins->fadeout;
				}
			}
		}
		// The note-off has passed through the code above like a note and may have been given a
		// period, so it must be cleared here at the end. A period of 0 makes channelXm silent.
		if (n == 97) {
			v.period = 0;
			v.instrument = 0;
			v.volume = 0;
		}
	}
	if (e == 9) v.position = (float)(prm * 256);
}

float panLaw(float p) {
	// Written this way round, the test also turns a NaN into 0. The two limits keep the square
	// roots below from a negative argument.
	if (!(p >= 0.0f)) p = 0.0f;
	if (p > 1.0f) p = 1.0f;
	// The ends and the middle stay in place while values near the middle are spread outwards: 0.75
	// becomes about 0.85 and 0.25 about 0.15.
	return p >= 0.5f ? 0.5f + 0.5f * sqrtf(2.0f * p - 1.0f) : 0.5f - 0.5f * sqrtf(1.0f - 2.0f * p);
}

float clamp01(float v) {
	if (!(v >= 0.0f)) return 0.0f;
	return v > 1.0f ? 1.0f : v;
}

void channelXm(Mod* song, int c, const TickCell& t) {
	ModVoice& v = Voices[c];
	CutAndDelay(v, t, 14);
	// The volume column holds 0 to 64 as 16 to 80; other values do not set the volume.
	if (t.volume >= 16 && t.volume <= 80) v.volume = t.volume - 16;
	const int e = t.effect, prm = t.parameter;
	// A song-wide slide, carried out whether or not this channel sounds.
	if (e == 17 && ticks > 0) song->global_volume = clampInt(song->global_volume + song->global_volume_slide, 0, 64);
	// A sample found here also proves that the voice's instrument number is valid, which the
	// direct index into the instruments below relies on.
	const Sample* smp = v.period > 0 ? xmSample(song, v) : nullptr;
	if (!smp) {
		RenderSilence(c);
		return;
	}
	v.out_period = v.period;
	switch (e) {
		case 0:
			if (prm) {
				const int add = v.arpeggio_step == 0 ? 0 : (v.arpeggio_step == 1 ? v.arpeggio_x : v.arpeggio_y);
				// Only out_period changes, so the note's own period is intact after the arpeggio.
				v.out_period = Periode(clampInt(v.note + add, 0, PERIOD_NOTES - 1), v.finetune);
				v.arpeggio_step = (v.arpeggio_step + 1) % 3;
			}
			break;
		case 10:
			// Set again on each tick because noteXm clears the slide when the row has a note.
			v.volume_slide = SlideOf(prm);
			break;
		case 12:
			v.volume = prm;
			break;
		default:
			break;
	}
	const int tremolo = PeriodEffects(v, t, PeriodScale{8, 128, kXmPeriodMin, kXmPeriodMax});
	if (e != 0 && e != 4 && e != 6) v.out_period = v.period;
	// Normal slides wait for the second tick, for effect 10 too: -2 over six ticks takes off 10.
	if (ticks == 0)
		v.volume += v.fine_volume_slide;
	else
		v.volume += v.volume_slide;
	v.volume = clampInt(v.volume, 0, 63);
	const int level = clampInt(v.volume + tremolo, 0, 63);
	if (ticks < v.delay_tick || v.out_period <= 0) {
		RenderSilence(c);
		return;
	}
	const ModInstrument& ins = song->instruments[v.instrument];
	float env = 1.0f;
	if (ins.volume_type != 0) {
		// Sustain comes before loop, so an envelope with both bits set holds at its sustain point.
		if (ins.volume_type & 2)
			env = VolumeEnveloppeSustain(v.instrument, v.volume_envelope_position);
		else if (ins.volume_type & 4)
			env = VolumeEnveloppeLoop(v.instrument, v.volume_envelope_position);
		else
			env = VolumeEnveloppe(v.instrument, v.volume_envelope_position);
	}
	// An envelope of 0.5, a level of 32 and a fade of 32768 multiply to 0.125 at full global
	// volume, before MASTERVOLUME. Should that lift the gain above 1, RenderVoice clamps its
	// values.
	const float gain = clamp01(env) * ((float)level / 64.0f) * MASTERVOLUME * ((float)v.fade / 65536.0f) *
	                   ((float)clampInt(song->global_volume, 0, 64) / 64.0f);
	float p = (float)smp->panning / 255.0f;
	// An envelope replaces the sample's own panning; it is not added to it.
	if (ins.panning_type & 2)
		p = PanEnveloppeSustain(v.instrument, v.panning_envelope_position);
	else if (ins.panning_type & 1)
		p = PanEnveloppe(v.instrument, v.panning_envelope_position);
	else if (ins.panning_type & 4)
		p = PanEnveloppeLoop(v.instrument, v.panning_envelope_position);
	const float step = (28634112.0f / (float)v.out_period) / ((float)LEN_TICK * frequencegenerale);
	const Loop loop = smp->loop_type == 1 ? Loop::Forward : (smp->loop_type == 2 ? Loop::PingPong : Loop::None);
	RenderVoice(c, PlayedOf(*smp, loop), step, gain, panLaw(p));
}

} // namespace

void PlayingTickXM(Mod* song) {
	if (!song) return;
	// The envelope functions take no song and look their instrument up in this global.
	SONG = song;
	song->linear = 0;
	NVoices = clampInt(song->channels, 0, MOD_VOICES);
	for (int c = 0; c < NVoices; c++) {
		// The positions move before the notes are handled, so a new note's reset to 0 holds for
		// its first tick; moved afterwards, its envelope would start at 1.
		Voices[c].volume_envelope_position++;
		Voices[c].panning_envelope_position++;
	}
	TickCell cells[MOD_VOICES];
	ReadRow(song, Kind::Xm, cells);
	// Taken before setupXm, which can begin a delay, so that the row's first pass still starts its
	// notes.
	const bool delayRunning = patterndelay > 0;
	if (ticks == 0) {
		ResetRowVoices();
		setupXm(song, cells);
		for (int c = 0; c < NVoices; c++) noteXm(song, c, cells[c], delayRunning);
	}
	for (int c = 0; c < NVoices; c++) channelXm(song, c, cells[c]);
	AdvanceRow(song, Kind::Xm);
	base += LEN_TICK;
}
