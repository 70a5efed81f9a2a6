// Trees of structure values (vector, matrix, pixel and structures read from the text), their
// assignment nodes, condition trees, the coded form of method calls, and the string-variable tests.
//
// Globals: oo_method_str_tmp (GetOOMethod's result), pos_temp_sc_generic (reset for the run time's
// generic evaluation), the string pool and the debug log. Thread that compiles only.
#include "script/DebugLog.h"
#include "script/Program.h"
#include "script/ScGeneric.h"
#include "script/ScriptLocal.h"
#include "script/ScriptStrings.h"
#include "script/Tree.h"

#include <cstdio>
#include <cstring>
#include <string>

// Turns coded expression text into trees of OpNode for values wider than one scalar, by splitting
// a range at its weakest top-level operator and recursing on both sides. A range that holds a
// single operand becomes a leaf, and purely scalar parts are handed to PlainTree and wrapped. The
// kind of the finished value then picks the assignment node for the target. Conditions are split
// in the same way, first at their joins and then at a comparison letter. A failed parse frees its
// partial tree and returns null, so a caller owns a tree just when it gets one.
const char* const matrix_methods[20] = {"Id",
                                        "Rotation",
                                        "Translation",
                                        "Scaling",
                                        "DirectionX",
                                        "DirectionY",
                                        "DirectionZ",
                                        "RotationDegrees",
                                        "Transform",
                                        "TransformDegrees",
                                        "TransformDirectionX",
                                        "TransformDirectionY",
                                        "TransformDirectionZ",
                                        "MulRotation",
                                        "MulRotationDegrees",
                                        "MulTranslation",
                                        "MulScaling",
                                        "Reflection",
                                        "Projection",
                                        nullptr};
// This table has no closing null, unlike its two neighbours, so MethodNumber depends on being
// given the exact count of 2. In the three tables a name's position is its method number, which
// GetOOMethod writes into the coded text; reordering names changes the codes.
const char* const vector_methods[2] = {"Zero", "Init"};
const char* const hash_methods[6] = {"Load", "Peek", "Poke", "Set", "Blt", nullptr};

// One buffer shared by successive GetOOMethod calls: the next call that gets as far as formatting
// overwrites the earlier result, so a caller that needs it longer has to copy it.
char oo_method_str_tmp[512];
thread_local int pos_temp_sc_generic = 0;

namespace {

const char* const MSG_UNKNOWN = "unknown operand or variable not defined...";

// Gives error paths a single expression that releases the partial node, logs the text and yields
// the null to return. Callers that have built nothing yet pass null as the node.
OpNode* Unknown(OpNode* node, const char* text) {
	FreeOpNode(node);
	AddDebug(MSG_UNKNOWN, text);
	return nullptr;
}

// Null covers both a variable without a structure and an index outside the definition table, so
// callers test the result instead of checking structIndex. The count is read through a pointer on
// each call, so definitions added later are seen.
const UDStructure* StructureOf(const Fonction* f, const Variable* v) {
	if (!v || v->structIndex < 0 || !f->structDefs || !f->structCount || v->structIndex >= *f->structCount)
		return nullptr;
	return &f->structDefs[v->structIndex];
}

} // namespace

// Parses a scalar range and optimises it from depth 0. That second step also writes to the
// Fonction: a range whose root is an array read sets nativeState, and a call sets treeHasCall,
// even when the range is just an index inside a larger expression.
OpNode* PlainTree(Fonction* f, const char* text, int start, int length) {
	OpNode* tree = f->NodeRecursEvalueSymbolicExpression(text, start, length);
	if (tree) f->OptimiseNodeRecursEvalueSymbolicExpression(0, tree);
	return tree;
}

// [SECTION] Generic trees

