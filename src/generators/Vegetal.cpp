// The plant generator's source unit: the random-value table and its global manager `hazard` (filled by a static
// initialiser before main), the generation driver, cloning and the plant's lifecycle. Reads SMALLF and SMALLF2 and
// the calling thread's plant bounds (VegetalLimits); writes hazard's cursor through the plants' draws. Main thread
// only.
#include "generators/RandomManager.h"

#include <algorithm>
#include <cmath>

#include "base/Tolerances.h"
#include "generators/Metaballs.h"
#include "generators/Vegetal.h"
#include "generators/VegetalArrays.h"
#include "render/VertexBuffer.h"

#include <cstddef>
#include <cstdint>

// [SECTION] Random values
// The fixed list every plant is generated from. Its rows 0 to 10, 990 to 999 and every hundredth one are the
// engine's own; the others are fixed values of the same range (15 bits), the same on every run.
static const uint32_t FILE_random_values[1000] = {
    13716, 19932, 25452, 2741,  4954,  6813,  2862,  10396, 15460, 20615, 10904, 4405,  24832, 7588,  27635, 2188,
    18007, 8488,  3065,  17606, 9272,  1504,  8168,  23393, 18092, 25131, 3599,  21484, 17346, 19142, 26414, 24615,
    13512, 26039, 15799, 18577, 32634, 4893,  14714, 10803, 24800, 9312,  2099,  17261, 1973,  22829, 31859, 18828,
    6307,  8404,  23249, 15151, 12803, 22330, 4762,  18897, 30058, 14573, 11932, 29010, 2942,  26184, 13844, 32027,
    18228, 31176, 7756,  17603, 7304,  21100, 7797,  6164,  10264, 2588,  14289, 16199, 16198, 3718,  21558, 15824,
    22392, 23394, 31928, 2441,  4997,  22016, 11442, 30992, 8906,  22892, 1920,  30973, 8643,  2868,  16090, 27434,
    9788,  31013, 32629, 15158, 2445,  24874, 13513, 4361,  28427, 1962,  26504, 13386, 19589, 21381, 16985, 10617,
    9132,  5731,  14448, 9270,  11754, 6745,  10094, 3076,  20287, 28188, 14953, 31857, 1338,  29811, 20890, 23423,
    9483,  4603,  22095, 28878, 27820, 17086, 14587, 14248, 11865, 24512, 17449, 3399,  32253, 5774,  13001, 19578,
    228,   32548, 32376, 14280, 21348, 1574,  21973, 6795,  7109,  30351, 23122, 21639, 28952, 28682, 8108,  15422,
    18727, 5393,  12755, 11265, 26407, 24274, 27016, 15195, 22841, 29723, 3264,  30385, 2759,  12628, 28980, 4938,
    27928, 19390, 11310, 800,   8253,  8677,  5132,  19968, 12653, 18061, 25055, 26005, 28823, 13686, 23795, 21118,
    15752, 17096, 11366, 6605,  11655, 14827, 399,   2781,  8247,  19907, 21691, 5798,  22942, 3348,  865,   27655,
    1399,  8831,  28355, 27269, 14967, 24982, 15708, 4340,  12874, 45,    14787, 17606, 21890, 30002, 11293, 16298,
    27717, 27176, 2083,  28612, 25972, 32673, 8449,  7434,  16874, 30339, 10821, 30787, 2443,  29470, 31684, 17480,
    21372, 3135,  18545, 20677, 5712,  9671,  3871,  8497,  20367, 2253,  27568, 23833, 26822, 10455, 11753, 12340,
    10016, 30611, 28215, 10994, 12655, 29806, 16613, 2353,  32656, 25134, 14586, 6235,  27694, 19978, 24554, 27628,
    6350,  1191,  17220, 10548, 25947, 5591,  913,   30713, 18022, 1593,  17055, 30040, 19104, 5693,  5622,  2185,
    2716,  4180,  11015, 18692, 14744, 10769, 7801,  24307, 31750, 22796, 21736, 23641, 4872,  14878, 12179, 25329,
    3376,  31800, 17320, 2538,  5634,  12142, 16461, 25489, 22530, 7297,  10441, 441,   31374, 28483, 21450, 16021,
    15094, 18100, 7321,  31107, 1325,  21624, 29679, 14082, 19290, 10122, 12986, 17342, 12526, 4334,  22379, 21797,
    20928, 20848, 5123,  27498, 1405,  21648, 14723, 32159, 3279,  4134,  9550,  8516,  13110, 7818,  7313,  2718,
    23946, 13552, 14817, 25642, 32192, 28007, 11601, 32166, 12416, 4476,  30445, 2421,  12171, 29282, 31628, 19133,
    19398, 31412, 23403, 28572, 20252, 24365, 19246, 3306,  25570, 28467, 17886, 26835, 14148, 4960,  20976, 5202,
    9185,  2370,  18864, 17714, 29514, 3872,  25625, 27595, 20959, 17810, 23445, 28668, 30590, 17013, 17290, 14015,
    18661, 23341, 4972,  7780,  6366,  26577, 3738,  29017, 24799, 27686, 15310, 27493, 30788, 15548, 27849, 2130,
    27669, 2299,  21734, 32097, 23462, 8862,  4861,  19103, 25995, 5965,  7872,  17064, 21857, 28502, 14879, 30332,
    31899, 5874,  21188, 27894, 28491, 741,   10280, 3786,  7674,  5076,  6830,  6357,  26912, 15093, 20502, 27570,
    6543,  30921, 11170, 17762, 25487, 16042, 26772, 31586, 27773, 2846,  25662, 7120,  27004, 29875, 9058,  32423,
    29548, 27952, 25119, 1196,  7354,  27019, 26424, 25026, 9088,  14695, 27059, 9316,  11732, 19822, 9961,  27287,
    1045,  12214, 25000, 8865,  1898,  4821,  24666, 1943,  27198, 19897, 12306, 31778, 29254, 19734, 22625, 17736,
    701,   10399, 31099, 1845,  1608,  16700, 3417,  13747, 10881, 1176,  23207, 31771, 1475,  17044, 23957, 25535,
    632,   30986, 7618,  14967, 32222, 4264,  15278, 12387, 1439,  28966, 8999,  27364, 5366,  8965,  13255, 11774,
    23665, 19549, 7893,  29000, 24778, 21849, 12778, 12212, 30523, 11541, 7277,  4217,  27548, 14071, 23305, 16218,
    21690, 19034, 7697,  23823, 25726, 16618, 31690, 18744, 19645, 1218,  19336, 1876,  20434, 9439,  8172,  15712,
    3835,  19426, 25466, 16532, 9386,  13926, 3021,  26052, 26180, 31220, 14619, 27328, 31133, 26768, 16797, 15156,
    9937,  7855,  1708,  2482,  26542, 10450, 23261, 15388, 3172,  28936, 6394,  6210,  31065, 13387, 8321,  11600,
    2469,  31851, 1293,  22355, 14617, 13478, 29339, 20948, 1695,  1989,  20297, 4730,  16251, 8629,  12374, 17770,
    13705, 7045,  24118, 7271,  24501, 4849,  12537, 13253, 16188, 18191, 3134,  1255,  5256,  11158, 24226, 2409,
    2003,  32050, 23000, 11640, 25325, 976,   31534, 18323, 15215, 4140,  13028, 31678, 12475, 31395, 29394, 26289,
    29509, 119,   31551, 2167,  27129, 17995, 23063, 24538, 24890, 10721, 11472, 23560, 20959, 20239, 25303, 1450,
    17332, 30251, 15295, 7744,  31867, 22748, 12745, 1512,  20463, 8957,  31997, 8782,  5437,  22510, 2055,  17059,
    13525, 11220, 32287, 25714, 12822, 6155,  8262,  10162, 7327,  29992, 218,   13211, 27985, 15568, 28270, 25495,
    26434, 10735, 23709, 13850, 25707, 12398, 26427, 12287, 10694, 22650, 6803,  1709,  25333, 24713, 4191,  29623,
    30645, 22963, 28641, 11473, 8751,  13613, 7822,  24402, 28785, 499,   15812, 24505, 4791,  13988, 13368, 29160,
    29870, 2376,  3831,  5958,  20270, 2827,  4234,  26881, 13454, 24162, 17740, 19874, 14795, 20343, 17799, 5751,
    951,   21937, 1675,  1925,  20075, 22520, 17348, 3743,  18048, 3984,  17914, 9910,  799,   29397, 17656, 7889,
    11133, 10504, 5318,  23501, 22871, 10344, 17902, 9039,  27087, 28846, 8675,  30845, 24849, 9862,  22304, 12735,
    3326,  32343, 21244, 2639,  7164,  7715,  19886, 13688, 12128, 29633, 14325, 29876, 18214, 26258, 28495, 29571,
    1812,  20523, 7772,  11791, 11015, 14800, 3858,  12004, 16869, 11512, 22011, 5554,  24919, 31861, 336,   10182,
    18902, 13371, 12455, 23742, 23090, 4193,  31573, 7639,  10387, 12172, 5109,  8358,  23736, 21062, 32207, 27288,
    31826, 21665, 16461, 8151,  32603, 25859, 23350, 1332,  12176, 30843, 10886, 12512, 1124,  1313,  23485, 25838,
    30140, 8452,  28407, 12858, 6760,  12649, 26924, 19085, 17879, 29819, 26668, 14716, 26161, 13014, 11686, 4262,
    5691,  24506, 11351, 13726, 21564, 7028,  8424,  18964, 13686, 2340,  27739, 5783,  26479, 26361, 29084, 25755,
    19849, 4942,  25495, 27575, 20875, 11938, 28151, 15038, 7131,  2528,  10858, 18196, 9945,  24366, 6945,  32016,
    6790,  15374, 23654, 29057, 10563, 6828,  26360, 23433, 4673,  5661,  30241, 32755, 4879,  29407, 23247, 13786,
    12969, 25577, 3640,  11034, 19567, 8826,  23316, 23833, 6339,  16447, 30747, 27571, 8308,  13514, 26448, 8410,
    583,   5418,  21183, 20045, 28082, 17924, 22006, 8767,  25045, 27470, 28885, 9107,  10364, 12533, 12949, 30666,
    24163, 24203, 2455,  32514, 19264, 12505, 11731, 18780, 13460, 12104, 7136,  14170, 16799, 12926, 17230, 26763,
    32136, 9382,  30465, 16893, 18333, 18068, 804,   29825, 18829, 6729,  2023,  23477, 27787, 18528, 18901, 30021,
    30296, 5921,  12568, 14189, 31670, 1345,  4843,  10140, 11741, 23124, 15075, 25862, 13643, 31844, 27061, 6278,
    18887, 20460, 264,   12809, 11354, 17662, 11893, 29920, 18201, 22607, 10072, 1664,  25727, 8625,  25089, 2503,
    30066, 26412, 6840,  12570, 14676, 25395, 28641, 29986,
};
int SIZE_random_values = sizeof(FILE_random_values);

