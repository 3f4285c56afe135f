#pragma once
// The server's life: it listens on 127.0.0.1 only, announces its port,
// answers one connection at a time (one request each, then the connection is
// closed, as HTTP/1.0 has it), and ends promptly on SIGTERM or SIGINT, even
// in the middle of a slow connection. Every wait on a client is bounded, so
// no client can hold it.

#include "options.h"

namespace serve {

// Runs until a stop signal: 0 then, 1 when it cannot start (the reason on
// standard error).
int runServer(const Options& options);

}  // namespace serve
