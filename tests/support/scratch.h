#pragma once
// Scratch space for tests: a temporary directory removed with everything in
// it, files written into and read from it, environment variables and the
// working directory changed for one test and restored after it, and a
// loopback port that refuses connections.

#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

// An anonymous temporary file holding text, positioned at its start.
platform::FileHandle fileHolding(std::string_view text);
// What the rest of a stream holds, read from where it stands; and the whole
// of it, read from its start after flushing what was written.
std::string restOf(std::FILE* file);
std::string wholeOf(std::FILE* file);
// The bytes of the file at path; empty when it cannot be read.
std::string fileContents(const std::string& path);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The full name of name below the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file below the directory (making its directories) and returns its full name.
    std::string write(const std::string& name, std::string_view content) const;
    std::string read(const std::string& name) const;
    // Creates and returns a subdirectory.
    std::string sub(const std::string& name) const;

private:
    std::string path_;
};

// Sets (or, with nullopt, removes) an environment variable until destroyed.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Makes dir the working directory until destroyed.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::string& dir);
    ~ScopedWorkingDir();
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    std::filesystem::path old_;
};

// 127.0.0.1 or ::1 with port, as bind takes it; its length.
socklen_t loopbackAddress(bool ipv6, int port, sockaddr_storage& address);
// The port of an address of either family.
int portOf(const sockaddr_storage& address);

// A loopback port that refuses every connection: bound for the object's
// lifetime but never listening, so no other program can take it meanwhile.
class RefusingPort {
public:
    // On 127.0.0.1, or on ::1; on port, or on one chosen by the system when 0
    // (an IPv6 one beside an IPv4 server's port refuses there what the
    // server would answer on 127.0.0.1). A port that is not free in that
    // family (another process may hold it) leaves it unbound: the caller
    // tries another; with 0 that is a failure of the test.
    explicit RefusingPort(bool ipv6 = false, int port = 0);
    bool bound() const { return bound_; }
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    bool bound_ = false;
};
