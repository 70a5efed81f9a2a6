// The particles: their array, insertion, the segment tests against planes, collision meshes and bodies, and the
// particle phase of the step (impulses at the step start; integration, relaxation on a coarse grid, impact records
// and collisions in every sub-step). The phase runs on the calling thread and uses contact list 0.
#include <cmath>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "physics/Particle.h"
#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/PhysicGrid.h"
#include "physics/PhysicLocal.h"

namespace {

// Appends to the contact list of the given thread, which the sub-step later walks. What other
// means depends on kind: a plane index, a body index, or a mesh index times PHYSIC_MESH_TAG. Depth
// is zero because the segment tests give a crossing point, not a penetration.
void Record(CPhysic* w, int thread, const CVector& normal, const CVector& point, int kind, int other) {
	CPhysicContact* c = w->contacts[thread].InsertLast();
	c->depth = 0.0f;
	c->normal = normal;
	c->point = point;
	c->kind = kind;
	c->other = other;
}

// The smaller root t of |p0 + t (p1 - p0) - c|^2 = r^2; false without a real root or for p0 = p1.
bool SmallerRoot(const CVector& p0, const CVector& p1, const CVector& c, float r, float* t) {
	// Expanding the square gives a t^2 + b t + q = 0. From x = -2 to x = 2 against a unit ball at
	// the origin: a = 16, b = -16, q = 3, disc = 64, so t = (16 - 8) / 32 = 0.25, which is x = -1.
	const CVector D = p1 - p0, W = p0 - c;
	const float a = D.Norme2(), b = 2.0f * D.dot(W), q = W.Norme2() - r * r;
	const float disc = b * b - 4.0f * a * q;
	// Written as a negated comparison so that a NaN length fails too. On false, *t is left
	// unwritten, so callers must test the result before reading it.
	if (!(a > 0.0f) || disc < 0.0f) return false;
	*t = (-b - PhysicSqrt(disc)) / (2.0f * a);
	// The root is that of the whole line and may lie outside 0 to 1; limiting it to the segment is
	// left to the caller.
	return true;
}

// X is inside when, for each side, the cross product of the side and the offset of X points
// against the normal, so the corners must be wound to suit that sign. With strict, a point exactly
// on a side is outside; without it, the point is inside. A NaN is outside in both cases.
bool InsideSides(const CVector* corners, int n, const CVector& X, const CVector& normal, bool strict) {
	for (int k = 0; k < n; k++) {
		const CVector& a = corners[k];
		// The modulo closes the outline: the last corner is joined to corner 0.
		const CVector& b = corners[(k + 1) % n];
		CVector c;
		c.cross(b - a, X - a);
		const float v = c.dot(normal);
		if (strict ? !(v < 0.0f) : !(v <= 0.0f)) return false;
	}
	return true;
}

} // namespace

// [SECTION] The array

void CPhysic::ParticlesInit(int n) {
	// An array already held is released first: a second init would otherwise lose it.
	ParticlesFree();
	// A count of zero or less therefore acts as a plain release: no array and a count of 0.
	if (n <= 0) return;
	particles = new CPhysicParticle[static_cast<size_t>(n)]();
	nParticles = n;
}

// Pointer and count are cleared together, because the loops over particles are bounded by the
// count while other checks look at the pointer. A repeated call returns at once.
void CPhysic::ParticlesFree() {
	if (nParticles <= 0 && !particles) return;
	delete[] particles;
	particles = nullptr;
	nParticles = 0;
}

// Takes the first inactive slot, or with replace the active particle of greatest age. The mass
// must be positive, NaN being refused as well, because the sub-step divides by it.
bool CPhysic::ParticlesAdd(CVector& position, CVector& velocity, float mass, bool replace) {
	if (!(mass > 0.0f) || !particles) return false;
	int slot = -1;
	for (int i = 0; i < nParticles && slot < 0; i++)
		if (!particles[i].active) slot = i;
	if (slot < 0) {
		if (nParticles <= 0 || !replace) return false;
		// The comparison is strict and starts from zero: ages 0.2, 0.5, 0.5 give slot 1, the
		// earlier of the equals, while a full array whose ages are all zero gives no slot and the
		// add fails.
		float oldest = 0.0f;
		for (int i = 0; i < nParticles; i++)
			if (particles[i].age > oldest) {
				oldest = particles[i].age;
				slot = i;
			}
		if (slot < 0) return false;
	}
	CPhysicParticle& p = particles[slot];
	// A slot taken over from an old particle starts as a fresh one: kept, its standing impulse, force, rest
	// and weight would carry over to the new particle.
	p = CPhysicParticle();
	p.pos = p.movedPos = p.prevPos = position;
	p.vel = p.prevVel = p.startVel = velocity;
	p.mass = mass;
	p.age = 0.0f;
	p.active = 1;
	return true;
}

