// The hierarchical links between objects: a parent and up to 32 children, each child with its offset. The
// scene keeps 256 records; the scene file stores and reads them, and the link operations of ZEB edit them.
#pragma once

#include <cstdint>

#include "base/Vector.h"

constexpr int MAX_LINKS = 256;
constexpr int MAX_LINK_CHILDREN = 32;

// One hierarchical link: a parent object and the children that follow it at fixed offsets. The file form
// reads 4n bytes from children onward, which may run on into offsets: the offsets are read after them.
struct ZEBLink {
	int16_t parent = 0;
	int16_t children[MAX_LINK_CHILDREN + 1] = {};
	CVector offsets[MAX_LINK_CHILDREN];
	int32_t flag = 0; // nonzero: world objects
	int16_t childCount = 0;
};
