// The light tree chunk: every tree of a CBSPLight written into a data container as little-endian records in
// preorder, and read back from a data reader.
// Reads and writes no global. One thread per light. SaveBsp rewrites the index fields of the trees, which no
// query reads, so lights sharing the trees may go on querying.
#include <cstdint>
#include <vector>

#include "spatial/BSPLight.h"
#include "storage/DataContainer.h"
#include "storage/DataReader.h"

namespace {

constexpr unsigned NONE = 0xffff;

// Nodes of a tree in preorder (node, front subtree, back subtree); stops counting past limit.
void Preorder(CBSPLightNode* r, std::vector<CBSPLightNode*>& out, size_t limit) {
	std::vector<CBSPLightNode*> stack;
	if (r) stack.push_back(r);
	while (!stack.empty() && out.size() <= limit) {
		CBSPLightNode* n = stack.back();
		stack.pop_back();
		out.push_back(n);
		if (n->back) stack.push_back(n->back);
		if (n->front) stack.push_back(n->front);
	}
}

} // namespace

void CBSPLight::NodeIndice(CBSPLightNode* r) {
	std::vector<CBSPLightNode*> order;
	Preorder(r, order, SIZE_MAX - 1);
	for (CBSPLightNode* n : order) n->index = static_cast<int16_t>(nodeCounter++);
}

void CBSPLight::getNode(CBSPLightNode* r, int n, CBSPLightNode** out) {
	std::vector<CBSPLightNode*> order;
	Preorder(r, order, SIZE_MAX - 1);
	for (CBSPLightNode* x : order)
		if (x->index == n) {
			*out = x;
			return;
		}
}

bool CBSPLight::SaveBsp(CDataContainer* dc) {
	if (trees.Length() > BSPLIGHT_MAX_TREES) return false;
	// Check every tree first: a chunk is written whole or not at all.
	std::vector<std::vector<CBSPLightNode*>> all;
	all.reserve(trees.Length());
	for (CBSPLightNode** r = trees.GetFirst(); r; r = trees.GetNext()) {
		all.emplace_back();
		Preorder(*r, all.back(), BSPLIGHT_MAX_NODES);
		if (all.back().size() > static_cast<size_t>(BSPLIGHT_MAX_NODES)) return false;
	}
	dc->storeWord(static_cast<unsigned short>(all.size()));
	for (std::vector<CBSPLightNode*>& order : all) {
		// Numbering by the preorder walk itself: record k is the node numbered k, as getNode would find it.
		nodeCounter = 0;
		for (CBSPLightNode* n : order) n->index = static_cast<int16_t>(nodeCounter++);
		dc->storeWord(static_cast<unsigned short>(nodeCounter));
		for (CBSPLightNode* n : order) {
			dc->storeChar(static_cast<char>(n->kind >= 128 ? 255 : n->kind));
			dc->storeChar(static_cast<char>(n->tag));
			const unsigned f = n->front ? static_cast<uint16_t>(n->front->index) : NONE;
			const unsigned b = n->back ? static_cast<uint16_t>(n->back->index) : NONE;
			dc->storeWord(static_cast<unsigned short>(f));
			dc->storeWord(static_cast<unsigned short>(b));
			if (f != NONE || b != NONE) {
				dc->storeFloat(n->plane.a);
				dc->storeFloat(n->plane.b);
				dc->storeFloat(n->plane.c);
				dc->storeFloat(n->plane.d);
			}
		}
	}
	return true;
}

bool CBSPLight::LoadBsp(CDataReader* dr) {
	auto left = [dr](unsigned n) { return dr->position <= dr->size && dr->size - dr->position >= n; };
	if (!left(2)) return false;
	const unsigned t = dr->readWord();
	std::vector<CBSPLightNode*> roots;
	std::vector<CBSPLightNode*> nodes;
	std::vector<unsigned char> referenced;
	bool ok = true;
	for (unsigned i = 0; i < t && ok; i++) {
		if (!left(2)) {
			ok = false;
			break;
		}
		const unsigned n = dr->readWord();
		if (n == 0) continue;
		// Every record is at least 6 bytes: refuse a count the data cannot hold before allocating.
		if (n > static_cast<unsigned>(BSPLIGHT_MAX_NODES) || !left(6 * n)) {
			ok = false;
			break;
		}
		nodes.assign(n, nullptr);
		for (unsigned k = 0; k < n; k++) nodes[k] = new CBSPLightNode;
		referenced.assign(n, 0);
		for (unsigned k = 0; k < n && ok; k++) {
			if (!left(6)) {
				ok = false;
				break;
			}
			CBSPLightNode* x = nodes[k];
			const unsigned kind = dr->readChar();
			x->kind = static_cast<uint8_t>(kind >= 128 ? 255 : kind);
			x->tag = dr->readChar();
			x->index = static_cast<int16_t>(k);
			const unsigned f = dr->readWord();
			const unsigned g = dr->readWord();
			if (f == NONE && g == NONE) {
				if (x->kind == BSPLIGHT_SPLIT) ok = false; // a split node must have both children
				continue;
			}
			// A tree in preorder names only later records, each once; anything else would make cycles,
			// shared nodes or split nodes with one side.
			if (f == NONE || g == NONE || f >= n || g >= n || f <= k || g <= k || f == g || referenced[f] ||
				referenced[g] || x->kind != BSPLIGHT_SPLIT || !left(16)) {
				ok = false;
				break;
			}
			referenced[f] = referenced[g] = 1;
			x->plane.a = dr->readFloat();
			x->plane.b = dr->readFloat();
			x->plane.c = dr->readFloat();
			x->plane.d = dr->readFloat();
			x->front = nodes[f];
			x->back = nodes[g];
		}
		if (ok) {
			// Each later record named exactly once with children after parents: the records form one tree.
			for (unsigned k = 1; k < n && ok; k++)
				if (!referenced[k]) ok = false;
		}
		if (!ok) {
			for (CBSPLightNode* x : nodes) delete x; // not yet linked into a root list
			break;
		}
		roots.push_back(nodes[0]);
	}
	if (!ok || dr->error) {
		for (CBSPLightNode* r : roots) FreeNode(r);
		return false;
	}
	for (CBSPLightNode* r : roots) trees.Add(r);
	return true;
}
