// The main program under the stepped clock in a window of a private X server: the layout scales and the focal
// length from the window size, the loading frame, the music after it and its thread joined before the return, and
// a video start that fails before anything else is touched.
#include "mesh/Object3D.h"
#include "../audio/AudioTestUtil.h"
#include "DemoHarness.h"
#include "demo/Demo.h"
#include "platform/GammaRecorder.h"
#include "render/GLDispatch.h"
#include "scene/ZEB.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern ZEB Scene;

namespace {

using demo_test::Frame;
using demo_test::Harness;

// A folder of the test's own as the working folder, holding data/ when the test writes it.
struct WorkFolder {
	left_behind::WatchedFolder made{"demo_main"};
	std::string path = made.path;
	std::string before;
	WorkFolder() {
		before = std::filesystem::current_path().string();
		std::filesystem::create_directories(path + "/data");
		std::filesystem::current_path(path);
	}
	~WorkFolder() {
		std::filesystem::current_path(before);
	}
};

struct Window {
	PrivateServer server;
	int w, h;
	Window(int width, int height) : server(width, height), w(width), h(height) {}
	bool Open() {
		Harness::LowThreads();
		if (!server.Start()) return false;
		WX = w;
		WY = h;
		return OpenWindowC(0, 0, &WX, &WY, true);
	}
	~Window() {
		OGG_Stop();
		DeInitSound();
		Render.DeInitVideo();
		CloseWindowC();
		server.Stop();
	}
};

// The pixels of the loading frame that are wrong: rows H/2 - 20 to H/2 + 19 exactly white across the width,
// everything else exactly black. A clamped texture must not blend any border colour into the band's edges.
int LoadingFrameErrors(const Frame& f) {
	const int top = f.height / 2 - 20, bottom = f.height / 2 + 19;
	int wrong = 0;
	for (int y = 0; y < f.height; y++)
		for (int x = 0; x < f.width; x++) {
			const bool band = y >= top && y <= bottom;
			for (int c = 0; c < 3; c++) {
				const int v = f.At(x, y, c);
				wrong += band ? v != 255 : v != 0;
			}
		}
	return wrong;
}

TEST(MainProgram, ScalesAndFocalLengthFollowTheWindow) {
	struct Case {
		int w, h;
		float sx, sy, focal;
	} cases[] = {{1024, 768, 1.0f, 1.0f, 768.0f}, {1920, 1080, 1.875f, 1.40625f, 1440.0f}};
	for (const Case& c : cases) {
		// Each size gets its own process: a renderer's video start is made once per context.
		// The run's folder, server and window are cleaned up before the child exits.
		auto run = [&c] {
			WorkFolder folder;
			Window window(c.w, c.h);
			if (!window.Open()) return 2;
			Harness harness;
			harness.width = c.w;
			harness.height = c.h;
			harness.recordFrames = true;
			harness.Start();
			const int result = GAMES_PROGRAMME_PRINCIPAL();
			harness.Stop();
			const int wrong = harness.frames.size() == 1 ? LoadingFrameErrors(harness.frames[0]) : -1;
			if (getenv("DEMO_TEST_PNG") && !harness.frames.empty())
				demo_test::SaveFramePng(harness.frames[0], getenv("DEMO_TEST_PNG"));
			fprintf(stderr, "result=%d sx=%.6f sy=%.6f focal=%.3f near=%.3f far=%.1f frames=%zu wrong=%d\n", result,
			        scalex, scaley, Render.Focal, Render.Near, Render.Far, harness.frames.size(), wrong);
			return 0;
		};
		EXPECT_EXIT(
		    {
			    const int code = run();
			    demo_test::CheckLeaksBeforeExit();
			    _exit(code);
		    },
		    ::testing::ExitedWithCode(0),
		    "result=0 sx=" + std::to_string(c.sx) + " sy=" + std::to_string(c.sy) +
		        " focal=" + std::to_string(c.focal).substr(0, std::to_string(c.focal).size() - 3) +
		        " near=0.010 far=5000.0 frames=1 wrong=0\n");
	}
}

TEST(MainProgram, MusicStartsAfterTheLoadingFrameAndItsThreadIsJoined) {
	WorkFolder folder;
	// Two seconds of a loud tone: the music of the run.
	const audio_test::Bytes ogg =
	    audio_test::encodeOgg(audio_test::tone(88200, 2, 44100, {440.0, 660.0}, 0.5), 2, 44100);
	audio_test::writeFile(folder.path + "/data/soundtrack.ogg", ogg.data(), ogg.size());
	Window window(320, 240);
	ASSERT_TRUE(window.Open());
	SoundLoopback = true;
	Harness harness;
	harness.recordSound = true;
	harness.recordFrames = true;
	static Harness* running = &harness;
	static size_t atLoadingFrame = 0;
	static bool playingInChain = false;
	DemoChain = [] {
		atLoadingFrame = running->sound.size();
		playingInChain = OGG_Playing != 0;
		Sleep(500);
		return true;
	};
	harness.Start();
	EXPECT_EQ(GAMES_PROGRAMME_PRINCIPAL(), 0);
	harness.Stop();
	DemoChain = nullptr;
	SoundLoopback = false;
	ASSERT_EQ(harness.frames.size(), 1u);
	EXPECT_TRUE(playingInChain);
	// Until the loading frame the output is silent; the half second of the chain carries the tone.
	for (size_t i = 0; i < atLoadingFrame; i++) ASSERT_LE(std::abs(harness.sound[i]), 1) << "sample " << i;
	ASSERT_GE(harness.sound.size(), atLoadingFrame + 2 * 22050);
	double energy = 0.0;
	for (size_t i = atLoadingFrame; i < atLoadingFrame + 2 * 22050; i++) energy += std::abs(harness.sound[i]);
	EXPECT_GT(energy / (2 * 22050), 3000.0); // a sine of amplitude 0.5 averages about 10,400
	// The thread has ended and been joined by the time the main program returns.
	EXPECT_EQ(OGG_Playing, 0);
	EXPECT_GE(OGGTERMINATED.load(), 1);
}

// A fan of n triangles round the origin with the given morph keys: key k lifts vertex v by 0.1 (k + 1) (v + 1).
CObject3D* Fan(int n, int keys) {
	auto* m = new CObject3D();
	m->Init(n + 1, n);
	m->Vertices[0].Stok.Init(0.0f, 0.0f, 0.0f);
	for (int v = 1; v <= n; v++)
		m->Vertices[v].Stok.Init(std::cos(6.2831853f * (float)v / (float)n), 0.0f,
		                         std::sin(6.2831853f * (float)v / (float)n));
	for (int v = 0; v <= n; v++) m->Vertices[v].Map.Init(0.5f, 0.5f);
	for (int f = 0; f < n; f++) m->Faces[f].Init(0, 1 + f, 1 + (f + 1) % n);
	m->SetFaces();
	m->nKeys = keys;
	for (int k = 0; k < keys; k++) {
		m->Keys[k] = new CShortVertex[(size_t)n + 1]();
		for (int v = 0; v <= n; v++) {
			const CVector& p = m->Vertices[v].Stok;
			m->Keys[k][v].InitStok(p.x, -0.1f * (float)(k + 1) * (float)(v + 1), p.z);
		}
	}
	m->CalculateNormals(-1);
	return m;
}

bool SaveOne(const std::string& path, CObject3D* mesh) {
	auto scene = std::make_unique<ZEB>();
	scene->WorldObjects[0] = mesh;
	scene->nWorldObjects = 1;
	const bool ok = scene->Save(path.c_str(), false, 0, false, 0);
	scene->Clean();
	return ok;
}

// The stars copy survives the clean before the monarch scene with its keys, and the monarch scene is the one the
// chain finds loaded.
TEST(MainProgram, PreloadingKeepsTheStarsCopyAndLeavesTheMonarchSceneLoaded) {
	WorkFolder folder;
	ASSERT_TRUE(SaveOne("data/stars.zeb", Fan(6, 3)));
	ASSERT_TRUE(SaveOne("data/monarch.zeb", Fan(9, 2)));
	Window window(320, 240);
	ASSERT_TRUE(window.Open());
	struct Seen {
		int worldObjects = -1, vertices = -1, keys = -1;
		bool starsIsSceneObject = true;
	};
	static Seen seen;
	DemoChain = [] {
		seen.worldObjects = Scene.nWorldObjects;
		if (Scene.nWorldObjects > 0 && Scene.WorldObjects[0]) {
			seen.vertices = Scene.WorldObjects[0]->nVertices;
			seen.keys = Scene.WorldObjects[0]->nKeys;
			seen.starsIsSceneObject = Scene.WorldObjects[0] == OBJECT_STARS;
		}
		return true;
	};
	Harness harness;
	harness.Start();
	OBJECT_STARS = nullptr;
	EXPECT_EQ(GAMES_PROGRAMME_PRINCIPAL(), 0);
	harness.Stop();
	DemoChain = nullptr;

	EXPECT_EQ(seen.worldObjects, 1);
	EXPECT_EQ(seen.vertices, 10) << "the monarch scene's fan of 9";
	EXPECT_EQ(seen.keys, 2);
	EXPECT_FALSE(seen.starsIsSceneObject);
	ASSERT_NE(OBJECT_STARS, nullptr);
	const CObject3D& stars = *OBJECT_STARS;
	ASSERT_EQ(stars.nVertices, 7);
	ASSERT_EQ(stars.nKeys, 3);
	for (int k = 0; k < 3; k++) {
		ASSERT_NE(stars.Keys[k], nullptr) << k;
		for (int v = 0; v < 7; v++) {
			EXPECT_NEAR(stars.Keys[k][v].Stok.y, -0.1f * (float)(k + 1) * (float)(v + 1), 2e-3f) << k << " " << v;
			const CVector& n = stars.Keys[k][v].Norm;
			EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-3f) << "key normal " << k << " " << v;
		}
	}
	// The copy owns its keys: the scene's clean and a second load did not touch them, and freeing it frees them.
	for (int k = 0; k < 3; k++)
		for (int j = 0; j < Scene.WorldObjects[0]->nKeys; j++) EXPECT_NE(stars.Keys[k], Scene.WorldObjects[0]->Keys[j]);
	DeleteMesh(OBJECT_STARS);
	OBJECT_STARS = nullptr;
	Scene.Clean();
}

