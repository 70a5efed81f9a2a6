// Scene files: the header, the first blocks, the settings, vectors and lights sections, and the load and save
// drivers. Files are written by an independent Python writer (tests/fixtures/zebfile.py) from the format's
// tables and the engine's saves are parsed back by it, so the format is never checked only against itself.
// Lights go through a real renderer's light table (no video started: nothing here needs GL).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "SceneTestUtil.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/Animation.h"
#include "scene/ZEB.h"
#include "scene/ZEBPack.h"
#include "storage/MyFile.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h> // __lsan_do_recoverable_leak_check: a leak check in the middle of the run
// what the program holds, from the sanitizer's allocator (the compiler ships no header that declares it)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h> // mallinfo2: what the program holds
#endif

namespace {

using Fields = std::map<std::string, std::string>;
using Bytes = std::vector<unsigned char>;

// The process id in the name keeps test processes that run side by side from writing over one
// another's files. Nothing is created here. SceneFile::Path puts the name on the removal list;
// code that calls this directly cleans up itself, or wants a path at which no file exists.
std::string TempPath(const std::string& name) {
	return ::testing::TempDir() + "zebfile_" + std::to_string(getpid()) + "_" + name;
}

// The independent writer and reader: one Python process serves every command of the test process in turn
// (zebfile.py serve), since an interpreter start costs more than most commands; a process that has died is
// started again at the next command.
class PyServer {
public:
	// Runs when the static server in Python() is destroyed at the end of the process. Stop closes
	// the socket, which the Python process sees as the end of its input, and then waits for it.
	~PyServer() { Stop(); }

	// Runs command on path with input on its standard input, adding the "key=value" lines it prints to fields;
	// false when the command failed, or python3 or the script is missing.
	bool Run(const char* command, const std::string& path, const std::string& input, Fields* fields) {
		if (!Start()) return false;
		// A request is one line of command, path and byte count separated by tabs, followed by
		// exactly that many bytes of input. The count lets the JSON hold newlines of its own,
		// while a tab or newline in the path would break the framing. A parse of /tmp/a sends the
		// line parse, /tmp/a, 0 and no bytes after it.
		const std::string request = std::string(command) + "\t" + path + "\t" + std::to_string(input.size()) + "\n" + input;
		for (size_t at = 0; at < request.size();) {
			// send may take only part of the request, so the loop advances by what was accepted.
			// MSG_NOSIGNAL turns writing to a child that has ended into an error result; without
			// it SIGPIPE would end the whole test process.
			const ssize_t n = send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
			if (n <= 0) {
				Stop();
				return false;
			}
			at += size_t(n);
		}
		// An answer line has to fit in 69,999 characters with its newline, since fgets hands out a
		// longer one in pieces. The buffer is static to keep it off the stack, so Run is not for
		// use from two threads at once.
		static char line[70000];
		while (std::fgets(line, sizeof(line), answers)) {
			std::string s(line);
			if (!s.empty() && s.back() == '\n') s.pop_back();
			// The leading control byte tells the closing line from a key=value line. It is written
			// in octal because a hexadecimal escape would take the d of done as one more digit.
			// Any status but 0 makes the command fail, yet the server stays up for the next one.
			if (s.rfind("\001done ", 0) == 0) return s == "\001done 0";
			// The split is at the first '=', so a value may contain more of them. A line without
			// one is passed over, a key printed twice keeps the later value, and with null fields
			// the lines are still read so that the next command starts on a fresh answer.
			const size_t eq = s.find('=');
			if (fields && eq != std::string::npos) (*fields)[s.substr(0, eq)] = s.substr(eq + 1);
		}
		// Getting here means the stream ended before the closing line, so the child is gone. Stop
		// reaps it and resets the members, which is what lets the next Run fork again.
		Stop();
		return false;
	}

private:
	// A positive pid is the mark of a running server, tested by Start. fd is the sending side and
	// answers the reading side of the same socket, each with a descriptor of its own.
	pid_t pid = -1;
	int fd = -1;
	FILE* answers = nullptr;

	bool Start() {
		if (pid > 0) return true;
		int sv[2];
		// One two-way socket carries both requests and answers. With SOCK_CLOEXEC the Python
		// process keeps only the copies that dup2 makes on 0 and 1. If it also inherited this
		// side's end, it would not see the end of input when Stop closes the socket, and Stop
		// would wait forever.
		if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
		pid = fork();
		if (pid == 0) {
			dup2(sv[1], 0);
			dup2(sv[1], 1);
			execl("/usr/bin/python3", "python3", ENGINE_FIXTURES "/zebfile.py", "serve", (char*)nullptr);
			// Reached only when execl fails. _exit leaves out the static destructors and the
			// flushing of stdio buffers copied from the parent. The parent then finds the socket
			// closed and Run returns false.
			_exit(127);
		}
		// The parent must give up its copy of the child's end, or fgets would not reach the end of
		// the stream when the child dies. Closing it before the fork result is tested also covers
		// the failed fork, where the other end is closed just below.
		close(sv[1]);
		if (pid < 0) {
			close(sv[0]);
			return false;
		}
		fd = sv[0];
		// The stream gets a duplicate because fclose closes the descriptor under it. Sharing fd
		// would make Stop close the same number twice, the second time perhaps hitting a
		// descriptor opened since.
		answers = fdopen(dup(fd), "r");
		if (!answers) {
			Stop();
			return false;
		}
		return true;
	}

	// Works from any state, including a Start that got only halfway, as each member is tested
	// before use. Both descriptors must be closed before waitpid: the child leaves when its input
	// ends, so waiting first would block. The members go back to their starting values so that a
	// second call does nothing.
	void Stop() {
		if (answers) std::fclose(answers);
		if (fd >= 0) close(fd);
		if (pid > 0) waitpid(pid, nullptr, 0);
		answers = nullptr;
		fd = -1;
		pid = -1;
	}
};

PyServer& Python() {
	// A function-local static is built on first use, and the process is forked only at the first
	// command, so a run of tests that need no Python starts none.
	static PyServer server;
	return server;
}

// The Python writer makes path from a JSON description; false when python3 or the script is missing.
bool PyWrite(const std::string& json, const std::string& path) {
	return Python().Run("write", path, json, nullptr);
}

// The Python reader's fields of a file; "error" names a parse failure.
Fields PyParse(const std::string& path) {
	Fields f;
	// The result of Run is dropped: when the command could not run, the map may lack an error
	// entry as well as the fields. Callers therefore also compare fields they expect, which an
	// empty map does not satisfy.
	Python().Run("parse", path, std::string(), &f);
	return f;
}

Bytes ReadAll(const std::string& path) {
	// A file that does not open gives an empty vector instead of an error, so callers check the
	// size before they index into the bytes.
	std::ifstream in(path, std::ios::binary);
	return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& b) {
	// Truncating replaces whatever the path held, which lets a test write one damaged variant
	// after another to the same name. The stream closes on return, so the engine reads a complete
	// file.
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

int32_t I32(const Bytes& b, size_t at) {
	// Puts four little-endian bytes together whatever the host's byte order. The top byte is made
	// unsigned before the shift, since a value of 128 or more moved up by 24 would overflow an
	// int. FE FF FF FF gives -2. The caller makes sure that at + 3 lies inside b.
	return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// The engine's progress callbacks are plain functions that cannot capture a test's locals, so the
// reports gather in globals. They outlive a test, so each test clears them before the load or save
// it measures.
std::vector<std::pair<std::string, float>> gProgress;
void Progress(const char* text, float f) {
	gProgress.emplace_back(text, f);
}
std::vector<float> gSaveProgress;
void SaveProgress(float f) {
	gSaveProgress.push_back(f);
}

// Gives a test a scene with a renderer object that has started no video. The path helpers record
// file names as they go, and tests rely on files.back() being the file that the latest Path,
// PyLoad or SaveParse handled.
struct SceneFile : ::testing::Test {
	ScenePtr s{NewScene()};
	C3DAPIBASE* api = nullptr;
	std::vector<std::string> files;
	void SetUp() override {
		ASSERT_NE(s, nullptr) << "no room for a scene";
		api = new C3DAPIBASE;
		s->Renderer = api;
		// This vector is global and loads write to it, so it gets the same start for every test.
		// VectorsSection, for one, leaves other values of x and z behind.
		VECTOR_MULTI.Init(0.0f, 10.0f, 0.0f);
	}
	// The order matters. The scene is cleaned while its renderer is still attached, then the
	// shared animation container is emptied, and the renderer is detached before it is deleted,
	// because s itself is destroyed after this and must not hold a dangling pointer. Dropping the
	// memory image keeps the next test's load on its own path.
	void TearDown() override {
		s->Clean(); // the scene's destructor leaves its meshes to the resets
		anim_container_by_default.Empty();
		s->Renderer = nullptr;
		delete api;
		for (const std::string& f : files) std::remove(f.c_str());
		SetZEBTemporaryFile(nullptr, 0);
	}
	std::string Path(const std::string& name) {
		// The name is recorded before any file exists, so a test that stops halfway still has its
		// files removed. The caller gets a copy, which stays valid when the vector grows.
		files.push_back(TempPath(name));
		return files.back();
	}
	// A Python-written file, loaded with flags.
	unsigned PyLoad(const std::string& json, unsigned flags = 0, const std::string& name = "py.zeb") {
		const std::string p = Path(name);
		// EXPECT is used because ASSERT can only return from a void function. The load goes ahead
		// even if the writer failed. Its result alone does not tell success from refusal: a plain
		// scene and a refused one both give 0, so callers look at LoadFailure too.
		EXPECT_TRUE(PyWrite(json, p)) << "python3 and tests/fixtures/zebfile.py are needed";
		return s->Load(p.c_str(), flags);
	}
	// The engine's save, parsed by Python.
	Fields SaveParse(int flags = 0, const std::string& name = "saved.zeb") {
		const std::string p = Path(name);
		// A failed save is reported but the parse still runs, and then shows an error or lacks the
		// fields. With the default name a second call in the same test overwrites the first file,
		// so a caller that compares two saves gives them names of their own.
		EXPECT_TRUE(s->Save(p.c_str(), false, 0, false, flags));
		Fields f = PyParse(p);
		EXPECT_EQ(f.count("error"), 0u) << f["error"];
		return f;
	}
};

// Two lights in the newest record form used here, with every field set. It is a bare member
// without outer braces, so tests can splice it into a larger JSON object.
const char* kLights5 = R"("lights": {"version": 5, "records": [
	{"position": [1, 2, 3], "color": [0.5, 0.25, 1], "attenuation": 0.5, "range": 20, "shadow": 0, "falloff": 0.2, "cls": 2},
	{"position": [-1, 0, 9], "color": [1, 1, 1], "attenuation": 2, "range": 7, "shadow": 1, "falloff": 0.3, "cls": 0}]})";

// [SECTION] Header

TEST_F(SceneFile, FreshSceneHeaderBytes) {
	const std::string p = Path("fresh.zeb");
	ASSERT_TRUE(s->Save(p.c_str(), false, 0, false, 0));
	const Bytes b = ReadAll(p);
	// The header is 360 bytes, and the assertion stops the test before the fixed offsets below are
	// read from a short file.
	ASSERT_GE(b.size(), 360u);
	EXPECT_EQ(0, std::memcmp(b.data(), "ZEB\0", 4));
	// The identification starts after the four magic bytes and is read up to its first NUL. Its 40
	// characters are 24 in front of the version text and 16 of that text with its two line ends,
	// so the zero bytes checked next begin at 4 + 40 = 44.
	const std::string ident(reinterpret_cast<const char*>(b.data() + 4));
	EXPECT_EQ(ident.size(), 40u);
	EXPECT_EQ(ident.substr(24), "\r\nversion 5.21\r\n");
	for (int k = 44; k < 260; k++) ASSERT_EQ(b[k], 0) << k;
	Fields f = PyParse(p);
	ASSERT_EQ(f.count("error"), 0u) << f["error"];
	EXPECT_EQ(f["header.lightsVersion"], "5");
	EXPECT_EQ(f["header.reserved272"], "1");
	EXPECT_EQ(f["header.recordStorage"], "2");
	EXPECT_EQ(f["header.settingsVersion"], "4");
	const std::pair<const char*, const char*> bytes[] = {
	    {"lightmapPagesCoded", "1"},  {"vectorsVersion", "3"}, {"addedObjectFlagByte", "2"}, {"objectFlagsForm", "2"},
	    {"addedObjectExtraInt", "1"}, {"rawBlocks", "0"},      {"linksForm", "2"},           {"packMode", "0"}};
	for (auto [name, v] : bytes) EXPECT_EQ(f[std::string("header.") + name], v) << name;
	EXPECT_EQ(f["end"], f["size"]) << "the Python reader consumed the whole save";
	// header, object flags, links, settings, vectors, the two object counts, the mode table, the light count
	EXPECT_EQ(b.size(), 16940u);
	EXPECT_EQ(f["header.worldObjectsVersion"], "3");
	EXPECT_EQ(f["header.addedObjectsVersion"], "2");
	EXPECT_EQ(f["header.addedObjectBytesVersion"], "3");
	// After the 360 header bytes come 8,192 object flags, a 4-byte link count, 92 bytes of
	// settings and 88 of vectors, which add up to 8,736. Two 4-byte object counts and the
	// 8,192-byte mode table then bring the file to 16,936, where the light count stands.
	EXPECT_EQ(f["worlds.at"], "8736");
	EXPECT_EQ(f["worlds.framing"], "direct");
	EXPECT_EQ(f["added.at"], "8740");
	EXPECT_EQ(I32(b, 16936), 0) << "the light count closes the file";
	// SaveParse records its path, so files.back() on the next line is this very save. It is 12
	// bytes shorter than the full one.
	SaveParse(0x1, "nogeometry.zeb");
	EXPECT_EQ(ReadAll(files.back()).size(), 16928u) << "the mode table is written even without geometry";
	// Older record versions frame the world objects in one block.
	f = SaveParse(0x100, "old.zeb");
	EXPECT_EQ(f["header.worldObjectsVersion"], "2");
	EXPECT_EQ(f["worlds.framing"], "block");
	EXPECT_EQ(f["header.addedObjectsVersion"], "1");
	EXPECT_EQ(f["added.framing"], "block");
	ScenePtr t{NewScene()};
	EXPECT_EQ(t->Load(files.back().c_str()), 0u);
	EXPECT_EQ(t->LoadFailure, nullptr);
	// A block opens with two lengths. With 0x1000 its contents are stored uncompressed, so both
	// lengths have to agree; for an empty object list each is 4.
	f = SaveParse(0x100 | 0x1000, "oldraw.zeb");
	const Bytes raw = ReadAll(files.back());
	const size_t at = std::stoul(f["worlds.at"]);
	EXPECT_EQ(I32(raw, at), I32(raw, at + 4)) << "raw blocks carry equal lengths";
	EXPECT_EQ(I32(raw, at), 4) << "the int32 count alone";
	EXPECT_EQ(t->Load(files.back().c_str()), 0u);
	EXPECT_EQ(t->LoadFailure, nullptr);
}

TEST_F(SceneFile, SaveRefusesWhatItCannotWrite) {
	const std::string p = Path("refused.zeb");
	// A slot marked used with no texture loaded behind it. The refusal has to come before the
	// target is opened, which is why the test also looks for the absence of a file.
	s->Textures[3].used = 1;
	EXPECT_FALSE(s->Save(p.c_str(), false, 0, false, 0));
	EXPECT_FALSE(std::ifstream(p).good());
	EXPECT_EQ(s->BumpMaps[3].used, 0) << "nothing was completed for a refused save";
	EXPECT_TRUE(s->Save(p.c_str(), false, 0, false, 0x2)) << "without textures the slot is not lost";
	// Cleared before the next step, which would otherwise be refused for the texture and say
	// nothing about the plants.
	s->Textures[3].used = 0;
	s->nVegetals = 1; // a count with no loaded pair behind it has nothing to write
	EXPECT_TRUE(s->Save(p.c_str(), false, 0, false, 0));
	EXPECT_EQ(PyParse(p)["header.plantsVersion"], "0");
	s->nVegetals = 0;
}

TEST_F(SceneFile, SaveFlagsShapeTheHeader) {
	struct Case {
		int flags;
		size_t identLength;
		const char* third; // the identification's last line
		int packMode;
	} cases[] = {{0x40, 47, "PACK!\r\n", 3}, {0x80, 49, "PACK32!\r\n", 4}, {0xC0, 47, "PACK!\r\n", 4}};
	// The third identification line adds to the 40 characters: PACK! with its line end is 7,
	// giving 47, and PACK32! is 9, giving 49. With both flags set the text follows 0x40 while the
	// mode byte follows 0x80, which is the odd pair in the last row.
	for (const Case& c : cases) {
		const Fields f = SaveParse(c.flags, "flags" + std::to_string(c.flags) + ".zeb");
		const Bytes b = ReadAll(files.back());
		const std::string ident(reinterpret_cast<const char*>(b.data() + 4));
		EXPECT_EQ(ident.size(), c.identLength) << c.flags;
		EXPECT_EQ(ident.substr(40), c.third) << c.flags;
		EXPECT_EQ(b[332], c.packMode) << c.flags;
	}
	Bytes b;
	SaveParse(0x1, "geometry.zeb");
	b = ReadAll(files.back());
	// Leaving out the geometry must also leave these header fields at zero, so that a reader does
	// not look for sections the file does not hold.
	for (int k = 260; k < 276; k++) EXPECT_EQ(b[k], 0) << k;
	SaveParse(0x20, "direct.zeb");
	EXPECT_EQ(I32(ReadAll(files.back()), 320), 0);
	SaveParse(0x400, "noflags.zeb");
	b = ReadAll(files.back());
	EXPECT_EQ(b[348], 0);
	// The size is compared with that of an otherwise equal save, so the check needs no knowledge
	// of the other sections: the flags cost one byte for each of the 8,192 slots.
	const size_t withoutFlags = b.size();
	SaveParse(0, "withflags.zeb");
	EXPECT_EQ(ReadAll(files.back()).size(), withoutFlags + 8192);
	SaveParse(0x1000, "raw.zeb");
	EXPECT_EQ(ReadAll(files.back())[350], 1);
}

TEST_F(SceneFile, ReservedHeaderBytesComeBackInTheNextSave) {
	// 53 is 0x35, and the two halves of the byte go to two members: the high half, 3, to
	// HorizonMaps and the low half, 5, to bumpUnitModeLow. The save below has to join them into
	// 0x35 again.
	ASSERT_EQ(PyLoad(R"({"header": {"reserved345": [7, 8, 9], "realtimeFlags": 53}})"), 0u);
	EXPECT_EQ(s->LoadFailure, nullptr);
	EXPECT_EQ(s->HorizonMaps, 3);
	EXPECT_EQ(s->bumpUnitModeLow, 5);
	// The comma operator makes the save happen before the file is read, and files.back() is
	// evaluated after SaveParse has added its path.
	const Bytes b = (SaveParse(), ReadAll(files.back()));
	EXPECT_EQ(b[345], 7);
	EXPECT_EQ(b[346], 8);
	EXPECT_EQ(b[347], 9);
	EXPECT_EQ(b[358], 0x35);
}

// [SECTION] First blocks

