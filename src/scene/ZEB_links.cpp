// World-object links and point location: boxes and the neighbour table, the water-surface probes, the link
// searches, which world object holds a point, and posing a world object from its skeleton.
#include <cmath>

#include "mesh/Object3D.h"
#include "scene/ZEB.h"

namespace {
// Doubles as the starting best distance in WO_w, so an object this far away or farther is never
// chosen there.
constexpr float EMPTY_BOX = 10000000.0f;
constexpr int WATER = 2;

float Distance(const CVector& a, const CVector& b) {
	return (a - b).Norme();
}

CVector BoxCentre(const CObject3D* o) {
	const float* b = o->LinkBox;
	return CVector{(b[0] + b[1]) * 0.5f, (b[2] + b[3]) * 0.5f, (b[4] + b[5]) * 0.5f};
}

// Boxes hold min and max pairs in x, y, z order. The tests are strict: a point on a face is
// outside, and a box flat on one axis contains nothing.
bool InBox(const float* b, const CVector& p) {
	return b[0] < p.x && p.x < b[1] && b[2] < p.y && p.y < b[3] && b[4] < p.z && p.z < b[5];
}

// length from p to the mesh's first crossing of the segment p to target; 10,000 for a miss
float HitDistance(CObject3D* o, CVector p, CVector target) {
	// HitPoint is read only after a successful test. The miss value lies above the 1000 limit that
	// WO_w_added applies, so a miss there counts as no usable hit.
	return o->IntersectObjet(p, target, p) ? Distance(o->HitPoint, p) : 10000.0f;
}
} // namespace

// One direction only; CalcLinks calls it twice per pair. A full list drops b silently, so a link
// can end up one-way. The caller must pass a valid a.
void ZEB::AddNeighbour(int a, int b) {
	ZEBNeighbours& n = Neighbours[a];
	if (n.count < 0) n.count = 0;
	if (n.count >= MAX_NEIGHBOURS) return;
	n.list[n.count++] = static_cast<int16_t>(b);
}

void ZEB::CalcLinks() {
	const int n = nWorldObjects < MAX_WORLD_OBJECTS ? nWorldObjects : MAX_WORLD_OBJECTS;
	for (int i = 0; i < n; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o) continue;
		float* b = o->LinkBox;
		// Inverted limits let the first vertex set both ends: x = 3 gives min 3 and max 3. An
		// object without vertices keeps the inverted box, which InBox rejects for any point.
		b[0] = b[2] = b[4] = EMPTY_BOX;
		b[1] = b[3] = b[5] = -EMPTY_BOX;
		for (int v = 0; v < o->nVertices; v++) {
			const CVector& c = o->Vertices[v].Calc;
			const float xyz[3] = {c.x, c.y, c.z};
			for (int a = 0; a < 3; a++) {
				if (xyz[a] < b[2 * a]) b[2 * a] = xyz[a];
				if (xyz[a] > b[2 * a + 1]) b[2 * a + 1] = xyz[a];
			}
		}
	}
	for (int i = 0; i < n; i++) {
		// Lists are emptied before any linking, so a repeated call does not pile up old links.
		Neighbours[i].count = 0;
		if (WorldObjects[i]) WorldObjects[i]->Radius = WorldObjects[i]->CalculateRadius();
	}
	auto link = [&](int a, int b) {
		AddNeighbour(a, b);
		AddNeighbour(b, a);
	};
	for (int j = 0; j < n; j++) {
		CObject3D* A = WorldObjects[j];
		if (!A) continue;
		for (int l = j + 1; l < n; l++) {
			CObject3D* B = WorldObjects[l];
			if (!B) continue;
			if (A->nFaces <= 511 && B->nFaces <= 511 && A->Linked(B)) {
				// When Linked holds, LinkOk's refusal is final: the pair does not fall through to
				// the box test.
				if (LinkOk(j, l)) link(j, l);
				continue;
			}
			if ((A->Status == WATER) != (B->Status == WATER)) continue;
			// Only the centre of the higher-numbered object is tested against the lower-numbered
			// one's box.
			if (InBox(A->LinkBox, BoxCentre(B))) link(j, l);
		}
	}
	// Second chance for objects still without links: any box around their centre will do, water or
	// not, unless its owner has Status 1. The count is read as the loop goes, so a link made for
	// an earlier k can spare a later one.
	for (int k = 0; k < n; k++) {
		if (!WorldObjects[k] || Neighbours[k].count != 0) continue;
		const CVector c = BoxCentre(WorldObjects[k]);
		for (int m = 0; m < n; m++) {
			CObject3D* M = WorldObjects[m];
			if (M && M->Status != 1 && InBox(M->LinkBox, c)) link(m, k);
		}
	}
}

