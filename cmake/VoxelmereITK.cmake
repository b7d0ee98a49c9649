# The toolkit modules Voxelmere uses, shared by the main project and the benchmark's
# direct program so that both load the same libraries and image IO factories.
find_package(ITK REQUIRED COMPONENTS
  ITKCommon
  ITKIOImageBase ITKIONIFTI ITKIOMeta ITKIONRRD ITKIOPNG ITKIOJPEG ITKIOTIFF
  ITKIOBMP ITKIOVTK ITKIOGIPL ITKZLIB ITKTIFF
  ITKImageFilterBase ITKImageIntensity ITKImageGrid ITKImageFunction ITKImageGradient
  ITKImageFeature ITKImageStatistics ITKThresholding ITKSmoothing ITKAnisotropicSmoothing
  ITKMathematicalMorphology ITKBinaryMathematicalMorphology ITKRegionGrowing
  ITKFastMarching ITKLevelSets ITKFiniteDifference
  ITKRegistrationCommon ITKOptimizers ITKTransform ITKDisplacementField
  ITKPDEDeformableRegistration)
include(${ITK_USE_FILE})