TEST_F(SceneFile, FirstBlocksFromPython) {
	ASSERT_EQ(PyLoad(R"({"info": "a scene", "thumbnail": "00ff10",
		"custom": {"form": 5, "text": "first", "ints": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16], "strings": ["x", null, "zz"]},
		"flags": {"form": 2, "fill": 0, "set": {"8191": 1, "5": 1}},
		"links": {"form": 2, "records": [{"parent": 3, "children": [4, 5], "flag": -2, "offsets": [[1, 2, 3], [4, 5, 6]]}]}})"),
	          0u)
	    << (s->LoadFailure ? s->LoadFailure : "");
	EXPECT_STREQ(s->Text, "a scene");
	ASSERT_EQ(s->ThumbSize, 3);
	EXPECT_EQ(static_cast<unsigned char>(s->Thumb[1]), 0xFF);
	EXPECT_STREQ(reinterpret_cast<char*>(s->SavedBlocks[0]), "first");
	EXPECT_STREQ(reinterpret_cast<char*>(s->SavedBlocks[1]), "x");
	// The null entry in the JSON arrives as an empty text and not as a null pointer, and the
	// string after it still lands in its own slot.
	EXPECT_STREQ(reinterpret_cast<char*>(s->SavedBlocks[2]), "");
	EXPECT_STREQ(reinterpret_cast<char*>(s->SavedBlocks[3]), "zz");
	EXPECT_EQ(s->SavedWords[15], 16);
	EXPECT_EQ(s->WorldSwitch[8191], 1);
	EXPECT_EQ(s->WorldSwitch[5], 1);
	// Slot 6 was not named in the file and holds the fill value, while slots 5 and 8191, the last
	// one, were set one by one.
	EXPECT_EQ(s->WorldSwitch[6], 0);
	ASSERT_EQ(s->linkCount, 1);
	EXPECT_EQ(s->links[0].parent, 3);
	EXPECT_EQ(s->links[0].childCount, 2);
	EXPECT_EQ(s->links[0].children[1], 5);
	EXPECT_EQ(s->links[0].flag, -2);
	EXPECT_FLOAT_EQ(s->links[0].offsets[1].z, 6.0f);

	// Older custom-text forms: the first text (fixed or counted), ints from form 3 on, no further strings.
	struct Form {
		int form;
		bool ints;
	} forms[] = {{1, false}, {2, false}, {3, true}, {4, true}};
	for (const Form& c : forms) {
		// -9 is a marker. Forms 1 and 2 store no integers, so it has to survive their load, while
		// forms 3 and 4 replace it with 42.
		s->SavedWords[0] = -9;
		const std::string json = R"({"custom": {"form": )" + std::to_string(c.form) +
		                         R"(, "text": "old", "ints": [42,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})";
		ASSERT_EQ(PyLoad(json, 0, "form" + std::to_string(c.form) + ".zeb"), 0u) << c.form;
		ASSERT_EQ(s->LoadFailure, nullptr) << c.form;
		EXPECT_STREQ(reinterpret_cast<char*>(s->SavedBlocks[0]), "old") << c.form;
		// The previous load left strings in these blocks, so this also shows that an older form
		// empties them instead of keeping the last scene's texts.
		for (int k = 1; k < 4; k++) EXPECT_STREQ(reinterpret_cast<char*>(s->SavedBlocks[k]), "") << c.form;
		EXPECT_EQ(s->SavedWords[0], c.ints ? 42 : -9) << c.form;
	}

	// Form 1 of the object flags clears the rest; form-1 links have zero offsets.
	std::memset(s->WorldSwitch, 7, sizeof(s->WorldSwitch));
	ASSERT_EQ(PyLoad(R"({"flags": {"form": 1, "fill": 1},
		"links": {"form": 1, "records": [{"parent": 1, "children": [9, 8, 7]}]}})",
	                 0, "old.zeb"),
	          0u);
	// Form 1 holds 2,048 flags. Slot 2047 gets the file's 1, and slot 2048, which was set to 7
	// beforehand, has to read 0, so the load clears what the file does not cover.
	EXPECT_EQ(s->WorldSwitch[2047], 1);
	EXPECT_EQ(s->WorldSwitch[2048], 0);
	ASSERT_EQ(s->linkCount, 1);
	EXPECT_EQ(s->links[0].children[2], 7);
	EXPECT_EQ(s->links[0].offsets[2].x, 0.0f);
}

TEST_F(SceneFile, FirstBlocksOfASave) {
	// The size of a save without any of the optional blocks, taken before they are set. The
	// blocks' cost is then measured as a difference.
	const size_t plain = (SaveParse(0, "plain.zeb"), ReadAll(files.back()).size());
	std::snprintf(s->Text, sizeof(s->Text), "notes");
	s->SavedBlocks[0] = new unsigned char[4]{'a', 'b', 'c', 0};
	s->SavedWords[3] = 33;
	s->linkCount = 1;
	s->links[0].parent = 2;
	s->links[0].childCount = 20;
	for (int k = 0; k < 20; k++) {
		s->links[0].children[k] = static_cast<int16_t>(100 + k);
		// Halves and whole numbers have exact float forms, so the reloaded offsets can be compared
		// with == and any error comes from the file handling.
		s->links[0].offsets[k].Init(k * 0.5f, -k * 1.0f, 3.0f + k);
	}
	Fields f = SaveParse(0, "blocks.zeb");
	EXPECT_EQ(f["header.infoTextPresent"], "1");
	EXPECT_EQ(f["header.customTextForm"], "5");
	EXPECT_EQ(f["info"], "notes");
	EXPECT_EQ(f["custom.text"], "abc");
	EXPECT_EQ(f["custom.ints"], "0,0,0,33,0,0,0,0,0,0,0,0,0,0,0,0");
	// 4,096 info bytes; 4 + 4 + 16 x 4 + 3 x 4 custom bytes; a 20-child link of 4 + 2 + 2 + 80 + 240 bytes
	EXPECT_EQ(ReadAll(files.back()).size(), plain + 4096 + 84 + 328);
	EXPECT_EQ(f["links.0.children"], "100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119");

	ScenePtr t{NewScene()};
	ASSERT_EQ(t->Load(files.back().c_str()), 0u);
	ASSERT_EQ(t->linkCount, 1);
	ASSERT_EQ(t->links[0].childCount, 20);
	for (int k = 0; k < 20; k++) {
		EXPECT_EQ(t->links[0].children[k], 100 + k);
		EXPECT_EQ(t->links[0].offsets[k].x, k * 0.5f);
		EXPECT_EQ(t->links[0].offsets[k].z, 3.0f + k);
	}
	EXPECT_STREQ(t->Text, "notes");
}

// [SECTION] Settings

TEST_F(SceneFile, SettingsSection) {
	// The section's length per version, from the difference with a file without it.
	const std::string none = PyLoad("{}") == 0u ? files.back() : "";
	// The same file without a settings section. Subtracting its size leaves the section's own
	// length: 64 bytes in version 1, 20 more in version 2 and another 8 from version 3 on.
	const size_t base = ReadAll(none).size();
	const std::pair<int, size_t> lengths[] = {{1, 64}, {2, 84}, {3, 92}, {4, 92}};
	for (auto [v, n] : lengths) {
		const std::string json = R"({"settings": {"version": )" + std::to_string(v) + "}}";
		ASSERT_EQ(PyLoad(json, 0, "len" + std::to_string(v) + ".zeb"), 0u);
		EXPECT_EQ(s->LoadFailure, nullptr) << v;
		EXPECT_EQ(ReadAll(files.back()).size(), base + n) << v;
	}

	// A value no file here contains, so that finding it again after the load proves the member was
	// left alone.
	s->LoadInt1 = -512;
	ASSERT_EQ(PyLoad(R"({"settings": {"version": 1, "settingsValue0": 7, "presetByteSource": 300,
		"presetValues": [1, 2, 3, 4], "presetBytes": [5, 6, 7, 8], "optionalFloat": 0.5,
		"presence": [0, 255, 0, 0], "optionalValue1": 99, "optionalValue2": 12}})"),
	          0u);
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(s->presetValues[k], 7);
		// In version 1 one number fills all four preset bytes, cut to its low 8 bits: 300 - 256 =
		// 44. The file's own 5 to 8 are ignored, just as the four preset values all take
		// settingsValue0. The next load passes -1 as the source, and then the listed bytes count.
		EXPECT_EQ(s->presetBytes[k], 44);
	}
	EXPECT_EQ(s->LoadInt1, -512) << "presence 0xFF keeps the value";
	EXPECT_EQ(s->LoadFloat0, 5.0f);
	EXPECT_EQ(s->optionalValue2, 0) << "presence 0 skips the value";
	EXPECT_EQ(s->settingsFormatFlag, 0);

	ASSERT_EQ(PyLoad(R"({"settings": {"version": 1, "settingsValue0": 7, "presetByteSource": -1,
		"presetBytes": [5, 6, 7, 8], "optionalValue2": 12}})"),
	          0u);
	EXPECT_EQ(s->presetBytes[2], 7);
	EXPECT_EQ(s->optionalValue2, 12);

	ASSERT_EQ(PyLoad(R"({"settings": {"version": 4, "settingsValue1": 11, "lightingMode": 1, "settingsValue3": 13,
		"visibilityMasks": [1, 2, 4, 8], "currentPreset": 2, "settingsValue4": 40, "settingsValue5": 50,
		"optionalValue0": 5}})"),
	          0u);
	EXPECT_EQ(s->settingsValue1, 11);
	EXPECT_EQ(s->lightingMode, 1);
	EXPECT_EQ(s->FrameFlags[3], 8);
	EXPECT_EQ(s->currentPreset, 2);
	EXPECT_EQ(s->SavedInts[1], 50);
	EXPECT_EQ(s->LoadInt0, 5);
	Fields f = SaveParse(0, "v4.zeb");
	// The version that was read decides the version of the next save: this scene came from version
	// 4 and writes 4, while the version 3 file loaded below is written as 3.
	EXPECT_EQ(f["header.settingsVersion"], "4");
	EXPECT_EQ(f["settings.visibilityMasks"], "1,2,4,8");
	EXPECT_EQ(f["settings.settingsValue4"], "40");
	EXPECT_EQ(f["settings.optionalValue2.presence"], "1");

	ASSERT_EQ(PyLoad(R"({"settings": {"version": 3}})"), 0u);
	EXPECT_EQ(SaveParse(0, "v3.zeb")["header.settingsVersion"], "3");
	// Without the section every member stays, and the next save writes version 3.
	s->settingsValue2 = 77;
	ASSERT_EQ(PyLoad("{}"), 0u);
	EXPECT_EQ(s->settingsValue2, 77);
	EXPECT_EQ(s->settingsFormatFlag, 0);
}

// [SECTION] Ambient and sun

TEST_F(SceneFile, VectorsSection) {
	const std::string colours =
	    R"("ambient": [0.2, 0.3, 0.4, 1], "second": [0.5, 0.5, 0.5, 1], "sun": [1, 0.5, 0.25, 1],
		"aux": [1.5, 2.5, 3.5, 4.5], "direction": [0, -1, 0], "multi": [1, 2, 3])";
	ASSERT_EQ(PyLoad("{}"), 0u);
	// The lengths below follow from the fields. Version 1 holds three 16-byte values and a 12-byte
	// direction, 60 bytes in all. Version 2 adds the second colour for 76, version 3 the 12-byte
	// multi vector for 88, and version 5 is as long as version 2.
	const size_t base = ReadAll(files.back()).size();
	const std::pair<int, size_t> lengths[] = {{1, 60}, {2, 76}, {3, 88}, {5, 76}};
	for (auto [v, n] : lengths) {
		const std::string json = R"({"vectors": {"version": )" + std::to_string(v) + ", " + colours + "}}";
		ASSERT_EQ(PyLoad(json, 0, "vec" + std::to_string(v) + ".zeb"), 0u) << v;
		EXPECT_EQ(ReadAll(files.back()).size(), base + n) << v;
		EXPECT_FLOAT_EQ(s->Ambient.g, 0.3f) << v;
		// Version 1 has no second colour, so the shadow colour takes the ambient red of 0.2; the
		// others read 0.5 from the file.
		EXPECT_FLOAT_EQ(s->ShadowColor.r, v == 1 ? 0.2f : 0.5f) << v;
		// Only version 3 carries this vector. Version 5 is loaded right after it and still shows
		// 10, so the load sets y back instead of leaving the 2 of the file before. x and z are not
		// reset, which the last check of this test relies on.
		EXPECT_FLOAT_EQ(VECTOR_MULTI.y, v == 3 ? 2.0f : 10.0f) << v;
		EXPECT_FLOAT_EQ(api->Ambient[2], 0.4f) << v;
	}
	float aux[4];
	// The words are kept without a floating-point meaning, so they are copied into floats bit by
	// bit.
	std::memcpy(aux, s->LoaderLightWords, sizeof(aux));
	EXPECT_EQ(aux[3], 4.5f);

	// 0x8 keeps the colours and the renderer's ambient; 0x40 keeps the sun direction.
	s->Ambient.Init(0.9f, 0.9f, 0.9f, 1.0f);
	s->SunDirection.Init(1.0f, 0.0f, 0.0f);
	// The renderer gets 0.7 while the scene holds 0.9, so the checks can tell which one a load
	// used: 0.7 must stay under flag 0x8, and 0.9 must arrive after the load of a file without the
	// section.
	api->SetAmbient(0.7f, 0.7f, 0.7f);
	ASSERT_EQ(PyLoad(R"({"vectors": {"version": 1, )" + colours + R"(}, "settings": {"version": 0}})", 0x8 | 0x40,
	                 "keep.zeb"),
	          0u);
	EXPECT_FLOAT_EQ(s->Ambient.r, 0.9f);
	EXPECT_FLOAT_EQ(api->Ambient[0], 0.7f);
	EXPECT_FLOAT_EQ(s->SunDirection.x, 1.0f);
	// A file without the section still hands the ambient over.
	ASSERT_EQ(PyLoad("{}"), 0u);
	EXPECT_FLOAT_EQ(api->Ambient[0], 0.9f);

	Fields f = SaveParse();
	EXPECT_EQ(f["header.vectorsVersion"], "3");
	EXPECT_EQ(f["vectors.aux"], "1.5,2.5,3.5,4.5");
	EXPECT_EQ(f["vectors.multi"], "1.0,10.0,3.0") << "a version-5 section keeps x and z";
}

// [SECTION] Lights

TEST_F(SceneFile, LightsOnTheRendererTable) {
	const char* records = R"([{"position": [1, 2, 3], "color": [0.5, 0.25, 1], "attenuation": 0.5, "range": 20,
		"shadow": 0, "falloff": 0.2, "cls": 2}])";
	// One row per record version. 32 bytes hold position, colour, attenuation and range; shadow,
	// falloff and cls add 4 bytes each in versions 3, 4 and 5, and version 6 is as long as version
	// 3. What a version lacks becomes shadow 1, falloff 0.042 and class 1, and version 1 loads
	// with range 12 whatever the file says.
	struct Case {
		int version;
		size_t size;
		float range;
		int shadow;
		float falloff;
		int cls;
	} cases[] = {{1, 32, 12.0f, 1, 0.042f, 1}, {2, 32, 20.0f, 1, 0.042f, 1}, {3, 36, 20.0f, 0, 0.042f, 1},
	             {4, 40, 20.0f, 0, 0.2f, 1},   {5, 44, 20.0f, 0, 0.2f, 2},   {6, 36, 20.0f, 0, 0.042f, 1}};
	// An empty list still stores its count, so the size difference measured in the loop is that of
	// one record alone.
	ASSERT_EQ(PyLoad(R"({"lights": {"version": 5, "records": []}})"), 0u);
	EXPECT_EQ(s->nLights, 0);
	EXPECT_EQ(api->NbLights, 0);
	const size_t base = ReadAll(files.back()).size();
	for (const Case& c : cases) {
		const std::string json =
		    R"({"lights": {"version": )" + std::to_string(c.version) + R"(, "records": )" + records + "}}";
		// Switched on beforehand, so that reading 0 afterwards shows the load turned the light
		// off.
		api->Lights[0].on = 1;
		ASSERT_EQ(PyLoad(json, 0, "l" + std::to_string(c.version) + ".zeb"), 0u) << c.version;
		EXPECT_EQ(ReadAll(files.back()).size(), base + c.size) << c.version;
		EXPECT_EQ(s->nLights, 1);
		EXPECT_EQ(api->NbLights, 1);
		const CLightRecord& L = api->Lights[0];
		EXPECT_FLOAT_EQ(L.position.z, 3.0f);
		EXPECT_FLOAT_EQ(L.color[1], 0.25f);
		EXPECT_FLOAT_EQ(L.attenuation, 0.5f);
		EXPECT_FLOAT_EQ(L.range, c.range) << c.version;
		EXPECT_EQ(L.castShadow, c.shadow) << c.version;
		EXPECT_EQ(L.on, 0) << "defined and disabled";
		EXPECT_FLOAT_EQ(s->Falloffs[0], c.falloff) << c.version;
		EXPECT_EQ(s->lightShadowMapClass[0], c.cls) << c.version;
	}

	ASSERT_EQ(PyLoad(std::string("{") + kLights5 + "}"), 0u);
	ASSERT_EQ(s->nLights, 2);
	Fields f = SaveParse();
	EXPECT_EQ(f["lights.count"], "2");
	EXPECT_EQ(f["lights.1.position"], "-1.0,0.0,9.0");
	EXPECT_EQ(f["lights.1.shadow"], "1");
	EXPECT_EQ(f["lights.0.cls"], "2");
	EXPECT_EQ(std::stof(f["lights.1.falloff"]), 0.3f);

	// 0x20000 consumes the records and keeps the table byte for byte.
	std::vector<unsigned char> table(sizeof(api->Lights));
	// The whole renderer table is compared as bytes, so a change in any field of any light would
	// show, including those past the two in use.
	std::memcpy(table.data(), api->Lights, table.size());
	const float falloff = s->Falloffs[1];
	ASSERT_EQ(PyLoad(R"({"lights": {"version": 5, "records": [
		{"position": [9, 9, 9], "color": [0, 0, 0], "attenuation": 1, "range": 1, "shadow": 0, "falloff": 0.9, "cls": 1}]},
		"modes": {"version": 1}})",
	                 0x20000, "keep.zeb"),
	          0u)
	    << (s->LoadFailure ? s->LoadFailure : "");
	EXPECT_EQ(0, std::memcmp(table.data(), api->Lights, table.size()));
	EXPECT_EQ(s->nLights, 2);
	EXPECT_EQ(api->NbLights, 2);
	EXPECT_EQ(s->Falloffs[1], falloff);
	// ... and reads every byte of them: one byte less is refused.
	Bytes cut = ReadAll(files.back());
	// The light records are the last thing in this file, so dropping the final byte cuts into
	// them. A loader that merely stopped reading under 0x20000 would not notice.
	cut.pop_back();
	WriteAll(files.back(), cut);
	EXPECT_EQ(s->Load(files.back().c_str(), 0x20000), 0u);
	EXPECT_NE(s->LoadFailure, nullptr);
	// The refused load emptied the lights, so the two are loaded again and the snapshot is taken
	// anew before the next flag is tried.
	ASSERT_EQ(PyLoad(std::string("{") + kLights5 + "}"), 0u);
	std::memcpy(table.data(), api->Lights, table.size());

	// 0x2000 fills the scene's own table only.
	ASSERT_EQ(PyLoad(R"({"lights": {"version": 3, "records": [
		{"position": [4, 4, 4], "color": [1, 0, 0], "attenuation": 1, "range": 3, "shadow": 5}]}})",
	                 0x2000, "secondary.zeb"),
	          0u);
	EXPECT_EQ(0, std::memcmp(table.data(), api->Lights, table.size()));
	EXPECT_EQ(s->nLights, 1);
	EXPECT_FLOAT_EQ(s->localLights[0].position.x, 4.0f);
	// The shadow value 5 arrives as it was stored and is not reduced to 0 or 1.
	EXPECT_EQ(s->localLights[0].castShadow, 5);
}

// [SECTION] Driver

