// The mesh script: a text of statements over four object slots, a current object, four number registers and four
// colour registers, whose current object is appended to the accumulator it runs on. Scripts are outside input:
// every token is bounded, reading stops at the end of the text, every operand is checked against the slots and
// registers, no mesh of a run grows past the work accumulator's capacity, and no boolean is given more face pairs,
// cuts more pieces or tests more triangles in its trees' builds than the thread's limits allow (MeshScriptLimits).
// Writes the global TemporaryString (main thread only: one script runs at a time); reads SMALLF and SMALLF2
// through the mesh operations.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "generators/Generator.h"
#include "spatial/BSPVolumic.h"

char TemporaryString[TEMPORARY_STRING_SIZE];

namespace {

// The work accumulator's room: every mesh a script makes stays within it.
constexpr int SCRIPT_MAX_VERTICES = 150000;
constexpr int SCRIPT_MAX_FACES = 50000;

constexpr int RES_OBJ1 = 0, RES_OBJ4 = 3;
constexpr int RES_A0 = 2019, RES_A3 = 2022;
constexpr int RES_RGB0 = 3001, RES_RGB3 = 3004;
constexpr int RES_X = 1111, RES_Y = 1112, RES_Z = 1113;
constexpr int RES_NONE = -1;

enum Op {
	OP_NONE = 0,
	OP_CUBE = 1,
	OP_SPHERE,
	OP_PLANE,
	OP_CYLINDER,
	OP_CENTER,
	OP_INVERSE,
	OP_TESSELATE,
	OP_DUPLICATE,
	OP_ADD,
	OP_BOOLEEN,
	OP_DUPLICATE_SELECTED,
	OP_TAG_NT,
	OP_POS,
	OP_ROT,
	OP_RESET,
	OP_TEXTURE,
	OP_TESSELATE_SELECTED,
	OP_NORMALIZE,
	OP_RADIUS,
	OP_DIFFUSE,
	OP_NEG,
	OP_MUL,
	OP_DIV,
	OP_SUB,
	OP_MOV,
	OP_END = -1
};

struct Keyword {
	const char* word;
	int code;
};

const Keyword kOps[] = {{"CUBE", OP_CUBE},
                        {"SPHERE", OP_SPHERE},
                        {"PLANE", OP_PLANE},
                        {"CYLINDER", OP_CYLINDER},
                        {"CENTER", OP_CENTER},
                        {"INVERSE", OP_INVERSE},
                        {"TESSELATE", OP_TESSELATE},
                        {"DUPLICATE", OP_DUPLICATE},
                        {"ADD", OP_ADD},
                        {"BOOLEEN", OP_BOOLEEN},
                        {"DUPLICATE_SELECTED", OP_DUPLICATE_SELECTED},
                        {"TAG_NT", OP_TAG_NT},
                        {"POS", OP_POS},
                        {"ROT", OP_ROT},
                        {"RESET", OP_RESET},
                        {"TEXTURE", OP_TEXTURE},
                        {"TESSELATE_SELECTED", OP_TESSELATE_SELECTED},
                        {"NORMALIZE", OP_NORMALIZE},
                        {"RADIUS", OP_RADIUS},
                        {"DIFFUSE", OP_DIFFUSE},
                        {"NEG", OP_NEG},
                        {"MUL", OP_MUL},
                        {"DIV", OP_DIV},
                        {"SUB", OP_SUB},
                        {"MOV", OP_MOV},
                        {"END", OP_END}};

const Keyword kRes[] = {{"OBJ1", 0},    {"OBJ2", 1},    {"OBJ3", 2},    {"OBJ4", 3},   {"A0", 2019}, {"A1", 2020},
                        {"A2", 2021},   {"A3", 2022},   {"X", 1111},    {"Y", 1112},   {"Z", 1113},  {"RGB0", 3001},
                        {"RGB1", 3002}, {"RGB2", 3003}, {"RGB3", 3004}, {"ADD", 5012}, {"SUB", 5013}};

// "%f": the longest number at the start of the token; 0 when none.
float Number(const char* t) {
	char* end = nullptr;
	const float v = std::strtof(t, &end);
	return end == t ? 0.0f : v;
}

// "%d" for the counts, clamped to the int range instead of overflowing; 0 when none.
int Integer(const char* t) {
	char* end = nullptr;
	errno = 0;
	const long long v = std::strtoll(t, &end, 10);
	if (end == t) return 0;
	if (v > INT_MAX) return INT_MAX;
	if (v < INT_MIN) return INT_MIN;
	return static_cast<int>(v);
}

bool Fits(int64_t vertices, int64_t faces) {
	return vertices <= SCRIPT_MAX_VERTICES && faces <= SCRIPT_MAX_FACES;
}

// The working state of one run.
struct Run {
	explicit Run(char* t) : text(t) {}
	char* text;
	int pos = 0;
	CObject3D* slots[4] = {};
	CObject3D* current = nullptr;
	float A[4] = {0, 0, 0, 0};
	float RGB[4][3] = {};
	CGenerator work;
	CBSPVolumic bsp;
	// of this run, from MeshScriptLimits
	long long booleanFacePairs = std::clamp(MeshScriptLimits().booleanFacePairs, 0LL, SCRIPT_MAX_BOOLEAN_FACE_PAIRS);
	int booleanPieces = std::clamp(MeshScriptLimits().booleanPieces, 1, SCRIPT_MAX_BOOLEAN_PIECES);

