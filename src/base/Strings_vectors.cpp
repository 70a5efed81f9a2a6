// The str_ readers of comma-separated vectors and matrices, apart so that only this file needs the
// math types. Globals: defines temp_vector and temp_mat, writes str_TemporaryString (through
// str_parse_char). Threads: main thread only.
#include "base/Matrix.h"
#include "base/Strings.h"
#include "base/Vector.h"

#include <cstdio>
#include <string>

CVector4 temp_vector;
CMatrix temp_mat;

// Fields up to the next ',' are read with "%f"; an empty or unreadable one leaves its 0, and the
// end of the text, the last component or a field over the token limit ends the reading.
static void ReadFields(const char* text, float* dst, int count) {
	for (int i = 0; i < count; i++) dst[i] = 0.0f;
	// a private copy: the fields are cut into str_TemporaryString, which the text may be
	std::string copy(text);
	int pos = 0;
	for (int i = 0; i < count; i++) {
		char* field = str_parse_char(copy.c_str(), &pos, ',');
		if (!field) break;
		std::sscanf(field, "%f", &dst[i]);
	}
}

CVector4& str_get_vector(const char* text) {
	float v[4];
	ReadFields(text, v, 4);
	temp_vector.Init(v[0], v[1], v[2], v[3]);
	return temp_vector;
}

CMatrix& str_get_matrix(const char* text) {
	ReadFields(text, temp_mat.m, 16);
	return temp_mat;
}
