/*
 * Prints one line per iteration of a regular step gradient descent optimizer: the iteration
 * number, the metric value and the current position. WriteArray writes the position as a bracketed
 * list such as [1, 2.5].
 */
#include "registration/Observer.h"

#include <iostream>
#include <typeinfo>

#include "itkRegularStepGradientDescentOptimizer.h"

void
WriteArray(std::ostream & out, const itk::Array<double> & values)
{
  out << "[";
  for (unsigned int i = 0; i < values.GetSize(); ++i)
  {
    if (i > 0)
    {
      out << ", ";
    }
    out << values[i];
  }
  out << "]";
}

void
CommandIterationUpdate::Execute(itk::Object * caller, const itk::EventObject & event)
{
  Execute(static_cast<const itk::Object *>(caller), event);
}

void
CommandIterationUpdate::Execute(const itk::Object * caller, const itk::EventObject & event)
{
  const auto * optimizer = dynamic_cast<const itk::RegularStepGradientDescentOptimizer *>(caller);
  // typeid must match exactly, so events derived from IterationEvent and other callers print
  // nothing.
  if (optimizer == nullptr || typeid(event) != typeid(itk::IterationEvent))
  {
    return;
  }
  std::cout << optimizer->GetCurrentIteration() << "   " << optimizer->GetValue() << "   ";
  WriteArray(std::cout, optimizer->GetCurrentPosition());
  std::cout << std::endl;
}
