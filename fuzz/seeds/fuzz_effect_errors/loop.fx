[VERTEXFORMAT]
XYZ DIFFUSE TEX0
[DEFINES]
TEXTURE Tex;
MATRIX PROJ;
VECTOR ALPHA;
PSVECTOR PARAM;
PSCONST pszero;
PSCONST psone=1.0,1.0,1.0,1.0;
[TECHNIQUE]
[PASS0]
[POSITION]
	oPos = iPos *4 PROJ;
[DIFFUSE]
	oDiffuse = iDiffuse;
[MAPPING0]
	oTexture0.xy = iTexture0.xy;
	oTexture0.z = ALPHA.x;
[SHADER]
	map = coord(Tex0);
	coef = PARAM;
	col = pszero;
	val = pszero;
	while (val.x<1.0);
	val.w = val.z * coef.w;
	decal.xy = map.xy * (psone.xy - val.zw);
	val.y = 1.0 - val.x;
	val.y = coef.z * val.y;
	tmp.xy = val.zw + decal.xy;
	c = sample(0,tmp.xy);
	tmp.x = decal.x;
	tmp.y = val.w + decal.y;
	c += sample(0,tmp.xy);
	tmp.x = val.z + decal.x;
	tmp.y = decal.y;
	c += sample(0,tmp.xy);
	c += sample(0,decal.xy);
	col.rgb += c.rgb * val.yyy;
	val.xz += coef.yx;
	endwhile;
	Out.rgb = col.rgb;
	Out.a = 1.0;
[RENDER_STATE]
	Texture[0] Tex
	TextureCoordinate[0] TexCoo0
[END]
