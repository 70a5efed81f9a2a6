// The ".pvs" and ".shd" readers on arbitrary bytes: the input is split at its first byte's fraction into the two
// files, which are read beside a scene name in a private folder. What is taken must agree with its file: the
// matrix is n x n for the stored n, the grid's cells fill the file's rest; anything else leaves the scene as it
// was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scene/ZEB.h"

namespace {
ZEB* scene = nullptr;
std::string dir;

void Write(const std::string& path, const uint8_t* data, size_t n) {
	FILE* f = std::fopen(path.c_str(), "wb");
	if (!f) __builtin_trap();
	if (n) std::fwrite(data, 1, n, f);
	std::fclose(f);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (!scene) {
		void* p = std::calloc(1, sizeof(ZEB));
		scene = new (p) ZEB;
		char tmpl[] = "/tmp/fuzz_visibility_XXXXXX";
		if (!mkdtemp(tmpl)) __builtin_trap();
		dir = tmpl;
		std::atexit([] {
			std::remove((dir + "/s.pvs").c_str());
			std::remove((dir + "/s.shd").c_str());
			rmdir(dir.c_str());
		});
	}
	if (size < 1) return 0;
	const size_t cut = 1 + (size - 1) * data[0] / 255;
	Write(dir + "/s.pvs", data + 1, cut - 1);
	Write(dir + "/s.shd", data + cut, size - cut);
	std::string name = dir + "/s.zeb";
	scene->nWorldObjects = 0;
	scene->FreePVS();
	scene->LoadPVS(name.data());
	const long pvs = static_cast<long>(cut - 1), shd = static_cast<long>(size - cut);
	if (scene->VisibilityMatrix && 4 + static_cast<long>(scene->nVisibility) * scene->nVisibility != pvs)
		__builtin_trap();
	if (scene->SunGrid) {
		const long cells = static_cast<long>(scene->SunGridN[0]) * scene->SunGridN[1] * scene->SunGridN[2];
		if (36 + cells != shd || !scene->VisibilityMatrix) __builtin_trap();
		CVector p{0.5f, 0.5f, 0.5f};
		(void)scene->ArrayBoxesLighted(p);
	}
	// what was read goes now, not at the next input's start
	scene->FreePVS();
	return 0;
}
