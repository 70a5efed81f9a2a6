// The step's broad phase and the order of its bodies, found in time near linear in the bodies: the candidate
// pairs through a grid of cells (instead of every pair tried), the order by decreasing height through a sort
// that leaves equal heights as the exchange sort would (instead of the exchange sort itself), and the lists of
// each body's candidate partners that the sleep and collision passes walk instead of a column of the pair
// matrix. The matrix bytes and the order are exactly those of the plain loops. The step's thread.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "physics/Physic.h"

namespace {

// The body boxes of the broad phase are widened by this share of their extent and position before they are put
// in cells, so that no pair whose float test passes is lost to the rounding of that test: its sums and
// differences are each within a few float units (6e-8 each) of the exact values.
constexpr double WIDEN = 1e-6;
constexpr double WIDEN_POSITION = 1e-12;
// A body that would cover more cells than this on one axis is tried against every body instead.
constexpr int MAX_CELLS_PER_AXIS = 4;
constexpr int CELL_BITS = 21;
constexpr int64_t CELL_LIMIT = (int64_t{1} << CELL_BITS) - 1;

// The broad phase's test of bodies i < j, as the all-pairs loop makes it (the same float operations in the same
// order): boxes of the predicted positions grown by both radii and sweep margins overlap strictly on all axes.
bool BoxesMeet(const CPhysicObject* a, const CPhysicObject* b) {
	const float s = a->Radius + b->Radius + a->Sweep + b->Sweep;
	const CVector d = a->PosEnd - b->PosEnd;
	return f_abs(d.x) < s && f_abs(d.y) < s && f_abs(d.z) < s;
}

// A Fenwick tree of counts over positions 0 to n - 1, in storage that the caller keeps.
struct Fenwick {
	std::vector<int>& t;
	Fenwick(std::vector<int>& storage, int n) : t(storage) { t.assign(static_cast<size_t>(n) + 1, 0); }
	void Add(int i) {
		for (i++; i < static_cast<int>(t.size()); i += i & -i) t[static_cast<size_t>(i)]++;
	}
	int CountBelow(int i) const { // entries at positions below i
		int c = 0;
		for (; i > 0; i -= i & -i) c += t[static_cast<size_t>(i)];
		return c;
	}
};

} // namespace

// The exchange sort moves an entry only as the running entry of some u, up to the next entry of larger key, so
// the entries of one key K keep their places among themselves except in a round whose running entry is one of
// them: in the entries of key K or more, taken alone, that entry passes the entries of key K that follow it up to
// the next larger one. Each larger entry thus turns the K entries gathered before it by one place (the first goes
// last), and the K entries after it join at the end; NaN keys compare with nothing and never move.
void PhysicOrderByKey(CPhysicOrder* order, int n) {
	CPhysicOrderStore store;
	PhysicOrderByKey(order, n, store);
}

