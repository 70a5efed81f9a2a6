// One node of an expression, condition or destination tree, shared by the front end, the back end
// and the run time. A node owns its text and its four subtrees.
#pragma once

#include <cstdint>

struct OpNode {
	char* nodeText = nullptr;         // owned (malloc): call arguments, a maths letter, a hash read
	uint8_t nodeKind = 255;           // 255 while unset
	OpNode* operandA = nullptr;       // first operand; the term of a subtraction chain link
	OpNode* operandB = nullptr;       // second operand; the last term of a subtraction chain
	OpNode* subscript = nullptr;      // index tree, argument list, maths argument, next chain link
	OpNode* fieldSubscript = nullptr; // index tree of an indexed structure field
	int32_t fieldRef = 0;             // structure field number
	int32_t varIndex = 0;             // table position, function number, or an int constant
	float floatConstant = 0.0f;
	int32_t* intAddress = nullptr; // when set, the node's value is read here
	float* floatAddress = nullptr;
	float (*builtinFunction)(float) = nullptr;
};

// Frees a node with its text and all its subtrees; null does nothing. Deep trees are freed without
// deep recursion.
void FreeOpNode(OpNode* node);
