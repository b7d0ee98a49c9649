#ifndef VOXELMERE_PROMPTS_H
#define VOXELMERE_PROMPTS_H

#include <cstddef>

// Reading replies from the standard input: lines, numbers, yes/no and the head and reply of
// a numbered question. Below it stand only the string helpers of base/.

// End of the standard input: one line on the error stream, exit status 1.
[[noreturn]] void EndOfInput();

// Consumes the one character after a number (a "\r\n" line end counts as one);
// end of input is noticed by the next read.
void ConsumeOne();

// Reads one whole number and consumes the one character after it.
// Returns false for a reply that is not a number (its line is discarded).
bool ReadInteger(long long & value);

// A whole number read leaving the line end (or whatever follows it) unread.
bool ReadIntegerLeavingLineEnd(long long & value);

// The same for a double.
bool ReadNumber(double & value);

// A double read leaving the line end (or whatever follows it) unread.
bool ReadNumberLeavingLineEnd(double & value);

// Reads one line into buffer, keeping at most size - 1 characters;
// the rest of a longer line is discarded.
void ReadLine(char * buffer, std::size_t size);

// Prints message and a line end, then reads one line into buffer.
void PromptLine(const char * message, char * buffer, std::size_t size);

// Asks question with 1) Yes 2) No; true exactly for the answer 1.
bool YesNo(const char * question);
bool Confirm();

// Asks "Use ranged parameters?" and prints the note on generated names for a yes.
bool AskRanged();

// The head of a numbered question: texts[0] is the title, texts[1..n-1] the entries.
void ShowChoices(const char * const * texts, int n);

// Prints the exit entry and reads the choice: -2 for a reply that is not a number.
// The choice 0, once confirmed, ends the program.
long long AskChoice();

#endif