TEST_F(SceneFile, ProgressAndResetsOfALoad) {
	s->progressCallback = Progress;
	gProgress.clear();
	// Built with TempPath and not put on the removal list, because the file must not come into
	// being. The string lives until the name is taken back further down.
	const std::string autoSave = TempPath("auto.zeb");
	s->SetAutoSavingFileName(const_cast<char*>(autoSave.c_str()));
	// From here on the members get values that differ from what a load leaves, so that each later
	// check shows a reset that took place and not a value that was there all along.
	s->Falloffs[5] = 1.0f;
	s->lightMapBaseColor.Init(1.0f, 1.0f, 1.0f, 1.0f);
	s->drawFlags[100] = 0;
	s->dynamicLightMask[100] = 1;
	s->FrameFlags[2] = 1;
	std::memset(precalc_colors, 0, sizeof(precalc_colors));
	ASSERT_EQ(PyLoad("{}"), 0u);
	// Texts and fractions are compared in order and letter for letter, so the spelling here has to
	// match the strings of the loader. The two bare dot entries are the extra-block reports that
	// flag 0x10000 removes below, leaving 12 of the 14.
	const std::vector<std::pair<std::string, float>> expected = {{"keyframes...", 0.0f},
	                                                             {"vegetals...", 0.05f},
	                                                             {"world precalc...", 0.1f},
	                                                             {"lightmaps...", 0.15f},
	                                                             {"world objects...", 0.2f},
	                                                             {"objects added...", 0.25f},
	                                                             {"misc stuffs...", 0.3f},
	                                                             {"...", 0.65f},
	                                                             {"...", 0.65f},
	                                                             {"post...", 0.65f},
	                                                             {"bounds, links...", 0.7f},
	                                                             {"compile needed shaders...", 0.7f},
	                                                             {"ligthing and shadows...", 0.75f},
	                                                             {"settings...", 1.0f}};
	EXPECT_EQ(gProgress, expected);
	EXPECT_FALSE(std::ifstream(autoSave).good()) << "no automatic save without lighting meshes";
	s->SetAutoSavingFileName(nullptr);
	EXPECT_FLOAT_EQ(s->Falloffs[5], 0.042f);
	EXPECT_FLOAT_EQ(s->lightMapBaseColor.r, 0.3f);
	EXPECT_EQ(s->drawFlags[100], 1);
	EXPECT_EQ(s->dynamicLightMask[100], 0);
	EXPECT_EQ(s->FrameFlags[2], 15);
	const int curves[3][2] = {{16, 255}, {32, 253}, {64, 254}};
	for (int k = 0; k < 3; k++) {
		// The tables were zeroed before the load, so the values found here were computed by it.
		// The middle entry differs strongly between the three curves, which would expose a swapped
		// pair.
		EXPECT_EQ(precalc_colors[k][128], curves[k][0]) << k;
		EXPECT_EQ(precalc_colors[k][255], curves[k][1]) << k;
	}

	// 0x10000 drops the two extra-block reports; 0x8 and 0x20000 keep the colour and the falloffs.
	gProgress.clear();
	s->Falloffs[5] = 1.0f;
	s->lightMapBaseColor.Init(1.0f, 1.0f, 1.0f, 1.0f);
	ASSERT_EQ(PyLoad("{}", 0x10000 | 0x8 | 0x20000), 0u);
	EXPECT_EQ(gProgress.size(), expected.size() - 2);
	EXPECT_FLOAT_EQ(s->Falloffs[5], 1.0f);
	EXPECT_FLOAT_EQ(s->lightMapBaseColor.r, 1.0f);
	s->progressCallback = nullptr;
	gProgress.clear();
	ASSERT_EQ(PyLoad("{}"), 0u);
	EXPECT_TRUE(gProgress.empty());
}

TEST_F(SceneFile, HeaderFieldsReachTheScene) {
	ASSERT_EQ(PyLoad(R"({"header": {"shadowMode": 3, "overglowByte": 1, "passThroughByte": 9,
		"tessellatedPrecalcByte": 1, "vegetalShadowModeByte": 1}})"),
	          0u);
	// One byte of the header sets three members at once. In the second load of this test the
	// file's 3 arrives as 2 in ShadowMode and dynamicShadowMode.
	EXPECT_EQ(s->ShadowMode, 3);
	EXPECT_EQ(s->vertexBufferShadowMode, 3);
	EXPECT_EQ(s->dynamicShadowMode, 3);
	EXPECT_EQ(s->OverglowTextures, 1);
	EXPECT_EQ(s->HeaderOption, 9);
	EXPECT_EQ(s->tessellatedPrecalc, 1);
	EXPECT_EQ(s->PlantShadowMode, 1);
	EXPECT_EQ(s->TagsDisabled, 1);
	// The byte is carried from the header into the scene and back into the next header unchanged.
	EXPECT_EQ(SaveParse()["header.passThroughByte"], "9");
	ASSERT_EQ(PyLoad(R"({"header": {"shadowMode": 3, "realtimeFlags": 16}})", 0x4000 | 0x1, "mode2.zeb"), 0u);
	EXPECT_EQ(s->ShadowMode, 2);
	EXPECT_EQ(s->dynamicShadowMode, 2);
	EXPECT_EQ(s->tessellatedPrecalc, 1);
	EXPECT_EQ(s->TagsDisabled, 0);
}

TEST_F(SceneFile, InMemoryLoadEndsTheImage) {
	const std::string p = Path("mem.zeb");
	ASSERT_TRUE(PyWrite(std::string("{") + kLights5 + "}", p));
	Bytes image = ReadAll(p);
	// The scene reads straight from these bytes, so the vector has to outlive the load. The path
	// handed to Load does not exist, which proves that the file system is not consulted while an
	// image is set.
	SetZEBTemporaryFile(reinterpret_cast<char*>(image.data()), static_cast<unsigned>(image.size()));
	ASSERT_EQ(s->Load("no such file"), 0u);
	EXPECT_EQ(s->LoadFailure, nullptr);
	EXPECT_EQ(s->nLights, 2);
	// An image serves one load. The cursor is null afterwards, and the second load then fails on
	// the same path that was ignored a moment ago.
	EXPECT_EQ(MyFILEBuffer, nullptr);
	// The next load reads from the path again.
	EXPECT_EQ(s->Load("no such file"), 0u);
	EXPECT_NE(s->LoadFailure, nullptr);
}

TEST_F(SceneFile, FileNameAndBitHelpers) {
	const std::pair<const char*, const char*> trunks[] = {
	    {"dir/sub/file.zeb", "file.zeb"}, {"name", "name"}, {"dir\\", ""}, {"/name", "name"}, {"a\\b/c", "c"}};
	for (auto [in, out] : trunks) EXPECT_STREQ(TRUNK(in), out) << in;
	// Both results are read only after both calls, so the second function must not disturb what
	// the first returned.
	const char* a = TRUNK("x/one");
	const char* b = TRUNK2("y/two");
	EXPECT_STREQ(a, "one");
	EXPECT_STREQ(b, "two");
	// The lowest bit comes first: 1 gives a one followed by 31 zeros, and the highest bit gives 31
	// zeros followed by a one. Each result is copied into a string before the next call.
	EXPECT_EQ(std::string(binaire(1)), "1" + std::string(31, '0'));
	EXPECT_EQ(std::string(binaire(0x80000000u)), std::string(31, '0') + "1");
}

TEST_F(SceneFile, SaveProgressFractions) {
	s->saveProgressCallback = SaveProgress;
	gSaveProgress.clear();
	SaveParse();
	const std::vector<float> expected = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.85f, 1.0f};
	EXPECT_EQ(gSaveProgress, expected);
	s->saveProgressCallback = nullptr;
	gSaveProgress.clear();
	SaveParse();
	EXPECT_TRUE(gSaveProgress.empty());
}

TEST_F(SceneFile, RoundTripOfEverySection) {
	ASSERT_EQ(PyLoad(std::string(R"({"info": "trip", "thumbnail": "0a0b",
		"custom": {"form": 5, "text": "t", "ints": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,9], "strings": [null, "m", null]},
		"settings": {"version": 3, "settingsValue0": 4, "currentPreset": 1},
		"vectors": {"version": 3, "ambient": [0.1, 0.2, 0.3, 1], "second": [0, 0, 0, 1], "sun": [1, 1, 1, 1],
			"aux": [0, 0, 0, 0], "direction": [0, -1, 0], "multi": [0, 4, 0]},
		"modes": {"version": 3, "fill": 3}, )") +
	                 kLights5 + "}"),
	          0u);
	// The scene is saved, loaded into a second scene and saved again. Two equal files show that
	// nothing a save writes is lost or altered on the way in, without listing the members.
	const std::string first = Path("first.zeb"), second = Path("second.zeb");
	ASSERT_TRUE(s->Save(first.c_str(), false, 0, false, 0));
	ScenePtr t{NewScene()};
	C3DAPIBASE* other = new C3DAPIBASE;
	// Lights are kept in the renderer's table, so the second scene needs one of its own; with a
	// shared one it could show the first scene's lights.
	t->Renderer = other;
	ASSERT_EQ(t->Load(first.c_str()), 0u);
	ASSERT_EQ(t->LoadFailure, nullptr);
	ASSERT_TRUE(t->Save(second.c_str(), false, 0, false, 0));
	EXPECT_EQ(ReadAll(first), ReadAll(second));
	EXPECT_EQ(t->AddedStates[8191], 3);
	// t is destroyed at the end of the scope, after the renderer has been deleted, so the pointer
	// is taken out first.
	t->Renderer = nullptr;
	delete other;
}

// [SECTION] Hostile input and failed saves

TEST_F(SceneFile, RefusedFilesLeaveAnEmptySceneThatLoadsTheNextFile) {
	const std::string good = Path("good.zeb");
	ASSERT_TRUE(PyWrite(std::string(R"({"info": "i", "thumbnail": "0102",
		"custom": {"form": 5, "text": "t", "strings": ["a", "b", "c"]},
		"links": {"form": 2, "records": [{"parent": 1, "children": [2], "offsets": [[1, 1, 1]]}]},
		"settings": {"version": 4}, "modes": {"version": 1},
		"vectors": {"version": 2, "ambient": [0.1, 0.2, 0.3, 1], "second": [0, 0, 0, 1], "sun": [1, 1, 1, 1],
			"aux": [0, 0, 0, 0], "direction": [0, -1, 0]}, )") +
	                        kLights5 + "}",
	                    good));
	const Bytes file = ReadAll(good);
	const std::string bad = Path("bad.zeb");
	// What a refused load must leave behind: a reason, and none of the parts that were already
	// read when the error came up. The second argument only tells the cut or count in the message.
	auto expectRefused = [&](const char* what, size_t at) {
		EXPECT_EQ(s->LoadFailure != nullptr, true) << what << " " << at;
		EXPECT_EQ(s->nLights, 0) << what << " " << at;
		EXPECT_EQ(s->linkCount, 0) << what << " " << at;
		EXPECT_EQ(s->Thumb, nullptr) << what << " " << at;
		EXPECT_EQ(s->Text[0], 0) << what << " " << at;
	};
	// Cut at every byte, from disk and from a bounded memory image.
	// Every byte around the header's end and the file's end, a stride between: each load waits 5 ms.
	std::vector<size_t> cuts;
	// Takes the first 8 bytes, those from 353 to 367 around the end of the header, every 97th byte
	// and the last 48, where the light records end. The rest of the file is only sampled, to keep
	// the running time down.
	for (size_t cut = 0; cut < file.size(); cut++)
		if (cut < 8 || (cut > 352 && cut < 368) || cut % 97 == 0 || file.size() - cut <= 48) cuts.push_back(cut);
	for (size_t cut : cuts) {
		Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
		WriteAll(bad, part);
		ASSERT_EQ(s->Load(bad.c_str()), 0u);
		expectRefused("disk cut", cut);
		Bytes image = file; // the image is whole, the length says where it ends
		SetZEBTemporaryFile(reinterpret_cast<char*>(image.data()), static_cast<unsigned>(cut));
		ASSERT_EQ(s->Load("unused"), 0u);
		expectRefused("memory cut", cut);
		// The image has to be dropped after a refusal as well, or the disk load of the next round
		// would read from it.
		ASSERT_EQ(MyFILEBuffer, nullptr);
	}
	// Counts and lengths turned hostile.
	struct Patch {
		// The offsets follow from the file above: 360 header bytes and 4,096 of info text put the
		// thumbnail length at 4,456. That length takes 4 bytes and the thumbnail 2, so the custom
		// block's length stands 6 further on.
		const char* what;
		size_t at;
		int32_t value;
	} patches[] = {{"thumbnail length", 360 + 4096, 0x7FFFFFF0},
	               {"negative thumbnail", 360 + 4096, -5},
	               {"custom length", 360 + 4096 + 6, 1 << 30}};
	for (const Patch& p : patches) {
		Bytes b = file;
		std::memcpy(b.data() + p.at, &p.value, 4);
		WriteAll(bad, b);
		ASSERT_EQ(s->Load(bad.c_str()), 0u);
		expectRefused(p.what, p.at);
	}
	// These files are refused for what they say and not for their length: 33 children in one link,
	// where 20 load well in another test, a magic with a wrong letter, and a header that announces
	// plants with no readable section.
	const std::pair<const char*, std::string> headers[] = {
	    {"links",
	     R"({"links": {"form": 2, "records": [{"parent": 1, "children": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33], "offsets": [[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]}]}})"},
	    {"magic", R"({"header": {"magic": "ZEC\u0000"}})"},
	    {"unreadable section", R"({"header": {"plantsVersion": 2}})"},
	};
	for (const auto& [what, json] : headers) {
		ASSERT_EQ(PyLoad(json, 0, "hostile.zeb"), 0u) << what;
		expectRefused(what, 0);
	}
	// More than 1,024 lights, and more than 256 links, by count alone.
	for (const std::pair<size_t, int32_t>& p : {std::pair<size_t, int32_t>{0, 1025}, {1, 257}}) {
		std::string json =
		    p.first == 0 ? R"({"lights": {"version": 5, "records": []}})" : R"({"links": {"form": 2, "records": []}})";
		const std::string path = Path("count.zeb");
		ASSERT_TRUE(PyWrite(json, path));
		Bytes b = ReadAll(path);
		// With an empty list the light count is the last 4 bytes of the file, and the link count
		// comes directly after the 360-byte header. Overwriting them claims 1,025 lights or 257
		// links without storing any.
		const size_t at = p.first == 0 ? b.size() - 4 : 360;
		std::memcpy(b.data() + at, &p.second, 4);
		WriteAll(path, b);
		ASSERT_EQ(s->Load(path.c_str()), 0u);
		expectRefused("count", p.second);
	}
	// Object lists with records (not readable by this build), and counts past the table.
	for (int32_t count : {1, 9000, -1}) {
		const std::string path = Path("objects.zeb");
		ASSERT_TRUE(PyWrite(R"({"worlds": {"version": 3}, "added": {"version": 2}})", path));
		Bytes b = ReadAll(path);
		ASSERT_EQ(b.size(), 368u);
		// The comparison yields 0 or 1, so positive counts go into the world-object count at 360
		// and -1 into the added-object count at 364. The size of 368 checked above confirms that
		// the two counts are all that follows the header.
		std::memcpy(b.data() + 360 + 4 * (count < 0), &count, 4);
		WriteAll(path, b);
		ASSERT_EQ(s->Load(path.c_str()), 0u);
		expectRefused("object count", static_cast<size_t>(count));
	}
	EXPECT_EQ(s->Load((TempPath("missing") + "/none.zeb").c_str()), 0u);
	EXPECT_NE(s->LoadFailure, nullptr);

	// The same scene has been through all the refusals above, so this shows that none of them left
	// state that hinders a normal load.
	ASSERT_EQ(s->Load(good.c_str()), 0u);
	EXPECT_EQ(s->LoadFailure, nullptr);
	EXPECT_EQ(s->nLights, 2);
	EXPECT_EQ(s->linkCount, 1);
	EXPECT_STREQ(s->Text, "i");
}

TEST_F(SceneFile, FailedSavesKeepThePreviousFile) {
	EXPECT_FALSE(s->Save((TempPath("no_folder") + "/x.zeb").c_str(), false, 0, false, 0));
	const std::string target = Path("kept.zeb");
	ASSERT_TRUE(s->Save(target.c_str(), false, 0, false, 0));
	const Bytes before = ReadAll(target);
	// Changes the content, so that a target replaced or partly written by the failing save would
	// differ from the bytes kept in before.
	std::snprintf(s->Text, sizeof(s->Text), "a longer file");
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		// Going over the file-size limit raises SIGXFSZ, which would end the child. Ignored, it
		// lets the write fail with an error that the save has to handle. The limit of 4,096 bytes
		// is below the 16,940 of even an empty scene, and it is set in a child so the test process
		// stays unlimited.
		std::signal(SIGXFSZ, SIG_IGN);
		const rlimit limit = {4096, 4096};
		setrlimit(RLIMIT_FSIZE, &limit);
		// The exit code is 0 when the save failed, as it should. _exit keeps the child from
		// running the static destructors it inherited, among them the one that stops the Python
		// server.
		_exit(s->Save(target.c_str(), false, 0, false, 0) ? 1 : 0);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "the save in the limited child must fail";
	EXPECT_EQ(ReadAll(target), before);
}

// [SECTION] World objects

std::vector<float> Floats(const std::string& list) {
	std::vector<float> v;
	size_t at = 0;
	while (at < list.size()) {
		// Commas separate numbers and semicolons separate vertices, and both count as plain
		// separators, so 0,0,0;1.5,-2,3 becomes six values in a row and vertex i starts at 3 * i.
		// An empty text gives an empty list, and one trailing separator is allowed.
		const size_t end = list.find_first_of(",;", at);
		v.push_back(std::stof(list.substr(at, end == std::string::npos ? std::string::npos : end - at)));
		if (end == std::string::npos) break;
		at = end + 1;
	}
	return v;
}

TEST_F(SceneFile, WorldObjectsInEveryForm) {
	struct Form {
		const char* name;
		int packMode, recordStorage, version, saveFlags;
		// Bytes per vertex and face in each form. Packed positions take 2 bytes per axis, so a
		// vertex is 6 + 8 = 14 instead of 20. The two packed forms differ by 6 bytes per face,
		// which is 2 more for each of the three indices.
		int vertexBytes, faceBytes;
	} forms[] = {{"PACK!", 3, 2, 3, 0x40, 14, 12},     {"PACK32!", 4, 2, 3, 0x80, 14, 18},
	             {"plain", 0, 2, 3, 0, 20, 24},        {"raw", 0, 0, 3, 0x20, 20, 24},
	             {"PACK! M2", 3, 2, 2, 0x140, 14, 12}, {"plain M2", 0, 2, 2, 0x100, 20, 24}};
	// Longer than the 64 characters a packed record keeps, and short enough for the other forms to
	// keep whole.
	const std::string longName(100, 'n');
	for (const Form& f : forms) {
		const std::string json =
		    R"({"header": {"packMode": )" + std::to_string(f.packMode) + R"(, "recordStorage": )" +
		    std::to_string(f.recordStorage) + R"(, "worldObjectExtraInt": 1},
			"settings": {"version": 4},
			"worlds": {"version": )" +
		    std::to_string(f.version) + R"(, "objects": [
				{"name": ")" +
		    longName + R"(", "group": 1027, "userValue": 9, "objectFlags": 300, "planeCount": 1, "objectType": 2,
				 "visibilityDepth": 4, "position": [1, 2, 3],
				 "vertices": [[0, 0, 0, 0, 0], [1.5, -2, 3, 0.5, 0.25], [4, 7, 1, 1, 1], [-3, 0.125, 2, 0, 1]],
				 "faces": [[0, 1, 2, 300, 3, 9, 5], [0, 2, 3, 2, 1, 1, 7]]},
				{"name": "second", "group": 5, "vertices": [[0, 1, 0, 0, 0], [1, 1, 0, 0, 0], [0, 1, 1, 0, 0]],
				 "faces": [[0, 1, 2, 1, 2, 0, 0]]}]}})";
		const std::string path = Path(std::string("world_") + f.name + ".zeb");
		ASSERT_TRUE(PyWrite(json, path)) << f.name;
		Fields py = PyParse(path);
		ASSERT_EQ(py.count("error"), 0u) << f.name << py["error"];
		ASSERT_EQ(s->Load(path.c_str()), 0u) << f.name;
		ASSERT_EQ(s->LoadFailure, nullptr) << f.name << " " << s->LoadFailure;
		ASSERT_EQ(s->nWorldObjects, 2) << f.name;
		const bool packed = f.packMode != 0, raw = f.recordStorage == 0 && !packed;
		const CObject3D& o = *s->WorldObjects[0];
		EXPECT_EQ(std::string(o.Name), packed ? longName.substr(0, 64) : longName) << f.name;
		// The stored word 1027 is 1,024 + 3: the low part is the group and the 1,024 sets skinned.
		// The save joins them again. Raw records have no room for these fields, so they load as 0.
		EXPECT_EQ(o.group, raw ? 0 : 3) << f.name;
		EXPECT_EQ(o.skinned, raw ? 0 : 1) << f.name;
		EXPECT_EQ(o.userValue, raw ? 0 : 9) << f.name;
		// Packed records keep the flags in one byte, and 300 - 256 leaves 44. The other forms
		// store the full number.
		EXPECT_EQ(o.objectFlags, packed ? 44 : 300) << f.name;
		EXPECT_EQ(o.Status, 2);
		EXPECT_EQ(o.nPlanes, 1);
		EXPECT_EQ(o.visibilityDepth, f.version >= 2 ? 4 : 0);
		EXPECT_FLOAT_EQ(o.Coo.z, 3.0f);
		// positions as the independent reader rebuilds them, bit for bit
		const std::vector<float> expected = Floats(py["worlds.0.vertices"]);
		ASSERT_EQ(expected.size(), 12u);
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(o.Vertices[i].Stok.x, expected[3 * i]) << f.name << i;
			EXPECT_EQ(o.Vertices[i].Stok.y, expected[3 * i + 1]) << f.name << i;
			EXPECT_EQ(o.Vertices[i].Stok.z, expected[3 * i + 2]) << f.name << i;
		}
		EXPECT_FLOAT_EQ(o.Vertices[1].Map.y, 0.25f);
		EXPECT_EQ(o.Faces[0].nT, 300);
		// the raw form keeps draw mode 1 and turns 2 and above into 0
		EXPECT_EQ(o.Faces[0].drawMode, raw ? 0 : 3) << f.name;
		EXPECT_EQ(o.Faces[1].drawMode, 1) << f.name;
		EXPECT_EQ(s->WorldObjects[1]->Faces[0].drawMode, raw ? 0 : 2) << f.name;
		EXPECT_EQ(o.Faces[0].tag2, 9);
		EXPECT_EQ(o.Faces[0].tag, raw ? 0 : 5) << f.name;
		// The second face is made of vertices 0, 2 and 3, so its third corner pointer has to point
		// at vertex 3 in the object's own array.
		EXPECT_EQ(o.Faces[1].p2, &o.Vertices[3]) << "faces are linked";
		EXPECT_GT(o.SphereRadius, 0.0f);

		// The engine's save in the same form, parsed by Python.
		Fields back = SaveParse(f.saveFlags, std::string("world_saved_") + f.name + ".zeb");
		EXPECT_EQ(back["worlds.count"], "2") << f.name;
		EXPECT_EQ(back["worlds.framing"], f.version >= 3 ? "direct" : "block") << f.name;
		EXPECT_EQ(back["worlds.0.vertexBytes"], std::to_string(f.vertexBytes)) << f.name;
		EXPECT_EQ(back["worlds.0.faceBytes"], std::to_string(f.faceBytes)) << f.name;
		EXPECT_EQ(back["worlds.1.name"], "second");
		if (!raw) {
			EXPECT_EQ(back["worlds.0.group"], "1027") << f.name;
		}
		EXPECT_EQ(back["worlds.0.faces"], raw ? "0,1,2,300,0,9,0;0,2,3,2,1,1,0" : "0,1,2,300,3,9,5;0,2,3,2,1,1,7")
		    << f.name;
		const std::vector<float> saved = Floats(back["worlds.0.vertices"]);
		ASSERT_EQ(saved.size(), 12u);
		// A packed save quantises again. The x values run from -3 to 4, so one step is 7 / 65,535,
		// about 0.0001, well inside the tolerance.
		for (int i = 0; i < 4; i++) EXPECT_NEAR(saved[3 * i], o.Vertices[i].Stok.x, 1e-3f) << f.name;
		EXPECT_EQ(o.Faces[0].tag, raw ? 0 : 5) << "the save leaves the scene's faces alone";
	}

	// A face index at or past the vertex count is refused.
	const std::string bad = Path("world_bad.zeb");
	ASSERT_TRUE(PyWrite(R"({"header": {"recordStorage": 2}, "worlds": {"version": 3, "objects": [
		{"name": "x", "vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 0, 0], [0, 1, 0, 0, 0]], "faces": [[0, 1, 3, 0, 0, 0, 0]]}]}})",
	                    bad));
	EXPECT_EQ(s->Load(bad.c_str()), 0u);
	EXPECT_NE(s->LoadFailure, nullptr);
	EXPECT_EQ(s->nWorldObjects, 0);
}

