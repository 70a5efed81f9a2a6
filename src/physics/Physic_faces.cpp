// Face tests: the segment-through-triangle primitive in its forms (face edges through a face, mesh edges, two
// points, the swept path of a fast body), two full-mesh bodies face against face, IsThereCollision, the body shapes
// against one face, and a body against a collision mesh. Faces are read in world coordinates (calculated corners
// and normal); a collision mesh keeps each face's box in its Map floats and a mesh body's faces keep their radius
// in work (CalculateSphereFaceOnCoef1). Contacts go to contacts[thread]. Any step thread.
#include <cmath>
#include <initializer_list>
#include <vector>

#include "base/EdgeTable.h"
#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/PhysicGrid.h"
#include "physics/Physic.h"
#include "physics/PhysicLocal.h"
#include "physics/SphereTree.h"

namespace {

// A face's plane (unit normal N, offset d) and corners, or nothing usable when its corner pointers are unset.
struct Tri {
	// The normal is copied as the face holds it, so S gives a true distance only while that normal
	// has unit length. When ok stays false the corners and d are not taken from the face, which is
	// why callers test ok before anything else.
	CVector N, V[3];
	float d = 0.0f;
	bool ok = false;
	explicit Tri(const CFace* f) {
		if (!f || !f->p0 || !f->p1 || !f->p2) return;
		N = f->NormCalc;
		V[0] = f->p0->Calc;
		V[1] = f->p1->Calc;
		V[2] = f->p2->Calc;
		d = N.dot(V[0]);
		ok = true;
	}
	// Signed distance, positive on the side the normal points to: with N = (0, 1, 0) and d = 2, a
	// point at height 5 gives 3 and one at height 1 gives -1.
	float S(const CVector& X) const { return N.dot(X) - d; }
	// The inside rule: N . ((P - Vi) x (Vj - Vi)) against the tolerance, edge by edge.
	bool Inside(const CVector& P, float tolerance, bool strict) const {
		// The corners must run so that (V2 - V0) x (V1 - V0) points along N; in the other order an
		// interior point fails. With V0 = (0,0,0), V1 = (1,0,0), V2 = (0,0,1) and N = (0,1,0), the
		// point (0.25, 0, 0.25) gives 0.25 for the first edge. The value is edge length times
		// distance from the edge, so the tolerance is an area, not a distance.
		for (int e = 0; e < 3; e++) {
			const CVector& a = V[e];
			const CVector& b = V[(e + 1) % 3];
			CVector c;
			c.cross(P - a, b - a);
			const float v = N.dot(c);
			// Written as negated comparisons so that a NaN counts as outside. Non-strict with
			// tolerance 0 keeps points on an edge, strict with 0 refuses them, and strict with
			// -SMALLF also keeps points a hair outside.
			if (strict ? !(v > tolerance) : !(v >= tolerance)) return false;
		}
		return true;
	}
};

// Each thread appends to its own list, so no lock is needed. In the calls here, other is a body
// index for CONTACT_BODY and a face's tag for CONTACT_MESH_FACE, unless the caller supplies it.
CPhysicContact* Append(CPhysic* w, int thread, float depth, const CVector& normal, const CVector& point, int kind,
                       int other) {
	CPhysicContact* c = w->contacts[thread].InsertLast();
	c->depth = depth;
	c->normal = normal;
	c->point = point;
	c->kind = kind;
	c->other = other;
	return c;
}

// A segment through a face: 1 when it crosses the plane strictly inside (points on an edge count), with a contact
// of the depth behind the plane of the end that lies behind it.
int SegmentThrough(CPhysic* w, const CVector& A, const CVector& B, const Tri& t, int kind, int other, int mode,
                   int thread) {
	const float sA = t.S(A), sB = t.S(B);
	// The ends must lie strictly on opposite sides; an end exactly on the plane gives a product of
	// zero and no hit. This also keeps the divisor below from being zero.
	if (!(sA * sB < 0.0f)) return 0;
	// With sA = 3 and sB = -1 the crossing lies 3 / 4 of the way from A to B, and the contact
	// depth below is 1, the distance of B behind the plane.
	const CVector P = A + (B - A) * (sA / (sA - sB));
	if (!t.Inside(P, 0.0f, false)) return 0;
	if (mode == 1) Append(w, thread, -(sA < 0.0f ? sA : sB), t.N, P, kind, other);
	return 1;
}

// The owner flags of a prepared face's edges V0-V1, V1-V2, V2-V0.
bool Owns(const CFace* f, int e) {
	return (e == 0 ? f->f01 : e == 1 ? f->f12 : f->f20) != 0;
}

// The face box a collision mesh or CalculateSphereFaceOnCoef1 keeps in the Map floats: centre, then half sizes.
void FaceBox(const CFace* f, CVector* centre, CVector* half) {
	// Six floats are read straight through Map[0] to Map[2], in the order PhysicFaceBoxUpdate
	// writes them; change both together. The centre there is the mean of the corners, so the box
	// can be wider than the face: corners at 0, 0 and 3 on one axis give centre 1 and half size 2,
	// a box from -1 to 3.
	const float* m = &f->Map[0].x;
	centre->Init(m[0], m[1], m[2]);
	half->Init(m[3], m[4], m[5]);
}

} // namespace

