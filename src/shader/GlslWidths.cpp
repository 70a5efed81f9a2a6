// The GLSL assignment widths: a small reader of the expressions the code generator writes (names,
// numbers, calls, selections, indexes, arithmetic, comparisons and the conditional), giving the
// width of a value so that an assignment states its spread or its cut.
// Globals: none. Threads: one instance per text being written.
#include "shader/GlslWidths.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace {

constexpr int UNKNOWN = 0;
constexpr int TRUTH = -1;
const std::string XYZW = "xyzw";

// The digit that ends a type name of the family `stem` (vec2, float3, half4...) when it is one of those given.
int width_digit(std::string_view type, std::string_view stem, char lowest) {
	if (type.substr(0, stem.size()) != stem) return UNKNOWN;
	const char d = type[stem.size()];
	return d >= lowest && d <= '4' ? d - '0' : UNKNOWN;
}

// Asked of the first words of every line and of every parenthesis the reader meets, most of them no type: the
// length picks the few names worth comparing.
int type_width(std::string_view type) {
	switch (type.size()) {
		case 3:
			return type == "int" ? 1 : UNKNOWN;
		case 4:
			if (type == "bool" || type == "half" || type == "uint") return 1;
			if (type == "mat3") return 9;
			if (type == "mat4") return 16;
			return width_digit(type, "vec", '2');
		case 5:
			if (type == "float" || type == "DWORD") return 1;
			return width_digit(type, "half", '1');
		case 6:
			return width_digit(type, "float", '1');
		case 8:
			return type == "float3x3" ? 9 : type == "float4x4" ? 16 : UNKNOWN;
		default:
			return UNKNOWN;
	}
}

// The qualifiers a declaration may open with, by their place in the order they are taken off the line ("const
// highp vec4" is read; "highp const vec4" is not): -1 for any other word.
int qualifier_place(std::string_view word) {
	switch (word.size()) {
		case 2:
			return word == "in" ? 5 : -1;
		case 3:
			return word == "out" ? 6 : -1;
		case 4:
			return word == "lowp" ? 9 : -1;
		case 5:
			return word == "const" ? 4 : word == "highp" ? 7 : -1;
		case 6:
			return word == "static" ? 3 : -1;
		case 7:
			return word == "uniform" ? 0 : word == "varying" ? 2 : word == "mediump" ? 8 : -1;
		case 9:
			return word == "attribute" ? 1 : -1;
		default:
			return -1;
	}
}