// [SECTION] Packed positions

// The float32 reference's (stored number, rebuilt value) per value of every axis given, in order; empty when it
// could not run.
struct PackAxis {
	float lo, hi;
	std::vector<float> values;
};
std::vector<std::pair<uint16_t, float>> PackReference(const std::vector<PackAxis>& axes) {
	const std::string in = TempPath("pack_in"), out = TempPath("pack_out");
	{
		// The inner scope closes the stream, so the data is on disk before Python opens the file.
		// Each axis is written as its lower bound, upper bound, value count and then the values,
		// all 4 bytes wide.
		std::ofstream f(in, std::ios::binary);
		for (const PackAxis& a : axes) {
			const int32_t n = static_cast<int32_t>(a.values.size());
			f.write(reinterpret_cast<const char*>(&a.lo), 4);
			f.write(reinterpret_cast<const char*>(&a.hi), 4);
			f.write(reinterpret_cast<const char*>(&n), 4);
			f.write(reinterpret_cast<const char*>(a.values.data()), static_cast<std::streamsize>(n * 4));
		}
	}
	std::vector<std::pair<uint16_t, float>> r;
	const std::string cmd = "/usr/bin/python3 " ENGINE_FIXTURES "/pack_quantise.py " + in + " " + out;
	if (std::system(cmd.c_str()) == 0) {
		const Bytes b = ReadAll(out);
		// An answer record is 6 bytes, a 2-byte number followed by a float, so the float is not
		// aligned and is copied out with memcpy. A partial record at the end is left out and shows
		// up as a wrong count in the caller.
		for (size_t at = 0; at + 6 <= b.size(); at += 6) {
			uint16_t q;
			float v;
			std::memcpy(&q, &b[at], 2);
			std::memcpy(&v, &b[at + 2], 4);
			r.emplace_back(q, v);
		}
	}
	std::remove(in.c_str());
	std::remove(out.c_str());
	return r;
}

TEST(PackedPositions, QuantiseAndRebuildBitForBitAgainstFloat32Reference) {
	// The fixed seed gives the same points on each run with the same standard library, so a
	// failing index can be looked up again.
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> spread(-500.0f, 500.0f);
	std::vector<PackAxis> axes;
	std::vector<ZEBPackBox> boxes(4);
	for (int mesh = 0; mesh < 4; mesh++) {
		std::vector<CVector> points(200);
		// The three axes have very different extents, about 1,000, 10 and 30,000 units, so
		// rounding is tried at several scales. The fourth mesh is flat in y, which makes the range
		// of that axis zero.
		for (CVector& p : points) p.Init(spread(rng), mesh == 3 ? 2.5f : spread(rng) * 0.01f, spread(rng) * 30.0f);
		for (const CVector& p : points) boxes[mesh].Add(p);
		const ZEBPackBox& box = boxes[mesh];
		const float lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
		for (int axis = 0; axis < 3; axis++) {
			PackAxis a{lo[axis], hi[axis], {}};
			for (const CVector& p : points) a.values.push_back(axis == 0 ? p.x : axis == 1 ? p.y : p.z);
			axes.push_back(a);
		}
	}
	const auto expected = PackReference(axes);
	// 4 meshes of 3 axes give 12 lists of 200 values, so 2,400 answers are expected. An empty
	// answer means the reference did not run.
	ASSERT_EQ(expected.size(), axes.size() * 200) << "python3 with numpy is needed";
	size_t k = 0;
	for (const PackAxis& a : axes)
		for (float value : a.values) {
			const uint16_t q = PackQuantise(value, a.lo, a.hi);
			const float v = PackRebuild(q, a.lo, a.hi);
			ASSERT_EQ(q, expected[k].first) << k;
			// Compared as bytes and not with ==, so that even a difference in the sign of a zero
			// counts.
			ASSERT_EQ(std::memcmp(&v, &expected[k].second, 4), 0) << k;
			k++;
		}
	const ZEBPackBox& flat = boxes[3];
	// With both bounds equal there is no range to divide by. Storing 0 and rebuilding the minimum
	// gives the exact value back.
	EXPECT_EQ(PackQuantise(2.5f, flat.min.y, flat.max.y), 0) << "a flat axis stores 0";
	EXPECT_EQ(PackRebuild(0, flat.min.y, flat.max.y), 2.5f) << "and rebuilds exactly its minimum";
	for (const ZEBPackBox& b : boxes) {
		EXPECT_EQ(PackRebuild(PackQuantise(b.min.x, b.min.x, b.max.x), b.min.x, b.max.x), b.min.x);
		// The upper bound may land one below 65,535 through float rounding, while the lower bound
		// in the line above has to come back exactly.
		EXPECT_GE(PackQuantise(b.max.z, b.min.z, b.max.z), 65534);
	}
	// An empty box is inside out, with its minimum above its maximum, so the first point added
	// within these bounds replaces both.
	const ZEBPackBox empty;
	EXPECT_EQ(empty.min.x, 1e7f);
	EXPECT_EQ(empty.max.z, -1e7f);
}

// [SECTION] Added objects, their meshes and the world precalc

// One added object with two morph keys, a tag string, anchors in slots 1 and 3 and a second texture.
const char* kKeyed = R"({"name": "keyed", "lightingFlags": 6, "group": 3, "position": [1, 2, 3], "rotation": [0, 90, 0],
	"objectType": 4, "hasSecondTexture": 1, "tag": "TEXTURE COMPRESSED",
	"anchors": {"1": [1, 2, 3, 4, 5, 6, 7, 8, 9], "3": [-1, -2, -3, -4, -5, -6, -7, -8, -9]},
	"vertices": [[0, 0, 0, 0.5, 0.25], [1, 0, 0, 1, 0], [0, 1, 0, 0, 1], [0, 0, 1, 1, 1]],
	"keys": [[[0, 0, 0], [1.5, 0, 0], [0, 2, 0], [0, 0, 3]], [[0, 0, 1], [2, 0, 0], [0, 3, 0], [0.5, 0.5, 0.5]]],
	"faces": [[0, 1, 2, 7, 9, 2], [0, 2, 3, 8, 10, 3]]})";
// One without keys, tag or anchors.
const char* kPlainAdded = R"({"name": "plainone", "vertices": [[0, 0, 0, 0, 0], [4, 0, 0, 1, 0], [0, 4, 1, 0, 1]],
	"faces": [[0, 1, 2, 70, 0, 1]]})";

// Builds the header object for files with added objects. The defaults describe a current file,
// with names, a flag byte of 2 and a lighting word; AddedObjectHeaderSwitches passes other values
// to try the older layouts.
std::string AddedHeader(int packMode, int recordStorage, int names = 1, int flagByte = 2, int extraInt = 1) {
	return R"({"packMode": )" + std::to_string(packMode) + R"(, "recordStorage": )" + std::to_string(recordStorage) +
	       R"(, "addedObjectNames": )" + std::to_string(names) + R"(, "addedObjectFlagByte": )" +
	       std::to_string(flagByte) + R"(, "addedObjectExtraInt": )" + std::to_string(extraInt) +
	       R"(, "realtimeFlags": 1})";
}

TEST_F(SceneFile, AddedObjectsInEveryForm) {
	struct Form {
		const char* name;
		int packMode, recordStorage, version, saveFlags;
	} forms[] = {{"PACK!", 3, 2, 2, 0x40}, {"PACK32!", 4, 2, 2, 0x80},   {"plain", 0, 2, 2, 0},
	             {"raw", 0, 0, 2, 0x20},   {"PACK! A1", 3, 2, 1, 0x140}, {"plain A1", 0, 2, 1, 0x100}};
	for (const Form& f : forms) {
		const std::string json = R"({"header": )" + AddedHeader(f.packMode, f.recordStorage) +
		                         R"(, "settings": {"version": 4}, "added": {"version": )" + std::to_string(f.version) +
		                         R"(, "objects": [)" + kKeyed + ", " + kPlainAdded +
		                         R"(]}, "modes": {"version": 3, "fill": 5}})";
		const std::string path = Path(std::string("added_") + f.name + ".zeb");
		ASSERT_TRUE(PyWrite(json, path)) << f.name;
		Fields py = PyParse(path);
		ASSERT_EQ(py.count("error"), 0u) << f.name << py["error"];
		ASSERT_EQ(s->Load(path.c_str()), 0u) << f.name;
		ASSERT_EQ(s->LoadFailure, nullptr) << f.name << " " << s->LoadFailure;
		ASSERT_EQ(s->nAddedObjects, 2) << f.name;
		// A packed file does not count as raw even when its storage field is 0. The raw form drops
		// the group, the second-texture mark and the draw mode, which the checks below expect as
		// 0.
		const bool packed = f.packMode != 0, raw = !packed && f.recordStorage == 0;
		const CObject3D& o = *s->AddedObjects[0];
		EXPECT_STREQ(o.Name, "keyed");
		EXPECT_EQ(o.Flags, 6) << f.name;
		EXPECT_EQ(o.group, raw ? 0 : 3) << f.name;
		EXPECT_EQ(o.Status, 4);
		EXPECT_EQ(o.hasSecondTexture, raw ? 0 : 1) << f.name;
		ASSERT_NE(o.tagString, nullptr);
		EXPECT_STREQ(o.tagString, "TEXTURE COMPRESSED");
		EXPECT_EQ(s->TextureStatus[7], 1) << "the tag words mark the slots of the faces";
		ASSERT_EQ(o.nKeys, 2) << f.name;
		// The reader separates morph keys with a bar, so the text before the first bar is key 0,
		// four vertices of three numbers.
		const std::vector<float> keys = Floats(py["added.0.keys"].substr(0, py["added.0.keys"].find('|')));
		ASSERT_EQ(keys.size(), 12u);
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(o.Keys[0][i].Stok.y, keys[3 * i + 1]) << f.name << i;
			// The file's base mesh has x = 1 for vertex 1 and key 0 has 1.5, so equality here
			// shows that the key replaced the base positions.
			EXPECT_EQ(o.Vertices[i].Stok.x, o.Keys[0][i].Stok.x) << "the object rests on key 0";
			EXPECT_EQ(o.Vertices[i].Stok.z, o.Keys[0][i].Stok.z);
		}
		EXPECT_NEAR(o.Keys[1][3].Stok.x, 0.5f, 1e-4f);
		EXPECT_FLOAT_EQ(o.Vertices[0].Map.y, 0.25f);
		EXPECT_EQ(o.Faces[1].nT, 8);
		EXPECT_EQ(o.Faces[1].nT2, 10);
		EXPECT_EQ(o.Faces[1].drawMode, raw ? 0 : 3) << f.name;
		EXPECT_EQ(o.Faces[1].tag, 0);
		ASSERT_NE(s->AddedWork[0][1], nullptr);
		ASSERT_NE(s->AddedWork[0][3], nullptr);
		EXPECT_EQ(s->AddedWork[0][0], nullptr);
		float anchor[9];
		std::memcpy(anchor, s->AddedWork[0][3], sizeof(anchor));
		EXPECT_EQ(anchor[8], -9.0f);
		const CObject3D& p = *s->AddedObjects[1];
		EXPECT_EQ(p.nKeys, 0);
		EXPECT_EQ(p.Flags, 2);
		if (raw) {
			EXPECT_EQ(p.tagString, nullptr) << "an empty raw tag string is none";
		} else {
			ASSERT_TRUE(p.tagString && p.tagString[0] == 0) << f.name << ": an empty text in the compressed forms";
		}
		// The object is not marked as having a second texture, so whatever the record could hold
		// there is not carried into the face.
		EXPECT_EQ(p.Faces[0].nT2, 0) << "no second texture";
		const std::vector<float> pv = Floats(py["added.1.vertices"]);
		EXPECT_EQ(p.Vertices[1].Stok.x, pv[3]) << f.name;
		EXPECT_EQ(s->AddedStates[100], 5);
		// normals of every key from the key's own positions
		EXPECT_NE(o.Keys[1][0].Norm.x * o.Keys[1][0].Norm.x + o.Keys[1][0].Norm.y * o.Keys[1][0].Norm.y +
		              o.Keys[1][0].Norm.z * o.Keys[1][0].Norm.z,
		          0.0f);

		Fields back = SaveParse(f.saveFlags, std::string("added_saved_") + f.name + ".zeb");
		EXPECT_EQ(back["added.count"], "2") << f.name;
		EXPECT_EQ(back["added.framing"], f.version == 1 ? "block" : "direct") << f.name;
		EXPECT_EQ(back["header.addedObjectNames"], "1");
		EXPECT_EQ(back["added.0.tag"], "TEXTURE COMPRESSED");
		EXPECT_EQ(back["added.0.anchorBytes"], "84") << "1, 36 bytes, 3, 36 bytes, -1";
		EXPECT_EQ(back["added.0.anchors"].substr(0, 6), "1:1.0,");
		EXPECT_EQ(back["added.1.tag"], "") << "no tag string is saved as an empty one";
		EXPECT_EQ(back["added.0.nMorphKeys"], "2");
		EXPECT_EQ(back["added.0.keys"], py["added.0.keys"]) << f.name;
		// Outside the raw form the 8-byte texture coordinates of the four vertices are stored
		// once, 32 bytes. A packed key is a 24-byte box and 6 bytes per vertex, 48 in all, and a
		// plain key is 4 x 12, also 48, so two keys give 128. The raw form repeats whole 20-byte
		// vertices for each key: 160.
		const int uvOnce = packed || !raw ? 4 * 8 : 0, keyBytes = packed ? 24 + 4 * 6 : raw ? 4 * 20 : 4 * 12;
		EXPECT_EQ(back["added.0.vertexBytes"], std::to_string(uvOnce + 2 * keyBytes)) << f.name;
		EXPECT_EQ(back["added.0.faces"], raw ? "0,1,2,7,9,0;0,2,3,8,10,0" : "0,1,2,7,9,2;0,2,3,8,10,3") << f.name;
		EXPECT_EQ(back["added.1.faceBytes"], raw ? "16" : f.packMode == 3 ? "9" : packed ? "15" : "17") << f.name;
		EXPECT_EQ(back["added.0.lightingFlags"], "6");
	}
}

