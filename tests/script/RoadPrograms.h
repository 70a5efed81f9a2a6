// Straight-line script programs drawn from a seed or from a fuzzer's bytes, for running on the three
// roads (tree interpreter, native code, byte code): indices read from tables of either kind, through a
// host call of a computed argument (HOST_FUNCTION, which the harness binds, and which refuses one
// argument as a host may, recording the fault itself), int quotients and
// remainders by 0 whose dividends would fault, ungrouped chains (a-b+c, a/b*c) and int
// destinations of non-integral floats, calls of the script functions of FUNCTIONS in a value and as
// statements, and the edge values: not-a-numbers of both signs, -0, infinities, a denormal, the least
// and the greatest int, int literals past 2^24 and 2^31, read indices out of range, divisions and
// remainders by 0, and a value read just after it was written, under its own name or another. No loop
// and no recursion: every program ends.
//
// The globals of GENERATED: ki and kf are only read (their elements are 0 to 7.75, so the indices
// drawn stay in range unless meant not to), si and sf take the table stores, n0 to n2 and r0 to r2 the
// plain ones, and the edge globals (EDGES) hold their values as the harness sets them, bit for bit,
// before a run.
#pragma once

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace road_programs {

// The cases where native code's values are those of its machine-code templates rather than the
// interpreters' (NativeAgrees): what a drawn program may reach, set as it is drawn.
enum RoadCase : unsigned {
	// an int past 2^24 is read (the least int among them): native code loads it exactly (fild) and keeps
	// its sums exactly, the interpreters take it through a single float and round every step, and every
	// value computed from it may differ (a remainder's by anything below its divisor)
	ROAD_EXACT_INTS = 1,
	// a denormal is read: native steps keep the extended range, where a product of denormals is not 0,
	// so a quotient of such products is a number natively and 0 / 0 in single floats
	ROAD_EXTENDED_RANGE = 2,
	// a wide int: one whose steps passed 2^22, or a value computed from such an int or from one that may
	// lie past 2^22 (an int destination of a not-a-number or an infinity holds the least int). The roads
	// may hold such an int apart by their steps' rounding, and steps with it past 2^22 round on the
	// interpreters' side only, so that a small result (the least int, less 6, less the least int) may
	// differ by anything. Named for each variable (Reach::CasesOf), not for the whole program.
	ROAD_WIDE_INTS = 4,
};

// What the statements drawn so far may reach. A caller that drops a drawn statement puts it back.
struct Reach {
	unsigned cases = 0; // the RoadCase values of the whole program
	// the greatest magnitude each int variable may hold (n0 to n2, then every element of si), infinite
	// once its steps passed 2^22; all start at 0
	double ints[4] = {0, 0, 0, 0};
	// the variables whose values are wide (ROAD_WIDE_INTS): n0 to n2, si, r0 to r2, sf
	bool wide[8] = {};
	// the cases of value k of a run as the harnesses list them: n0 to n2, r0 to r2, then si's and sf's
	// elements by turns
	unsigned CasesOf(size_t k) const {
		const int v = k < 3 ? (int)k : k < 6 ? (int)k + 1 : k % 2 == 0 ? 3 : 7;
		return cases | (wide[v] ? ROAD_WIDE_INTS : 0u);
	}
};

struct Draw {
	uint32_t state;
	const uint8_t* bytes = nullptr; // when set, the choices are these bytes (0 once they run out)
	size_t size = 0, at = 0;
	Reach reach{};
	int Below(int n) {
		if (bytes) return at < size ? bytes[at++] % n : 0;
		state = state * 1664525u + 1013904223u;
		return (int)((state >> 8) % (uint32_t)n);
	}
};

// The host function the programs call in an index, declared as the harness binds it: the identity of
// its int argument, which takes the argument's single-precision value truncated as every road binds
// it. Its call computes the argument while what the statement stores may wait in a temporary. It
// refuses one of the arguments the programs give it (HostRefuses), which the harness records as the
// host's own fault (ScriptFault of HOST_REFUSAL) and the function still returns: a fault no road finds
// itself, in the middle of a statement and of a run.
inline const char* const HOST_FUNCTION = "int hid(int a)";
inline const char* const HOST_REFUSAL = "hid refused its argument.";
inline int32_t HostIdentity(int32_t a) { return a; }
inline bool HostRefuses(int32_t a) { return a == 13; }

// an index: read from a table of either kind, through an int quotient or remainder (by 0 too, whose
// dividend may fault) or a host call, now and then out of range
inline std::string Index(Draw& g, int depth, bool outOfRange = false) {
	const std::string k = std::to_string(g.Below(8));
	switch (depth > 0 ? g.Below(10) : g.Below(3)) {
		case 0:
			return k;
		case 1:
			return "ki[" + k + "]";
		case 2:
			return "kf[" + k + "]";
		case 3:
			return "ki[" + Index(g, depth - 1) + "]";
		case 4:
			return "(ki[" + k + "]+kf[" + std::to_string(g.Below(8)) + "])%8";
		case 5:
			return "ki[" + k + "]/2";
		// 999,999, out of range, in a store's index; elsewhere brought back in range. The dividend lies
		// out of range itself and is never read.
		case 6:
			return "(ki[" + std::to_string(8 + g.Below(3)) + "]+3)/zi" + (outOfRange ? "" : "-999999+" + k);
		case 7:
			return "kf[" + Index(g, depth - 1) + "]%zh+" + k; // a remainder by 0.5, which is 0
		case 8:
			switch (g.Below(4)) {
				case 0: // past the table: a read faults as a store does
					return std::to_string(8 + g.Below(3));
				case 1: // the least int
					return "im";
				case 2: // an int literal past 2^24 and one past 2^31 - 1's neighbours, exact in an index
					return std::string(g.Below(2) ? "16777217" : "2147483647") + "%8";
				default:
					return "ib%8"; // an int variable past 2^24, exact in an index
			}
		case 9: // the argument a sum, 0 to 14.75 before it is truncated
			return "hid(" + Index(g, 0) + "+" + k + ")%8";
		default:
			return "a-b+c-" + std::to_string(3 + g.Below(6)); // an ungrouped int chain
	}
}

// The edge globals and their bits: not-a-numbers of both signs (the processor's own and one with a
// payload), -0, the infinities, the least denormal, the least and the greatest int, an int past 2^24.
struct Edge {
	const char* name;
	bool isFloat;
	uint32_t bits;
};
inline constexpr Edge EDGES[] = {
    {"en", true, 0xFFC00000u}, {"ep", true, 0x7FC00000u}, {"eq", true, 0x7FC00123u}, {"ez", true, 0x80000000u},
    {"ei", true, 0x7F800000u}, {"ej", true, 0xFF800000u}, {"ed", true, 0x00000001u}, {"im", false, 0x80000000u},
    {"iM", false, 0x7FFFFFFFu}, {"ib", false, 0x01000001u},
};

// an edge value or an int literal past 2^24, as a value's leaf
// an int past 2^24: a literal (past 2^31 - 1's neighbours too) or an edge global
inline std::string BigInt(Draw& g) {
	static const char* const bigs[] = {"16777217", "16777219", "33554435", "1073741825", "2147483584", "2147483647"};
	g.reach.cases |= ROAD_EXACT_INTS;
	switch (g.Below(3)) {
		case 0: return bigs[g.Below(6)];
		case 1: return g.Below(2) ? "im" : g.Below(2) ? "iM" : "ib";
		default: return "-" + std::string(bigs[g.Below(6)]);
	}
}

inline std::string EdgeLeaf(Draw& g, bool exact) {
	static const char* const floats[] = {"en", "ep", "eq", "ez", "ei", "ej"};
	// the named cases rarely, so that most programs hold native values to the rule
	switch (g.Below(32)) {
		case 28:
		case 29:
			return BigInt(g);
		case 30:
			if (exact) break;
			g.reach.cases |= ROAD_EXTENDED_RANGE;
			return "ed";
		default:
			break;
	}
	return floats[g.Below(6)];
}

// a float expression without grouping where the draw says so (a-b+c, a/b*c); exact keeps to values a
// single and an extended float agree on (quarters, no quotient), for int destinations
inline std::string Value(Draw& g, int depth, bool exact) {
	if (depth <= 0 || g.Below(4) == 0) {
		// an edge value, a divisor of 0, or what a statement before wrote
		switch (g.Below(8)) {
			case 0:
				return EdgeLeaf(g, exact);
			case 1:
				return "zi";
			case 2: {
				// ints only where single and extended steps agree
				const char* kind = exact || g.Below(2) ? "n" : "r";
				return kind + std::to_string(g.Below(3));
			}
			case 3: {
				const char* table = exact || g.Below(2) ? "si[" : "sf[";
				return table + std::to_string(g.Below(8)) + "]";
			}
			default:
				break;
		}
		switch (g.Below(exact ? 5 : 7)) {
			case 0:
				return std::string(1, "abc"[g.Below(3)]);
			case 1:
				return std::string(1, "xy"[g.Below(2)]);
			case 2:
				return std::to_string(g.Below(9)) + "." + std::to_string(25 * g.Below(4));
			case 3:
				return "ki[" + Index(g, 1) + "]";
			case 4:
				return "kf[" + Index(g, 1) + "]";
			case 5:
				return "sqrt(abs(" + Value(g, depth - 1, false) + "))";
			default: {
				// now and then an int variable for dividend, past 2^24 among them, which the interpreters
				// take through its single float (a literal's remainder is folded when compiled)
				std::string dividend;
				if (g.Below(3) == 0) {
					static const char* const ints[] = {"ib", "iM", "im", "n0", "n1", "n2", "si[1]"};
					const int k = g.Below(7);
					if (k < 3) g.reach.cases |= ROAD_EXACT_INTS;
					dividend = ints[k];
				} else {
					dividend = Value(g, depth - 1, false);
				}
				static const char* const divisors[] = {"zh", "3", "a", "zi"};
				return "(" + dividend + ")%" + divisors[g.Below(4)];
			}
		}
	}
	const char* ops = exact ? "+-*" : "+-*/";
	std::string e = Value(g, depth - 1, exact);
	const int terms = 1 + g.Below(3);
	for (int t = 0; t < terms; t++) {
		const char op = ops[g.Below(exact ? 3 : 4)];
		std::string r = Value(g, depth - 1, exact);
		if (g.Below(3) == 0) r = "(" + r + ")";
		e += op + r;
	}
	return g.Below(4) == 0 ? "(" + e + ")" : e;
}

// How far a value may reach: the greatest magnitude of the value itself and of any step taken to it,
// infinite where a float variable or a quotient comes in.
struct Bound {
	double value = 0, peak = 0;
	bool wide = false; // computed from a wide int (ROAD_WIDE_INTS)
	// a not-a-number or an infinity for certain: an edge value among the sums and products of a value
	// makes it one whatever the other steps give, and an int destination then holds the least int on
	// every road
	bool special = false;
};

inline constexpr double WIDE = 4194304.0; // 2^22: past it a single float no longer holds every quarter
inline constexpr double INFINITE = HUGE_VAL;

// Reach's variables: n0 to n2 are 0 to 2, si 3, r0 to r2 4 to 6, sf 7. A table's store may go to any
// element, so that the table keeps the widest of its elements.
inline bool IsTable(int k) { return k == 3 || k == 7; }

// A value's text read as the script reader parses it (products and quotients within sums, left to
// right), against what the statements before left: a drawn value's chains are ungrouped, so that only
// the text tells which steps are taken. Index brackets are passed over: they read only ki and kf.
class ValueReader {
public:
	ValueReader(const std::string& text, const Reach& reach) : p_(text.c_str()), reach_(reach) {}

	Bound Sum() {
		Bound b = Product();
		while (Skip(), *p_ == '+' || *p_ == '-') {
			p_++;
			const Bound r = Product();
			b = {b.value + r.value, std::fmax(std::fmax(b.peak, r.peak), b.value + r.value), b.wide || r.wide,
			     b.special || r.special};
		}
		return b;
	}

	// the name of the destination at the start of a statement (an element's name without its index)
	std::string Name() {
		Skip();
		std::string name;
		while (std::isalnum((unsigned char)*p_)) name += *p_++;
		if (*p_ == '[') PassIndex();
		return name;
	}

	// past "=", "+=" or "-=": whether it adds to what the destination holds
	bool Assignment() {
		Skip();
		const bool add = *p_ == '+' || *p_ == '-';
		p_ += add ? 2 : 1;
		return add;
	}

private:
	void Skip() {
		while (*p_ == ' ') p_++;
	}

	void PassIndex() {
		int depth = 0;
		do depth += *p_ == '[' ? 1 : *p_ == ']' ? -1 : 0;
		while (*p_ && (++p_, depth > 0));
	}

	Bound Product() {
		Bound b = Atom();
		while (Skip(), *p_ == '*' || *p_ == '/' || *p_ == '%') {
			const char op = *p_++;
			const Bound r = Atom();
			// a quotient's or a remainder's value is unbounded (by 0, or a not-a-number's); a finite
			// value over an infinity is 0, so only the left operand makes it special for certain
			const double value = op == '*' ? b.value * r.value : INFINITE;
			b = {value, std::fmax(std::fmax(b.peak, r.peak), value), b.wide || r.wide,
			     b.special || (op == '*' && r.special)};
		}
		return b;
	}

	Bound Within(double value) const { return {value, value, false, false}; }

	Bound Int(int k) const {
		const double held = reach_.ints[k];
		return {held, held, reach_.wide[k] || held >= WIDE, false};
	}

	Bound Float(int k) const { return {INFINITE, INFINITE, reach_.wide[k], false}; }

	// an edge global as the harness sets it: a not-a-number or an infinity is special
	Bound EdgeValue(const Edge& e) const {
		if (!e.isFloat) return Within(std::fabs((double)(int32_t)e.bits));
		float v;
		std::memcpy(&v, &e.bits, 4);
		return std::isfinite(v) ? Within(std::fabs(v)) : Bound{0, 0, false, true};
	}

	Bound Atom() {
		Skip();
		if (*p_ == '-') { // a negative literal
			p_++;
			return Atom();
		}
		if (*p_ == '(') {
			p_++;
			const Bound b = Sum();
			Skip();
			p_ += *p_ == ')';
			return b;
		}
		if (std::isdigit((unsigned char)*p_)) {
			char* end;
			const double v = std::strtod(p_, &end);
			p_ = end;
			return Within(v);
		}
		const std::string name = Name();
		if (*p_ == '(') { // twice, sqrt and abs
			p_++;
			Bound b = Sum();
			Skip();
			p_ += *p_ == ')';
			if (name == "twice") b.value = 2 * b.value + 0.25;
			if (name == "sqrt") b.value = std::sqrt(b.value);
			b.peak = std::fmax(b.peak, b.value);
			return b;
		}
		if (name == "a" || name == "b" || name == "c") return Within(5);
		if (name == "x" || name == "y") return Within(1.5);
		if (name == "ki") return Within(7);
		if (name == "kf") return Within(7.75);
		if (name == "zi") return Within(0);
		if (name == "zh") return Within(0.5);
		for (const Edge& e : EDGES)
			if (name == e.name) return EdgeValue(e);
		if (name == "si") return Int(3);
		if (name == "sf") return Float(7);
		if (name.size() == 2 && (name[0] == 'n' || name[0] == 'r') && name[1] >= '0' && name[1] <= '2')
			return name[0] == 'n' ? Int(name[1] - '0') : Float(4 + name[1] - '0');
		return Within(INFINITE); // nothing else is drawn
	}

	const char* p_;
	const Reach& reach_;
};

// A store of a value into variable k; added to what it holds for += and -=. An int destination is wide
// once its own steps pass 2^22, where the roads round apart (a sum of such steps may cancel to a small
// int that the interpreters round away); the least int of a not-a-number or an infinity is the same on
// every road, though wide to what reads it.
inline void Store(Reach& reach, int k, Bound b, bool add) {
	const bool kept = (add || IsTable(k)) && reach.wide[k];
	if (k >= 4) {
		reach.wide[k] = b.wide || kept;
		return;
	}
	const double value = b.special ? 2147483648.0 : add ? reach.ints[k] + b.value : b.value;
	const double peak = std::fmax(b.peak, value);
	reach.wide[k] = kept || (!b.special && (b.wide || peak >= WIDE));
	const double held = IsTable(k) && !add ? std::fmax(reach.ints[k], value) : value;
	reach.ints[k] = !b.special && peak >= WIDE ? INFINITE : held;
}

// What the statements of text (lines of "destination = value;" and "tally(value);") leave in reach.
inline void Follow(Reach& reach, const std::string& text) {
	for (size_t at = 0; at < text.size();) {
		size_t end = text.find(";\r\n", at);
		if (end == std::string::npos) end = text.size();
		const std::string line = text.substr(at, end - at);
		at = end + 3;
		if (line.rfind("tally(", 0) == 0) { // r2 = r2 + v
			Store(reach, 6, ValueReader(line.substr(5), reach).Sum(), true);
			continue;
		}
		ValueReader reader(line, reach);
		const std::string name = reader.Name();
		const bool add = reader.Assignment();
		const int k = name == "si" ? 3 : name == "sf" ? 7 : (name[0] == 'n' ? 0 : 4) + (name[1] - '0');
		Store(reach, k, reader.Sum(), add);
	}
}

// one statement of a generated program, drawn
inline void DrawStatement(Draw& g, const std::string& n, std::string* body) {
	switch (g.Below(8)) {
		case 5:
			*body += "r" + n + " = twice(" + Value(g, 1, true) + ") + " + Value(g, 1, false) + ";\r\n";
			return;
		case 6:
			*body += "n" + n + " = twice(" + Value(g, 1, true) + ");\r\n";
			return;
		case 7:
			*body += "tally(" + Value(g, 1, true) + ");\r\n";
			return;
		default:
			break;
	}
	switch (g.Below(5)) {
		case 0:
			*body += "n" + n + " = " + Value(g, 3, true) + ";\r\n";
			break;
		case 1:
			*body += "r" + n + " = " + Value(g, 3, false) + ";\r\n";
			break;
		case 2: {
			const std::string index = Index(g, 1, true);
			const char* op = g.Below(2) ? "+=" : "=";
			// now and then an int past 2^24, which the interpreters store through its single float
			const std::string value = g.Below(8) == 0 ? BigInt(g) : Value(g, 2, true);
			*body += "si[" + index + "] " + op + " " + value + ";\r\n";
			break;
		}
		case 3:
			*body += "sf[" + Index(g, 1, true) + "] " + (g.Below(2) ? "-=" : "=") + " " + Value(g, 2, false) + ";\r\n";
			break;
		default:
			if (g.Below(2)) {
				*body += "n" + n + " = ki[" + Index(g, 2) + "] + kf[" + Index(g, 1) + "];\r\n";
				break;
			}
			// a value read just after it was written: through its own name, or another index of the
			// same element (a is 3)
			const std::string k = std::to_string(g.Below(8));
			if (g.Below(2)) {
				const std::string written = Value(g, 1, false);
				const char op = "+-*/"[g.Below(4)];
				const std::string other = Value(g, 1, false);
				*body += "sf[" + k + "] = " + written + ";\r\nr" + n + " = sf[a-3+" + k + "] " + op + " " + other + ";\r\n";
			} else {
				const std::string d = (g.Below(2) ? "r" : "n") + n;
				const std::string written = Value(g, 1, d[0] == 'n');
				const char op = "+-*/"[g.Below(4)];
				*body += d + " = " + written + ";\r\nr" + std::to_string((std::stoi(n) + 1) % 3) + " = " + d + " " + op +
				         " " + d + ";\r\n";
			}
			break;
	}
}

// one statement of a generated program into body, and what it leaves in g.reach
inline void Statement(Draw& g, const std::string& n, std::string* body) {
	std::string text;
	DrawStatement(g, n, &text);
	Follow(g.reach, text);
	*body += text;
}

inline const char* const GENERATED =
    "int ki[8];\r\nfloat kf[8];\r\nint si[8];\r\nfloat sf[8];\r\nint a;\r\nint b;\r\nint "
    "c;\r\nfloat x;\r\nfloat y;\r\nint zi;\r\nfloat zh;\r\n"
    "int n0;\r\nint n1;\r\nint n2;\r\nfloat r0;\r\nfloat r1;\r\nfloat r2;\r\n"
    "float en;\r\nfloat ep;\r\nfloat eq;\r\nfloat ez;\r\nfloat ei;\r\nfloat ej;\r\nfloat ed;\r\nint im;\r\n"
    "int iM;\r\nint ib;\r\n";

// the edge globals' values, through set(name, isFloat, bits), which the harness writes into the
// program's globals
template <typename Set> void SetEdges(Set set) {
	for (const Edge& e : EDGES) set(e.name, e.isFloat, e.bits);
}

// the script functions the programs call (after GENERATED, before LOOP): one that returns a value and
// one that adds its argument to r2
inline const char* const FUNCTIONS = "float twice(float v)\r\n{\r\nreturn v * 2 - 0.25;\r\n}\r\n"
                                     "void tally(float v)\r\n{\r\nr2 = r2 + v;\r\n}\r\n";

// Whether a value the native road left (the bits of a float, or an int) agrees with the tree
// interpreter's, given the RoadCase values the program may reach. What native code promises, by case:
// - Extended precision: native code keeps a value on the x87 stack in extended precision where the
//   interpreters round every step to a single float: a float may differ in its last places, and so
//   may an int destination once its value lies beyond 2^22, where a single float no longer holds every
//   quarter (the steps' rounding then shows in the int), or on one road only past the 32-bit range,
//   where it becomes -2,147,483,648. A smaller int may still come from steps past 2^22 (a long product
//   added to others): their rounding may then move its truncation across an integer, so a unit apart
//   agrees at every size; more than a unit below 2^22 does not.
// - Not-a-numbers: the x87 keeps the operand's not-a-number of the larger payload (the positive one of
//   two that differ only in sign) where the interpreters keep the left operand's: a not-a-number agrees
//   with a not-a-number, of either sign or payload. An infinity agrees only with itself.
// - ROAD_EXACT_INTS and ROAD_EXTENDED_RANGE: once the program reads an int past 2^24 or a denormal,
//   native values are those of the exact int or of the extended range, which nothing here bounds (a
//   remainder of the exact int is any value below its divisor); ROAD_WIDE_INTS: a wide value, for which
//   the same holds. Only the fault is held to the tree's.
// Every other difference disagrees.
inline bool NativeAgrees(bool isFloat, uint32_t native, uint32_t tree, unsigned cases = 0) {
	if (native == tree || (cases & (ROAD_EXACT_INTS | ROAD_EXTENDED_RANGE | ROAD_WIDE_INTS)) != 0) return true;
	const double tolerance = 1e-4;
	if (!isFloat) {
		const double u = (int32_t)native, v = (int32_t)tree, beyond = 4194304.0;
		if (std::fabs(u) < beyond && std::fabs(v) < beyond) return std::fabs(u - v) <= 1;
		const double outside = 2147483648.0 * (1 - tolerance);
		if (native == 0x80000000u) return std::fabs(v) >= outside;
		if (tree == 0x80000000u) return std::fabs(u) >= outside;
		return std::fabs(u - v) <= 1 + tolerance * std::fabs(v);
	}
	float u, v;
	std::memcpy(&u, &native, 4);
	std::memcpy(&v, &tree, 4);
	if (std::isnan(u) || std::isnan(v)) return std::isnan(u) && std::isnan(v);
	if (std::isinf(u) || std::isinf(v)) return false; // equal bits were taken above
	return std::fabs(u - v) <= tolerance * std::fmax(1.0, std::fabs(v));
}

} // namespace road_programs
