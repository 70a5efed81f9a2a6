// Widths of GLSL values on assignment. The language spreads a one-component value over a wider
// destination and keeps the first components of a wider value, as the assembly dialects do on a
// write mask; GLSL converts neither. The writer of the GLSL texts states both conversions.
// Threads: one instance per text being written.
#pragma once

#include <map>
#include <set>
#include <string>

class GlslWidths {
public:
	// Learns the names a line declares: uniforms, attributes, varyings, constants, locals and the
	// return widths of functions.
	void declare(const char* line);
	// The statement (without its ";") with its value fitted to its destination, or the statement as
	// it stands when both widths already agree or either is not known.
	std::string fit(const char* statement) const;
	// The width of an expression: 1 to 4 for numbers and vectors, 9 and 16 for matrices, -1 for a
	// truth value, 0 when not known.
	int width_of(const std::string& expression) const;

private:
	std::map<std::string, int> names;     // variables and constants, arrays by their element
	std::map<std::string, int> functions; // user functions by their return width
	std::set<std::string> arrays;
};