TEST_F(SceneFile, AddedObjectHeaderSwitches) {
	// no lighting word: every object is lit by the nearest lights; flag byte 1: nT2 only, no draw mode
	ASSERT_EQ(PyLoad(R"({"header": )" + AddedHeader(0, 2, 0, 1, 0) + R"(, "added": {"version": 2, "objects": [)" +
	                 kKeyed + R"(]}})"),
	          0u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	ASSERT_EQ(s->nAddedObjects, 1);
	// The record asks for 6, but this header says there is no lighting word, so the value is not
	// read and the object gets 2.
	EXPECT_EQ(s->AddedObjects[0]->Flags, 2);
	EXPECT_EQ(s->AddedObjects[0]->Faces[0].nT2, 9);
	EXPECT_EQ(s->AddedObjects[0]->Faces[1].drawMode, 0);
	EXPECT_EQ(s->AddedObjects[0]->tagString, nullptr) << "no names in the header: no tag string";
	// load flag 0x8000: no tag words applied
	ASSERT_EQ(
	    PyLoad(R"({"header": )" + AddedHeader(3, 2) + R"(, "added": {"version": 2, "objects": [)" + kKeyed + R"(]}})",
	           0x8000, "stop.zeb"),
	    1u);
	EXPECT_EQ(s->nAddedObjects, 1);
	// The same file has faces with textures 7 to 10 and a tag text that marks slots in the full
	// load. Joining the two states with | checks both tables for any mark at once.
	for (int t = 0; t < MAX_TEXTURES; t++) ASSERT_EQ(s->TextureStatus[t] | s->BumpStatus[t], 0) << t;
	// a mode table of version 2 in a scene of 3,000 added objects reads 2,048 bytes
	std::string many = R"({"header": {"recordStorage": 2}, "added": {"version": 1, "objects": [)";
	for (int i = 0; i < 3000; i++) many += std::string(i ? "," : "") + R"({"name": "e"})";
	many += R"(]}, "modes": {"version": 2, "fill": 7}})";
	std::memset(s->AddedStates, 0, sizeof(s->AddedStates));
	ASSERT_EQ(PyLoad(many, 0, "many.zeb"), 0u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	EXPECT_EQ(s->nAddedObjects, 3000);
	// 2047 is the last slot that a version 2 table covers. The table was zeroed before the load,
	// so the 0 in the next slot means it was not written, although the scene has objects beyond
	// it.
	EXPECT_EQ(s->AddedStates[2047], 7);
	EXPECT_EQ(s->AddedStates[2048], 0);
}

TEST_F(SceneFile, AddedObjectMeshes) {
	const std::string json = R"({"header": )" + AddedHeader(0, 2) + R"(, "added": {"version": 2, "objects": [)" +
	                         kKeyed + ", " + kPlainAdded + R"(]},
		"meshes": [{"index": 1, "F": 0, "vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 1, 0], [0, 1, 0, 0, 1]],
		            "faces": [[0, 1, 2, -2, 55, 3]]},
		           {"index": 0, "F": 1, "vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 1, 0], [0, 0, 1, 0, 1]],
		            "faces": [[0, 1, 2, 4, 6, 1]]}]})";
	ASSERT_EQ(PyLoad(json), 0u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	// The file lists the mesh of object 1 before that of object 0, so the meshes must be placed by
	// their stored index and not by order. The save below writes them in object order.
	const CObject3D* m1 = s->AddedObjects[1]->ObjAdded;
	const CObject3D* m0 = s->AddedObjects[0]->ObjAdded;
	ASSERT_TRUE(m0 && m1);
	EXPECT_EQ(m1->Faces[0].nT, -2);
	EXPECT_EQ(m1->Faces[0].nT2, 0) << "F = 0 carries no second texture";
	EXPECT_EQ(m1->Faces[0].drawMode, 3);
	EXPECT_EQ(m0->Faces[0].nT2, 6);
	EXPECT_EQ(m0->Faces[0].p2, &m0->Vertices[2]);
	// The triangle lies in the plane y = 0, so its normal is straight up or down; fabs leaves the
	// direction open, as it depends on the winding.
	EXPECT_NEAR(std::fabs(m0->Vertices[0].Norm.y), 1.0f, 1e-5f) << "normals recomputed";
	Fields back = SaveParse(0, "meshes.zeb");
	EXPECT_EQ(back["meshes.count"], "2");
	EXPECT_EQ(back["meshes.0.index"], "0");
	// 21 bytes against 17: a mesh with a second texture stores 4 bytes more per face. The mesh
	// without one comes back with 0 where the source had 55.
	EXPECT_EQ(back["meshes.0.faceBytes"], "21");
	EXPECT_EQ(back["meshes.1.faceBytes"], "17");
	// The four bytes of -2, lowest first. They show that the negative texture number is stored as
	// a full 32-bit integer.
	EXPECT_EQ(back["meshes.1.nTBytes"], "feffffff");
	EXPECT_EQ(back["meshes.1.faces"], "0,1,2,-2,0,3");
	back = SaveParse(0x1, "meshes_nogeometry.zeb");
	EXPECT_EQ(back["header.addedMeshesPresent"], "1") << "written even without geometry";
	EXPECT_EQ(back["meshes.count"], "2");
	{
		ScenePtr t{NewScene()};
		EXPECT_EQ(t->Load(files.back().c_str()), 0u);
		EXPECT_EQ(t->LoadFailure, nullptr) << "meshes of objects the file does not hold are read past";
	}
	// A scene without second meshes writes none.
	DeleteMesh(s->AddedObjects[0]->ObjAdded);
	DeleteMesh(s->AddedObjects[1]->ObjAdded);
	// The meshes were freed by hand just above, so the pointers must be cleared or the save below
	// and the cleaning of the scene would use freed memory.
	s->AddedObjects[0]->ObjAdded = s->AddedObjects[1]->ObjAdded = nullptr;
	back = SaveParse(0, "meshes_none.zeb");
	EXPECT_EQ(back["header.addedMeshesPresent"], "0");
	EXPECT_EQ(back.count("meshes.at"), 0u);
}

// Precalc records: [x, y, z, u, v, u2, v2] and [i0, i1, i2, nT, tag, drawMode, tag2, nL, nL2].
const char* kPrecalcObjects = R"([
	{"position": [1, 0, 0], "vertices": [[0, 0, 0, 0, 0, 0.1, 0.2], [8, 0, 0, 1, 0, 0.3, 0.4], [0, 8, 0, 0, 1, 0.5, 0.6]],
	 "faces": [[0, 1, 2, 300, 5, 2, 9, 0, 7]]},
	{"vertices": [[0, 0, 0, 0, 0, 0, 0], [1, 0, 0, 1, 0, 0, 0], [0, 0, 1, 0, 1, 0, 0]], "faces": [[0, 2, 1, 1, 0, 0, 0, 3, 4]]}])";

TEST_F(SceneFile, WorldPrecalcInEveryForm) {
	struct Form {
		const char* name;
		// The second pair of coordinates adds 8 bytes to the sizes of the world-object vertices:
		// 14 becomes 22 and 20 becomes 28. The packed face forms again differ by 6 bytes for the
		// wider indices.
		int packMode, recordStorage, worldVersion, vertexBytes, faceBytes;
	} forms[] = {{"PACK!", 3, 2, 3, 22, 15},    {"PACK32!", 4, 2, 3, 22, 21}, {"plain", 0, 2, 3, 28, 32},
	             {"plain M2", 0, 2, 2, 28, 32}, {"raw", 0, 0, 3, 28, 32},     {"PACK! M2", 3, 2, 2, 22, 15}};
	for (const Form& f : forms)
		for (int version : {3, 1}) {
			const std::string json =
			    R"({"header": {"packMode": )" + std::to_string(f.packMode) + R"(, "recordStorage": )" +
			    std::to_string(f.recordStorage) + R"(}, "worlds": {"version": )" + std::to_string(f.worldVersion) +
			    R"(}, "precalc": {"version": )" + std::to_string(version) + R"(, "objects": )" + kPrecalcObjects + "}}";
			const std::string path = Path(std::string("precalc_") + f.name + std::to_string(version) + ".zeb");
			ASSERT_TRUE(PyWrite(json, path));
			Fields py = PyParse(path);
			ASSERT_EQ(py.count("error"), 0u) << py["error"];
			EXPECT_EQ(py["precalc.0.vertexBytes"], std::to_string(f.vertexBytes)) << f.name;
			EXPECT_EQ(py["precalc.0.faceBytes"], std::to_string(f.faceBytes)) << f.name;
			if (f.packMode == 3 || f.packMode == 4) {
				EXPECT_EQ(py["precalc.0.attributes"], "633132");
			}
			ASSERT_EQ(s->Load(path.c_str(), 0x8000), 1u) << f.name;
			ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
			const CObject3D* p = s->WorldCompanion[0][0];
			ASSERT_TRUE(p && s->WorldCompanion[0][1]) << f.name;
			EXPECT_EQ(s->nWorldObjects, 0) << "the world-object section sets the count again";
			const CFace& face = p->Faces[0];
			EXPECT_EQ(face.nT, 300);
			EXPECT_EQ(face.tag, 5);
			EXPECT_EQ(face.drawMode, 2);
			EXPECT_EQ(face.tag2, 9);
			// Unpacked version 1 files number their light maps 5 lower, so a value other than 0 is
			// raised on loading: 7 becomes 12 and 3 becomes 8. A 0 stays 0, and packed files are
			// not shifted at all, whatever their version.
			const bool plus5 = version == 1 && !(f.packMode == 3 || f.packMode == 4);
			EXPECT_EQ(face.nL, 0) << f.name;
			EXPECT_EQ(face.nL2, plus5 ? 12 : 7) << f.name << version;
			EXPECT_EQ(s->WorldCompanion[0][1]->Faces[0].nL, plus5 ? 8 : 3);
			const std::vector<float> v = Floats(py["precalc.0.vertices"]);
			// The reader prints seven numbers per vertex, position and two pairs of coordinates,
			// so index 7 is the x of the second vertex.
			EXPECT_EQ(p->Vertices[1].Stok.x, v[7]) << f.name;
			EXPECT_FLOAT_EQ(p->Vertices[2].Map2.y, 0.6f);
			EXPECT_EQ(p->Faces[0].p1, &p->Vertices[1]);
			EXPECT_FLOAT_EQ(p->Coo.x, 1.0f);
		}
	// A count of 0 still marks the precalc read.
	EXPECT_EQ(PyLoad(R"({"header": {"recordStorage": 2}, "precalc": {"version": 3, "objects": []}})", 0, "p0.zeb"), 1u);
	EXPECT_EQ(s->LoadFailure, nullptr);
	// Without a precalc section the load returns 0, while the empty section above gives 1. The
	// result tells whether the precalc was read, not whether it held anything.
	EXPECT_EQ(PyLoad(R"({"header": {"recordStorage": 2}})", 0, "pnone.zeb"), 0u);
}

TEST_F(SceneFile, TessellatedPrecalc) {
	for (int packMode : {3, 0}) {
		const std::string json = R"({"header": {"packMode": )" + std::to_string(packMode) +
		                         R"(, "recordStorage": 2, "tessellatedPrecalcByte": 1}, "precalc": {"objects": )" +
		                         kPrecalcObjects + "}}";
		ASSERT_EQ(PyLoad(json, 0x8000, "tess.zeb"), 1u);
		ASSERT_EQ(s->LoadFailure, nullptr);
		const CObject3D* lit = s->WorldCompanion[0][0];
		const CObject3D* planar = s->WorldCompanion[1][0];
		ASSERT_TRUE(lit && planar);
		EXPECT_EQ(planar->nFaces, 1) << "the planar copy keeps the decoded faces";
		EXPECT_EQ(planar->Faces[0].nT, 300);
		// The 8-unit triangle: split until no edge is longer than L, three passes at most.
		CObject3D tri;
		// The reference: the same triangle, split by the same method three times, so only the face
		// counts need comparing. Its longest edge is 8 times the root of 2, about 11.3, so the
		// first pass has something to split for either length.
		tri.Init(3, 1);
		tri.Vertices[1].Stok.Init(8, 0, 0);
		tri.Vertices[2].Stok.Init(0, 8, 0);
		tri.Faces[0].Init(0, 1, 2);
		tri.SetFaces();
		// Packed files are split to an edge length of 4 and the others to 6, so the two rounds end
		// with different requirements for the same triangle.
		const float L = packMode ? 4.0f : 6.0f;
		CObject3D* a = tri.TesselateLength2(L);
		CObject3D* b = a->TesselateLength2(L);
		CObject3D* c = b->TesselateLength2(L);
		EXPECT_EQ(lit->nFaces, c->nFaces) << "edge length " << L;
		// Each pass returned a new mesh and left its source alone, so all three are deleted. tri
		// lives on the stack and only gives up its arrays through Free.
		DeleteMesh(a);
		DeleteMesh(b);
		DeleteMesh(c);
		tri.Free();
		EXPECT_GT(lit->nFaces, 1);
		for (int v = 0; v < lit->nVertices; v++) {
			ASSERT_EQ(lit->Vertices[v].Diffuse.r, 1.0f);
			ASSERT_EQ(lit->Vertices[v].Diffuse.a, 1.0f);
		}
		EXPECT_FLOAT_EQ(lit->Coo.x, 1.0f);
	}
}

TEST_F(SceneFile, UnderwaterRule) {
	struct Case {
		// The name of the object triggers the rule. In a packed file a face with nL 0 gets 1, and
		// the second face keeps its 4. In a plain file the 0 stays. The last row has no precalc,
		// where there must be no companion mesh to change.
		int packMode, precalcVersion, nL;
	} cases[] = {{3, 3, 1}, {0, 3, 0}, {3, 0, 0}};
	for (const Case& c : cases) {
		std::string json =
		    R"({"header": {"packMode": )" + std::to_string(c.packMode) +
		    R"(, "recordStorage": 2}, "worlds": {"version": 3, "objects": [{"name": "THE UNDERWATER FLOOR",
			"vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 0, 0], [0, 1, 0, 0, 0]], "faces": [[0, 1, 2, 0, 0, 0, 0]]}]})";
		if (c.precalcVersion)
			json +=
			    R"(, "precalc": {"version": 3, "objects": [{"vertices": [[0, 0, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0, 0],
				[0, 1, 0, 0, 0, 0, 0]], "faces": [[0, 1, 2, 0, 0, 0, 0, 0, 5], [0, 2, 1, 0, 0, 0, 0, 4, 5]]}]})";
		json += "}";
		ASSERT_EQ(PyLoad(json, 0x8000, "under.zeb"), 1u);
		ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
		ASSERT_EQ(s->nWorldObjects, 1);
		if (!c.precalcVersion) {
			EXPECT_EQ(s->WorldCompanion[0][0], nullptr);
			continue;
		}
		EXPECT_EQ(s->WorldCompanion[0][0]->Faces[0].nL, c.nL) << c.packMode;
		EXPECT_EQ(s->WorldCompanion[0][0]->Faces[1].nL, 4);
	}
}

TEST_F(SceneFile, DirectRecordsRoundTrip) {
	ASSERT_EQ(PyLoad(R"({"header": {"recordStorage": 2}, "settings": {"version": 4},
		"worlds": {"objects": [{"name": "w", "vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 1, 0], [0, 1, 0, 0, 1]],
		                        "faces": [[0, 1, 2, 3, 3, 1, 6]]}]},
		"precalc": {"objects": [{"vertices": [[0, 0, 0, 0, 0, 0.5, 0.5], [1, 0, 0, 1, 0, 0, 0], [0, 1, 0, 0, 1, 0, 0]],
		                         "faces": [[0, 1, 2, 3, 6, 3, 1, 9, 10]]}]}})",
	                 0x8000),
	          1u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	ASSERT_TRUE(s->WorldCompanion[0][0]);
	const std::string p = Path("direct.zeb");
	// Flag 0x20 asks for raw records, which the storage value 0 checked below confirms. Writing
	// them must leave the draw modes of the scene intact, even though a load of this file turns 3
	// into 0.
	ASSERT_TRUE(s->Save(p.c_str(), true, 0, false, 0x28)); // no light-map section: the precalc alone
	EXPECT_EQ(s->WorldObjects[0]->Faces[0].drawMode, 3) << "the save keeps the draw modes";
	EXPECT_EQ(s->WorldObjects[0]->Faces[0].tag, 0) << "each written face's tag is cleared, as the file loads it";
	Fields f = PyParse(p);
	ASSERT_EQ(f.count("error"), 0u) << f["error"];
	EXPECT_EQ(f["header.recordStorage"], "0");
	EXPECT_EQ(f["worlds.0.faces"], "0,1,2,3,3,1,6") << "the record holds the tag it was written with";
	EXPECT_EQ(f["header.precalcVersion"], "3");
	EXPECT_EQ(f["precalc.0.faces"], "0,1,2,3,6,3,1,9,10");
	ScenePtr t{NewScene()};
	ASSERT_EQ(t->Load(p.c_str(), 0x8000), 1u);
	ASSERT_EQ(t->LoadFailure, nullptr) << t->LoadFailure;
	EXPECT_EQ(t->WorldObjects[0]->Faces[0].drawMode, 0);
	EXPECT_EQ(t->WorldObjects[0]->Faces[0].tag, 0);
	ASSERT_NE(t->WorldCompanion[0][0], nullptr) << "the precalc meshes come back";
	EXPECT_EQ(t->WorldCompanion[0][0]->Faces[0].nL2, 10);
	EXPECT_FLOAT_EQ(t->WorldCompanion[0][0]->Vertices[0].Map2.x, 0.5f);
	t->Clean();
}

TEST_F(SceneFile, PythonSceneOfEveryKindLoadsAndSavesBack) {
	for (int packMode : {3, 0}) {
		const std::string json = R"({"header": )" + AddedHeader(packMode, 2) + R"(, "settings": {"version": 4},
			"worlds": {"objects": [{"name": "a", "vertices": [[0, 0, 0, 0, 0], [2, 0, 0, 1, 0], [0, 2, 0, 0, 1]],
			                        "faces": [[0, 1, 2, 1, 0, 0, 0]]},
			                       {"name": "b", "position": [5, 0, 0], "vertices": [[0, 0, 0, 0, 0], [0, 0, 2, 1, 0],
			                        [0, 2, 0, 0, 1]], "faces": [[0, 1, 2, 2, 0, 0, 0]]}]},
			"added": {"objects": [)" +
		                         std::string(kKeyed) +
		                         R"(]}, "modes": {"version": 3},
			"meshes": [{"index": 0, "F": 1, "vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 1, 0], [0, 0, 1, 0, 1]],
			            "faces": [[0, 1, 2, 4, 6, 1]]}]})";
		ASSERT_EQ(PyLoad(json, 0, "every.zeb"), 0u);
		ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
		EXPECT_EQ(s->nWorldObjects, 2);
		EXPECT_EQ(s->nAddedObjects, 1);
		ASSERT_NE(s->AddedObjects[0]->ObjAdded, nullptr);
		const Fields in = PyParse(files.back());
		Fields back = SaveParse(packMode ? 0x40 : 0, "every_saved.zeb");
		// These texts come from the same reader on both sides, so equal strings mean equal data.
		// in.at throws when a name is absent from the source, so two absent fields cannot pass as
		// equal.
		for (const char* k : {"worlds.count", "worlds.1.vertices", "worlds.0.faces", "added.0.keys", "added.0.faces",
		                      "added.0.anchors", "added.0.tag", "added.0.uv", "meshes.0.faces", "meshes.0.vertices"})
			EXPECT_EQ(back[k], in.at(k)) << k << " " << packMode;
	}
}

TEST_F(SceneFile, HostileObjectRecordsAreRefused) {
	// Wraps object records in a valid file, so that each case below has one thing wrong with it
	// and is refused for that reason.
	auto addedFile = [](const std::string& objects, int packMode = 0, int storage = 2, int version = 2) {
		return R"({"header": )" + AddedHeader(packMode, storage) + R"(, "added": {"version": )" +
		       std::to_string(version) + R"(, "objects": [)" + objects + "]}}";
	};
	std::string nineThousand = R"({"header": {"recordStorage": 2}, "added": {"version": 1, "objects": [)";
	for (int i = 0; i < 9000; i++) nineThousand += std::string(i ? "," : "") + "{}";
	nineThousand += "]}}";
	std::string manyKeys = R"({"name": "k", "vertices": [[0, 0, 0, 0, 0]], "keys": [)";
	for (int k = 0; k < 2000; k++) manyKeys += std::string(k ? "," : "") + "[[0, 0, 0]]";
	manyKeys += "]}";
	// Each case breaks one limit: more objects than the 8,192 slots, a face index equal to the
	// vertex count, an unknown anchor slot, a huge key count. The second-mesh case takes a
	// finished file text without its last brace and appends one more section.
	const struct Case {
		const char* what;
		std::string json;
	} cases[] = {
	    {"9,000 added objects", nineThousand},
	    {"a face index past the vertices",
	     addedFile(R"({"vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 0, 0]], "faces": [[0, 1, 2, 0, 0, 0]]})", 3)},
	    {"anchor slot 7", addedFile(R"({"anchors": {"7": [0, 0, 0, 0, 0, 0, 0, 0, 0]}})")},
	    {"2,000 morph keys", addedFile(manyKeys, 0, 0)},
	    {"a second-mesh index past the objects", addedFile(kPlainAdded).substr(0, addedFile(kPlainAdded).size() - 1) +
	                                                 R"(, "meshes": [{"index": 1, "vertices": [], "faces": []}]})"},
	    {"a precalc face index past the vertices",
	     R"({"header": {"recordStorage": 2}, "precalc": {"objects": [{"vertices": [[0, 0, 0, 0, 0, 0, 0]],
	        "faces": [[0, 0, 1, 0, 0, 0, 0, 0, 0]]}]}})"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(PyLoad(c.json, 0, "hostile.zeb"), 0u) << c.what;
		EXPECT_NE(s->LoadFailure, nullptr) << c.what;
		EXPECT_EQ(s->nAddedObjects, 0) << c.what;
		EXPECT_EQ(s->nWorldObjects, 0) << c.what;
	}
	// A raw tag string without its NUL within 4,096 bytes; a block whose length runs past the file.
	const std::string p = Path("rawtag.zeb");
	ASSERT_TRUE(PyWrite(addedFile(R"({"tag": "x"})", 0, 0), p));
	Bytes b = ReadAll(p);
	Fields f = PyParse(p);
	// The tag text follows the object count, a 128-byte name and further fields of 4, 8, 24 and 8
	// bytes, 176 bytes after the start of the section. The assertion on x confirms the sum before
	// the file is cut there.
	const size_t text = std::stoul(f["added.at"]) + 4 + 128 + 4 + 8 + 24 + 8;
	ASSERT_EQ(b[text], 'x');
	b.resize(text);
	b.insert(b.end(), 5000, 'y');
	WriteAll(p, b);
	EXPECT_EQ(s->Load(p.c_str()), 0u);
	EXPECT_NE(s->LoadFailure, nullptr);
	ASSERT_TRUE(PyWrite(addedFile(kPlainAdded), p));
	b = ReadAll(p);
	f = PyParse(p);
	const size_t block = std::stoul(f["added.at"]) + 4;
	// This is the highest byte of a little-endian length, so the block claims to be at least
	// 0x40000000 bytes long, about a gigabyte, in a very small file.
	b[block + 3] = 0x40; // packed length past the file
	WriteAll(p, b);
	EXPECT_EQ(s->Load(p.c_str()), 0u);
	EXPECT_NE(s->LoadFailure, nullptr);
	EXPECT_EQ(s->nAddedObjects, 0);
	// and the scene loads the next good file
	EXPECT_EQ(PyLoad(addedFile(kKeyed), 0, "good.zeb"), 0u);
	EXPECT_EQ(s->LoadFailure, nullptr);
	EXPECT_EQ(s->nAddedObjects, 1);
}

