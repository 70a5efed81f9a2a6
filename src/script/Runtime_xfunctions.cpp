// X-functions: the script language's memory and text functions on char* variables. Every size and
// every output is checked against the capacity of the buffer it lands in, a format's conversions are
// checked one by one before printf sees them, and only buffers the script allocated are freed.
// A refused call returns 0 and writes nothing.
//
// Globals: the fault record (through the evaluators). Any thread: nothing here is shared.
#include "script/OpNode.h"
#include "script/Program.h"
#include "script/ScriptRuntime.h"
#include "script/Tree.h"
#include "script/XFunctions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t ARGUMENT_TEXT = 1024; // an argument text is shorter than this
constexpr size_t ARGUMENT = 128;       // one argument is shorter than this
constexpr size_t WORK = 256;           // literals, inserted texts and scanned words are shorter than this
constexpr int MAX_ARGUMENTS = 16;
constexpr int MAX_ALLOC = 16 << 20;

struct Args {
	std::vector<std::string> items;
	bool ok = true;
	const std::string& operator[](size_t k) const {
		static const std::string empty;
		return k < items.size() ? items[k] : empty;
	}
};

// The arguments between the opening bracket and the bracket that closes it.
Args Split(const char* text) {
	Args a;
	if (!text || !text[0]) return a;
	const size_t n = std::strlen(text);
	if (n >= ARGUMENT_TEXT) {
		a.ok = false;
		return a;
	}
	int depth = 0, end = -1;
	bool quoted = false;
	for (size_t i = 0; i < n; i++) {
		const char c = text[i];
		if (c == 'T' && !quoted) {
			i++;
			continue;
		}
		if (c == '"') quoted = !quoted;
		if (c == '(') depth++;
		if (c == ')' && --depth == 0 && !quoted) {
			end = (int)i;
			break;
		}
	}
	if (end < 0) {
		a.ok = false;
		return a;
	}
	std::string current;
	depth = 0;
	quoted = false;
	for (int i = 1; i < end; i++) {
		const char c = text[i];
		if (c == '\\' && i + 1 < end && text[i + 1] == '"') {
			current += c;
			current += text[++i];
			continue;
		}
		if ((c == '~' || (c == 'T' && !quoted)) && i + 1 < end) {
			current += c;
			current += text[++i];
			continue;
		}
		if (c == '"') quoted = !quoted;
		if (!quoted && c == '(') depth++;
		if (!quoted && c == ')') depth--;
		if (!quoted && depth == 0 && c == ',') {
			a.items.push_back(current);
			current.clear();
			continue;
		}
		current += c;
	}
	a.items.push_back(current);
	if ((int)a.items.size() > MAX_ARGUMENTS) a.ok = false;
	for (const std::string& s : a.items)
		if (s.size() >= ARGUMENT) a.ok = false;
	return a;
}

Variable* VariableOf(Fonction* f, const std::string& a) {
	if (a.size() < 2) return nullptr;
	const int k = (unsigned char)a[1] - 128;
	if (k < 0) return nullptr;
	switch (a[0]) {
		case 'V':
			return f->locals && k < f->localCount ? &f->locals[k] : nullptr;
		case 'P':
			return k < f->paramCount && k < SCRIPT_MAX_PARAMETERS ? &f->params[k] : nullptr;
		case 'G':
			return f->globals && k < f->globalCount && k < SCRIPT_MAX_VARIABLES ? &f->globals[k] : nullptr;
		default:
			return nullptr;
	}
}

// A destination: a char* variable with a buffer of known capacity; null otherwise.
Variable* Destination(Fonction* f, const std::string& a) {
	Variable* v = VariableOf(f, a);
	return v && v->varType == VAR_STRING && v->charData && v->charCapacity > 0 ? v : nullptr;
}