void PhysicOrderByKey(CPhysicOrder* order, int n, CPhysicOrderStore& store) {
	std::vector<int>& at = store.at; // the positions of the entries of real keys
	at.clear();
	for (int p = 0; p < n; p++)
		if (!std::isnan(order[p].key)) at.push_back(p);
	const int m = static_cast<int>(at.size());
	std::vector<CPhysicOrder>& in = store.in;
	in.resize(static_cast<size_t>(m));
	for (int k = 0; k < m; k++) in[static_cast<size_t>(k)] = order[at[static_cast<size_t>(k)]];
	std::vector<int>& byKey = store.byKey;
	byKey.resize(static_cast<size_t>(m));
	for (int k = 0; k < m; k++) byKey[static_cast<size_t>(k)] = k;
	// decreasing key, and within a key by place
	std::sort(byKey.begin(), byKey.end(), [&](int a, int b) {
		const float ka = in[static_cast<size_t>(a)].key, kb = in[static_cast<size_t>(b)].key;
		return ka > kb || (ka == kb && a < b);
	});
	Fenwick larger(store.larger, m);
	std::vector<int>&ring = store.ring, &out = store.out;
	out.clear();
	out.reserve(static_cast<size_t>(m));
	for (int u = 0; u < m;) {
		int v = u;
		while (v < m && in[static_cast<size_t>(byKey[static_cast<size_t>(v)])].key ==
		                    in[static_cast<size_t>(byKey[static_cast<size_t>(u)])].key)
			v++;
		ring.clear();
		int turned = 0; // larger entries met so far
		for (int k = u; k < v; k++) {
			const int p = byKey[static_cast<size_t>(k)];
			const int before = larger.CountBelow(p);
			if (!ring.empty()) {
				const int t = (before - turned) % static_cast<int>(ring.size());
				std::rotate(ring.begin(), ring.begin() + t, ring.end());
			}
			turned = before;
			ring.push_back(p);
		}
		const int t = (u - turned) % static_cast<int>(ring.size()); // u larger entries in all
		std::rotate(ring.begin(), ring.begin() + t, ring.end());
		for (int p : ring) out.push_back(p);
		for (int k = u; k < v; k++) larger.Add(byKey[static_cast<size_t>(k)]);
		u = v;
	}
	for (int k = 0; k < m; k++)
		order[at[static_cast<size_t>(k)]] = in[static_cast<size_t>(out[static_cast<size_t>(k)])];
}

