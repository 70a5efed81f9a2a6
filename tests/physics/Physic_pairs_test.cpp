// How the step finds its pairs: the grid broad phase against the all-pairs rule, the order against the exchange
// sort, and the partner lists the passes walk against a walk of the whole pair matrix, on seeded scenes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "physics/Physic.h"
#include "TestVec.h"

namespace {

// The exchange sort as the step is to leave the order: for u upward, every v > u, u and v exchanged when
// key(u) < key(v).
void ExchangeSort(std::vector<CPhysicOrder>& a) {
	for (size_t u = 0; u < a.size(); u++)
		for (size_t v = u + 1; v < a.size(); v++)
			if (a[u].key < a[v].key) std::swap(a[u], a[v]);
}

// The candidate rule tried on every pair i < j.
bool Candidate(const CPhysicObject* a, const CPhysicObject* b) {
	if (a->Unpredicted) return true;
	const float s = a->Radius + b->Radius + a->Sweep + b->Sweep;
	const CVector d = a->PosEnd - b->PosEnd;
	return std::fabs(d.x) < s && std::fabs(d.y) < s && std::fabs(d.z) < s;
}

struct Scene {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	CPhysicObject* Add(CVector at, float r) {
		bodies.push_back(std::make_unique<CPhysicObject>());
		CPhysicObject* b = bodies.back().get();
		b->IsASphere();
		b->InitRadius(r);
		b->SetMass(1);
		b->Pos = at;
		b->PosEnd = at;
		w->NewObject(b);
		return b;
	}
};

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// Seeded scenes of many kinds: a dense cluster, a sparse cloud, bodies far from the origin, mixed sizes with a
// few huge ones, pairs set exactly at and just inside the strict bound on one axis, and bodies the rule cannot
// place (NaN or infinite positions and extents, negative and zero radii, sweep margins, the unpredicted flag).
std::unique_ptr<Scene> SeededScene(int kind, unsigned seed) {
	auto s = std::make_unique<Scene>();
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> u(0.0f, 1.0f);
	if (kind == 6) {
		// Two bodies set one float inside the float sum of their extents where that sum rounds above the exact
		// one, and twenty far bodies whose extent puts a cell's edge between the ends of the two bodies' boxes
		// (the first body's low end is the grid's origin): unwidened, the boxes would share no cell.
		for (int tries = 0; tries < 1000000; tries++) {
			// a small first body, whose extent's floats lie closer than the sum's
			std::uniform_real_distribution<float> small(0.04f, 0.06f), large(0.08f, 0.11f), sweep(0.0f, 0.01f);
			const float ra = small(rng), rb = large(rng), sa = sweep(rng), sb = sweep(rng);
			const float sum = ra + rb + sa + sb;
			const double ea = static_cast<double>(ra) + sa, eb = static_cast<double>(rb) + sb;
			const float dx = std::nextafter(sum, 0.0f);
			if (!(static_cast<double>(dx) > ea + eb)) continue;
			// cells 2 rq wide with 2 ea < 2 rq <= dx - eb + ea
			const float rq = std::nextafter(static_cast<float>(ea), 1.0f);
			if (!(static_cast<double>(rq) > ea) || !(2.0 * rq <= static_cast<double>(dx) - eb + ea)) continue;
			s->Add(Vec(0, 0, 0), ra)->Sweep = sa;
			s->Add(Vec(dx, 0, 0), rb)->Sweep = sb;
			for (int k = 0; k < 20; k++) s->Add(Vec(0.5f, 100 + 10 * static_cast<float>(k), 0), rq);
			return s;
		}
		ADD_FAILURE() << "no pair found whose float bound rounds up";
		return s;
	}
	const int n = kind == 5 ? 1024 : 150 + static_cast<int>(seed % 100);
	for (int i = 0; i < n; i++) {
		CVector at;
		float r = 0.3f;
		switch (kind) {
			case 0: // dense
				at = Vec(4 * u(rng), 4 * u(rng), 4 * u(rng));
				break;
			case 1: // sparse, mixed sizes, a few huge bodies
				at = Vec(100 * u(rng), 100 * u(rng), 100 * u(rng));
				r = i % 37 == 0 ? 30 * u(rng) : 2 * u(rng) * u(rng);
				break;
			case 2: // far from the origin, so the cells are far from the float grid of the positions
				at = Vec(1e6f + 20 * u(rng), -3e5f + 20 * u(rng), 7e4f + 20 * u(rng));
				r = 0.5f + u(rng);
				break;
			case 3: // pairs set at the strict bound and one float inside it, with sweep margins whose float sum rounds
			{
				r = 0.25f + 0.01f * static_cast<float>(i % 9);
				at = Vec(0, 7.3f * static_cast<float>(i / 2), 0);
				if (i % 2 == 1) {
					const CPhysicObject* p = s->bodies.back().get();
					const float sweep = 0.37f * u(rng);
					const float bound = p->Radius + r + p->Sweep + sweep;
					at.x = i % 4 == 3 ? std::nextafter(bound, 0.0f) : bound;
					CPhysicObject* b = s->Add(at, r);
					b->Sweep = sweep;
					continue;
				}
				break;
			}
			case 4: // bodies the rule cannot place, among ordinary ones
				at = Vec(10 * u(rng), 10 * u(rng), 10 * u(rng));
				r = 0.5f * u(rng);
				break;
			default: // the largest world: a lattice of spheres with random moves, as the benchmark steps
				at = Vec(static_cast<float>(i % 10), static_cast<float>(i / 10 % 10), static_cast<float>(i / 100)) +
				     Vec(u(rng), u(rng), u(rng)) * 0.4f;
				r = 0.4f;
				break;
		}
		CPhysicObject* b = s->Add(at, r);
		b->Sweep = (kind == 1 && i % 5 == 0) || kind == 3 ? 0.5f * u(rng) * u(rng) : 0.0f;
		if (kind == 4) {
			switch (i % 23) {
				case 0:
					b->PosEnd.x = NaN;
					break;
				case 1:
					b->PosEnd.y = Inf;
					break;
				case 2:
					b->Radius = -0.3f;
					break;
				case 3:
					b->Radius = 0;
					break;
				case 4:
					b->Sweep = Inf;
					break;
				case 5:
					b->Radius = NaN;
					break;
				case 6:
					b->Unpredicted = 1;
					break;
				case 7:
					b->Radius = 3e38f;
					break;
				default:
					break;
			}
		}
	}
	return s;
}

} // namespace

