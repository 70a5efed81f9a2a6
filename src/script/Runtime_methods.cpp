// Method statements. A script matrix is the transpose of a CMatrix (its translation in elements 3,
// 7 and 11), so matrix methods transpose in, build with the base's builders and transpose back.
#include "script/Methods.h"
#include "script/ScriptRuntime.h"

#include "base/Matrix.h"

#include <cstring>
#include <string>

const char* const MSG_METHOD_PARAMETERS = "Method parameters too long.";

ScriptHashHookFn ScriptHashHook = nullptr;

int HashMap(Variable* hash, int p0, int p1, int p2, int p3, int p4, int p5, int p6, int operation) {
	if (ScriptHashHook) return ScriptHashHook(hash, p0, p1, p2, p3, p4, p5, p6, operation);
	return 0;
}

namespace {

// The end of the parameter starting at from: the first ',' outside quotes, at depth 0, not a field
// byte; or the list's end.
int ParameterEnd(const char* list, int from, int length) {
	bool quoted = false;
	int depth = 0;
	for (int i = from; i < length; i++) {
		const char c = list[i];
		if (c == '\\' && i + 1 < length && list[i + 1] == '"') {
			i++;
			continue;
		}
		if (i > from && list[i - 1] == '~') continue; // a field number byte may have any value
		if (c == '"') {
			quoted = !quoted;
			continue;
		}
		if (quoted) continue;
		if (c == '(') depth++;
		if (c == ')') depth--;
		if (c == ',' && depth == 0) return i;
	}
	return length;
}

// the ranges of the parameters; -1 past the limits (fault recorded)
int Split(const char* list, int* starts, int* lengths) {
	if (!list || !*list) return 0;
	const int length = (int)std::strlen(list);
	if (length > SCRIPT_METHOD_MAX_LIST) {
		ScriptFault(MSG_METHOD_PARAMETERS);
		return -1;
	}
	int n = 0;
	for (int from = 0;;) {
		const int end = ParameterEnd(list, from, length);
		if (n == SCRIPT_METHOD_MAX_PARAMETERS) {
			ScriptFault(MSG_METHOD_PARAMETERS);
			return -1;
		}
		starts[n] = from;
		lengths[n] = end - from;
		n++;
		if (end >= length) break;
		from = end + 1;
	}
	return n;
}

} // namespace

int MethodesParametresFonction(Fonction* f, float* out, char* list) {
	int starts[SCRIPT_METHOD_MAX_PARAMETERS], lengths[SCRIPT_METHOD_MAX_PARAMETERS];
	const int n = Split(list, starts, lengths);
	for (int k = 0; k < n; k++) out[k] = f->FloatRecursEvalueSymbolicExpression(list, starts[k], lengths[k]);
	return n;
}

int MethodesParametresFonction2(Fonction* f, int* out, char* list) {
	int starts[SCRIPT_METHOD_MAX_PARAMETERS], lengths[SCRIPT_METHOD_MAX_PARAMETERS];
	const int n = Split(list, starts, lengths);
	for (int k = 0; k < n; k++) out[k] = f->IntRecursEvalueSymbolicExpression(list, starts[k], lengths[k]);
	return n;
}

namespace {

// the '(' of the group the text's last character closes, counted outside quotes; -1 without one
int LastGroupOpen(const std::string& t) {
	if (t.empty() || t.back() != ')') return -1;
	int depth = 0;
	bool quoted = false;
	for (int i = (int)t.size() - 1; i >= 0; i--) {
		if (t[i] == '"' && !(i > 0 && t[i - 1] == '\\')) quoted = !quoted;
		if (quoted) continue;
		if (t[i] == ')') depth++;
		if (t[i] == '(' && --depth == 0) return i;
	}
	return -1;
}

// the '(' after the reference and the ')' that closes it (outside quotes, not a field byte)
bool FirstGroup(const std::string& t, int from, int* open, int* close) {
	bool quoted = false;
	int depth = 0;
	*open = -1;
	for (int i = from; i < (int)t.size(); i++) {
		if (i > 0 && t[i - 1] == '~') continue;
		if (t[i] == '"' && !(i > 0 && t[i - 1] == '\\')) quoted = !quoted;
		if (quoted) continue;
		if (t[i] == '(') {
			if (depth++ == 0 && *open < 0) *open = i;
		} else if (t[i] == ')' && depth > 0 && --depth == 0 && *open >= 0) {
			*close = i;
			return true;
		}
	}
	return false;
}

// the reference of field 0, or for a reference that names a field, of the field one higher
std::string StoreReference(const std::string& ref) {
	const size_t tilde = ref.find('~');
	if (tilde == std::string::npos || tilde + 1 >= ref.size()) return ref + "~" + (char)128;
	std::string out = ref;
	out[tilde + 1] = (char)((unsigned char)out[tilde + 1] + 1);
	return out;
}

CMatrix Transposed(const float* m) {
	CMatrix a;
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++) a.m[4 * i + j] = m[4 * j + i];
	return a;
}

