#ifndef VOXELMERE_LOCKS_H
#define VOXELMERE_LOCKS_H

#include <string>
#include <sys/types.h>

// The advisory lock on a folder, waited for up to a minute (a second instance writing there
// waits); a wait of more than 2 s is said once on the error stream with who holds the lock.
// A folder that cannot be opened or locked (no locks on its file system) is used unlocked.
class FolderLock
{
public:
  explicit FolderLock(const std::string & folder, bool wait = true);
  ~FolderLock();
  FolderLock(const FolderLock &) = delete;
  FolderLock & operator=(const FolderLock &) = delete;
  // Whether another program kept the folder locked for the whole wait.
  bool Refused() const { return m_Refused; }
  // Who holds the folder's lock, as the system's table of locks tells it: the user "name"
  // (process 123, "command"); "" when it is not found there.
  std::string Holder() const;

private:
  int m_Descriptor = -1;
  bool m_Refused = false;
};

// A user as messages name it: "name", or number 1234 when it has none.
std::string UserName(uid_t uid);

// The lock a writer holds on a file of its staging folder, open for writing as fd, for as
// long as it lives: a write lock of the open file, which ends with the writer and which no
// user who may only read the file can take. False where the file system takes no locks.
bool HoldAsWriter(int fd);

enum class WriterLock
{
  Held,
  Free,
  Unknown // the file system takes no locks
};

// Whether a writer holds its lock on the file open as fd.
WriterLock WriterLockOn(int fd);

#endif
