// Widths of high-level values. The language works as the assembly dialects do: every operation is
// component-wise at the width of its destination, a narrower selection repeats its last component
// (".yz" read as ".yzz"), a one-component value spreads, and a wider value keeps its first
// components. GLSL converts none of these implicitly and HLSL only some, so the writer of the
// texts states each one: it reads every statement back, works out the width of each value, and
// writes the conversions in. It also writes the forms the targets lack: a comparison of vectors
// that chooses per component, a selection of a one-component value (GLSL), and the
// one-component normalize, reflect and refract (HLSL).
// Threads: one instance per text being written.
#pragma once

#include <map>
#include <set>
#include <string>

class GlslWidths {
public:
	explicit GlslWidths(bool hlsl = false); // GLSL knows its built-in variables from the start
	// Learns the names a line declares: uniforms, attributes, varyings, constants, locals and the
	// return widths of functions.
	void declare(const char* line);
	// The statement (without its ";") with its values fitted to their destination, or the
	// statement as it stands when it is no assignment or a width is not known.
	std::string fit(const char* statement) const;
	// The width of an expression: 1 to 4 for numbers and vectors, 9 and 16 for matrices, -1 for a
	// truth value, 0 when not known.
	int width_of(const std::string& expression) const;
	// The expression rewritten for a destination of `want` components (0: none known), or the
	// expression as it stands when it cannot be read.
	std::string rewrite(const std::string& expression, int want, int* width = nullptr) const;

private:
	bool hlsl;
	std::map<std::string, int> names;     // variables and constants, arrays by their element
	std::map<std::string, int> functions; // user functions by their return width
	std::set<std::string> arrays;
};
