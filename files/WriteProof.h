#ifndef VOXELMERE_WRITEPROOF_H
#define VOXELMERE_WRITEPROOF_H

#include <functional>
#include <string>
#include <vector>

// Reads a written file back and fails when it does not hold the image that was written.
using ReadBackProof = std::function<void(const std::string &)>;

// The files a write under base may leave in folder: base itself, then the companion its
// format keeps beside it (the .img of an .hdr, the .sdt of a Stimulate .spr, the data file an
// .mhd or .nhdr names).
std::vector<std::string> AccountedFiles(const std::string & folder, const std::string & base);

// Fails (with a Failure naming the file of the set that is not whole) unless the files a
// write left for base in folder are whole: checked against the lengths their headers
// declare (and a gzip stream's trailer) where the format has them, else by readBack when
// given, else by the toolkit reading the header and the data length it declares.
void ProveWritten(const std::string & folder, const std::string & base, const ReadBackProof & readBack);

#endif
