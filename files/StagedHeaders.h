#ifndef VOXELMERE_STAGED_HEADERS_H
#define VOXELMERE_STAGED_HEADERS_H

#include <string>

// A Stimulate header (.spr) names its data file (.sdt) by the path it was written under,
// which for a staged write is the staging folder's, and the toolkit's reader looks for a
// bare data file name at "/" + name when the header's own name has no folder.

// Makes the data file name in the staged header at path bare, so that the pair reads where
// it lands.
void UnstageHeader(const std::string & path);

// The name to hand the toolkit's reader for the file the user named.
std::string ReadableName(const char * name);

#endif
