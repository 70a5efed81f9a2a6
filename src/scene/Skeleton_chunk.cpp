// The skeleton chunk of scene files and its memory image. One reader serves every version and both sources;
// the chunk comes from files, so every count is checked before it sizes anything and every read is counted.
#include <cstring>
#include <vector>

#include "scene/Skeleton.h"
#include "storage/MyFile.h"

// Turns a node tree into a flat chunk of bytes and back, for files and for memory buffers. The
// writer and reader are templates over a small sink or source type, so both destinations share one
// section order: header, spare vectors, pose arrays, links, key tracks, names, base matrices. The
// two functions must change together, since no section carries a tag or size of its own. Reading
// first gathers everything in vectors and checks it, then frees the old tree and builds the new
// one. A refused chunk leaves the tree freed and marked failed.
void memread(void* dst, int size, int count, char* src, int* cursor) {
	const int n = size * count;
	if (n > 0) std::memcpy(dst, src + *cursor, static_cast<size_t>(n));
	*cursor += n;
}

void memwrite(void* src, int size, int count, char* dst, int* cursor) {
	const int n = size * count;
	if (n > 0) std::memcpy(dst + *cursor, src, static_cast<size_t>(n));
	*cursor += n;
}

namespace {
// Per node: word 0 is the child count, word 1 the parent id, and the other 16 hold child ids, -1
// where unused.
constexpr int LINK_WORDS = 18;

// Keys per node and track, whether the translation and scale parts are there, and the name block's size.
struct ChunkLayout {
	// Must not exceed NODE_KEYS, because ReadChunk uses it to index the node's own tracks.
	int keys;
	bool poseTS;   // translate and scale arrays, and their tracks
	int nameBlock; // bytes, 0 when absent
};

// A version not listed reads like 1003: 256 keys, with translation and scale, without names.
ChunkLayout LayoutOf(int version) {
	switch (version) {
		case 1001:
			return {128, false, 0};
		case 1002:
			return {128, true, 0};
		case 1003:
			return {256, true, 0};
		case 1004:
			return {256, true, TREE_OLD_NAME_BLOCK};
		case 1005:
			return {NODE_KEYS, true, TREE_OLD_NAME_BLOCK};
		case 1006:
			return {NODE_KEYS, true, TREE_NAME_BLOCK};
		default:
			return {256, true, 0};
	}
}

struct FileSource {
	FILE* f;
	bool Get(void* dst, size_t n) {
		if (n == 0) return true;
		return Myfread(dst, 1, static_cast<int>(n), f) == static_cast<int>(n);
	}
	// Needed only so that ReadChunk compiles for files: the call to Skip sits behind its image
	// flag, which Load passes as false.
	bool Skip(size_t) { return false; }
};

struct ImageSource {
	char* data;
	int length;
	int cursor = 0;
	bool Get(void* dst, size_t n) {
		// The cursor moves only after this test, so length - cursor stays at 0 or above and the
		// cast cannot wrap. With length 100 and cursor 96, a request for 8 bytes fails and the
		// cursor stays at 96.
		if (n > static_cast<size_t>(length - cursor)) return false;
		if (n) memread(dst, 1, static_cast<int>(n), data, &cursor);
		return true;
	}
	bool Skip(size_t n) {
		if (n > static_cast<size_t>(length - cursor)) return false;
		cursor += static_cast<int>(n);
		return true;
	}
};

struct FileSink {
	FILE* f;
	void Put(const void* src, size_t n) {
		if (n) std::fwrite(src, 1, n, f);
	}
};

struct ImageSink {
	char* data;
	int cursor = 0;
	// The cast only satisfies memwrite's signature, which reads from src. The caller's buffer must
	// have room for the whole chunk.
	void Put(const void* src, size_t n) { memwrite(const_cast<void*>(src), 1, static_cast<int>(n), data, &cursor); }
};

// Allocates before it reads, so n must already be bounded; ReadChunk checks the node count before
// the first call.
template <class T, class Source> bool GetArray(std::vector<T>& v, size_t n, Source& src) {
	v.resize(n);
	return src.Get(v.data(), n * sizeof(T));
}
} // namespace

// [SECTION] Limits and renumbering