bool is_name_char(char c) {
	return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool is_selection(const std::string& s) {
	if (s.empty() || s.size() > 4) return false;
	const char* sets[] = {"xyzw", "rgba", "stpq"};
	for (const char* set : sets)
		if (s.find_first_not_of(set) == std::string::npos) return true;
	return false;
}

bool is_vector(int w) {
	return w >= 2 && w <= 4;
}

bool one_of(const std::string& f, std::initializer_list<const char*> list) {
	for (const char* n : list)
		if (f == n) return true;
	return false;
}

// Built-ins whose value has the width of their widest operand.
bool is_componentwise(const std::string& f) {
	return one_of(f, {"abs",   "sign",  "floor",       "ceil",       "fract",     "mod",     "min",     "max",
	                  "clamp", "mix",   "step",        "smoothstep", "pow",       "exp",     "exp2",    "log",
	                  "log2",  "sqrt",  "inversesqrt", "sin",        "cos",       "tan",     "asin",    "acos",
	                  "atan",  "atan2", "radians",     "degrees",    "normalize", "reflect", "refract", "faceforward",
	                  "lerp",  "frac",  "saturate",    "rsqrt",      "fmod",      "trunc",   "round",   "rcp"});
}

// The operands of a component-wise built-in that GLSL lets stay one component wide beside vectors;
// every other operand of a vector call must have the call's width.
bool may_stay_scalar(const std::string& f, size_t i) {
	if (f == "min" || f == "max" || f == "mod") return i == 1;
	if (f == "clamp") return i >= 1;
	if (f == "mix") return i == 2;
	if (f == "step") return i == 0;
	if (f == "smoothstep") return i <= 1;
	return false;
}

int combine(int a, int b) {
	if (a <= 0 || b <= 0) return UNKNOWN;
	if (a == b) return a;
	if (a == 1) return b;
	if (b == 1) return a;
	return UNKNOWN;
}

int multiply(int a, int b) {
	if (a == 16 && (b == 4 || b == 16)) return b;
	if (a == 4 && b == 16) return 4;
	if (a == 9 && (b == 3 || b == 9)) return b;
	if (a == 3 && b == 9) return 3;
	return combine(a, b);
}

// A value read back: its text (with the blanks that led it), its width, whether a selection can
// follow it as it stands, and for a comparison its two sides.
struct Value {
	std::string text;
	int w = UNKNOWN;
	bool atom = false;
	bool bare = false; // a declared name alone
	std::string op;    // comparisons: the operator and the sides' texts and widths
	std::string x, y;
	int xw = 0, yw = 0;
};

void split_lead(const std::string& t, std::string* lead, std::string* body) {
	size_t n = t.find_first_not_of(" \t");
	if (n == std::string::npos) n = t.size();
	*lead = t.substr(0, n);
	*body = t.substr(n);
	while (!body->empty() && (body->back() == ' ' || body->back() == '\t')) body->pop_back();
}

struct Reader {
	bool hlsl;
	const std::map<std::string, int>& names;
	const std::map<std::string, int>& functions;
	const std::set<std::string>& arrays;
	const std::string& s;
	size_t at = 0;
	bool failed = false;

	std::string vec(int n) const { return (hlsl ? "float" : "vec") + std::to_string(n); }
	std::string zero() const { return hlsl ? "0.0f" : "0.0"; }
	// One value spread over n components.
	std::string spread(const std::string& body, int n) const {
		return hlsl ? "((" + vec(n) + ")( " + body + " ))" : vec(n) + "( " + body + " )";
	}
	// The value at width t: cut to its first components, or widened (a declared name as an input
	// register fills, with 0 and a last 1; any other value repeats its last component); a
	// one-component value spreads only where `spreading` asks it.
	Value fit(const Value& v, int t, bool spreading) const {
		if (t < 1 || t > 4 || v.w < 1 || v.w > 4 || v.w == t) return v;
		if (v.w == 1 && !spreading) return v;
		std::string lead, body;
		split_lead(v.text, &lead, &body);
		Value r;
		r.w = t;
		r.atom = true;
		if (v.w == 1) {
			r.text = lead + spread(body, t);
			return r;
		}
		if (v.bare && v.w < t) {
			std::string fill;
			for (int k = v.w; k < t; k++) fill += " , " + (k == 3 ? std::string(hlsl ? "1.0f" : "1.0") : zero());
			r.text = lead + vec(t) + "( " + body + fill + " )";
			return r;
		}
		std::string sel = v.w > t ? XYZW.substr(0, size_t(t))
		                          : XYZW.substr(0, size_t(v.w)) + std::string(size_t(t - v.w), XYZW[size_t(v.w - 1)]);
		r.text = lead + (v.atom ? body : "( " + body + " )") + "." + sel;
		return r;
	}

	void blanks() {
		while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) at++;
	}
	// The token with the blanks before it, or "" (and nothing read) when it does not follow.
	std::string take(const char* token) {
		size_t mark = at;
		blanks();
		size_t n = strlen(token);
		if (s.compare(at, n, token) != 0 ||
		    // "<" is not "<=", "=" is never read here
		    (n == 1 && at + 1 < s.size() && s[at + 1] == '=' && strchr("<>!", token[0]))) {
			at = mark;
			return "";
		}
		at += n;
		return s.substr(mark, at - mark);
	}
	std::string name() {
		size_t start = at;
		while (at < s.size() && is_name_char(s[at])) at++;
		return s.substr(start, at - start);
	}

	Value expression(int want) {
		Value c = logical(want);
		std::string q = take("?");
		if (q.empty()) return c;
		Value a = expression(want);
		std::string colon = take(":");
		if (colon.empty()) failed = true;
		Value b = expression(want);
		Value r;
		if (c.w < TRUTH && !c.op.empty()) {
			// per component: the truth value chooses between the two values
			int t = -c.w;
			Value A = fit(a, t, true), B = fit(b, t, true);
			Value X, Y;
			X.text = c.x;
			X.w = c.xw;
			Y.text = c.y;
			Y.w = c.yw;
			X.atom = Y.atom = true;
			X = fit(X, t, true);
			Y = fit(Y, t, true);
			std::string lead, body;
			split_lead(c.text, &lead, &body);
			std::string bx, by, ba, bb, l;
			split_lead(X.text, &l, &bx);
			split_lead(Y.text, &l, &by);
			split_lead(A.text, &l, &ba);
			split_lead(B.text, &l, &bb);
			if (hlsl) {
				r.text =
				    lead + "lerp( " + bb + " , " + ba + " , (" + vec(t) + ")( " + bx + " " + c.op + " " + by + " ) )";
			} else {
				const char* f = c.op == "<"    ? "lessThan"
				                : c.op == "<=" ? "lessThanEqual"
				                : c.op == ">"  ? "greaterThan"
				                : c.op == ">=" ? "greaterThanEqual"
				                : c.op == "==" ? "equal"
				                               : "notEqual";
				r.text =
				    lead + "mix( " + bb + " , " + ba + " , " + vec(t) + "( " + f + "( " + bx + " , " + by + " ) ) )";
			}
			r.w = t;
			r.atom = true;
			return r;
		}
		if (is_vector(a.w) && is_vector(b.w) && a.w != b.w) {
			int t = is_vector(want) ? want : std::min(a.w, b.w);
			a = fit(a, t, false);
			b = fit(b, t, false);
		}
		r.text = c.text + q + a.text + colon + b.text;
		r.w = combine(a.w, b.w);
		return r;
	}
	Value logical(int want) {
		Value a = comparison(want);
		while (true) {
			std::string op = take("||");
			if (op.empty()) op = take("&&");
			if (op.empty()) return a;
			Value b = comparison(0);
			a.text += op + b.text;
			a.w = TRUTH;
			a.op.clear();
			a.atom = false;
		}
	}
	Value comparison(int want) {
		Value a = sum(want);
		for (const char* op : {"<=", ">=", "==", "!=", "<", ">"}) {
			std::string o = take(op);
			if (o.empty()) continue;
			Value b = sum(0);
			Value r;
			r.text = a.text + o + b.text;
			r.w = TRUTH;
			if (a.w >= 1 && a.w <= 4 && b.w >= 1 && b.w <= 4 && (a.w > 1 || b.w > 1)) {
				int n = a.w == b.w ? a.w : a.w == 1 ? b.w : b.w == 1 ? a.w : std::min(a.w, b.w);
				r.w = -n;
				r.op = op;
				std::string l;
				split_lead(a.text, &l, &r.x);
				split_lead(b.text, &l, &r.y);
				if (!a.atom) r.x = "( " + r.x + " )";
				if (!b.atom) r.y = "( " + r.y + " )";
				r.xw = a.w;
				r.yw = b.w;
			}
			return r;
		}
		return a;
	}
	// Operands of one sum or product: matrices multiply as they are; vectors of two widths meet at
	// the destination's width (or the narrower one).
	Value arithmetic(Value a, const std::string& op, Value b, bool times, int want) {
		Value r;
		if (times && (a.w == 9 || a.w == 16 || b.w == 9 || b.w == 16)) {
			r.w = multiply(a.w, b.w);
		} else {
			if (is_vector(a.w) && is_vector(b.w) && a.w != b.w) {
				int t = is_vector(want) ? want : std::min(a.w, b.w);
				a = fit(a, t, false);
				b = fit(b, t, false);
			}
			r.w = combine(a.w, b.w);
		}
		r.text = a.text + op + b.text;
		return r;
	}
	Value sum(int want) {
		Value a = product(want);
		while (true) {
			size_t mark = at;
			blanks();
			if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
				at++;
				std::string op = s.substr(mark, at - mark);
				a = arithmetic(a, op, product(want), false, want);
			} else {
				at = mark;
				return a;
			}
		}
	}
	Value product(int want) {
		Value a = unary(want);
		while (true) {
			size_t mark = at;
			blanks();
			if (at < s.size() && (s[at] == '*' || s[at] == '/')) {
				bool times = s[at] == '*';
				at++;
				std::string op = s.substr(mark, at - mark);
				a = arithmetic(a, op, unary(want), times, want);
			} else {
				at = mark;
				return a;
			}
		}
	}
	Value unary(int want) {
		size_t mark = at;
		blanks();
		if (at < s.size() && (s[at] == '-' || s[at] == '+' || s[at] == '!')) {
			bool negation = s[at] == '!';
			at++;
			std::string lead = s.substr(mark, at - mark);
			Value v = unary(want);
			v.text = lead + v.text;
			v.atom = false;
			v.bare = false;
			if (negation) v.w = TRUTH;
			return v;
		}
		at = mark;
		return postfix(primary(want));
	}
	Value postfix(Value v) {
		while (true) {
			if (at < s.size() && s[at] == '.') {
				at++;
				std::string sel = name();
				if (at < s.size() && s[at] == '(') {
					// a method of a texture object: its sample
					std::vector<Value> args;
					std::string tail = arguments(&args, [](size_t) { return 0; });
					v.text += "." + sel + tail;
					v.w = 4;
					v.atom = true;
					v.bare = false;
					continue;
				}
				if (!is_selection(sel) || v.w <= 0 || v.w > 4) {
					v.text += "." + sel;
					v.w = UNKNOWN;
					v.bare = false;
					continue;
				}
				if (v.w == 1 && !hlsl && sel.find_first_not_of("xrs") == std::string::npos) {
					// GLSL selects no component of a one-component value
					if (sel.size() > 1) {
						std::string lead, body;
						split_lead(v.text, &lead, &body);
						v.text = lead + spread(body, int(sel.size()));
					}
				} else {
					v.text += "." + sel;
				}
				v.w = int(sel.size());
				v.atom = true;
				v.bare = false;
			} else if (at < s.size() && s[at] == '[') {
				at++;
				Value i = expression(0);
				std::string close = take("]");
				if (close.empty()) failed = true;
				v.text += "[" + i.text + close;
				v.w = v.w == 16 ? 4 : v.w == 9 ? 3 : is_vector(v.w) ? 1 : UNKNOWN;
				v.atom = true;
				v.bare = false;
			} else {
				return v;
			}
		}
	}
	// "( a , b )" after a name, each operand read for the width `want_of(i)` gives; returns the
	// text from the parenthesis on.
	template <class F> std::string arguments(std::vector<Value>* args, F want_of) {
		std::string open = s.substr(at, 1);
		at++;
		std::string close = take(")");
		if (!close.empty()) return open + close;
		std::vector<std::string> commas;
		while (true) {
			args->push_back(expression(want_of(args->size())));
			std::string comma = take(",");
			if (comma.empty()) break;
			commas.push_back(comma);
		}
		close = take(")");
		if (close.empty()) failed = true;
		std::string out = open;
		for (size_t i = 0; i < args->size(); i++) out += (*args)[i].text + (i < commas.size() ? commas[i] : "");
		// the blanks before ")" belong to it
		return out + close;
	}
	std::string join(const std::string& head, const std::vector<Value>& args, const std::string& tail) {
		std::string out = head + "(";
		for (size_t i = 0; i < args.size(); i++) {
			std::string lead, body;
			split_lead(args[i].text, &lead, &body);
			out += (i ? " , " : " ") + body;
		}
		return out + " )" + tail;
	}
	Value primary(int want) {
		size_t mark = at;
		blanks();
		std::string lead = s.substr(mark, at - mark);
		if (at >= s.size()) {
			failed = true;
			return {};
		}
		char c = s[at];
		if (c == '(') {
			// a cast: "(float3)x"
			size_t save = at;
			at++;
			blanks();
			std::string type = name();
			blanks();
			if (type_width(type) && at < s.size() && s[at] == ')') {
				at++;
				std::string head = s.substr(mark, at - mark);
				Value v = unary(0);
				v.text = head + v.text;
				v.w = type_width(type);
				v.atom = false;
				v.bare = false;
				return v;
			}
			at = save + 1;
			Value inner = expression(want);
			std::string close = take(")");
			if (close.empty()) failed = true;
			Value v = inner;
			v.text = lead + "(" + inner.text + close;
			v.atom = true;
			v.bare = false;
			return v;
		}
		if (isdigit(static_cast<unsigned char>(c)) || c == '.') {
			size_t start = at;
			while (at < s.size() && (is_name_char(s[at]) || s[at] == '.' ||
			                         ((s[at] == '-' || s[at] == '+') && (s[at - 1] == 'e' || s[at - 1] == 'E'))))
				at++;
			Value v;
			v.text = lead + s.substr(start, at - start);
			v.w = 1;
			v.atom = true;
			return v;
		}
		std::string n = name();
		if (n.empty()) {
			failed = true;
			return {};
		}
		size_t after = at;
		blanks();
		if (at < s.size() && s[at] == '(') {
			std::string head = lead + s.substr(after - n.size(), at - (after - n.size()));
			return call(n, head, want);
		}
		at = after;
		Value v;
		v.text = lead + n;
		v.atom = true;
		auto found = names.find(n);
		if (found == names.end()) return v;
		if (arrays.count(n)) {
			// an array is read through an index, which gives its element
			if (at >= s.size() || s[at] != '[') return v;
			at++;
			Value i = expression(0);
			std::string close = take("]");
			if (close.empty()) failed = true;
			v.text += "[" + i.text + close;
		} else {
			v.bare = true;
		}
		v.w = found->second;
		return v;
	}
	Value call(const std::string& f, const std::string& head, int want) {
		std::vector<Value> args;
		bool componentwise = is_componentwise(f);
		std::string rest = arguments(&args, [&](size_t) { return componentwise ? want : 0; });
		Value r;
		r.text = head + rest;
		r.atom = true;
		int t = type_width(f);
		if (t) {
			r.w = t;
			return r;
		}
		// A user function hides the built-in of its name, and one named like the sampling family ("shadowterm")
		// is none of it.
		auto user = functions.find(f);
		if (user != functions.end()) {
			r.w = user->second;
			return r;
		}
		if (f == "dot" || f == "length" || f == "distance") {
			if (args.size() == 2 && args[0].w >= 1 && args[1].w >= 1 && args[0].w <= 4 && args[1].w <= 4 &&
			    args[0].w != args[1].w) {
				int n = args[0].w == 1 ? args[1].w : args[1].w == 1 ? args[0].w : std::min(args[0].w, args[1].w);
				args[0] = fit(args[0], n, true);
				args[1] = fit(args[1], n, true);
				r.text = join(head, args, "");
			}
			r.w = 1;
			return r;
		}
		if (f == "cross") {
			r.w = 3;
			return r;
		}
		if (f == "mul" && args.size() == 2) {
			int a = args[0].w, b = args[1].w;
			r.w = (a == 16 || b == 16) ? 4 : (a == 9 || b == 9) ? 3 : (is_vector(a) && a == b) ? 1 : UNKNOWN;
			return r;
		}
		if (f.rfind("texture", 0) == 0 || f.rfind("shadow", 0) == 0 || f.rfind("tex2D", 0) == 0) {
			r.w = 4;
			return r;
		}
		if (componentwise) {
			if (args.empty()) return r;
			bool geometric = one_of(f, {"normalize", "reflect", "refract", "faceforward"});
			size_t vectors = f == "refract" ? 2 : args.size();
			// the call's width: every vector operand's, or where they differ, the destination's
			int w = 1;
			bool differ = false;
			for (size_t i = 0; i < vectors && i < args.size(); i++) {
				if (args[i].w < 1 || args[i].w > 4) return r;
				if (args[i].w > 1 && w > 1 && args[i].w != w) differ = true;
				if (args[i].w > 1) w = differ ? std::min(w, args[i].w) : args[i].w;
			}
			if (differ && is_vector(want)) w = want;
			bool changed = false;
			for (size_t i = 0; i < args.size(); i++) {
				Value before = args[i];
				if (i >= vectors)
					args[i] = fit(args[i], 1, false);
				else if (args[i].w > 1)
					args[i] = fit(args[i], w, false);
				else if (w > 1 && !hlsl && (geometric || !may_stay_scalar(f, i)))
					args[i] = fit(args[i], w, true);
				changed |= args[i].text != before.text;
			}
			if (w == 1 && hlsl && geometric) {
				// HLSL has no one-component form of these: the same on two components, one of them 0
				for (size_t i = 0; i < vectors && i < args.size(); i++) {
					std::string lead, body;
					split_lead(args[i].text, &lead, &body);
					args[i].text = "float2( " + body + " , 0.0f )";
				}
				r.text = join(head, args, ".x");
				r.w = 1;
				return r;
			}
			if (changed) r.text = join(head, args, "");
			r.w = w;
			return r;
		}
		r.w = UNKNOWN;
		return r;
	}
};

} // namespace

