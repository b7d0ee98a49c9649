#ifndef VOXELMERE_CONVERT_H
#define VOXELMERE_CONVERT_H

#include <cstdint>

// Conversions of typed parameter values for the toolkit's setters. Each refuses a value
// outside its target's range with a Failure that names the parameter.

// Rounded to single precision; refuses values beyond the float range.
float ToFloat(double value, const char * name);

// Truncated toward zero to a 32-bit signed integer.
std::int32_t ToInt(double value, const char * name);

// Truncated toward zero to a 32-bit unsigned integer.
std::uint32_t ToUnsigned(double value, const char * name);

// Truncated toward zero to a 32-bit unsigned integer, then converted to float.
float ToUnsignedFloat(double value, const char * name);

// Truncated toward zero to a whole number from minimum to maximum.
long long ToWhole(double value, const char * name, long long minimum, long long maximum);

// A real number from minimum to maximum.
double ToWithin(double value, const char * name, double minimum, double maximum);

// Any real number but 0.
double ToNonzero(double value, const char * name);

// A real number greater than 0.
double ToPositive(double value, const char * name);

#endif