// [SECTION] The primitive in its forms

int CPhysic::ObjectFacesCollisionIntermediate(CFace* a, CFace* b, int other, int mode, int thread) {
	return FaceEdgesThrough(a, b, other, mode, thread, 1.0f);
}

// The sign turns the contact normal round. IsObject1CollidingObject2 calls this with the faces
// swapped, so that contacts from both calls follow one convention: body 2's normal as it is, or
// body 1's negated.
int CPhysic::ObjectFacesCollisionIntermediate2(CFace* a, CFace* b, int other, int mode, int thread) {
	return FaceEdgesThrough(a, b, other, mode, thread, -1.0f);
}

int CPhysic::FaceEdgesThrough(CFace* a, CFace* b, int other, int mode, int thread, float sign) {
	const Tri ta(a), tb(b);
	if (!ta.ok || !tb.ok) return 0;
	const float s[3] = {tb.S(ta.V[0]), tb.S(ta.V[1]), tb.S(ta.V[2])};
	// All corners in front, or all behind, means no edge can change side. These exits only save
	// work, as the loop would find nothing either.
	if (s[0] > 0.0f && s[1] > 0.0f && s[2] > 0.0f) return 0;
	if (s[0] < 0.0f && s[1] < 0.0f && !(s[2] >= 0.0f)) return 0;
	overlapDepth[thread] = 0.0f;
	int result = 0;
	for (int e = 0; e < 3; e++) {
		const int i = e, j = (e + 1) % 3;
		// Only edges this face owns are crossed, so an edge shared by two faces need be flagged in
		// just one of them to give a single contact.
		if (!Owns(a, e) || !(s[i] * s[j] < 0.0f)) continue;
		const CVector P = ta.V[i] + (ta.V[j] - ta.V[i]) * (s[i] / (s[i] - s[j]));
		if (!tb.Inside(P, 0.0f, false)) continue;
		result = 1;
		// These contacts carry depth zero; only the point and the normal tell the reader of the
		// list anything.
		if (mode == 1) Append(this, thread, 0.0f, tb.N * sign, P, CONTACT_BODY, other);
	}
	return result;
}

// Unlike FaceEdgesThrough this crosses all three edges whatever their owner flags, so an edge
// shared by two faces is tested once for each. byB picks whose normal and tag go into the contact,
// while the depth is measured behind b's plane in both cases.
int CPhysic::FacesCollisionIntermediate(CFace* a, CFace* b, bool byB, int mode, int thread) {
	const Tri ta(a), tb(b);
	if (!ta.ok || !tb.ok) return 0;
	int result = 0;
	for (int e = 0; e < 3; e++) {
		const CVector& A = ta.V[e];
		const CVector& B = ta.V[(e + 1) % 3];
		const float sA = tb.S(A), sB = tb.S(B);
		if (!(sA * sB < 0.0f)) continue;
		const CVector P = A + (B - A) * (sA / (sA - sB));
		if (!tb.Inside(P, 0.0f, false)) continue;
		result = 1;
		if (mode == 1)
			Append(this, thread, -(sA < 0.0f ? sA : sB), byB ? tb.N : ta.N, P, CONTACT_MESH_FACE, byB ? b->tag : a->tag);
	}
	return result;
}

// One direction only: edges of a through b. To learn whether edges of b pass through a, call it
// again with the faces swapped.
int CPhysic::IsFaceCollidingFace(CFace* a, CFace* b, int mode, int thread) {
	return FacesCollisionIntermediate(a, b, true, mode, thread);
}

