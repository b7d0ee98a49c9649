#ifndef VOXELMERE_QUESTIONS_H
#define VOXELMERE_QUESTIONS_H

// The bare numbered questions (a list without the general entries of a stage menu) and the
// settings dialogue that their unlisted entry opens.

// A bare numbered question: texts[0] is the title, texts[1..n-1] the entries; returns an
// entry number. Its unlisted entry n + 6 opens the global configuration, as in a stage menu.
int ChooseFromList(const char * const * texts, int n);

// Bare question for a pixel type: returns 1, 2 or 3.
int ChoosePixelType(const char * title);

// "Float", "Unsigned Short" or "Unsigned Char" for a pixel-type code.
const char * PixelTypeLabel(int code);

// The dialogue that sets the run's settings (shell/Configuration.h).
void SetGlobalConfiguration();

#endif