CMatrix Build(int method, const float* q, const CMatrix& cur) {
	CMatrix r;
	const CVector zero{0, 0, 0};
	switch (method) {
		case 1:
			r.Rotation(q[0], q[1], q[2]);
			break;
		case 2:
			r.Translation(q[0], q[1], q[2]);
			break;
		case 3:
			r.Scaling(q[0], q[1], q[2]);
			break;
		case 4:
			r.Orientation_x(zero, CVector{q[0], q[1], q[2]});
			break;
		case 5:
			r.Orientation_y(zero, CVector{q[0], q[1], q[2]});
			break;
		case 6:
			r.Orientation_z(zero, CVector{q[0], q[1], q[2]});
			break;
		case 7:
			r.RotationDegre(q[0], q[1], q[2]);
			break;
		case 8:
			r.Rotation(q[0], q[1], q[2]);
			r.Translation(q[3], q[4], q[5]);
			break;
		case 9:
			r.RotationDegre(q[0], q[1], q[2]);
			r.Translation(q[3], q[4], q[5]);
			break;
		case 10:
			r.Orientation_x(CVector{q[0], q[1], q[2]}, CVector{q[3], q[4], q[5]});
			break;
		case 11:
			r.Orientation_y(CVector{q[0], q[1], q[2]}, CVector{q[3], q[4], q[5]});
			break;
		case 12:
			r.Orientation_z(CVector{q[0], q[1], q[2]}, CVector{q[3], q[4], q[5]});
			break;
		case 13:
		case 14:
		case 15:
		case 16: {
			CMatrix b;
			if (method == 13) b.Rotation(q[0], q[1], q[2]);
			if (method == 14) b.RotationDegre(q[0], q[1], q[2]);
			if (method == 15) b.Translation(q[0], q[1], q[2]);
			if (method == 16) b.Scaling(q[0], q[1], q[2]);
			r = cur * b;
			break;
		}
		case 17:
			r.Reflection(q[0], q[1], q[2], q[3]);
			break;
		case 18: {
			CVector4 light;
			light.Init(q[0], q[1], q[2], q[3]);
			CPlane plane;
			plane.Init(q[4], q[5], q[6], q[7]);
			r.ShadowProjection(light, plane);
			break;
		}
		default:
			break; // 0 (Id) and numbers past the table: the identity
	}
	return r;
}

} // namespace

namespace {

// the hash variable of a coded reference at text (V or G and its byte); null (fault recorded) when
// out of its table
Variable* HashVariable(Fonction* f, const std::string& t, size_t at) {
	if (t.size() < at + 2 || (t[at] != 'V' && t[at] != 'G')) return nullptr;
	const int index = (unsigned char)t[at + 1] - 128;
	if (t[at] == 'V' && index >= 0 && index < f->localCount && f->locals) return &f->locals[index];
	if (t[at] == 'G' && index >= 0 && index < f->globalCount && index < SCRIPT_MAX_VARIABLES && f->globals)
		return &f->globals[index];
	SEGFAULT();
	return nullptr;
}

// the hash call's parameters (the ones not given are 0); false past the limits
bool HashParameters(Fonction* f, const std::string& t, int* p) {
	const size_t open = t.find('(', 3);
	int close = -1, o = -1;
	if (open == std::string::npos || !FirstGroup(t, (int)open, &o, &close)) return false;
	std::string list = t.substr((size_t)o + 1, (size_t)(close - o - 1));
	return MethodesParametresFonction2(f, p, list.data()) >= 0;
}

} // namespace

int ScriptHashRead(Fonction* f, const char* coded, int length) {
	if (!f || !coded || length < 4 || coded[0] != 'H' || coded[2] != ':') return 0;
	const std::string t(coded, (size_t)length);
	if ((unsigned char)t[1] - 128 != 1) return 0;
	int p[SCRIPT_METHOD_MAX_PARAMETERS] = {};
	if (!HashParameters(f, t, p)) return 0;
	Variable* hash = HashVariable(f, t, 3);
	if (!hash) return 0;
	return HashMap(hash, p[0], p[1], p[2], p[3], p[4], p[5], p[6], 1);
}

void ScriptMethodStatement(Fonction* f, const char* coded, bool withHash) {
	if (!f || !coded || std::strlen(coded) < 4 || !std::strchr("NLMH", coded[0]) || coded[2] != ':') return;
	const std::string t = coded;
	const int method = (unsigned char)t[1] - 128;
	if (t[0] == 'H') {
		if (!withHash) return;
		int p[SCRIPT_METHOD_MAX_PARAMETERS] = {}; // parameters not given are 0
		if (!HashParameters(f, t, p)) return;
		Variable* hash = HashVariable(f, t, 3);
		if (!hash) return;
		if (method == 0)
			hash->initialValue.intValue = p[0];
		else if (method >= 1 && method <= 4)
			HashMap(hash, p[0], p[1], p[2], p[3], p[4], p[5], p[6], method);
		return;
	}
	const int open = LastGroupOpen(t);
	int o = -1, close = -1;
	if (open < 3 || !FirstGroup(t, open, &o, &close)) return;
	float q[SCRIPT_METHOD_MAX_PARAMETERS] = {};
	std::string list = t.substr((size_t)o + 1, (size_t)(close - o - 1));
	if (MethodesParametresFonction(f, q, list.data()) < 0) return;
	const std::string ref = t.substr(3, (size_t)open - 3);
	if (t[0] == 'N' || t[0] == 'L') {
		const int n = t[0] == 'N' ? 3 : 2;
		if (method == 0) std::memset(q, 0, sizeof(float) * (size_t)n);
		std::string store = StoreReference(ref);
		f->AffectationFloats(store.data(), q, n);
		return;
	}
	std::string whole = ref + "~" + (char)128;
	float old[16];
	for (int k = 0; k < 16; k++) old[k] = k % 5 == 0 ? 1.0f : 0.0f;
	const bool faulted = ScriptFaulted();
	f->VariableFloatsRead(whole.data(), old, 16);
	if (!faulted && ScriptFaulted()) return;
	const CMatrix r = Build(method, q, Transposed(old));
	float out[16];
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++) out[4 * i + j] = r.m[4 * j + i];
	f->AffectationFloats(whole.data(), out, 16);
}