namespace {

// Wraps a scalar tree in a node of kind 10, held in operandB, so that it can stand as an operand
// among structure values.
OpNode* Scalar(Fonction* f, const char* text, int start, int length) {
	OpNode* tree = PlainTree(f, text, start, length);
	if (!tree) return nullptr;
	OpNode* node = new OpNode();
	node->nodeKind = 10;
	node->operandB = tree;
	return node;
}

// One operand: a variable reference, a host variable or class, or a scalar. inBrackets: the range
// has operators inside its index group, and only variables are taken.
OpNode* GenericOperand(Fonction* f, const char* text, int start, int end, bool inBrackets) {
	const int length = end - start;
	const char first = text[start];
	if (!inBrackets) {
		if (first == 'T' || first == 'C') {
			if (length < 2) return Unknown(nullptr, text);
			OpNode* node = new OpNode();
			node->nodeKind = first == 'T' ? 8 : 9;
			// The byte after the letter carries the index with a different bias for each letter: T
			// followed by byte 5 gives index 4, and C followed by byte 130 gives index 2.
			node->varIndex = first == 'T' ? (unsigned char)text[start + 1] - 1 : (unsigned char)text[start + 1] - 128;
			return node;
		}
		// Functions, maths routines and numbers go to the scalar parser whole. Inside brackets
		// this test is skipped, because there the caller has already sorted scalars from
		// variables.
		if (first == 'F' || std::strchr("QRSUWYZqrswz", first) || numberscan(text, start, length))
			return Scalar(f, text, start, length);
	}
	if (!std::strchr("GPV", first)) return Unknown(nullptr, text);
	CodedRef r;
	if (!ParseCodedRef(text, start, end, &r)) return Unknown(nullptr, text);
	const Variable* v = RefVariableOf(f, r);
	if (!v) return Unknown(nullptr, text);
	OpNode* node = new OpNode();
	node->varIndex = r.position;
	// Both ends of the index group go into the range, hence the + 1: a group opening at 2 and
	// closing at 5 is parsed as 4 bytes. A failed index rejects the whole operand, since a node
	// without its subscript would read as an unindexed variable.
	if (r.indexOpen >= 0 && !(node->subscript = PlainTree(f, text, r.indexOpen, r.indexClose - r.indexOpen + 1))) {
		FreeOpNode(node);
		return nullptr;
	}
	if (r.field >= 0) node->fieldRef = r.field;
	// The field index has a start but no recorded close; it runs to the end of the operand.
	if (r.fieldIndexStart >= 0 &&
	    !(node->fieldSubscript = PlainTree(f, text, r.fieldIndexStart, end - r.fieldIndexStart))) {
		FreeOpNode(node);
		return nullptr;
	}
	// Kinds are laid out in groups of three, ordered local, global, parameter, so a base plus this
	// column gives the kind. A global float is 14 + 1 = 15, and a parameter int array is 17 + 2 =
	// 19.
	const int column = first == 'V' ? 0 : first == 'G' ? 1 : 2;
	switch (v->varType) {
		case VAR_INT:
			node->nodeKind = (uint8_t)(11 + column);
			break;
		case VAR_FLOAT:
			node->nodeKind = (uint8_t)(14 + column);
			break;
		case VAR_INT_ARRAY:
			node->nodeKind = (uint8_t)(17 + column);
			break;
		case VAR_FLOAT_ARRAY:
			node->nodeKind = (uint8_t)(20 + column);
			break;
		case VAR_STRUCT:
			// The field index is tested first because an operand may carry both indexes, as in
			// s[i].a[j]; such a node takes the 26 group and keeps its subscript as well.
			if (node->fieldSubscript) {
				node->nodeKind = (uint8_t)(26 + column);
			} else if (node->subscript) {
				node->nodeKind = (uint8_t)(29 + column);
			} else if (column == 2) {
				node->nodeKind = 25;
			} else {
				// Rows are structures 0 to 2, columns local and global: a global of structure 1
				// gives 35. Parameters were taken by the branch above, so column is 0 or 1 here.
				// Structures from 3 upward share 23 and 24.
				static const uint8_t byStructure[3][2] = {{32, 33}, {34, 35}, {37, 38}};
				node->nodeKind = v->structIndex >= 0 && v->structIndex <= 2 ? byStructure[v->structIndex][column]
				                                                            : (uint8_t)(23 + column);
			}
			break;
		default:
			// a local of another kind inside an operator expression stays unknown
			if (!(inBrackets && column == 0)) node->nodeKind = (uint8_t)(5 + column);
			break;
	}
	return node;
}

} // namespace

