#ifndef VOXELMERE_WRITE_OUT_H
#define VOXELMERE_WRITE_OUT_H

// The general entry "Write out image obtained so far": asks the name, pixel type and
// rescaling, then writes the scratch image with its preview.
void WriteOutImage();

#endif
