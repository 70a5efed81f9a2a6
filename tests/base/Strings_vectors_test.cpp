/*
 * Checks that comma-separated text becomes a vector of four floats or a matrix of sixteen. Both
 * readers fill a global, temp_vector or temp_mat, and return a reference to it, so a result lasts
 * until the next call. Fields are stored in order, missing ones become 0, and an over-long field
 * stops the reading.
 */
#include "base/Matrix.h"
#include "base/Strings.h"
#include "base/Vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(StringsVectors, CommaSeparatedVector) {
	struct Case {
		const char* text;
		float v[4];
	};
	const Case cases[] = {
	    {"1,2", {1, 2, 0, 0}},          {"1,,3,4,5", {1, 0, 3, 4}}, {"", {0, 0, 0, 0}},
	    {"x,2.5,-1", {0, 2.5f, -1, 0}}, {"1,", {1, 0, 0, 0}},
	};
	for (const Case& c : cases) {
		// Nines in the components make a value left over from an earlier call show up.
		temp_vector.Init(9, 9, 9, 9);
		CVector4& v = str_get_vector(c.text);
		EXPECT_EQ(&v, &temp_vector);
		EXPECT_FLOAT_EQ(v.x, c.v[0]) << c.text;
		EXPECT_FLOAT_EQ(v.y, c.v[1]) << c.text;
		EXPECT_FLOAT_EQ(v.z, c.v[2]) << c.text;
		EXPECT_FLOAT_EQ(v.w, c.v[3]) << c.text;
	}
	// a field over the token limit ends the reading
	std::string longField = "1," + std::string(300, '2') + ",3";
	CVector4& v = str_get_vector(longField.c_str());
	EXPECT_FLOAT_EQ(v.x, 1);
	// The "3" after the long field must not move up into y or z.
	EXPECT_FLOAT_EQ(v.y, 0);
	EXPECT_FLOAT_EQ(v.z, 0);
	// the text may be the scratch buffer the fields are cut into
	std::strcpy(str_TemporaryString, "4,5,6");
	str_get_vector(str_TemporaryString);
	EXPECT_FLOAT_EQ(temp_vector.y, 5);
	EXPECT_FLOAT_EQ(temp_vector.z, 6);
	// 10 KB in one field: refused, nothing overrun
	str_get_vector(std::string(10240, '7').c_str());
	EXPECT_FLOAT_EQ(temp_vector.x, 0);
}

TEST(StringsVectors, CommaSeparatedMatrixRowByRow) {
	std::string seventeen;
	for (int i = 1; i <= 17; i++) seventeen += std::to_string(i) + (i < 17 ? "," : "");
	CMatrix& m = str_get_matrix(seventeen.c_str());
	EXPECT_EQ(&m, &temp_mat);
	for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(m.m[i], (float)(i + 1)) << i;
	EXPECT_FLOAT_EQ(m.row(1).x, 5); // storage order is row by row

	str_get_matrix("1,0,0,0,0,1");
	const float six[16] = {1, 0, 0, 0, 0, 1};
	for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(temp_mat.m[i], six[i]) << i;

	std::string big(10240, '3');
	// The matrix still holds ones from the text before, so the zeros show that it was cleared.
	str_get_matrix((big + "," + big).c_str());
	for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(temp_mat.m[i], 0) << i;
}

} // namespace
