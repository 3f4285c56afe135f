#include "startup/run.h"

int runProgram(int, char**) { return -1; }
