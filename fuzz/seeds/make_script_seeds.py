#!/usr/bin/python3
"""Writes the seeds of the script reader fuzz targets: a program of about 200 lines using every
statement and declaration form the readers know, and an element script of about 200 lines."""
import os
import random

top = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(67)

head = ["{", "#define LIMIT 8", "struct Point", "{", "float x,y;", "int id;", "}", "struct Point pts[4];",
        "int count = 3;", "float scale = 1.5;", "int table[4] = {1,2,3,4};", "vector axis = {0, 1, 0};",
        "pixel corner = {2, 3};", "string label = \"name\";", "char buffer[32];", "int grid[2][3];",
        "float step(float a, int n)", "{", "float r = a;", "for (i=0;i<n;i+=2)", "{", "r = r*scale;", "}",
        "return r;", "}", "int fact(int n)", "{", "if (n<2) return 1;", "return n*fact(n-1);", "}",
        "void LOOP()", "{", "int i;", "float t[3] = {1, 2, 3};", "vector v = {1, 2, 3};"]
snippets = [
    ["i++;"], ["count += 2;"], ["t[1] = t[0]*step(2.0, 3);"], ["axis.x = 1.0;"], ["pts[1].x = 2.5;"],
    ["print(\"i\", i);"], ["if (count>LIMIT)", "{", "count = 0;", "}", "else", "{", "count--;", "}"],
    ["while (i<10)", "{", "i = i+1;", "}"], ["switch (i)", "{", "case 1:", "i=2;", "break;", "}"],
    ["if (i==1)", "if (count==2)", "i=3;", "else", "i=4;"], ["for (i=0;i<LIMIT;i++)", "t[0] = t[0]+i;"],
]
body = []
while len(head) + len(body) < 196:
    body += rng.choice(snippets)
program = head + body + ["}", "}"]
os.makedirs(os.path.join(top, "fuzz_script_program"), exist_ok=True)
with open(os.path.join(top, "fuzz_script_program", "program.txt"), "wb") as f:
    f.write("\r\n".join(program).encode() + b"\r\n")
# A compile that refuses a statement (a structure stepped as a number) returns with texts it coded in the string
# pool: an input after it starts from the empty pool all the same.
refused = ["{", "void f()", "{", "vector v;", "v++;", "}", "}"]
with open(os.path.join(top, "fuzz_script_program", "compile-refused-on-a-structure-used-as-a-number.txt"), "wb") as f:
    f.write("\r\n".join(refused).encode() + b"\r\n")

elements = ["# element script", "myfont", "{", "title = \"Sans\"", "size = 12", "colour = (1,0.5,0,1)",
            "frame = (0,0),(64,64)"]
k = 0
while len(elements) < 195:
    elements += ["glyph:%d" % (k % 5), "{", "width = %d" % rng.randrange(40), "name = \"g%d\"" % k,
                 "list = %d,%d,%d" % (k, k + 1, k + 2), "box = (%d,%d),(%d,%d)" % (k, k, k + 8, k + 8),
                 "tint = (0,0,1,1)", "}"]
    k += 1
elements += ["}", "program", "{", "int g = 1;", "void LOOP()", "{", "g++;", "}", "}"]
os.makedirs(os.path.join(top, "fuzz_script_elements"), exist_ok=True)
with open(os.path.join(top, "fuzz_script_elements", "elements.txt"), "wb") as f:
    f.write("\r\n".join(elements).encode() + b"\r\n")

# expression compiler: the first byte picks the entry point (0 expression, 1 structure mode, 2 condition,
# 3 structure test, 4 character literals, 5 argument list, 6 two-dimensional rewrite, 7 method call,
# 8 and 9 trees of raw coded bytes)
expressions = [
    (0, "x*g[n+1]+s.pos-f(x,2)"), (0, "(x+1)%3/sqrt(sin(cos(x)))"), (0, "h.Peek(3)+1"),
    (0, "T0+T39*T44-T299[2]"), (0, "strlen(s1)+vf(1,\"a,b\",tab[2].path[1])"), (0, "grid[n][x]*-2.5"),
    (1, "tab[1]"), (1, "Light.level+Clock"), (2, "(x<n)&&(ga>=2)||s1!=t"), (2, "n<10;n++"),
    (3, "tab[n+1].pos+v"), (3, "s.path[2].x"), (4, "c=='A'+\"it's\"+'\\0'"), (5, "x,f(1,2),\"q,r\""),
    (6, "grid[(n)][x].b"), (7, "mx.Rotation(x,1,2)"), (7, "s.pos.Zero()"), (7, "h.Peek(1)"),
    (8, "V\x80*G\x81:(P\x80+1)-T\x28-F\x80\x80(V\x80,2)"), (9, "(V\x80eV\x81)&G\x80bT\x01|Y(V\x80)c3"),
    # a text given a 1-byte buffer and its one byte written, then texts read as arguments: each input starts from
    # a fresh fixture, so the reader never meets the writer's buffer
    (0, "s1[alloc(s1,1)]"), (0, "vf(s1)+f(strlen(s1),1)"),
]
os.makedirs(os.path.join(top, "fuzz_script_expression"), exist_ok=True)
for k, (mode, text) in enumerate(expressions):
    with open(os.path.join(top, "fuzz_script_expression", "seed_%02d" % k), "wb") as f:
        f.write(bytes([mode]) + text.encode("latin-1"))

# The compile-driver target: its first byte picks native (0) or byte-code (1) mode; a second program
# names the fixed host table's constants, functions and classes.
hosted = ["{", "int g = 2;", "int twice(int a)", "{", "return a*2;", "}", "void OPEN()", "{", "}",
          "void LOOP()", "{", "int i;", "float x;", "x = SCALE*half(2.0);", "i = peek(SIZE, x);",
          "TABLE[1] = twice(i);", "speed = any(1, 2, 3);", "for (i=0;i<g;i++)", "{", "depth += 0.5;", "}",
          "}", "void CLOSE()", "{", "}", "}"]
os.makedirs(os.path.join(top, "fuzz_script_prepare"), exist_ok=True)
for mode in (0, 1):
    for name, lines in (("program", program), ("hosted", hosted), ("compile-refused", refused)):
        with open(os.path.join(top, "fuzz_script_prepare", "%s_%d.txt" % (name, mode)), "wb") as f:
            f.write(bytes([mode]) + "\r\n".join(lines).encode() + b"\r\n")