// The harness renders the music thread's output step by step: two runs of the same waits record the same sound,
// and it is the music itself.
TEST(Harness, TwoRunsRecordTheSameSound) {
	const audio_test::Bytes ogg =
	    audio_test::encodeOgg(audio_test::tone(44100, 2, 44100, {330.0, 495.0}, 0.4), 2, 44100);
	SoundLoopback = true;
	std::vector<int16_t> runs[2];
	// each run on a device of its own: a stopped music leaves its last blocks queued on its source
	for (auto& run : runs) {
		ASSERT_EQ(InitSound(), 1);
		ASSERT_NE(device, nullptr);
		Harness harness;
		harness.recordSound = true;
		harness.Start();
		ASSERT_EQ(OGG_PlayMem((char*)ogg.data(), (int)ogg.size(), 0), nullptr);
		for (int i = 0; i < 30; i++) Sleep(i % 3 == 0 ? 7 : 33); // waits of uneven lengths
		OGG_Stop();
		harness.Stop();
		run = harness.sound;
		DeInitSound();
	}
	SoundLoopback = false;
	ASSERT_EQ(runs[0].size(), runs[1].size());
	EXPECT_EQ(runs[0].size(), (size_t)(10 * 7 + 20 * 33) * 441 / 10 * 2);
	EXPECT_TRUE(runs[0] == runs[1]);
	const std::vector<int16_t> ref = audio_test::toS16(audio_test::oggdecRaw(ogg, 16, "harness"));
	ASSERT_GE(ref.size(), runs[0].size());
	int worst = 0;
	for (size_t i = 0; i < runs[0].size(); i++) worst = std::max(worst, std::abs(runs[0][i] - ref[i]));
	EXPECT_LE(worst, 1);
}

