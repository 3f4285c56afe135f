#include "platform/ending.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace platform {
namespace {
RunEnd installed = nullptr;
}  // namespace

RunEnd setRunEnd(RunEnd end) { return std::exchange(installed, end); }

void endRun(int status)
{
    if (installed) installed(status);
    // An installed end that came back has not ended anything: the process
    // must not go on as if the fatal condition had not happened.
    std::exit(status);
}

void endProcessNow(int status) { ::_exit(status); }

}  // namespace platform