int CPhysic::EdgeCollisionFace(CObject3D* mesh, int va, int vb, CFace* face, int kind, int other, int mode,
                               int thread) {
	// Bad vertex indices count as a miss. The vertices are read in their calculated world
	// positions, so the mesh must have been calculated for its present placement.
	if (!mesh || va < 0 || vb < 0 || va >= mesh->nVertices || vb >= mesh->nVertices) return 0;
	const Tri t(face);
	if (!t.ok) return 0;
	return SegmentThrough(this, mesh->Vertices[va].Calc, mesh->Vertices[vb].Calc, t, kind, other, mode, thread);
}

int CPhysic::SegmentCollisionFace(CObject3D*, CVector& a, CVector& b, CFace* face, int kind, int other, int mode,
                                  int thread) {
	const Tri t(face);
	if (!t.ok) return 0;
	return SegmentThrough(this, a, b, t, kind, other, mode, thread);
}

int CPhysic::PropGenEdgeCollisionFace(int body, CFace* face, int kind, int other, int mode, int thread) {
	CPhysicObject* b = Objs[body];
	const Tri t(face);
	if (!t.ok) return 0;
	const CVector S = b->PosEnd, Q = b->PosStart;
	const CVector D = S - Q;
	// No displacement: no direction to sweep along.
	if (!(D.Norme2() > 0.0f)) return 0;
	// D * k is one radius long, so the path is lengthened by a radius at each end. For radius 0.5
	// and a move of 2, k is 0.25 and the tested segment is 3 long.
	const float k = b->Radius * PhysicInvSqrt(D.Norme2());
	const CVector A = Q - D * k, B = S + D * k;
	const float sA = t.S(A), sB = t.S(B);
	// Only a passage from front to back counts; a body coming out through the back of a face is
	// left alone.
	if (!(sA > 0.0f) || !(sA * sB < 0.0f)) return 0;
	const CVector P = A + (B - A) * (sA / (sA - sB));
	if (!t.Inside(P, 0.0f, false)) return 0;
	if (mode == 1) {
		// The corrected centre stands one radius in front of the face, above the crossing point.
		// The path itself comes from PosStart and PosEnd, which stay untouched, so every face is
		// tested against the same path; if several are hit, the last one decides the position.
		const CVector put = P + t.N * b->Radius;
		// During a collision pass other threads read positions: the correction waits for the pass's end.
		if (deferMoves) {
			pendingPos[body] = put;
			pendingMove[body] = 1;
		} else {
			b->Pos = put;
		}
		// sB belongs to the lengthened end, so the depth includes the radius: a centre that ends 1
		// behind the plane after a head-on move with radius 0.5 gives 1.5.
		Append(this, thread, -sB, t.N, P, kind, other);
	}
	return 1;
}

void CPhysic::ApplyPendingMoves() {
	// Call this once the threads of the pass have finished, since it writes the positions they
	// read. Clearing the flag keeps a correction from being applied again after a later pass.
	for (int i = 0; i < nObjs; i++) {
		if (!pendingMove[i]) continue;
		Objs[i]->Pos = pendingPos[i];
		pendingMove[i] = 0;
	}
}

// [SECTION] Mesh bodies

int CPhysic::IsThereCollision(CPhysicObject* a, CPhysicObject* b) {
	int ia = -1, ib = -1;
	for (int i = 0; i < nObjs && (ia < 0 || ib < 0); i++) {
		if (ia < 0 && Objs[i] == a) ia = i;
		if (ib < 0 && Objs[i] == b) ib = i;
	}
	// Both bodies must be in this world's table; otherwise the answer is no collision. Passing the
	// same body twice finds the same slot for both.
	if (ia < 0 || ib < 0) return 0;
	for (CPhysicObject* o : {a, b}) {
		CMatrix M;
		M.Id();
		M.OrientationQuaternion(o->Q);
		// The rotation is stored before the translation goes in, because directions are turned
		// with this matrix and must not pick up the position.
		o->Matrices[PHYSIC_ROTATION] = M;
		M.Translation(o->Pos);
		o->Matrices[PHYSIC_WORLD] = M;
	}
	// Mode 0 asks for the answer alone: the face tests append contacts for mode 1 only.
	return IsObj1CollidingObj2(ia, ib, 0, 0);
}

