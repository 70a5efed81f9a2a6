// What the scene-file code keeps in the scene object: the files kept inside a scene file, the file header record
// and the animation keys. The reader and the writer fill them in; here they are only held and freed.
#pragma once

#include <cstdint>

// One file kept inside the scene file. The scene owns the data block (new[]).
struct ZEBFile {
	char name[1024] = {};
	unsigned char* data = nullptr;
	int size = 0;
};

// The header record at the start of a scene file, kept whole in the scene between a load and a save.
struct ZEBHeader {
	unsigned char bytes[360] = {};
};
static_assert(sizeof(ZEBHeader) == 360, "the header is stored as it is held");

// The scene's key-frame animation; built by the animation-file code.
class anim_class;
