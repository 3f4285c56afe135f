#include "support/state.h"

#include "platform/clock.h"
#include "platform/process.h"
#include "startup/settings.h"

void resetProgramState()
{
    platform::setResolver({});
    platform::setSleepOneSecond([] {});
    settings.user.clear();
    applyDefaultSettings();
}
