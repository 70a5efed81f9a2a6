// Drawing a translated pass in the test context: a full-viewport quad into a small float render
// target, read back as floats. Main thread of the test process only.
#pragma once

#include <map>
#include <string>
#include <vector>

struct GlQuad {
	float position[4][4];
	float colour[4][4];
	float texcoord[4][2];
};

struct GlDrawInput {
	const char* vertex = nullptr;
	const char* fragment = nullptr;
	std::map<std::string, std::vector<float>> vectors; // uniform vec4 values by name
	GlQuad quad{};
	// RGBA8 texture bound to unit 0 under this sampler name (none when empty)
	std::string sampler;
	int textureSize = 0;
	std::vector<unsigned char> texels;
};

// Renders the quad into a width x height RGBA32F target and returns its pixels (RGBA floats,
// bottom row first); empty with *error set when a step fails.
std::vector<float> GlDraw(const GlDrawInput& input, int width, int height, std::string* error);

// The quad that covers the viewport with the given vertex colour and texture coordinates 0..1.
GlQuad FullQuad(float r, float g, float b, float a);
