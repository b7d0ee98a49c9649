#ifndef VOXELMERE_HEADER_PROBE_H
#define VOXELMERE_HEADER_PROBE_H

// The toolkit's readers crash or spin on some damaged headers. Each header is therefore
// read first by a throw-away process: a server forked at start-up, while the program has a
// single thread, keeps one child forked ahead; the child takes the next file name from the
// program, reads its image information (not the voxels) and answers; the server answers
// instead when the child crashes or overruns the time limit, and forks the next child.

// Forks the server. Call first thing in main, before any thread exists.
void StartHeaderProbe();

// Reads name's header in a child process. Throws a Failure naming the file when the
// toolkit's reader crashed or did not finish in time, or the header's geometry is not
// finite; returns true when it finished, with or without an exception (the caller's own
// read then reports the exception), false when there is no server.
bool ProbeHeader(const char * name);

#endif
