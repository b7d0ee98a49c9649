#ifndef VOXELMERE_LIMITS_H
#define VOXELMERE_LIMITS_H

// Limits computed from what a value costs on this machine, so that an operation refuses a
// value only when it could not be held in memory or would run for days.

// This machine's physical memory in bytes; 0 when the system does not say.
double PhysicalMemoryBytes();

// A neighbourhood of radii (rx, ry, rz) holds (2 rx + 1)(2 ry + 1)(2 rz + 1) elements; a ball
// dilation or erosion keeps about this many bytes per element while it runs (measured: 135
// to 150 for radii 30 to 101), the region growers' neighbourhoods fewer.
constexpr double kBytesPerNeighbourhoodElement = 140.0;

// A ball radius, truncated toward zero: from 0 to the largest whose neighbourhood fits in
// half the physical memory; any other value is refused naming the parameter.
unsigned int ToBallRadius(double value, const char * name);

// One radius of a box neighbourhood, truncated toward zero: refused when negative or when
// the box it makes with the other radii so far, across elements along them, does not fit
// in half the physical memory.
unsigned long ToBoxRadius(double value, const char * name, double across);

// Each typed seed is kept in the list and again as a front node of the operation: about
// 100 bytes measured for fast marching, rounded up for the list's own growth.
constexpr double kBytesPerSeed = 128.0;

// The most seeds one operation accepts: as many as fit in half the physical memory, and no more
// than a count of type int holds.
long long LargestSeedCount();

// Each pass of an iterated region grower visits every voxel of the image at least once:
// 94 to 354 ns per voxel measured; the fastest figure bounds the count.
constexpr double kSecondsPerVoxelPass = 94e-9;

// A run that would take longer than a day is refused as one that does not end.
constexpr double kLongestRunSeconds = 86400.0;

// The most passes over an image of voxels voxels that finish within kLongestRunSeconds,
// and no more than a 32-bit unsigned count holds.
long long LargestPassCount(long long voxels);

#endif