// [SECTION] Segment tests

int CPhysic::ParticleCollisionPlane(CVector& p0, CVector& p1, int plane, int mode, int thread) {
	// Crossings in either direction count, and the recorded normal is the plane's own, not turned
	// towards the particle. Callers pass mode 1 to get a contact recorded; other modes only answer
	// yes or no.
	const CPlane& P = plans[plane];
	CVector n;
	n.Init(P.a, P.b, P.c);
	const float s0 = n.dot(p0) + P.d, s1 = n.dot(p1) + P.d;
	// Opposite signs mean a true crossing; an end lying exactly on the plane gives a product of
	// zero and no hit. With s0 = 3 and s1 = -1 the crossing is at 3 / 4 of the segment, and the
	// length of the normal cancels out of that share.
	if (!(s0 * s1 < 0.0f)) return 0;
	if (mode == 1) Record(this, thread, n, p0 + (p1 - p0) * (s0 / (s0 - s1)), CONTACT_PLANE, plane);
	return 1;
}

// Treats the ball as solid: a segment wholly inside it also counts, which the root alone would
// miss. This makes it usable as a cull, and it records nothing.
int CPhysic::ParticleCollisionBall(CVector& p0, CVector& p1, CVector& centre, float radius) {
	if ((p0 - centre).Norme2() < radius * radius || (p1 - centre).Norme2() < radius * radius) return 1;
	float t;
	return SmallerRoot(p0, p1, centre, radius, &t) && t >= 0.0f && t <= 1.0f ? 1 : 0;
}

// Chooses the test by the body's shape. An unknown kind, or a box body without its box, is never
// hit.
int CPhysic::ParticleCollisionProp(CVector& p0, CVector& p1, int body, int mode, int thread) {
	CPhysicObject* b = Objs[body];
	switch (b->Kind) {
		case PHYSIC_SPHERE:
			return ParticleCollisionSphere(p0, p1, body, mode, thread);
		case PHYSIC_POB:
			return b->Pob ? ParticleCollisionPob(p0, p1, body, b->Pob, mode, thread) : 0;
		case PHYSIC_CYLINDER:
			return ParticleCollisionCylinder(p0, p1, body, mode, thread);
		case PHYSIC_MESH:
			return ParticleCollisionObject(p0, p1, body, mode, thread);
		default:
			return 0;
	}
}

// Only entry into the sphere counts. A particle that starts inside has a negative smaller root, so
// it may leave without a contact.
int CPhysic::ParticleCollisionSphere(CVector& p0, CVector& p1, int body, int mode, int thread) {
	const CPhysicObject* b = Objs[body];
	float t;
	if (!SmallerRoot(p0, p1, b->Pos, b->Radius, &t) || t < 0.0f || t > 1.0f) return 0;
	const CVector X = p0 + (p1 - p0) * t;
	if (mode == 1) Record(this, thread, PhysicUnitOrUp(X - b->Pos), X, CONTACT_BODY, body);
	return 1;
}

