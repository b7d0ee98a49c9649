#ifndef VOXELMERE_WRITEPROOF_H
#define VOXELMERE_WRITEPROOF_H

#include <functional>
#include <string>
#include <vector>

#include "base/Failure.h"

// Reads a written file back and fails when it does not hold the image that was written:
// its voxels, or (voxels false) its header's size and geometry alone.
using ReadBackProof = std::function<void(const std::string & path, bool voxels)>;

// A proof's finding that the file reads back placed elsewhere than the image that was written.
class Misplaced : public Failure
{
public:
  using Failure::Failure;
};

// The files a write under a typed name leaves: the name itself and the companions its
// format keeps beside it (the .img of an .hdr, the .sdt of a Stimulate .spr, the data file an .mhd or .nhdr names).
struct WrittenFiles
{
  std::string typed;
  std::vector<std::string> companions;

  // Every file, in the order they land: the companions first, then the typed name that
  // refers to them.
  std::vector<std::string> LandingOrder() const;
  bool Holds(const std::string & file) const;
};

// The files a write under base may leave in folder.
WrittenFiles AccountedFiles(const std::string & folder, const std::string & base);

// Fails (with a Failure naming the file of the set that is not whole) unless the files a
// write left for base in folder are whole: checked against the lengths their headers
// declare (and a gzip stream's trailer) where the format has them, else by readBack when
// given, else by the toolkit reading the header and the data length it declares; and, with
// readBack, the header read back as written.
void ProveWritten(const std::string & folder, const std::string & base, const ReadBackProof & readBack);

// Fails with a Failure that says why when landing files in folder would leave the user a
// file set the toolkit reads otherwise than written: a data file another header there
// names (the old file at the typed name aside), or a companion beside a pair's header that
// its reader would take in place of the new one.
void CheckLandingBeside(const std::string & folder, const WrittenFiles & files);

#endif
