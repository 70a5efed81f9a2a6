// The GLSL assignment widths: a small reader of the expressions the code generator writes (names,
// numbers, calls, selections, indexes, arithmetic, comparisons and the conditional), giving the
// width of a value so that an assignment states its spread or its cut.
// Globals: none. Threads: one instance per text being written.
#include "shader/GlslWidths.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr int UNKNOWN = 0;
constexpr int TRUTH = -1;

int type_width(const std::string& type) {
	if (type == "float" || type == "int" || type == "bool") return 1;
	if (type == "vec2") return 2;
	if (type == "vec3") return 3;
	if (type == "vec4") return 4;
	if (type == "mat3") return 9;
	if (type == "mat4") return 16;
	return UNKNOWN;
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

// Built-ins whose value has the width of their widest operand.
bool is_componentwise(const std::string& f) {
	static const char* const NAMES[] = {
	    "abs",   "sign",    "floor",       "ceil",       "fract",   "mod",     "min",        "max",
	    "clamp", "mix",     "step",        "smoothstep", "pow",     "exp",     "exp2",       "log",
	    "log2",  "sqrt",    "inversesqrt", "sin",        "cos",     "tan",     "asin",       "acos",
	    "atan",  "radians", "degrees",     "normalize",  "reflect", "refract", "faceforward"};
	for (const char* n : NAMES)
		if (f == n) return true;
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

struct Reader {
	const std::map<std::string, int>& names;
	const std::map<std::string, int>& functions;
	const std::set<std::string>& arrays;
	const std::string& s;
	size_t at = 0;
	bool failed = false;

	void blanks() {
		while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) at++;
	}
	bool take(const char* token) {
		blanks();
		size_t n = strlen(token);
		if (s.compare(at, n, token) != 0) return false;
		// "<" is not "<=", "=" is never read here
		if (n == 1 && at + 1 < s.size() && s[at + 1] == '=' && strchr("<>!", token[0])) return false;
		at += n;
		return true;
	}
	std::string name() {
		blanks();
		size_t start = at;
		while (at < s.size() && is_name_char(s[at])) at++;
		return s.substr(start, at - start);
	}

	int expression() {
		int c = logical();
		if (take("?")) {
			int a = expression();
			if (!take(":")) failed = true;
			int b = expression();
			(void)c;
			return combine(a, b);
		}
		return c;
	}
	int logical() {
		int a = comparison();
		while (take("||") || take("&&")) {
			comparison();
			a = TRUTH;
		}
		return a;
	}
	int comparison() {
		int a = sum();
		for (const char* op : {"<=", ">=", "==", "!=", "<", ">"}) {
			if (take(op)) {
				sum();
				return TRUTH;
			}
		}
		return a;
	}
	int sum() {
		int a = product();
		while (true) {
			blanks();
			if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
				at++;
				a = combine(a, product());
			} else {
				return a;
			}
		}
	}
	int product() {
		int a = unary();
		while (true) {
			blanks();
			if (at < s.size() && (s[at] == '*' || s[at] == '/')) {
				bool times = s[at] == '*';
				at++;
				int b = unary();
				a = times ? multiply(a, b) : combine(a, b);
			} else {
				return a;
			}
		}
	}
	int unary() {
		blanks();
		if (at < s.size() && (s[at] == '-' || s[at] == '+')) {
			at++;
			return unary();
		}
		if (at < s.size() && s[at] == '!') {
			at++;
			unary();
			return TRUTH;
		}
		return postfix(primary());
	}
	int postfix(int w) {
		while (true) {
			blanks();
			if (at < s.size() && s[at] == '.') {
				at++;
				std::string sel = name();
				if (!is_selection(sel) || w <= 0 || w > 4) return UNKNOWN;
				w = int(sel.size());
			} else if (at < s.size() && s[at] == '[') {
				at++;
				expression();
				if (!take("]")) failed = true;
				w = w == 16 ? 4 : w == 9 ? 3 : (w >= 2 && w <= 4) ? 1 : UNKNOWN;
			} else {
				return w;
			}
		}
	}
	int primary() {
		blanks();
		if (at >= s.size()) {
			failed = true;
			return UNKNOWN;
		}
		char c = s[at];
		if (c == '(') {
			at++;
			int w = expression();
			if (!take(")")) failed = true;
			return w;
		}
		if (isdigit(static_cast<unsigned char>(c)) || c == '.') {
			while (at < s.size() && (is_name_char(s[at]) || s[at] == '.' ||
			                         ((s[at] == '-' || s[at] == '+') && (s[at - 1] == 'e' || s[at - 1] == 'E'))))
				at++;
			return 1;
		}
		std::string n = name();
		if (n.empty()) {
			failed = true;
			return UNKNOWN;
		}
		blanks();
		if (at < s.size() && s[at] == '(') {
			at++;
			std::vector<int> args;
			if (!take(")")) {
				do args.push_back(expression());
				while (take(","));
				if (!take(")")) failed = true;
			}
			return call(n, args);
		}
		auto found = names.find(n);
		if (found == names.end()) return UNKNOWN;
		if (arrays.count(n)) {
			// an array is read through an index, which gives its element
			if (!take("[")) return UNKNOWN;
			expression();
			if (!take("]")) failed = true;
		}
		return found->second;
	}
	int call(const std::string& f, const std::vector<int>& args) {
		int t = type_width(f);
		if (t) return t;
		if (f == "dot" || f == "length" || f == "distance") return 1;
		if (f == "cross") return 3;
		if (f.rfind("texture", 0) == 0 || f.rfind("shadow", 0) == 0) return 4;
		if (is_componentwise(f)) {
			if (args.empty()) return UNKNOWN;
			if (f == "reflect" || f == "refract" || f == "faceforward" || f == "normalize")
				return args[0] >= 1 && args[0] <= 4 ? args[0] : UNKNOWN;
			int w = 1;
			for (int a : args) w = combine(w, a);
			return w;
		}
		auto found = functions.find(f);
		return found == functions.end() ? UNKNOWN : found->second;
	}
};

} // namespace

