#ifndef VOXELMERE_STAGE_MENUS_H
#define VOXELMERE_STAGE_MENUS_H

// The filter and segmentation stages: their menus until the user proceeds.
void RunFilterStage();
void RunSegmentationStage();

#endif