TEST(PhysicPairs, TheOrderIsTheExchangeSortsOrderTiesAndNaNIncluded) {
	std::mt19937 rng(11);
	struct Case {
		int n, levels; // levels 0: keys of all kinds of floats
	};
	const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {7, 2}, {40, 3}, {200, 5}, {300, 1000000}, {257, 12}, {120, 0}};
	// as the step sorts: in one store that every case reuses, grown and shrunk by the sizes in turn
	CPhysicOrderStore kept;
	for (const Case& c : cases) {
		for (int round = 0; round < 20; round++) {
			SCOPED_TRACE(std::to_string(c.n) + " keys of " + std::to_string(c.levels) + " levels, round " +
			             std::to_string(round));
			std::vector<CPhysicOrder> a(static_cast<size_t>(c.n));
			const float special[] = {NaN, 0.0f, -0.0f, Inf, -Inf, 1.0f, -1.0f};
			for (int k = 0; k < c.n; k++) {
				a[static_cast<size_t>(k)].index = k;
				a[static_cast<size_t>(k)].key =
				    c.levels > 0 ? static_cast<float>(rng() % static_cast<unsigned>(c.levels)) : special[rng() % 7];
			}
			// runs already sorted either way, as bodies added from the top or from the bottom would be
			if (round == 1) std::sort(a.begin(), a.end(), [](auto& p, auto& q) { return p.key < q.key; });
			if (round == 2) std::sort(a.begin(), a.end(), [](auto& p, auto& q) { return p.key > q.key; });
			std::vector<CPhysicOrder> want = a;
			ExchangeSort(want);
			std::vector<CPhysicOrder> again = a;
			PhysicOrderByKey(a.data(), c.n);
			PhysicOrderByKey(again.data(), c.n, kept);
			for (int k = 0; k < c.n; k++) {
				ASSERT_EQ(a[static_cast<size_t>(k)].index, want[static_cast<size_t>(k)].index) << k;
				ASSERT_EQ(again[static_cast<size_t>(k)].index, want[static_cast<size_t>(k)].index) << k << ", kept store";
			}
		}
	}
}

TEST(PhysicPairs, TheBroadPhaseSetsExactlyThePairsThatTheAllPairsRuleSets) {
	for (int kind = 0; kind < 7; kind++) {
		for (unsigned seed : {1u, 2u, 3u}) {
			SCOPED_TRACE("scene " + std::to_string(kind) + " seed " + std::to_string(seed));
			std::unique_ptr<Scene> s = SeededScene(kind, seed);
			CPhysic& w = *s->w;
			std::memset(w.pairs, 0, sizeof w.pairs);
			w.BroadPhase();
			const int n = w.nObjs;
			int set = 0, listed = 0;
			std::vector<unsigned char> seen(static_cast<size_t>(n) * static_cast<size_t>(n), 0);
			for (const auto& [i, j] : w.candidates) {
				ASSERT_LT(i, j);
				ASSERT_EQ(seen[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)], 0)
				    << "pair " << i << " " << j << " listed twice";
				seen[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)] = 1;
				listed++;
			}
			int wrong = 0;
			std::string first;
			for (int i = 0; i < n; i++)
				for (int j = i + 1; j < n; j++) {
					const unsigned char want = Candidate(w.Objs[i], w.Objs[j]) ? 1 : 0;
					set += want;
					if (w.pairs[i + 1024 * j] == want && w.pairs[j + 1024 * i] == want &&
					    seen[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)] == want)
						continue;
					if (wrong++ == 0) first = std::to_string(i) + " " + std::to_string(j);
				}
			EXPECT_EQ(wrong, 0) << "first wrong pair " << first;
			EXPECT_EQ(listed, set);
			EXPECT_GT(set, kind == 4 ? n : 0) << "the scene has candidate pairs";
			if (kind == 6) {
				EXPECT_EQ(w.TestBit(0 + 1024 * 1), 1) << "the pair one float inside its bound";
			}
		}
	}
}

