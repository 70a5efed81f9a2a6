// The skeleton chunk readers on arbitrary bytes: the first byte picks the version, the rest is the chunk, read
// through the in-memory file by Load and as a memory image by Read. A chunk either fails with the tree empty and
// its failure flag set, or gives a tree whose walks, palette and image round trip hold.
#include <cstdint>
#include <cstring>
#include <vector>

#include "scene/Skeleton.h"
#include "storage/MyFile.h"

namespace {
const int Versions[] = {0, 7, 1001, 1002, 1003, 1004, 1005, 1006};

void Check(CTree& t, bool ok) {
	if (!ok && (t.root || t.palette || t.failed != 1)) __builtin_trap();
	if (t.failed) return;
	t.MatrixPalette();
	t.InterpolateKeys(0, 1, 0.5f);
	if (t.ValidZeb()) {
		const int n = t.Count();
		std::vector<char> image(static_cast<size_t>(TREE_CHUNK_HEADER + 6144 + TREE_CHUNK_PER_NODE * n));
		if (t.Store(image.data()) != static_cast<int>(image.size())) __builtin_trap();
		CTree back;
		back.Read(image.data(), static_cast<int>(image.size()));
		if (back.failed || back.Count() != n) __builtin_trap();
		back.Free();
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 1) return 0;
	const int version = Versions[data[0] % 8];
	std::vector<char> bytes(data + 1, data + size);
	{
		CTree t;
		SetZEBTemporaryFile(bytes.data(), static_cast<unsigned int>(bytes.size()));
		const bool ok = t.Load(nullptr, version) || t.failed == 0;
		Myfclose(nullptr);
		Check(t, ok);
		t.Free();
	}
	{
		CTree t;
		const bool ok = t.Read(bytes.data(), static_cast<int>(bytes.size())) || t.failed == 0;
		Check(t, ok);
		t.Free();
	}
	return 0;
}
