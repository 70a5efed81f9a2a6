// CPhysic::CalculateScene: one step of the world. The step start (thresholds, broad phase, impulses into
// forces, the order of the bodies by height), then per sub-step the collision meshes' motion, integration with
// the rest logic, the sleep pass, gravity, the collision pass and the time pass; then the step end (mesh
// placements, events). Reads and writes the world, its bodies and meshes, and the module settings
// (CONSTANT_STATIC_*_SQUARE, COEF_ENVELOPPE). The caller's thread; the joint, sleep, collision and time passes
// and the sub-step's per-body loops are shared with the worker block's threads when PhysicMultithreadToggle is
// on, nThreads is above 1 and the world's choice of the faster way (CPhysicHandOverChoice, by PhysicStepClock and
// PhysicPassClock) says so, else run there with index 0.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "physics/Physic.h"
#include "physics/PhysicLocal.h"
#include "physics/PhysicGrid.h"
#include "physics/PhysicJoint.h"
#include "physics/PhysicThread.h"

namespace {

constexpr float LEVEL_SEARCH_START = -10000000.0f;
constexpr float LEVEL_FLOOR = -10000.0f; // a lowest point above this counts as 0
constexpr float LEVEL_MARGIN = 10.0f;

// Hamilton product (0, w) q, scalar first.
CQuaternion SpinProduct(const CVector& w, const CQuaternion& q) {
	CQuaternion r;
	r.w = -(w.x * q.x + w.y * q.y + w.z * q.z);
	r.x = w.x * q.w + (w.y * q.z - w.z * q.y);
	r.y = w.y * q.w + (w.z * q.x - w.x * q.z);
	r.z = w.z * q.w + (w.x * q.y - w.y * q.x);
	return r;
}

// The largest y of the collision meshes' world bounds plus the margin; 0 plus the margin without mesh.
float LevelOf(float lowest, int nMeshes) {
	if (nMeshes == 0 || lowest < LEVEL_FLOOR) lowest = 0.0f;
	return lowest + LEVEL_MARGIN;
}

void ClearMotion(CPhysicObject* b) {
	b->Force.Init(0.0f, 0.0f, 0.0f);
	b->Torque.Init(0.0f, 0.0f, 0.0f);
	b->V.Init(0.0f, 0.0f, 0.0f);
	b->W.Init(0.0f, 0.0f, 0.0f);
	b->PosEnd = b->Pos;
}

} // namespace

bool PhysicThreadAlwaysHandOver = false;

bool CPhysic::InPlay(int i) const {
	if (nMeshes == 0 || nPlans > 0) return true;
	return Objs[i]->Pos.y < lowestLevel;
}

void CPhysic::CalculateScene() {
	CalculateSceneNormal();
}

void CPhysic::GatherThreadEvents(PhysicThread& pool) {
	CElement<CPhysicEvent>* at[PHYSIC_MAX_THREADS];
	bool any = false;
	for (int t = 0; t < PHYSIC_MAX_THREADS; t++) {
		at[t] = threadEvents[t].First;
		if (at[t]) any = true;
	}
	if (!any) return; // most sub-steps: no walk of the order, no list of each body looked up
	// Each list met its bodies in order, so each holds its bodies' events in that order, body by body.
	for (int u = 0; u < nObjs; u++) {
		const int i = order[u].index;
		CElement<CPhysicEvent>*& e = at[pool.PassListOf(i)];
		for (; e && e->value.body == i; e = e->next) eventList.Add(e->value);
	}
	for (auto& l : threadEvents) l.Free();
}

