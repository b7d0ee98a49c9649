#ifndef VOXELMERE_WORLD_FRAME_H
#define VOXELMERE_WORLD_FRAME_H

#include <algorithm>
#include <string>

#include "formats/Formats.h"

// For a file of a format whose world coordinates are right-anterior-superior (MINC), turns
// image's geometry from that frame into the toolkit's left-posterior-superior one, or back:
// the x and y rows of the direction and the origin's x and y change sign, the same change
// both ways.
template <typename TImage>
void
TurnWorldFrame(const std::string & name, TImage * image)
{
  if (!formats::HeldGeometry(name).ras)
  {
    return;
  }
  typename TImage::DirectionType direction = image->GetDirection();
  typename TImage::PointType origin = image->GetOrigin();
  for (unsigned int row = 0; row < std::min(2u, TImage::ImageDimension); ++row)
  {
    origin[row] = -origin[row];
    for (unsigned int column = 0; column < TImage::ImageDimension; ++column)
    {
      direction[row][column] = -direction[row][column];
    }
  }
  image->SetDirection(direction);
  image->SetOrigin(origin);
}

#endif