// Sums are tried before products, which makes products bind tighter, and a leading minus comes
// after both. What is left has no operator at the top level: it is a variable with operators
// inside an index, or a scalar.
OpNode* Fonction::NodeGenericRecursEvalueSymbolicExpression(const char* text, int start, int length) {
	const int size = (int)std::strlen(text);
	if (start < 0 || length <= 0 || start >= size) return Unknown(nullptr, text);
	if (start + length > size) length = size - start;
	// The call may narrow start and length by dropping enclosing parentheses, so end is computed
	// after it and an empty range is tested for again.
	const int mask = TraitementParenthesesOperations(text, &start, &length);
	const int end = start + length;
	if (length <= 0) return Unknown(nullptr, text);
	if (mask < 2) return GenericOperand(this, text, start, end, false);

	auto sub = [&](int s, int e) { return NodeGenericRecursEvalueSymbolicExpression(text, s, e - s); };
	OpNode* node = new OpNode();
	const int op = FindTopOperator(text, start, end, "+-", true);
	if (op >= 0) {
		node->nodeKind = text[op] == '+' ? 1 : 2;
		if (!(node->operandA = sub(start, op))) {
			FreeOpNode(node);
			return nullptr;
		}
		// Everything right of a plus can form one subtree, since a + (b - c) equals a + b - c. A
		// minus cannot be grouped that way, so it builds the chain below.
		if (node->nodeKind == 1) {
			if (!(node->operandB = sub(op + 1, end))) {
				FreeOpNode(node);
				return nullptr;
			}
			return node;
		}
		// A run of subtractions hangs as links on subscript, and a link's kind names the operator
		// that follows its own operandA. For a - b - c + d, node is 2 with a, its link is 2 with
		// b, and the next link is 1 with c in operandA and d in operandB. A chain that ends
		// without a plus keeps its last term in operandB of the last link.
		OpNode* cur = node;
		int from = op + 1;
		for (;;) {
			// the byte before from is the operator just taken
			const int next = FindTopOperator(text, from, end, "+-", true);
			if (next < 0) {
				if (!(cur->operandB = sub(from, end))) {
					FreeOpNode(node);
					return nullptr;
				}
				return node;
			}
			OpNode* link = new OpNode();
			link->nodeKind = 2;
			// The link is attached before its operand is parsed because the failure paths free
			// node alone, and the link has to be reachable from there.
			cur->subscript = link;
			cur = link;
			if (!(link->operandA = sub(from, next))) {
				FreeOpNode(node);
				return nullptr;
			}
			if (text[next] == '+') {
				link->nodeKind = 1;
				if (!(link->operandB = sub(next + 1, end))) {
					FreeOpNode(node);
					return nullptr;
				}
				return node;
			}
			from = next + 1;
		}
	}
	const int mul = FindTopOperator(text, start, end, "*/^|", true);
	if (mul >= 0) {
		const char c = text[mul];
		node->nodeKind = c == '*' ? 0 : c == '/' ? 36 : c == '^' ? 4 : 3;
		node->operandA = sub(start, mul);
		// The right side is parsed only if the left succeeded, which avoids a second error message
		// for the same text.
		node->operandB = node->operandA ? sub(mul + 1, end) : nullptr;
		if (!node->operandA || !node->operandB) {
			FreeOpNode(node);
			return nullptr;
		}
		return node;
	}
	// No binary operator was found, so the node made in advance is dropped; the remaining cases
	// build their own.
	FreeOpNode(node);
	// Sums and products have been split off by now, so the minus applies to one operand: -a*b is
	// held as (-a)*b.
	if (text[start] == '-') {
		// -v: the product of -1 and v
		static const char minusOne[] = "-1";
		OpNode* product = new OpNode();
		product->nodeKind = 0;
		product->operandA = Scalar(this, minusOne, 0, 2);
		product->operandB = sub(start + 1, end);
		if (!product->operandA || !product->operandB) {
			FreeOpNode(product);
			return nullptr;
		}
		return product;
	}
	// A colon at any depth marks a variable reference here. The operators that raised mask then
	// lie inside its index, and the range is read as one operand.
	if (ScanCoded(text, start, end, [&](int i, int, char) { return text[i] == ':'; }) >= 0)
		return GenericOperand(this, text, start, end, true);
	return Scalar(this, text, start, length);
}

