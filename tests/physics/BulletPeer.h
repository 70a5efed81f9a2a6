// Bullet's rigid-body world as the peer of the step's reference runs: gravity along +y (y grows downward here),
// the ground y = 0 as a static plane of normal (0, -1, 0), and one step of 1/60 s in 10 fixed sub-steps of
// 1/600 s, as the engine's runs take it. Bodies never deactivate, so rest figures are the solver's own. Bullet is
// no peer of a bounce at these sub-steps: its contact points are made before the bodies meet and take up the
// approach speed there, so a dropped ball (e 0.8) bounces to 0 to 1.44 m depending on the sub-step count.
// Bullet combines restitution and friction as products: the ground carries 1 for both, so a body's own values
// are the pair's. Test-only; the engine never links Bullet.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

class CBulletPeer {
public:
	CBulletPeer() : dispatcher(&config), world(&dispatcher, &broadphase, &solver, &config) {
		world.setGravity(btVector3(0, 9.81f, 0));
	}
	CBulletPeer(const CBulletPeer&) = delete;
	CBulletPeer& operator=(const CBulletPeer&) = delete;
	~CBulletPeer() {
		for (auto& b : bodies) world.removeRigidBody(b.get());
	}

	// A static plane n . x = c; the solid side is n . x < c.
	void Plane(const btVector3& n, btScalar c) {
		shapes.push_back(std::make_unique<btStaticPlaneShape>(n, c));
		Add(shapes.back().get(), 0, btVector3(0, 0, 0), 1, 1);
	}
	void Ground() { Plane(btVector3(0, -1, 0), 0); }
	btRigidBody* Sphere(btScalar r, btScalar mass, const btVector3& at, btScalar e, btScalar mu) {
		shapes.push_back(std::make_unique<btSphereShape>(r));
		return Add(shapes.back().get(), mass, at, e, mu);
	}
	btRigidBody* Box(btScalar half, btScalar mass, const btVector3& at, btScalar e, btScalar mu) {
		shapes.push_back(std::make_unique<btBoxShape>(btVector3(half, half, half)));
		return Add(shapes.back().get(), mass, at, e, mu);
	}
	void Step() { world.stepSimulation(1.0f / 60, 10, 1.0f / 600); }

	static const btVector3& At(const btRigidBody* b) { return b->getWorldTransform().getOrigin(); }
	// The angle of the body's rotation in degrees, a turn about the vertical included.
	static btScalar TurnDegrees(const btRigidBody* b) {
		return b->getWorldTransform().getRotation().getAngleShortestPath() * btScalar(57.29578);
	}
	// The angle in degrees between the body's own y axis and the vertical: its tilt alone.
	static btScalar TiltDegrees(const btRigidBody* b) {
		const btScalar c = b->getWorldTransform().getBasis()[1][1];
		return std::acos(c < -1 ? -1 : c > 1 ? 1 : c) * btScalar(57.29578);
	}

private:
	btRigidBody* Add(btCollisionShape* shape, btScalar mass, const btVector3& at, btScalar e, btScalar mu) {
		btVector3 inertia(0, 0, 0);
		if (mass > 0) shape->calculateLocalInertia(mass, inertia);
		btTransform t;
		t.setIdentity();
		t.setOrigin(at);
		btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
		info.m_startWorldTransform = t;
		info.m_restitution = e;
		info.m_friction = mu;
		bodies.push_back(std::make_unique<btRigidBody>(info));
		btRigidBody* b = bodies.back().get();
		b->setActivationState(DISABLE_DEACTIVATION);
		world.addRigidBody(b);
		return b;
	}

	btDefaultCollisionConfiguration config;
	btCollisionDispatcher dispatcher;
	btDbvtBroadphase broadphase;
	btSequentialImpulseConstraintSolver solver;
	btDiscreteDynamicsWorld world;
	std::vector<std::unique_ptr<btCollisionShape>> shapes;
	std::vector<std::unique_ptr<btRigidBody>> bodies;
};
