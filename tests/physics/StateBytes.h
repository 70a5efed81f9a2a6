// What a step leaves in a world, as bytes, for the scenes' digests: the same bytes, the same world. Every scene
// appends its bodies, particles and events in this one order, so a digest recorded once holds for every scene
// that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "physics/Particle.h"
#include "physics/Physic.h"

namespace statebytes {

inline void AppendBytes(std::vector<unsigned char>& out, const void* p, size_t n) {
	const unsigned char* c = static_cast<const unsigned char*>(p);
	out.insert(out.end(), c, c + n);
}

// A body's place, motion and rest; with `forces`, the force and torque the step left between them.
inline void AppendBody(std::vector<unsigned char>& out, const CPhysicObject& b, bool forces) {
	AppendBytes(out, &b.Pos, sizeof b.Pos);
	AppendBytes(out, &b.V, sizeof b.V);
	AppendBytes(out, &b.W, sizeof b.W);
	AppendBytes(out, &b.Q, sizeof b.Q);
	if (forces) {
		AppendBytes(out, &b.Force, sizeof b.Force);
		AppendBytes(out, &b.Torque, sizeof b.Torque);
	}
	AppendBytes(out, &b.Countdown, sizeof b.Countdown);
	AppendBytes(out, &b.Asleep, sizeof b.Asleep);
}

inline void AppendParticles(std::vector<unsigned char>& out, const CPhysic& w) {
	for (int i = 0; i < w.nParticles; i++) {
		const CPhysicParticle& p = w.particles[i];
		AppendBytes(out, &p.pos, sizeof p.pos);
		AppendBytes(out, &p.vel, sizeof p.vel);
		AppendBytes(out, &p.hit, sizeof p.hit);
		AppendBytes(out, &p.resting, sizeof p.resting);
	}
}

// The events the last step reported.
inline void AppendEvents(std::vector<unsigned char>& out, CPhysic& w) {
	for (CPhysicEvent* e = w.eventList.GetFirst(); e; e = w.eventList.GetNext()) {
		AppendBytes(out, &e->type, sizeof e->type);
		AppendBytes(out, &e->flags, sizeof e->flags);
		AppendBytes(out, &e->point, sizeof e->point);
		AppendBytes(out, &e->body, sizeof e->body);
		AppendBytes(out, &e->other, sizeof e->other);
		AppendBytes(out, &e->speed, sizeof e->speed);
	}
}

// FNV-1a of the bytes, on from h.
inline uint64_t Fnv(uint64_t h, const std::vector<unsigned char>& bytes) {
	for (unsigned char c : bytes) {
		h ^= c;
		h *= 0x100000001b3ull;
	}
	return h;
}

} // namespace statebytes