// The fuzz target's seeds: the hostile ones are refused cleanly, the others load.
TEST_F(SceneFile, FuzzSeedsLoadOrAreRefused) {
	const std::string folder = ENGINE_SOURCE_DIR "/fuzz/seeds/fuzz_scene_file/";
	const char* names[] = {"full.zeb",           "old.zeb",           "empty.zeb",
	                       "packed.zeb",         "added_pack16.zeb",  "added_pack32.zeb",
	                       "added_plain.zeb",    "added_raw.zeb",     "added_one_block.zeb",
	                       "precalc_old.zeb",    "hostile_index.zeb", "hostile_anchor.zeb",
	                       "hostile_keys.zeb",   "hostile_mesh.zeb",  "hostile_9000.zeb",
	                       "hostile_tag.zeb",    "hostile_block.zeb", "anim1.zeb",
	                       "anim4.zeb",          "anim7.zeb",         "anim8.zeb",
	                       "kept.zeb",           "kept1.zeb",         "hostile_anim_w.zeb",
	                       "hostile_anim_k.zeb", "hostile_name.zeb",  "plants.zeb",
	                       "plants1.zeb",        "hostile_plants.zeb", "lightmaps5.zeb",
	                       "lightmaps3.zeb",     "hostile_lightmap_side.zeb", "hostile_lightmap_count.zeb",
	                       "anim2.zeb",          "anim3.zeb",         "anim5.zeb",
	                       "anim6.zeb",          "plants2.zeb",       "hostile_anim_form1_keys.zeb",
	                       "hostile_plant_lowest_segments.zeb"};
	for (const char* name : names) {
		const std::string path = folder + name;
		// Without this check an absent hostile seed would pass as refused, since a path that does
		// not open also sets LoadFailure.
		ASSERT_TRUE(std::ifstream(path).good()) << path;
		s->Load(path.c_str(), 0x400);
		// The file name decides the expected result: names starting with hostile must be refused
		// and the others must load. A seed added to the list has to follow this.
		const bool hostile = std::string(name).rfind("hostile", 0) == 0;
		EXPECT_EQ(s->LoadFailure != nullptr, hostile) << name << " " << (s->LoadFailure ? s->LoadFailure : "");
		if (hostile) {
			EXPECT_EQ(s->nAddedObjects, 0) << name;
			EXPECT_EQ(s->nWorldObjects, 0) << name;
		}
	}
}

// [SECTION] Key-frame animation

std::string Join(const std::vector<float>& v) {
	std::string out;
	for (size_t i = 0; i < v.size(); i++) {
		char b[64];
		// Nine significant digits are enough to tell any two different floats apart, so comparing
		// these texts is as strict as comparing the numbers, and a failure prints readable values.
		std::snprintf(b, sizeof(b), "%s%.9g", i ? "," : "", static_cast<double>(v[i]));
		out += b;
	}
	return out;
}

std::string Canon(const std::string& list) {
	// Python prints 1.0 where this side prints 1. Reading the list and printing it again brings
	// both to the same spelling.
	return Join(Floats(list));
}

// Lines up the vectors' components and then the loose numbers, in the order in which the file
// stores a key. The arguments at each call therefore follow the record layout, such as eye,
// target, third and scalar.
std::vector<float> V(std::initializer_list<CVector> vs, std::initializer_list<float> fs = {}) {
	std::vector<float> out;
	for (const CVector& v : vs) out.insert(out.end(), {v.x, v.y, v.z});
	out.insert(out.end(), fs);
	return out;
}

// Every field of the container against the Python reader's fields (prefix "anim.").
void ExpectContainer(const anim_class& a, Fields& f, bool camera, const std::string& what) {
	// K is the index of the last key and not a count: the loops run to K inclusive, so K = 3 means
	// four keys and K = -1 none. W and A count the world and added objects the file has tracks
	// for.
	const int K = std::stoi(f["anim.keyCount"]), W = std::stoi(f["anim.W"]), A = std::stoi(f["anim.A"]);
	EXPECT_EQ(a.active, std::stoi(f["anim.active"])) << what;
	EXPECT_EQ(a.keyCount, K) << what;
	EXPECT_EQ(a.info2, std::stoi(f["anim.info2"])) << what;
	if (camera) {
		EXPECT_EQ(Join(V({a.baseEye, a.baseTarget, a.baseThird}, {a.baseScalar})), Canon(f["anim.base"])) << what;
		for (int k = 0; k <= K; k++)
			ASSERT_EQ(Join(V({a.keyEye[k], a.keyTarget[k], a.keyThird[k]}, {a.keyScalar[k]})),
			          Canon(f["anim.camera." + std::to_string(k)]))
			    << what << k;
	}
	for (int i = 0; i < W; i++) {
		const std::string p = "anim.world." + std::to_string(i) + ".";
		EXPECT_EQ(Join(V({a.worldBaseA[i], a.worldBaseB[i]})), Canon(f[p + "base"])) << what;
		for (int k = 0; k <= K; k++)
			ASSERT_EQ(Join(V({a.worldKeyA[i][k], a.worldKeyB[i][k]}, {a.worldKeyScalar[i][k]})),
			          Canon(f[p + std::to_string(k)]))
			    << what << i << k;
	}
	for (int j = 0; j < A; j++) {
		const std::string p = "anim.added." + std::to_string(j) + ".";
		EXPECT_EQ(Join(V({a.addedBaseA[j], a.addedBaseB[j]})), Canon(f[p + "base"])) << what;
		for (int k = 0; k <= K; k++) {
			const CQuaternion& q = a.addedKeyRotation[j][k];
			ASSERT_EQ(Join(V({a.addedKeyA[j][k], a.addedKeyB[j][k]}, {q.w, q.x, q.y, q.z, a.addedKeyScalar[j][k]})),
			          Canon(f[p + std::to_string(k)]))
			    << what << j << k;
		}
	}
}

TEST_F(SceneFile, AnimationSectionInEveryForm) {
	// A form-8 file first: its base camera values stay for the form-1 file, which stores none.
	ASSERT_EQ(PyLoad(R"({"animation": {"form": 8, "K": 1, "W": 1, "A": 1, "seed": 3}})", 0, "a8.zeb"), 0u);
	ASSERT_NE(s->Anim, nullptr);
	EXPECT_EQ(s->Anim, &anim_container_by_default);
	// Remembered for the form 1 check in the loop. Form 1 is loaded first for that reason, before
	// a later form overwrites the base camera.
	const CVector eye = s->Anim->baseEye;
	const float scalar = s->Anim->baseScalar;
	for (int form = 1; form <= 8; form++) {
		const std::string json = R"({"header": {"rawBlocks": )" + std::to_string(form == 7 ? 1 : 0) +
		                         R"(}, "animation": {"form": )" + std::to_string(form) +
		                         R"(, "K": 3, "W": 2, "A": 1, "info2": 4, "flags": {"5": 2, "3000": 7}}})";
		const std::string path = Path("anim" + std::to_string(form) + ".zeb");
		ASSERT_TRUE(PyWrite(json, path));
		Fields f = PyParse(path);
		ASSERT_EQ(f.count("error"), 0u) << f["error"];
		ASSERT_EQ(s->Load(path.c_str(), 0x8000), 1u) << form;
		ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
		const anim_class& a = *s->Anim;
		ExpectContainer(a, f, form >= 2, "form " + std::to_string(form));
		EXPECT_EQ(a.slotFlags[5], 2);
		// Slot 3000 comes back only from form 8. The other forms store fewer flags, so the 7 given
		// to the writer is lost and the load must leave 0 there.
		EXPECT_EQ(a.slotFlags[3000], form == 8 ? 7 : 0) << form;
		if (form == 1) {
			EXPECT_EQ(a.baseEye.x, eye.x) << "form 1 keeps the base camera values";
			EXPECT_EQ(a.baseScalar, scalar);
		}
		if (form <= 2) {
			// Forms 1 and 2 store no rotations, and the keys get the one that turns nothing: w = 1
			// and the rest 0.
			EXPECT_EQ(a.addedKeyRotation[0][2].w, 1.0f);
			EXPECT_EQ(a.addedKeyRotation[0][2].x, 0.0f);
		}
		if (form >= 3) {
			const CQuaternion& q = a.addedKeyRotation[0][2];
			EXPECT_FALSE(q.w == 1.0f && q.x == 0.0f && q.y == 0.0f && q.z == 0.0f) << form << ": a stored rotation";
		}
		if (form == 3) {
			EXPECT_EQ(a.worldKeyScalar[1][3], 0.0f) << "form 3 stores no scalar";
			EXPECT_EQ(a.addedKeyScalar[0][3], 0.0f);
		}
		if (form == 4 || form == 5) {
			// Forms 4 and 5 keep the scalar as an integer and form 6 as a float. Comparing with
			// floor tells them apart: a stored integer has no fraction, and a float read as an
			// integer would lose its own.
			EXPECT_EQ(a.worldKeyScalar[1][3], std::floor(a.worldKeyScalar[1][3])) << "a stored int";
			EXPECT_NE(a.worldKeyScalar[1][3], 0.0f);
		}
		if (form == 6) {
			EXPECT_NE(a.worldKeyScalar[1][3], std::floor(a.worldKeyScalar[1][3])) << "a stored float";
		}
		EXPECT_EQ(a.worldKeyA[2], nullptr) << "slots beyond the file's counts get no arrays";
		EXPECT_EQ(a.addedKeyA[1], nullptr);
	}
	// K = -1: no keys at all
	ASSERT_EQ(PyLoad(R"({"animation": {"form": 8, "K": -1, "W": 2, "A": 1}})", 0x8000, "am1.zeb"), 1u);
	EXPECT_EQ(s->LoadFailure, nullptr);
	EXPECT_EQ(s->Anim->keyCount, -1);
	EXPECT_EQ(s->Anim->keyEye, nullptr);
	EXPECT_EQ(s->Anim->worldKeyA[0], nullptr);
	// The full load's post step releases the slots beyond the scene's own counts.
	ASSERT_EQ(PyLoad(R"({"header": {"recordStorage": 2}, "animation": {"form": 8, "K": 2, "W": 2, "A": 1},
		"worlds": {"objects": [{"name": "w"}]}})",
	                 0, "apost.zeb"),
	          0u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	// The file has tracks for two world objects and one added object, but the scene holds one
	// world object only. The loads with 0x8000 above kept such tracks, so it is the full load that
	// drops them.
	EXPECT_NE(s->Anim->worldKeyA[0], nullptr);
	EXPECT_EQ(s->Anim->worldKeyA[1], nullptr);
	EXPECT_EQ(s->Anim->addedKeyA[0], nullptr);
	EXPECT_NE(s->Anim->keyEye, nullptr);
}

TEST_F(SceneFile, AnimationSectionOfASave) {
	EXPECT_EQ(SaveParse(0, "anone.zeb")["header.animationForm"], "0") << "no container";
	ASSERT_EQ(PyLoad(R"({"header": )" + AddedHeader(0, 2) + R"(, "animation": {"form": 6, "K": 3, "W": 2, "A": 1},
		"worlds": {"objects": [{"name": "a"}, {"name": "b"}]}, "added": {"objects": [{"name": "c"}]}})"),
	          0u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	const Fields in = PyParse(files.back());
	Fields f = SaveParse(0, "a8saved.zeb");
	EXPECT_EQ(f["header.animationForm"], "8");
	EXPECT_EQ(f["anim.tag"], "ANM");
	// The parts are 40 bytes per camera key, which is ten floats, 28 per world key, 44 per added
	// key, and 24 of base values per object. K = 3 makes four keys: 8,260 + 160 + 272 + 200 =
	// 8,892.
	EXPECT_EQ(f["anim.bodyBytes"], "8892") << "8260 + 40 x 4 + 2 x (24 + 28 x 4) + (24 + 44 x 4)";
	for (const char* k : {"anim.base", "anim.camera.3", "anim.world.1.base", "anim.world.1.3", "anim.added.0.2"})
		EXPECT_EQ(Canon(f[k]), Canon(in.at(k))) << k;
	EXPECT_EQ(f["anim.W"], "2");
	// flag 0x200, or an inactive container: no section
	Fields g = SaveParse(0x200, "a200.zeb");
	EXPECT_EQ(g["header.animationForm"], "0");
	EXPECT_EQ(g.count("anim.at"), 0u);
	s->Anim->active = 0;
	EXPECT_EQ(SaveParse(0, "ainactive.zeb")["header.animationForm"], "0");
	// K = 0 and no objects: an 8,300-byte body
	s->Clean();
	anim_class& a = *s->Anim;
	a.Empty();
	a.active = 1;
	// keyCount is set before Allocate, which is told only the numbers of objects. 0 stands for one
	// key, so the body is 8,260 + 40 = 8,300 bytes.
	a.keyCount = 0;
	ASSERT_TRUE(a.Allocate(0, 0));
	f = SaveParse(0, "a0.zeb");
	EXPECT_EQ(f["anim.bodyBytes"], "8300");
	EXPECT_EQ(f["anim.keyCount"], "0");
}

TEST_F(SceneFile, HostileAnimationSections) {
	auto expectRefused = [&](const std::string& json, const char* what) {
		EXPECT_EQ(PyLoad(json, 0, "ahostile.zeb"), 0u) << what;
		EXPECT_NE(s->LoadFailure, nullptr) << what;
		ASSERT_NE(s->Anim, nullptr);
		EXPECT_EQ(s->Anim->active, 0) << what << ": the container is emptied";
		EXPECT_EQ(s->Anim->keyEye, nullptr) << what;
	};
	// Loads a valid section between the refusals, so that the container holds arrays each time and
	// finding it emptied means something.
	auto good = [&] {
		ASSERT_EQ(PyLoad(R"({"animation": {"form": 8, "K": 2, "W": 1, "A": 1}})", 0x8000, "agood.zeb"), 1u);
		ASSERT_NE(s->Anim->keyEye, nullptr);
	};
	good();
	// Each bound is tried at its first bad value: 8,193 objects for 8,192 slots, and -2 keys where
	// -1 still stands for none. With K = 2^31 - 1 the number of keys, K + 1, does not fit in an
	// int.
	expectRefused(R"({"animation": {"form": 8, "K": 0, "W": 8193, "A": 0, "generate": 0}})", "W = 8,193");
	good();
	expectRefused(R"({"animation": {"form": 5, "K": 0, "W": 0, "A": 8193, "generate": 0}})", "A = 8,193");
	good();
	expectRefused(R"({"animation": {"form": 8, "K": -2, "W": 0, "A": 0}})", "K = -2");
	good();
	expectRefused(R"({"animation": {"form": 3, "K": 2147483647, "W": 1, "A": 0, "generate": 2}})", "K = 2^31 - 1");
	good();
	// form 1 has no camera records: with no object record nothing in the section holds a key, and only the bound on
	// such keys keeps K from asking for gigabytes of camera arrays
	expectRefused(R"({"animation": {"form": 1, "K": 2147483646, "W": 0, "A": 0}})", "form 1, K = 2^31 - 2");
	good();
	expectRefused(R"({"animation": {"form": 1, "K": 65536, "W": 0, "A": 0}})", "form 1, K = 65,536");
	// The largest accepted value, one below the refused 65,536. It keeps the bound from being
	// tightened by accident.
	ASSERT_EQ(PyLoad(R"({"animation": {"form": 1, "K": 65535, "W": 0, "A": 0}})", 0x8000, "a1keys.zeb"), 1u);
	ASSERT_NE(s->Anim->keyEye, nullptr);
	EXPECT_EQ(s->Anim->keyCount, 65535);
	good();
	// a section cut short inside its records
	const std::string p = Path("acut.zeb");
	ASSERT_TRUE(PyWrite(R"({"animation": {"form": 6, "K": 5, "W": 3, "A": 2}})", p));
	// Cuts 30 bytes off the end, inside the last records, so the header and the counts are still
	// right and the shortage shows only while keys are read. The arrays made by then have to be
	// released.
	Bytes b = ReadAll(p);
	b.resize(b.size() - 30);
	WriteAll(p, b);
	EXPECT_EQ(s->Load(p.c_str()), 0u);
	EXPECT_NE(s->LoadFailure, nullptr);
	EXPECT_EQ(s->Anim->keyEye, nullptr);
}

// [SECTION] The animation file

Fields PyAnimParse(const std::string& path) {
	Fields f;
	Python().Run("animparse", path, std::string(), &f);
	return f;
}

bool PyAnimWrite(const std::string& json, const std::string& path) {
	return Python().Run("animwrite", path, json, nullptr);
}

TEST_F(SceneFile, AnimationFileBytes) {
	EXPECT_EQ(s->SaveAnim(Path("nothing.anm").c_str()), 0) << "a scene without a container writes nothing";
	EXPECT_FALSE(std::ifstream(files.back()).good());
	s->Anim = &anim_container_by_default;
	anim_class& a = *s->Anim;
	a.Clear();
	a.active = 1;
	a.info0 = 11;
	a.info1 = 12;
	a.info2 = 13;
	a.keyCount = 0;
	// Makes room for two world objects and one added object with the single key that keyCount = 0
	// stands for, so the count has to be set before this call.
	ASSERT_TRUE(a.Allocate(2, 1));
	a.baseEye.Init(1, 2, 3);
	a.baseScalar = 9.5f;
	a.slotFlags[0] = 3;
	a.keyEye[0].Init(4, 5, 6);
	a.worldKeyScalar[1][0] = 7.25f;
	a.addedKeyRotation[0][0].Init(0.5f, 0.5f, 0.5f, 0.5f);
	// The save takes the numbers of tracks from the scene's object counts, so they are set for the
	// call alone. They go back to 0 right after it, because there are no meshes behind them.
	s->nWorldObjects = 2;
	s->nAddedObjects = 1;
	const std::string p = Path("bytes.anm");
	ASSERT_EQ(s->SaveAnim(p.c_str()), 1);
	s->nWorldObjects = s->nAddedObjects = 0;
	const Bytes b = ReadAll(p);
	ASSERT_EQ(b.size(), 8484u) << "8,268 + 40 + 2 x 52 + 68 + 4";
	EXPECT_EQ(0, std::memcmp(b.data(), "ANM\0", 4));
	EXPECT_EQ(I32(b, 4), 1);
	// The slot flags start at byte 24 and fill 8,192 bytes up to the marker at 8,216. The two
	// object counts and ten settings floats follow, so the keys begin at 8,268. Camera, two world
	// tracks and one added track, 40 + 104 + 68 bytes, lead to the end marker at 8,480.
	EXPECT_EQ(b[24], 3);
	EXPECT_EQ(0, std::memcmp(b.data() + 8216, "XXX\0", 4));
	EXPECT_EQ(I32(b, 8220), 2);
	EXPECT_EQ(I32(b, 8224), 1);
	float f;
	std::memcpy(&f, b.data() + 8228, 4);
	EXPECT_EQ(f, 1.0f) << "settings[1] is the base eye's x";
	std::memcpy(&f, b.data() + 8264, 4);
	EXPECT_EQ(f, 9.5f) << "settings[0] is the base scalar";
	std::memcpy(&f, b.data() + 8268, 4);
	EXPECT_EQ(f, 4.0f) << "the camera keys";
	EXPECT_EQ(0, std::memcmp(b.data() + 8480, "END\0", 4));
	Fields py = PyAnimParse(p);
	ASSERT_EQ(py.count("error"), 0u) << py["error"];
	EXPECT_EQ(py["end"], "8484");
	EXPECT_EQ(Canon(py["anim.world.1.0"]), "0,0,0,0,0,0,7.25");
	EXPECT_EQ(Canon(py["anim.added.0.0"]), "0,0,0,0,0,0,0.5,0.5,0.5,0.5,0");
	// N = -1 writes no keys
	a.Empty();
	a.active = 1;
	a.keyCount = -1;
	// With -1 the file is its fixed part of 8,268 bytes and the 4-byte end marker. The object
	// counts are 0 here, so no tracks are written either.
	ASSERT_EQ(s->SaveAnim(p.c_str()), 1);
	EXPECT_EQ(ReadAll(p).size(), 8268u + 4u);
	// an in-memory image set: nothing opened, the image ended
	char image[8] = {};
	SetZEBTemporaryFile(image, sizeof(image));
	const std::string q = Path("memory.anm");
	// Saving is refused while a memory image is set, and the image is dropped all the same, so
	// that it does not reach the next load by surprise.
	EXPECT_EQ(s->SaveAnim(q.c_str()), 0);
	EXPECT_EQ(MyFILEBuffer, nullptr);
	EXPECT_FALSE(std::ifstream(q).good());
}

