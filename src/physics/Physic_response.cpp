// The three per-body passes of a sub-step: the sleep pass (wake requests), the collision pass (contacts into
// force and torque, events, cohesion, water) and the time pass (blocked moves, push-out). Each writes the body
// it is given (and only sets other bodies' wake requests and contact words, and settledPairs bytes), reads the
// others, and uses contacts[thread] and threadEvents[thread]. Reads SMALLF. Any step thread.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/Physic.h"

namespace {

// Bytes of other bodies and of the pair matrix that several step threads may write at once, always to the same
// value; nothing in the same pass reads what they write, so no ordering is needed.
template <class T> void SetShared(T& at, T value) {
	std::atomic_ref<T>(at).store(value, std::memory_order_relaxed);
}

constexpr float SLOW_EVENT = 0.1f;
constexpr float COHESION_GAIN = 0.035f;
constexpr float BLOCKED_KEEP = 0.42857146f; // 3/7 of the allowed share
constexpr float BLOCKED_BASE = 0.5714286f;  // 4/7
constexpr float PUSH_OUT_RATE = 0.05f;
constexpr float WATER_RAY = 100.0f;

bool Moves(const CPhysicObject* b) {
	return b->V.Norme2() > CONSTANT_STATIC_VELOCITY_SQUARE || b->W.Norme2() > CONSTANT_STATIC_TORQUE_SQUARE ||
	       b->Impulse.Norme2() > SMALLF;
}

CVector Cross(const CVector& a, const CVector& b) {
	CVector r;
	r.cross(a, b);
	return r;
}

// ((r x n) Iw^-1) x r: how a push along n at r turns into motion of the contact point.
CVector Rotational(const CPhysicObject* b, const CVector& r, const CVector& n) {
	return Cross(TransformDirection(Cross(r, n), b->Matrices[PHYSIC_WORLD_INVINERTIA]), r);
}

// The direction of a response: the normal bent against the tangential velocity (at most unit) by the friction.
CVector ResponseDirection(const CVector& v, const CVector& n, float vn, float mu) {
	CVector vt = v - n * vn;
	const float t2 = vt.Norme2();
	if (t2 > 1.0f) vt = vt / std::sqrt(t2);
	CVector d = n - vt * mu;
	d.Normalise();
	return d;
}

// The normal velocity a contact is to leave with: the approach thrown back by the restitution; a contact that
// is not approaching (it only carries the coming forces into the partner) leaves at rest.
float Bounce(float vn, float e) {
	return vn < -SMALLF ? -e * vn : 0.0f;
}

// The impulse J along d at r, handed over as a force over the sub-step and shared by the divisor's contacts.
void Respond(CPhysicObject* b, const CVector& d, const CVector& r, float J, float dtTimesDivisor) {
	const CVector F = d * (J / dtTimesDivisor);
	b->Force += F;
	b->Torque += Cross(r, F);
}

// Where the contact points of one partner bear as one: on the plane across n through their mean depth, the
// point of the patch they span nearest the line through the body's centre along the push. On that line (a box
// standing on another, a box landing flat or on an edge, a box sliding on its face) the push turns nothing; past
// the patch's edge it acts at the edge and tips the body over it.
// The count points from points on; the plane points and the hull are worked out in the store's vectors.
CVector BearingPoint(const CVector* points, size_t count, const CVector& n, const CVector& centre,
                     const CVector& along, CPhysicResponseStore& store) {
	CVector t1, t2;
	t1.cross(n, f_abs(n.x) < 0.6f ? CVector{1.0f, 0.0f, 0.0f} : CVector{0.0f, 1.0f, 0.0f});
	t1.Normalise();
	t2.cross(n, t1);
	using Flat = CPhysicFlatPoint;
	std::vector<Flat>& q = store.flat;
	q.clear();
	float depth = 0.0f;
	for (size_t k = 0; k < count; k++) {
		const CVector& p = points[k];
		q.push_back({p.dot(t1), p.dot(t2)});
		depth += p.dot(n);
	}
	depth /= static_cast<float>(count);
	// where the line through the centre along the push meets that plane
	const float na = n.dot(along);
	const CVector foot = na > SMALLF ? centre + along * ((depth - n.dot(centre)) / na) : centre;
	const Flat c{foot.dot(t1), foot.dot(t2)};
	auto cross = [](const Flat& o, const Flat& a, const Flat& b) {
		return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
	};
	// The convex hull, counter-clockwise (monotone chain).
	std::sort(q.begin(), q.end(), [](const Flat& a, const Flat& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
	std::vector<Flat>& hull = store.hull;
	hull.clear();
	for (int pass = 0; pass < 2; pass++) {
		const size_t base = hull.size();
		for (size_t k = 0; k < q.size(); k++) {
			const Flat& p = pass == 0 ? q[k] : q[q.size() - 1 - k];
			while (hull.size() >= base + 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0.0f) hull.pop_back();
			hull.push_back(p);
		}
		hull.pop_back();
	}
	if (hull.empty()) hull.push_back(q[0]);
	Flat best = hull[0];
	bool inside = hull.size() >= 3;
	float nearest = -1.0f;
	for (size_t k = 0; k < hull.size(); k++) {
		const Flat& a = hull[k];
		const Flat& b = hull[(k + 1) % hull.size()];
		if (cross(a, b, c) < 0.0f) inside = false;
		const float ex = b.x - a.x, ey = b.y - a.y, ee = ex * ex + ey * ey;
		float s = ee > 0.0f ? ((c.x - a.x) * ex + (c.y - a.y) * ey) / ee : 0.0f;
		s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
		const Flat p{a.x + ex * s, a.y + ey * s};
		const float d2 = (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y);
		if (nearest < 0.0f || d2 < nearest) {
			nearest = d2;
			best = p;
		}
	}
	if (inside) best = c;
	return t1 * best.x + t2 * best.y + n * depth;
}

// The body's box for the water pass: the root box of its tree, its cube, or none (a ball of its radius).
bool WaterBox(const CPhysicObject* b, CVector axes[3], float half[3]) {
	if (b->Pob) {
		for (int k = 0; k < 3; k++) axes[k] = b->Pob->axis[k];
		for (int k = 0; k < 3; k++) half[k] = b->Pob->halfExtent[k];
	} else if (b->Kind == PHYSIC_BOX) {
		axes[0] = b->AxisX;
		axes[1] = b->AxisY;
		axes[2] = b->AxisZ;
		half[0] = b->SizeX;
		half[1] = b->SizeY;
		half[2] = b->SizeZ;
	} else {
		return false;
	}
	for (int k = 0; k < 3; k++) axes[k] = TransformDirection(axes[k], b->Matrices[PHYSIC_ROTATION]);
	return true;
}

// The area that the body's box shows the water and the lever of the buoyancy: the axis most nearly vertical
// (strictly) gives the face across it; without such an axis, or without a box, the lever is zero.
void WaterShape(const CPhysicObject* b, float* area, CVector* lever) {
	*area = b->Radius * b->Radius;
	lever->Init(0.0f, 0.0f, 0.0f);
	CVector A[3];
	float h[3];
	if (!WaterBox(b, A, h)) return;
	const float y[3] = {f_abs(A[0].y), f_abs(A[1].y), f_abs(A[2].y)};
	for (int k = 0; k < 3; k++) {
		const int p = (k + 1) % 3, q = (k + 2) % 3;
		if (y[k] > y[p] && y[k] > y[q]) {
			*area = h[p] * h[q];
			*lever = A[p] + A[q];
			lever->Normalise();
		}
	}
}

// Pushed straight out by its summed depth, a body that lies a little tilted in its partner stays tilted: its
// raised side is lifted out of touch, it tips over the deeper side and lands again, without end (a box turned as it
// fell went on rocking on its face). So the push also turns it, a small turn th that lifts each contact point by
// the same share of its depth beyond the mean: the least-squares th of (th x r_k) . n_k = rate (d_k - mean) over
// the contacts, r_k from the centre. Points on one line through the centre's foot (a sphere, one corner) turn it
// about no axis they can settle, and leave it as it is.
void Level(CPhysicObject* b, CList<CPhysicContact>& list, float mean, int count) {
	if (count < 2) return;
	const float rate =
	    PUSH_OUT_RATE * static_cast<float>(count) < 0.5f ? PUSH_OUT_RATE * static_cast<float>(count) : 0.5f;
	double M[3][3] = {}, y[3] = {};
	for (CPhysicContact* c = list.GetFirst(); c; c = list.GetNext()) {
		const CVector a = Cross(c->point - b->Pos, c->normal);
		const double av[3] = {a.x, a.y, a.z};
		const double t = rate * (c->depth - mean);
		for (int p = 0; p < 3; p++) {
			y[p] += av[p] * t;
			for (int q = 0; q < 3; q++) M[p][q] += av[p] * av[q];
		}
	}
	// M is singular along the normals' common direction: a small ridge keeps the turn out of it.
	const double trace = M[0][0] + M[1][1] + M[2][2];
	if (!(trace > 1e-12)) return;
	for (int p = 0; p < 3; p++) M[p][p] += 1e-6 * trace;
	const double det = M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
	                   M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
	                   M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
	if (!(std::fabs(det) > 0.0)) return;
	double th[3];
	for (int k = 0; k < 3; k++) {
		double C[3][3];
		for (int p = 0; p < 3; p++)
			for (int q = 0; q < 3; q++) C[p][q] = q == k ? y[p] : M[p][q];
		th[k] = (C[0][0] * (C[1][1] * C[2][2] - C[1][2] * C[2][1]) - C[0][1] * (C[1][0] * C[2][2] - C[1][2] * C[2][0]) +
		         C[0][2] * (C[1][0] * C[2][1] - C[1][1] * C[2][0])) /
		        det;
	}
	if (!std::isfinite(th[0]) || !std::isfinite(th[1]) || !std::isfinite(th[2])) return;
	// q += 1/2 (0, th) q, as the integration turns it by its spin over a sub-step
	CQuaternion& q = b->Q;
	const float x = static_cast<float>(th[0]), yy = static_cast<float>(th[1]), z = static_cast<float>(th[2]);
	const CQuaternion d{-(x * q.x + yy * q.y + z * q.z), x * q.w + (yy * q.z - z * q.y), yy * q.w + (z * q.x - x * q.z),
	                    z * q.w + (x * q.y - yy * q.x)};
	q.Init(q.w + 0.5f * d.w, q.x + 0.5f * d.x, q.y + 0.5f * d.y, q.z + 0.5f * d.z);
	q.Normalise();
}

} // namespace

// [SECTION] Sleep pass

void CPhysic::ProcessBodyStateUpdate(int i, int thread) {
	CPhysicObject* b = Objs[i];
	if (b->Asleep) {
		for (int m = 0; m < nMeshes; m++)
			if (meshes[m].mesh->Moved && IsObjCollidingMesh(i, &meshes[m], 0, thread) == 1) b->WakeRequest = 1;
		return;
	}
	if (!Moves(b)) return;
	auto partner = [&](int j) {
		CPhysicObject* o = Objs[j];
		if (!o->Asleep) return;
		if (b->Grouped && o->Grouped && b->Group == o->Group) return;
		if (IsObj1CollidingObj2(i, j, 0, thread) != 0) SetShared<unsigned char>(o->WakeRequest, 1);
	};
	if (pairListsLive) {
		for (int k = partnerStart[static_cast<size_t>(i)]; k < partnerStart[static_cast<size_t>(i) + 1]; k++)
			partner(partnersByIndex[static_cast<size_t>(k)]);
		return;
	}
	for (int j = 0; j < nObjs; j++)
		if (j != i && pairs[i + PHYSIC_MAX_BODIES * j]) partner(j);
}

// [SECTION] Collision pass

void CPhysic::ProcessBodyCollisions(int i, int thread) {
	CPhysicObject* b = Objs[i];
	auto& list = contacts[thread];
	b->ContactFlags = 0;
	answered[i] = 0;
	list.Free();

	bool bodyTouched = false;
	if (!b->Asleep && b->NoPairs == 0) {
		auto partner = [&](int j) {
			// Only the marks made before the pass count: a mark another body makes during it would make the
			// result depend on which thread got there first.
			if (std::atomic_ref<unsigned char>(settledPairs[i + PHYSIC_MAX_BODIES * j])
			        .load(std::memory_order_relaxed) == PHYSIC_SETTLED_LINK)
				return;
			const CPhysicObject* o = Objs[j];
			if (o->Grouped && o->Group == b->Group) return;
			if (IsObj1CollidingObj2(i, j, 1, thread) == 1) {
				bodyTouched = true;
			} else {
				SetShared(settledPairs[i + PHYSIC_MAX_BODIES * j], PHYSIC_SETTLED_APART);
				SetShared(settledPairs[j + PHYSIC_MAX_BODIES * i], PHYSIC_SETTLED_APART);
			}
		};
		if (pairListsLive) {
			for (int k = partnerStart[static_cast<size_t>(i)]; k < partnerStart[static_cast<size_t>(i) + 1]; k++)
				partner(partnersByOrder[static_cast<size_t>(k)]);
		} else {
			for (int u = 0; u < nObjs; u++) {
				const int j = order[u].index;
				if (j != i && pairs[i + PHYSIC_MAX_BODIES * j]) partner(j);
			}
		}
		if (bodyTouched) {
			b->nContacts += 1;
			b->ContactFlags += 2;
		}
	}
	const int nb = list.nb;

	bool staticTouched = false;
	if (b->ResponseByte && !b->Asleep) {
		for (int k = 0; k < nPlans; k++)
			if (planRestitution[k] >= 0.0f && IsObjCollidingPlane(i, k, 1, thread) == 1) staticTouched = true;
		for (int m = 0; m < nMeshes; m++)
			if (meshes[m].coef1 > 0.0f && IsObjCollidingMesh(i, &meshes[m], 1, thread) == 1) staticTouched = true;
		if (staticTouched) b->ContactFlags += 1;
	}
	const int ns = list.nb - nb;

	if (bodyTouched || staticTouched) {
		b->Host = nullptr;
		auto event = [&](unsigned char type, const CVector& point, int other, float vn) {
			if (!events) return;
			CPhysicEvent* e = threadEvents[thread].InsertLast();
			e->type = type;
			e->flags = f_abs(vn) < SLOW_EVENT ? 5 : 1;
			e->point = point;
			e->body = i;
			e->other = other;
			e->speed = vn;
		};
		// The contacts that one partner (a body, a plane, a mesh) makes act together at one point, the bearing
		// point of the patch they span (see BearingPoint), each taking its share of the impulse there. At their own
		// points, four corners of a box landing flat each counted the box as free to turn about that corner and
		// together handed it a fraction of the impulse that stops it (it never bounced), and equal shares at
		// points spread unevenly about the centre turned a box standing a little off its support until it fell.
		// A contact's patch is the points of every contact with its kind and partner, in the list's order: the
		// patches are numbered by their first contact and laid out one after another.
		CPhysicResponseStore& store = responseStore[thread];
		auto partner = [](const CPhysicContact* c) {
			return c->kind == CONTACT_MESH_FACE ? c->other / PHYSIC_MESH_TAG : c->other;
		};
		std::vector<int>&patch = store.patch, &patchStart = store.patchStart, &patchFill = store.patchFill;
		std::vector<const CPhysicContact*>& firsts = store.firsts;
		patch.clear();
		firsts.clear();
		for (CPhysicContact* c = list.GetFirst(); c; c = list.GetNext()) {
			size_t p = 0;
			while (p < firsts.size() && !(firsts[p]->kind == c->kind && partner(firsts[p]) == partner(c))) p++;
			if (p == firsts.size()) firsts.push_back(c);
			patch.push_back(static_cast<int>(p));
		}
		patchStart.assign(firsts.size() + 1, 0);
		for (int p : patch) patchStart[static_cast<size_t>(p) + 1]++;
		for (size_t p = 0; p < firsts.size(); p++) patchStart[p + 1] += patchStart[p];
		store.points.resize(patch.size());
		patchFill.assign(patchStart.begin(), patchStart.end() - 1);
		{
			size_t k = 0;
			for (CPhysicContact* c = list.GetFirst(); c; c = list.GetNext(), k++)
				store.points[static_cast<size_t>(patchFill[static_cast<size_t>(patch[k])]++)] = c->point;
		}
		size_t u = 0;
		for (CPhysicContact* c = list.GetFirst(); c; c = list.GetNext(), u++) {
			const CVector n = c->normal;
			const float dn = b->Move.dot(n);
			if (dn < 0.0f) b->Move -= n * dn;
			const bool body = c->kind == CONTACT_BODY;
			const int j = body ? c->other : 0;
			CPhysicObject* o = body ? Objs[j] : nullptr;
			// An awake partner answers the same contact in its own pass: the pair form shares the impulse.
			// Only an asleep partner, which does not answer, is taken as immovable.
			const bool pair = body && !o->Asleep;
			float e, mu;
			int other = c->other;
			unsigned char type = 1;
			if (body) {
				e = o->Restitution;
				mu = o->Friction;
			} else if (c->kind == CONTACT_PLANE) {
				e = planRestitution[other];
				mu = planFriction[other];
				type = 2;
			} else {
				other = c->other / PHYSIC_MESH_TAG;
				e = meshes[other].coef1;
				mu = meshes[other].coef2;
				type = 3;
			}
			auto velocityAt = [&](const CVector& at) {
				CVector v = b->V + Cross(b->W, at - b->Pos);
				if (pair) v -= velocities[j] + Cross(spins[j], at - o->Pos);
				return v;
			};
			// A body that turns on its partner presses harder with the side that comes down: one push that stops
			// the whole patch, its centre approach and its turn alike, acts off the centre's line toward that side,
			// by n x A with A = (W Iw) m^-1 / vn (vn the centre's approach by the end of the coming sub-step). Put
			// under the centre, the push stopped the approach but kept the turn, and a box turning on its face
			// rocked from edge to edge without end. Without a turn or an approach it acts on the centre's line.
			CVector lean;
			{
				const CVector turn = pair ? b->W - spins[j] : b->W;
				const float approach = (velocityAt(b->Pos) + (pair ? coming[i] - coming[j] : coming[i])).dot(n);
				if (approach < -SMALLF && b->InvMass > 0.0f) {
					const CVector A =
					    TransformDirection(turn, b->Matrices[PHYSIC_WORLD_INERTIA]) * (b->InvMass / approach);
					lean = Cross(n, A);
				}
			}
			// The push leans against the sliding by the friction: it bears where its own line meets the patch.
			const size_t p = static_cast<size_t>(patch[u]);
			const CVector* points = store.points.data() + patchStart[p];
			const size_t count = static_cast<size_t>(patchStart[p + 1] - patchStart[p]);
			CVector at = BearingPoint(points, count, n, b->Pos + lean, n, store);
			{
				const CVector v0 = velocityAt(at);
				at = BearingPoint(points, count, n, b->Pos + lean, ResponseDirection(v0, n, v0.dot(n), mu), store);
			}
			const CVector r = at - b->Pos;
			const CVector rho = Rotational(b, r, n);
			const CVector v = velocityAt(at);
			const float vn = v.dot(n);
			if (body) {
				if (o->Pos.y > b->Pos.y) b->Host = o;
				if (pair && o->Grouped) SetShared(o->ContactWord, 1);
				const float vp = vn + (pair ? coming[i] - coming[j] : coming[i]).dot(n);
				if (vp < -SMALLF) {
					const CVector d = ResponseDirection(v, n, vn, mu);
					float D = b->InvMass * d.dot(n) + n.dot(rho);
					if (pair)
						D = (b->InvMass + o->InvMass) * d.dot(n) + n.dot(rho) + d.dot(Rotational(o, at - o->Pos, n));
					event(type, c->point, j, vn);
					answered[i] = 1;
					Respond(b, d, r, (Bounce(vn, e) - vp) / D, dt * static_cast<float>(nb));
				} else if (vp < 0.0f && !o->Moving) {
					b->Force.Init(0.0f, 0.0f, 0.0f); // resting on a still body
					b->Torque.Init(0.0f, 0.0f, 0.0f);
				}
				continue;
			}
			// A plane or a face of a collision mesh.
			if (e < 0.0f) continue;
			const float vp = vn + coming[i].dot(n);
			if (vp < -SMALLF) {
				const CVector d = ResponseDirection(v, n, vn, mu);
				event(type, c->point, other, vn);
				answered[i] = 1;
				Respond(b, d, r, (Bounce(vn, e) - vp) / (b->InvMass * d.dot(n) + n.dot(rho)),
				        dt * static_cast<float>(ns));
			} else if (vp < 0.0f) {
				b->Force.Init(0.0f, 0.0f, 0.0f);
				b->Torque.Init(0.0f, 0.0f, 0.0f);
				event(type, c->point, other, vn);
			}
		}
	}

	if (b->Asleep) return;
	// [SECTION] Cohesion
	if (b->Cohesive) {
		for (int u = 0; u < nObjs; u++) {
			const int j = order[u].index;
			if (j == i || !Objs[j]->Cohesive) continue;
			const CVector d = Objs[j]->Pos - b->Pos;
			const float L = d.Norme();
			if (L < cohesionRange * b->Radius && L > b->Radius + Objs[j]->Radius)
				b->Force += (d / L) * (COHESION_GAIN * b->CohesionStrength) / (dt * L);
		}
		b->Force -= b->V * cohesionDamping / dt;
		b->Force.y += 0.1f * (cohesionLevel - b->CohesionLevel) / dt;
	}

	// [SECTION] Water
	// The buoyancy is a stiff spring (its force grows by 4 area / dt per unit of depth) that the next sub-step
	// adds to the velocity after it has moved the body: taken at the depth the body has now, it lags a whole
	// sub-step behind the position and feeds the swing (at 0.01 s more than the damping takes out, so a floating
	// body rocked wider and wider). Taken at the depth the body will have when it acts, the swing keeps its size
	// and the damping settles it at any sub-step. A body at rest is where it will be: its balance is unchanged.
	const CVector ahead = b->Pos + b->V * dt;
	auto buoyancy = [&](const CVector& F, float depth, float w, const CVector& lever) {
		b->Force += F;
		const float speed = b->V.Norme();
		float s = speed >= 2.0f ? 0.1f * depth : 0.05f * depth * speed;
		s = s / b->Radius;
		b->Torque += Cross(lever * s, F);
		const float keep = 0.999f - 0.0075f * w;
		b->W *= keep;
		b->V *= keep;
	};
	for (int k = 0; k < nPlans; k++) {
		if (planRestitution[k] >= 0.0f) continue;
		const float h = plans[k].Distance(ahead);
		if (!(h > 0.0f)) continue;
		const float w = -0.1f * planRestitution[k] < 1.0f ? -0.1f * planRestitution[k] : 1.0f;
		float area;
		CVector lever;
		WaterShape(b, &area, &lever);
		const float depth = h < b->Radius ? h : b->Radius;
		buoyancy(CVector{0.0f, -4.0f * depth * area / dt, 0.0f}, depth, w, lever);
	}
	for (int m = 0; m < nMeshes; m++) {
		CCollisionMesh& cm = meshes[m];
		CObject3D* mesh = cm.mesh;
		if (!(cm.coef1 < 0.0f) || mesh->nFaces < 1) continue;
		CVector a{ahead.x, ahead.y - WATER_RAY, ahead.z};
		CVector e{ahead.x, ahead.y + WATER_RAY, ahead.z};
		for (int f = 0; f < mesh->nFaces; f++) {
			CFace* face = &mesh->Faces[f];
			// the collision mesh keeps each face's box in its Map floats: centre x, y, z, half sizes x, y, z
			const float* box = &face->Map[0].x;
			if (f_abs(box[0] - ahead.x) >= box[3] || f_abs(box[2] - ahead.z) >= box[5]) continue;
			if (!mesh->IntersectFaceApprox(a, e, face) || mesh->HitPoint == a) continue;
			const float h = ahead.y - mesh->HitPoint.y;
			if (h > 0.0f) {
				const float w = -0.1f * cm.coef1 < 1.0f ? -0.1f * cm.coef1 : 1.0f;
				float area;
				CVector lever;
				WaterShape(b, &area, &lever);
				const CVector N = mesh->HitNorm;
				const float hy = f_abs(N.y) * h;
				const float depth = hy < b->Radius ? hy : b->Radius;
				buoyancy(N * (area * depth / dt), depth, w, lever);
			}
			break;
		}
	}
}

// [SECTION] Time pass

void CPhysic::ProcessBodyTime(int i, int thread) {
	CPhysicObject* b = Objs[i];
	if ((b->ContactFlags & 2) && !b->Asleep && b->Host) {
		const float a = b->Move.Norme();
		const float c = (b->PosEnd - b->PosStart).Norme();
		float f = 1.0f;
		if (c >= SMALLF) {
			const float ratio = a / c < 1.0f ? a / c : 1.0f;
			if (ratio < SMALLF) {
				// A body pressed into its support stops. One whose approach was just answered, or whose velocity
				// already turned away from its blocked move, keeps it: stopping it too would add the answer to a
				// velocity of 0 and throw it back faster than it came.
				const bool leaving = answered[i] || b->V.dot(b->PosEnd - b->PosStart) < 0.0f;
				if (!leaving) {
					b->V.Init(0.0f, 0.0f, 0.0f);
					b->W.Init(0.0f, 0.0f, 0.0f);
				}
				f = ratio;
			} else {
				f = ratio * BLOCKED_KEEP + BLOCKED_BASE;
			}
		}
		b->Pos = b->PosStart + b->Move * f;
		b->Q.Slerp(&b->QStart, &b->QEnd, f);
	}
	if (!pairs[i + PHYSIC_MAX_BODIES * i] || !(b->ContactFlags & 1)) return;
	auto& list = contacts[thread];
	auto pushOut = [&]() {
		float S = 0.0f;
		CVector N;
		int count = 0;
		for (CPhysicContact* c = list.GetFirst(); c; c = list.GetNext()) {
			S += f_abs(c->depth);
			N += c->normal * c->depth;
			count++;
		}
		if (!(S > SMALLF && N.Norme2() > 0.0f)) return;
		b->Pos += N / N.Norme() * (PUSH_OUT_RATE * S);
		Level(b, list, S / static_cast<float>(count), count);
	};
	// Only what the collision pass meets pushes out. Water is no solid: its buoyancy is all it does, and a water
	// plane counts its dry side as behind it, so a body on land that touched anything was driven toward the water
	// by a share of its height above it every sub-step (through the ground, for water under it); a water mesh
	// lifted a body whose centre was above its surface. A mesh of restitution 0 lets bodies through, and held up
	// one that leaned on a wall as it fell.
	for (int k = 0; k < nPlans; k++) {
		if (planRestitution[k] < 0.0f) continue;
		list.Free();
		if (IsObjCollidingPlane(i, k, 1, thread) == 1) pushOut();
	}
	for (int m = 0; m < nMeshes; m++) {
		if (!(meshes[m].coef1 > 0.0f)) continue;
		list.Free();
		if (IsObjCollidingMesh(i, &meshes[m], 1, thread) == 1) pushOut();
	}
	list.Free();
}