// The bytes of a text argument that may be read: a variable's buffer up to its capacity, or the
// literal's characters from the second to the last but one. False for a literal too long.
bool Text(Fonction* f, const std::string& a, std::string* out) {
	const Variable* v = VariableOf(f, a);
	if (v && v->varType == VAR_STRING && v->charData) {
		*out = std::string(v->charData, ScriptTextLength(*v));
		return true;
	}
	if (v) {
		out->clear(); // a variable without a buffer reads as an empty text
		return true;
	}
	*out = a.size() >= 2 ? a.substr(1, a.size() - 2) : std::string();
	return out->size() < WORK;
}

int32_t Int(Fonction* f, const std::string& a) {
	return f->IntRecursEvalueSymbolicExpression(a.c_str(), 0, (int)a.size());
}
float Float(Fonction* f, const std::string& a) {
	return f->FloatRecursEvalueSymbolicExpression(a.c_str(), 0, (int)a.size());
}

// writes text with its zero into the destination when it fits; false otherwise
bool Put(Variable* d, const std::string& text) {
	if (!d || text.size() + 1 > (size_t)d->charCapacity) return false;
	std::memcpy(d->charData, text.c_str(), text.size() + 1);
	return true;
}

// the text between open and close (the first pair); empty without one
std::string Between(const std::string& q, char open, char close, bool nested) {
	const size_t a = q.find(open);
	if (a == std::string::npos) return std::string();
	int depth = 0;
	for (size_t i = a; i < q.size(); i++) {
		if (i > a && q[i] == close && (!nested || depth == 1)) return q.substr(a + 1, i - a - 1);
		if (nested && q[i] == open) depth++;
		if (nested && q[i] == close) depth--;
	}
	return std::string();
}

bool HeldElsewhere(Fonction* f, const Variable* v) {
	auto same = [&](const Variable& o) { return &o != v && o.charData == v->charData; };
	for (int k = 0; f->locals && k < f->localCount; k++)
		if (same(f->locals[k])) return true;
	for (int k = 0; f->globals && k < f->globalCount && k < SCRIPT_MAX_VARIABLES; k++)
		if (same(f->globals[k])) return true;
	for (int k = 0; k < f->paramCount && k < SCRIPT_MAX_PARAMETERS; k++)
		if (same(f->params[k])) return true;
	return false;
}

// One checked float conversion: '%', flags from "-+ #0", a width of at most 64, an optional
// precision of at most 32, then 'f'. Anything else is refused.
bool CheckedConversion(const std::string& c) {
	size_t i = 1;
	while (i < c.size() && std::strchr("-+ #0", c[i])) i++;
	int width = 0, digits = 0;
	while (i < c.size() && c[i] >= '0' && c[i] <= '9' && digits < 3) width = width * 10 + (c[i++] - '0'), digits++;
	if (width > 64) return false;
	if (i < c.size() && c[i] == '.') {
		i++;
		int precision = 0;
		digits = 0;
		while (i < c.size() && c[i] >= '0' && c[i] <= '9' && digits < 3)
			precision = precision * 10 + (c[i++] - '0'), digits++;
		if (precision > 32) return false;
	}
	return i + 1 == c.size() && c[i] == 'f';
}

int Format(Fonction* f, const Args& a) {
	Variable* d = Destination(f, a[0]);
	std::string format;
	if (!d || !Text(f, a[1], &format)) return 0;
	std::string out;
	size_t next = 2;
	for (size_t i = 0; i < format.size(); i++) {
		const char c = format[i];
		if (c == '%' && i + 1 < format.size()) {
			const char x = format[i + 1];
			if (x == 'c') {
				const int32_t v = Int(f, a[next++]);
				if ((v & 0xFF) != 0) out += (char)(v & 0xFF);
				i++;
				continue;
			}
			if (x == 'd' || x == 'l') {
				out += std::to_string(Int(f, a[next++]));
				i++;
				continue;
			}
			if (x == 's') {
				std::string t;
				if (!Text(f, a[next++], &t) || t.size() >= WORK) return 0;
				out += t;
				i++;
				continue;
			}
			const size_t fpos = format.find('f', i + 1);
			if (fpos == std::string::npos) return 0;
			const std::string conversion = format.substr(i, fpos - i + 1);
			if (!CheckedConversion(conversion)) return 0;
			char buffer[160];
			std::snprintf(buffer, sizeof buffer, conversion.c_str(), (double)Float(f, a[next++]));
			out += buffer;
			i = fpos;
			continue;
		}
		if (c == '\\' && i + 1 < format.size()) {
			const char x = format[i + 1];
			if (x == '\t') {
				out += '\t';
				i++;
				continue;
			}
			if (x == '\n') {
				out += "\r\n";
				i++;
				continue;
			}
			if (x == '"' || x == '\'') {
				out += x;
				i++;
				continue;
			}
		}
		out += c;
		if (out.size() >= (size_t)d->charCapacity) return 0;
	}
	Put(d, out);
	return 0;
}