// The corners take the full world matrix while the face normals take only the rotation, since
// directions must not be translated. The search ends at the first face hit, so a box yields at
// most one contact even when the crossing lies on a shared edge.
int CPhysic::ParticleCollisionPob(CVector& p0, CVector& p1, int body, CPOB* box, int mode, int thread) {
	const CPhysicObject* b = Objs[body];
	CVector pts[8];
	for (int k = 0; k < 8; k++) {
		const signed char* s = BOX_POINT_SIGNS[k];
		const CVector local = box->centre + box->axis[0] * (s[0] * box->halfExtent[0]) +
		                      box->axis[1] * (s[1] * box->halfExtent[1]) + box->axis[2] * (s[2] * box->halfExtent[2]);
		pts[k] = TransformPoint(local, b->Matrices[PHYSIC_WORLD]);
	}
	for (const BoxFace& f : BOX_FACES) {
		CVector n = TransformDirection(box->axis[f.axis] * static_cast<float>(f.sign), b->Matrices[PHYSIC_ROTATION]);
		CVector q[4] = {pts[f.corners[0]], pts[f.corners[1]], pts[f.corners[2]], pts[f.corners[3]]};
		if (ParticleCollisionQuad(p0, p1, q[0], q[1], q[2], q[3], n, CONTACT_BODY, body, mode, thread)) return 1;
	}
	return 0;
}

// One-sided: the segment must start strictly in front of the face and end strictly behind it, so a
// particle coming out from inside passes. The corners must follow the winding that InsideSides
// expects.
int CPhysic::ParticleCollisionQuad(CVector& p0, CVector& p1, CVector& a, CVector& b, CVector& c, CVector& d,
                                   CVector& n, int kind, int other, int mode, int thread) {
	const float d0 = n.dot(p0 - a);
	if (!(d0 > 0.0f)) return 0;
	const float d1 = n.dot(p1 - a);
	if (!(d1 * d0 < 0.0f)) return 0;
	// With d0 = 2 and d1 = -1 the crossing lies 2 / 3 of the way from p0 to p1.
	const CVector X = p0 + (p1 - p0) * (d0 / (d0 - d1));
	const CVector corners[4] = {a, b, c, d};
	if (!InsideSides(corners, 4, X, n, false)) return 0;
	if (mode == 1) Record(this, thread, n, X, kind, other);
	return 1;
}

int CPhysic::ParticleCollisionFace(CVector& p0, CVector& p1, CFace* face, int kind, int other, int mode,
                                   int thread) {
	if (!face || !face->p0 || !face->p1 || !face->p2) return 0;
	// Normal and corners are compared with p0 and p1 without a transform, so they must already be
	// in the same space.
	const CVector n = face->NormCalc;
	const CVector c[3] = {face->p0->Calc, face->p1->Calc, face->p2->Calc};
	const float d0 = n.dot(p0 - c[0]);
	if (!(d0 > 0.0f)) return 0;
	const float d1 = n.dot(p1 - c[0]);
	CVector X;
	bool hit = false;
	if (d1 * d0 < 0.0f) {
		X = p0 + (p1 - p0) * (d0 / (d0 - d1));
		hit = InsideSides(c, 3, X, n, false);
	}
	// Reached both when the plane is not crossed and when it is crossed outside the triangle. This
	// second test looks at p0 alone, so a particle close to the face is reported even while it
	// moves away; the sub-step then strips only motion directed against the normal.
	if (!hit) {
		// A particle lying on the face: its foot on the plane, within 0.05.
		const CVector Xp = p0 - n * d0;
		if ((p0 - Xp).Norme2() >= 0.0025f) return 0;
		if (!InsideSides(c, 3, Xp, n, true)) return 0;
		X = Xp;
	}
	if (mode == 1) Record(this, thread, n, X, kind, other);
	return 1;
}

int CPhysic::ParticleCollisionMesh(CVector& p0, CVector& p1, int other, CCollisionMesh* mesh, int mode, int thread) {
	if (!mesh || !mesh->mesh) return 0;
	// A sphere about p0 that holds the whole segment with 0.5 to spare, which also covers the 0.05
	// reach of the face test. It serves both the box rejection and the face query.
	const float r = PhysicSqrt((p1 - p0).Norme2()) + 0.5f;
	if (IsPobSphere(p0, r, mesh->halfExtent, mesh->matrix, mesh->radius) == 0) return 0;
	CList<int>* list = mesh->bsp.GetFaceList(p0, r, mesh->matrix, thread);
	if (!list) return 0;
	int result = 0;
	for (CElement<int>* e = list->First; e; e = e->next) {
		// Face numbers from the tree are checked against the mesh before they index its faces.
		if (e->value < 0 || e->value >= mesh->mesh->nFaces) continue;
		if (ParticleCollisionFace(p0, p1, &mesh->mesh->Faces[e->value], CONTACT_MESH_FACE, other, mode, thread))
			result = 1;
	}
	// The loop does not stop at the first hit: in a crease each face touched leaves its own
	// contact, so the particle is held by all their normals.
	return result;
}

