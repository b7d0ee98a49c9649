#ifndef VOXELMERE_DEFORMABLE_H
#define VOXELMERE_DEFORMABLE_H

// Deformable registrations of the moving image onto the fixed image.
void RunDemonsRegistration(bool ranged);
void RunThinPlateSplineRegistration(bool ranged);

#endif