TEST(MainProgram, AFailedVideoStartTouchesNothingAndTheDisplayStillFades) {
	WorkFolder folder;
	Harness::LowThreads();
	PrivateServer server(320, 240);
	ASSERT_TRUE(server.Start());
	CGammaRecorder recorder;
	const float display[9] = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f};
	for (int i = 0; i < 9; i++) recorder.display[i] = display[i];
	GammaRecorder = &recorder;
	windowed = false;
	ASSERT_TRUE(OpenWindowC(0, 0, &WX, &WY, false));
	const size_t opened = recorder.calls.size();
	// A driver whose framebuffers never complete: no render target can be made usable.
	ASSERT_EQ(GLDispatchLoadPlatform(), 0);
	GLTable.CheckFramebufferStatusEXT = [](GLenum) -> GLenum { return GL_FRAMEBUFFER_UNSUPPORTED_EXT; };
	Harness harness;
	harness.Start();
	AppRun();
	harness.Stop();
	EXPECT_EQ(Render.VideoState, 0) << "the video started";
	EXPECT_EQ(device, nullptr) << "the sound was started";
	EXPECT_EQ(OGG_Playing, 0);
	EXPECT_EQ(Scene.nWorldObjects, 0);
	EXPECT_EQ(harness.presented, 1) << "only the grey frame";
	int writes = 0;
	for (size_t i = opened; i < recorder.calls.size(); i++) writes += recorder.calls[i].kind == EGammaCall::Write;
	EXPECT_EQ(writes, 1 + 100) << "the grey frame's fade-in step and the fade out";
	ASSERT_FALSE(recorder.calls.empty());
	EXPECT_EQ(recorder.calls.back().kind, EGammaCall::Restore);
	CloseWindowC();
	windowed = true;
	GammaRecorder = nullptr;
	server.Stop();
}

