// Bone segments of a posed skeleton, picking by a ray from the eye, and the joint circles of a skeleton editor.
#include <algorithm>
#include <cmath>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

namespace {
// (p, 1) through each matrix in turn, divided by the fourth component after each
CVector Chain(CVector p, std::initializer_list<const CMatrix*> chain) {
	// Points are row vectors, so m[12] to m[14] hold the translation. The result of one matrix
	// feeds the next, which makes the order of the list the order of application.
	float a[4] = {p.x, p.y, p.z, 1.0f};
	for (const CMatrix* M : chain) {
		float b[4];
		for (int j = 0; j < 4; j++)
			b[j] = a[0] * M->m[j] + a[1] * M->m[4 + j] + a[2] * M->m[8 + j] + a[3] * M->m[12 + j];
		// A fourth component of zero leaves the point undivided. Resetting a[3] to 1 below lets
		// the next matrix apply its translation in full.
		for (int j = 0; j < 3; j++) a[j] = b[3] != 0.0f ? b[j] / b[3] : b[j];
		a[3] = 1.0f;
	}
	return CVector{a[0], a[1], a[2]};
}

// An id outside the palette, or a tree without one, gets a default CMatrix instead of a read past
// the table.
CMatrix PaletteEntry(const CTree* tree, int id) {
	return tree->palette && id >= 0 && id < tree->nPalette ? tree->palette[id] : CMatrix();
}

void FreeMesh(CObject3D* o) {
	o->Free();
	delete o;
}
} // namespace

void ZEB::FreeSkeleton(int i) {
	if (Trees[i]) {
		Trees[i]->Free();
		delete Trees[i];
		Trees[i] = nullptr;
	}
	// NodeRowsEnd is read here, so callers that free every row must zero it only after their loop.
	if (i < NodeRowsEnd || nNodes[i] != 0) ZEBFREENODEARRAY(NodeArrays[i]);
	nNodes[i] = 0;
}

// [SECTION] Segments

void ZEB::CalcSegmentsNode(CTree* tree, CNode* node, CMatrix world, int inner) {
	if (!tree || !tree->Enter(node)) return;
	if (node == tree->root) {
		// The outer call on the root refreshes the palette and restarts the segment list.
		// Recursive calls pass inner = 1 and so append to the same list.
		if (!inner) {
			if (BasePaletteFlag) {
				const int n = std::min(tree->Count(), tree->nPalette);
				for (int i = 0; i < n; i++)
					if (tree->basePalette && tree->palette) tree->palette[i] = tree->basePalette[i];
			} else {
				tree->MatrixPalette();
			}
			nSegments = 0;
		}
		tree->ResetFlags();
		// The root stays marked: a child link back to it is skipped below in any case.
		if (node->id >= 0 && node->id < TREE_IDS) tree->visited[node->id] = 1;
	}
	// Segments beyond MAX_SEGMENTS are dropped silently, while the walk itself goes on.
	auto append = [&](const CVector& a, const CVector& b, int id, int child, float value) {
		if (nSegments >= MAX_SEGMENTS) return;
		ZEBSegment& s = Segments[nSegments++];
		s.start = a;
		s.end = b;
		s.node = static_cast<int16_t>(id);
		s.child = static_cast<int16_t>(child);
		s.value = value;
	};
	const CMatrix P = PaletteEntry(tree, node->id);
	const CVector W = TransformPoint(node->pivot, P);
	for (int c = 0; c < node->nbChildren && c < NODE_CHILDREN; c++) {
		CNode* child = node->children[c];
		if (!child) continue;
		// The child's pivot goes through this node's matrix, not the child's own, so the segment
		// follows the parent bone.
		const CVector Q = TransformPoint(child->pivot, P);
		append(W, Q, node->id, child->id, static_cast<float>(node->nbChildren));
		if (LeafEnds && child->nbChildren == 0) append(Q, Q, node->id, -1, 1.0f);
	}
	// A leaf still gets a zero-length segment, so each visited node has an entry to pick or draw.
	// A root with two leaves gives 2 + 1 + 1 = 4 segments, or 6 with LeafEnds set.
	if (node->nbChildren == 0) append(W, W, node->id, -1, 1.0f);
	for (int c = 0; c < node->nbChildren && c < NODE_CHILDREN; c++)
		if (node->children[c] && node->children[c] != tree->root) CalcSegmentsNode(tree, node->children[c], world, 1);
}