TEST_F(SceneFile, AnimationFileLoadsBitExactly) {
	const std::string p = Path("py.anm");
	ASSERT_TRUE(PyAnimWrite(R"({"K": 20, "W": 3, "A": 2, "info0": 5, "info1": 6, "info2": 7, "seed": 4,
		"flags": {"0": 1, "8191": 9}})",
	                        p));
	Fields py = PyAnimParse(p);
	ASSERT_EQ(py.count("error"), 0u) << py["error"];
	ASSERT_EQ(s->LoadAnim(p.c_str()), 1);
	ASSERT_EQ(s->Anim, &anim_container_by_default) << "a scene without a container gets the shared one";
	ExpectContainer(*s->Anim, py, true, "file");
	EXPECT_EQ(s->Anim->info0, 5);
	EXPECT_EQ(s->Anim->slotFlags[8191], 9);
	// the same from the in-memory image: the cursor moves by the file's bytes and the image ends
	Bytes image = ReadAll(p);
	// One byte more than the file needs, so the load has to stop at the end marker and must not
	// insist on using up the image.
	image.push_back(0x77);
	anim_container_by_default.Empty();
	SetZEBTemporaryFile(reinterpret_cast<char*>(image.data()), static_cast<unsigned>(image.size()));
	ASSERT_EQ(s->LoadAnim("not opened"), 1);
	EXPECT_EQ(MyFILEBuffer, nullptr);
	ExpectContainer(*s->Anim, py, true, "memory");
	// save, load: every field but spare
	s->Anim->spare = 77;
	s->nWorldObjects = 3;
	s->nAddedObjects = 2;
	const std::string back = Path("back.anm");
	ASSERT_EQ(s->SaveAnim(back.c_str()), 1);
	s->nWorldObjects = s->nAddedObjects = 0;
	// The counts were set to match the file, so the saved bytes must equal those of the Python
	// writer, which tests the layout in both directions.
	EXPECT_EQ(ReadAll(back), ReadAll(p));
	anim_class* own = new anim_class;
	own->Clear();
	s->Anim = own;
	ASSERT_EQ(s->LoadAnim(back.c_str()), 1);
	ExpectContainer(*own, py, true, "reloaded");
	EXPECT_EQ(own->spare, 0) << "spare is not stored";
	// Deleting a container does not free its key arrays, so Empty has to come first. The scene's
	// pointer is then cleared, since it would refer to deleted memory.
	own->Empty();
	delete own;
	s->Anim = nullptr;
}

// Bytes the allocator has handed out and not had back.
size_t HeldBytes() {
#if defined(__SANITIZE_ADDRESS__)
	return __sanitizer_get_current_allocated_bytes();
#else
	return mallinfo2().uordblks;
#endif
}

TEST_F(SceneFile, EachNewSceneThatReadsAnAnimationFreesTheOneTheSharedContainerHeld) {
	// A program loading one scene after another: each new scene takes the shared container, still holding the
	// arrays of the read before, and must free them, not zero them over.
	const std::string p = Path("each.anm");
	ASSERT_TRUE(PyAnimWrite(R"({"K": 2000, "W": 1, "A": 0, "seed": 3})", p));
	// Half of 7 x 2,001 vectors is about 84,000 bytes. One read allocates 68 bytes for each of
	// 2,001 keys, about 136,000, so a single leaked read goes over the limit while small unrelated
	// allocations do not.
	constexpr size_t kOneRead = 7 * 2001 * sizeof(CVector) / 2; // well under one read's arrays
	size_t held[2] = {};
	for (int read = 0; read < 11; read++) {
		s->Anim = nullptr; // as a new scene has it
		ASSERT_EQ(s->LoadAnim(p.c_str()), 1);
		ASSERT_EQ(s->Anim, &anim_container_by_default);
		ASSERT_EQ(s->Anim->keyCount, 2000);
		// Measured after the first read, so the one set of arrays that may stay alive is part of
		// both figures and only growth counts.
		if (read == 0) held[0] = HeldBytes();
	}
	held[1] = HeldBytes();
	EXPECT_LT(held[1], held[0] + kOneRead) << "ten reads left " << held[1] - held[0] << " bytes more";
	s->Anim = nullptr;
}

TEST_F(SceneFile, CopyAnimAndTheKeepSwitch) {
	const std::string p = Path("keep.anm");
	ASSERT_TRUE(PyAnimWrite(R"({"K": 2, "W": 1, "A": 1, "seed": 9})", p));
	anim_class* own = new anim_class;
	own->Clear();
	own->active = 1;
	own->keyCount = 0;
	ASSERT_TRUE(own->Allocate(1, 0));
	own->keyEye[0].Init(8, 8, 8);
	CVector* keys = own->keyEye;
	s->Anim = own;
	// With the switch on, a load succeeds but leaves the scene's own container as it was. The test
	// keeps the array's address as well as a value, to show it was neither replaced nor refilled.
	s->KeepAnimation = 1;
	ASSERT_EQ(s->LoadAnim(p.c_str()), 1);
	EXPECT_EQ(s->Anim, own) << "the scene keeps its own container";
	EXPECT_EQ(own->keyEye, keys);
	EXPECT_EQ(own->keyEye[0].x, 8.0f);
	EXPECT_EQ(own->keyCount, 0);
	EXPECT_EQ(anim_container_by_default.keyEye, nullptr) << "what was read is dropped";
	s->KeepAnimation = 0;
	anim_class* copy = new anim_class;
	copy->Clear();
	own->spare = 3;
	// Copies the pointers and not the keys, so two containers refer to the same arrays. Only one
	// of them may be emptied: here the copy is just deleted and own frees the arrays once.
	copyAnim(copy, own);
	EXPECT_EQ(copy->keyEye, own->keyEye) << "the key arrays are shared";
	EXPECT_EQ(copy->worldKeyA[0], own->worldKeyA[0]);
	EXPECT_EQ(copy->spare, 3);
	EXPECT_EQ(copy->keyCount, own->keyCount);
	delete copy; // shares, so frees nothing
	own->Empty();
	delete own;
	s->Anim = nullptr;
}

TEST_F(SceneFile, HostileAnimationFiles) {
	const std::string p = Path("src.anm");
	ASSERT_TRUE(PyAnimWrite(R"({"K": 1, "W": 1, "A": 1})", p));
	const Bytes whole = ReadAll(p);
	ASSERT_EQ(s->LoadAnim(p.c_str()), 1);
	CVector* keys = s->Anim->keyEye;
	const float x = s->Anim->keyEye[1].x;
	// The old animation must survive a failed load whole. The address shows that the arrays were
	// not exchanged, and the value that they were not partly overwritten.
	auto unchanged = [&](const char* what, size_t at) {
		EXPECT_EQ(s->Anim->keyEye, keys) << what << at;
		EXPECT_EQ(s->Anim->keyEye[1].x, x) << what << at;
		EXPECT_EQ(s->Anim->keyCount, 1) << what << at;
	};
	// Steps through every fourth length of the file. The image is complete in memory and only the
	// stated length is short, so a read beyond the limit would find valid data and wrongly
	// succeed.
	for (size_t cut = 0; cut < whole.size(); cut += 4) {
		SetZEBTemporaryFile(reinterpret_cast<char*>(const_cast<unsigned char*>(whole.data())),
		                    static_cast<unsigned>(cut));
		ASSERT_EQ(s->LoadAnim("memory"), 0) << cut;
		ASSERT_EQ(MyFILEBuffer, nullptr);
		unchanged("cut at ", cut);
	}
	struct Case {
		const char* what;
		size_t at;
		int32_t value;
	} cases[] = {{"W = 8,193", 8220, 8193}, {"A = -1", 8224, -1}, {"N = -2", 16, -2}, {"N = 2^31 - 1", 16, 0x7FFFFFFF}};
	for (const Case& c : cases) {
		Bytes b = whole;
		std::memcpy(b.data() + c.at, &c.value, 4);
		const std::string q = Path("hostile.anm");
		WriteAll(q, b);
		EXPECT_EQ(s->LoadAnim(q.c_str()), 0) << c.what;
		unchanged(c.what, 0);
	}
	EXPECT_EQ(s->LoadAnim(Path("missing.anm").c_str()), 0);
	unchanged("missing", 0);
}

TEST_F(SceneFile, DetectFacesTextureAnimated) {
	s->Textures[3].used = 1;
	s->Textures[3].kind = 1;
	s->Textures[4].used = 1;
	s->Textures[4].kind = 2;
	s->Textures[5].used = 1;
	s->Textures[5].kind = 1;
	// Each row lists faces as texture and tag2. The answer is the texture of a face whose slot is
	// in use with kind 1 and whose tag2 is 0, or -1 if there is none. In the third row texture 3
	// is ruled out by its tag and 5 is found.
	struct Row {
		std::vector<std::pair<int, int>> faces; // nT, tag2
		int expected;
	} rows[] = {{{{3, 0}}, 3},          {{{3, 1}}, -1}, {{{3, 1}, {5, 0}}, 5},
	            {{{4, 0}, {4, 0}}, -1}, {{}, -1},       {{{9, 0}, {3, 2}}, -1}};
	for (const Row& r : rows) {
		CObject3D o;
		o.Init(3, static_cast<int>(r.faces.size()));
		for (size_t i = 0; i < r.faces.size(); i++) {
			o.Faces[i].nT = static_cast<short>(r.faces[i].first);
			o.Faces[i].tag2 = static_cast<short>(r.faces[i].second);
		}
		EXPECT_EQ(s->DetectFacesTextureAnimated(&o), r.expected);
		o.Free();
	}
	EXPECT_EQ(s->DetectFacesTextureAnimated(nullptr), -1);
	// Slots marked used without an image are cleared before the fixture takes the scene down.
	s->Textures[3].used = s->Textures[4].used = s->Textures[5].used = 0;
}

// [SECTION] Files kept inside the scene

std::vector<std::string> KeptNames(ZEB& z) {
	std::vector<std::string> names;
	for (CElement<ZEBFile>* e = z.InsideFiles.First; e; e = e->next) names.emplace_back(e->value.name);
	return names;
}

TEST_F(SceneFile, KeptFilesByBaseName) {
	ASSERT_NE(s->SavingInsideFile("data/shaders/water.txt", "wave", 4), nullptr);
	EXPECT_EQ(s->IsInsideFile("water.txt"), 1);
	// The kept entries are matched by base name, while the name asked for is taken as it stands. A
	// request that still has its folders can therefore not match.
	EXPECT_EQ(s->IsInsideFile("data/shaders/water.txt"), 0) << "a name with folders never matches";
	struct Base {
		const char* name;
		const char* base;
	} bases[] = {{"/a", "/a"}, {"x/a", "a"}, {"x\\a", "a"}, {"a", "a"}, {"x/y\\z", "z"}, {"dir/", ""}};
	for (const Base& b : bases) EXPECT_STREQ(ZEBBaseName(b.name), b.base) << b.name;
	ASSERT_NE(s->SavingInsideFile("first", "1", 1), nullptr);
	ASSERT_NE(s->SavingInsideFile("other/water.txt", "x", 1), nullptr) << "a name with a folder replaces nothing";
	EXPECT_EQ(s->InsideFiles.Length(), 3);
	// A plain name replaces the entry with the same stored name by removing the old one and adding
	// the new one at the end. The order checked below has water.txt last, and the length stays 3.
	ZEBFile* again = s->SavingInsideFile("water.txt", "new!!", 5);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(s->InsideFiles.Length(), 3) << "the kept base name is replaced";
	EXPECT_EQ(KeptNames(*s), (std::vector<std::string>{"first", "other/water.txt", "water.txt"}));
	EXPECT_EQ(s->InsideFiles.Last->value.size, 5);
	EXPECT_EQ(std::string(reinterpret_cast<char*>(s->LoadingInsideFile("first")->data), 1), "1");
	EXPECT_EQ(s->DeleteInsideFile("unknown"), 0);
	EXPECT_EQ(s->InsideFiles.Length(), 3);
	// The first length that is refused: with its terminating NUL the name would need 1,025
	// characters. A negative size is turned down as well, and neither attempt touches the list.
	EXPECT_EQ(s->SavingInsideFile(std::string(1024, 'n').c_str(), "x", 1), nullptr) << "1,024 characters";
	EXPECT_EQ(s->SavingInsideFile("neg", "x", -1), nullptr);
	EXPECT_EQ(s->InsideFiles.Length(), 3);
	// DeleteAndGetNext on the middle, the head and the tail, down to an empty list
	s->LoadingInsideFile("water.txt"); // the first match: other/water.txt, in the middle
	// Removes the element that the last lookup made current and moves on to the one after it. The
	// calls depend on that hidden position, so a lookup or GetFirst has to come before each fresh
	// start.
	ZEBFile* next = s->InsideFiles.DeleteAndGetNext();
	ASSERT_NE(next, nullptr);
	EXPECT_STREQ(next->name, "water.txt");
	EXPECT_EQ(s->InsideFiles.Length(), 2);
	s->InsideFiles.GetFirst();
	next = s->InsideFiles.DeleteAndGetNext();
	EXPECT_EQ(s->InsideFiles.First, s->InsideFiles.Last);
	EXPECT_EQ(s->InsideFiles.First->prev, nullptr);
	EXPECT_EQ(next, &s->InsideFiles.First->value);
	EXPECT_EQ(s->InsideFiles.DeleteAndGetNext(), nullptr) << "the tail: nothing follows";
	EXPECT_EQ(s->InsideFiles.Length(), 0);
	EXPECT_EQ(s->InsideFiles.First, nullptr);
	EXPECT_EQ(s->InsideFiles.Last, nullptr);
	// On an empty list the call returns null and changes nothing, so a loop may run until it gets
	// null.
	EXPECT_EQ(s->InsideFiles.DeleteAndGetNext(), nullptr);
}

TEST_F(SceneFile, Fgetstrz) {
	char bytes[] = {'a', 'b', 'c', 0, 'd'};
	SetZEBTemporaryFile(bytes, sizeof(bytes));
	// A null file pointer makes it read from the memory image, leaving the cursor behind the NUL
	// so that the next read starts on the following data. The text is allocated with new[] and
	// belongs to the caller.
	char* t = fgetstrz(nullptr);
	EXPECT_STREQ(t, "abc");
	EXPECT_EQ(MyFILEBuffer, bytes + 4) << "the cursor on d";
	delete[] t;
	std::vector<char> long_(5000, 'q');
	SetZEBTemporaryFile(long_.data(), static_cast<unsigned>(long_.size()));
	t = fgetstrz(nullptr);
	// A text without a NUL stops at 4,094 characters even though 5,000 bytes are there, so damaged
	// data cannot make the result grow without limit.
	EXPECT_EQ(std::strlen(t), 4094u);
	delete[] t;
	SetZEBTemporaryFile(nullptr, 0);
	const std::string p = Path("strz.bin");
	WriteAll(p, Bytes{'x', 'y', 0, 'z'});
	FILE* f = std::fopen(p.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	t = fgetstrz(f);
	EXPECT_STREQ(t, "xy");
	delete[] t;
	t = fgetstrz(f);
	EXPECT_STREQ(t, "z") << "the end of the file ends the text";
	delete[] t;
	std::fclose(f);
	EXPECT_EQ(ZEBfexist(p.c_str()), 1);
	EXPECT_EQ(ZEBfexist(Path("none").c_str()), 0);
	ZEBFile rec;
	rec.data = new unsigned char[2]{7, 8};
	rec.size = 2;
	EXPECT_EQ(rec.loadfromdisk(Path("missing").c_str()), 0);
	EXPECT_EQ(rec.size, 2) << "a path that does not open keeps the data";
	EXPECT_EQ(rec.data[1], 8);
	EXPECT_EQ(rec.loadfromdisk(p.c_str()), 1);
	EXPECT_EQ(rec.size, 4);
}

TEST_F(SceneFile, GetAllScriptInsideFiles) {
	const std::string folder = ::testing::TempDir() + "kept_" + std::to_string(getpid()) + "/";
	ASSERT_EQ(system(("mkdir -p '" + folder + "sub'").c_str()), 0);
	WriteAll(folder + "one.txt", Bytes{'1'});
	WriteAll(folder + "sub/two.txt", Bytes{'2', '2'});
	// The folder for names found in scripts is a global buffer that is put in front of them as it
	// stands, so it must end with a slash. It is emptied again below for the tests that follow.
	std::snprintf(directory_getall, sizeof(directory_getall), "%s", folder.c_str());
	// Names are taken from between double quotes. A repeated name is kept once, and a file that
	// does not exist is passed over. A path starting with a slash or containing two dots adds
	// nothing, even where it leads to a file that is there, and neither does a quote left open.
	s->GetAllScriptInsideFiles(R"(run "one.txt" then "sub/two.txt", "one.txt" again, "missing.txt", )"
	                           R"("/etc/hostname" "../x" "sub/../one.txt" and "unclosed)");
	EXPECT_EQ(KeptNames(*s), (std::vector<std::string>{"one.txt", "sub/two.txt"}));
	EXPECT_EQ(s->LoadingInsideFile("two.txt")->size, 2);
	s->GetAllScriptInsideFiles(("\"" + std::string(1100, 'n') + "\"").c_str());
	EXPECT_EQ(s->InsideFiles.Length(), 2) << "a name of 1,024 characters or more is skipped";
	directory_getall[0] = 0;
	EXPECT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
}

TEST_F(SceneFile, InsideFilesInTheSceneFile) {
	std::string intro(120, 'i');
	ASSERT_NE(s->SavingInsideFile("scripts/intro.txt", intro.data(), 120), nullptr);
	ASSERT_NE(s->SavingInsideFile("logo.png", "", 0), nullptr);
	ASSERT_NE(s->SavingInsideFile("/rooted", "r", 1), nullptr);
	Fields f = SaveParse(0, "inside.zeb");
	EXPECT_EQ(f["header.insideFilesForm"], "2");
	EXPECT_EQ(f["inside.count"], "3");
	EXPECT_EQ(f["inside.0.tag"], "666");
	// The length covers a 4-byte size, the name with its NUL and the data: 4 + 10 + 120 = 134. The
	// empty logo.png gives 4 + 9 + 0 = 13.
	EXPECT_EQ(f["inside.0.length"], "134");
	EXPECT_EQ(f["inside.0.name"], "intro.txt");
	EXPECT_EQ(f["inside.0.hex"].size(), 240u);
	EXPECT_EQ(f["inside.1.length"], "13");
	EXPECT_EQ(f["inside.1.size"], "0");
	EXPECT_EQ(f["inside.2.name"], "/rooted") << "a name whose only '/' comes first is stored whole";
	const std::string saved = files.back();
	// The list is emptied before the load, so the names found afterwards can only come from the
	// file, and they come without the folder they were first given with.
	s->DeleteAllInsideFiles();
	ASSERT_EQ(s->Load(saved.c_str()), 0u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	EXPECT_EQ(KeptNames(*s), (std::vector<std::string>{"intro.txt", "logo.png", "/rooted"}));
	ASSERT_EQ(s->LoadingInsideFile("intro.txt")->size, 120);
	EXPECT_EQ(std::memcmp(s->LoadingInsideFile("intro.txt")->data, intro.data(), 120), 0);
	// form 1 with tag 0 reads the same files
	ASSERT_EQ(PyLoad(R"({"inside": {"form": 1, "tag": 0, "files": [{"name": "a.txt", "hex": "616263"},
		{"name": "b", "size": 0}]}})",
	                 0, "inside1.zeb"),
	          0u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	EXPECT_EQ(KeptNames(*s), (std::vector<std::string>{"a.txt", "b"}));
	// load flag 0x8000 reads none and keeps the dynamic-lighting settings
	s->dynamicLightingSwitch = 1;
	s->dynamicLightingMode = 7;
	ASSERT_EQ(s->Load(saved.c_str(), 0x8000), 1u);
	EXPECT_EQ(s->InsideFiles.Length(), 0);
	EXPECT_EQ(s->dynamicLightingSwitch, 1);
	EXPECT_EQ(s->dynamicLightingMode, 7);
	// hostile lists: a name of 1,500 characters, a length past the end
	EXPECT_EQ(PyLoad(R"({"inside": {"files": [{"name": ")" + std::string(1500, 'n') + R"("}]}})", 0, "ilong.zeb"), 0u);
	EXPECT_NE(s->LoadFailure, nullptr);
	const std::string p = Path("icut.zeb");
	ASSERT_TRUE(PyWrite(R"({"inside": {"files": [{"name": "a", "size": 10}]}})", p));
	Bytes b = ReadAll(p);
	b[360 + 4] = 0x7F;
	WriteAll(p, b);
	EXPECT_EQ(s->Load(p.c_str()), 0u);
	EXPECT_NE(s->LoadFailure, nullptr);
	EXPECT_EQ(s->InsideFiles.Length(), 0);
}

