// The runners of operations that ask more than their parameters run with the table of the record
// they are given: its rows are asked, in its order, and the pipeline reads its values from it.
#include <gtest/gtest.h>

#include <string>

#include "Console.h"
#include "registration/Deformable.h"
#include "registration/Framework.h"
#include "stages/LevelSetOps.h"

using testkit::Console;

TEST(OperationRecords, RunnersAskAndReadTheRecordsTable)
{
  struct Case
  {
    const char * what;
    Operation record;
    const char * input;
    const char * prompts; // the start of the output
    const char * failure; // part of the failure that ends the run
  };
  const Case cases[] = {
    // Two rows, the other way round: the run goes on to the initial model.
    { "Laplacian level set",
      { "", nullptr, { laplacian::kIterations, laplacian::kPropagation }, laplacian::Run },
      "3\n0.5\nno-such-model.mha\n",
      "This operation requires the following parameters:\n"
      "MaximumIterations usually has value equal to a small number\n"
      "MaximumIterations: \n"
      "PropagationWeight: \n"
      "Enter the name of the mask file (pixel type: float)",
      "no-such-model.mha" },
    // Without the histogram levels the pipeline finds none to read.
    { "Demons",
      { "", nullptr, { demons::kDeviations, demons::kIterations }, demons::Run },
      "1.5\n5\n",
      "This operation requires the following parameters:\n"
      "DemonStandardDeviations usually has value equal to 1.0\n"
      "DemonStandardDeviations: \n"
      "DemonNumberofIterations usually has value equal to 150\n"
      "DemonNumberofIterations: \n",
      "No parameter NumberOfHistogramLevels in this table" },
    { "thin-plate spline",
      { "", nullptr, {}, thinPlateSpline::Run },
      "",
      "Oops... it turns out that no parameters are required\n"
      "This operation requires the following parameters:\n",
      "No parameter VectorFieldSpacing in this table" },
  };
  RegistrationFramework framework;
  g_Registration = &framework;
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.what);
    Console console(c.input);
    std::string failure = "none";
    try
    {
      c.record.run(c.record, false);
    }
    catch (const std::exception & e)
    {
      failure = e.what();
    }
    EXPECT_EQ(console.Output().rfind(c.prompts, 0), 0u) << console.Output();
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
  }
  g_Registration = nullptr;
}