CRandomManager::CRandomManager(int, int n) {
	if (n < 1) n = 1;
	const int count = SIZE_random_values / 4;
	values = new uint32_t[size_t(n)];
	// The table repeats past its end: with n = 1500, entry 1200 holds the table's value 200.
	for (int i = 0; i < n; i++) values[i] = FILE_random_values[i % count];
	nValues = n;
	cursor = 0;
}

CRandomManager::~CRandomManager() {
	if (values) delete[] values;
	// written as a volatile store: a store into an object whose life ends here would otherwise be dropped, and
	// the count is how a destroyed manager shows it holds nothing
	*const_cast<volatile int*>(&nValues) = 0;
}

int CRandomManager::init(int seed) {
	if (nValues <= 0) {
		cursor = 0;
		return 0;
	}
	// a negative seed still lands on an entry
	cursor = seed % nValues;
	// The remainder keeps the seed's sign: -1 with 1000 values gives -1, moved to 999, while 2500
	// gives 500.
	if (cursor < 0) cursor += nValues;
	return 0;
}

void CRandomManager::Step(int by) {
	// The sum is made in 64 bits so it cannot overflow. The remainder keeps its sign, so by must
	// not take the cursor below zero; the draws here pass 1 and 10.
	if (nValues > 0) cursor = int((int64_t(cursor) + by) % nValues);
}