	bool AtEnd() const { return text[pos] == 0; }
	char* Token() { return ParseScript(text, &pos); }

	// The storage a token names as a destination or mesh operand: a slot, the current object for a free token,
	// or none for any other operand keyword.
	CObject3D** Target(int res) {
		if (res >= RES_OBJ1 && res <= RES_OBJ4) return &slots[res];
		if (res == RES_NONE) return &current;
		return nullptr;
	}
	CObject3D** Operand() { return Target(WitchRes(Token())); }

	// A register's value or a number.
	float Value() {
		const char* t = Token();
		const int r = WitchRes(const_cast<char*>(t));
		if (r >= RES_A0 && r <= RES_A3) return A[r - RES_A0];
		return Number(t);
	}

	static void Release(CObject3D*& m) {
		if (m) DeleteMesh(m);
		m = nullptr;
	}
	// Gives the storage a new mesh, releasing the old one.
	static void Replace(CObject3D** d, CObject3D* m) {
		if (!d) {
			if (m) DeleteMesh(m);
			return;
		}
		Release(*d);
		*d = m;
	}

	void Register(int reg);
	void Object(int dst, const char* first);
	void Merge(CObject3D** d, CObject3D** a, CObject3D** b);
	void Boolean(const char* first, CObject3D** a, CObject3D** b);
	void Diffuse(CObject3D* d);
};

void Run::Register(int reg) {
	float& r = A[reg];
	switch (WitchOp(Token())) {
		case OP_ADD: {
			const float x = Value(), y = Value();
			r = x + y;
			break;
		}
		case OP_SUB: {
			const float x = Value(), y = Value();
			r = x - y;
			break;
		}
		case OP_MUL: {
			const float x = Value(), y = Value();
			r = x * y;
			break;
		}
		case OP_DIV: {
			const float x = Value(), y = Value();
			r = x / y;
			break;
		}
		case OP_MOV:
			r = Value();
			break;
		case OP_NEG:
			r = -r;
			break;
		case OP_RADIUS: {
			CObject3D** m = Operand();
			if (m) r = *m ? (*m)->CalculateRadius() : 0.0f;
			break;
		}
		default:
			break;
	}
}

void Run::Merge(CObject3D** d, CObject3D** a, CObject3D** b) {
	if (!d || !a || !b) return;
	if (!work.vertices) {
		work.vertices = new CVertex[SCRIPT_MAX_VERTICES];
		work.faces = new CFace[SCRIPT_MAX_FACES];
		work.maxVertices = SCRIPT_MAX_VERTICES;
		work.maxFaces = SCRIPT_MAX_FACES;
	}
	work.nVertices = work.nFaces = 0;
	for (CObject3D** m : {a, b})
		if (*m) {
			(*m)->Calculate();
			work.AddCalc(*m);
		}
	Replace(d, work.pResObjet());
}

void Run::Boolean(const char* first, CObject3D** a, CObject3D** b) {
	if (!a || !b || a == b || !*a || !*b) return;
	// refused before any work: both operands stay as they are
	if (static_cast<long long>((*a)->nFaces) * (*b)->nFaces > booleanFacePairs) return;
	const float side = std::strcmp(first, "ADD") == 0 ? -1.0f : 1.0f;
	CObject3D* A = *a;
	CObject3D* B = *b;
	// the call whose first mesh is the larger gets -1; on a tie A counts as the smaller
	const bool aLarger = A->CalculateRadius() > B->CalculateRadius();
	bsp.pieceLimit = booleanPieces;
	CObject3D* R1 = bsp.Boolean(A, B, 2, side, aLarger ? -1.0f : 1.0f);
	bool refused = bsp.pieceLimitMet != 0;
	CObject3D* R2 = refused ? nullptr : bsp.Boolean(B, A, 2, side, aLarger ? 1.0f : -1.0f);
	refused = refused || bsp.pieceLimitMet != 0;
	if (refused) {
		// as the face pairs' refusal: both operands stay as they are
		Release(R1);
		Release(R2);
		return;
	}
	Release(*a);
	Release(*b);
	if (R1) *a = R1->OptimizeMeshBoolean();
	if (R2) *b = R2->OptimizeMeshBoolean();
	Release(R1);
	Release(R2);
	// a result grown past the run's room is not kept
	for (CObject3D** m : {a, b})
		if (*m && !Fits((*m)->nVertices, (*m)->nFaces)) Release(*m);
}

void Run::Diffuse(CObject3D* d) {
	const int axis = WitchRes(Token());
	const float lo = Value(), hi = Value();
	const int c1 = WitchRes(Token()), c2 = WitchRes(Token());
	if (!d || c1 < RES_RGB0 || c1 > RES_RGB3 || c2 < RES_RGB0 || c2 > RES_RGB3) return;
	CVector u{0, 0, 0};
	if (axis == RES_X) u.Init(1, 0, 0);
	if (axis == RES_Y) u.Init(0, 1, 0);
	if (axis == RES_Z) u.Init(0, 0, 1);
	const float* a = RGB[c1 - RES_RGB0];
	const float* b = RGB[c2 - RES_RGB0];
	for (int i = 0; i < d->nVertices; i++) {
		const float v = u.dot(d->Vertices[i].Stok);
		float c[3];
		for (int k = 0; k < 3; k++) {
			if (v < lo)
				c[k] = a[k];
			else if (v > hi)
				c[k] = b[k];
			else if (hi == lo) // a vertex on equal bounds takes c1
				c[k] = a[k];
			else
				c[k] = a[k] + (b[k] - a[k]) * (1.0f / (hi - lo)) * (v - lo);
		}
		d->Vertices[i].SetDiffuse(c[0], c[1], c[2], 1.0f);
	}
}

void Run::Object(int dst, const char* firstToken) {
	char first[8];
	// only "ADD" matters of the first token once it is gone
	std::strncpy(first, firstToken, sizeof first - 1);
	first[sizeof first - 1] = 0;
	CObject3D** d = Target(dst);
	CObject3D* D = d ? *d : nullptr;
	switch (WitchOp(Token())) {
		case OP_CUBE: {
			const float x = Number(Token()), y = Number(Token()), z = Number(Token());
			if (!d) break;
			CObject3D* m = new CObject3D();
			m->Cube2(x, y, z);
			Replace(d, m);
			break;
		}
		case OP_SPHERE: {
			const float r = Number(Token());
			const int n = Integer(Token());
			// fewer than two segments build an empty mesh; the count test cannot overflow below a million
			const int64_t nn = n < 2 ? 0 : n;
			if (!d || nn > 1000000 || !Fits((nn - 1) * nn + 2, 2 * nn * (nn - 1))) break;
			CObject3D* m = new CObject3D();
			m->Sphere(r, n);
			Replace(d, m);
			break;
		}
		case OP_PLANE: {
			const float s = Number(Token());
			if (!d) break;
			CObject3D* m = new CObject3D();
			m->Plane(s);
			Replace(d, m);
			break;
		}
		case OP_CYLINDER: {
			const float r = Number(Token()), h = Number(Token());
			const int n = Integer(Token());
			if (!d || (n > 0 && !Fits(4 * int64_t(n) + 6, 4 * int64_t(n)))) break;
			CObject3D* m = new CObject3D();
			m->Cylindre(h, r, n); // the mesh's builder takes the length first
			Replace(d, m);
			break;
		}
		case OP_CENTER:
			if (D) D->Center();
			break;
		case OP_INVERSE:
			if (D) Replace(d, D->Inverse2());
			break;
		case OP_TESSELATE:
			// each face becomes four, each edge gives at most one new vertex
			if (D && Fits(int64_t(D->nVertices) + 3 * int64_t(D->nFaces), 4 * int64_t(D->nFaces)))
				Replace(d, D->Tesselate2());
			break;
		case OP_NORMALIZE:
			if (D) Replace(d, D->Normalize2());
			break;
		case OP_TESSELATE_SELECTED: {
			const int n = Integer(Token());
			if (!D) break;
			int64_t selected = 0;
			for (int i = 0; i < D->nFaces; i++) selected += D->Faces[i].tag == n;
			if (Fits(int64_t(D->nVertices) + 3 * selected, int64_t(D->nFaces) + 3 * selected))
				Replace(d, D->TesselateSelected2(n));
			break;
		}
		case OP_DUPLICATE: {
			CObject3D** m = Operand();
			if (d && m && *m) Replace(d, (*m)->Duplicate2());
			break;
		}
		case OP_DUPLICATE_SELECTED: {
			CObject3D** m = Operand();
			const int n = Integer(Token());
			if (d && m && *m) Replace(d, (*m)->DuplicateSelected2(n));
			break;
		}
		case OP_ADD: {
			CObject3D** a = Operand();
			CObject3D** b = Operand();
			Merge(d, a, b);
			break;
		}
		case OP_BOOLEEN: {
			CObject3D** a = Operand();
			CObject3D** b = Operand();
			Boolean(first, a, b);
			break;
		}
		case OP_TAG_NT: {
			const int n = Integer(Token());
			if (D)
				for (int i = 0; i < D->nFaces; i++)
					if (D->Faces[i].nT == n) D->Faces[i].tag = 0;
			break;
		}
		case OP_RESET:
			if (D)
				for (int i = 0; i < D->nFaces; i++) D->Faces[i].tag = 0;
			break;
		case OP_TEXTURE: {
			const int n = Integer(Token());
			if (D) D->FillTexture(n);
			break;
		}
		case OP_POS: {
			const float x = Number(Token()), y = Number(Token()), z = Number(Token());
			if (D) D->Coo.Init(x, y, z);
			break;
		}
		case OP_ROT: {
			const float x = Number(Token()), y = Number(Token()), z = Number(Token());
			if (D) D->Rot.Init(x, y, z);
			break;
		}
		case OP_DIFFUSE:
			Diffuse(D);
			break;
		default:
			break;
	}
}

} // namespace

