// quillmere-serve: a small static web server for the demo and the tests.

#include <cstdio>
#include <string>

#include "options.h"
#include "server.h"

int main(int argc, char** argv)
{
    std::string error;
    const std::optional<serve::Options> options = serve::parseOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "quillmere-serve: %s\n%s", error.c_str(), serve::kUsage);
        return 2;
    }
    if (options->help) {
        std::fputs(serve::kUsage, stdout);
        return 0;
    }
    return serve::runServer(*options);
}
