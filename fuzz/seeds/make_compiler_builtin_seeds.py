#!/usr/bin/python3
# Writes the fuzz_compiler seeds that reach the macro and function calls and the built-in forms:
# one effect, prefixed by the selector byte of the target (0 GLSL, 2 Direct3D assembly, 5 HLSL, 6 Metal).
import os

here = os.path.dirname(os.path.abspath(__file__))
folder = os.path.join(here, "fuzz_compiler")
body = ("[VERTEXFORMAT]\nXYZ\n[DEFINES]\nPSVECTOR u0;\nPSVECTOR u1;\nTEXTURE Base;\n"
        "[MACROS]\ntwice(v)\n{\nw=v+v;\nw;\n}\n"
        "[PSFUNCTIONS]\nfloat calcshadow(vec4 pos,float zval)\n{\ntmp = sample(0,pos.xy);\ntmp.x;\n};\n"
        "[TECHNIQUE]\nSHADERS\n[POSITION]\noPos = iPos;\n[SHADER]\n"
        "r0 = vec4(u0.x,u1.y,u0.z+u1.z,2.0);\nr1 = twice(u0);\nr0.x = calcshadow(u0,u1.z);\n"
        "r2 = samplehalf(0,u0.xy);\nr3 = sample.xyz(0,u1.xy);\nr0 = FallOffRange(u1);\n"
        "r1 = CompleteFallOffRange(u1,r0.x);\n"
        "r2 = cmp(u0,u1,u0);\nr3 = mix_sat(u0,u1,u1.x);\nr0 = pow(u0.xzw,2.0);\nr1 = lit(u1);\nr2 = tgt(u0,u1);\n"
        "r3 = sge(u0+u1,r0*u0);\nr0 = frc(u0);\nr1 = HalfScaleNorm(u1);\nr2 = max(u0,u1);\n"
        "Out = r0;\n[RENDER_STATE]\nTEXTURE[0] Base\n[END]\n")
for name, selector in [("builtins_glsl", 0), ("builtins_d3d_asm", 2), ("builtins_hlsl", 5), ("builtins_metal", 6)]:
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes([selector]) + body.encode())