int CPhysic::ParticleCollisionCylinder(CVector& p0, CVector& p1, int body, int mode, int thread) {
	const CPhysicObject* b = Objs[body];
	const CVector& M = b->Pos;
	const float r = b->Radius, half = b->Length * 0.5f;
	const CVector A = PhysicUnit(TransformDirection(b->AxisC, b->Matrices[PHYSIC_ROTATION]));
	// Rejected only when the segment's distance to the axis line cannot reach r.
	const CVector u0 = p0 - M, u1 = p1 - M;
	// Removing the part along the axis leaves the radial offsets of both ends, which turns the
	// distance to the axis line into a distance to the origin.
	const CVector r0 = u0 - A * A.dot(u0), r1 = u1 - A * A.dot(u1);
	const CVector dr = r1 - r0;
	float closest2;
	const float dd = dr.Norme2();
	if (dd > 0.0f) {
		float t = -r0.dot(dr) / dd;
		// Clamped to the segment, so that the nearest point is one the particle really passes and
		// not one on the line beyond its ends.
		t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
		closest2 = (r0 + dr * t).Norme2();
	} else {
		// The segment runs parallel to the axis or has no length, so its distance to the axis is
		// constant.
		closest2 = r0.Norme2();
	}
	if (!(closest2 < r * r)) return 0;
	// The side: where the segment enters the circle of radius r about the axis, within the length.
	float tHit = 2.0f;
	CVector nHit;
	CVector B1, B2;
	B1.Base(A, 0);
	B2.Base(A, 1);
	B1 = PhysicUnit(B1);
	B2 = PhysicUnit(B2);
	// Coordinates of both ends in the plane across the axis. The base vectors are made unit so
	// that the cylinder is a circle of radius r in these coordinates.
	const float x0 = u0.dot(B1), y0 = u0.dot(B2), x1 = u1.dot(B1), y1 = u1.dot(B2);
	const float dx = x1 - x0, dy = y1 - y0;
	const float qa = dx * dx + dy * dy, qb = 2.0f * (x0 * dx + y0 * dy), qc = x0 * x0 + y0 * y0 - r * r;
	const float disc = qb * qb - 4.0f * qa * qc;
	// Motion parallel to the axis has qa = 0 and cannot enter through the side; only the caps
	// below can then be hit.
	if (qa > 0.0f && disc >= 0.0f) {
		const float t = (-qb - PhysicSqrt(disc)) / (2.0f * qa);
		const CVector X = p0 + (p1 - p0) * t;
		if (t >= 0.0f && t <= 1.0f && f_abs((X - M).dot(A)) < half) {
			tHit = t;
			nHit = PhysicUnitOrUp(X - M);
		}
	}
	// The caps: a particle that comes in along the axis (or through a cap at any slant) is stopped by the flat
	// end it crosses, as the body's own pair tests see a closed cylinder. A cap counts when the segment starts in
	// front of its plane, ends strictly behind it and crosses it within the radius; the nearer hit of side and
	// caps is the one recorded, its normal the cap's outward axis.
	for (float side : {1.0f, -1.0f}) {
		const CVector out = A * side;
		// Heights above the cap's plane. With half = 2, a particle falling along the axis from
		// height 3 to height 1 has d0 = 1 and d1 = -1, so t = 0.5 and it meets the cap at height
		// 2.
		const float d0 = out.dot(u0) - half, d1 = out.dot(u1) - half;
		if (!(d0 > 0.0f) || !(d1 < 0.0f)) continue;
		const float t = d0 / (d0 - d1);
		const CVector radial = (u0 + (u1 - u0) * t) - A * A.dot(u0 + (u1 - u0) * t);
		if (t < tHit && radial.Norme2() < r * r) {
			tHit = t;
			nHit = out;
		}
	}
	// The starting value of 2 lies beyond the segment and survives when neither side nor cap was
	// met.
	if (tHit > 1.0f) return 0;
	const CVector X = p0 + (p1 - p0) * tHit;
	if (mode == 1) Record(this, thread, nHit, X, CONTACT_BODY, body);
	return 1;
}

