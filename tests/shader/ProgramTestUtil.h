// Helpers of the shader tests: the program object on the heap and its line lists as strings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shader/CodeList.h"
#include "shader/VertexProgram.h"

inline std::unique_ptr<CVertexProgram> NewProgram() {
	auto program = std::make_unique<CVertexProgram>();
	program->reset(-1);
	return program;
}

inline std::vector<std::string> Lines(const CList<Code>& list) {
	std::vector<std::string> lines;
	for (CElement<Code>* node = list_first(list); node; node = list_next(node)) lines.push_back(list_value(node)->text);
	return lines;
}

inline void Fill(CVertexProgram& program, CList<Code>& list, const std::vector<std::string>& lines) {
	for (const std::string& text : lines) program.AddInst2(&list, text.c_str());
}

// Takes ownership of a text the program handed out.
inline std::string Take(char* text) {
	std::string s = text ? text : "(null)";
	free(text);
	return s;
}
