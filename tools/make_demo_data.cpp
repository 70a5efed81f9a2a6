// make_demo_data <folder>: writes the pictures, the scenes and the music that the demonstration reads from its data
// folder. Every run writes the same bytes: the pictures come from fixed formulas and a fixed-seed generator, the music
// is synthesised and encoded with a fixed stream serial number, and nothing carries a time or a text.
#include "demo_scenes.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <vorbis/vorbisenc.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The length of the music in seconds: the chain's plan (its steps with on-time loads), up to its last pause.
constexpr double kMusicSeconds = 277.65;
constexpr int kRate = 44100;
constexpr int kOggSerial = 0x0DE7A5ED;

// A small generator of its own, so that no library's sequence decides the pictures.
struct Random {
	uint32_t state;
	explicit Random(uint32_t seed) : state(seed) {}
	uint32_t Next() {
		state = state * 1664525u + 1013904223u;
		return state;
	}
	double Unit() { return (Next() >> 8) * (1.0 / 16777216.0); }
};

unsigned char Byte(double v) {
	if (v <= 0.0) return 0;
	if (v >= 1.0) return 255;
	return (unsigned char)std::lround(v * 255.0);
}

using Shader = std::function<void(double u, double v, double rgb[3])>;

bool WritePicture(const std::string& path, int w, int h, const Shader& shade) {
	std::vector<unsigned char> rgba((size_t)w * h * 4);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			double c[3] = {0, 0, 0};
			shade((x + 0.5) / w, (y + 0.5) / h, c);
			unsigned char* p = &rgba[((size_t)y * w + x) * 4];
			for (int k = 0; k < 3; k++) p[k] = Byte(c[k]);
			p[3] = 255;
		}
	IMAGE_DATAS picture;
	picture.data = rgba.data();
	picture.width = w;
	picture.height = h;
	const bool ok = QUICKSAVE_PNG(path.c_str(), &picture, 0);
	picture.data = nullptr;
	if (!ok) fprintf(stderr, "make_demo_data: cannot write %s\n", path.c_str());
	return ok;
}

// A palette of three colours blended by t in [0, 1].
void Palette(const double a[3], const double b[3], const double c[3], double t, double out[3]) {
	t = t - std::floor(t);
	for (int k = 0; k < 3; k++) out[k] = t < 0.5 ? a[k] + (b[k] - a[k]) * t * 2 : b[k] + (c[k] - b[k]) * (t - 0.5) * 2;
}

