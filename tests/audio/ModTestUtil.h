#pragma once
// Helpers of the module tests: songs on the heap, and the modules of these tests written by one run
// of the Python writer of tests/fixtures (its start-up is the slow part) into the temporary
// folder, where they stay until the process ends.
#include "audio/ModSong.h"
#include "AudioTestUtil.h"

#include <sstream>
#include <string>
#include <vector>

namespace audio_test {

// A zero-filled song on the heap, released (with everything it owns) with the holder.
struct SongHolder {
	Mod* song = NewModRecord();
	~SongHolder() { FreeModSong(song); }
	Mod* operator->() { return song; }
};

inline std::string fixture(const std::string& name) {
	return std::string(ENGINE_FIXTURES) + "/" + name;
}

struct ModExpect {
	// XM and S3M: every line as its kind and its numbers
	std::vector<std::pair<std::string, std::vector<int>>> records;
	std::vector<int> song;                 // type channels samples song_length pattern_count patterns_at orders...
	std::vector<std::vector<int>> samples; // index length finetune volume loop_start loop_length data_at
	std::vector<std::vector<int>> cells;   // pattern row channel note instrument period effect parameter
};

struct GeneratedMod {
	Bytes bytes;
	ModExpect expect;
	std::string path;
};

// The modules of these tests, written by one run of the Python writer (its start-up is the slow part)
// into the temporary folder, where they stay until the process ends.
const char* const kModules[] = {"M.K.:M.K.:10",  "FLT4:FLT4:11", "4FLT:4FLT:12",   "6CHN:6CHN:13", "8CHN:8CHN:14",
                                "FLT8:FLT8:15",  "8FLT:8FLT:16", "16CH:16CH:17",   "1208:1208:18", "none:none:19",
                                "5CHN:5CHN:20",  "xmp4:M.K.:40", "xmp6:6CHN:41",   "xmp8:8CHN:42", "xmp16:16CH:43",
                                "xmp15:none:44", "cut:8CHN:77",  "mutate:M.K.:91", "xm1:xm:1",     "xm2:xm:2",
                                "xm3:xm:3",      "s3m1:s3m:1",   "s3m2:s3m:2",     "s3m3:s3m:3"};

inline GeneratedMod generate(const std::string& name) {
	static const bool written = [] {
		std::string cmd = "python3 " + fixture("modfile.py") + " " + tempFolder();
		for (const char* job : kModules) cmd += std::string(" '") + job + "'";
		return runOk(cmd);
	}();
	static struct Cleanup {
		~Cleanup() {
			for (const char* job : kModules) {
				std::string base = tempFolder() + "/" + std::string(job).substr(0, std::string(job).find(':'));
				remove((base + ".mod").c_str());
				remove((base + ".expect").c_str());
			}
		}
	} cleanup;
	GeneratedMod g;
	if (!written) return g;
	g.path = tempFolder() + "/" + name + ".mod";
	g.bytes = readFile(g.path);
	Bytes text = readFile(tempFolder() + "/" + name + ".expect");
	std::istringstream in(std::string(text.begin(), text.end()));
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream fields(line);
		std::string kind;
		fields >> kind;
		std::vector<int> values;
		int v;
		while (fields >> v) values.push_back(v);
		if (kind == "song")
			g.expect.song = values;
		else if (kind == "sample")
			g.expect.samples.push_back(values);
		else if (kind == "cell")
			g.expect.cells.push_back(values);
		else
			g.expect.records.push_back({kind, values});
	}
	return g;
}

} // namespace audio_test