void CPhysic::SizeThreadLists(int lists) {
	lists = lists < PHYSIC_MAX_THREADS ? lists : PHYSIC_MAX_THREADS;
	int events = 0, touching = 0;
	size_t room[8] = {};
	for (int t = 0; t < PHYSIC_MAX_THREADS; t++) {
		events = threadEvents[t].Capacity() > events ? threadEvents[t].Capacity() : events;
		touching = contacts[t].Capacity() > touching ? contacts[t].Capacity() : touching;
		const CPhysicResponseStore& r = responseStore[t];
		const size_t held[8] = {r.patch.capacity(),  r.patchStart.capacity(), r.patchFill.capacity(),
		                        r.firsts.capacity(), r.points.capacity(),     r.flat.capacity(),
		                        r.hull.capacity(),   faceMarks[t].capacity()};
		for (int k = 0; k < 8; k++) room[k] = held[k] > room[k] ? held[k] : room[k];
	}
	for (int t = 0; t < lists; t++) {
		threadEvents[t].Reserve(events);
		contacts[t].Reserve(touching);
		CPhysicResponseStore& r = responseStore[t];
		r.patch.reserve(room[0]);
		r.patchStart.reserve(room[1]);
		r.patchFill.reserve(room[2]);
		r.firsts.reserve(room[3]);
		r.points.reserve(room[4]);
		r.flat.reserve(room[5]);
		r.hull.reserve(room[6]);
		faceMarks[t].reserve(room[7]);
	}
	for (int m = 0; m < nMeshes; m++) meshes[m].bsp.ReserveSlots(lists);
	// Which list solves which group follows the groups' numbers and the list count: every list gets the room of
	// the largest group. The tables that deal the groups are filled only in a handed-over step.
	int order = 0;
	size_t entries = 0;
	for (int g = 0; g < nJoints; g++) {
		if (!joints[g]) continue;
		if (joints[g]->SystemOrder() > order) order = joints[g]->SystemOrder();
		entries += static_cast<size_t>(joints[g]->nBodies);
	}
	if (order > 0)
		for (int t = 0; t < lists; t++) jointScratch[1 + t].Reserve(order);
	jointRoot.reserve(static_cast<size_t>(nJoints));
	jointInline.reserve(static_cast<size_t>(nJoints));
	jointBodies.reserve(entries);
}

bool CPhysic::StartWorkers() {
	if (!PhysicMultithreadToggle || nThreads == 0) return false;
	ResolveThreadCount(this);
	if (nThreads <= 1) return false;
	if (!workers) workers = new PhysicThread; // default-initialised: the work lists stay untouched
	if (!workers->InitThreads(this)) return false;
	// what the steps so far needed on the calling thread, made room for on every list now rather than in a step
	SizeThreadLists(workers->count * workers->parts);
	return true;
}

void CPhysic::SubStepLoop(PhysicThread* pool, int kind) {
	if (pool) {
		pool->loopKind = kind;
		pool->RunPhase(PHYSIC_PHASE_LOOP);
		return;
	}
	for (int i = 0; i < nObjs; i++) SubStepBody(kind, i);
}

void PhysicRefreshMatrices(CPhysicObject* b) {
	const CMatrix R = b->ActualOrientationMatrix();
	b->Matrices[PHYSIC_ROTATION] = R;
	b->Matrices[PHYSIC_WORLD] = R;
	b->Matrices[PHYSIC_WORLD].m[12] = b->Pos.x;
	b->Matrices[PHYSIC_WORLD].m[13] = b->Pos.y;
	b->Matrices[PHYSIC_WORLD].m[14] = b->Pos.z;
	CMatrix Rt;
	Rt.Transpose(R);
	b->Matrices[PHYSIC_WORLD_INVINERTIA] = Rt * b->Matrices[PHYSIC_INVINERTIA] * R;
	b->Matrices[PHYSIC_WORLD_INERTIA] = Rt * b->Matrices[PHYSIC_INERTIA] * R;
}

