// Global state, defined in one place so that start-up and teardown keep their order.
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
