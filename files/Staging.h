#ifndef VOXELMERE_STAGING_H
#define VOXELMERE_STAGING_H

#include <csignal>
#include <string>
#include <vector>

// The staging folder of a write: ".voxelmere-<pid>-XXXXXX" beside the name, holding "new"
// (the files the toolkit wrote), "old" (the files that stood there, set aside while the new
// ones land) and, while files land, "landing" (their names in landing order).

// Makes a fresh staging folder in folder and records it for the signal handler; a Failure
// naming name when it cannot be made.
std::string MakeStaging(const std::string & folder, const std::string & name);

// Removes the staging folder and forgets it; with keepSetAside a folder that still holds
// files set aside is kept.
void RemoveStaging(const std::string & staging, bool keepSetAside = false);

// Records the files about to land, so that a landing cut short can be put right.
void WriteLandingPlan(const std::string & staging, const std::vector<std::string> & files);

// Puts right what runs that ended without cleaning up (killed) left in folder: a landing
// cut short is rolled back to the old files (or, when every new file had landed, kept), and
// their staging folders go. A folder that still holds files set aside with no record of
// their landing is kept. Skipped while another program holds the folder's lock.
void RecoverFolder(const std::string & folder);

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

// The advisory lock on a folder, waited for up to a minute (a second instance writing there
// waits); a folder that cannot be opened or locked (no locks on its file system) is used
// unlocked.
class FolderLock
{
public:
  explicit FolderLock(const std::string & folder, bool wait = true);
  ~FolderLock();
  FolderLock(const FolderLock &) = delete;
  FolderLock & operator=(const FolderLock &) = delete;
  // Whether another program kept the folder locked for the whole wait.
  bool Refused() const { return m_Refused; }

private:
  int m_Descriptor = -1;
  bool m_Refused = false;
};

#endif