// The nine cards: abstract patterns, each its own formula and palette.
Shader Card(int i) {
	static const double palettes[9][3][3] = {
	    {{0.05, 0.05, 0.2}, {0.2, 0.5, 0.9}, {0.95, 0.95, 1.0}}, {{0.2, 0.02, 0.05}, {0.9, 0.3, 0.1}, {1.0, 0.9, 0.5}},
	    {{0.0, 0.15, 0.1}, {0.1, 0.7, 0.5}, {0.8, 1.0, 0.8}},    {{0.1, 0.0, 0.2}, {0.6, 0.2, 0.8}, {1.0, 0.8, 1.0}},
	    {{0.1, 0.1, 0.1}, {0.5, 0.5, 0.45}, {0.95, 0.9, 0.8}},   {{0.0, 0.05, 0.2}, {0.0, 0.6, 0.7}, {0.9, 1.0, 0.6}},
	    {{0.2, 0.1, 0.0}, {0.8, 0.6, 0.1}, {1.0, 1.0, 0.9}},     {{0.0, 0.0, 0.0}, {0.4, 0.1, 0.5}, {0.2, 0.9, 1.0}},
	    {{0.05, 0.1, 0.05}, {0.7, 0.2, 0.3}, {1.0, 0.95, 0.85}},
	};
	const double* a = palettes[i][0];
	const double* b = palettes[i][1];
	const double* c = palettes[i][2];
	switch (i) {
		case 0: // concentric rings
			return [=](double u, double v, double o[3]) {
				const double r = std::hypot((u - 0.5) * 2.0, v - 0.5);
				Palette(a, b, c, 0.5 + 0.5 * std::sin(r * 40.0), o);
			};
		case 1: // diagonal bands
			return [=](double u, double v, double o[3]) { Palette(a, b, c, (u * 2.0 + v) * 3.0, o); };
		case 2: // interference of two centres
			return [=](double u, double v, double o[3]) {
				const double r1 = std::hypot((u - 0.3) * 2.0, v - 0.4), r2 = std::hypot((u - 0.7) * 2.0, v - 0.6);
				Palette(a, b, c, 0.5 + 0.25 * (std::sin(r1 * 50.0) + std::sin(r2 * 50.0)), o);
			};
		case 3: // checker softened by waves
			return [=](double u, double v, double o[3]) {
				Palette(a, b, c, 0.5 + 0.5 * std::sin(u * 2 * kPi * 8) * std::sin(v * 2 * kPi * 4), o);
			};
		case 4: // a spiral
			return [=](double u, double v, double o[3]) {
				const double x = (u - 0.5) * 2.0, y = v - 0.5;
				const double r = std::hypot(x, y), t = std::atan2(y, x);
				Palette(a, b, c, t / (2 * kPi) + r * 4.0, o);
			};
		case 5: // horizontal waves
			return [=](double u, double v, double o[3]) {
				Palette(a, b, c, v * 2.0 + 0.1 * std::sin(u * 2 * kPi * 5), o);
			};
		case 6: // a soft sun on a gradient
			return [=](double u, double v, double o[3]) {
				const double r = std::hypot((u - 0.5) * 2.0, v - 0.45);
				Palette(a, b, c, 0.15 + 0.5 * v + 0.4 * std::exp(-r * r * 12.0), o);
			};
		case 7: // a lattice of dots
			return [=](double u, double v, double o[3]) {
				const double x = u * 32.0, y = v * 16.0;
				const double d = std::hypot(x - std::floor(x) - 0.5, y - std::floor(y) - 0.5);
				Palette(a, b, c, d < 0.3 ? 0.9 : 0.2 + 0.3 * u, o);
			};
		default: // quarters turning
			return [=](double u, double v, double o[3]) {
				const double x = (u - 0.5) * 2.0, y = v - 0.5;
				Palette(a, b, c, 0.5 + 0.5 * std::cos(std::atan2(y, x) * 4.0 + std::hypot(x, y) * 10.0), o);
			};
	}
}

// A full-screen background: a vertical gradient under slow clouds of fixed-seed noise.
Shader Background(uint32_t seed, const double top[3], const double bottom[3]) {
	Random r(seed);
	double phase[6];
	for (double& p : phase) p = r.Unit() * 2 * kPi;
	return [=](double u, double v, double o[3]) {
		const double cloud = 0.5 + 0.25 * std::sin(u * 2 * kPi * 3 + phase[0] + std::sin(v * 7 + phase[1])) +
		                     0.25 * std::sin(v * 2 * kPi * 2 + phase[2] + std::sin(u * 5 + phase[3]));
		for (int k = 0; k < 3; k++) o[k] = (top[k] + (bottom[k] - top[k]) * v) * (0.75 + 0.25 * cloud);
	};
}

// A sphere-map-like picture: a lit disc whose colour turns with the direction it faces.
Shader Sphere(const double centre[3], const double rim[3], double glint) {
	return [=](double u, double v, double o[3]) {
		const double x = u * 2 - 1, y = v * 2 - 1, r2 = x * x + y * y;
		if (r2 > 1.0) {
			for (int k = 0; k < 3; k++) o[k] = rim[k] * 0.5;
			return;
		}
		const double z = std::sqrt(1.0 - r2);
		const double light = std::pow(std::max(0.0, -0.4 * x - 0.5 * y + 0.77 * z), 16.0) * glint;
		for (int k = 0; k < 3; k++) o[k] = rim[k] + (centre[k] - rim[k]) * z + light;
	};
}

