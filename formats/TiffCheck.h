#ifndef VOXELMERE_TIFF_CHECK_H
#define VOXELMERE_TIFF_CHECK_H

#include <string>

// Fails (a Failure naming the file) when a TIFF file's page directories or strips lie
// beyond its end, or (pagesAlike) its pages differ in size or pixel type (they are read as
// the slices of one volume; an LSM file's thumbnails are pages of another size).
void CheckTiffPages(const std::string & name, bool pagesAlike = true);

#endif