// Candidates are chosen first by the sphere grids (when a body has one), then by the faces' bounding spheres;
// only candidate pairs are crossed.
int CPhysic::IsObject1CollidingObject2(int body1, int body2, int mode, int thread) {
	overlapAxis[thread].Init(0.0f, 0.0f, 0.0f);
	overlapDepth[thread] = 0.0f;
	CPhysicObject* o1 = Objs[body1];
	CPhysicObject* o2 = Objs[body2];
	CObject3D* m1 = static_cast<CObject3D*>(o1->MeshRef);
	CObject3D* m2 = static_cast<CObject3D*>(o2->MeshRef);
	if (!m1 || !m2) return 0;
	const CVector p1 = o1->Pos, p2 = o2->Pos;
	const float r1 = o1->Radius, r2 = o2->Radius;
	const CSpherePartition* g1 = PhysicGridOf(o1);
	const CSpherePartition* g2 = PhysicGridOf(o2);
	// The cell marks are scratch of this call, so each thread has its own.
	unsigned char marks1[PHYSIC_GRID_CELLS] = {}, marks2[PHYSIC_GRID_CELLS] = {};
	// With two grids, cells are marked in pairs, and one near partner is enough to keep a cell.
	// With one grid, its cells are held against the other body's centre. With none, the marks go
	// unused and candidate receives a null pointer.
	if (g1 && g2) {
		for (int a = 0; a < PHYSIC_GRID_CELLS; a++) {
			if (!PhysicGridCellInUse(g1, a)) continue;
			for (int b = 0; b < PHYSIC_GRID_CELLS; b++) {
				if (!PhysicGridCellInUse(g2, b)) continue;
				const float reach = 2.0f * g2->Cells[b].Radius;
				if ((g2->Cells[b].WorldCenter - g1->Cells[a].WorldCenter).Norme2() < reach * reach) marks1[a] = marks2[b] = 1;
			}
		}
	} else if (g1) {
		for (int a = 0; a < PHYSIC_GRID_CELLS; a++)
			marks1[a] = PhysicGridCellInUse(g1, a) && (g1->Cells[a].WorldCenter - p2).Norme2() < 4.0f * r2 * r2;
	} else if (g2) {
		for (int b = 0; b < PHYSIC_GRID_CELLS; b++)
			marks2[b] = PhysicGridCellInUse(g2, b) && (g2->Cells[b].WorldCenter - p1).Norme2() < 4.0f * r1 * r1;
	}
	// A face passes the grid if any one corner lies in a marked cell; a corner without a valid
	// cell counts as marked, so it is not lost. The indices are checked first because the marks
	// are looked up through the vertices. Then the spheres must overlap: work 0.5 and r 2 pass at
	// distance 2.4 but not at 2.5.
	auto candidate = [](const CObject3D* m, const CFace& f, const unsigned char* marks, const CVector& p, float r) {
		if (marks) {
			const int nv = m->nVertices;
			if (f.i0 < 0 || f.i1 < 0 || f.i2 < 0 || f.i0 >= nv || f.i1 >= nv || f.i2 >= nv) return false;
			if (!PhysicGridVertexMarked(m, f.i0, marks) && !PhysicGridVertexMarked(m, f.i1, marks) &&
			    !PhysicGridVertexMarked(m, f.i2, marks))
				return false;
		}
		CVector c, h;
		FaceBox(&f, &c, &h);
		return PhysicSqrt((c - p).Norme2()) < f.work + r;
	};
	std::vector<unsigned char>& marks = faceMarks[thread];
	// The buffer only grows and is kept between calls. Entries past this mesh's face count may be
	// left from a larger mesh, so loops must stop at nFaces.
	if (marks.size() < static_cast<size_t>(m2->nFaces)) marks.resize(static_cast<size_t>(m2->nFaces));
	bool any2 = false;
	for (int j = 0; j < m2->nFaces; j++) {
		marks[j] = candidate(m2, m2->Faces[j], g2 ? marks2 : nullptr, p1, r1);
		any2 = any2 || marks[j];
	}
	// Leave before walking body 1's faces when nothing in body 2 can take part.
	if (!any2) return 0;
	int result = 0;
	for (int i = 0; i < m1->nFaces; i++) {
		CFace* f1 = &m1->Faces[i];
		if (!candidate(m1, *f1, g1 ? marks1 : nullptr, p2, r2)) continue;
		for (int j = 0; j < m2->nFaces; j++) {
			if (!marks[j]) continue;
			CFace* f2 = &m2->Faces[j];
			// Both results are taken before they are combined. Joining the calls directly with ||
			// would skip the second after a hit and lose its contacts.
			const int a = ObjectFacesCollisionIntermediate(f1, f2, body2, mode, thread);
			const int b = ObjectFacesCollisionIntermediate2(f2, f1, body2, mode, thread);
			if (a || b) result = 1;
		}
	}
	return result;
}

// [SECTION] Body shapes against one face