// Only water pairs can be refused. Vertical probes run along the line between both centres, and
// one spot where neither mesh is hit breaks the link.
bool ZEB::LinkOk(int i, int j) {
	CObject3D *A = WorldObjects[i], *B = WorldObjects[j];
	if (!A || !B || A->Status != WATER || B->Status != WATER) return true;
	const float h = std::max(A->LinkBox[3] - A->LinkBox[2], B->LinkBox[3] - B->LinkBox[2]);
	auto top = [](const CObject3D* o) {
		const CVector c = BoxCentre(o);
		// Starts 1 unit outside the minimum-y face, so the probe, which runs towards +y, begins
		// before the surface.
		return CVector{c.x, o->LinkBox[2] - 1.0f, c.z};
	};
	auto probe = [&](CObject3D* o, CVector q) {
		CVector end = q + CVector{0, h, 0};
		return o->IntersectObjet(q, end, q);
	};
	const CVector Pi = top(A), Pj = top(B);
	// If a mesh is missed even at its own centre, the probes prove nothing and the link stands.
	if (!probe(A, Pi) || !probe(B, Pj)) return true;
	bool ok = true;
	for (int s = 0; s < 16; s++) {
		// s = 8 gives the midpoint; s stops at 15/16 because Pj itself was probed above.
		const CVector q = Pi + (Pj - Pi) * (static_cast<float>(s) / 16.0f);
		if (!probe(A, q) && !probe(B, q)) ok = false;
	}
	return ok;
}

// Depth-first walk returning the depth at which b was met. Skipping from only prevents stepping
// straight back; longer loops end at the depth limit.
int ZEB::DistanceLinkWO(int from, int a, int b, int depth) {
	if (depth > 5) return -1;
	if (a == b) return depth;
	if (a < 0 || a >= MAX_WORLD_OBJECTS) return -1;
	int found = -1;
	const ZEBNeighbours& nb = Neighbours[a];
	for (int k = 0; k < nb.count; k++) {
		const int q = nb.list[k];
		if (q == from) continue;
		const int r = DistanceLinkWO(a, q, b, depth + 1);
		// A later neighbour's route replaces an earlier one, whatever its length.
		if (r != -1) found = r;
	}
	return found;
}

int ZEB::TagWorldObjects(int from, int a, int b, int mask, int depth) {
	if (depth > 7) return 0;
	if (a == b) {
		// LinkPath holds the objects from the start up to the one before b, so b itself is not
		// tagged. The test before the addition keeps a bit already set from carrying into the
		// next.
		for (int d = 0; d < depth; d++) {
			CObject3D* o = WorldObjects[LinkPath[d]];
			if (o && !(o->FlagWord & mask)) o->FlagWord += mask;
		}
		return 1;
	}
	if (a < 0 || a >= MAX_WORLD_OBJECTS) return 0;
	LinkPath[depth] = a;
	int result = 0;
	const ZEBNeighbours& nb = Neighbours[a];
	for (int k = 0; k < nb.count && !result; k++)
		if (nb.list[k] != from) result = TagWorldObjects(a, nb.list[k], b, mask, depth + 1);
	return result;
}

// Passes run from strict to loose and the first match wins: inside a dry box, inside water with 4
// units of slack at minimum y, over a dry box's x and z with no maximum y, then the nearest
// origin.
int ZEB::WO_w(CVector p) {
	const int n = nWorldObjects < MAX_WORLD_OBJECTS ? nWorldObjects : MAX_WORLD_OBJECTS;
	if (n <= 0) return -1;
	for (int i = 0; i < n; i++) {
		CObject3D* o = WorldObjects[i];
		if (o && o->Status != WATER && InBox(o->LinkBox, p)) return i;
	}
	for (int i = 0; i < n; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o || o->Status != WATER) continue;
		const float* b = o->LinkBox;
		if (b[0] < p.x && p.x < b[1] && b[2] - 4.0f < p.y && p.y < b[3] && b[4] < p.z && p.z < b[5]) return i;
	}
	for (int i = 0; i < n; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o || o->Status == WATER) continue;
		const float* b = o->LinkBox;
		if (b[0] < p.x && p.x < b[1] && p.y > b[2] && b[4] < p.z && p.z < b[5]) return i;
	}
	int best = -1;
	float bestD = EMPTY_BOX;
	for (int i = 0; i < n; i++) {
		CObject3D* o = WorldObjects[i];
		if (!o) continue;
		const float d = Distance(o->Coo, p);
		if (d < bestD) {
			bestD = d;
			best = i;
		}
	}
	return best;
}

