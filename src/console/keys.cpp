#include "console/keys.h"

#include <cctype>
#include <utility>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/terminal.h"

namespace {

// Long enough for a key typed during a listing to be seen, short enough not
// to slow the listing down.
constexpr long kPauseWaitMicroseconds = 10;

}  // namespace

int pollKey()
{
    for (;;) {
        if (platform::termPending() < 1) return -1;
        const int c = platform::termReadChar();
        if (c < 0) return -1;
        // 0 leads the code of an extended key: skip it and take what follows.
        if (c == 0) continue;
        return static_cast<signed char>(static_cast<unsigned char>(c));
    }
}

void discardKeys()
{
    while (pollKey() >= 1) {
    }
}

int waitForKey()
{
    int key = pollKey();
    while (key < 1) {
        if (!platform::termKeysPossible()) return '\n';
        // Whatever asks for the key must be out before the wait.
        platform::termFlushAll();
        platform::sleepOneSecond();
        key = pollKey();
    }
    return key;
}

void pausePoint()
{
    discardKeys();
    platform::waitMicroseconds(kPauseWaitMicroseconds);
    if (pollKey() < 1) return;
    discardKeys();
    waitForKey();
}

namespace {

int deferralDepth = 0;
int deferredKey = -1;
KeyCommandRunner installedRunner;

bool isQuit(int key) { return std::tolower(key) == 'q' || std::tolower(key) == 'x'; }

// Adding a URL dispatches one, and the rule commands change the list that a
// dispatch may be walking: these wait. Help, the queue view, the pause
// interval and a pause only show or set what no dispatch holds.
bool changesWhatDispatchUses(int key) { return std::tolower(key) == 'a' || std::tolower(key) == 'l'; }

}  // namespace

KeyCommandRunner setKeyCommandRunner(KeyCommandRunner runner)
{
    return std::exchange(installedRunner, std::move(runner));
}

void forgetDeferredKeyCommand() { deferredKey = -1; }

KeyCommandDeferral::KeyCommandDeferral() { ++deferralDepth; }
KeyCommandDeferral::~KeyCommandDeferral() { --deferralDepth; }

void handleKeyCommand()
{
    int key = -1;
    if (deferralDepth == 0 && deferredKey > 0)
        key = std::exchange(deferredKey, -1);
    else
        key = pollKey();
    if (key < 1) return;
    if (deferralDepth > 0 && changesWhatDispatchUses(key)) {
        if (deferredKey < 0) deferredKey = key;
        return;
    }
    if (isQuit(key)) settings.keeprunning = 0;
    else if (installedRunner) installedRunner(key);
    platform::termFlush();
}

int keepRunningPoll()
{
    handleKeyCommand();
    return settings.keeprunning;
}
