#pragma once
// Helpers shared by the sound tests: temporary files, generated tones encoded to OGG Vorbis with
// libvorbisenc (fixed serial number, so the same bytes every run), reference decodes through oggdec,
// WAV reading, and a way to run one test again in a fresh process with its own OpenAL Soft settings
// (OpenAL Soft reads its configuration once per process).
#include <AL/al.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <spawn.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <vorbis/vorbisenc.h>

extern char** environ;

namespace audio_test {

using Bytes = std::vector<unsigned char>;

// Every source the current OpenAL context can still give, taken one by one until it refuses; the caller
// deletes them.
inline std::vector<ALuint> takeAllSources() {
	std::vector<ALuint> taken;
	for (int k = 0; k < 4096; k++) {
		ALuint s = 0;
		alGenSources(1, &s);
		if (alGetError() != AL_NO_ERROR) break;
		taken.push_back(s);
	}
	return taken;
}

inline std::string tempFolder() {
	static struct Folder {
		std::string path;
		Folder() {
			char templ[] = "/tmp/audio_test_XXXXXX";
			char* made = mkdtemp(templ);
			path = made ? made : "/tmp";
		}
		~Folder() {
			if (path != "/tmp") rmdir(path.c_str());
		}
	} folder;
	return folder.path;
}

// A file in a per-process temporary folder, removed with the object.
struct TempFile {
	explicit TempFile(const std::string& name) : path(tempFolder() + "/" + name) {}
	~TempFile() { remove(path.c_str()); }
	char* c_str() const { return (char*)path.c_str(); }
	std::string path;
};

inline void writeFile(const std::string& path, const void* data, size_t size) {
	FILE* f = fopen(path.c_str(), "wb");
	if (!f) return;
	if (size) fwrite(data, 1, size, f);
	fclose(f);
}

inline Bytes readFile(const std::string& path) {
	Bytes bytes;
	FILE* f = fopen(path.c_str(), "rb");
	if (!f) return bytes;
	unsigned char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
	fclose(f);
	return bytes;
}

inline bool runOk(const std::string& command) {
	return system(command.c_str()) == 0;
}

// Interleaved float samples of one sine per channel (freq[c] Hz, amplitude amp), deterministic.
inline std::vector<float> tone(int frames, int channels, int rate, const std::vector<double>& freq, double amp) {
	std::vector<float> s((size_t)frames * channels);
	for (int i = 0; i < frames; i++)
		for (int c = 0; c < channels; c++)
			s[(size_t)i * channels + c] = (float)(amp * sin(2.0 * M_PI * freq[c % freq.size()] * i / rate));
	return s;
}

// OGG Vorbis bytes of interleaved samples (an empty list gives a stream with no sound).
inline Bytes encodeOgg(const std::vector<float>& interleaved, int channels, int rate, float quality = 0.4f) {
	Bytes out;
	vorbis_info vi;
	vorbis_info_init(&vi);
	if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
		vorbis_info_clear(&vi);
		return out;
	}
	vorbis_comment vc;
	vorbis_comment_init(&vc);
	vorbis_dsp_state vd;
	vorbis_analysis_init(&vd, &vi);
	vorbis_block vb;
	vorbis_block_init(&vd, &vb);
	ogg_stream_state os;
	ogg_stream_init(&os, 20240611);
	ogg_packet h0, h1, h2, op;
	ogg_page og;
	vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
	ogg_stream_packetin(&os, &h0);
	ogg_stream_packetin(&os, &h1);
	ogg_stream_packetin(&os, &h2);
	auto page = [&]() {
		out.insert(out.end(), og.header, og.header + og.header_len);
		out.insert(out.end(), og.body, og.body + og.body_len);
	};
	while (ogg_stream_flush(&os, &og)) page();
	auto drain = [&]() {
		while (vorbis_analysis_blockout(&vd, &vb) == 1) {
			vorbis_analysis(&vb, nullptr);
			vorbis_bitrate_addblock(&vb);
			while (vorbis_bitrate_flushpacket(&vd, &op)) {
				ogg_stream_packetin(&os, &op);
				while (ogg_stream_pageout(&os, &og)) page();
			}
		}
	};
	const size_t frames = interleaved.size() / channels;
	for (size_t at = 0; at < frames; at += 1024) {
		size_t n = frames - at < 1024 ? frames - at : 1024;
		float** buf = vorbis_analysis_buffer(&vd, (int)n);
		for (size_t i = 0; i < n; i++)
			for (int c = 0; c < channels; c++) buf[c][i] = interleaved[(at + i) * channels + c];
		vorbis_analysis_wrote(&vd, (int)n);
		drain();
	}
	vorbis_analysis_wrote(&vd, 0);
	drain();
	while (ogg_stream_flush(&os, &og)) page();
	ogg_stream_clear(&os);
	vorbis_block_clear(&vb);
	vorbis_dsp_clear(&vd);
	vorbis_comment_clear(&vc);
	vorbis_info_clear(&vi);
	return out;
}