// After a step on a seeded scene, every body's partner lists hold the bodies whose pair byte is set, in table
// order and in the order of `order`, which is the exchange sort's of the step-start heights.
TEST(PhysicPairs, ThePassesPartnersAreTheSetBytesOfTheMatrixInTheirOrders) {
	for (int kind : {0, 1, 3, 5}) {
		SCOPED_TRACE(kind);
		std::unique_ptr<Scene> s = SeededScene(kind, 7);
		CPhysic& w = *s->w;
		w.SetGravity(9.81f);
		w.SetTimeInterval(0.01f);
		w.SetIterations(2);
		w.AddPlan(0, -1, 0, 0, 0.3f, 0.5f);
		w.Init();
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> u(-1.0f, 1.0f);
		for (auto& b : s->bodies) {
			b->V = Vec(u(rng), u(rng), u(rng));
			b->Countdown = 1000;
		}
		// heights with many ties
		for (size_t k = 0; k < s->bodies.size(); k += 3) s->bodies[k]->Pos.y = std::floor(s->bodies[k]->Pos.y);
		std::vector<CPhysicOrder> want(static_cast<size_t>(w.nObjs));
		for (int i = 0; i < w.nObjs; i++) want[static_cast<size_t>(i)] = {w.Objs[i]->Pos.y, i};
		ExchangeSort(want);
		w.CalculateScene();
		EXPECT_FALSE(w.pairListsLive) << "a pass called after the step walks the matrix";
		const int n = w.nObjs;
		for (int u2 = 0; u2 < n; u2++) ASSERT_EQ(w.order[u2].index, want[static_cast<size_t>(u2)].index) << u2;
		ASSERT_EQ(w.partnerStart.size(), static_cast<size_t>(n) + 1);
		for (int i = 0; i < n; i++) {
			std::vector<int> byIndex, byOrder;
			for (int j = 0; j < n; j++)
				if (j != i && w.TestBit(i + 1024 * j)) byIndex.push_back(j);
			for (int u2 = 0; u2 < n; u2++) {
				const int j = w.order[u2].index;
				if (j != i && w.TestBit(i + 1024 * j)) byOrder.push_back(j);
			}
			const std::vector<int> gotIndex(w.partnersByIndex.begin() + w.partnerStart[static_cast<size_t>(i)],
			                                w.partnersByIndex.begin() + w.partnerStart[static_cast<size_t>(i) + 1]);
			const std::vector<int> gotOrder(w.partnersByOrder.begin() + w.partnerStart[static_cast<size_t>(i)],
			                                w.partnersByOrder.begin() + w.partnerStart[static_cast<size_t>(i) + 1]);
			ASSERT_EQ(gotIndex, byIndex) << "body " << i;
			ASSERT_EQ(gotOrder, byOrder) << "body " << i;
		}
	}
}

// The settled matrix starts every sub-step clear: two spheres found apart in the first sub-step of a step and
// touching in the second leave no mark of the first, and bounce.
TEST(PhysicPairs, TheSettledMatrixStartsEverySubStepClear) {
	Scene s;
	CPhysic& w = *s.w;
	w.SetGravity(0);
	w.SetTimeInterval(0.02f);
	w.SetIterations(2);
	CPhysicObject* a = s.Add(Vec(0, 0, 0), 0.5f);
	CPhysicObject* b = s.Add(Vec(1.15f, 0, 0), 0.5f);
	a->Restitution = b->Restitution = 1;
	w.Init();
	a->V = Vec(5, 0, 0);
	b->V = Vec(-5, 0, 0);
	a->Countdown = b->Countdown = 1000;
	// sub-step 1 brings them from 0.15 apart to 0.05 apart, sub-step 2 into contact, whose answer is the force
	// they carry into the next step
	w.CalculateScene();
	EXPECT_LT(a->Force.x, 0.0f);
	EXPECT_GT(b->Force.x, 0.0f);
	EXPECT_EQ(w.TestBitC(0 + 1024 * 1), 0);
	EXPECT_EQ(w.TestBitC(1 + 1024 * 0), 0);
}