// a scanned value into the variable the argument names (the text stores check every index)
void StoreScanned(Fonction* f, const std::string& a, bool isFloat, int32_t i, float v) {
	if (a.empty()) return;
	if (isFloat)
		f->AffectationFloat(a.c_str(), v);
	else
		f->AffectationInt(a.c_str(), i);
}

int Scan(Fonction* f, const Args& a) {
	const Variable* s = VariableOf(f, a[0]);
	std::string format;
	if (!s || !s->charData || !Text(f, a[1], &format)) return 0;
	const std::string source(s->charData, ScriptTextLength(*s));
	size_t at = 0, next = 2;
	auto floatAfter = [&](size_t i) {
		if (i >= format.size() || format[i] != 'f') return false;
		size_t e = at;
		while (e < source.size() && ((source[e] >= '0' && source[e] <= '9') || source[e] == '.')) e++;
		if (e > at) StoreScanned(f, a[next], true, 0, std::strtof(source.substr(at, e - at).c_str(), nullptr));
		next++;
		at = e;
		return true;
	};
	for (size_t i = 0; i < format.size();) {
		if (at > source.size()) at = source.size(); // literal format characters may step past the end
		if (format[i] != '%' || i + 1 >= format.size()) {
			at++;
			i++;
			continue;
		}
		const char x = format[i + 1];
		if (x == 'c' || x == 'd' || x == 'l' || x == 's') {
			if (x == 'c') {
				StoreScanned(f, a[next++], false, at < source.size() ? (unsigned char)source[at] : 0, 0.0f);
				at++;
			} else if (x == 'd' || x == 'l') {
				size_t e = at;
				uint32_t v = 0;
				while (e < source.size() && source[e] >= '0' && source[e] <= '9')
					v = v * 10u + (uint32_t)(source[e++] - '0');
				if (e > at) StoreScanned(f, a[next], false, (int32_t)v, 0.0f); // no digit: nothing stored
				next++;
				at = e;
			} else {
				size_t e = at;
				while (e < source.size() && source[e] != '\t' && source[e] != '\n' && source[e] != ' ') e++;
				const std::string word = source.substr(at, e - at);
				at = e;
				Variable* d = VariableOf(f, a[next++]);
				if (word.size() < WORK && d && d->varType == VAR_STRING && d->charData && d->charCapacity > 0) {
					const size_t n =
					    word.size() < (size_t)d->charCapacity - 1 ? word.size() : (size_t)d->charCapacity - 1;
					std::memcpy(d->charData, word.data(), n);
					d->charData[n] = 0;
				}
			}
			i += 2;
			if (floatAfter(i)) i++;
			continue;
		}
		i++;
		floatAfter(i);
		if (i < format.size() && format[i] == 'f') i++;
	}
	return 0;
}

} // namespace