// With a sphere grid a face is a candidate only when one of its corners lies in a cell whose ball the segment
// meets; then the face's own ball must be within reach.
int CPhysic::ParticleCollisionObject(CVector& p0, CVector& p1, int body, int mode, int thread) {
	CPhysicObject* b = Objs[body];
	if (ParticleCollisionBall(p0, p1, b->Pos, b->Radius) == 0) return 0;
	CObject3D* mesh = static_cast<CObject3D*>(b->MeshRef);
	if (!mesh) return 0;
	const CSpherePartition* grid = PhysicGridOf(b);
	unsigned char cells[PHYSIC_GRID_CELLS] = {};
	if (grid)
		for (int c = 0; c < PHYSIC_GRID_CELLS; c++) {
			// Unused cells keep their zero mark, so they admit no face.
			if (!PhysicGridCellInUse(grid, c)) continue;
			CVector centre = grid->Cells[c].WorldCenter;
			cells[c] = ParticleCollisionBall(p0, p1, centre, grid->Cells[c].Radius) != 0;
		}
	const float L = PhysicSqrt((p1 - p0).Norme2());
	const int nv = mesh->nVertices;
	for (int f = 0; f < mesh->nFaces; f++) {
		CFace* face = &mesh->Faces[f];
		if (grid) {
			// The corner numbers are about to index per-vertex data, so a face with one out of
			// range is skipped.
			if (face->i0 < 0 || face->i1 < 0 || face->i2 < 0 || face->i0 >= nv || face->i1 >= nv || face->i2 >= nv)
				continue;
			if (!PhysicGridVertexMarked(mesh, face->i0, cells) && !PhysicGridVertexMarked(mesh, face->i1, cells) &&
			    !PhysicGridVertexMarked(mesh, face->i2, cells))
				continue;
		}
		const float* m = &face->Map[0].x;
		CVector centre;
		centre.Init(m[0], m[1], m[2]);
		// The segment cannot leave the ball of radius L about p0, so a face whose ball lies
		// outside that reach is not crossed. With L = 0.2 and work = 1, a centre 1.2 or more away
		// is passed over.
		if (!(PhysicSqrt((centre - p0).Norme2()) < face->work + L)) continue;
		if (ParticleCollisionFace(p0, p1, face, CONTACT_BODY, body, mode, thread)) return 1;
	}
	return 0;
}

// [SECTION] The particle phase of the step

void CPhysic::ParticlesStepStart() {
	// Inverted bounds, which remain as they are when there is no active particle.
	particleMin.Init(10000.0f, 10000.0f, 10000.0f);
	particleMax.Init(-10000.0f, -10000.0f, -10000.0f);
	if (nParticles < 1 || !particles) return;
	bool any = false;
	CVector lo, hi;
	for (int i = 0; i < nParticles; i++) {
		const CPhysicParticle& p = particles[i];
		if (!p.active) continue;
		if (!any) lo = hi = p.pos;
		lo.Init(fmin(lo.x, p.pos.x), fmin(lo.y, p.pos.y), fmin(lo.z, p.pos.z));
		hi.Init(fmax(hi.x, p.pos.x), fmax(hi.y, p.pos.y), fmax(hi.z, p.pos.z));
		any = true;
	}
	if (any) {
		// The margin leaves room for motion during the sub-steps and keeps the span at 8 or more
		// on each axis, so the cell division below has no zero divisor. Particles at x = 0 and x =
		// 2 give bounds of -4 and 6.
		particleMin = lo - CVector{4.0f, 4.0f, 4.0f};
		particleMax = hi + CVector{4.0f, 4.0f, 4.0f};
	}
	for (int i = 0; i < nParticles; i++) {
		CPhysicParticle& p = particles[i];
		if (!p.active) continue;
		// Added to the force the particle carries from the last sub-step (gravity, contact answers).
		p.force += p.impulse / dt;
		// An accumulating particle keeps its impulse and receives it again at the next step start;
		// for the others it acts once.
		if (!p.accumulate) p.impulse.Init(0.0f, 0.0f, 0.0f);
	}
}