bool CTree::ValidZeb() {
	// Tests the tree against the chunk's limits: ReadChunk refuses a larger node count, and
	// WriteChunk cuts longer child lists short.
	const int n = Count();
	if (n > TREE_STORED_NODES) return false;
	for (int i = 0; i < n; i++) {
		CNode* node = Node(i);
		if (node && node->nbChildren > TREE_STORED_CHILDREN) return false;
	}
	return true;
}

// Closes gaps in the ids and returns true only if it renumbered. remap needs room for Count()
// entries and gives the new id for each old one. With ids 0, 2 and 3 present out of four, it
// becomes 0, 1, 1, 2: the entry of the missing id 1 just keeps its own number.
bool CTree::Sanitize(int* remap) {
	constexpr int HELD = 256;
	const int n = Count();
	for (int i = 0; i < n; i++) remap[i] = i;
	if (n > HELD) return false;
	CNode* found[HELD] = {};
	int present = 0;
	for (int i = 0; i < n; i++)
		if ((found[i] = Node(i))) remap[i] = present++;
	if (present == n) {
		for (int i = 0; i < n; i++) remap[i] = i;
		return false;
	}
	for (int i = 0; i < n; i++) {
		CNode* node = found[i];
		if (!node) continue;
		for (int c = 0; c < node->nbChildren && c < NODE_CHILDREN; c++) {
			const int cid = node->children[c] ? node->children[c]->id : -1;
			// Must run before the ids change below, since found is indexed by old ids.
			if (cid >= 0 && cid < n && found[cid]) node->children[c] = found[cid];
		}
	}
	for (int i = 0; i < n; i++)
		if (found[i]) found[i]->id = remap[i];
	return true;
}

// [SECTION] Writing

template <class Sink> void CTree::WriteChunk(Sink& sink) {
	const int n = Count();
	const size_t N = static_cast<size_t>(n);
	std::vector<CNode*> nodes(N);
	std::vector<CNode> defaults; // what a missing id writes: a node as constructed
	CNode* blank = nullptr;
	for (int i = 0; i < n; i++) {
		nodes[static_cast<size_t>(i)] = Node(i);
		if (!nodes[static_cast<size_t>(i)]) {
			// One blank node is shared by all missing ids, so each id still fills its place in
			// every array.
			if (!blank) blank = new CNode(nullptr, 0);
			nodes[static_cast<size_t>(i)] = blank;
		}
	}
	const int32_t header[2] = {n, skinned};
	sink.Put(header, sizeof(header));
	sink.Put(&spareA, sizeof(CVector));
	sink.Put(&spareB, sizeof(CVector));
	// Gathers one field from all nodes, as the chunk stores each pose field as an array over the
	// nodes.
	auto vectors = [&](CVector CNode::*field) {
		std::vector<CVector> v(N);
		for (size_t i = 0; i < N; i++) v[i] = nodes[i]->*field;
		sink.Put(v.data(), N * sizeof(CVector));
	};
	vectors(&CNode::pivot);
	vectors(&CNode::euler);
	vectors(&CNode::translate);
	vectors(&CNode::scale);
	std::vector<CQuaternion> q(N);
	for (size_t i = 0; i < N; i++) q[i] = nodes[i]->quaternion;
	sink.Put(q.data(), N * sizeof(CQuaternion));
	std::vector<int32_t> links(N * LINK_WORDS, -1);
	for (size_t i = 0; i < N; i++) {
		CNode* node = nodes[i];
		const int stored = node->nbChildren < TREE_STORED_CHILDREN ? node->nbChildren : TREE_STORED_CHILDREN;
		int32_t* rec = &links[i * LINK_WORDS];
		rec[0] = stored;
		rec[1] = node->parent ? node->parent->id : -1;
		for (int c = 0; c < stored; c++) rec[2 + c] = node->children[c] ? node->children[c]->id : -1;
	}
	sink.Put(links.data(), links.size() * sizeof(int32_t));
	// Tracks lie node after node, so key k of node j is at j * NODE_KEYS + k, which the reader
	// relies on.
	auto track = [&](auto CNode::*field, size_t size) {
		for (size_t i = 0; i < N; i++) sink.Put(&(nodes[i]->*field)[0], size * NODE_KEYS);
	};
	track(&CNode::keyEuler, sizeof(CVector));
	track(&CNode::keyTranslate, sizeof(CVector));
	track(&CNode::keyScale, sizeof(CVector));
	track(&CNode::keyQuaternion, sizeof(CQuaternion));
	std::vector<char> names(TREE_NAME_BLOCK, 0);
	size_t at = 0;
	for (size_t i = 0; i < N; i++) {
		const size_t len = strnlen(nodes[i]->name, sizeof(nodes[i]->name) - 1);
		// Names are packed end to end, each with its zero: "hip" takes bytes 0 to 3 and "knee"
		// bytes 4 to 8. The first name that does not fit ends the packing, and the block's
		// remaining bytes stay zero.
		if (at + len + 1 > names.size()) break;
		std::memcpy(&names[at], nodes[i]->name, len);
		at += len + 1;
	}
	sink.Put(names.data(), names.size());
	for (int i = 0; i < n; i++) {
		const CMatrix m = basePalette && i < nPalette ? basePalette[i] : CMatrix();
		sink.Put(&m, sizeof(CMatrix));
	}
	delete blank;
}

