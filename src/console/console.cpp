/*
 * The terminal's modes are saved before key-by-key input replaces them, so either ending can put
 * the saved ones back.
 */
#include "console/console.h"

#include "console/status.h"
#include "platform/terminal.h"

void startConsole()
{
    platform::saveTerminal();
    platform::termSetMode(false, false);
    clearScreen();
}

void endConsole()
{
    platform::restoreTerminal();
    platform::termWrite("\n\r");
    platform::termFlushAll();
}

void endConsoleAtSignal()
{
    platform::restoreTerminal();
    platform::termWriteAtSignal("\n\r");
}