CMeshScriptLimits& MeshScriptLimits() {
	thread_local CMeshScriptLimits limits;
	return limits;
}

int WitchOp(char* token) {
	for (const Keyword& k : kOps)
		if (std::strcmp(token, k.word) == 0) return k.code;
	return OP_NONE;
}

int WitchRes(char* token) {
	for (const Keyword& k : kRes)
		if (std::strcmp(token, k.word) == 0) return k.code;
	return RES_NONE;
}

char* ParseScript(char* text, int* position) {
	int p = *position, n = 0;
	while (text[p] != 0 && text[p] != ' ' && text[p] != '\n') {
		// a longer token is cut; its remaining characters are skipped
		if (n < TEMPORARY_STRING_SIZE - 1) TemporaryString[n++] = text[p];
		p++;
	}
	TemporaryString[n] = 0;
	if (text[p] != 0) p++;
	*position = p;
	return TemporaryString;
}

void CGenerator::ReadScript(char* script, CObject3D* obj1, CObject3D* obj2, CObject3D* obj3, CObject3D* obj4) {
	if (!script) return;
	Run* run = new Run(script);
	CObject3D* given[4] = {obj1, obj2, obj3, obj4};
	for (int k = 0; k < 4; k++)
		if (given[k]) run->slots[k] = given[k]->Duplicate2();
	while (!run->AtEnd()) {
		const char* t1 = run->Token();
		if (std::strcmp(t1, "END") == 0) break;
		const int d = WitchRes(const_cast<char*>(t1));
		if (d >= RES_A0 && d <= RES_A3) {
			run->Register(d - RES_A0);
		} else if (d >= RES_RGB0 && d <= RES_RGB3) {
			float* c = run->RGB[d - RES_RGB0];
			for (int k = 0; k < 3; k++) c[k] = Number(run->Token());
		} else {
			run->Object(d, t1);
		}
	}
	for (CObject3D*& s : run->slots) Run::Release(s);
	if (run->current) {
		run->current->Calculate();
		AddCalc(run->current);
		Run::Release(run->current);
	}
	delete[] run->work.vertices;
	delete[] run->work.faces;
	delete run;
}