// The scripts that build and run the demonstration answer --help with their usage, and an unknown option or an
// option's bad value with the usage and status 2, before anything else: the package set-up, the configuring and the
// build go through commands that stand in here and note any call.
TEST(DemoScripts, HelpAndUnknownOptionsGiveTheUsageAndBuildNothing) {
	namespace fs = std::filesystem;
	char templ[] = "/tmp/demo_scripts_XXXXXX";
	const std::string folder = mkdtemp(templ);
	const std::string stubs = folder + "/bin", calls = folder + "/calls.txt";
	fs::create_directories(stubs);
	for (const char* tool : {"cmake", "ninja", "apt-get", "sudo", "dpkg", "dpkg-query", "Xvfb", "xvfb-run", "nproc"}) {
		const std::string path = stubs + "/" + tool;
		FILE* f = fopen(path.c_str(), "w");
		ASSERT_NE(f, nullptr);
		fprintf(f, "#!/bin/sh\necho %s >>'%s'\nexit 1\n", tool, calls.c_str());
		fclose(f);
		fs::permissions(path, fs::perms::owner_all);
	}
	struct Case {
		const char* script;
		const char* argument;
		int status;
	} cases[] = {
	    {"demo", "--help", 0},
	    {"demo", "-h", 0},
	    {"demo", "--frames", 2},
	    {"demo-full-run", "--help", 0},
	    {"demo-full-run", "-h", 0},
	    {"demo-full-run", "--bogus", 2},
	    {"demo-full-run", "--size", 2},
	    {"demo-full-run", "--size 1920", 2},
	    {"demo-full-run", "--size 0x768", 2},
	    {"demo-full-run", "--size 01024x768", 2},
	    {"demo-full-run", "--size 1920x1080x24", 2},
	    {"demo-full-run", "--size=200x150", 2},
	    {"demo-full-run", "--size 16385x768", 2},
	    {"demo-full-run", "--size -1x768", 2},
	    {"demo-full-run", "--steps 0", 2},
	    {"demo-full-run", "--steps 22", 2},
	    {"demo-full-run", "--steps one", 2},
	    {"demo-full-run", "--size 1920x1080 folder1 folder2", 2},
	    {"demo-thumbnails", "--help", 0},
	    {"demo-thumbnails", "-x", 2},
	};
	for (const Case& c : cases) {
		const std::string command = "cd '" + folder + "' && PATH='" + stubs + ":'\"$PATH\" bash '" + ENGINE_SOURCE_DIR +
		                            "/scripts/" + c.script + "' " + c.argument + " 2>&1";
		std::string said;
		FILE* p = popen(command.c_str(), "r");
		ASSERT_NE(p, nullptr);
		char buffer[512];
		while (fgets(buffer, sizeof buffer, p)) said += buffer;
		const int status = pclose(p);
		SCOPED_TRACE(std::string(c.script) + " " + c.argument + "\n" + said);
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), c.status);
		EXPECT_NE(said.find(std::string("usage: scripts/") + c.script), std::string::npos);
		// The options a user may give are in the usage, with their values.
		if (std::string(c.script) == "demo-full-run") {
			EXPECT_NE(said.find("--size WxH"), std::string::npos);
			EXPECT_NE(said.find("--steps N"), std::string::npos);
		}
		std::ifstream in(calls);
		const std::string called{std::istreambuf_iterator<char>(in), {}};
		EXPECT_EQ(called, "") << "commands were run";
		fs::remove(calls);
	}
	fs::remove_all(folder);
}


