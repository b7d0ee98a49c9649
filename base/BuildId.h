#ifndef VOXELMERE_BUILD_ID_H
#define VOXELMERE_BUILD_ID_H

// What build the program, its helper and its plugin come from: the commit, the build type,
// whether sanitizers are in, and when the build was configured. Parts of other builds are
// not used together.
extern const char * const kBuildId;

// In the file, kBuildId follows this marker.
constexpr char kBuildIdMarker[] = "voxelmere-build-id=";
extern const char kBuildIdMarked[];

#endif
