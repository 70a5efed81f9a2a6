// CSphereTree: emptying, the "BALLSv1" file (written field by field, read only after the whole file has been
// checked) and the grouping passes that make enclosing spheres. No globals; the thread that owns the tree.
#include "physics/SphereTree.h"

#include <cmath>
#include <cstdio>
#include <cstdlib> // malloc and free: the body record frees the node array with free
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr char MAGIC[8] = {'B', 'A', 'L', 'L', 'S', 'v', '1', '\0'};
// The header holds the magic in bytes 0 to 7, the count in 8 to 11 and the levels in 12 to 15, so
// node i starts at 16 + 56 i and a file of three nodes is 184 bytes long.
constexpr size_t HEADER = 16;
constexpr size_t NODE = 56;

// Shifting instead of copying memory puts the lowest byte first on any host: 0x01020304 becomes 04
// 03 02 01.
void PutU32(unsigned char* p, uint32_t v) {
	for (int k = 0; k < 4; k++) p[k] = static_cast<unsigned char>(v >> (8 * k));
}
uint32_t GetU32(const unsigned char* p) {
	return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
	       static_cast<uint32_t>(p[3]) << 24;
}
void PutF(unsigned char* p, float f) {
	uint32_t v;
	std::memcpy(&v, &f, 4);
	PutU32(p, v);
}
float GetF(const unsigned char* p) {
	const uint32_t v = GetU32(p);
	float f;
	std::memcpy(&f, &v, 4);
	return f;
}
int16_t GetI16(const unsigned char* p) {
	// The bytes are joined unsigned and converted last, so FF FF gives 65535 and then -1, the mark
	// for no child.
	return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

} // namespace

void CSphereTree::Free() {
	count = 0;
	capacity = 0;
	std::free(nodes);
	nodes = nullptr;
}

// [SECTION] File

int CSphereTree::Save(const char* path) const {
	std::FILE* f = std::fopen(path, "wb");
	if (!f) return 1;
	// A negative count or a null array gives a valid file with a header and no nodes. The buffer
	// starts zeroed, which supplies bytes 23 to 55 of a node record, never written below.
	const int n = count > 0 && nodes ? count : 0;
	std::vector<unsigned char> bytes(HEADER + NODE * static_cast<size_t>(n), 0);
	std::memcpy(bytes.data(), MAGIC, 8);
	PutU32(&bytes[8], static_cast<uint32_t>(n));
	PutU32(&bytes[12], static_cast<uint32_t>(levels));
	for (int i = 0; i < n; i++) {
		unsigned char* p = &bytes[HEADER + NODE * static_cast<size_t>(i)];
		const CSphereTreeNode& s = nodes[i];
		PutF(p, s.centre.x);
		PutF(p + 4, s.centre.y);
		PutF(p + 8, s.centre.z);
		PutF(p + 12, s.radius);
		for (int k = 0; k < 3; k++) {
			const uint16_t c = static_cast<uint16_t>(s.child[k]);
			p[16 + 2 * k] = static_cast<unsigned char>(c);
			p[17 + 2 * k] = static_cast<unsigned char>(c >> 8);
		}
		p[22] = static_cast<unsigned char>(s.level);
	}
	const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	// The close runs even after a short write, and its result counts because buffered bytes may
	// reach the disk only here.
	const bool closed = std::fclose(f) == 0;
	return written && closed ? 0 : 1;
}

bool CSphereTree::Load(const unsigned char* data, size_t size, float scale) {
	if (!data || size < HEADER || std::memcmp(data, MAGIC, 8) != 0) return false;
	// A stored count of 2^31 or more turns negative here and is refused by the range test, before
	// the count is used in a size.
	const int32_t n = static_cast<int32_t>(GetU32(data + 8));
	if (n < 0 || n > SPHERE_TREE_MAX_NODES) return false;
	if (size != HEADER + NODE * static_cast<size_t>(n)) return false;
	for (int32_t i = 0; i < n; i++) {
		const unsigned char* p = data + HEADER + NODE * static_cast<size_t>(i);
		for (int k = 0; k < 3; k++) {
			const int16_t c = GetI16(p + 16 + 2 * k);
			// Children below their parent rule out cycles: node 5 may name 0 to 4 and node 0
			// nothing, so a walk down the tree must end.
			if (c != -1 && (c < 0 || c >= i)) return false;
		}
		if (static_cast<int8_t>(p[22]) < -1) return false;
	}
	CSphereTreeNode* fresh = nullptr;
	// With a count of zero the pointer stays null, and the load still succeeds, leaving an empty
	// tree.
	if (n > 0) {
		fresh = static_cast<CSphereTreeNode*>(std::malloc(sizeof(CSphereTreeNode) * static_cast<size_t>(n)));
		if (!fresh) return false;
	}
	for (int32_t i = 0; i < n; i++) {
		const unsigned char* p = data + HEADER + NODE * static_cast<size_t>(i);
		CSphereTreeNode* s = new (&fresh[i]) CSphereTreeNode();
		s->centre.Init(GetF(p) * scale, GetF(p + 4) * scale, GetF(p + 8) * scale);
		s->radius = GetF(p + 12) * scale;
		for (int k = 0; k < 3; k++) s->child[k] = GetI16(p + 16 + 2 * k);
		s->level = static_cast<int8_t>(p[22]);
	}
	// No failure can return past this point, so the old array is given up only once its
	// replacement is complete.
	std::free(nodes);
	nodes = fresh;
	count = n;
	capacity = n;
	return true;
}

