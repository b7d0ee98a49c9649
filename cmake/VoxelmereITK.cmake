# The toolkit modules Voxelmere uses, shared by the main project and the benchmark's
# direct program so that both load the same libraries and image IO factories.
# The image IO modules alone come first: the header-probe helper links only these.
set(VOXELMERE_ITK_IO_MODULES
  ITKCommon ITKIOImageBase ITKIONIFTI ITKIOMeta ITKIONRRD ITKIOPNG ITKIOJPEG ITKIOTIFF
  ITKIOBMP ITKIOVTK ITKIOGIPL ITKZLIB ITKTIFF)
find_package(ITK REQUIRED COMPONENTS ${VOXELMERE_ITK_IO_MODULES})
set(VOXELMERE_ITK_IO_LIBRARIES ${ITK_LIBRARIES})
find_package(ITK REQUIRED COMPONENTS
  ${VOXELMERE_ITK_IO_MODULES}
  ITKImageFilterBase ITKImageIntensity ITKImageGrid ITKImageFunction ITKImageGradient
  ITKImageFeature ITKImageStatistics ITKThresholding ITKSmoothing ITKAnisotropicSmoothing
  ITKMathematicalMorphology ITKBinaryMathematicalMorphology ITKRegionGrowing
  ITKFastMarching ITKLevelSets ITKFiniteDifference
  ITKRegistrationCommon ITKOptimizers ITKTransform ITKDisplacementField
  ITKPDEDeformableRegistration)
include(${ITK_USE_FILE})