void CPhysic::BroadPhase() {
	const int n = nObjs;
	candidates.clear();
	auto take = [&](int i, int j) {
		candidates.push_back({i, j});
		pairs[i + PHYSIC_MAX_BODIES * j] = 1;
		pairs[j + PHYSIC_MAX_BODIES * i] = 1;
	};
	// A body without prediction meets every body after it.
	for (int i = 0; i < n; i++)
		if (Objs[i]->Unpredicted)
			for (int j = i + 1; j < n; j++) take(i, j);
	auto found = [&](int i, int j) { // i < j
		if (!Objs[i]->Unpredicted && BoxesMeet(Objs[i], Objs[j])) take(i, j);
	};

	// The boxes. A body whose predicted position is not finite, or whose extent is NaN, meets nothing (the
	// float test fails); one of negative or huge extent is tried against all.
	std::vector<CPhysicBroadBox>& box = broad.boxes;
	box.resize(static_cast<size_t>(n));
	std::vector<int>&inGrid = broad.inGrid, &alone = broad.alone, &gridded = broad.gridded;
	std::vector<double>& extents = broad.extents;
	inGrid.clear();
	alone.clear();
	gridded.clear();
	extents.clear();
	for (int i = 0; i < n; i++) {
		const CPhysicObject* b = Objs[i];
		const double e = static_cast<double>(b->Radius) + static_cast<double>(b->Sweep);
		const double c[3] = {b->PosEnd.x, b->PosEnd.y, b->PosEnd.z};
		if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]) || std::isnan(e)) continue;
		if (!(e >= 0.0) || std::isinf(e)) {
			alone.push_back(i);
			continue;
		}
		const double slack = WIDEN * (std::fabs(b->Radius) + std::fabs(b->Sweep));
		for (int k = 0; k < 3; k++) {
			const double s = slack + WIDEN_POSITION * std::fabs(c[k]);
			box[static_cast<size_t>(i)].lo[k] = c[k] - e - s;
			box[static_cast<size_t>(i)].hi[k] = c[k] + e + s;
		}
		inGrid.push_back(i);
		extents.push_back(e);
	}
	// Cells twice the upper quartile of the extents: most bodies cover one or two cells on each axis.
	double cell = 1.0;
	if (!extents.empty()) {
		const size_t q = extents.size() * 3 / 4;
		std::nth_element(extents.begin(), extents.begin() + static_cast<std::ptrdiff_t>(q), extents.end());
		if (extents[q] > 0.0 && std::isfinite(2.0 * extents[q])) cell = 2.0 * extents[q];
	}
	double origin[3] = {0.0, 0.0, 0.0};
	for (int k = 0; k < 3; k++)
		for (size_t u = 0; u < inGrid.size(); u++)
			if (u == 0 || box[static_cast<size_t>(inGrid[u])].lo[k] < origin[k])
				origin[k] = box[static_cast<size_t>(inGrid[u])].lo[k];
	auto cellOf = [&](double v, int k) {
		const double f = std::floor((v - origin[k]) / cell);
		return static_cast<int>(f < 0.0 ? 0.0 : (f > static_cast<double>(CELL_LIMIT) ? CELL_LIMIT : f));
	};
	for (int i : inGrid) {
		CPhysicBroadBox& b = box[static_cast<size_t>(i)];
		bool wide = false;
		for (int k = 0; k < 3; k++) {
			b.cellLo[k] = cellOf(b.lo[k], k);
			b.cellHi[k] = cellOf(b.hi[k], k);
			if (b.cellHi[k] - b.cellLo[k] >= MAX_CELLS_PER_AXIS) wide = true;
		}
		(wide ? alone : gridded).push_back(i);
	}
	std::sort(alone.begin(), alone.end());
	std::vector<unsigned char>& isAlone = broad.isAlone;
	isAlone.assign(static_cast<size_t>(n), 0);
	for (int i : alone) isAlone[static_cast<size_t>(i)] = 1;
	// Each body tried against all is tried against every other body once.
	for (int i : alone)
		for (int j = 0; j < n; j++)
			if (j != i && (!isAlone[static_cast<size_t>(j)] || j > i)) found(i < j ? i : j, i < j ? j : i);

	// The cells: a hash of the cell coordinates into a table of twice as many slots as entries, each entry's
	// cell numbered in the order met, then the bodies of each cell gathered (in table order).
	std::vector<uint64_t>& keys = broad.cellKeys;
	std::vector<int>& slotCell = broad.slotCell;
	keys.clear();
	size_t entries = 0;
	for (int i : gridded) {
		const CPhysicBroadBox& b = box[static_cast<size_t>(i)];
		entries += static_cast<size_t>(b.cellHi[0] - b.cellLo[0] + 1) *
		           static_cast<size_t>(b.cellHi[1] - b.cellLo[1] + 1) *
		           static_cast<size_t>(b.cellHi[2] - b.cellLo[2] + 1);
	}
	size_t slots = 16;
	int slotBits = 4;
	while (slots < 2 * entries) {
		slots *= 2;
		slotBits++;
	}
	slotCell.assign(slots, -1);
	std::vector<int>& entryCell = broad.entryCell;
	std::vector<int>& entryBody = broad.entryBody;
	entryCell.clear();
	entryBody.clear();
	for (int i : gridded) {
		const CPhysicBroadBox& b = box[static_cast<size_t>(i)];
		for (int x = b.cellLo[0]; x <= b.cellHi[0]; x++)
			for (int y = b.cellLo[1]; y <= b.cellHi[1]; y++)
				for (int z = b.cellLo[2]; z <= b.cellHi[2]; z++) {
					const uint64_t key = (static_cast<uint64_t>(x) << (2 * CELL_BITS)) |
					                     (static_cast<uint64_t>(y) << CELL_BITS) | static_cast<uint64_t>(z);
					// the high bits of the product mix all three coordinates
					size_t s = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - slotBits));
					while (slotCell[s] >= 0 && keys[static_cast<size_t>(slotCell[s])] != key) s = (s + 1) & (slots - 1);
					if (slotCell[s] < 0) {
						slotCell[s] = static_cast<int>(keys.size());
						keys.push_back(key);
					}
					entryCell.push_back(slotCell[s]);
					entryBody.push_back(i);
				}
	}
	std::vector<int>& cellStart = broad.cellStart;
	std::vector<int>& cellBodies = broad.cellBodies;
	cellStart.assign(keys.size() + 1, 0);
	for (int c : entryCell) cellStart[static_cast<size_t>(c) + 1]++;
	for (size_t c = 0; c < keys.size(); c++) cellStart[c + 1] += cellStart[c];
	cellBodies.resize(entryCell.size());
	std::vector<int>& fill = broad.fill;
	fill.assign(cellStart.begin(), cellStart.end() - 1);
	for (size_t e = 0; e < entryCell.size(); e++)
		cellBodies[static_cast<size_t>(fill[static_cast<size_t>(entryCell[e])]++)] = entryBody[e];
	// A pair that shares several cells is tried in one of them only: the cell of the larger low corner of the
	// two boxes on every axis, which both cover.
	for (size_t c = 0; c < keys.size(); c++) {
		const int x = static_cast<int>(keys[c] >> (2 * CELL_BITS));
		const int y = static_cast<int>((keys[c] >> CELL_BITS) & static_cast<uint64_t>(CELL_LIMIT));
		const int z = static_cast<int>(keys[c] & static_cast<uint64_t>(CELL_LIMIT));
		for (int u = cellStart[c]; u < cellStart[c + 1]; u++) {
			const int i = cellBodies[static_cast<size_t>(u)];
			const CPhysicBroadBox& a = box[static_cast<size_t>(i)];
			for (int v = u + 1; v < cellStart[c + 1]; v++) {
				const int j = cellBodies[static_cast<size_t>(v)];
				const CPhysicBroadBox& b = box[static_cast<size_t>(j)];
				if (std::max(a.cellLo[0], b.cellLo[0]) != x || std::max(a.cellLo[1], b.cellLo[1]) != y ||
				    std::max(a.cellLo[2], b.cellLo[2]) != z)
					continue;
				found(i, j); // the bodies of a cell are in table order
			}
		}
	}
}