bool CSphereTree::Load(const char* path, float scale) {
	std::FILE* f = std::fopen(path, "rb");
	if (!f) return false;
	// One byte more than the largest valid file: a longer one is refused without reading it all.
	const size_t limit = HEADER + NODE * SPHERE_TREE_MAX_NODES + 1;
	std::vector<unsigned char> bytes(limit);
	const size_t got = std::fread(bytes.data(), 1, limit, f);
	const bool failed = std::ferror(f) != 0;
	std::fclose(f);
	if (failed) return false;
	// An oversized file arrives as 840,017 bytes, one more than 15,000 nodes need, so the exact
	// length test refuses it.
	return Load(bytes.data(), got, scale);
}

// [SECTION] Grouping

namespace {

float Distance(const CVector& a, const CVector& b) {
	return (a - b).Norme();
}

// The sphere enclosing (cl, rl) and (cp, rp), centred on their line.
void Merge(const CSphereTreeNode& l, const CSphereTreeNode& p, CVector* centre, float* radius) {
	// The centre is the middle of the span covered by both spheres. With radius 1 at x = 0 and
	// radius 3 at x = 10 the span is -1 to 13, the centre 6 and the radius 7 from either side.
	// When one sphere lies inside the other the two reaches differ, hence the larger is taken
	// below.
	CVector u = p.centre - l.centre;
	u.Normalise();
	*centre = (l.centre + p.centre + u * (p.radius - l.radius)) * 0.5f;
	float r = Distance(p.centre, *centre) + p.radius;
	const float rl = Distance(l.centre, *centre) + l.radius;
	if (rl > r) r = rl;
	*radius = r > 0.0f ? r : 0.0f;
}

} // namespace