int CRandomManager::getRand() {
	const int v = int(values[cursor]);
	Step(1);
	return v;
}

int CRandomManager::getRand(int a) {
	// a of 0 or less has no range: 0, with the cursor moved as for any ranged draw
	if (a <= 0) {
		Step(10);
		return 0;
	}
	const uint32_t v = values[cursor];
	// Twice a fits in 32 bits unsigned for every positive a. With value 13716 and a = 100, the
	// remainder by 200 is 116 and the result 16.
	const uint32_t r = v % (2u * uint32_t(a));
	// As 10 divides hazard's 1000 values, ranged draws alone come round after 100 draws; a plain
	// draw in between shifts them to other entries.
	Step(10);
	// The unsigned difference wraps when r is below a, and the conversion turns it negative: r = 3
	// with a = 100 gives -97.
	return int(r - uint32_t(a));
}

// The global manager: constructed doing nothing (all zero), then filled here, before main. Its destructor runs at
// exit with the other globals.
CRandomManager hazard;

// hazard is defined above in the same source unit, so its constructor has already run here. Static
// initialisers in other units have no such order and must not draw from it.
static int FillHazard() {
	const int count = SIZE_random_values / 4;
	uint32_t* v = new uint32_t[1000];
	for (int i = 0; i < 1000; i++) v[i] = FILE_random_values[i % count];
	hazard.values = v;
	hazard.nValues = 1000;
	hazard.cursor = 0;
	return 0;
}
static const int hazardFilled = FillHazard();