// A night sky: stars of fixed-seed positions and brightness on near black, each a soft disc of a few texels, so
// that the sky still shows its points when the sphere it covers is drawn small.
bool WriteStars(const std::string& path, int side, uint32_t seed, double warmth) {
	std::vector<double> sky((size_t)side * side, 0.02);
	Random r(seed);
	for (int i = 0; i < side * side / 150; i++) {
		const double cx = r.Unit() * side, cy = r.Unit() * side;
		const double b = 0.55 + 0.45 * r.Unit(), radius = 1.0 + 1.5 * r.Unit() * r.Unit();
		for (int dy = -3; dy <= 3; dy++)
			for (int dx = -3; dx <= 3; dx++) {
				const int tx = (int)cx + dx, ty = (int)cy + dy; // the picture wraps round the sky
				const int x = (tx + side) % side, y = (ty + side) % side;
				const double d = std::hypot(tx + 0.5 - cx, ty + 0.5 - cy);
				const double v = b * std::exp(-d * d / (radius * radius));
				double& at = sky[(size_t)y * side + x];
				at = std::max(at, v);
			}
	}
	return WritePicture(path, side, side, [&](double u, double v, double o[3]) {
		const int x = (int)(u * side), y = (int)(v * side);
		const double s = sky[(size_t)y * side + x];
		o[0] = s;
		o[1] = s * (1.0 - 0.2 * warmth);
		o[2] = s * (1.0 - 0.5 * warmth);
	});
}

// One frame of the caustic loop: soft ridges of a periodic wave field. Every wave has a whole number of periods across
// the tile and across the 32 frames, so the frames tile in x and y and frame 31 runs into frame 0.
double Caustic(double u, double v, int frame) {
	static const int waves[5][3] = {{1, 1, 1}, {-1, 1, 2}, {1, -1, -1}, {1, 0, -2}, {0, 1, 3}};
	const double t = frame / 32.0;
	double s = 0.0;
	for (const auto& w : waves) s += std::sin(2 * kPi * (w[0] * u + w[1] * v + w[2] * t));
	// soft bright lines where the field crosses zero on a dark ground, smooth everywhere so that neighbouring texels
	// stay close: the effect adds 64 layers of it at 3 % (times its own red), which must stay well short of white
	// also where the camera comes close to the lit ground
	return 0.03 + 0.32 * std::exp(-s * s * 0.8);
}

// [SECTION] The music

// A synthesised tune of sections: a pad of two detuned tones, a bass on the beat and an accent every four seconds,
// whose loudness follows a per-second envelope and a slower arc across the piece.
std::vector<float> Music(int frames) {
	std::vector<float> s((size_t)frames * 2);
	static const double roots[8] = {110.0, 130.81, 98.0, 146.83, 123.47, 87.31, 116.54, 103.83};
	Random r(0x51E5u);
	double level[300];
	for (double& l : level) l = 0.45 + 0.55 * r.Unit();
	for (int i = 0; i < frames; i++) {
		const double t = (double)i / kRate;
		const int section = (int)(t / 16.0) % 8, second = (int)t;
		const double root = roots[section];
		const double beat = std::fmod(t, 0.5), accentAt = std::fmod(t, 4.0);
		const double secondLevel =
		    level[second % 300] + (level[(second + 1) % 300] - level[second % 300]) * (t - second);
		const double arc = 0.6 + 0.4 * std::sin(kPi * t / kMusicSeconds);
		const double pad = 0.18 * (std::sin(2 * kPi * root * 2 * t) + std::sin(2 * kPi * root * 3.003 * t));
		const double bass = 0.35 * std::exp(-beat * 9.0) * std::sin(2 * kPi * root * 0.5 * t);
		const double accent = 0.4 * std::exp(-accentAt * 6.0) * std::sin(2 * kPi * root * 4 * t);
		const double fade = std::min(1.0, std::min(t / 2.0, (kMusicSeconds - t) / 2.0));
		const double mix = (pad + bass + accent) * secondLevel * arc * fade * 0.8;
		const double pan = 0.5 + 0.3 * std::sin(2 * kPi * t / 8.0);
		s[(size_t)i * 2] = (float)(mix * (1.0 - pan) * 1.4);
		s[(size_t)i * 2 + 1] = (float)(mix * pan * 1.4);
	}
	return s;
}