bool CPhysic::TrivialTestPobFace(int body, CPOB* box, CFace* face) {
	const Tri t(face);
	if (!t.ok || !box) return false;
	// A corner exactly on the plane counts for neither side, so seven corners in front and one on
	// the plane still goes on. True means only that the box meets the endless plane, not the face
	// itself.
	int pos = 0, neg = 0;
	for (int k = 0; k < 8; k++) {
		const float s = t.S(BoxCorner(body, box, k));
		if (s > 0.0f) pos++;
		if (s < 0.0f) neg++;
	}
	return pos != 8 && neg != 8;
}

CVector CPhysic::BoxCorner(int body, const CPOB* box, int k) const {
	const signed char* s = BOX_POINT_SIGNS[k];
	CVector local = box->centre;
	// COEF_ENVELOPPE is added to each half extent before the corner is placed, so all the box
	// tests see the box with that margin. The body's world matrix must be up to date.
	for (int j = 0; j < 3; j++) local += box->axis[j] * (s[j] * (box->halfExtent[j] + COEF_ENVELOPPE));
	return TransformPoint(local, Objs[body]->Matrices[PHYSIC_WORLD]);
}

int CPhysic::IsPobClosingCollidingFace(int body, CPOB* box, CFace* face, int mode, int thread) {
	const Tri t(face);
	if (!t.ok || !box) return 0;
	CVector c[8];
	float s[8];
	bool allFront = true;
	for (int k = 0; k < 8; k++) {
		c[k] = BoxCorner(body, box, k);
		s[k] = t.S(c[k]);
		if (!(s[k] > 0.0f)) allFront = false;
	}
	// Only the all-in-front case leaves early. A box wholly behind the plane has no edge that
	// changes side, so the loop below returns 0 for it.
	if (allFront) return 0;
	int result = 0;
	for (int e = 0; e < 12; e++) {
		const int a = BOX_SEGMENTS[e][0], b = BOX_SEGMENTS[e][1];
		if (!(s[a] * s[b] < 0.0f)) continue;
		const CVector P = c[a] + (c[b] - c[a]) * (s[a] / (s[a] - s[b]));
		// The small negative tolerance lets a crossing on the seam between two faces count for
		// both, instead of being lost to rounding between them.
		if (!t.Inside(P, -SMALLF, true)) continue;
		result = 1;
		if (mode == 1) Append(this, thread, -(s[a] < 0.0f ? s[a] : s[b]), t.N, P, CONTACT_MESH_FACE, face->tag);
	}
	return result;
}

int CPhysic::IsPOBCollidingFace(int body, CPOB* node, CFace* face, int mode, int thread) {
	// POB_MULTI nodes only bound what hangs below them: each is tested with mode 0, so it leaves
	// no contact, and a miss ends the descent. A missing child gives 0.
	while (node && node->nodeKind == POB_MULTI) {
		if (IsPobClosingCollidingFace(body, node, face, 0, thread) != 1) return 0;
		node = node->child1;
	}
	if (!node) return 0;
	switch (node->nodeKind) {
		case POB_CLOSING:
			return IsPobClosingCollidingFace(body, node, face, mode, thread);
		// A chain node's own box is part of the shape, so it is tested with the caller's mode, and
		// the rest of the chain is followed whether or not that box hits.
		case POB_CHAIN: {
			const int r1 = IsPobClosingCollidingFace(body, node, face, mode, thread);
			const int r2 = IsPOBCollidingFace(body, node->child1, face, mode, thread);
			return r1 + r2 > 0 ? 1 : 0;
		}
		// Any other kind is a bound over two children. Both are always tested once the bound is
		// hit, so mode 1 collects the contacts of each.
		default: {
			if (IsPobClosingCollidingFace(body, node, face, 0, thread) != 1) return 0;
			const int r1 = IsPOBCollidingFace(body, node->child1, face, mode, thread);
			const int r2 = IsPOBCollidingFace(body, node->child2, face, mode, thread);
			return r1 + r2 > 0 ? 1 : 0;
		}
	}
}

