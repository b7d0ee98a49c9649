#ifndef VOXELMERE_WRITE_ROOM_H
#define VOXELMERE_WRITE_ROOM_H

#include <string>

// Fails (a Failure naming name) unless the folder of name has room for a file of bytes, under
// the disk's free space and the process's file size limit.
void CheckRoomFor(const std::string & name, unsigned long long bytes);

#endif