// scripts/demo-thumbnails on a checkout that cannot be written to (a read-only view of this one, which refuses root
// too, in a mount namespace of the script's own) builds and leaves its pictures in the user's cache folder, as
// scripts/demo does; --update, which would write over the checkout's pictures, stops before anything is built. The
// package check, the configuring and the build go through stand-ins: the configuring makes the tree as CMake would
// (and fails, as CMake does, where it cannot), with a sequence test that leaves 21 frames, and the shrinking copies.
TEST(DemoScripts, ThumbnailsOfACheckoutThatCannotBeWrittenToAreMadeInTheCacheFolder) {
	namespace fs = std::filesystem;
	char templ[] = "/tmp/demo_scripts_XXXXXX";
	const std::string folder = mkdtemp(templ);
	struct Removed {
		std::string path;
		~Removed() { std::filesystem::remove_all(path); }
	} removed{folder}; // also when an assertion ends the test
	const std::string stubs = folder + "/bin", calls = folder + "/calls.txt", cache = folder + "/cache";
	fs::create_directories(stubs);
	auto stub = [&](const std::string& name, const std::string& body) {
		std::ofstream(stubs + "/" + name) << "#!/bin/sh\n" << body;
		fs::permissions(stubs + "/" + name, fs::perms::owner_all);
	};
	stub("dpkg-query", "printf 'install ok installed'\n");
	for (const char* tool : {"apt-get", "sudo"}) stub(tool, std::string("echo ") + tool + " >>'" + calls + "'\nexit 1\n");
	stub("cmake", "echo \"cmake $*\" >>'" + calls + "'\n" + R"([ "$1" = --build ] && exit 0
tree=
while [ $# -gt 0 ]; do [ "$1" = -B ] && tree=$2; shift; done
mkdir -p "$tree/tests/demo" 2>/dev/null || { echo "CMake Error: cannot make the build tree $tree" >&2; exit 1; }
: >"$tree/build.ninja"
cat >"$tree/tests/demo/demo_tests" <<'TEST'
#!/bin/sh
for i in $(seq 1 21); do echo "step $i" >"$DEMO_SEQUENCE_PNG/frame_$(printf %08.3f "$i").png"; done
TEST
chmod +x "$tree/tests/demo/demo_tests"
)");
	stub("convert", "echo \"convert $*\" >>'" + calls + "'\n" + "eval last=\\${$#}\ncp \"$1\" \"$last\"\n");
	const std::string top = ENGINE_SOURCE_DIR;
	// In the namespace: the view, then the script with the stand-ins first on the path. A write that gets through the
	// view ends the run with status 97 before the script starts.
	std::ofstream(folder + "/inside.sh") << "top=$1\nshift\nmount --bind -o ro \"$top\" \"$top\" || exit 96\n"
	                                     << "if (: >\"$top/.write-probe\") 2>/dev/null; then\n"
	                                     << "\trm -f \"$top/.write-probe\"\n\techo the checkout can be written to\n"
	                                     << "\texit 97\nfi\n"
	                                     << "exec env -u BUILD PATH='" << stubs << ":'\"$PATH\" XDG_CACHE_HOME='" << cache
	                                     << "' bash \"$top/scripts/demo-thumbnails\" \"$@\"\n";
	auto run = [&](const std::string& arguments, std::string* said) {
		const std::string command = "cd '" + folder + "' && unshare --mount --propagation private " +
		                            (geteuid() == 0 ? "" : "--map-root-user ") + "sh '" + folder + "/inside.sh' '" +
		                            top + "' " + arguments + " 2>&1";
		FILE* p = popen(command.c_str(), "r");
		if (!p) return -1;
		char buffer[512];
		while (fgets(buffer, sizeof buffer, p)) *said += buffer;
		const int status = pclose(p);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	};
	auto called = [&] {
		std::ifstream in(calls);
		return std::string{std::istreambuf_iterator<char>(in), {}};
	};
	const std::string place = cache + "/engine-demo";

	std::string said;
	EXPECT_EQ(run("--update", &said), 1) << said;
	EXPECT_NE(said.find("demo-thumbnails: --update writes docs/demo, which cannot be written to\n"), std::string::npos)
	    << said;
	EXPECT_EQ(called(), "") << "built for an update that cannot be written";

	said.clear();
	ASSERT_EQ(run("", &said), 0) << said;
	EXPECT_NE(said.find("demo-thumbnails: this checkout cannot be written to; building and writing in " + place + "\n"),
	          std::string::npos)
	    << said;
	EXPECT_NE(said.find("demo-thumbnails: 21 pictures in " + place + "/demo-thumbnails\n"), std::string::npos) << said;
	const std::string made = called();
	EXPECT_NE(made.find("cmake -S . -B " + place + "/thumbnails "), std::string::npos) << made;
	EXPECT_NE(made.find("cmake --build " + place + "/thumbnails "), std::string::npos) << made;
	EXPECT_EQ(made.find("apt-get"), std::string::npos) << made;
	for (int n = 1; n <= 21; n++) {
		char name[32];
		snprintf(name, sizeof name, "/step%02d.png", n);
		std::ifstream in(place + "/demo-thumbnails" + name);
		const std::string picture{std::istreambuf_iterator<char>(in), {}};
		EXPECT_EQ(picture, "step " + std::to_string(n) + "\n") << name;
	}
}

} // namespace
