/*
 * Declares the filter and segmentation stage runners and their dispatchers.
 */
#ifndef VOXELMERE_STAGES_H
#define VOXELMERE_STAGES_H

void RunFilterStage();
void RunSegmentationStage();
void DispatchFilter(int entry, bool ranged);
void DispatchSegmentation(int entry, bool ranged);

#endif
