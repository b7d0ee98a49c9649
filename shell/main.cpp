/*
 * Runs the interactive application: it starts the header probe, warns that command-line arguments
 * are ignored, prepares writing, then loops forever through the load, filter, segmentation and
 * registration stages. The name history is cleared on every pass, and a snapshot is taken only
 * while none has been.
 */
#include <iostream>

#include "itkPNGImageIOFactory.h"
#include "registration/Framework.h"
#include "registration/Stage.h"
#include "shell/HeaderProbe.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/Writer.h"
#include "stages/Stages.h"

// The toolkit's plug-in entry point: hands out the PNG image IO factory.
extern "C" itk::ObjectFactoryBase *
itkLoad()
{
  return itk::PNGImageIOFactory::FactoryNew();
}

int
main(int argc, char *[])
{
  StartHeaderProbe();
  if (argc > 1)
  {
    std::cout << "No Argument is required.  Ignoring arguments...\n";
  }
  PrepareWriting();
  std::cout << "ITK Voxelmere Application.  Voxelmere developers, 2026: filtering, segmentation and registration "
               "of 3-D images."
            << std::endl;
  for (;;)
  {
    g_NameHistory.Clear();
    RunLoadStage();
    if (!g_SnapshotTaken)
    {
      TakeSnapshot();
    }
    RunFilterStage();
    RunSegmentationStage();
    // Each pass gets a new registration framework; nulling the pointer between delete and new
    // keeps it from dangling if the construction throws.
    delete g_Registration;
    g_Registration = nullptr;
    g_Registration = new RegistrationFramework();
    RunRegistrationStage();
  }
}