void CTree::Save(FILE* file) {
	FileSink sink{file};
	WriteChunk(sink);
}

// Returns the number of bytes written. It depends only on Count(), as every section has a fixed
// size per node or per chunk.
int CTree::Store(char* buffer) {
	ImageSink sink{buffer};
	WriteChunk(sink);
	return sink.cursor;
}

// [SECTION] Reading

template <class Source> bool CTree::ReadChunk(Source& src, int version, bool image) {
	const ChunkLayout L = LayoutOf(version);
	int32_t header[2];
	CVector spares[2];
	if (!src.Get(header, sizeof(header))) return false;
	const int n = header[0];
	// Bounds every allocation below, since all of them are multiples of n. Zero nodes is accepted.
	if (n < 0 || n > TREE_STORED_NODES) return false;
	if (!src.Get(spares, sizeof(spares))) return false;
	const size_t N = static_cast<size_t>(n), K = static_cast<size_t>(L.keys);
	std::vector<CVector> pivot, euler, translate, scale;
	std::vector<CQuaternion> quat;
	std::vector<int32_t> links;
	if (!GetArray(pivot, N, src) || !GetArray(euler, N, src)) return false;
	if (image) {
		// The image carries them; a rebuilt tree keeps its nodes' defaults.
		if (!src.Skip(2 * N * sizeof(CVector))) return false;
	} else if (L.poseTS) {
		if (!GetArray(translate, N, src) || !GetArray(scale, N, src)) return false;
	}
	if (!GetArray(quat, N, src) || !GetArray(links, N * LINK_WORDS, src)) return false;
	std::vector<CVector> kEuler, kTranslate, kScale;
	std::vector<CQuaternion> kQuat;
	if (!GetArray(kEuler, N * K, src)) return false;
	if (L.poseTS && (!GetArray(kTranslate, N * K, src) || !GetArray(kScale, N * K, src))) return false;
	if (!GetArray(kQuat, N * K, src)) return false;
	std::vector<char> names(static_cast<size_t>(L.nameBlock));
	if (!src.Get(names.data(), names.size())) return false;
	std::vector<CMatrix> base(N);
	for (size_t i = 0; i < N; i++)
		if (!src.Get(&base[i], sizeof(CMatrix))) return false;

	// The whole chunk is consumed; what it says is checked before anything is built.
	for (size_t j = 0; j < N; j++) {
		const int32_t* rec = &links[j * LINK_WORDS];
		// The count is checked first because it limits the child loop, which would otherwise run
		// past the record.
		if (rec[0] < 0 || rec[0] > TREE_STORED_CHILDREN) return false;
		if (rec[1] < -1 || rec[1] >= n) return false;
		for (int c = 0; c < rec[0]; c++)
			if (rec[2 + c] < 0 || rec[2 + c] >= n) return false;
	}
	std::vector<size_t> nameAt(N);
	if (L.nameBlock) {
		size_t at = 0;
		for (size_t j = 0; j < N; j++) {
			// Each node needs its own terminator inside the block, so the later strnlen calls stay
			// within it. Running out of terminators refuses the chunk.
			const void* end = at < names.size() ? std::memchr(&names[at], 0, names.size() - at) : nullptr;
			if (!end) return false;
			nameAt[j] = at;
			at = static_cast<size_t>(static_cast<const char*>(end) - names.data()) + 1;
		}
	}

	// No refusal comes after this point, so the old tree is given up only for a chunk that passed
	// every check.
	Free();
	std::vector<CNode*> nodes(N);
	for (size_t j = 0; j < N; j++) nodes[j] = new CNode(nullptr, static_cast<int>(j));
	spareA = spares[0];
	spareB = spares[1];
	skinned = header[1];
	root = nullptr;
	for (size_t j = 0; j < N; j++) {
		CNode* node = nodes[j];
		const int32_t* rec = &links[j * LINK_WORDS];
		// If several nodes have no parent, the one with the highest id becomes root; an image
		// overrides this choice below.
		if (rec[1] == -1)
			root = node;
		else
			node->parent = nodes[static_cast<size_t>(rec[1])];
		for (int c = 0; c < rec[0]; c++) node->Add(nodes[static_cast<size_t>(rec[2 + c])]);
		node->pivot = pivot[j];
		node->euler = euler[j];
		// Empty for an image and for version 1001, whose nodes keep the values they were
		// constructed with.
		if (!translate.empty()) {
			node->translate = translate[j];
			node->scale = scale[j];
		}
		node->quaternion = quat[j];
		// Versions with fewer than NODE_KEYS keys leave the later keys as constructed.
		for (size_t k = 0; k < K; k++) {
			node->keyEuler[k] = kEuler[j * K + k];
			node->keyQuaternion[k] = kQuat[j * K + k];
			if (L.poseTS) {
				node->keyTranslate[k] = kTranslate[j * K + k];
				node->keyScale[k] = kScale[j * K + k];
			}
		}
		if (L.nameBlock) {
			std::memset(node->name, 0, sizeof(node->name));
			const size_t len = strnlen(&names[nameAt[j]], sizeof(node->name) - 1);
			std::memcpy(node->name, &names[nameAt[j]], len);
		}
	}
	if (image) root = N ? nodes[0] : nullptr;
	// Nodes that no walk from the root reaches would be lost: the tree would not own them.
	std::vector<CNode*> reached;
	if (root) {
		std::vector<bool> in(N, false);
		reached.push_back(root);
		in[static_cast<size_t>(root->id)] = true;
		// reached is both result and queue, so it is walked by index while it grows. The marks in
		// `in` let a shared child or a cycle be visited once.
		for (size_t i = 0; i < reached.size(); i++)
			for (int c = 0; c < reached[i]->nbChildren; c++) {
				CNode* ch = reached[i]->children[c];
				if (!in[static_cast<size_t>(ch->id)]) {
					in[static_cast<size_t>(ch->id)] = true;
					reached.push_back(ch);
				}
			}
		for (size_t j = 0; j < N; j++)
			if (!in[j]) {
				// A kept node may name a dropped one as parent; the pointer is cleared before the
				// delete so that it does not dangle.
				for (CNode* r : reached)
					if (r->parent == nodes[j]) r->parent = nullptr;
				delete nodes[j];
			}
	} else {
		// No node without a parent was found, or there are no nodes: the tree ends up empty, yet
		// the read still succeeds.
		for (CNode* node : nodes) delete node;
	}
	// Sized by the chunk's count, not by the nodes kept, because dropped nodes leave gaps and the
	// others keep their ids.
	palette = new CMatrix[N];
	basePalette = new CMatrix[N];
	nPalette = n;
	for (size_t i = 0; i < N; i++) basePalette[i] = base[i];
	return true;
}

// False does not always mean failure: a chunk that reads well but is not skinned also returns
// false. The failed field tells the two apart.
bool CTree::Load(FILE* file, int version) {
	FileSource src{file};
	if (!ReadChunk(src, version, false)) {
		Free();
		failed = 1;
		return false;
	}
	return skinned == 1;
}

bool CTree::Read(char* buffer, int length) {
	// A null buffer gets length 0, so the header read fails in the ordinary way. Version 1006
	// below is the layout WriteChunk produces.
	ImageSource src{buffer, buffer ? length : 0};
	if (length < 0 || !ReadChunk(src, 1006, true)) {
		Free();
		failed = 1;
		return false;
	}
	return skinned == 1;
}
