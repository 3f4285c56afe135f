#include "platform/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/ascii.h"
#include "platform/block_output.h"

#include <curses.h>
#include <term.h>

namespace platform {
namespace {

// The sequences of an ANSI (VT100) terminal, for a TERM without a description.
constexpr std::string_view kAnsiClear = "\x1b[H\x1b[2J";
constexpr std::string_view kAnsiClearToEol = "\x1b[K";

bool loaded = false;
std::string clearSeq;
std::string clearEolSeq;
bool inputEnded = false;
bool saved = false;
struct termios savedModes {};

// A capability as it goes to the terminal. Padding marks ("$<5>")
// are instructions to the output routine, not characters: written raw they
// would show on the screen, and terminals of today need no delay.
std::string capability(const char* name)
{
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    std::string out;
    for (std::string_view rest = s; !rest.empty();) {
        if (rest.substr(0, 2) == "$<") {
            const std::size_t end = rest.find('>');
            if (end != std::string_view::npos) {
                rest.remove_prefix(end + 1);
                continue;
            }
        }
        out.push_back(rest.front());
        rest.remove_prefix(1);
    }
    return out;
}

// A hung-up terminal reports no pending bytes and never will again.
bool hungUp()
{
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0;
}

bool descriptionExists(const char* name)
{
    int err = 0;
    TERMINAL* previous = cur_term;
    if (setupterm(name, STDOUT_FILENO, &err) != OK) return false;
    // Only the existence was asked: drop the description just loaded.
    del_curterm(set_curterm(previous));
    return true;
}

}  // namespace

void defaultTerminalType()
{
    if (std::getenv("TERM") != nullptr) return;
    const char* chosen = "mono";
    for (const char* name : {"mono", "vt100", "dumb"}) {
        if (descriptionExists(name)) {
            chosen = name;
            break;
        }
    }
    ::setenv("TERM", chosen, 1);
}

TerminalSequences loadTerminalDescription()
{
    if (!::isatty(STDOUT_FILENO)) return TerminalSequences::None;
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) == OK) {
        clearSeq = capability("clear");
        clearEolSeq = capability("el");
        loaded = true;
        return TerminalSequences::Description;
    }
    // A terminal type unknown here is most often a new terminal's own name,
    // sent over ssh to a machine without its entry; every such terminal
    // takes the ANSI sequences, which are all the screen needs. Only an empty
    // TERM or "dumb" asks for none.
    const char* term = std::getenv("TERM");
    const std::string_view name = term != nullptr ? term : "";
    if (name.empty() || name == "dumb") return TerminalSequences::Plain;
    clearSeq = kAnsiClear;
    clearEolSeq = kAnsiClearToEol;
    loaded = true;
    return TerminalSequences::Ansi;
}

namespace {

// Output to a file or a pipe is read line by line (grep, a log viewer), so
// lines there end in "\n" alone, and a progress line that the screen would
// overwrite with a bare "\r" is dropped. A line is held until its end shows
// which of the two it is.
class PlainLines {
public:
    void filter(std::string_view text, BlockOutput& out)
    {
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            // A progress line ends its write with its "\r"; what follows
            // in a later write overwrites it, a line end included.
            if (dropLineFeed_) {
                dropLineFeed_ = false;
                if (c == '\n') {
                    ++i;
                    continue;
                }
            }
            if (c == '\r') {
                if (afterReturn_) line_.clear();
                afterReturn_ = true;
                ++i;
            } else if (c == '\n') {
                afterReturn_ = false;
                line_ += '\n';
                out.write(line_);
                line_.clear();
                ++i;
            } else {
                if (afterReturn_) line_.clear();
                afterReturn_ = false;
                const std::size_t end = i + lineEnd(text.substr(i));
                line_.append(text, i, end - i);
                i = end;
            }
        }
        if (afterReturn_ && !line_.empty()) {
            line_.clear();
            afterReturn_ = false;
            dropLineFeed_ = true;
        }
    }

private:
    // The length of text before its first "\r" or "\n".
    static std::size_t lineEnd(std::string_view text)
    {
        const auto before = [&text](char c, std::size_t within) {
            const void* found = std::memchr(text.data(), c, within);
            return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : within;
        };
        return before('\n', before('\r', text.size()));
    }

    std::string line_;
    bool afterReturn_ = false;
    bool dropLineFeed_ = false;
};

// Standard output when it is a file or a pipe: whole lines in blocks, so
// that an unattended run costs a write per block instead of one per line,
// and lines held when a signal ends the run still reach the file.
constinit BlockOutput plainOutput;

// The screen's stream writes when told to (termFlush), once per screen
// update rather than at every line end.
constexpr std::size_t kScreenBuffer = 16 * 1024;

void bufferScreen()
{
    static const bool once = std::setvbuf(stdout, nullptr, _IOFBF, kScreenBuffer) == 0;
    (void)once;
}

// What the real standard output holds, whichever of the two it is.
void flushStandardOutput()
{
    std::fflush(stdout);
    plainOutput.flush();
}

}  // namespace

