// Method statements of vectors, pixels, matrices and hashes, their parameter lists, and the host's
// hash hook. Run on the thread that runs the script function.
#pragma once

#include "script/Program.h"

constexpr int SCRIPT_METHOD_MAX_PARAMETERS = 16;
constexpr int SCRIPT_METHOD_MAX_LIST = 1023; // characters of one parameter list

extern const char* const MSG_METHOD_PARAMETERS; // "Method parameters too long."

// Evaluate each top-level parameter of a coded list into out[0..]; the count filled, or -1 (with the
// fault above recorded and nothing written) for a list past 1,023 characters or 16 values. A comma
// inside double quotes, inside parentheses or right after a field byte does not separate.
int MethodesParametresFonction(Fonction* f, float* out, char* list);
int MethodesParametresFonction2(Fonction* f, int* out, char* list);

// The host's hash hook; the program's own does nothing and gives 0. ScriptHashHook, when set by the
// host, receives the call instead.
using ScriptHashHookFn = int (*)(Variable* hash, int p0, int p1, int p2, int p3, int p4, int p5, int p6, int operation);
extern ScriptHashHookFn ScriptHashHook;
int HashMap(Variable* hash, int p0, int p1, int p2, int p3, int p4, int p5, int p6, int operation);

// The value of a hash method call in an expression (coded "H", method, ':', reference, parameters):
// a Peek gives the hook's result for operation 1, any other method 0.
int ScriptHashRead(Fonction* f, const char* coded, int length);

// Carries out one coded method statement ('N' vector, 'L' pixel, 'M' matrix, 'H' hash); hash methods
// only when withHash (the int run).
void ScriptMethodStatement(Fonction* f, const char* coded, bool withHash);