int32_t Fonction::DoXFunction(int number, const char* text) {
	if (number < 0 || number > 16) return 0;
	const Args a = Split(text);
	if (!a.ok) return 0;
	std::string q, s2;
	switch (number) {
		case 0: { // memset
			Variable* d = Destination(this, a[0]);
			if (!d) return 0;
			const int32_t value = Int(this, a[1]);
			const int32_t count = Int(this, a[2]);
			if (count < 0 || count > d->charCapacity) return 0;
			std::memset(d->charData, value & 0xFF, (size_t)count);
			return 0;
		}
		case 1: { // memcpy
			Variable* d = Destination(this, a[0]);
			if (!d) return 0;
			const Variable* sv = VariableOf(this, a[1]);
			const char* from = nullptr;
			size_t available = 0;
			if (sv && sv->varType == VAR_STRING && sv->charData) {
				from = sv->charData;
				available = ScriptTextRoom(*sv);
			} else if (!sv) {
				if (!Text(this, a[1], &q)) return 0;
				from = q.c_str();
				available = q.size() + 1;
			}
			const int32_t count = Int(this, a[2]);
			if (!from || count < 0 || count > d->charCapacity || (size_t)count > available) return 0;
			std::memmove(d->charData, from, (size_t)count);
			return 0;
		}
		case 2: { // free: only a buffer the script allocated, once
			Variable* v = VariableOf(this, a[0]);
			if (!v || v->varType != VAR_STRING || !v->charData) return 0;
			if (v->charOwned != SCRIPT_CHAR_ALLOCATED || HeldElsewhere(this, v)) return 0;
			std::free(v->charData);
			v->charData = nullptr;
			v->charCapacity = 0;
			v->charOwned = 0;
			return 0;
		}
		case 3: { // alloc
			Variable* v = VariableOf(this, a[0]);
			if (!v || v->varType != VAR_STRING) return 0;
			const int32_t size = Int(this, a[1]);
			if (size <= 0 || size > MAX_ALLOC) return 0;
			char* buffer = static_cast<char*>(std::calloc((size_t)size, 1));
			if (!buffer) return 0;
			// the buffer it replaces goes when the variable owns it and nothing else holds it
			if (v->charOwned && v->charData && !HeldElsewhere(this, v)) std::free(v->charData);
			v->charData = buffer;
			v->charCapacity = size;
			v->charOwned = SCRIPT_CHAR_ALLOCATED;
			return 0;
		}
		case 4: // strcmp
			if (!Text(this, a[0], &q) || !Text(this, a[1], &s2)) return 0;
			return q == s2 ? 0 : 1;
		case 5: { // strcpy
			Variable* d = Destination(this, a[0]);
			if (!d || !Text(this, a[1], &q)) return 0;
			Put(d, q);
			return 0;
		}
		case 6: // strmatch
			if (!Text(this, a[0], &q) || !Text(this, a[1], &s2)) return 0;
			if (q.empty()) return 0;
			return s2.empty() || q.find(s2) != std::string::npos ? 1 : 0;
		case 7:
			return Format(this, a);
		case 8: // strlen
			if (!Text(this, a[0], &q)) return 0;
			return (int32_t)q.size();
		case 9: { // strncpy of two texts
			Variable* d = Destination(this, a[0]);
			if (!d || !Text(this, a[1], &q) || !Text(this, a[3], &s2)) return 0;
			const int32_t r = Int(this, a[2]), t = Int(this, a[4]);
			if (r < 0 || t < 0) return 0;
			const std::string out = q.substr(0, (size_t)r < q.size() ? (size_t)r : q.size()) +
			                        s2.substr(0, (size_t)t < s2.size() ? (size_t)t : s2.size());
			Put(d, out);
			return 0;
		}
		case 10: { // strconcat: m bytes of q
			Variable* d = Destination(this, a[0]);
			if (!d || !Text(this, a[1], &q)) return 0;
			const int32_t r = Int(this, a[2]);
			if (r < 0) return 0;
			Put(d, q.substr(0, (size_t)r < q.size() ? (size_t)r : q.size()));
			return 0;
		}
		case 11: { // strchar
			if (!Text(this, a[0], &q)) return -1;
			const size_t p = q.find((char)(Int(this, a[1]) & 0xFF));
			return p == std::string::npos ? -1 : (int32_t)p;
		}
		case 12:
		case 13:
		case 14:
		case 15: {
			Variable* d = Destination(this, a[0]);
			if (!d || !Text(this, a[1], &q)) return 0;
			static const char opens[] = "(\"'[", closes[] = ")\"']";
			Put(d, Between(q, opens[number - 12], closes[number - 12], number == 12));
			return 0;
		}
		case 16:
			return Scan(this, a);
		default:
			return 0;
	}
}