// [SECTION] Picking

namespace {
// The far end of the ray from the eye through window point (x, y); false without a renderer.
bool RayEnd(ZEB* s, float x, float y, const CVector& eye, CVector* far) {
	if (!s->Renderer) return false;
	// A positive PickViewport width selects that viewport's size for the conversion. The picked
	// point only gives a direction: with the eye at the origin and P at (0, 0, 1), the ray ends at
	// (0, 0, 1000).
	const CVector P = s->PickViewport[0] > 0 ? s->Renderer->PickVecteur(x, y, s->PickViewport[0], s->PickViewport[1])
	                                         : s->Renderer->PickVecteur(x, y);
	*far = eye + (P - eye) * 1000.0f;
	return true;
}

bool RayHits(ZEB* s, CObject3D* mesh, float x, float y, CVector eye) {
	CVector far;
	if (!RayEnd(s, x, y, eye, &far)) return false;
	return mesh->IntersectObjet(eye, far, eye);
}
} // namespace

// Returns the id of the first node hit in segment order, not the one nearest the eye, or -1. The
// call overwrites Segments and leaves LeafEnds and BasePaletteFlag at 0.
int ZEB::SelectNode(CTree* tree, CMatrix world, CVector, CVector, float x, float y, CVector eye, float scale) {
	if (!tree || !tree->root) return -1;
	const float s = NodePickSize * scale;
	CObject3D* cube = new CObject3D;
	cube->Cube(s, s, s);
	LeafEnds = 0;
	BasePaletteFlag = 0;
	CalcSegmentsNode(tree, tree->root, world);
	int found = -1;
	for (int i = 0; i < nSegments && found < 0; i++) {
		CMatrix M;
		M.Translation(Segments[i].start);
		// Segment points do not include the world placement yet, so it is applied after the
		// translation.
		M.Mul(world);
		CMatrix N = M.Transform();
		cube->Calculate(&M, &N);
		if (RayHits(this, cube, x, y, eye)) found = Segments[i].node;
	}
	FreeMesh(cube);
	return found;
}

bool ZEB::GetObject(CObject3D* mesh, float x, float y, CVector eye) {
	return mesh && RayHits(this, mesh, x, y, eye);
}

bool ZEB::TestCube(CVector centre, float sx, float sy, float sz, float x, float y, CVector eye) {
	CObject3D* cube = new CObject3D;
	cube->Cube(sx, sy, sz);
	CMatrix M, N;
	M.Translation(centre);
	cube->Calculate(&M, &N);
	const bool hit = RayHits(this, cube, x, y, eye);
	FreeMesh(cube);
	return hit;
}

bool ZEB::TestCubeVect(CVector p, float radius, int x, int y) {
	if (!Renderer) return false;
	const CVector q = Chain(p, {&Renderer->ViewMatrix});
	// Radius in window units at this depth: 0.5 with a Focal of 800 at z = 4 gives 100. A negative
	// z makes the threshold negative, which no distance can pass.
	const float threshold = radius * Renderer->Focal / q.z;
	const CVector w = Chain(q, {&Renderer->ProjMatrix, &Renderer->ViewportMatrix});
	const float dx = static_cast<float>(x) - w.x, dy = static_cast<float>(y) - w.y;
	return std::sqrt(dx * dx + dy * dy) < threshold;
}

bool ZEB::IntersectFace(CVector a, CVector b, CFace* face) {
	return IntersectFaceSc(a, b, face, 1.0f);
}