// Integration spends the force of each particle, relaxation and impact records then shift its
// position, and the collisions clip its move and leave their answers in force for the next
// integration. ParticlesStepStart must have run before, as the grid takes its bounds from there.
void CPhysic::ParticlesSubStep() {
	if (!particles) return;
	auto& list = contacts[0];
	// [SECTION] Integration
	for (int i = 0; i < nParticles; i++) {
		CPhysicParticle& p = particles[i];
		if (!p.active) continue;
		p.age += dt;
		p.prevPos = p.pos;
		p.prevVel = p.vel;
		// The position advances with the old velocity, before the force changes it. The segment
		// from prevPos to pos is what the collision tests below examine.
		p.pos += p.vel * dt;
		p.vel += p.force * (dt / p.mass);
		p.movedPos = p.pos;
		p.move = p.pos - p.prevPos;
		if (p.vel.Norme2() < CONSTANT_STATIC_VELOCITY_SQUARE) {
			p.vel.Init(0.0f, 0.0f, 0.0f);
			p.resting = 1;
		} else if (!p.weighted) {
			// The force has been spent above, so it is reset here; what the contacts add later in
			// this sub-step waits for the next one.
			p.force.Init(0.0f, 0.0f, 0.0f);
		} else {
			p.force.Init(0.0f, gravity * p.mass, 0.0f);
		}
	}
	// [SECTION] Relaxation
	const float R = particleRadius;
	// A radius of zero or less skips the impact records as well as the relaxation; the collisions
	// after them run in either case.
	if (R > 0.0f) {
		const CVector span = particleMax - particleMin;
		for (int i = 0; i < nParticles; i++) {
			CPhysicParticle& p = particles[i];
			if (!p.active) continue;
			const CVector rel = p.pos - particleMin;
			p.cell[0] = static_cast<int32_t>(rel.x * 10.0f / span.x);
			p.cell[1] = static_cast<int32_t>(rel.y * 10.0f / span.y);
			p.cell[2] = static_cast<int32_t>(rel.z * 10.0f / span.z);
			// Only particles with equal keys are compared. Cells (4, 1, 7) give (1 * 16 + 4) * 16
			// + 7 = 327, and indices from 0 to 15 cannot share a key with another cell.
			p.cellKey = (p.cell[1] * 16 + p.cell[0]) * 16 + p.cell[2];
		}
		const float a = particleFar, bFactor = particleNear;
		for (int it = 0; it < particleIterations; it++) {
			for (int i = 0; i < nParticles; i++) {
				CPhysicParticle& p = particles[i];
				if (!p.active || p.resting) continue;
				// Targets are gathered for all pairs before anything moves, so within an iteration
				// no pair sees a partner already shifted.
				p.nearSum.Init(0.0f, 0.0f, 0.0f);
				p.farSum.Init(0.0f, 0.0f, 0.0f);
				p.nearCount = p.farCount = 0;
			}
			for (int i = 0; i < nParticles; i++) {
				CPhysicParticle& p = particles[i];
				if (!p.active || p.resting) continue;
				for (int j = i + 1; j < nParticles; j++) {
					CPhysicParticle& q = particles[j];
					if (!q.active || q.cellKey != p.cellKey) continue;
					CVector d = p.pos - q.pos;
					const float L2 = d.Norme2();
					float L = PhysicSqrt(L2);
					// Two particles at one place: apart along world up by the same amount.
					if (!(L > 0.0f)) {
						d = PHYSIC_UP;
						L = 0.0f;
					} else {
						d = d / L;
					}
					// The sums hold target positions, not offsets. The sideways term grows with
					// the vertical part of the push, so particles stacked on each other are also
					// led apart horizontally.
					auto add = [&](CVector& sumP, int32_t& countP, CVector& sumQ, int32_t& countQ, const CVector& o) {
						CVector B;
						B.Base(p.vel, 0);
						countP++;
						sumP += CVector{p.pos.x + o.x + B.z * o.y, p.pos.y + o.y, p.pos.z + o.z + B.x * o.y};
						CVector Bq;
						Bq.Base(q.vel, 0);
						countQ++;
						sumQ += CVector{q.pos.x - o.x - Bq.z * o.y, q.pos.y - o.y, q.pos.z - o.z - Bq.x * o.y};
					};
					// Each particle takes half of the overlap: with R = 1 and L = 0.6 both are
					// pushed by 0.2, which leaves them 1 apart.
					if (L2 < R * R) {
						add(p.nearSum, p.nearCount, q.nearSum, q.nearCount, d * ((R - L) * 0.5f));
					} else if (a > 0.0f && L2 < (a * bFactor * R) * (a * bFactor * R) && L2 > (a * R) * (a * R)) {
						const float k = ((bFactor * R - L) * 0.5f) / (bFactor * R - a * R);
						add(p.farSum, p.farCount, q.farSum, q.farCount, d * L * k);
					}
				}
			}
			for (int i = 0; i < nParticles; i++) {
				CPhysicParticle& p = particles[i];
				if (!p.active || p.resting) continue;
				if (p.nearCount > 0) {
					p.nearSum = p.nearSum / static_cast<float>(p.nearCount);
					if (p.force.y > 0.0f) p.force.y = 0.0f;
					// Moves a share nearRelax of the way to the mean target. From x = 1.0 towards
					// a mean of 1.2, a share of 0.5 gives 1.1.
					p.pos += (p.nearSum - p.pos) * nearRelax;
					// Applied in each iteration with a neighbour in reach, so the loss compounds:
					// a factor of 0.9 over 4 iterations leaves about 0.66 of the velocity.
					p.vel *= particleDamping;
				}
				if (p.farCount > 0) {
					p.farSum = p.farSum / static_cast<float>(p.farCount);
					if (p.force.y > 0.0f) p.force.y = 0.0f;
					p.pos += (p.farSum - p.pos) * farRelax;
					p.vel *= particleDamping;
				}
			}
		}
		// [SECTION] Impact records
		for (int i = 0; i < nParticles; i++) {
			CPhysicParticle& p = particles[i];
			if (!p.active) continue;
			// The list is emptied for each particle, since the loop over it below must see this
			// particle's contacts alone.
			list.Free();
			bool any = false;
			for (int k = 0; k < nPlans; k++)
				if (planRestitution[k] >= 0.0f && ParticleCollisionPlane(p.prevPos, p.pos, k, 1, 0)) any = true;
			for (int m = 0; m < nMeshes; m++) {
				if (!ParticleCollisionMesh(p.prevPos, p.pos, m * PHYSIC_MESH_TAG, &meshes[m], 1, 0)) continue;
				any = true;
				CMeshImpact& rec = meshImpacts[m];
				rec.hits++;
				rec.hit = 1;
				// The box of impacts grows by the midpoint of the segment, not by the exact
				// crossing point.
				const CVector mid = (p.prevPos + p.pos) * 0.5f;
				rec.min.Init(fmin(rec.min.x, mid.x), fmin(rec.min.y, mid.y), fmin(rec.min.z, mid.z));
				rec.max.Init(fmax(rec.max.x, mid.x), fmax(rec.max.y, mid.y), fmax(rec.max.z, mid.z));
			}
			if (any) {
				// Only the shift added by the relaxation is corrected here; the integrated motion
				// is left to the collisions. A shift of (0.1, -0.2, 0) against an upward normal
				// becomes (0.1, 0, 0).
				CVector s = p.pos - p.movedPos;
				for (CElement<CPhysicContact>* e = list.First; e; e = e->next) {
					const CVector& n = e->value.normal;
					const float sn = s.dot(n);
					if (sn < 0.0f) s -= n * sn;
				}
				p.pos = p.movedPos + s;
				p.vel *= particleDamping;
			}
			list.Free();
		}
	}
	// [SECTION] Collisions
	for (int i = 0; i < nParticles; i++) {
		CPhysicParticle& p = particles[i];
		if (!p.active || p.resting) continue;
		p.hit = 0;
		list.Free();
		bool any = false;
		// Tested afresh, because the relaxation and the impact correction may have moved the end
		// of the segment since the records were made.
		for (int k = 0; k < nPlans; k++)
			if (planRestitution[k] >= 0.0f && ParticleCollisionPlane(p.prevPos, p.pos, k, 1, 0)) any = true;
		for (int m = 0; m < nMeshes; m++)
			if (ParticleCollisionMesh(p.prevPos, p.pos, m * PHYSIC_MESH_TAG, &meshes[m], 1, 0)) any = true;
		for (int b = 0; b < nObjs; b++) {
			CPhysicObject* o = Objs[b];
			if (!ParticleCollisionBall(p.prevPos, p.pos, o->Pos, o->Radius)) continue;
			if (!ParticleCollisionProp(p.prevPos, p.pos, b, 1, 0)) continue;
			// A struck body is woken and its countdown restarted, as it is about to receive the
			// reaction.
			o->Asleep = 0;
			o->Countdown = staticDeterminationMethod;
			any = true;
		}
		if (!any) continue;
		p.hit = 1;
		for (CElement<CPhysicContact>* e = list.First; e; e = e->next) {
			const CVector n = e->value.normal;
			const float mn = p.move.dot(n);
			// Takes out only the part of the move directed into the surface, so sliding along it
			// is kept.
			if (mn < 0.0f) p.move -= n * mn;
			if (e->value.kind == CONTACT_BODY) {
				const int b = e->value.other;
				CPhysicObject* o = Objs[b];
				const CVector r = e->value.point - o->Pos;
				CVector spin;
				spin.cross(o->W, r);
				// Velocity relative to the body's material point at the contact, spin included.
				const CVector v = p.vel - (o->V + spin);
				const float vn = v.dot(n);
				if (!(vn < -SMALLF)) continue;
				CVector vt = v - n * vn;
				// Slip above 1 is cut to unit length while smaller slip keeps its size, so
				// friction fades out as the sliding stops instead of flipping its direction.
				if (vt.Norme2() > 1.0f) vt = PhysicUnit(vt);
				const CVector dh = PhysicUnit(n - vt * o->Friction);
				CVector rn;
				rn.cross(r, n);
				CVector rho;
				rho.cross(TransformDirection(rn, o->Matrices[PHYSIC_WORLD_INVINERTIA]), r);
				// The divisor is the change of normal velocity per unit of impulse along dh, from
				// both masses and the body's rotation. With vn = -2, restitution 0.5, particle
				// mass 1, an immovable body and no friction, J = 1.5 * 2 / 1 = 3, and the particle
				// leaves at +1.
				const float J = -(1.0f + o->Restitution) * vn / (dh.dot(n) * (o->InvMass + 1.0f / p.mass) + dh.dot(rho));
				const CVector F = dh * (J / dt);
				p.force += F;
				// The reaction waits for the body forces' reset and is added after it.
				CVector t;
				t.cross(r, F);
				particleForce[b] -= F;
				particleTorque[b] -= t;
				continue;
			}
			float rest, mu;
			if (e->value.kind == CONTACT_PLANE) {
				rest = planRestitution[e->value.other];
				mu = planFriction[e->value.other];
			} else {
				// Undoes the multiplication made when the mesh was tested, giving back its index.
				const int m = e->value.other / PHYSIC_MESH_TAG;
				rest = meshes[m].coef1;
				mu = meshes[m].coef2;
			}
			// A water mesh (negative restitution) does not bounce particles: (1 + e) would drive them into it.
			if (rest < 0.0f) continue;
			const float vn = p.vel.dot(n);
			if (vn < -SMALLF) {
				CVector vt = p.vel - n * vn;
				if (vt.Norme2() > 1.0f) vt = PhysicUnit(vt);
				const CVector dh = PhysicUnit(n - vt * mu);
				// The surface does not move, so only the particle's mass counts. Dividing by
				// dh.dot(n) keeps the normal part exact when friction tilts dh. With mass 2, vn =
				// -3, rest = 0.5 and no friction, J = 9, a change of 4.5 that leaves +1.5.
				const float J = -(1.0f + rest) * vn * p.mass / dh.dot(n);
				p.force += dh * (J / dt);
			} else if (vn < 0.0f) {
				// An approach too slow to bounce clears the force, weight included, so that the
				// next integration does not press the particle into the surface.
				p.force.Init(0.0f, 0.0f, 0.0f);
			}
		}
		// Rebuilt from the start point and the clipped move, so a particle that hit something
		// loses its relaxation shift; one without a hit keeps it.
		p.pos = p.prevPos + p.move;
		list.Free();
	}
}
