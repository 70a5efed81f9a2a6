#pragma once
// The readable texts of failed effect compilations: ErrorManagement turns the translator's error block into a
// one-line message naming the zero-based source line, addlineinfo numbers the lines of a generated text, and
// the line finders they use. Main thread only: they share the string routines' scratch buffers.

class CVertexProgram;

// Size of the message buffer ErrorManagement fills (127 characters and the terminator).
constexpr int EFFECT_MESSAGE_SIZE = 128;

// writes the message into out (EFFECT_MESSAGE_SIZE bytes); returns the line it names (-1 when not found)
int ErrorManagement(CVertexProgram* program, const char* source, char* out);
// a new malloc'd text the caller frees: the lines numbered "0001<tab>" when numbered, each ended by CR LF
char* addlineinfo(const char* text, int numbered);
// zero-based line of the source holding the statement (blanks and case aside), -1 when not found
int LineDebugReadShader(const char* source, const char* statement);
// "x=x+y" into "x+=y" (out is left alone when the statement is no such expansion); out holds 1024 bytes
void PlusMoinsEgalCase(const char* statement, char* out);
int LineDebugReadShaderXX(const char* source, const char* statement, int after);
int LineDebugReadShader2(const char* source, const char* statement, int pass);
// The effect-text line of the section header that produced one-based line `line` of a program's generated
// text (every pass's vertex text, then its pixel text, in pass order, as the program last assembled them):
// the vertex section's or [SHADER]'s header, "[PASS%d]" for the pass's other lines; -1 outside every pass or
// past the end of `generated` (when given).
int LineDebugCompileVP(const char* source, CVertexProgram* program, int line, const char* generated);
int GetNumberLines(const char* text);
int GetNumberLinesFrom(const char* text, int from);
int LineBug(const char* text);
