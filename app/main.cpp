#include <iostream>
#include <memory>

#include "itkPNGImageIOFactory.h"
#include "registration/Framework.h"
#include "registration/Stage.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "files/Transaction.h"
#include "stages/StageMenus.h"

// The toolkit's plug-in entry point: hands out the PNG image IO factory.
extern "C" itk::ObjectFactoryBase *
itkLoad()
{
  return itk::PNGImageIOFactory::FactoryNew();
}

int
main(int argc, char *[])
{
  if (argc > 1)
  {
    std::cout << "No Argument is required.  Ignoring arguments...\n";
  }
  PrepareWriting();
  std::cout << "ITK Voxelmere Application.  Voxelmere developers, 2026: filtering, segmentation and registration "
               "of 3-D images."
            << std::endl;
  std::unique_ptr<RegistrationFramework> registration;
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
    // The last pass's record goes before the fresh one is made.
    g_Registration = nullptr;
    registration.reset();
    registration = std::make_unique<RegistrationFramework>();
    g_Registration = registration.get();
    RunRegistrationStage();
  }
}
