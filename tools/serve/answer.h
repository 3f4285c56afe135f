#pragma once
// What the server answers to one request: a file of the served directory,
// its index, a redirection to a directory's "/" form, or a short HTML page
// for every refusal.

#include <cstdint>
#include <string>
#include <vector>

#include "descriptor.h"
#include "options.h"
#include "request.h"

namespace serve {

struct Site {
    std::string root;  // canonical, without a trailing "/" (except "/" itself)
    std::vector<ProtectedArea> areas;
    int port = 0;  // for a Location when the request named no usable host
};

struct Reply {
    int status = 500;
    std::vector<std::string> headers;  // "Name: value", without line ends
    std::string body;                  // the page of a refusal or a redirection
    Descriptor file;                   // the document of a 200
    std::uint64_t fileSize = 0;
    bool withBody = true;  // false for HEAD and 304
    // Every byte of the answer before its body: status line, headers, empty line.
    std::string head() const;
    std::uint64_t bodySize() const { return withBody ? (file ? fileSize : body.size()) : 0; }
};

Reply answer(const Request& request, const Site& site);

// A short HTML page for status, for requests that never became a Request.
Reply errorPage(int status, bool headOnly);

}  // namespace serve
