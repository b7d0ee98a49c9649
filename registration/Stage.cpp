#include "registration/Stage.h"

// The registration stage is not built yet: every pass goes on to the next file.
void
RunRegistrationStage()
{}

void
DispatchRegistration(int, bool)
{}