int ZEB::WO_w_added(CVector p) {
	const int n = nWorldObjects < MAX_WORLD_OBJECTS ? nWorldObjects : MAX_WORLD_OBJECTS;
	if (n <= 0) return -1;
	auto fixed = [&](int i) { return WorldObjects[i] && WorldObjects[i]->nKeys == 0 && !Trees[i]; };
	int A = -1, G = -1;
	float bottom = 0.0f, gd = 0.0f;
	for (int i = 0; i < n; i++) {
		if (!fixed(i)) continue;
		CObject3D* o = WorldObjects[i];
		const float* b = o->LinkBox;
		if (o->Status != WATER) {
			// The y window shifts by 5% of the height: a box from 0 to 10 accepts 0.5 to 10.5.
			// Among several matches the largest maximum y wins.
			const float h = 0.05f * (b[3] - b[2]);
			if (b[0] < p.x && p.x < b[1] && b[4] < p.z && p.z < b[5] && b[2] + h < p.y && p.y < b[3] + h &&
			    (A < 0 || b[3] > bottom)) {
				A = i;
				bottom = b[3];
			}
		} else {
			const float g[6] = {b[0] - 2.5f, b[1] + 2.5f, b[2] - 2.5f, b[3] + 2.5f, b[4] - 2.5f, b[5] + 2.5f};
			const float d = Distance(o->Coo, p);
			if (InBox(g, p) && (G < 0 || d < gd)) {
				G = i;
				gd = d;
			}
		}
	}
	if (A >= 0 && G < 0) return A;
	if (G >= 0 && A < 0) return G;
	if (A >= 0 && G >= 0) {
		CObject3D *a = WorldObjects[A], *g = WorldObjects[G];
		CObject3D* near = Distance(a->Coo, p) < Distance(g->Coo, p) ? a : g;
		const CVector T = near->Coo;
		const float* box = near->LinkBox;
		float dA = HitDistance(a, p, T), dG = HitDistance(g, p, T);
		// Both meshes must be hit for the lengths to be compared; a tie goes to the dry object.
		if (dA <= 1000.0f && dG <= 1000.0f) return dG < dA ? G : A;
		// Pulls each target 15% towards the origin: an edge at 10 with the origin at 0 gives 8.5.
		// The targets are the box's four corners and four side middles, at the origin's height.
		auto mix = [](float u, float w) { return 0.85f * u + 0.15f * w; };
		const float xs[8] = {box[0], box[1], box[0], box[1], box[0], box[1], T.x, T.x};
		const float zs[8] = {box[4], box[4], box[5], box[5], T.z, T.z, box[4], box[5]};
		for (int k = 0; k < 8; k++) {
			const CVector target{mix(xs[k], T.x), T.y, mix(zs[k], T.z)};
			dA = HitDistance(a, p, target);
			dG = HitDistance(g, p, target);
			// Only water can win here; without a clear win the dry object is returned.
			if (dA <= 1000.0f && dG <= 1000.0f && dG < dA) return G;
		}
		return A;
	}
	for (int i = 0; i < n; i++) {
		if (!fixed(i) || WorldObjects[i]->Status != WATER) continue;
		const float* b = WorldObjects[i]->LinkBox;
		// Last resort: water within 6 units in x and z, at any height.
		if (b[0] - 6.0f < p.x && p.x < b[1] + 6.0f && b[4] - 6.0f < p.z && p.z < b[5] + 6.0f) return i;
	}
	return -1;
}

// Copies Radius as it stands, so CalcLinks must have refreshed the world objects' radii first.
void ZEB::SetRadiusCalc() {
	for (int i = 0; i < nWorldObjects && i < MAX_WORLD_OBJECTS; i++)
		if (WorldObjects[i]) WorldObjects[i]->RadiusCalc = WorldObjects[i]->Radius;
	for (int i = 0; i < nAddedObjects && i < MAX_WORLD_OBJECTS; i++) {
		CObject3D* o = AddedObjects[i];
		if (!o) continue;
		const int s = o->SharedMesh;
		const bool shared = s >= 0 && s < nAddedObjects && s < MAX_WORLD_OBJECTS && AddedObjects[s];
		o->RadiusCalc = shared ? AddedObjects[s]->Radius : o->Radius;
	}
}

// Each vertex follows its first bone only and is rebuilt from Stok, so poses do not accumulate.
// LinkBox is not updated here.
void ZEB::DOFrame(int index) {
	if (index < 0 || index >= MAX_WORLD_OBJECTS) return;
	CObject3D* o = WorldObjects[index];
	CTree* t = Trees[index];
	if (!o || !t || !t->palette) return;
	for (int v = 0; v < o->nVertices; v++) {
		CVertex& x = o->Vertices[v];
		// A bone without a palette entry leaves its vertex where it is.
		if (x.Index[0] < t->nPalette) x.Calc = TransformPoint(x.Stok, t->palette[x.Index[0]]);
	}
	// Runs after the vertex loop, so the normals can follow the new pose.
	for (int f = 0; f < o->nFaces; f++) FaceNormalePrecalcBase2(&o->Faces[f], o);
}
