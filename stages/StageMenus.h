#ifndef VOXELMERE_STAGE_MENUS_H
#define VOXELMERE_STAGE_MENUS_H

void RunFilterStage();
void RunSegmentationStage();
void DispatchFilter(int entry, bool ranged);
void DispatchSegmentation(int entry, bool ranged);

#endif