// [SECTION] Skeletons, node sets, morph keys and skinning

const char* kOneWorld = R"("worlds": {"version": 3, "objects": [{"name": "w",
	"vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 0, 0], [0, 1, 0, 0, 0]], "faces": [[0, 1, 2, 0, 0, 0, 0]]}]})";

TEST_F(SceneFile, SkeletonSectionVersions) {
	for (int v = 1; v <= 9; v++) {
		const std::string json = R"({"header": {"recordStorage": 2}, )" + std::string(kOneWorld) +
		                         R"(, "skeletons": {"version": )" + std::to_string(v) +
		                         R"(, "entries": [{"index": 0, "factor": 40, "texture": 9, "nodes": 3}]}})";
		ASSERT_EQ(PyLoad(json, 0x8000, "skel.zeb"), 1u) << v;
		ASSERT_EQ(s->LoadFailure, nullptr) << v << " " << s->LoadFailure;
		ASSERT_NE(s->Trees[0], nullptr) << v;
		EXPECT_EQ(s->Trees[0]->Count(), 3) << v;
		// The factor and the texture are stored from version 6 on. Older files give 0 for both,
		// and the three nodes have to load in all nine versions.
		EXPECT_EQ(s->WorldObjects[0]->skeletonFactor, v >= 6 ? 40 : 0) << v;
		EXPECT_EQ(s->WorldObjects[0]->boneTextureSlot, v >= 6 ? 9 : 0) << v;
	}
	// the saved skeleton reloads with the same nodes, pivots and children
	ASSERT_EQ(PyLoad(R"({"header": {"recordStorage": 2}, "settings": {"version": 4}, )" + std::string(kOneWorld) +
	                     R"(, "skeletons": {"version": 9, "entries": [{"index": 0, "factor": 3, "nodes": 5}]}})",
	                 0, "skel9.zeb"),
	          0u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	Fields f = SaveParse(0, "skel_saved.zeb");
	EXPECT_EQ(f["header.skeletonsVersion"], "9");
	EXPECT_EQ(f["skeletons.count"], "1");
	EXPECT_EQ(f["skeletons.0.nodes"], "5");
	EXPECT_EQ(f["skeletons.0.factor"], "3");
	EXPECT_EQ(s->SaveError, 0) << "every skeleton was stored";
	ScenePtr t{NewScene()};
	ASSERT_EQ(t->Load(files.back().c_str(), 0x8000), 1u);
	ASSERT_EQ(t->LoadFailure, nullptr) << t->LoadFailure;
	ASSERT_NE(t->Trees[0], nullptr);
	ASSERT_EQ(t->Trees[0]->Count(), 5);
	for (int k = 0; k < 5; k++) {
		const CNode* a = s->Trees[0]->Node(k);
		const CNode* b = t->Trees[0]->Node(k);
		ASSERT_TRUE(a && b);
		EXPECT_EQ(a->pivot.x, b->pivot.x) << k;
		EXPECT_EQ(a->nbChildren, b->nbChildren) << k;
	}
	t->Clean();
	// a skeleton the chunk cannot hold is left out; the section still holds -1
	CTree* big = s->Trees[0];
	CNode* tail = big->root;
	for (int k = 0; k < 200 && big->Count() < 193; k++) { // a chain below the root
		// Each new node hangs below the previous one, giving a chain and not one parent with a
		// great many children. The ids go on from 5, after the five nodes loaded before. The limit
		// of 200 only keeps the loop from running on if adding fails to raise the count.
		CNode* n = new CNode(tail, 5 + k);
		ASSERT_TRUE(tail->Add(n));
		tail = n;
	}
	ASSERT_EQ(big->Count(), 193);
	f = SaveParse(0, "skel_big.zeb");
	EXPECT_EQ(f["header.skeletonsVersion"], "9");
	EXPECT_EQ(f["skeletons.count"], "0") << "193 nodes: left out, the section holds -1";
	// SaveParse also expected the save itself to succeed, so leaving out a skeleton is a note
	// beside a valid file and not a failed save.
	EXPECT_EQ(s->SaveError, 1) << "a skeleton left out of the file is reported";
}

// A scene deleted without Clean frees what it loaded: the world meshes, their precalc companions, the added
// meshes and the skeletons.
TEST_F(SceneFile, DeletedSceneFreesItsMeshes) {
	const std::string p = Path("deleted.zeb");
	ASSERT_TRUE(PyWrite(R"({"header": {"recordStorage": 2}, "settings": {"version": 4}, )" + std::string(kOneWorld) +
	                        R"(, "skeletons": {"version": 9, "entries": [{"index": 0, "nodes": 4}]},
		"precalc": {"objects": [{"vertices": [[0, 0, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0, 0], [0, 1, 0, 0, 0, 0, 0]],
		                         "faces": [[0, 1, 2, 0, 0, 0, 0, 1, 1]]}]}})",
	                    p));
	// A plain pointer and not a ScenePtr, because the test decides when the scene is deleted and
	// does so without cleaning it first.
	ZEB* t = NewScene();
	ASSERT_EQ(t->Load(p.c_str(), 0x8000), 1u);
	ASSERT_EQ(t->LoadFailure, nullptr) << t->LoadFailure;
	ASSERT_NE(t->WorldObjects[0], nullptr);
	ASSERT_NE(t->WorldCompanion[0][0], nullptr);
	ASSERT_NE(t->Trees[0], nullptr);
	DeleteScene(t);
#if defined(__SANITIZE_ADDRESS__)
	// Checks for leaks in the middle of the run and lets the test go on. In builds without the
	// sanitizer the test still shows that the deletion goes through with every kind of object
	// present.
	EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak report is above";
#endif
}

TEST_F(SceneFile, NodeSets) {
	ASSERT_EQ(
	    PyLoad(
	        R"({"header": {"recordStorage": 2}, "settings": {"version": 4}, )" + std::string(kOneWorld) +
	            R"(, "nodesets": [{"index": 0, "count": 196611, "nodes": [{"pivot": [1, 2, 3], "children": [1, 1, 2]},
			{"pivot": [4, 5, 6]}, {"pivot": [7, 8, 9], "children": [1]}]}]})",
	        0, "nodes.zeb"),
	    0u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	// 196,611 is 3 x 65,536 + 3, so the low 16 bits hold the 3 nodes that the file really stores.
	ASSERT_EQ(s->nNodes[0], 3) << "the count's high 16 bits are ignored";
	EXPECT_EQ(s->NodeArrays[0][0]->nbChildren, 2) << "a child listed twice is linked once";
	EXPECT_EQ(s->NodeArrays[0][0]->children[0], s->NodeArrays[0][1]);
	EXPECT_EQ(s->NodeArrays[0][2]->pivot.z, 9.0f);
	Fields f = SaveParse(0, "nodes_saved.zeb");
	EXPECT_EQ(f["header.nodeSetsPresent"], "1");
	// The child that was listed twice is written once, so a saved file is the tidied form of what
	// was loaded.
	EXPECT_EQ(f["nodesets.0.nodes"], "1.0,2.0,3.0:1,2;4.0,5.0,6.0:;7.0,8.0,9.0:1");
	EXPECT_EQ(f["header.skinningVersion"], "2") << "an object with a node set is skinned";
	s->nNodes[0] = 0;
	f = SaveParse(0, "nodes_none.zeb");
	EXPECT_EQ(f["header.nodeSetsPresent"], "0") << "an empty node set writes no entry";
}

TEST_F(SceneFile, MorphKeysAndSkinning) {
	for (int version : {3, 2}) {
		const std::string json =
		    R"({"header": {"recordStorage": 2}, "settings": {"version": 4}, "worlds": {"version": )" +
		    std::to_string(version) +
		    R"(, "objects": [{"name": "w", "vertices": [[0, 0, 0, 0, 0], [1, 0, 0, 0, 0], [0, 1, 0, 0, 0]],
				"faces": [[0, 1, 2, 0, 0, 0, 0]]}]},
			"nodesets": [{"index": 0, "nodes": [{}]}],
			"morphs": [{"index": 0, "keys": [[[0, 0, 0], [2, 0, 0], [0, 2, 0]], [[0, 0, 0], [0, 0, 3], [0, 3, 0]],
				[[0, 0, 0], [1, 1, 0], [0, 0, 1]]]}],
			"skinning": {"version": 2, "entries": [{"index": 0, "bones": [[300, 1, 2, 3], [0, 0, 0, 0], [4, 5, 6, 7]],
				"weights": [[0.5, 0.25, 0.125, 0.1], [1, 0, 0, 0], [0.1, 0.2, 0.3, 0.4]]}]}})";
		ASSERT_EQ(PyLoad(json, 0x8000, "morph.zeb"), 1u);
		ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
		const CObject3D& o = *s->WorldObjects[0];
		ASSERT_EQ(o.nKeys, 3);
		// The stored base mesh has 1 here and key 0 has 2, which tells the two apart.
		EXPECT_EQ(o.Vertices[1].Stok.x, 2.0f) << "the object rests on key 0";
		// each key's normals: those of its own positions (key 1 lies in the x = 0 plane)
		EXPECT_NEAR(std::fabs(o.Keys[1][0].Norm.x), 1.0f, 1e-5f);
		EXPECT_NEAR(std::fabs(o.Keys[0][0].Norm.z), 1.0f, 1e-5f);
		EXPECT_EQ(o.Vertices[0].Index[0], 44) << "the low 8 bits of 300";
		EXPECT_EQ(o.Vertices[2].Index[3], 7);
		// 0.1 has no exact binary form, so matching its bits shows that the weight was copied and
		// not computed or normalised again on the way.
		const float w = 0.1f;
		EXPECT_EQ(std::memcmp(&o.Vertices[0].Weight[3], &w, 4), 0) << "weights bit for bit";
		Fields f = SaveParse(version == 2 ? 0x100 : 0, "morph_saved.zeb");
		EXPECT_EQ(f["morphs.framing"], version == 2 ? "block" : "direct");
		EXPECT_EQ(f["morphs.0.keys"], "3");
		if (version == 2) {
			EXPECT_EQ(f["morphs.blockEnd"], "True") << "the single block ends with -1";
		}
		EXPECT_EQ(f["skinning.0.vertices"].substr(0, 11), "44,1,2,3:00");
		EXPECT_EQ(f["morphs.0.positions"].substr(0, 23), "0.0,0.0,0.0;2.0,0.0,0.0");
	}
	// S = 1: indices stored four times larger
	ASSERT_EQ(
	    PyLoad(
	        R"({"header": {"recordStorage": 2}, )" + std::string(kOneWorld) +
	            R"(, "skinning": {"version": 1, "entries": [{"index": 0, "bones": [[12, 300, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]],
			"weights": [[1, 0, 0, 0], [1, 0, 0, 0], [1, 0, 0, 0]]}]}})",
	        0x8000, "skin1.zeb"),
	    1u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	// Version 1 indices are divided by 4 when loaded: 12 gives 3. The second one is cut to a byte
	// before that, 300 - 256 = 44, and then gives 11; dividing first would have given 75.
	EXPECT_EQ(s->WorldObjects[0]->Vertices[0].Index[0], 3);
	EXPECT_EQ(s->WorldObjects[0]->Vertices[0].Index[1], 11);
	// W = 2 without world objects: the morph block is consumed
	ASSERT_EQ(PyLoad(R"({"header": {"recordStorage": 2}, "worlds": {"version": 2, "objects": []},
		"morphs": [{"index": 3, "keys": [[[0, 0, 0]]]}], "modes": {"version": 1}})",
	                 0, "morph_none.zeb"),
	          0u);
	// With world version 2 the keys are in one block that has to be read past although no object
	// can take them, or the mode table after it would be read from the wrong place.
	EXPECT_EQ(s->LoadFailure, nullptr);
}

TEST_F(SceneFile, HostileSkeletonAndKeyRecords) {
	std::string manyKeys = R"([)";
	for (int k = 0; k < 5000; k++) manyKeys += std::string(k ? "," : "") + "[]";
	manyKeys += "]";
	const struct Case {
		const char* what;
		std::string sections;
	} cases[] = {
	    {"Q = 300", R"("nodesets": [{"index": 0, "count": 300, "nodes": []}])"},
	    {"child id 999", R"("nodesets": [{"index": 0, "nodes": [{"children": [999]}]}])"},
	    {"object index 9,000", R"("nodesets": [{"index": 9000, "nodes": [{}]}])"},
	    {"skeleton of object 5", R"("skeletons": {"version": 9, "entries": [{"index": 5, "nodes": 1}]})"},
	    {"5,000 morph keys", R"("morphs": [{"index": 0, "n": 3, "count": 5000, "keys": []}])"},
	    {"0 morph keys", R"("morphs": [{"index": 0, "n": 3, "count": 0, "keys": []}])"},
	    {"morph index 7", R"("morphs": [{"index": 7, "keys": [[[0, 0, 0]]]}])"},
	    {"skinning cut short",
	     R"("skinning": {"entries": [{"index": 0, "bones": [[1, 2, 3, 4]], "weights": [[1, 0, 0, 0]]}]})"},
	};
	for (const Case& c : cases) {
		// Each file holds one world object with three vertices, so index 0 is valid and any other
		// is not, and the skinning case fails because it stores data for one vertex where three
		// are due.
		const std::string json =
		    R"({"header": {"recordStorage": 2}, )" + std::string(kOneWorld) + ", " + c.sections + "}";
		EXPECT_EQ(PyLoad(json, 0, "hostile_skel.zeb"), 0u) << c.what;
		EXPECT_NE(s->LoadFailure, nullptr) << c.what;
		EXPECT_EQ(s->nWorldObjects, 0) << c.what;
	}
}

TEST_F(SceneFile, ExtraDataBlock) {
	std::string hex;
	Bytes expected;
	for (int i = 0; i < 1000; i++) {
		// The pattern shifts every 50 bytes, so it is regular enough for the packing to find
		// repeats but does not simply cycle, and a copy from a wrong distance would show.
		const unsigned char b = static_cast<unsigned char>(i * 7 + (i / 50) * 3);
		expected.push_back(b);
		char two[3];
		std::snprintf(two, sizeof(two), "%02x", b);
		hex += two;
	}
	ASSERT_EQ(PyLoad(R"({"extra": {"hex": ")" + hex + R"("}, "inside": {"files": [{"name": "after", "size": 3}]}})"),
	          0u);
	ASSERT_EQ(s->LoadFailure, nullptr) << s->LoadFailure;
	ASSERT_EQ(s->ExtraDataSize, 1000u);
	EXPECT_EQ(Bytes(s->ExtraData, s->ExtraData + 1000), expected);
	// The inside files come after the extra block in the file. Finding one shows that the block
	// was consumed to its exact end.
	EXPECT_EQ(s->IsInsideFile("after"), 1) << "the inside files after it still load";
	EXPECT_EQ(PyLoad(R"({"extra": {"hex": "0102", "U": 2000000000}})", 0, "xbig.zeb"), 0u) << "sizes that do not fit";
	EXPECT_NE(s->LoadFailure, nullptr);
	EXPECT_EQ(PyLoad(R"({"extra": {"hex": "0102", "L": 5000}})", 0, "xlong.zeb"), 0u) << "a length past the end";
	EXPECT_NE(s->LoadFailure, nullptr);
}

} // namespace

// Arrays scattered over the 8,192 slots (first and last of a run of 256, a lone one far out, the very last):
// releasing from any slot frees exactly those from it on and keeps the rest untouched; Clear leaves no field set.
TEST(AnimContainer, ReleaseFromASlotFreesExactlyThoseFromIt) {
	const int held[] = {0, 1, 255, 256, 511, 4000, 8190, 8191};
	struct Case {
		int world, added;
	};
	// Slot numbers to release from, for both kinds of tracks. They include values just before, on
	// and after the filled slots, a negative one that frees everything, and 8,192 and 9,000, which
	// lie past the end and free nothing.
	const Case cases[] = {{0, 0}, {1, 0}, {255, 256}, {256, 255}, {300, 4000}, {4001, 8191}, {8191, 8192}, {-5, 9000}};
	for (const Case& c : cases) {
		// On the heap because the container holds several arrays of 8,192 entries, too much to put
		// on the stack lightly.
		anim_class* a = new anim_class;
		a->Clear();
		for (int i : held) {
			a->worldKeyA[i] = new CVector[1];
			a->worldKeyB[i] = new CVector[1];
			a->worldKeyScalar[i] = new float[1];
			a->addedKeyA[i] = new CVector[1];
			a->addedKeyB[i] = new CVector[1];
			a->addedKeyRotation[i] = new CQuaternion[1];
			a->addedKeyScalar[i] = new float[1];
		}
		const std::unique_ptr<anim_class> kept(new anim_class(*a)); // the pointers as they were
		const anim_class& before = *kept;
		a->ReleaseSlotsFrom(c.world, c.added);
		// Only the first wrong slot is remembered, so a fault gives one message instead of
		// thousands.
		int wrong = -1; // the first slot whose tracks are not what the release should leave
		for (int i = 0; i < ANIM_SLOTS && wrong < 0; i++) {
			const bool world = i < c.world, added = i < c.added;
			const bool ok = a->worldKeyA[i] == (world ? before.worldKeyA[i] : nullptr) &&
			                a->worldKeyB[i] == (world ? before.worldKeyB[i] : nullptr) &&
			                a->worldKeyScalar[i] == (world ? before.worldKeyScalar[i] : nullptr) &&
			                a->addedKeyA[i] == (added ? before.addedKeyA[i] : nullptr) &&
			                a->addedKeyB[i] == (added ? before.addedKeyB[i] : nullptr) &&
			                a->addedKeyRotation[i] == (added ? before.addedKeyRotation[i] : nullptr) &&
			                a->addedKeyScalar[i] == (added ? before.addedKeyScalar[i] : nullptr);
			if (!ok) wrong = i;
		}
		EXPECT_EQ(wrong, -1) << "released from " << c.world << " / " << c.added;
		a->Empty();
		for (int i : held) ASSERT_EQ(a->worldKeyA[i], nullptr) << i;
		// Empty frees the arrays and leaves a container ready for use, in which info2 is 10 and
		// not 0. Clear, below, is the one that zeroes everything.
		EXPECT_EQ(a->info2, 10);
		// every byte of a cleared container is zero, whatever was set before
		a->info0 = a->keyCount = a->spare = 7;
		a->baseEye.Init(1, 2, 3);
		a->addedBaseB[8191].Init(4, 5, 6);
		a->slotFlags[8191] = 9;
		// Clear only zeroes and frees nothing, so it has to come after Empty when arrays are held.
		// The comparison covers the whole object at once, gaps between members included.
		a->Clear();
		const std::vector<unsigned char> zero(sizeof(anim_class), 0);
		EXPECT_EQ(std::memcmp(a, zero.data(), sizeof(anim_class)), 0);
		delete a;
	}
}