void CPhysic::SubStepBody(int kind, int i) {
	if (kind == PHYSIC_LOOP_START) {
		// Only the rows and columns in use are ever read; row i is this body's, so its blocks' thread clears it.
		std::memset(pairs + PHYSIC_MAX_BODIES * i, 0, static_cast<size_t>(nObjs));
		std::memset(settledPairs + PHYSIC_MAX_BODIES * i, 0, static_cast<size_t>(nObjs));
		CPhysicObject* b = Objs[i];
		b->PosEnd = b->Unpredicted ? b->Pos : b->Pos + b->V * timeInterval;
		b->Sweep = b->InvMass * timeInterval * timeInterval * b->Force.Norme();
		pairs[i + PHYSIC_MAX_BODIES * i] = 1;
		b->nContacts = 0;
		// Applied impulses join the force each body carries from the last sub-step, gravity and contact forces
		// included: replacing it would leave the first sub-step of every step without them. After the sweep,
		// which the broad phase takes from the force carried alone.
		CVector r = b->ImpulsePoint - b->Pos, t;
		t.cross(r, b->Impulse);
		b->Force += b->Impulse / dt;
		b->Torque += t / dt;
		order[i].key = b->Pos.y;
		order[i].index = i;
		return;
	}
	if (kind == PHYSIC_LOOP_MATRICES || kind == PHYSIC_LOOP_MOTION) {
		PhysicRefreshMatrices(Objs[i]);
		if (kind == PHYSIC_LOOP_MATRICES) return;
		kind = PHYSIC_LOOP_INTEGRATION; // the integration reads the body's own matrices alone
	}
	if (kind == PHYSIC_LOOP_INTEGRATION) {
		CPhysicObject* b = Objs[i];
		// The sleep pass raises wake requests only after every body's integration: cleared here, body by
		// body, rather than in a loop of the calling thread over every body.
		if (staticDeterminationMethod >= 0) b->WakeRequest = 0;
		if (!b->Grouped) {
			b->PosStart = b->Pos;
			b->VStart = b->V;
			b->WStart = b->W;
			b->QStart = b->Q;
			if (b->Cohesive) {
				if (f_abs(b->CohesionLevel - cohesionLevel) >= SMALLF2) {
					const float rate = b->Radius > 0.0f && 1.0f / b->Radius < 0.01f ? 1.0f / b->Radius : 0.01f;
					b->CohesionLevel += (cohesionLevel - b->CohesionLevel) * rate / static_cast<float>(substeps);
				} else {
					b->CohesionLevel = cohesionLevel;
				}
			}
			const bool moves = b->V.Norme2() > CONSTANT_STATIC_VELOCITY_SQUARE ||
			                   b->W.Norme2() > CONSTANT_STATIC_TORQUE_SQUARE || b->Impulse.Norme2() > SMALLF;
			bool integrate = false;
			if (moves && b->Asleep) {
				ClearMotion(b); // it wakes without moving in this sub-step
				b->Asleep = 0;
			} else if (moves) {
				integrate = true;
			} else if (b->Countdown < 1) {
				ClearMotion(b);
				b->Asleep = 1;
			} else {
				b->Countdown -= 1;
				b->Asleep = 0;
				integrate = true;
			}
			if (integrate) {
				b->Pos += b->V * dt;
				b->V += b->Force * (b->InvMass * dt);
				b->PosEnd = b->Pos;
				const CQuaternion dq = SpinProduct(b->W, b->Q);
				const float h = dt * 0.5f;
				b->Q.Init(b->Q.w + dq.w * h, b->Q.x + dq.x * h, b->Q.y + dq.y * h, b->Q.z + dq.z * h);
				b->Q.Normalise();
				b->AngularAcc = TransformDirection(b->Torque, b->Matrices[PHYSIC_WORLD_INVINERTIA]);
				b->W += b->AngularAcc * dt;
				if (moves && b->Countdown < staticDeterminationMethod) b->Countdown = staticDeterminationMethod;
			}
			b->VEnd = b->V;
			b->QEnd = b->Q;
			b->WEnd = b->W;
			b->Move = b->Pos - b->PosStart;
		}
		velocities[i] = b->V;
		spins[i] = b->W;
		return;
	}
	const int k = i;
	CPhysicObject* b = Objs[k];
	// The wake requests of the sleep pass just ended, before the gravity that reads Asleep.
	if (staticDeterminationMethod >= 0 && b->WakeRequest == 1) {
		b->Asleep = 0;
		b->Countdown = staticDeterminationMethod + 1;
	}
	velocities[k] = b->V;
	spins[k] = b->W;
	b->Torque.Init(0.0f, 0.0f, 0.0f);
	b->Force.Init(0.0f, b->Asleep ? 0.0f : gravity * b->Mass, 0.0f);
	b->Impulse.Init(0.0f, 0.0f, 0.0f);
	// What the particles pushed on it in this sub-step, after the reset that would erase it.
	b->Force += particleForce[k];
	b->Torque += particleTorque[k];
	particleForce[k].Init(0.0f, 0.0f, 0.0f);
	particleTorque[k].Init(0.0f, 0.0f, 0.0f);
	// A body sliding without spin, or spinning in place, is moving all the same.
	b->Moving =
	    b->V.Norme2() > CONSTANT_STATIC_VELOCITY_SQUARE * KD || b->W.Norme2() > CONSTANT_STATIC_TORQUE_SQUARE * KDa
	        ? 1
	        : 0; // Without joints there is no spring to add before the collision pass reads what the forces bring.
	if (nJoints == 0) coming[k] = b->Force * (b->InvMass * dt);
}