// The raw little-endian signed samples oggdec makes of the bytes (bits 8 or 16); empty when oggdec fails.
inline Bytes oggdecRaw(const Bytes& ogg, int bits, const std::string& name) {
	TempFile in(name + ".ogg"), raw(name + ".raw");
	writeFile(in.path, ogg.data(), ogg.size());
	std::string cmd = "oggdec -Q -R -b " + std::to_string(bits) + " -e 0 -s 1 -o " + raw.path + " " + in.path;
	if (!runOk(cmd)) return {};
	return readFile(raw.path);
}

inline std::vector<int16_t> toS16(const Bytes& b, size_t from = 0) {
	std::vector<int16_t> s((b.size() - from) / 2);
	for (size_t i = 0; i < s.size(); i++) s[i] = (int16_t)(uint16_t)(b[from + 2 * i] | (b[from + 2 * i + 1] << 8));
	return s;
}

// Runs the test named filter again in a new process of this executable with extra environment
// entries; returns its exit status (0 when it passed).
inline int runInChild(const std::string& filter, const std::vector<std::string>& extraEnv) {
	std::vector<std::string> env;
	for (char** e = environ; *e; e++) {
		std::string v = *e;
		bool replaced = false;
		for (const std::string& x : extraEnv)
			if (v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
		if (!replaced) env.push_back(v);
	}
	env.insert(env.end(), extraEnv.begin(), extraEnv.end());
	std::vector<char*> envp;
	for (std::string& v : env) envp.push_back(v.data());
	envp.push_back(nullptr);
	std::string self = "/proc/self/exe", arg = "--gtest_filter=" + filter;
	char* argv[] = {self.data(), arg.data(), nullptr};
	pid_t pid = 0;
	if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
	int status = 0;
	if (waitpid(pid, &status, 0) != pid) return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The role a test runs in: empty in the parent, the value of ENGINE_AUDIO_ROLE in a child.
inline std::string childRole() {
	const char* r = getenv("ENGINE_AUDIO_ROLE");
	return r ? r : "";
}

// Threads of this process.
inline int threadCount() {
	int n = 0;
	DIR* d = opendir("/proc/self/task");
	if (!d) return -1;
	while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
	closedir(d);
	return n;
}

// The settings of OpenAL Soft's wave-file output into capture: 44,100 Hz, stereo, 16-bit, and nothing
// that would change the samples on the way.
inline std::string waveSettings(const std::string& capture) {
	return "[general]\ndrivers=wave\nfrequency=44100\nchannels=stereo\nsample-type=int16\n"
	       "hrtf=false\ndither=false\noutput-limiter=false\n[wave]\nfile=" +
	       capture + "\n";
}

// The samples of the data chunk of a WAV file (which follows the format chunk; OpenAL Soft may write a
// longer format block); empty when there is none.
inline std::vector<int16_t> waveData(const Bytes& wav) {
	if (wav.size() < 12 || memcmp(wav.data(), "RIFF", 4) != 0) return {};
	size_t at = 12;
	while (at + 8 <= wav.size() && memcmp(wav.data() + at, "data", 4) != 0)
		at += 8 + (wav[at + 4] | (wav[at + 5] << 8) | (wav[at + 6] << 16));
	if (at + 8 >= wav.size()) return {};
	return toS16(wav, at + 8);
}

// The first stereo frame of s from frame `from` with a sample of 300 or more either side; the frame count when
// there is none.
inline size_t firstLoudFrame(const std::vector<int16_t>& s, size_t from = 0) {
	size_t at = from;
	while (at < s.size() / 2 && std::abs(s[at * 2]) < 300 && std::abs(s[at * 2 + 1]) < 300) at++;
	return at;
}

// The size of the file at path as the system has it now (what a writer has not flushed is not counted); 0 when
// there is none.
inline size_t fileBytes(const std::string& path) {
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? (size_t)st.st_size : 0;
}

// A bound against a hang only: a loaded machine holds a thread off the processors for seconds.
constexpr double kHangSeconds = 60.0;

// The stereo frames OpenAL Soft's wave output has written to the capture file so far.
inline size_t capturedFrames(const std::string& path) {
	return waveData(readFile(path)).size() / 2;
}

// Waits until the samples the wave output has written to the capture file satisfy done, or kHangSeconds pass;
// true when they do. The output writes on the real clock, which a busy machine holds back: what it wrote is
// waited for, not the time it should have taken.
template <class Done> bool waitForCapture(const std::string& path, Done done) {
	const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHangSeconds);
	for (;;) {
		if (done(waveData(readFile(path)))) return true;
		if (std::chrono::steady_clock::now() >= until) return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
}

// ... until it holds `frames` frames past its first loud one.
inline bool waitForCapturedSound(const std::string& path, size_t frames) {
	return waitForCapture(path, [frames](const std::vector<int16_t>& got) {
		const size_t start = firstLoudFrame(got);
		return start < got.size() / 2 && got.size() / 2 - start >= frames;
	});
}

} // namespace audio_test