void CPhysic::BuildPartnerLists() {
	const int n = nObjs;
	partnerStart.assign(static_cast<size_t>(n) + 1, 0);
	for (const auto& [i, j] : candidates) {
		partnerStart[static_cast<size_t>(i) + 1]++;
		partnerStart[static_cast<size_t>(j) + 1]++;
	}
	for (int i = 0; i < n; i++) partnerStart[static_cast<size_t>(i) + 1] += partnerStart[static_cast<size_t>(i)];
	const size_t total = static_cast<size_t>(partnerStart[static_cast<size_t>(n)]);
	std::vector<int>& any = broad.partners; // each body's partners in no order
	any.resize(total);
	std::vector<int>& fill = broad.fill;
	fill.assign(partnerStart.begin(), partnerStart.end() - 1);
	for (const auto& [i, j] : candidates) {
		any[static_cast<size_t>(fill[static_cast<size_t>(i)]++)] = j;
		any[static_cast<size_t>(fill[static_cast<size_t>(j)]++)] = i;
	}
	// Met from each partner's side in table order, then in the order, every list comes out in that order.
	partnersByIndex.resize(total);
	partnersByOrder.resize(total);
	fill.assign(partnerStart.begin(), partnerStart.end() - 1);
	for (int j = 0; j < n; j++)
		for (int k = partnerStart[static_cast<size_t>(j)]; k < partnerStart[static_cast<size_t>(j) + 1]; k++) {
			const int i = any[static_cast<size_t>(k)];
			partnersByIndex[static_cast<size_t>(fill[static_cast<size_t>(i)]++)] = j;
		}
	fill.assign(partnerStart.begin(), partnerStart.end() - 1);
	for (int u = 0; u < n; u++) {
		const int j = order[u].index;
		for (int k = partnerStart[static_cast<size_t>(j)]; k < partnerStart[static_cast<size_t>(j) + 1]; k++) {
			const int i = any[static_cast<size_t>(k)];
			partnersByOrder[static_cast<size_t>(fill[static_cast<size_t>(i)]++)] = j;
		}
	}
}