// [SECTION] Assignment nodes

OpNode* Fonction::NodeGenericAffectationVecteurKind(const char* target, int valueType) {
	OpNode* node = new OpNode();
	pos_temp_sc_generic = 0;
	const int n = (int)std::strlen(target);
	if (n < 2 || (unsigned char)target[1] < 128) return node;
	node->varIndex = (unsigned char)target[1] - 128;
	node->fieldRef = 0;
	// A two-byte target is the bare variable, for instance V followed by byte 133 for local 5.
	// Anything longer has an index or a field and needs the kinds that carry them.
	const bool two = n == 2;
	int kind = 255;
	switch (target[0]) {
		case 'V':
			kind = valueType == 1   ? 2
			       : valueType == 2 ? 0
			       : valueType == 0 ? (two ? 1 : 3)
			       : valueType == 3 ? (two ? 12 : 10)
			                        : 255;
			break;
		case 'P':
			kind = valueType == 3 ? 14 : valueType == 2 ? 8 : valueType == 0 || valueType == 1 ? 9 : 255;
			break;
		case 'G':
			kind = valueType == 1   ? 6
			       : valueType == 2 ? 4
			       : valueType == 0 ? (two ? 5 : 7)
			       : valueType == 3 ? (two ? 13 : 11)
			                        : 255;
			break;
		default:
			break;
	}
	node->nodeKind = (uint8_t)kind;
	// Kinds 1, 5, 12 and 13 come from two-byte targets at this point, so just 2 and 6 can reach
	// the parse. If the field cannot be resolved, fieldRef keeps 0, the start of the variable.
	if (kind == 1 || kind == 2 || kind == 5 || kind == 6 || kind == 12 || kind == 13) {
		// a field of a structure variable: the store starts at the field, not at the variable
		CodedRef r;
		if (!two && ParseCodedRef(target, 0, n, &r) && r.field >= 0) {
			const UDStructure* s = StructureOf(this, RefVariableOf(this, r));
			if (s && r.field < s->fieldCount) node->fieldRef = s->fieldOffsets[r.field];
		}
	}
	if ((kind == 0 || kind == 4) && !two) {
		// a scalar into a plain field of a structure variable (s.a, s[i].a): the field's word offset and
		// the element index, read by the store
		CodedRef r;
		const Variable* v = ParseCodedRef(target, 0, n, &r) ? RefVariableOf(this, r) : nullptr;
		const UDStructure* s = StructureOf(this, v);
		// A scalar store needs one known word to write to. An unknown structure or field, an
		// indexed field, or a field of several elements is therefore refused.
		if (!s || r.field < 0 || r.field >= s->fieldCount || r.fieldIndexStart >= 0 || s->fieldCounts[r.field] > 1) {
			node->nodeKind = 255;
			return node;
		}
		node->fieldRef = s->fieldOffsets[r.field];
		if (r.indexOpen >= 0) node->subscript = PlainTree(this, target, r.indexOpen, r.indexClose - r.indexOpen + 1);
	}
	if (kind == 3 || kind == 10 || kind == 7 || kind == 11) {
		CodedRef r;
		if (!ParseCodedRef(target, 0, n, &r)) {
			node->nodeKind = 255;
			return node;
		}
		// These kinds were chosen from the length of the target alone. Without an index the target
		// is just a field, so the kind falls back to its bare-variable partner (3 to 1, 10 to 12,
		// 7 to 5, 11 to 13) and fieldRef tells where to start.
		if (r.indexOpen >= 0) {
			node->subscript = PlainTree(this, target, r.indexOpen, r.indexClose - r.indexOpen + 1);
		} else {
			node->nodeKind = kind == 3 ? 1 : kind == 10 ? 12 : kind == 7 ? 5 : 13;
		}
		const Variable* v = RefVariableOf(this, r);
		const UDStructure* s = StructureOf(this, v);
		// A target that names no field, such as an indexed element on its own, takes the offset of
		// field 0.
		const int field = r.field >= 0 ? r.field : 0;
		if (s && field < s->fieldCount) node->fieldRef = s->fieldOffsets[field];
	}
	return node;
}

