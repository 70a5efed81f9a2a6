// Helpers of the front-end tests: texts handed out by the front end, and a program made for a target.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ProgramTestUtil.h"
#include "shader/EffectReader.h"

// Takes ownership of a new[] text of the front end; "(null)" for none.
inline std::string Own(char* text) {
	std::string s = text ? text : "(null)";
	delete[] text;
	return s;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos) end = text.size();
		lines.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return lines;
}