// A pass reads the nodes from first up to the count at entry and appends their enclosing spheres
// behind them, which become the input of the next pass. Four leaves that pair up as 0-1 and 2-3
// give nodes 4 and 5; the second pass puts root 6 over those and returns 3.
int CSphereTree::Recurs(int first, int depth) {
	auto append = [&]() -> CSphereTreeNode* {
		// Node indices are 16-bit.
		if (count >= INT16_MAX) return nullptr;
		// Growing may move the array, so pointers and references into nodes taken before an append
		// must not be used after it. Callers keep indices and copies instead. If realloc fails,
		// the old array is still valid and owned by the tree.
		if (count >= capacity) {
			const int grown = capacity < 16 ? 16 : capacity * 2;
			auto* bigger = static_cast<CSphereTreeNode*>(std::realloc(nodes, sizeof(CSphereTreeNode) * grown));
			if (!bigger) return nullptr;
			nodes = bigger;
			capacity = grown;
		}
		return new (&nodes[count++]) CSphereTreeNode();
	};
	// Fixed before anything is appended: nodes from here on are this pass's results, not its
	// input.
	const int end = count;
	std::vector<int> active;
	for (int i = first; i < end; i++) {
		if (nodes[i].level != 0) continue;
		// The comparison is also false for NaN, so such a radius is left out along with zero and
		// negative ones.
		if (nodes[i].radius > 0.0f)
			active.push_back(i);
		else
			nodes[i].level = -1;
	}
	const int n = static_cast<int>(active.size());
	if (n >= 4) {
		for (int l = first; l < end; l++) {
			if (nodes[l].level != 0) continue;
			int partner = -1;
			float best = 0.0f;
			for (int c = first; c < end; c++) {
				if (c == l || nodes[c].level != 0) continue;
				const float d = Distance(nodes[c].centre, nodes[l].centre);
				// Spheres need not touch to pair: radii 1 and 2 allow any distance below 6. On a
				// tie the lower index stays.
				if (d < 2.0f * (nodes[l].radius + nodes[c].radius) && d < 10000.0f && (partner < 0 || d < best)) {
					partner = c;
					best = d;
				}
			}
			if (partner >= 0) {
				CVector centre;
				float radius;
				Merge(nodes[l], nodes[partner], &centre, &radius);
				const int lp = l, pp = partner;
				CSphereTreeNode* s = append();
				if (!s) return depth + 1;
				// The new node keeps level 0, so the next pass picks it up, and its third child
				// stays -1, which lets a later sphere without a partner join it.
				s->centre = centre;
				s->radius = radius;
				s->child[0] = static_cast<int16_t>(lp);
				s->child[1] = static_cast<int16_t>(pp);
				nodes[lp].level = static_cast<int8_t>(depth);
				nodes[pp].level = static_cast<int8_t>(depth);
				continue;
			}
			// An enclosing sphere of this pass with a free third child: the nearest closer than 10,000, or else
			// the nearest at all, so that every pass leaves fewer spheres than it found.
			int host = -1, far = -1;
			float hostD = 0.0f, farD = 0.0f;
			for (int e = end; e < count; e++) {
				if (nodes[e].child[2] != -1) continue;
				const float d = Distance(nodes[e].centre, nodes[l].centre);
				if (d < 10000.0f && (host < 0 || d < hostD)) host = e, hostD = d;
				if (far < 0 || d < farD) far = e, farD = d;
			}
			if (host < 0) host = far;
			if (host >= 0) {
				CVector centre;
				float radius;
				// Merge stores the centre before it measures the radius, so its outputs must be
				// locals: writing straight into the host would change an input halfway through.
				Merge(nodes[l], nodes[host], &centre, &radius);
				nodes[host].centre = centre;
				nodes[host].radius = radius;
				// The joining sphere takes the third slot even if the second is empty, so a node
				// can have children 0 and 2 with -1 between them. Code that walks the children
				// must test each slot and not stop at the first -1.
				nodes[host].child[2] = static_cast<int16_t>(l);
				nodes[l].level = static_cast<int8_t>(depth);
				continue;
			}
			// Neither: an enclosing sphere of its own, which the next sphere without a partner may join.
			const CVector centre = nodes[l].centre;
			const float radius = nodes[l].radius;
			CSphereTreeNode* s = append();
			if (!s) return depth + 1;
			s->centre = centre;
			s->radius = radius;
			s->child[0] = static_cast<int16_t>(l);
			nodes[l].level = static_cast<int8_t>(depth);
		}
		return Recurs(end, depth + 1);
	}
	// A single sphere gets no parent. For a tree of one leaf, that leaf is the last node and so
	// the root, with level -1, while the call returns 2.
	if (n == 1) {
		nodes[active[0]].level = -1;
		return depth + 1;
	}
	// Nothing to enclose: no root whose children would not exist.
	if (n == 0) return depth + 1;
	CVector centre;
	if (n == 3) {
		float weight = 0.0f;
		// The centre is the mean weighted by radius: radii 1, 1 and 2 at x = 0, 4 and 10 give 24 /
		// 4 = 6. The weight cannot be zero because active spheres have positive radii.
		for (int i : active) {
			centre += nodes[i].centre * nodes[i].radius;
			weight += nodes[i].radius;
		}
		centre = centre / weight;
	} else {
		const CSphereTreeNode& s0 = nodes[active[0]];
		const CSphereTreeNode& s1 = nodes[active[1]];
		CVector u = s1.centre - s0.centre;
		u.Normalise();
		centre = (s1.centre + s0.centre + u * (s1.radius - s0.radius)) * 0.5f;
	}
	// The radius is the farthest reach from the chosen centre, so the root encloses its children
	// wherever that centre fell: 7 in the example above, from the sphere at 0.
	float radius = 0.0f;
	for (int i : active) {
		const float r = Distance(nodes[i].centre, centre) + nodes[i].radius;
		if (r > radius) radius = r;
	}
	CSphereTreeNode* root = append();
	if (!root) return depth + 1;
	root->centre = centre;
	root->radius = radius;
	// Here n is 2 or 3, so the children fit the three slots; with two, the last stays -1.
	for (int k = 0; k < n; k++) root->child[k] = static_cast<int16_t>(active[static_cast<size_t>(k)]);
	root->level = static_cast<int8_t>(depth + 1);
	for (int i = first; i < end; i++)
		if (nodes[i].level == 0) nodes[i].level = static_cast<int8_t>(depth);
	return depth + 1;
}