// [SECTION] Generation

int VegetalRecordInt(float f) {
	// NaN fails both range tests below and would reach the cast, whose result is undefined for it.
	if (std::isnan(f)) return 0;
	// The limit is the largest float below 2^31; from there up the result is INT_MAX. Values in
	// range lose their fraction toward zero, so -2.9 becomes -2.
	if (f >= 2147483520.0f) return 2147483647;
	if (f <= -2147483648.0f) return -2147483647 - 1;
	return static_cast<int>(f);
}

// random points at the global hazard, so plants made from such parameters share one cursor, and
// the reseeding in gen is what keeps one plant from changing the next.
CVegetalParams VegetalParamsOf(const CVegetalRecord& r) {
	CVegetalParams p;
	p.levels = r.levels;
	p.extra = r.extra;
	p.lengthRatio = r.lengthRatio;
	p.radiusRatio = r.radiusRatio;
	p.branching = r.branching;
	p.leafSize = r.leafSize;
	p.segments = VegetalRecordInt(r.segments);
	p.spread = VegetalRecordInt(r.spread);
	p.childStart = r.childStart;
	p.random = &hazard;
	p.leafLevel = r.leafLevel;
	p.wave = r.wave;
	for (int k = 0; k < 6; k++) p.reserved[k] = r.reserved[k];
	return p;
}

// One set of limits per thread, made with its defaults on the first call. The reference can be
// written, and gen reads it at its start, so a change applies to later generations on the same
// thread only.
CVegetalLimits& VegetalLimits() {
	thread_local CVegetalLimits limits;
	return limits;
}

