// Sphere tree of a rigid body: leaves inside the body's volume grouped bottom-up into enclosing spheres, the root
// last. The physics engine builds, loads, saves and walks it; the mesh's physical record creates empty ones and
// frees them. The count and the node array stay first: the record frees through them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Vector.h"

// One sphere. Its memory layout is the 56-byte node record of the "BALLSv1" file.
struct CSphereTreeNode {
	CVector centre;                    // in the body's coordinates
	float radius = 0.0f;
	int16_t child[3] = {-1, -1, -1};   // node indices, -1 none; always below the node's own index
	int8_t level = 0;                  // 0 waiting to be grouped; k grouped in pass k; -1 left out of the grouping
	unsigned char reserved[33] = {};   // zeros
};
static_assert(sizeof(CSphereTreeNode) == 56, "a sphere-tree node is the 56-byte record of its file");
static_assert(offsetof(CSphereTreeNode, child) == 16 && offsetof(CSphereTreeNode, level) == 22);

// Capacity of a built tree and the largest count a file may hold.
constexpr int SPHERE_TREE_MAX_NODES = 15000;

class CSphereTree {
public:
	int count = 0;
	CSphereTreeNode* nodes = nullptr; // allocated with malloc: the body record frees it with free
	int levels = 0;                   // the root's level as the grouping reported it; not restored by Load
	int capacity = 0;                 // nodes the array has room for; the grouping grows it when full

	// Empties the tree: count 0, array freed, pointer null. The tree object itself stays.
	void Free();
	// Writes the tree as a "BALLSv1" file, little-endian, field by field. 0 on success; non-zero when the file
	// cannot be created or a write or the close fails.
	int Save(const char* path) const;
	// Reads a "BALLSv1" file and scales every centre and radius. The file is checked before anything is taken:
	// the magic and its zero byte, 0 <= count <= 15,000, a length of exactly 16 + 56 count bytes, every child -1 or
	// below its own node's index, every level -1 or more. On any failure false, and the tree is as it was; on
	// success the old array is released. levels keeps its value.
	bool Load(const char* path, float scale);
	bool Load(const unsigned char* data, size_t size, float scale);
	// One grouping pass over the nodes first to count - 1, recursing into the next pass; the root's level.
	int Recurs(int first, int depth);
	// The root: the last node, or null in an empty tree.
	CSphereTreeNode* Root() const { return count > 0 ? &nodes[count - 1] : nullptr; }
};
