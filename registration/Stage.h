#ifndef VOXELMERE_REGISTRATION_STAGE_H
#define VOXELMERE_REGISTRATION_STAGE_H

void RunRegistrationStage();
void DispatchRegistration(int entry, bool ranged);

#endif
