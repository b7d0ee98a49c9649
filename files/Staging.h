#ifndef VOXELMERE_STAGING_H
#define VOXELMERE_STAGING_H

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "files/Locks.h"

// The staging folder of a write: ".voxelmere-<pid>-XXXXXX" beside the name (mode 0711),
// holding "journal" (mode 0644: a first line naming the folder, then, once files land, what
// each name held before and is to hold; its writer holds a write lock on it while it lives),
// "new" (0700: the files the toolkit wrote) and "old" (0711: the files that stood there, set
// aside while the new ones land).

// Makes a fresh staging folder in folder and records it for the signal handler; a Failure
// naming name when it cannot be made.
std::string MakeStaging(const std::string & folder, const std::string & name);

// Removes the staging folder and forgets it; with keepSetAside a folder that still holds
// files set aside is kept.
void RemoveStaging(const std::string & staging, bool keepSetAside = false);

// A file as the journal knows it: a name holds it while all four agree.
struct FileIdentity
{
  dev_t device = 0;
  ino_t inode = 0;
  long long size = -1;
  long long modified = 0; // nanoseconds
};

// The identity of the file (or link) at path; false when there is none.
bool IdentityOf(const std::string & path, FileIdentity & identity);

// The identity of the file whose status is info.
FileIdentity IdentityOfStat(const struct stat & info);

// One name of a landing: the staged file that is to land there and the file that stood
// there before (none when hadOld is false).
struct LandingEntry
{
  std::string name;
  FileIdentity staged;
  bool hadOld = false;
  FileIdentity old;
};

// Records the files about to land in the staging folder's journal, so that a landing cut
// short can be put right.
void JournalLanding(const std::string & staging, const std::vector<LandingEntry> & entries);

// The names in folder, "." and ".." left out.
std::vector<std::string> ListFolder(const std::string & folder);

// Makes SIGINT, SIGTERM and SIGHUP remove the staging folder of a write in progress, then
// end the program with the signal's status.
void RemoveStagingOnSignals();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives: they act once it is gone.
class EndingSignalsHeld
{
public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld &) = delete;
  EndingSignalsHeld & operator=(const EndingSignalsHeld &) = delete;

private:
  sigset_t m_Old;
};

#endif