// Builds the plant in order: seed, grow the levels, turn them into meshes, weight them, fill the
// buffers, then measure the boxes. Existing entries of objects are set to null without being
// freed, so clean has to come before a second generation. p is kept in params and read again by
// freeUnusefullStuffs, so it must outlive that call.
void CVegetal::gen(CVegetalParams* p, float size, int seed, int flag) {
	p->random->init(seed);
	totalFaces = totalVertices = childTries = 0;
	const CVegetalLimits& limits = VegetalLimits();
	capacity = std::clamp(limits.levelCapacity, 1, VEGETAL_ACCUMULATOR);
	tryLimit = std::clamp(limits.childTries, 0, VEGETAL_MAX_CHILD_TRIES);
	params = p;
	// levels is the index of the last level, used inclusively in the loops below; a larger or
	// negative request is brought into range.
	const int levels = std::clamp(p->levels, 0, VEGETAL_LEVELS - 1);
	for (int L = 0; L < VEGETAL_LEVELS; L++) {
		CGenerator* g = new CGenerator();
		g->maxVertices = g->maxFaces = 0; // the arrays come with the level's first append and grow with it
		generators[L] = g;
		objects[L] = nullptr;
	}
	const CVector P0{0, 0, 0};
	CVector D0{SMALLF, -1.0f, 0.0f};
	D0.Normalise();
	if (useMetaballs) {
		metaballs = new CMetaballs();
		metaballs->nBalls = metaballs->nTubes = 0;
		// centerResult defaults to 1 and must be off: the ground test below compares y in plant
		// coordinates. With buildBuffer off, the root search keeps its 4 iterations.
		metaballs->bufferNormals = metaballs->centerResult = metaballs->buildBuffer = 0;
		recursMeta(0, P0, D0, size);
		metaballs->SetEquipotentielle(3.8f, 0.0001f);
		metaballs->nVerts = metaballs->nTris = 0;
		metaballs->cellSize = flag == 1 ? 0.45f : 0.23f;
		metaballs->Calculate();
		CObject3D& r = metaballs->object;
		if (r.nFaces > 0) {
			// only the part above the ground (y grows downward)
			for (int i = 0; i < r.nFaces; i++) {
				const CFace& f = r.Faces[i];
				const bool above = r.Vertices[f.i0].Stok.y < -SMALLF2 || r.Vertices[f.i1].Stok.y < -SMALLF2 ||
				                   r.Vertices[f.i2].Stok.y < -SMALLF2;
				r.Faces[i].tag = above ? 1 : 0;
			}
			// Taken before metaballs->Free drops the source mesh. With no faces objects[0] stays
			// null and the level loop falls back to the generator's mesh.
			objects[0] = r.DuplicateSelected2(1);
		}
		metaballs->Free();
	} else if (flag == 1) {
		recurs2(0, P0, D0, size);
	} else {
		recurs(0, P0, D0, size);
	}
	CreateEffects();
	for (int L = 0; L <= levels; L++) {
		// Level 0 may already hold the metaball mesh. After this loop the code reads objects[L]
		// for every level up to levels without a null test.
		if (!objects[L]) objects[L] = generators[L]->pResObjet();
		CObject3D* o = objects[L];
		for (int i = 0; i < o->nVertices; i++) o->Vertices[i].SetDiffuse(1, 1, 1, 1);
		totalVertices += o->nVertices;
		totalFaces += o->nFaces;
	}
	if (mode == 1) {
		// One height range is taken over all the levels, so vertices at the same height get the
		// same weights whichever level they belong to, and a branch stays joined to the part it
		// grows from.
		float ymin = 100000.0f, ymax = -100000.0f;
		for (int L = 0; L <= levels; L++)
			for (int i = 0; i < objects[L]->nVertices; i++) {
				ymin = std::min(ymin, objects[L]->Vertices[i].Stok.y);
				ymax = std::max(ymax, objects[L]->Vertices[i].Stok.y);
			}
		for (int L = 0; L <= levels; L++)
			for (int i = 0; i < objects[L]->nVertices; i++) {
				CVertex& v = objects[L]->Vertices[i];
				// the foot follows the world matrix, the top the sway matrix
				const float span = ymax - ymin;
				// ymin is the top, so t runs from near 0 there to near 1 at the foot. The lower
				// clamp keeps the logarithm finite, and a plant of no height takes SMALLF.
				const float t = std::clamp(span > 0.0f ? (v.Stok.y - ymin) / span : SMALLF, SMALLF, 1.0f - SMALLF);
				// About 1.5 times the cube root of t, less 0.5: t = 0.125 gives 0.25, and below
				// about t = 1/27 the weight stays at the lower clamp. The two weights sum to 1.
				const float w = std::clamp(1.5f * std::exp(0.333f * std::log(t)) - 0.5f, SMALLF, 1.0f - SMALLF);
				v.Weight[0] = w;
				v.Weight[1] = 1.0f - w;
			}
	}
	for (int L = 0; L <= levels; L++) {
		CObject3D* o = objects[L];
		if (o->nFaces <= 0) continue;
		// Has to come before CreateFrom2, which fills the buffer from the mesh.
		o->CalculateNormals(-1);
		CVertexBuffer* vb = new CVertexBuffer();
		vb->CreateFrom2(o, mode == 1 ? 0x808D : 0x8D);
		vb->SetAPI(api);
		buffers[L] = vb;
	}
	if (leafMesh) DeleteMesh(leafMesh);
	leafMesh = nullptr;
	for (CGenerator*& g : generators) {
		// The generator is handed over before its delete; the meshes were taken from it in the
		// level loop above.
		KeepLevelArrays(g);
		delete g;
		g = nullptr;
	}
	delete metaballs;
	metaballs = nullptr;
	// The boxes start inverted, so the first vertex sets both corners while coordinates stay
	// within 10000. With no vertices they stay inverted, minimum above maximum.
	allMin.Init(10000, 10000, 10000);
	allMax.Init(-10000, -10000, -10000);
	leafMin = allMin;
	leafMax = allMax;
	for (int L = 0; L <= levels; L++)
		for (int i = 0; i < objects[L]->nVertices; i++) {
			const CVector q = objects[L]->Vertices[i].Stok;
			allMin.Init(std::min(allMin.x, q.x), std::min(allMin.y, q.y), std::min(allMin.z, q.z));
			allMax.Init(std::max(allMax.x, q.x), std::max(allMax.y, q.y), std::max(allMax.z, q.z));
			if (L == levels) {
				leafMin.Init(std::min(leafMin.x, q.x), std::min(leafMin.y, q.y), std::min(leafMin.z, q.z));
				leafMax.Init(std::max(leafMax.x, q.x), std::max(leafMax.y, q.y), std::max(leafMax.z, q.z));
			}
		}
}

