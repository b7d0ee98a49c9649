#ifndef VOXELMERE_RECOVERY_H
#define VOXELMERE_RECOVERY_H

#include <string>

// The recovery of what killed writes left: their staging folders (see files/Staging.h).

// Puts right what runs that ended without cleaning up (killed) left in folder: a writer has
// ended once it no longer holds its journal's lock. Only staging folders of this program and
// this user are touched (owner, mode and journal checked, no link followed); a landing cut
// short is rolled back to the old files (or, when every new file had landed, kept) while
// every name still holds what the landing left, and the staging folder goes. A landing whose
// files changed since, or that cannot be put right, is left as it is and said once on the
// error stream. Acts under the folder's lock (when another program keeps it for a minute,
// only looks). With reading (the name of a file in folder about to be loaded), a Failure
// naming the writer when that file belongs to a landing cut short, of any user, whose files
// are a mix of old and new.
void RecoverFolder(const std::string & folder, const std::string & reading = "");

#endif
