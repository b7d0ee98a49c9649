/*
 * Declares the entry points for the filter, intensity, binary morphology, seeded and level-set
 * operations, grouped by kind. Every one takes a single bool, ranged, and returns nothing, so a
 * caller can hold any of them through the one function type void(bool).
 */
#ifndef VOXELMERE_DRIVERS_H
#define VOXELMERE_DRIVERS_H

// Filter operations.
void RunCurvatureAnisotropicDiffusion(bool ranged);
void RunDiscreteGaussian(bool ranged);
void RunApplyBinaryMask(bool ranged);

// Intensity segmentations.
void RunBinaryThreshold(bool ranged);
void RunRescaleIntensity(bool ranged);
void RunGradientMagnitude(bool ranged);
void RunSigmoid(bool ranged);

// Binary morphology.
void RunBinaryDilate(bool ranged);
void RunBinaryErode(bool ranged);

// Seeded segmentations.
void RunFastMarching(bool ranged);
void RunConfidenceConnected(bool ranged);
void RunIsolatedConnected(bool ranged);
void RunNeighborhoodConnected(bool ranged);
void RunConnectedThreshold(bool ranged);

// Level-set segmentations.
void RunHybridFuzzyCanny(bool ranged);
void RunGeodesicActiveContour(bool ranged);
void RunLaplacianLevelSet(bool ranged);

#endif