void writeError(std::string_view text)
{
    // The same file may take both (a cron log): what came first stays first.
    flushStandardOutput();
    if (::isatty(STDERR_FILENO)) {
        std::fwrite(text.data(), 1, text.size(), stderr);
    } else {
        std::string plain(text);
        std::erase(plain, '\r');
        std::fwrite(plain.data(), 1, plain.size(), stderr);
    }
    std::fflush(stderr);
}

TerminalDevice realTerminal()
{
    TerminalDevice d;
    // Whether standard input is a terminal is asked once: the keyboard is
    // polled for every link, and nothing here changes what descriptor 0 is.
    const bool keyboard = ::isatty(STDIN_FILENO);
    if (::isatty(STDOUT_FILENO)) {
        bufferScreen();
        d.write = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
        d.flush = [] { std::fflush(stdout); };
    } else {
        if (!plainOutput.attached()) plainOutput.attach(STDOUT_FILENO);
        d.write = [filterState = std::make_shared<PlainLines>()](std::string_view s) {
            filterState->filter(s, plainOutput);
        };
        // A block is written when it is full, whenever termFlushAll asks,
        // and at a screen update a second or more after the last write, so
        // that someone following the log sees a slow crawl as it goes.
        d.flush = [] {
            using Clock = std::chrono::steady_clock;
            static Clock::time_point lastWrite = Clock::now();
            const Clock::time_point now = Clock::now();
            if (now - lastWrite < std::chrono::seconds(1)) return;
            plainOutput.flush();
            lastWrite = now;
        };
    }
    d.pending = [keyboard]() -> int {
        if (inputEnded || !keyboard) return 0;
        int n = 0;
        if (::ioctl(STDIN_FILENO, FIONREAD, &n) != 0) return 0;
        return n;
    };
    d.readChar = [keyboard]() -> int {
        if (inputEnded) return -1;
        flushStandardOutput();
        unsigned char c = 0;
        ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got != 1) {
            // Ctrl-D at a terminal ends one answer, not the keyboard: only a
            // file or pipe at its end, or a hung-up terminal, is done for good.
            if (!keyboard || got < 0 || hungUp()) inputEnded = true;
            return -1;
        }
        return c;
    };
    d.setMode = [keyboard](bool lineInput, bool echo) {
        if (!keyboard) return;
        struct termios t {};
        if (::tcgetattr(STDIN_FILENO, &t) != 0) return;
        if (lineInput) t.c_lflag |= ICANON;
        else t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        if (echo) t.c_lflag |= ECHO;
        else t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_iflag |= ICRNL;  // line-end translation on input
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    };
    d.discardInput = [keyboard] {
        if (keyboard) ::tcflush(STDIN_FILENO, TCIFLUSH);
    };
    d.keysPossible = [keyboard]() -> bool { return !inputEnded && keyboard && !hungUp(); };
    d.controlSequences = loaded && ::isatty(STDOUT_FILENO);
    d.clearSequence = clearSeq;
    d.clearEolSequence = clearEolSeq;
    return d;
}

TerminalDevice& terminal()
{
    static TerminalDevice dev = realTerminal();
    return dev;
}

TerminalDevice installTerminal(TerminalDevice dev) { return std::exchange(terminal(), std::move(dev)); }

void saveTerminal()
{
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &savedModes) == 0) saved = true;
}

void restoreTerminal()
{
    if (saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
}

void termWriteAtSignal(std::string_view text)
{
    if (plainOutput.attached()) {
        plainOutput.flushAtSignal(text);
        return;
    }
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void termWrite(std::string_view text) { terminal().write(text); }
void termFlush() { terminal().flush(); }

void termFlushAll()
{
    terminal().flush();
    flushStandardOutput();
}

bool termHoldsOutput() { return plainOutput.holding(); }

void termClearScreen()
{
    if (terminal().controlSequences) terminal().write(terminal().clearSequence);
}

void termClearToEol()
{
    if (terminal().controlSequences) terminal().write(terminal().clearEolSequence);
}

bool termControlSequences() { return terminal().controlSequences; }
int termPending() { return terminal().pending(); }
int termReadChar() { return terminal().readChar(); }
void termSetMode(bool lineInput, bool echo) { terminal().setMode(lineInput, echo); }
void termDiscardInput() { terminal().discardInput(); }

bool termKeysPossible()
{
    const TerminalDevice& dev = terminal();
    if (dev.keysPossible) return dev.keysPossible();
    return dev.pending() > 0;
}

bool termReadWord(std::string& word)
{
    int c = termReadChar();
    while (c >= 0 && isAsciiWhite(static_cast<char>(c))) c = termReadChar();
    if (c < 0) return false;
    word.clear();
    while (c >= 0 && !isAsciiWhite(static_cast<char>(c))) {
        word.push_back(static_cast<char>(c));
        c = termReadChar();
    }
    return true;
}

bool termReadPassword(std::string& password)
{
    termSetMode(true, false);
    int c = termReadChar();
    if (c < 0) return false;
    password.clear();
    for (; c >= 0 && c != '\n' && c != '\r'; c = termReadChar()) password.push_back(static_cast<char>(c));
    return true;
}

}  // namespace platform