bool WriteOgg(const std::string& path, const std::vector<float>& samples) {
	FILE* f = fopen(path.c_str(), "wb");
	if (!f) return false;
	vorbis_info vi;
	vorbis_info_init(&vi);
	if (vorbis_encode_init_vbr(&vi, 2, kRate, 0.3f) != 0) {
		vorbis_info_clear(&vi);
		fclose(f);
		return false;
	}
	vorbis_comment vc;
	vorbis_comment_init(&vc); // no tags: the vendor text alone
	vorbis_dsp_state vd;
	vorbis_block vb;
	vorbis_analysis_init(&vd, &vi);
	vorbis_block_init(&vd, &vb);
	ogg_stream_state os;
	ogg_stream_init(&os, kOggSerial);
	ogg_packet header, comments, codes;
	vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codes);
	ogg_stream_packetin(&os, &header);
	ogg_stream_packetin(&os, &comments);
	ogg_stream_packetin(&os, &codes);
	ogg_page page;
	bool ok = true;
	while (ogg_stream_flush(&os, &page)) {
		ok &= fwrite(page.header, 1, page.header_len, f) == (size_t)page.header_len;
		ok &= fwrite(page.body, 1, page.body_len, f) == (size_t)page.body_len;
	}
	const size_t frames = samples.size() / 2;
	size_t at = 0;
	bool eos = false;
	while (!eos) {
		const int n = (int)std::min<size_t>(4096, frames - at);
		if (n > 0) {
			float** buffer = vorbis_analysis_buffer(&vd, n);
			for (int i = 0; i < n; i++) {
				buffer[0][i] = samples[(at + i) * 2];
				buffer[1][i] = samples[(at + i) * 2 + 1];
			}
			vorbis_analysis_wrote(&vd, n);
			at += (size_t)n;
		} else {
			vorbis_analysis_wrote(&vd, 0);
		}
		while (vorbis_analysis_blockout(&vd, &vb) == 1) {
			vorbis_analysis(&vb, nullptr);
			vorbis_bitrate_addblock(&vb);
			ogg_packet packet;
			while (vorbis_bitrate_flushpacket(&vd, &packet)) {
				ogg_stream_packetin(&os, &packet);
				while (ogg_stream_pageout(&os, &page)) {
					ok &= fwrite(page.header, 1, page.header_len, f) == (size_t)page.header_len;
					ok &= fwrite(page.body, 1, page.body_len, f) == (size_t)page.body_len;
					if (ogg_page_eos(&page)) eos = true;
				}
			}
		}
	}
	ogg_stream_clear(&os);
	vorbis_block_clear(&vb);
	vorbis_dsp_clear(&vd);
	vorbis_comment_clear(&vc);
	vorbis_info_clear(&vi);
	ok &= fclose(f) == 0;
	if (!ok) fprintf(stderr, "make_demo_data: cannot write %s\n", path.c_str());
	return ok;
}

bool MakeFolder(const std::string& path) {
	if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
	fprintf(stderr, "make_demo_data: cannot make the folder %s: %s\n", path.c_str(), strerror(errno));
	return false;
}

} // namespace

