/*
 * Turns caught exceptions into the program's three-line error report. RunGuarded runs a body; a
 * toolkit exception, a Failure, an allocation failure or another std::exception thrown from it is
 * reduced to one text, which PrintErrorBlock prints, and false is returned.
 */
#include "base/Failure.h"

#include <iostream>
#include <new>

#include "itkMacro.h"

void
PrintErrorBlock(const std::string & text)
{
  std::cerr << "Exception caught ! Please try again" << std::endl;
  std::cerr << text << std::endl;
  std::cout << "Note: The file naming history may have been corrupted because of this error\n" << std::flush;
}

std::string
ToolkitFailureText(const itk::ExceptionObject & failure)
{
  std::string text = failure.GetDescription();
  // The toolkit's error macros put "ITK ERROR: " and the object's class and address before
  // the message: the class stays, the rest goes.
  for (const char * prefix : { "ITK ERROR: ", "itk::ERROR: " })
  {
    const std::string start = prefix;
    if (text.compare(0, start.size(), start) == 0)
    {
      text.erase(0, start.size());
      // Example: "ITK ERROR: ImageFileReader(0x55d0): Could not open" becomes "ImageFileReader:
      // Could not open"; the address is cut only when it opens before the first space, inside the
      // class name.
      const std::string::size_type open = text.find("(0x");
      const std::string::size_type close = text.find("): ");
      if (open != std::string::npos && close != std::string::npos && open < close && open < text.find(' '))
      {
        text.erase(open, close + 1 - open);
      }
    }
  }
  const std::string::size_type first = text.find_first_not_of(" \t\r\n");
  const std::string::size_type last = text.find_last_not_of(" \t\r\n");
  // A description of only whitespace says nothing, so the exception's class name is given instead.
  if (first == std::string::npos)
  {
    return std::string("The toolkit failed (") + failure.GetNameOfClass() + ") without saying why.";
  }
  return text.substr(first, last + 1 - first);
}

bool
RunGuarded(const std::function<void()> & body)
{
  // Handlers are tried in order, and Failure and bad_alloc derive from std::exception, so they
  // stand before its handler; an exception of any other type passes out of RunGuarded.
  try
  {
    body();
    return true;
  }
  catch (const itk::ExceptionObject & e)
  {
    PrintErrorBlock(ToolkitFailureText(e));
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
