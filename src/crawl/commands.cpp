#include "crawl/commands.h"

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include "http/request.h"
#include "platform/ending.h"
#include "platform/terminal.h"
#include "report/reports.h"
#include "startup/settings.h"
#include "store/directories.h"
#include "url/services.h"

namespace {

// value as one word for the shell: inside single quotes nothing is special
// but the single quote itself, which is closed, escaped and reopened.
void appendQuoted(std::string& out, std::string_view value)
{
    out += '\'';
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
}

// The signal that ended the command, when it is one that ends a run and that
// the shell's wait kept from this program: system() ignores the interrupt
// and quit keys while the command runs, so the command alone received them.
// A shell that outlived its child reports the child's signal as 128 + it.
int endingSignalOf(int status)
{
    for (int sig : {SIGINT, SIGQUIT}) {
        if (WIFSIGNALED(status) && WTERMSIG(status) == sig) return sig;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) return sig;
    }
    return 0;
}

}  // namespace

std::size_t expandCommand(const UrlRecord& record, std::string_view templ, std::string& buffer)
{
    buffer.clear();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        const char c = templ[i];
        if (c != '%' || i + 1 == templ.size()) {
            buffer += c;
            continue;
        }
        const char placeholder = templ[++i];
        switch (placeholder) {
        case 'l':
        case 's': appendQuoted(buffer, record.NewFile); break;
        case 'r': appendQuoted(buffer, record.OldPath); break;
        case 'u': appendQuoted(buffer, composeUrl(record)); break;
        case 'h': appendQuoted(buffer, record.Server); break;
        case 'd': appendQuoted(buffer, std::to_string(static_cast<long>(record.Depth) + 1)); break;
        case '%': buffer += '%'; break;
        default:
            buffer += '%';
            buffer += placeholder;
            break;
        }
    }
    return buffer.size();
}

void runDocumentCommand(UrlRecord& record, int kind)
{
    if (kind == 5) kind = 1;
    if (kind < 0 || kind > 3) return;
    int slot = kind;
    if (settings.commandenabled[static_cast<std::size_t>(slot)] == 0) slot = 0;
    if (settings.commandenabled[static_cast<std::size_t>(slot)] == 0) return;

    std::string command;
    if (expandCommand(record, settings.Command[static_cast<std::size_t>(slot)], command) > kCommandLimit) {
        reportWrite(BothMaps, "<BR>Error: System command for %s longer than %d characters, not run.\n",
                    record.NewFile, static_cast<long>(kCommandLimit));
        return;
    }

    closeFinishedConnections();  // no server waits on us while it runs
    platform::termFlushAll();  // the command's output comes after ours
    forgetMissingDirectories();  // the command may make some
    const int status = std::system(command.c_str());
    if (status == -1) {
        reportWrite(BothMaps, "Error: System command [%s] failed.", command);
        return;
    }
    if (const int sig = endingSignalOf(status)) platform::endRun(sig);
}