int CPhysic::IsBallCollidingFace(CVector& centre, float radius, CFace* face, int mode, int thread) {
	const Tri t(face);
	if (!t.ok) return 0;
	// A long line along the normal finds the foot of the perpendicular. With a unit normal and the
	// centre 2 above the plane, sA = 1002 and sB = -998, so the fraction is 0.501 and P lies 2
	// below the centre. A centre 1000 or more from the plane is refused.
	const CVector A = centre + t.N * 1000.0f, B = centre - t.N * 1000.0f;
	const float sA = t.S(A), sB = t.S(B);
	if (!(sA * sB < 0.0f)) return 0;
	const CVector P = A + (B - A) * (sA / (sA - sB));
	const float dist = PhysicSqrt((P - centre).Norme2());
	if (!(dist < radius)) return 0;
	// The foot itself must lie in the face, so a ball that reaches only an edge or corner gives 0.
	// When it does, radius 2.5 at distance 2 gives depth 0.5.
	if (!t.Inside(P, -SMALLF, true)) return 0;
	if (mode == 1) Append(this, thread, radius - dist, t.N, P, CONTACT_MESH_FACE, face->tag);
	return 1;
}

int CPhysic::IsBallCollidingFace(CVector& centre, float radius, CFace* face, int mode, int thread, float a, float b,
                                 float c, float d) {
	const Tri t(face);
	if (!t.ok) return 0;
	const CVector A = centre + t.N * 1000.0f, B = centre - t.N * 1000.0f;
	// The given plane is a x + b y + c z + d = 0, so its d has the opposite sign to the one Tri
	// keeps. The line still runs along the face's normal, and the face still decides the inside
	// test and the contact normal.
	const float sA = a * A.x + b * A.y + c * A.z + d, sB = a * B.x + b * B.y + c * B.z + d;
	if (sA == sB) return 0; // the line runs along the given plane
	const CVector P = A + (B - A) * (sA / (sA - sB));
	const float dist2 = (P - centre).Norme2();
	if (!(dist2 < radius * radius)) return 0;
	if (!t.Inside(P, 0.0f, true)) return 0;
	if (mode == 1) Append(this, thread, radius - PhysicSqrt(dist2), t.N, P, CONTACT_MESH_FACE, face->tag);
	return 1;
}

int CPhysic::IsSphereTreeCollidingFace(int body, int sphere, CFace* face, int mode, int thread) {
	const CSphereTree* tree = Objs[body]->Spheres;
	if (!tree || !tree->nodes || sphere < 0 || sphere >= tree->count) return 0;
	const CSphereTreeNode& n = tree->nodes[sphere];
	CVector w = TransformPoint(n.centre, Objs[body]->Matrices[PHYSIC_WORLD]);
	// Nodes of level 1 or less are the shape itself and give contacts; higher ones are bounds,
	// tested with mode 0 to prune their children.
	if (n.level <= 1) return IsBallCollidingFace(w, n.radius, face, mode, thread);
	if (IsBallCollidingFace(w, n.radius, face, 0, thread) == 0) return 0;
	int sum = 0;
	// Children must have a smaller index than their parent. The check makes the recursion end
	// whatever the table holds, and it is why the caller starts at the last node.
	for (int k = 0; k < 3; k++)
		if (n.child[k] != -1 && n.child[k] < sphere) sum += IsSphereTreeCollidingFace(body, n.child[k], face, mode, thread);
	return sum > 0 ? 1 : 0;
}