// Derives the kind from the value tree; nothing of the value is kept in the returned node, so the
// caller still owns it.
OpNode* Fonction::NodeGenericAffectationVecteur(const char* target, OpNode* value) {
	pos_temp_sc_generic = 0;
	const int kind = GenericNodeRecursEvalueSymbolicExpressionType(value).kind;
	return NodeGenericAffectationVecteurKind(target, kind);
}

// [SECTION] Condition trees

OpNode* Fonction::NodeEvalueBooleanExpressionPosLen(const char* text, int start, int length) {
	const int size = (int)std::strlen(text);
	if (start < 0 || length < 0 || start > size) return nullptr;
	if (start + length > size) length = size - start;
	OpNode* node = new OpNode();
	Evictprth(text, &start, &length);
	const int end = start + length;
	// & and | have no precedence over each other: whichever one the scan returns splits the range,
	// and the rest is split again by recursion.
	const int join = ScanCoded(
	    text, start, end, [&](int i, int depth, char) { return depth == 0 && (text[i] == '&' || text[i] == '|'); });
	const bool any =
	    ScanCoded(text, start, end, [&](int i, int, char) { return text[i] == '&' || text[i] == '|'; }) >= 0;
	if (any) {
		// A join exists but lies inside a group that could not be stripped, so there is no place
		// to split the range.
		if (join < 0) {
			FreeOpNode(node);
			return nullptr;
		}
		node->nodeKind = text[join] == '&' ? 30 : 31;
		node->operandA = NodeEvalueBooleanExpressionPosLen(text, start, join - start);
		node->operandB = node->operandA ? NodeEvalueBooleanExpressionPosLen(text, join + 1, end - join - 1) : nullptr;
		if (!node->operandA || !node->operandB) {
			FreeOpNode(node);
			return nullptr;
		}
		return node;
	}
	const int letter = ScanCoded(
	    text, start, end, [&](int i, int depth, char) { return depth == 0 && text[i] >= 'a' && text[i] <= 'f'; });
	if (letter < 0) return node;
	static const uint8_t kinds[6] = {37, 32, 34, 33, 36, 35}; // a to f
	node->nodeKind = kinds[text[letter] - 'a'];
	// Operands are parsed without folding or binding. A later optimiser run on the root does that
	// through its cases 30 to 37.
	node->operandA = NodeRecursEvalueSymbolicExpression(text, start, letter - start);
	node->operandB = node->operandA ? NodeRecursEvalueSymbolicExpression(text, letter + 1, end - letter - 1) : nullptr;
	if (!node->operandA || !node->operandB) {
		FreeOpNode(node);
		return nullptr;
	}
	return node;
}

// [SECTION] Method calls

namespace {

// The match is exact, case included. The scan stops at count or at a null entry, whichever comes
// first, and -1 means not found.
int MethodNumber(const char* const* table, int count, const std::string& name) {
	for (int k = 0; k < count && table[k]; k++)
		if (name == table[k]) return k;
	return -1;
}

} // namespace

