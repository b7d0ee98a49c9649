#ifndef VOXELMERE_REGISTRATION_STAGE_H
#define VOXELMERE_REGISTRATION_STAGE_H

// The registration stage: its menu until the user leaves it.
void RunRegistrationStage();

#endif