void GlslWidths::declare(const char* line) {
	std::string l(line);
	size_t at = 0;
	auto word = [&]() {
		while (at < l.size() && (l[at] == ' ' || l[at] == '\t')) at++;
		size_t start = at;
		while (at < l.size() && is_name_char(l[at])) at++;
		return l.substr(start, at - start);
	};
	std::string first = word();
	for (const char* q : {"uniform", "attribute", "varying", "const", "in", "out", "highp", "mediump", "lowp"}) {
		if (first == q) first = word();
	}
	int w = type_width(first);
	if (!w) return;
	std::string n = word();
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
		if (comma == std::string::npos || (end != std::string::npos && end < comma)) break;
		at = comma + 1;
		std::string more = word();
		if (!more.empty()) names[more] = w;
	}
}

int GlslWidths::width_of(const std::string& expression) const {
	Reader r{names, functions, arrays, expression};
	int w = r.expression();
	r.blanks();
	if (r.failed || r.at != expression.size()) return UNKNOWN;
	return w;
}

std::string GlslWidths::fit(const char* statement) const {
	std::string s(statement);
	size_t eq = s.find('=');
	if (eq == std::string::npos || eq == 0 || eq + 1 >= s.size() || s[eq + 1] == '=' || strchr("<>!+-*/", s[eq - 1]))
		return s;
	std::string left = s.substr(0, eq);
	while (!left.empty() && left.back() == ' ') left.pop_back();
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
		to = width_of(target);
	}
	std::string value = s.substr(eq + 1);
	int from = width_of(value);
	if (to < 1 || to > 4 || from < 1 || from > 4 || to == from) return s;
	size_t v = value.find_first_not_of(' ');
	std::string bare = value.substr(v);
	if (from == 1) return left + " = vec" + std::to_string(to) + "( " + bare + " )";
	if (from > to) return left + " = ( " + bare + " )." + std::string("xyzw").substr(0, size_t(to));
	return s;
}
