/*
 * Writes a displacement field with an ITK writer under the current history followed by "DF.mha".
 * It refuses a name that would not fit g_FileName with its terminator, and goes through
 * WriteReplacing.
 */
#include "registration/DeformationField.h"

#include <string>

#include "itkImageFileWriter.h"
#include "base/Failure.h"
#include "shell/Images.h"
#include "shell/NameHistory.h"
#include "shell/Writer.h"

void
WriteDeformationField(const DeformationFieldType * field)
{
  using WriterType = itk::ImageFileWriter<DeformationFieldType>;
  WriterType::Pointer writer = WriterType::New();
  writer->SetInput(field);
  ComposeIntoFileName("DF.mha");
  // A cut name would lose "DF.mha" and so name some other file.
  if (g_NameHistory.Candidate().size() >= sizeof(g_FileName))
  {
    throw Failure("The deformation field name is too long (at most 255 characters): " + g_NameHistory.Candidate());
  }
  WriteReplacing(g_FileName, [&writer](const std::string & path) {
    WriteAndRelease(writer, path);
  });
}
