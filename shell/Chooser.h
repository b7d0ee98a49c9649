#ifndef VOXELMERE_CHOOSER_H
#define VOXELMERE_CHOOSER_H

// The numbered menu of a stage with its general entries (write, proceed, extract, info,
// snapshots, configuration). texts[0] is the title, texts[1..n-1] the entries.
// Returns an entry number, or -1 for "proceed".
int ChooseOperation(const char * const * texts, int n);

// The general entry "Display info of the current scratch image".
void DisplayScratchInfo();

#endif
