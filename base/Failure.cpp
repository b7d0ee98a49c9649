#include "base/Failure.h"

#include <iostream>
#include <new>
#include <sstream>

#include "itkMacro.h"

void
PrintErrorBlock(const std::string & text)
{
  std::cerr << "Exception caught ! Please try again" << std::endl;
  std::cerr << text << std::endl;
  std::cout << "Note: The file naming history may have been corrupted because of this error\n" << std::flush;
}

bool
RunGuarded(const std::function<void()> & body)
{
  try
  {
    body();
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::ostringstream text;
    text << e;
    PrintErrorBlock(text.str());
  }
  catch (const Failure & e)
  {
    PrintErrorBlock(e.what());
  }
  catch (const std::bad_alloc &)
  {
    PrintErrorBlock("Not enough memory for this operation.");
  }
  catch (const std::exception & e)
  {
    PrintErrorBlock(e.what());
  }
  return false;
}