int CPhysic::IsCylinderCollidingFace(int body, CFace* face, int mode, int thread) {
	const Tri t(face);
	if (!t.ok) return 0;
	const CPhysicObject* b = Objs[body];
	CVector a = PhysicUnit(TransformDirection(b->AxisC, b->Matrices[PHYSIC_ROTATION]));
	const CVector Nn = PhysicUnit(t.N);
	CVector u;
	// u is the part of the normal at right angles to the axis: for axis (1,0,0) and normal (0,1,0)
	// it is (0,1,0). When the two are almost parallel the cross product has no usable direction,
	// so this is skipped.
	if (!(f_abs(a.dot(Nn)) > 1.0f - SMALLF)) {
		CVector c1, c2;
		c1.cross(a, Nn);
		c2.cross(c1, a);
		u = PhysicUnit(c2);
	}
	const CVector O = b->Pos;
	const float h = b->Length * 0.5f, r = b->Radius;
	const CVector E1 = O + a * h, E2 = O - a * h;
	// One-sided: a cylinder whose centre is on or behind the plane gets no contact.
	if (!(t.S(O) > 0.0f)) return 0;
	// Stages 1 and 2 return through this, so they give at most one contact and end the test; stage
	// 3 runs only when both fail, and may add several.
	auto contact = [&](float depth, const CVector& P) {
		if (mode == 1) Append(this, thread, depth, t.N, P, CONTACT_MESH_FACE, face->tag);
		return 1;
	};
	// Stage 1: the side line nearest the face.
	{
		const CVector Q1 = E1 - u * r, Q2 = E2 - u * r;
		const float s1 = t.S(Q1), s2 = t.S(Q2);
		// The whole side line is behind the plane: its midpoint is dropped onto the plane. Ends at
		// -0.2 and -0.4 give depth 0.3.
		if (!(s1 * s2 < 0.0f) && s1 < 0.0f) {
			const CVector M = (Q1 + Q2) * 0.5f;
			const float sM = t.S(M);
			const CVector P = M - Nn * sM;
			if (t.Inside(P, -SMALLF, true)) return contact(-sM, P);
		} else if (s1 * s2 < 0.0f) {
			// For s1 = 0.3 and s2 = -0.1 the crossing is at 0.75 and the depth is 0.2, twice the
			// distance of the end behind; stage 2 uses the single distance.
			float tt = s1 / (s1 - s2);
			if (tt > -SMALLF && tt < 1.0f + SMALLF) {
				tt = tt < 0.0f ? 0.0f : (tt > 1.0f ? 1.0f : tt);
				const CVector P = Q1 + (Q2 - Q1) * tt;
				if (t.Inside(P, -SMALLF, true)) return contact(-2.0f * (s1 < 0.0f ? s1 : s2), P);
			}
		}
	}
	// Stage 2: the side line away from the face's centroid.
	{
		const CVector G = (t.V[0] + t.V[1] + t.V[2]) * 0.33333334f;
		// The centroid lies in the plane and O is strictly in front of it, so this vector cannot
		// be zero.
		const CVector g = PhysicUnit(G - O);
		const CVector Q1 = E1 - g * r, Q2 = E2 - g * r;
		const float s1 = t.S(Q1), s2 = t.S(Q2);
		if (s1 * s2 < 0.0f) {
			float tt = s1 / (s1 - s2);
			if (tt > -SMALLF && tt < 1.0f + SMALLF) {
				tt = tt < 0.0f ? 0.0f : (tt > 1.0f ? 1.0f : tt);
				const CVector P = Q1 + (Q2 - Q1) * tt;
				if (t.Inside(P, -SMALLF, true)) return contact(-(s1 < 0.0f ? s1 : s2), P);
			}
		}
	}
	// Stage 3: the face's edges through the two caps.
	int result = 0;
	for (int cap = 0; cap < 2; cap++) {
		const CVector& E = cap == 0 ? E1 : E2;
		float e[3];
		// Height of each corner beyond the cap, positive outside the cylinder at both ends.
		// Heights 0.2 and -0.6 put the crossing a quarter of the way along the edge, and it counts
		// if it falls within the cap's disc.
		for (int k = 0; k < 3; k++) e[k] = cap == 0 ? a.dot(t.V[k]) - a.dot(E1) : a.dot(E2 - t.V[k]);
		for (int k = 0; k < 3; k++) {
			const int i = k, j = (k + 1) % 3;
			if (!(e[i] * e[j] < 0.0f)) continue;
			const float tau = e[i] / (e[i] - e[j]);
			if (!(tau > -SMALLF && tau < 1.0f + SMALLF)) continue;
			const CVector X = t.V[i] + (t.V[j] - t.V[i]) * tau;
			if (!((X - E).Norme2() < r * r)) continue;
			result = 1;
			if (mode == 1) Append(this, thread, 0.0f, t.N, X, CONTACT_MESH_FACE, face->tag);
		}
	}
	return result;
}

// [SECTION] A body against a collision mesh

