// voxelmere-formats: the toolkit's image IO modules beyond the nine voxelmere links (DICOM,
// MINC, HDF5, MRC, Bruker 2dseq, BioRad, LSM, Stimulate, GE, Siemens Vision, JPEG 2000).
// Only the helper voxelmere-probe opens it, from beside itself, when no linked image IO takes
// a file's name, so a session in the linked formats never loads these libraries and no fault
// of theirs reaches the program.

#include <ostream>

#include "base/BuildId.h"
#include "gdcmTrace.h"
#include "itkBioRadImageIOFactory.h"
#include "itkBruker2dseqImageIOFactory.h"
#include "itkGDCMImageIOFactory.h"
#include "itkGE4ImageIOFactory.h"
#include "itkGE5ImageIOFactory.h"
#include "itkGEAdwImageIOFactory.h"
#include "itkHDF5ImageIOFactory.h"
#include "itkJPEG2000ImageIOFactory.h"
#include "itkLSMImageIOFactory.h"
#include "itkMINCImageIOFactory.h"
#include "itkMRCImageIOFactory.h"
#include "itkSiemensVisionImageIOFactory.h"
#include "itkStimulateImageIOFactory.h"

// Registers the modules' image IO factories behind the linked ones; LSM's goes before them,
// ahead of the TIFF reader, which would read an LSM file without its spacing.
extern "C" __attribute__((visibility("default"))) void
voxelmereRegisterFormats()
{
  itk::GDCMImageIOFactory::RegisterOneFactory();
  itk::MINCImageIOFactory::RegisterOneFactory();
  itk::HDF5ImageIOFactory::RegisterOneFactory();
  itk::MRCImageIOFactory::RegisterOneFactory();
  itk::Bruker2dseqImageIOFactory::RegisterOneFactory();
  itk::BioRadImageIOFactory::RegisterOneFactory();
  itk::ObjectFactoryBase::RegisterFactory(itk::LSMImageIOFactory::New(),
                                          itk::ObjectFactoryEnums::InsertionPosition::INSERT_AT_FRONT);
  itk::StimulateImageIOFactory::RegisterOneFactory();
  itk::GE4ImageIOFactory::RegisterOneFactory();
  itk::GE5ImageIOFactory::RegisterOneFactory();
  itk::GEAdwImageIOFactory::RegisterOneFactory();
  itk::SiemensVisionImageIOFactory::RegisterOneFactory();
  itk::JPEG2000ImageIOFactory::RegisterOneFactory();
}

// The build this plugin belongs to, compared with the helper's own.
extern "C" __attribute__((visibility("default"))) const char *
voxelmereBuildId()
{
  return kBuildId;
}

// Sends the DICOM library's warnings (an incomplete pixel data element among them) to stream.
extern "C" __attribute__((visibility("default"))) void
voxelmereWarningsTo(std::ostream * stream)
{
  gdcm::Trace::SetWarningStream(*stream);
  gdcm::Trace::WarningOn();
}
