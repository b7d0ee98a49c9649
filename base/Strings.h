#ifndef VOXELMERE_STRINGS_H
#define VOXELMERE_STRINGS_H

#include <cstddef>
#include <string>

// Copies text into buffer, keeping at most its first size - 1 characters, and ends it with '\0'.
void CopyBounded(char * buffer, std::size_t size, const std::string & text);

template <std::size_t N>
void
CopyBounded(char (&buffer)[N], const std::string & text)
{
  CopyBounded(buffer, N, text);
}

#endif