int main(int argc, char** argv) {
	if (argc != 2 || !argv[1][0]) {
		fprintf(stderr, "usage: make_demo_data <folder>\n");
		return 2;
	}
	const std::string dir = argv[1];
	if (!MakeFolder(dir) || !MakeFolder(dir + "/caustic")) return 1;
	bool ok = true;
	auto at = [&](const char* name) { return dir + "/" + name; };

	static const char* const cards[9] = {"present", "code",     "art",  "music",  "logo",
	                                     "figure",  "elephant", "fish", "endlogo"};
	for (int i = 0; i < 9; i++) ok &= WritePicture(at(cards[i]) + ".png", 1024, 512, Card(i));

	static const char* const backgrounds[5] = {"prelude1", "prelude2", "prelude3", "end1", "end2"};
	static const double tops[5][3] = {
	    {0.1, 0.1, 0.3}, {0.3, 0.1, 0.2}, {0.05, 0.2, 0.25}, {0.25, 0.15, 0.05}, {0.02, 0.02, 0.08}};
	static const double bottoms[5][3] = {
	    {0.6, 0.4, 0.5}, {0.9, 0.6, 0.3}, {0.5, 0.8, 0.7}, {0.7, 0.4, 0.3}, {0.2, 0.2, 0.4}};
	for (int i = 0; i < 5; i++)
		ok &= WritePicture(at(backgrounds[i]) + ".png", 1024, 512, Background(0xB00u + i, tops[i], bottoms[i]));

	// the wings' and the water's environment, added to their pictures before the light and the glow
	const double envCentre[3] = {0.45, 0.48, 0.6}, envRim[3] = {0.08, 0.12, 0.24};
	// the figure's environment is dim: it is added to the figure's and the floor's pictures, and the figure's glow
	// of ten passes of four taps brings about five times the frame back onto it
	const double warmCentre[3] = {0.12, 0.1, 0.07}, warmRim[3] = {0.01, 0.015, 0.03};
	const double tubeCentre[3] = {0.6, 0.9, 1.0}, tubeRim[3] = {0.05, 0.0, 0.2};
	ok &= WritePicture(at("envmap.png"), 256, 256, Sphere(envCentre, envRim, 0.8));
	// light from above: the top of the picture, where the floor's normal looks it up, is the brightest, so that the
	// lit floor stands well above its shadows
	{
		const Shader sphere = Sphere(warmCentre, warmRim, 0.05);
		ok &= WritePicture(at("env.png"), 256, 256, [&](double u, double v, double o[3]) {
			sphere(u, v, o);
			const double above = std::exp(-v * v * 18.0) * 0.12;
			for (int k = 0; k < 3; k++) o[k] += above * (k == 2 ? 0.8 : 1.0);
		});
	}
	ok &= WriteStars(at("stars.png"), 512, 0x57A25u, 0.0);
	ok &= WritePicture(at("explo.png"), 512, 512, [](double u, double v, double o[3]) {
		const double r = std::hypot(u - 0.5, v - 0.5) * 2.0, a = std::atan2(v - 0.5, u - 0.5);
		const double flame = std::exp(-r * r * 3.0) * (0.75 + 0.25 * std::sin(a * 9.0 + r * 20.0));
		o[0] = flame * 1.2;
		o[1] = flame * flame * 0.9;
		o[2] = flame * flame * flame * 0.5;
	});
	ok &= WritePicture(at("wormhole.png"), 256, 256, Sphere(tubeCentre, tubeRim, 1.0));
	// deep water round the caustics: dark, since their glow brings about three times the frame back onto it
	ok &= WritePicture(at("submarine.png"), 256, 256, [](double, double v, double o[3]) {
		o[0] = 0.005 + 0.02 * (1 - v);
		o[1] = 0.03 + 0.07 * (1 - v);
		o[2] = 0.06 + 0.14 * (1 - v);
	});
	ok &= WritePicture(at("mandel.png"), 256, 256, [](double u, double v, double o[3]) {
		const double s =
		    std::sin(2 * kPi * u * 4) * std::sin(2 * kPi * v * 4) * 0.5 + std::sin(2 * kPi * (u + v) * 2) * 0.25;
		o[0] = 0.5 + 0.4 * s;
		o[1] = 0.4 + 0.3 * std::cos(2 * kPi * u * 2);
		o[2] = 0.6 + 0.35 * std::sin(2 * kPi * v * 2);
	});
	for (int frame = 0; frame < 32; frame++) {
		char name[64];
		snprintf(name, sizeof name, "caustic/caust%02d.png", frame);
		ok &= WritePicture(at(name), 256, 256,
		                   [frame](double u, double v, double o[3]) {
			                   // a little bluer than white; the effect takes red as the layers' alpha
			                   const double c = Caustic(u, v, frame);
			                   o[0] = c;
			                   o[1] = std::min(1.0, c * 1.05 + 0.02);
			                   o[2] = std::min(1.0, c * 1.12 + 0.05);
		                   });
	}

	ok &= WriteDemoScenes(dir);
	ok &= WriteOgg(at("soundtrack.ogg"), Music((int)(kMusicSeconds * kRate)));
	return ok ? 0 : 1;
}