// Rewrites object.Method(args) as a letter, a byte holding the method number + 128, a colon, the
// coded object and the compiled arguments. A Scaling call gives M and byte 131, because Scaling is
// entry 3. Null means that the text is no method call or that the method does not suit the
// object's structure.
char* Fonction::GetOOMethod(const char* source) {
	if (!source || std::strlen(source) > 1023) return nullptr;
	const std::string text = source;
	const size_t paren = text.find('(');
	if (paren == std::string::npos) return nullptr;
	const int dot = rs_str_char_from(text.c_str(), (int)paren, '.');
	if (dot < 0) return nullptr;
	const std::string name = text.substr((size_t)dot + 1, paren - (size_t)dot - 1);
	const int m = MethodNumber(matrix_methods, 19, name), v = MethodNumber(vector_methods, 2, name),
	          h = MethodNumber(hash_methods, 5, name);

	std::string object = text.substr(0, (size_t)dot);
	rs_str_clean(object.data());
	// The cleaning works in place on the characters and can leave the string's stored length too
	// long, so it is cut back to the terminator.
	object.resize(std::strlen(object.c_str()));
	const std::string coded = RecursCompileSymbolicExpressionStruct(object.c_str());
	// Stays -1 when the object is no structure variable or does not resolve. Matrix and hash
	// methods are still accepted then, while vector methods need structure 0 or 2.
	int s = -1;
	CodedRef r;
	if (!coded.empty() && std::strchr("VPG", coded[0]) && ParseCodedRef(coded.c_str(), 0, (int)coded.size(), &r))
		if (const Variable* var = RefVariableOf(this, r); var && var->varType == VAR_STRUCT) s = var->structIndex;

	char letter = 0;
	int number = 0;
	// For structures from 3 upward, the method applies to the field named after the last dot of
	// the object, so that field's own structure decides what is allowed.
	if (s >= 3) {
		const size_t last = object.rfind('.');
		const UDStructure* st = structDefs && structCount && s < *structCount ? &structDefs[s] : nullptr;
		const int k = st && last != std::string::npos ? st->GetPtr(object.substr(last + 1).c_str()) : -1;
		// The high bit of a field kind marks a field that is itself a structure, with its index in
		// the low bits: 0x81 is structure 1. Other fields have no methods.
		if (k < 0 || !(st->fieldKinds[k] & 0x80)) return nullptr;
		const int fs = st->fieldKinds[k] - 128;
		if ((v >= 0 && m < 0 && fs == 1) || (m >= 0 && (fs == 0 || fs == 2))) return nullptr;
		if (m >= 0) {
			letter = 'M';
			number = m;
		} else if (v >= 0 && (fs == 0 || fs == 2)) {
			// Vector methods take their letter from the structure they act on, N for 0 and L for
			// 2, since both share the same names and numbers. Hash methods have no branch here and
			// end in null.
			letter = fs == 0 ? 'N' : 'L';
			number = v;
		} else {
			return nullptr;
		}
	} else {
		if ((m >= 0 && (s == 0 || s == 2)) || (v >= 0 && m < 0 && s == 1) ||
		    (h >= 0 && m < 0 && v < 0 && (s == 0 || s == 1)))
			return nullptr;
		if (m >= 0) {
			letter = 'M';
			number = m;
		} else if (v >= 0 && (s == 0 || s == 2)) {
			letter = s == 0 ? 'N' : 'L';
			number = v;
		} else if (h >= 0) {
			letter = 'H';
			number = h;
		} else {
			return nullptr;
		}
	}
	const long close = rs_str_parentheses_end_return_ptr(text.c_str());
	// If no closing parenthesis is found after the opening one, the rest of the text is taken as
	// the arguments.
	const std::string args =
	    close > (long)paren ? text.substr(paren + 1, (size_t)close - paren - 1) : text.substr(paren + 1);
	const std::string list = CompileParametres(-1, args.c_str());
	const int n = std::snprintf(oo_method_str_tmp, sizeof oo_method_str_tmp, "%c%c:%s(%s)", letter,
	                            (char)(number + 128), coded.c_str(), list.c_str());
	// A result that does not fit is refused, but the buffer has already been overwritten with the
	// cut text, so an earlier result is gone too.
	if (n < 0 || n >= (int)sizeof oo_method_str_tmp) return nullptr;
	return oo_method_str_tmp;
}

// [SECTION] String variables

bool Fonction::TypeVariableChar(const char* coded) const {
	if (!coded || std::strlen(coded) < 2) return false;
	const int k = (unsigned char)coded[1] - 128;
	if (coded[0] == 'V') return locals && k >= 0 && k < localCount && locals[k].varType == VAR_STRING;
	if (coded[0] == 'G')
		return globals && k >= 0 && k < globalCount && k < SCRIPT_MAX_VARIABLES && globals[k].varType == VAR_STRING;
	return false;
}

// The same test by source name. A local of another type does not end the search: a global string
// with the same name still gives true.
bool Fonction::TypeVariableChar2(const char* name) const {
	const int local = QuelleVariable(name);
	if (local >= 0 && locals[local].varType == VAR_STRING) return true;
	const int global = QuelleVariableGlobale(name);
	return global >= 0 && globals[global].varType == VAR_STRING;
}