GlslWidths::GlslWidths(bool hlsl) : hlsl(hlsl) {
	if (hlsl) return;
	for (const char* n : {"gl_Position", "gl_FrontColor", "gl_FrontSecondaryColor", "gl_Color", "gl_SecondaryColor",
	                      "gl_FragColor", "gl_FragCoord", "gl_TexCoord"})
		names[n] = 4;
	names["gl_FragDepth"] = 1;
	arrays.insert("gl_TexCoord");
}

void GlslWidths::declare(const char* line) {
	// Every line of a text is declared, most of them no declaration: views of the line, no copies.
	const std::string_view l(line);
	size_t at = 0;
	auto word = [&]() {
		while (at < l.size() && (l[at] == ' ' || l[at] == '\t')) at++;
		size_t start = at;
		while (at < l.size() && is_name_char(l[at])) at++;
		return l.substr(start, at - start);
	};
	std::string_view first = word();
	// each qualifier is taken off once, and only after those before it in its order
	for (int next = 0, q; (q = qualifier_place(first)) >= next; next = q + 1) first = word();
	int w = type_width(first);
	if (!w) return;
	const std::string n(word());
	if (n.empty()) return;
	while (at < l.size() && l[at] == ' ') at++;
	if (at < l.size() && l[at] == '(') {
		functions[n] = w;
		return;
	}
	names[n] = w;
	while (at < l.size() && l[at] == ' ') at++;
	if (at < l.size() && l[at] == '[') arrays.insert(n);
	// further names of the same declaration
	while (at < l.size()) {
		size_t comma = l.find(',', at);
		size_t end = l.find_first_of("=;", at);
		if (comma == std::string_view::npos || (end != std::string_view::npos && end < comma)) break;
		at = comma + 1;
		const std::string_view more = word();
		if (!more.empty()) names[std::string(more)] = w;
	}
}

