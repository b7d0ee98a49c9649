#ifndef VOXELMERE_HEADER_PROBE_H
#define VOXELMERE_HEADER_PROBE_H

// The toolkit's readers crash or spin on some damaged headers. Such a header is therefore
// read first by another process: the helper voxelmere-probe, started from beside the
// executable when first needed, takes each file name from the program and reads its image
// information (not the voxels); the program waits for the answer under a time limit, and a
// helper that crashes, overruns or read a header that was not clean is replaced by a fresh one.

// Reads name's header in the helper. Throws a Failure naming the file when the toolkit's
// reader crashed or did not finish in time, or the header's geometry is not finite; returns
// true when it finished, with or without an exception (the caller's own read then reports
// the exception), false when no helper can be started (a message says so once): the caller
// then reads in the program.
bool ProbeHeader(const char * name);

#endif
