#ifndef VOXELMERE_EXTRA_FORMATS_H
#define VOXELMERE_EXTRA_FORMATS_H

#include "files/HeaderRead.h"

// The helper's work (voxelmere-probe alone links it): header reads for the program, and
// the voxel reads and writes of the formats whose image IO modules live in the plugin
// voxelmere-formats.so beside the executable. The plugin is opened the first time a file's
// name is taken by no linked image IO (or the plugin's reader goes first for it), after its
// build identifier was found to be the helper's own.

namespace helper
{
// Answers request on the socket, the voxels' memory file of a write being descriptor; false
// when the helper must end after it (a read or write that was not clean).
bool Serve(const probe::Request & request, int descriptor);
} // namespace helper

#endif
