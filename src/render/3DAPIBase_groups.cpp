// Meshes into grouped vertex buffers: triangles sorted into one index group per group key (texture,
// second texture, light-map pages, blending mode) and face tag level, with the light-map coordinates that
// place each face's light map in its atlas page and the orientation sign of the texture mapping. Also the
// strip walker over face neighbours.
// Globals: reads SIZE_LIGHTMAPS and TILE_LIGHTMAPS; through Init, VertexBufferContainer. Main thread only.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/EngineLog.h"
#include "base/List.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/RenderLocal.h"

namespace {

constexpr unsigned F_UV1 = 0x40, F_LIGHTMAP = 0x200, F_LIGHTMAP2 = 0x400, F_TEXTURE2 = 0x800, F_SIGN = 0x40000,
				   F_TEXTURE2_KEY = 0x10000, F_PER_VERTEX = 0x800000, F_MORPH_KEYS = 0x1000000, F_ORIGIN = 0x2000,
				   F_CALCULATED = 0x100;
constexpr unsigned MIDDLE_FIELD = F_UV1 | F_TEXTURE2 | F_TEXTURE2_KEY; // the second texture enters the key
constexpr int LEVELS = 8;

// The face lists of one group key, one per tag level; a list is sized for every face on first use, so
// appending never reallocates.
struct TmpFaces {
	int* list[LEVELS];
	int count[LEVELS];
};

enum class Road { DirectRecords, LevelsRecords, Single, Levels, Direct };

int LevelOf(const CFace& f) {
	return std::clamp(f.tag, 0, LEVELS - 1);
}

int FitField(int value, int high, int* errors) {
	if (value >= 0 && value <= high) return value;
	++*errors;
	return std::clamp(value, 0, high);
}

// Every face has the first face's texture and blending mode (and second texture when it keys).
bool Uniform(const CObject3D* mesh, unsigned flags) {
	const CFace& first = mesh->Faces[0];
	for (int f = 1; f < mesh->nFaces; f++) {
		const CFace& c = mesh->Faces[f];
		if (c.nT != first.nT || c.sel != first.sel) return false;
		if ((flags & F_TEXTURE2_KEY) && c.nT2 != first.nT2) return false;
	}
	return true;
}

// What the conversion needs while it runs: the road, the flags and the placement constants.
struct Conversion {
	C3DAPIBASE* api;
	CObject3D* mesh;
	CVertexBuffer* vb;
	unsigned flags;
	Road road;
	CLightmap** lightmaps;
	float r, q;
	int32_t* origin = nullptr; // Work1

	// The light map a face's index names, the first one for an index past the list; null without any.
	CLightmap* Lightmap(int i) const {
		const int n = api->LightmapList ? api->LightmapList->Length() : 0;
		if (n <= 0) return nullptr;
		if (i < 0 || i >= n) i = 0;
		if (lightmaps) return lightmaps[i];
		return CList<CLightmap>::ValueOf(api->LightmapList->GetElement(i));
	}

	void EmitVertex(int slot, int source) {
		const CVertex& v = mesh->Vertices[source];
		const bool levels = road == Road::LevelsRecords || road == Road::Levels;
		if ((flags & (F_LIGHTMAP2 | F_SIGN)) == F_LIGHTMAP2) {
			// a second light map without the sign: the buffer carries colour, position and first set only
			if (levels)
				vb->SetColor(slot, v.Diffuse.r, v.Diffuse.g, v.Diffuse.b);
			else
				vb->SetColor(slot, 1.0f, 1.0f, 1.0f);
			vb->SetVertex(slot, v.Stok);
			vb->SetTexCoo(slot, v.Map);
			return;
		}
		const bool calculated = flags & F_CALCULATED;
		if (flags & VB_COLORS) {
			if (road == Road::DirectRecords)
				vb->SetColor(slot, 1.0f, 1.0f, 1.0f, 1.0f);
			else
				vb->SetColor(slot, v.Diffuse.r, v.Diffuse.g, v.Diffuse.b, v.Diffuse.a);
		}
		if (flags & VB_NORMALS) vb->SetNormal(slot, calculated ? v.NormCalc : v.Norm);
		vb->SetVertex(slot, calculated ? v.Calc : v.Stok);
		if (origin) origin[slot] = source;
		if (flags & VB_UV0) vb->SetTexCoo(slot, v.Map);
		if (flags & F_UV1) vb->SetTexCoo2(slot, v.Map2);
		if (flags & VB_SKINNING) {
			for (int k = 0; k < 4; k++) vb->SetWeights(slot, k, v.Weight[k]);
			for (int k = 0; k < 4; k++) vb->SetMatrixIndex(slot, k, v.Index[k] & 0xff);
		}
	}