void CPhysic::CalculateSceneNormal() {
	// Without a sub-step the sub-step length would be infinite and every body would leave the world.
	if (iterations < 1) {
		handedOver = false; // nothing ran, on any thread
		return;
	}

	// With no worker asked for, on the steps where the calling thread alone is the faster way, or when the
	// workers would not start, the passes run here. One list has no worker: nothing to hand over. The workers
	// start (or wake) before the step's clock: what it times is the step either way, not a thread's start; and
	// here, before the step start, so that they are awake when the first pass comes.
	PhysicThread* pool = nullptr;
	bool choosing = false;
	long long started = 0;
	const bool threaded = PhysicMultithreadToggle && nThreads != 0;
	if (threaded) ResolveThreadCount(this);
	// Workers of a count the world no longer asks for, or of a toggle turned off, end now rather than linger.
	if (workers && (!threaded || nThreads <= 1 || workers->count != nThreads)) workers->KillThreads();
	if (threaded && nThreads > 1) {
		choosing = !PhysicThreadAlwaysHandOver;
		if (choosing && handOverChoice.threads != nThreads) {
			handOverChoice = CPhysicHandOverChoice{};
			handOverChoice.threads = nThreads;
			const int processors = PhysicProcessorCount();
			handOverChoice.lanes = processors < nThreads ? processors : nThreads;
		}
		if (PhysicThreadAlwaysHandOver || handOverChoice.Next()) {
			if (!workers) workers = new PhysicThread; // default-initialised: the work lists stay untouched
			if (workers->InitThreads(this)) pool = workers;
		}
		if (pool) pool->Wake();
		if (choosing) started = PhysicStepClock();
	}
	handedOver = pool != nullptr;
	// A probe times, on this thread, the parts a hand-over would share.
	const bool probing = choosing && !pool && handOverChoice.Probe();
	long long sharedTime = 0;
	auto shared = [&](auto&& part) {
		if (!probing) {
			part();
			return;
		}
		const long long t0 = PhysicPassClock();
		part();
		sharedTime += PhysicPassClock() - t0;
	};

	// [SECTION] Step start
	CONSTANT_STATIC_VELOCITY_SQUARE = CONSTANT_STATIC_VELOCITY * CONSTANT_STATIC_VELOCITY;
	CONSTANT_STATIC_TORQUE_SQUARE = CONSTANT_STATIC_TORQUE * CONSTANT_STATIC_TORQUE;
	substeps = iterations;
	for (int m = 0; m < PHYSIC_MAX_MESHES; m++) {
		meshImpacts[m].min.Init(100000.0f, 100000.0f, 100000.0f);
		meshImpacts[m].max.Init(-100000.0f, -100000.0f, -100000.0f);
		meshImpacts[m].hits = 0;
		meshImpacts[m].substeps = substeps;
		meshImpacts[m].hit = 0;
	}
	float lowest = LEVEL_SEARCH_START;
	for (int m = 0; m < nMeshes; m++) {
		CCollisionMesh& cm = meshes[m];
		if (!cm.staticMesh || nParticles > 0 || !cm.actualised) cm.Actualise(m + 1);
		cm.placeCoo = cm.mesh->Coo;
		cm.placeRot = cm.mesh->Rot;
		if (cm.maxCorner.y > lowest) lowest = cm.maxCorner.y;
	}
	lowestLevel = LevelOf(lowest, nMeshes);

	eventList.Free();
	for (auto& l : threadEvents) l.Free();
	// lists that the steps on the calling thread outgrew since the workers last ran get the room now
	if (pool) SizeThreadLists(pool->count * pool->parts);
	dt = timeInterval / static_cast<float>(iterations);

	// Each body's rows of the two pair matrices, its predicted box, its impulse and its order key, on the step's
	// threads: the loops' lists are dealt once a step, here.
	if (pool) {
		pool->DealLoops(nObjs);
		pool->go.store(1, std::memory_order_release);
	}
	shared([&] { SubStepLoop(pool, PHYSIC_LOOP_START); });
	if (pool) pool->go.store(0, std::memory_order_release);
	BroadPhase();
	for (int g = 0; g < nJoints; g++)
		if (joints[g]) joints[g]->setupJacobian();
	// Bodies lowest in the world (largest y) first; equal keys are never exchanged with each other.
	PhysicOrderByKey(order, nObjs, orderStore);
	BuildPartnerLists();
	pairListsLive = true;

	ParticlesStepStart();

	// Joint groups that share a body (FIXED aside) run on one thread in slot order, the thread of their first
	// slot, and inline when any of them is not threaded: no two threads then write one body, and each body sees
	// its groups in the serial order. -1: inline.
	jointThread.assign(static_cast<size_t>(nJoints), -1);
	if (pool && nJoints > 0) {
		std::vector<int>& root = jointRoot;
		root.resize(static_cast<size_t>(nJoints));
		for (int g = 0; g < nJoints; g++) root[static_cast<size_t>(g)] = g;
		auto find = [&](int g) {
			while (root[static_cast<size_t>(g)] != g) g = root[static_cast<size_t>(g)];
			return g;
		};
		// Each union keeps the smaller root, so every root is the smallest group of its set and the sets' roots do
		// not depend on the order of the unions: each body's groups are joined to its first one, body by body.
		jointBodies.clear();
		for (int g = 0; g < nJoints; g++) {
			const CPhysicJoint* h = joints[g];
			if (!h) continue;
			for (int k = 0; k < h->nBodies; k++)
				if (h->bodies[k] != &FIXED) jointBodies.emplace_back(h->bodies[k], g);
		}
		std::sort(jointBodies.begin(), jointBodies.end(), [](const auto& x, const auto& y) {
			return std::less<const CPhysicObject*>()(x.first, y.first) || (x.first == y.first && x.second < y.second);
		});
		for (size_t k = 1, first = 0; k < jointBodies.size(); k++) {
			if (jointBodies[k].first != jointBodies[first].first) {
				first = k;
				continue;
			}
			const int a = find(jointBodies[first].second), b = find(jointBodies[k].second);
			if (a != b) root[static_cast<size_t>(a > b ? a : b)] = a < b ? a : b;
		}
		jointInline.assign(static_cast<size_t>(nJoints), 0);
		for (int g = 0; g < nJoints; g++)
			if (!joints[g] || !joints[g]->threaded) jointInline[static_cast<size_t>(find(g))] = 1;
		for (int g = 0; g < nJoints; g++) {
			const int r = find(g);
			if (!jointInline[static_cast<size_t>(r)]) jointThread[static_cast<size_t>(g)] = r;
		}
	}

	const bool allInPlay = nMeshes == 0 || nPlans > 0;
	// The loops of a sub-step that stay on this thread visit only the bodies they concern: a visit of every body
	// would bring its lines back from the worker's core in every sub-step.
	meshBodies.clear();
	groupedBodies.clear();
	for (int i = 0; i < nObjs; i++) {
		if (Objs[i]->Kind == PHYSIC_MESH) meshBodies.push_back(i);
		if (Objs[i]->Grouped) groupedBodies.push_back(i);
	}
	// Handed over, with every body in play and no mesh body, a body's matrices and integration for the next
	// sub-step follow its time pass on the same thread: nothing the calling thread does between the two reads or
	// writes a body, and neither part reads another body, so one hand-over serves both.
	const bool motionAfterTime = pool && allInPlay && meshBodies.empty();
	bool moved = false; // the last time pass ran this sub-step's matrices and integration
	for (int s = 0; s < substeps; s++) {
		if (pool) pool->go.store(0, std::memory_order_release);
		COEF_ENVELOPPE = 0.0f;
		// [SECTION] Moving collision meshes
		lowest = LEVEL_SEARCH_START;
		const float f = static_cast<float>(s) / static_cast<float>(substeps);
		for (int m = 0; m < nMeshes; m++) {
			CCollisionMesh& cm = meshes[m];
			if (!cm.staticMesh) {
				cm.mesh->Coo = cm.prevCoo * (1.0f - f) + cm.placeCoo * f;
				cm.mesh->Rot = cm.prevRot * (1.0f - f) + cm.placeRot * f;
				cm.Actualise(m + 1);
			}
			if (cm.maxCorner.y > lowest) lowest = cm.maxCorner.y;
		}
		lowestLevel = LevelOf(lowest, nMeshes);
		// Within a step only the candidate pairs' bytes and the joint links' change, and the links are marked
		// again at once: after the first sub-step (whose rows the step start cleared), clearing the candidates'
		// bytes clears the matrix.
		if (s > 0)
			for (const auto& [i, j] : candidates) {
				settledPairs[i + PHYSIC_MAX_BODIES * j] = 0;
				settledPairs[j + PHYSIC_MAX_BODIES * i] = 0;
			}
		TagCollisionLinks();
		// Every body in play in every sub-step (no collision mesh sets a level): the passes' lists of the first
		// sub-step serve them all, dealt once a step.
		const bool deal = s == 0 || !allInPlay;

		// [SECTION] Matrices; a mesh body's faces and grid follow its matrices, on this thread (a mesh may be
		// shared).
		if (pool) {
			pool->ClearLists(deal);
			pool->go.store(1, std::memory_order_release);
		}
		// Without mesh bodies nothing runs between the two loops: one hand-over serves both.
		if (!moved) shared([&] { SubStepLoop(pool, meshBodies.empty() ? PHYSIC_LOOP_MOTION : PHYSIC_LOOP_MATRICES); });
		moved = false;
		for (int i : meshBodies) {
			CPhysicObject* b = Objs[i];
			if (!b->Asleep && b->MeshRef) {
				CObject3D* mesh = static_cast<CObject3D*>(b->MeshRef);
				mesh->Calculate(&b->Matrices[PHYSIC_WORLD], &b->Matrices[PHYSIC_ROTATION]);
				for (int k = 0; k < mesh->nFaces; k++) {
					CFace& fc = mesh->Faces[k];
					const CVertex* v = mesh->Vertices;
					fc.Center = (v[fc.i0].Calc + v[fc.i1].Calc + v[fc.i2].Calc) * 0.33333334f;
					PhysicFaceBoxUpdate(mesh, fc);
				}
			}
			if (!b->Asleep && b->Partition) PhysicGridUpdate(b);
		}

		// [SECTION] Integration with the rest logic
		if (!meshBodies.empty()) shared([&] { SubStepLoop(pool, PHYSIC_LOOP_INTEGRATION); });
		for (int i : groupedBodies) {
			CPhysicObject* b = Objs[i];
			b->PosStart = b->Pos;
			b->VStart = b->V;
			b->WStart = b->W;
			b->QStart = b->Q;
		}
		// [SECTION] Particles, on this thread with contact list 0, before the workers are let go.
		if (nParticles > 0) ParticlesSubStep();

		// [SECTION] Joint pass: the workers start serving their slots here, every list empty.
		if (pool) {
			pool->jointArguments[0] = dt;
			pool->jointArguments[1] = dt;
		}
		if (pool) {
			for (int g = 0; g < nJoints; g++)
				if (jointThread[static_cast<size_t>(g)] >= 0)
					pool->PostTo(PHYSIC_PHASE_JOINTS, jointThread[static_cast<size_t>(g)], g);
			for (int g = 0; g < nJoints; g++)
				if (jointThread[static_cast<size_t>(g)] < 0) ProcessBaseJoints(g, dt, dt);
			pool->RunPhase(PHYSIC_PHASE_JOINTS);
		} else {
			shared([&] {
				for (int g = 0; g < nJoints; g++) ProcessBaseJoints(g, dt, dt);
			});
		}
		LogJointRefusals();
		for (int i : groupedBodies) {
			CPhysicObject* b = Objs[i];
			b->PosEnd = b->Pos;
			b->VEnd = b->V;
			b->QEnd = b->Q;
			b->WEnd = b->W;
			b->Move = b->Pos - b->PosStart;
		}

		// [SECTION] Sleep pass
		if (staticDeterminationMethod >= 0) {
			COEF_ENVELOPPE = SMALLF2;
			if (pool) {
				for (int i = 0; i < nObjs && deal; i++)
					if (InPlay(i)) pool->Post(PHYSIC_PHASE_SLEEP, i);
				pool->RunPhase(PHYSIC_PHASE_SLEEP);
			} else {
				shared([&] {
					for (int i = 0; i < nObjs; i++)
						if (InPlay(i)) ProcessBodyStateUpdate(i, 0);
				});
			}
			COEF_ENVELOPPE = 0.0f;
		}

		// [SECTION] Forces for the next sub-step, after the wake requests take effect
		shared([&] { SubStepLoop(pool, PHYSIC_LOOP_FORCES); });
		if (nJoints > 0) {
			SpringPass();
			for (int k = 0; k < nObjs; k++) coming[k] = Objs[k]->Force * (Objs[k]->InvMass * dt);
		}

		// [SECTION] Collision and time passes
		if (pool) {
			for (int u = 0; u < nObjs && deal; u++) {
				const int i = order[u].index;
				if (InPlay(i)) pool->Post(PHYSIC_PHASE_COLLISION, i);
			}
			deferMoves = true;
			pool->RunPhase(PHYSIC_PHASE_COLLISION);
			deferMoves = false;
			ApplyPendingMoves();
			GatherThreadEvents(*pool);
			for (int k = 0; k < nObjs && deal; k++)
				if (InPlay(k)) pool->Post(PHYSIC_PHASE_TIME, k);
			pool->motionAfterTime = motionAfterTime && s + 1 < substeps;
			pool->RunPhase(PHYSIC_PHASE_TIME);
			moved = pool->motionAfterTime;
			pool->motionAfterTime = false;
		} else {
			// As on many threads, a body swept against a face moves when the pass ends.
			deferMoves = true;
			shared([&] {
				for (int u = 0; u < nObjs; u++) {
					const int i = order[u].index;
					if (InPlay(i)) ProcessBodyCollisions(i, 0);
				}
			});
			deferMoves = false;
			ApplyPendingMoves();
			shared([&] {
				for (int k = 0; k < nObjs; k++)
					if (InPlay(k)) ProcessBodyTime(k, 0);
			});
		}
	}
	if (pool) pool->Park();
	if (choosing) {
		CPhysicStepTime t;
		t.onWorkers = pool != nullptr;
		t.nanoseconds = static_cast<double>(PhysicStepClock() - started);
		t.substeps = substeps;
		if (probing) {
			t.sharedNanoseconds = static_cast<double>(sharedTime);
			// the loops (two without mesh bodies, else three), the collision and time passes, the sleep pass when
			// on, the joint groups when any; and the step start's loop. Where a hand-over would run the matrices
			// and the integration after each time pass, they are one hand-over of the first sub-step only.
			const int loops = meshBodies.empty() ? 2 : 3;
			const int perSubStep = loops + 2 + (staticDeterminationMethod >= 0 ? 1 : 0) + (nJoints > 0 ? 1 : 0);
			t.phases = perSubStep * substeps + 1;
			if (allInPlay && meshBodies.empty()) t.phases -= substeps - 1;
		}
		handOverChoice.Record(t);
	}
	pairListsLive = false;

	// [SECTION] Step end: a moving mesh ends at the placement its host gave it.
	for (int m = 0; m < nMeshes; m++) {
		CCollisionMesh& cm = meshes[m];
		if (!cm.staticMesh) {
			cm.mesh->Coo = cm.placeCoo;
			cm.mesh->Rot = cm.placeRot;
		}
		cm.prevCoo = cm.placeCoo;
		cm.prevRot = cm.placeRot;
		cm.mesh->Moved = 0;
	}
	for (auto& l : threadEvents) {
		for (CPhysicEvent* e = l.GetFirst(); e; e = l.GetNext()) eventList.Add(*e);
		l.Free();
	}
}