bool ZEB::IntersectFaceSc(CVector a, CVector b, CFace* face, float s) {
	if (!face || !face->p0 || !face->p1 || !face->p2) return false;
	const CVector n = face->NormCalc * s;
	const CVector &P0 = face->p0->Calc, &P1 = face->p1->Calc, &P2 = face->p2->Calc;
	const float da = n.dot(a) - n.dot(P0), db = n.dot(b) - n.dot(P0);
	// Both ends on one side, or an end on the plane itself, count as a miss. Past this test da and
	// db differ in sign, so the divisor below is not zero.
	if (da * db >= 0.0f) return false;
	const float t = da / (n.dot(a) - n.dot(b));
	const CVector hit = a + (b - a) * t;
	// A point exactly on an edge gives zero and counts as inside.
	auto side = [&](const CVector& p, const CVector& e0, const CVector& e1) {
		CVector c;
		c.cross(p - e0, e1 - e0);
		return c.dot(n) >= 0.0f;
	};
	if (!side(hit, P0, P1) || !side(hit, P1, P2) || !side(hit, P2, P0)) return false;
	// Written only on a hit; after a miss it keeps the earlier point.
	FaceHitPoint = hit;
	return true;
}

bool ZEB::IntSegment(CVector a, CVector b, CVector p) {
	CVector u = b - a;
	u.Normalise();
	const float span = u.dot(b) - u.dot(a);
	if (span == 0.0f) {
		SegmentFoot = a;
		return false;
	}
	// From (0, 0, 0) to (4, 0, 0) with p = (1, 3, 0), t is 1 / 4 and the foot is (1, 0, 0). The
	// foot is stored even when it falls beyond the ends.
	const float t = (u.dot(p) - u.dot(a)) / span;
	SegmentFoot = a + (b - a) * t;
	// The end b is excluded, so consecutive segments do not both claim their shared point.
	return t >= 0.0f && t < 1.0f;
}

// [SECTION] Joint circles

void ZEB::DrawCircle(CVector centre, float radius, float r, float g, float b, float offset) {
	C3DAPIBASE* R = Renderer;
	if (!R) return;
	const CVector cam = Chain(centre, {&R->WorldMatrixGL, &R->ViewMatrix});
	const float depth = cam.z;
	if (depth <= 0.0f) return;
	const CVector c = Chain(cam, {&R->ProjMatrix, &R->ViewportMatrix});
	const float a = radius * R->Focal / depth;
	// Only the depth value comes from the point moved by offset; the centre and radius on screen
	// stay unchanged.
	const float z = Chain(CVector{cam.x, cam.y, depth - offset}, {&R->ProjMatrix, &R->ViewportMatrix}).z;
	const float width = static_cast<float>(R->ScreenWidth > 0 ? R->ScreenWidth : 1);
	// Larger circles get more sides, from 12 up to 32: a radius of 1/16 of the screen width gives
	// 8 + 12 = 20.
	const int count = std::min(static_cast<int>(32.0f * std::sqrt(a / width)), 20) + 12;
	auto point = [&](int k, float* x, float* y) {
		const float t = 6.2831855f * static_cast<float>(k) / static_cast<float>(count);
		*x = c.x + a * std::cos(t);
		*y = c.y + a * std::sin(t);
	};
	// Black copies shifted by one unit each way form the outline. They are all drawn before the
	// coloured circle, so no outline piece is painted after it.
	const float shift[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
	for (int k = 0; k < count; k++) {
		float x1, y1, x2, y2;
		point(k, &x1, &y1);
		point(k + 1, &x2, &y2);
		for (const auto& d : shift)
			R->Line(x1 + d[0], y1 + d[1], z + SMALLF, 1.0f, x2 + d[0], y2 + d[1], z, 1.0f, 0.0f, 0.0f, 0.0f);
	}
	for (int k = 0; k < count; k++) {
		float x1, y1, x2, y2;
		point(k, &x1, &y1);
		point(k + 1, &x2, &y2);
		R->Line(x1, y1, z, 1.0f, x2, y2, z, 1.0f, r, g, b);
	}
}

void ZEB::AfficheTreeNodes(CTree* tree, CMatrix world) {
	if (!tree || !tree->root) return;
	LeafEnds = 0;
	BasePaletteFlag = 0;
	CalcSegmentsNode(tree, tree->root, world);
	// DrawCircle places the centres with the renderer's WorldMatrixGL, which must already hold
	// this tree's placement.
	for (int i = 0; i < nSegments; i++) DrawCircle(Segments[i].start, NodePickSize * 0.5f, 1.0f, 1.0f, 0.0f);
}
