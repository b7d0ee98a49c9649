#ifndef VOXELMERE_HEADER_PROBE_H
#define VOXELMERE_HEADER_PROBE_H

// The toolkit's readers crash or spin on some damaged headers. Each header is therefore
// read first by a throw-away process: a server forked at start-up, while the program has
// a single thread, forks one child per header, which reads the image information (not
// the voxels) and exits; a crash of the child or a child that overruns the time limit
// becomes a refusal instead of the end of the session.

// Forks the server. Call first thing in main, before any thread exists.
void StartHeaderProbe();

// Reads name's header in a child process. Throws a Failure naming the file when the
// toolkit's reader crashed or did not finish in time; returns when it finished, with or
// without an exception (the caller's own read then reports the exception). Without a
// server it returns at once.
void ProbeHeader(const char * name);

#endif
