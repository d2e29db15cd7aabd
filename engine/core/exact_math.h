// The engine's own cos, sin, pow and log. The C libraries of the native and the Windows builds
// give different values for some angles of the engine's tables (cos of the double nearest π/2,
// for one) and some powers, and a differing bit can change an output sample. These use only
// + - * / and bit operations in double, so every build gives the same bytes; cos and sin,
// rounded to float, give the native library's values at every angle the engine uses.
#pragma once

// cos x and sin x for |x| up to 2^20 (the engine's angles stay within a few turns); NaN from 10^9
// on. The result is a double, so that callers that round it to float, or halve it first, keep
// their arithmetic.
double exactCos(double x);
double exactSin(double x);

// x^y and ln x for floats, correctly rounded except within a few 1e-15 of a midpoint between two
// floats (the C libraries differ there too, by one unit). Negative x gives NaN; x = 0, 1 and
// infinity, y = 0 and results beyond the float range behave as the C library's powf and logf.
float exactPow(float x, float y);
float exactLog(float x);