int CPhysic::IsObjCollidingMesh(int body, CCollisionMesh* cm, int mode, int thread) {
	CPhysicObject* b = Objs[body];
	CObject3D* mesh = cm->mesh;
	if (!mesh) return 0;
	CVector O = b->Pos;
	const float r = b->Radius;
	// Cheap refusal first: the body's sphere against the mesh's box, before the tree is asked for
	// faces.
	if (IsPobSphere(O, r, cm->halfExtent, cm->matrix, cm->radius) == 0) return 0;
	// The list is asked for by thread and walked a second time by the sweep below, so nothing in
	// between may ask for another one on the same thread.
	CList<int>* list = cm->bsp.GetFaceList(O, r, cm->matrix, thread);
	if (!list) return 0;
	int sum = 0;
	const CObject3D* own = static_cast<const CObject3D*>(b->MeshRef);
	for (CElement<int>* e = list->First; e; e = e->next) {
		const int fi = e->value;
		if (fi < 0 || fi >= mesh->nFaces) continue;
		CFace* f = &mesh->Faces[fi];
		const Tri t(f);
		// Faces are one-sided: only those with the body's centre strictly in front are tested.
		if (!t.ok || !(t.S(O) > 0.0f)) continue;
		switch (b->Kind) {
			case PHYSIC_SPHERE:
				sum += IsBallCollidingFace(O, r, f, mode, thread);
				break;
			case PHYSIC_POB:
				if (b->Pob) sum += IsPOBCollidingFace(body, b->Pob, f, mode, thread);
				break;
			case PHYSIC_SPHERETREE:
				if (b->Spheres && b->Spheres->count > 0)
					sum += IsSphereTreeCollidingFace(body, b->Spheres->count - 1, f, mode, thread);
				break;
			case PHYSIC_CYLINDER:
				sum += IsCylinderCollidingFace(body, f, mode, thread);
				break;
			case PHYSIC_MESH: {
				CVector fc, fh;
				FaceBox(f, &fc, &fh);
				// The cube around the body's sphere against the face's box. The break leaves the
				// switch, so the loop goes on with the next face.
				if (O.y - r > fc.y + fh.y || O.y + r < fc.y - fh.y || O.x - r > fc.x + fh.x || O.x + r < fc.x - fh.x ||
				    O.z - r > fc.z + fh.z || O.z + r < fc.z - fh.z)
					break;
				if (!b->Pob || !TrivialTestPobFace(body, b->Pob, f) || !own || !own->FaceEdges) break;
				// With a sphere grid only edges touching a cell whose ball straddles the face's plane go on; then
				// every edge whose box meets the face's box is crossed.
				const CSpherePartition* grid = PhysicGridOf(b);
				unsigned char cells[PHYSIC_GRID_CELLS] = {};
				if (grid) {
					// The cells' world centres must have been refreshed by PhysicGridUpdate for
					// the body's present matrix, or the wrong edges are dropped.
					for (int c = 0; c < PHYSIC_GRID_CELLS; c++)
						cells[c] = PhysicGridCellInUse(grid, c) &&
						           f_abs(t.N.dot(grid->Cells[c].WorldCenter) - t.d) < grid->Cells[c].Radius;
				}
				const EdgeListD* edges = own->FaceEdges;
				for (int k = 0; k < edges->nList; k++) {
					const int va = edges->List[k].a, vb = edges->List[k].b;
					if (va < 0 || vb < 0 || va >= own->nVertices || vb >= own->nVertices) continue;
					// An edge is dropped only when neither end is marked, since one end near the
					// plane is enough for it to cross.
					if (grid && !PhysicGridVertexMarked(own, va, cells) && !PhysicGridVertexMarked(own, vb, cells))
						continue;
					const CVector& Xa = own->Vertices[va].Calc;
					const CVector& Xb = own->Vertices[vb].Calc;
					bool apart = false;
					for (int ax = 0; ax < 3 && !apart; ax++) {
						const float lo = ax == 0 ? fmin(Xa.x, Xb.x) : ax == 1 ? fmin(Xa.y, Xb.y) : fmin(Xa.z, Xb.z);
						const float hi = ax == 0 ? fmax(Xa.x, Xb.x) : ax == 1 ? fmax(Xa.y, Xb.y) : fmax(Xa.z, Xb.z);
						const float c = ax == 0 ? fc.x : ax == 1 ? fc.y : fc.z;
						const float hh = ax == 0 ? fh.x : ax == 1 ? fh.y : fh.z;
						apart = lo > c + hh || hi < c - hh;
					}
					if (apart) continue;
					sum += EdgeCollisionFace(const_cast<CObject3D*>(own), va, vb, f, CONTACT_MESH_FACE, f->tag, mode,
					                         thread);
				}
				break;
			}
			default:
				break;
		}
	}
	if (sum > 0) return 1;
	// A body faster than its radius per step may have passed through a face between two sub-steps.
	const float speed = PhysicSqrt(b->V.Norme2()) * timeInterval;
	if (!(speed > r)) return 0;
	int hit = 0;
	// No front-side filter here: the body may already have ended behind the face, and the sweep
	// checks the side from the start of its path.
	for (CElement<int>* e = list->First; e; e = e->next) {
		const int fi = e->value;
		if (fi < 0 || fi >= mesh->nFaces) continue;
		CFace* f = &mesh->Faces[fi];
		if (PropGenEdgeCollisionFace(body, f, CONTACT_MESH_FACE, f->tag, mode, thread)) hit = 1;
	}
	return hit;
}