	// Second-set (or third-set) coordinates placing the corners inside the light map's block of its page.
	void Place(const CLightmap* lm, const int corner[3], const int buffer[3], bool second) {
		const float s = float(lm->cells[0]) * q;
		const float ou = float(lm->cellX) * q + float(lm->x) * r;
		const float ov = float(lm->cellY) * q + float(lm->y) * r;
		for (int k = 0; k < 3; k++) {
			const CVector2& t = mesh->Vertices[corner[k]].Map2;
			if (second)
				vb->SetTexCoo3(buffer[k], t.x * s + ou, t.y * s + ov);
			else
				vb->SetTexCoo2(buffer[k], t.x * s + ou, t.y * s + ov);
		}
	}

	void Sign(const int corner[3], const int buffer[3]) {
		const CVector2& m0 = mesh->Vertices[corner[0]].Map;
		const CVector2& m1 = mesh->Vertices[corner[1]].Map;
		const CVector2& m2 = mesh->Vertices[corner[2]].Map;
		const float d1u = m1.x - m0.x, d1v = m1.y - m0.y, d2u = m2.x - m0.x, d2v = m2.y - m0.y;
		const float sign = d1u * d2v - d2u * d1v > 0.0f ? 1.0f : -1.0f;
		for (int k = 0; k < 3; k++) vb->SetTexCoo4(buffer[k], sign, 1.0f);
	}

	// The face's group key; writes the light-map coordinates and the sign on the way.
	unsigned FaceKey(const CFace& face, const int corner[3], const int buffer[3], bool plain) {
		int& errors = api->GroupKeyErrors;
		const int T = FitField(face.nT, 1023, &errors);
		const int B = FitField(face.sel, 3, &errors);
		if (plain) return (unsigned(T) << 22) | unsigned(B);
		int M = 0, P2 = 0;
		if (flags & F_LIGHTMAP) {
			if (const CLightmap* lm = Lightmap(face.nL)) {
				Place(lm, corner, buffer, false);
				M += lm->page;
			}
		}
		if (flags & F_LIGHTMAP2) {
			if (const CLightmap* lm = Lightmap(face.nL2)) {
				Place(lm, corner, buffer, true);
				P2 = lm->page;
			}
		}
		if (flags & F_SIGN) Sign(corner, buffer);
		if (flags & MIDDLE_FIELD) M += face.nT2;
		M = FitField(M, 1023, &errors);
		P2 = FitField(P2, 1023, &errors);
		return ((unsigned(T) * 1024u + unsigned(M)) * 1024u + unsigned(P2)) * 4u + unsigned(B);
	}
};

void MarkLevel(CObject3D* mesh, int level) {
	for (int i = 0; i < mesh->nVertices; i++) mesh->Vertices[i].tag = 0;
	for (int f = 0; f < mesh->nFaces; f++) {
		const CFace& c = mesh->Faces[f];
		if (LevelOf(c) != level) continue;
		mesh->Vertices[c.i0].tag = 1;
		mesh->Vertices[c.i1].tag = 1;
		mesh->Vertices[c.i2].tag = 1;
	}
}

CVertexBuffer* SingleGroup(CObject3D* mesh, unsigned flags) {
	CVertexBuffer* vb = new CVertexBuffer;
	if (!vb->CreateFrom2(mesh, int(flags - F_PER_VERTEX))) {
		delete vb;
		return nullptr;
	}
	CIndicesSE g;
	g.firstIndex = 0;
	g.endIndex = 3 * mesh->nFaces;
	g.minVertex = 0;
	g.maxVertex = mesh->nVertices;
	g.texture = int16_t(mesh->Faces[0].nT);
	g.blend = int16_t(mesh->Faces[0].sel);
	if (flags & F_TEXTURE2_KEY) g.texture2 = int16_t(mesh->Faces[0].nT2);
	vb->Groups.Add(g);
	vb->DrawSwitch = 1;
	return vb;
}

} // namespace

