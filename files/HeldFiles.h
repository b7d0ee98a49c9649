#ifndef VOXELMERE_HELD_FILES_H
#define VOXELMERE_HELD_FILES_H

#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>

// A load reads one version of each of its files. The file named and the files it needs
// (a pair's other file, the data files a MetaImage or NRRD header names, a Stimulate
// header's data) are each opened once, without blocking (a FIFO or device swapped in under
// the name is refused, never waited on), under the folder's lock (no landing of the program
// is half done meanwhile). Every reader, the program's checks, the toolkit and the helper
// alike, then reads them through links to those open files (/proc/<pid>/fd/<n>), named
// as the files are, in a private folder (0700) that goes with the load. A file replaced by
// rename meanwhile is not seen; one written in place is told by its identity (device,
// inode, size, change and modification times), compared before and after. A NIfTI header
// is read from a copy of its bytes, as a pair's header beside a link to its file, so the
// toolkit's reader, which reads the header again before the voxels, cannot meet another.
// Where no private folder can serve (none can be made; a data file named through ".."; a
// list of more files than are held open; Bruker's reader, which reads the study's files
// above its own), the files are read by their names, and identity is compared by name too.
class HeldFiles
{
public:
  // Opens name and the files it needs; a Failure when name does not exist, is no
  // non-empty regular file, or names a data file that is not a regular file.
  explicit HeldFiles(const char * name);
  ~HeldFiles();
  HeldFiles(const HeldFiles &) = delete;
  HeldFiles & operator=(const HeldFiles &) = delete;

  // The name every reader takes for the file named.
  const char * Path() const { return m_Path.c_str(); }

  // text with the private folder's names replaced by the files' names as the user typed them.
  std::string Shown(std::string text) const;

  // Whether every file is still the one opened, unchanged.
  bool Unchanged() const;

  // A Failure naming the file when it is not Unchanged.
  void CheckUnchanged() const;

private:
  struct Held
  {
    std::string name; // as typed, or as its header names it
    int descriptor = -1;
    struct stat opened = {};
  };

  // Opens path without blocking; false when it does not exist or cannot be opened.
  bool Hold(const std::string & path, Held & held) const;
  // Holds path, a file name needs, at relative inside the private folder ("" none).
  void HoldNeeded(const std::string & path, const std::string & relative);
  void Link(const Held & held, const std::string & relative);
  void HoldDataFiles();
  void FreezeNiftiHeader();
  void ReadByName();
  void RemoveFolder();

  std::string m_Name;   // as typed
  std::string m_Path;   // as read
  std::string m_Folder; // the private folder ("" when the files are read by name)
  std::vector<Held> m_Held;
  std::vector<std::string> m_Made; // in the private folder, in the order made
  std::vector<std::pair<std::string, std::string>> m_Shown; // private name, shown name
};

#endif