// [SECTION] Sharing and lifecycle

int CVegetal::isClone(CVegetalParams* a, float sa, CVegetalParams* b, float sb) {
	// The floats have to be exactly equal, and a NaN never matches. wave, random and reserved take
	// no part, nor does the seed, which is not among the arguments.
	return a->levels == b->levels && a->spread == b->spread && a->extra == b->extra && a->branching == b->branching &&
	               a->segments == b->segments && a->childStart == b->childStart && a->lengthRatio == b->lengthRatio &&
	               a->leafSize == b->leafSize && sa == sb && a->radiusRatio == b->radiusRatio &&
	               a->leafLevel == b->leafLevel
	           ? 1
	           : 0;
}

// Borrows the meshes and buffers of src by pointer. src stays the owner, so it must not be cleaned
// while the clone is in use, and freeing its meshes leaves the clone's objects pointing at nothing
// valid. Pointers the plant already holds are overwritten, so an owner calls clean first.
void CVegetal::clone(CVegetalParams* p, CVegetal* src) {
	params = p;
	// Tells clean and freeUnusefullStuffs to forget the shared pointers instead of deleting them.
	cloned = 1;
	for (int L = 0; L < VEGETAL_LEVELS; L++) {
		objects[L] = src->objects[L];
		buffers[L] = src->buffers[L];
		textures[L] = src->textures[L];
		bumps[L] = src->bumps[L];
	}
	leafMin = src->leafMin;
	leafMax = src->leafMax;
	allMin = src->allMin;
	allMax = src->allMax;
}

// Drops the meshes once only the buffers are needed; buffers, textures and boxes stay. Without
// params every level is visited.
void CVegetal::freeUnusefullStuffs() {
	const int levels = params ? std::clamp(params->levels, 0, VEGETAL_LEVELS - 1) : VEGETAL_LEVELS - 1;
	for (int L = 0; L <= levels; L++) {
		if (!cloned && objects[L]) DeleteMesh(objects[L]);
		objects[L] = nullptr;
	}
	// clone does not copy spare, so it is deleted even for a clone.
	if (spare) DeleteMesh(spare);
	spare = nullptr;
}

// Gives back the meshes and buffers the plant owns, or just forgets them for a clone, and leaves
// it ready for gen or clone. Textures, bumps and params are left as they were.
void CVegetal::clean() {
	for (int L = 0; L < VEGETAL_LEVELS; L++) {
		if (!cloned) {
			if (buffers[L]) {
				buffers[L]->Release();
				delete buffers[L];
			}
			if (objects[L]) DeleteMesh(objects[L]);
		}
		buffers[L] = nullptr;
		objects[L] = nullptr;
	}
	// The plant holds nothing borrowed any more, so what gen makes next is owned and will be
	// freed.
	cloned = 0;
}

// Stores the first five entries only; clone copies them, and clean does not release them.
void CVegetal::setTex(int t0, int t1, int t2, int t3, int t4) {
	const int t[5] = {t0, t1, t2, t3, t4};
	for (int k = 0; k < 5; k++) textures[k] = t[k];
}

void CVegetal::setBump(int b0, int b1, int b2, int b3, int b4) {
	const int b[5] = {b0, b1, b2, b3, b4};
	for (int k = 0; k < 5; k++) bumps[k] = b[k];
}
