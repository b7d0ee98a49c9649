// The shell's state: the images, the run's settings, the naming history and the current
// file name, defined together so that start-up and teardown keep their order. The other
// floors keep their own (the registration record, the header helper, the staging names).
#include "shell/Configuration.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"

ImageType::Pointer g_ScratchImage;
ImageType::Pointer g_SnapshotImage;
ImageType::Pointer g_OperationInput;
GlobalConfiguration g_Configuration;
FileNameHistory g_NameHistory;

bool g_SnapshotTaken = false;
char g_FileName[256] = "";