CVertexBuffer* C3DAPIBASE::CreateMultiGroupFrom(CObject3D* mesh, unsigned int flags, CLightmap** lightmaps) {
	GroupKeyErrors = 0;
	if (!mesh || mesh->nFaces <= 0) return nullptr;
	if (!MeshIsReadable(mesh) || mesh->nVertices <= 0) {
		if (LOGING) EngineLog("CreateMultiGroupFrom: a face names a vertex the mesh does not have");
		return nullptr;
	}
	Road road;
	if (lightmaps)
		road = (flags & F_PER_VERTEX) ? Road::DirectRecords : Road::LevelsRecords;
	else if ((flags & F_PER_VERTEX) && !(flags & (F_UV1 | F_LIGHTMAP | F_LIGHTMAP2 | F_TEXTURE2 | F_SIGN)) &&
			 Uniform(mesh, flags))
		road = Road::Single;
	else if (!(flags & (F_PER_VERTEX | F_MORPH_KEYS)))
		road = Road::Levels;
	else
		road = Road::Direct;
	if (road == Road::Single) return SingleGroup(mesh, flags);

	const bool levels = road == Road::LevelsRecords || road == Road::Levels;
	if ((flags & (F_LIGHTMAP | F_LIGHTMAP2)) && (!LightmapList || LightmapList->Length() == 0) && LOGING)
		EngineLog("CreateMultiGroupFrom: no light maps to place the faces in; their coordinates are not written");
	int top = 0; // highest tag level in use
	if (levels)
		for (int f = 0; f < mesh->nFaces; f++) top = std::max(top, LevelOf(mesh->Faces[f]));

	int total = mesh->nVertices;
	if (levels) {
		total = 0;
		for (int t = 0; t <= top; t++) {
			MarkLevel(mesh, t);
			for (int i = 0; i < mesh->nVertices; i++) total += mesh->Vertices[i].tag == 1;
		}
	}

	CVertexBuffer* vb = new CVertexBuffer;
	Conversion c{this, mesh, vb, flags, road, lightmaps, 0.0f, 0.0f};
	c.r = float(SIZE_LIGHTMAPS) / float(TILE_LIGHTMAPS);
	c.q = c.r / 4.0f;
	vb->Flags = flags & ~F_PER_VERTEX;
	if (flags & F_ORIGIN) {
		vb->Work1 = new char[size_t(total) * sizeof(int32_t)]();
		c.origin = static_cast<int32_t*>(vb->Work1);
	}
	const bool morph = road == Road::Direct && (flags & F_MORPH_KEYS);
	vb->Init(total, 3 * mesh->nFaces, morph ? mesh->nKeys : 0);
	vb->LockVertices();

	// Vertex pass. On the tag-level roads a vertex becomes one buffer vertex per level that uses it.
	int* tables[LEVELS] = {};
	if (levels) {
		int n = 0;
		for (int t = 0; t <= top; t++) {
			tables[t] = new int[size_t(mesh->nVertices)];
			std::fill(tables[t], tables[t] + mesh->nVertices, -1);
			MarkLevel(mesh, t);
			for (int i = 0; i < mesh->nVertices; i++) {
				if (mesh->Vertices[i].tag != 1) continue;
				tables[t][i] = n;
				c.EmitVertex(n++, i);
			}
		}
	} else {
		for (int i = 0; i < mesh->nVertices; i++) c.EmitVertex(i, i);
	}

	// Face pass: consecutive faces of one key share its lists without a search.
	const bool plain = road == Road::Direct && !(flags & (MIDDLE_FIELD | F_LIGHTMAP | F_LIGHTMAP2));
	CMapSort<unsigned int, TmpFaces> groups;
	unsigned previous = 0xFFFFFFFFu;
	TmpFaces* current = nullptr;
	for (int f = 0; f < mesh->nFaces; f++) {
		const CFace& face = mesh->Faces[f];
		const int level = levels ? LevelOf(face) : 0;
		const int corner[3] = {face.i0, face.i1, face.i2};
		int buffer[3] = {face.i0, face.i1, face.i2};
		if (levels)
			for (int k = 0; k < 3; k++) buffer[k] = tables[level][corner[k]];
		const unsigned key = c.FaceKey(face, corner, buffer, plain);
		if (key != previous || !current) {
			current = &groups[key];
			previous = key;
		}
		if (!current->list[level]) current->list[level] = new int[size_t(mesh->nFaces)];
		current->list[level][current->count[level]++] = f;
	}
	vb->UnlockVertices();

	if (morph && mesh->nKeys > 0) {
		for (int k = 0; k < mesh->nKeys && k < vb->nKeys; k++) {
			const CShortVertex* key = mesh->Keys[k];
			if (!key) continue;
			vb->LockStream(k);
			for (int i = 0; i < mesh->nVertices; i++) {
				vb->SetNormal(i, key[i].Norm);
				vb->SetVertex(i, key[i].Stok);
			}
			vb->UnlockStream();
		}
	}

	// Group emission, in the map's list order and then by level.
	vb->LockIndices();
	int triangle = 0;
	bool blended = false;
	for (CMapElement<unsigned int, TmpFaces>* node = groups.First; node; node = node->next) {
		const unsigned key = node->key;
		for (int level = 0; level <= (levels ? top : 0); level++) {
			const int count = node->value.count[level];
			if (count == 0) continue;
			const int first = triangle;
			int lowest = 100000000, highest = -1;
			for (int j = 0; j < count; j++) {
				const CFace& face = mesh->Faces[node->value.list[level][j]];
				int v[3] = {face.i0, face.i1, face.i2};
				if (levels)
					for (int& x : v) x = tables[level][x];
				vb->SetIndices(triangle++, v[0], v[1], v[2]);
				for (int x : v) lowest = std::min(lowest, x), highest = std::max(highest, x);
			}
			CIndicesSE g;
			g.firstIndex = 3 * first;
			g.endIndex = 3 * (first + count);
			g.minVertex = lowest < 1 ? 0 : lowest - 1;
			g.maxVertex = highest >= vb->nVertices ? vb->nVertices : highest + 1;
			g.texture = int16_t(key >> 22);
			if (flags & MIDDLE_FIELD) g.texture2 = int16_t((key >> 12) & 0x3FF);
			if (flags & F_LIGHTMAP) g.lightmapPage = int16_t((key >> 12) & 0x3FF);
			if (flags & F_LIGHTMAP2) g.lightmapPage2 = int16_t((key >> 2) & 0x3FF);
			g.blend = int16_t(key & 3);
			g.level = int16_t(level);
			g.selector = -1;
			blended |= g.blend != 0;
			vb->Groups.Add(g);
		}
		for (int* list : node->value.list) delete[] list;
	}
	vb->UnlockIndices();
	for (int* table : tables) delete[] table;
	if (GroupKeyErrors && LOGING) EngineLog("CreateMultiGroupFrom: faces whose group key fields were clamped", GroupKeyErrors);

	vb->DrawSwitch = 1;
	vb->DrawOption = blended ? 1 : 0;
	return vb;
}

