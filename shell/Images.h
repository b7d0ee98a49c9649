#ifndef VOXELMERE_IMAGES_H
#define VOXELMERE_IMAGES_H

#include <string>

#include "itkImage.h"
#include "base/ImageType.h"
#include "files/VolumeRead.h"

extern ImageType::Pointer g_ScratchImage;
extern ImageType::Pointer g_SnapshotImage;
extern ImageType::Pointer g_OperationInput;
extern bool g_SnapshotTaken;

// Hands the heap memory that released images and pipelines leave behind back to the system;
// without it a freed volume can stay resident and memory grows from pass to pass.
void ReleaseFreedMemory();

void TakeSnapshot();
void RevertToSnapshot();
void SaveOperationInput();
void RestoreOperationInput();

// Pushes the name's stem and the read code, then reads the file into the scratch image.
void LoadScratchImage(int pixelType, const char * name);

// The stem of a name: at most its first 255 characters, cut at the last ".".
std::string NameStem(const char * name);

template <typename TPixel>
void ReadIntoScratch(const char * name);

void RunLoadStage();

#endif
