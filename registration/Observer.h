#ifndef VOXELMERE_OBSERVER_H
#define VOXELMERE_OBSERVER_H

#include <ostream>

#include "itkArray.h"
#include "itkCommand.h"

// Writes values as "[1.5, -2, 0]", each in the stream's default double format.
void WriteArray(std::ostream & out, const itk::Array<double> & values);

// Prints one line per optimizer iteration: iteration, metric value and position.
class CommandIterationUpdate : public itk::Command
{
public:
  using Self = CommandIterationUpdate;
  using Superclass = itk::Command;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  void Execute(itk::Object * caller, const itk::EventObject & event) override;
  void Execute(const itk::Object * caller, const itk::EventObject & event) override;

protected:
  CommandIterationUpdate() = default;
  ~CommandIterationUpdate() override = default;
};

#endif