int GetListIndexGroupStrip(CObject3D* mesh, int* out, int face) {
	if (!mesh || !out || face < 0 || face >= mesh->nFaces) return 0;
	CFace* start = &mesh->Faces[face];
	if (start->tag != 0) return 0;
	int n = 0;
	out[n++] = start->i0;
	out[n++] = start->i1;
	out[n++] = start->i2;
	start->tag = 1;
	int A = start->i1, B = start->i2;
	int next = start->f12;
	for (int step = 1; next >= 0 && next < mesh->nFaces && mesh->Faces[next].tag == 0; step++) {
		CFace& f = mesh->Faces[next];
		const int c[3] = {f.i0, f.i1, f.i2};
		const int from = (step & 1) ? B : A, to = (step & 1) ? A : B;
		int edge = -1; // the directed edge c[edge] -> c[edge + 1]
		for (int k = 0; k < 3; k++)
			if (c[k] == from && c[(k + 1) % 3] == to) edge = k;
		if (edge < 0) break;
		const int e = c[(edge + 2) % 3];
		out[n++] = e;
		f.tag = 1;
		A = B;
		B = e;
		// the neighbour across the edge joining the new pair
		const int links[3] = {f.f01, f.f12, f.f20};
		next = -1;
		for (int k = 0; k < 3; k++) {
			const int p = c[k], q = c[(k + 1) % 3];
			if ((p == A && q == B) || (p == B && q == A)) next = links[k];
		}
	}
	return n;
}