int GlslWidths::width_of(const std::string& expression) const {
	Reader r{hlsl, names, functions, arrays, expression};
	Value v = r.expression(0);
	r.blanks();
	if (r.failed || r.at != expression.size()) return UNKNOWN;
	return v.w < TRUTH ? TRUTH : v.w;
}

std::string GlslWidths::rewrite(const std::string& expression, int want, int* width) const {
	Reader r{hlsl, names, functions, arrays, expression};
	Value v = r.expression(want);
	size_t end = r.at;
	r.blanks();
	if (width) *width = UNKNOWN;
	if (r.failed || r.at != expression.size()) return expression;
	if (width) *width = v.w < TRUTH ? TRUTH : v.w;
	return v.text + expression.substr(end);
}

std::string GlslWidths::fit(const char* statement) const {
	std::string s(statement);
	size_t eq = s.find('=');
	if (eq == std::string::npos || eq == 0 || eq + 1 >= s.size() || s[eq + 1] == '=' || strchr("<>!", s[eq - 1]))
		return s;
	bool compound = strchr("+-*/", s[eq - 1]) != nullptr;
	std::string left = s.substr(0, compound ? eq - 1 : eq);
	std::string op = compound ? s.substr(eq - 1, 2) : "=";
	while (!left.empty() && left.back() == ' ') left.pop_back();
	std::string gap = s.substr(left.size(), (compound ? eq - 1 : eq) - left.size());
	size_t lead = left.find_first_not_of(" \t");
	if (lead == std::string::npos) return s;
	std::string target = left.substr(lead);
	int to = UNKNOWN;
	size_t blank = target.find(' ');
	if (blank != std::string::npos) {
		// a declaration with its value
		to = type_width(target.substr(0, blank));
		if (target.find_first_of("[(", blank) != std::string::npos) return s;
	} else {
		size_t open = target.find_first_of("(?:");
		if (open != std::string::npos) return s;
		target = rewrite(target, 0, &to);
		left = left.substr(0, lead) + target;
	}
	std::string value = s.substr(eq + 1);
	int from = UNKNOWN;
	std::string fitted = rewrite(value, to >= 1 && to <= 4 ? to : 0, &from);
	if (to >= 1 && to <= 4 && from >= 1 && from <= 4 && to != from && !(compound && from == 1)) {
		Reader r{hlsl, names, functions, arrays, fitted};
		Value v = r.expression(0);
		if (!r.failed) {
			v.w = from;
			Value f = r.fit(v, to, true);
			fitted = f.text + fitted.substr(r.at);
			// the value's blanks stay after the "="
			if (!fitted.empty() && fitted[0] != ' ' && value.size() && value[0] == ' ') fitted = " " + fitted;
		}
	}
	return left + gap + op + fitted;
}
