#include "crawl/commands.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "http/request.h"
#include "platform/ending.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "report/reports.h"
#include "store/directories.h"
#include "url/services.h"

namespace {

// The document's value for each placeholder.
struct DocumentValues {
    explicit DocumentValues(const UrlRecord& record)
        : file(record.NewFile.str()), path(record.OldPath.str()), url(composeUrl(record).str()),
          host(record.Server.str()), depth(std::to_string(static_cast<long>(record.Depth) + 1))
    {
    }
    std::string file, path, url, host, depth;

    std::vector<platform::ShellVariable> variables() const
    {
        return {{kFileVariable, file}, {kPathVariable, path}, {kUrlVariable, url}, {kHostVariable, host},
                {kDepthVariable, depth}};
    }
};

struct Placeholder {
    char letter;
    const char* variable;
    std::string DocumentValues::*value;
};

constexpr Placeholder kPlaceholders[] = {
    {'l', kFileVariable, &DocumentValues::file}, {'s', kFileVariable, &DocumentValues::file},
    {'r', kPathVariable, &DocumentValues::path}, {'u', kUrlVariable, &DocumentValues::url},
    {'h', kHostVariable, &DocumentValues::host}, {'d', kDepthVariable, &DocumentValues::depth},
};

const Placeholder* placeholderFor(char letter)
{
    for (const Placeholder& p : kPlaceholders)
        if (p.letter == letter) return &p;
    return nullptr;
}

// How the shell will read the template where a placeholder stands: inside
// '...', inside "...", or neither (bare, or inside a command substitution,
// which starts afresh), and whether a backslash has just escaped what
// follows. Followed through the template's own characters; a reference put
// in for a placeholder ends in the reading it began in.
class ShellReading {
public:
    enum class Quote { None, Single, Double };

    void follow(char c);
    Quote quote() const
    {
        switch (levels_.back().context) {
        case Context::Single: return Quote::Single;
        case Context::Double: return Quote::Double;
        default: return Quote::None;
        }
    }
    bool escaped() const { return escaped_; }
    // A placeholder stood here: it escapes nothing and follows no "$".
    void placeholderPassed() { escaped_ = dollar_ = false; }

private:
    enum class Context { Top, Single, Double, Backquote, Substitution };
    struct Level {
        Context context;
        int parentheses;  // open ones of a command substitution, its own "(" included
    };
    // What "\", "$(" and "`" start wherever they are not quoted by '...'.
    void followActive(char c, bool afterDollar);

    std::vector<Level> levels_{{Context::Top, 0}};
    bool escaped_ = false;
    bool dollar_ = false;
};

void ShellReading::follow(char c)
{
    const bool afterDollar = std::exchange(dollar_, false);
    if (std::exchange(escaped_, false)) return;
    Level& level = levels_.back();
    switch (level.context) {
    case Context::Single:
        if (c == '\'') levels_.pop_back();
        return;
    case Context::Double:
        if (c == '"')
            levels_.pop_back();
        else
            followActive(c, afterDollar);
        return;
    case Context::Backquote:
        if (c == '`') {
            levels_.pop_back();
            return;
        }
        break;
    case Context::Substitution:
        if (c == '(' && !afterDollar) {
            ++level.parentheses;
            return;
        }
        if (c == ')') {
            if (--level.parentheses == 0) levels_.pop_back();
            return;
        }
        break;
    case Context::Top: break;
    }
    if (c == '\'')
        levels_.push_back({Context::Single, 0});
    else if (c == '"')
        levels_.push_back({Context::Double, 0});
    else
        followActive(c, afterDollar);
}

void ShellReading::followActive(char c, bool afterDollar)
{
    if (c == '\\')
        escaped_ = true;
    else if (c == '$')
        dollar_ = true;
    else if (c == '`')
        levels_.push_back({Context::Backquote, 0});
    else if (c == '(' && afterDollar)
        levels_.push_back({Context::Substitution, 1});
}

// A reference to variable that gives its value as it is, one word with
// what stands next to it: quoted where it stands bare, as it is inside
// "...", and inside '...' (where nothing is expanded) between a closing
// and a reopening quote.
void appendReference(std::string& script, std::string_view variable, ShellReading::Quote quote)
{
    const std::string reference = "${" + std::string(variable) + "}";
    switch (quote) {
    case ShellReading::Quote::None: script += "\"" + reference + "\""; break;
    case ShellReading::Quote::Double: script += reference; break;
    case ShellReading::Quote::Single: script += "'\"" + reference + "\"'"; break;
    }
}

// The signal that ended the command, when it is one that ends a run and that
// the wait kept from this program: it ignores the interrupt and quit keys
// while the command runs, so the command alone received them. A shell that
// outlived its child reports the child's signal as 128 + it.
int endingSignalOf(int status)
{
    for (int sig : {SIGINT, SIGQUIT}) {
        if (WIFSIGNALED(status) && WTERMSIG(status) == sig) return sig;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) return sig;
    }
    return 0;
}

}  // namespace

std::size_t expandCommand(const UrlRecord& record, std::string_view templ, std::string& script)
{
    const DocumentValues values(record);
    ShellReading reading;
    script.clear();
    std::size_t expandedLength = 0;
    for (std::size_t i = 0; i < templ.size(); ++i) {
        const bool lastCharacter = i + 1 == templ.size();
        if (const Placeholder* p = templ[i] == '%' && !lastCharacter ? placeholderFor(templ[i + 1]) : nullptr) {
            // A backslash before it would escape the reference, not the value.
            if (reading.escaped()) {
                script.pop_back();
                --expandedLength;
            }
            appendReference(script, p->variable, reading.quote());
            reading.placeholderPassed();
            expandedLength += (values.*(p->value)).size();
            ++i;
            continue;
        }
        if (templ[i] == '%' && !lastCharacter && templ[i + 1] == '%') ++i;
        script += templ[i];
        reading.follow(templ[i]);
        ++expandedLength;
    }
    return expandedLength;
}

void runDocumentCommand(UrlRecord& record, int kind)
{
    if (kind == 5) kind = 1;
    if (kind == 4) kind = 2;  // a stylesheet runs the command of other documents
    if (kind < 0 || kind > 3) return;
    int slot = kind;
    if (settings.commandenabled[static_cast<std::size_t>(slot)] == 0) slot = 0;
    if (settings.commandenabled[static_cast<std::size_t>(slot)] == 0) return;

    std::string script;
    if (expandCommand(record, settings.Command[static_cast<std::size_t>(slot)], script) > kCommandLimit) {
        reportWrite(BothMaps, "<BR>Error: System command for %s longer than %d characters, not run.\n",
                    record.NewFile, static_cast<long>(kCommandLimit));
        return;
    }

    closeFinishedConnections();  // no server waits on us while it runs
    platform::termFlushAll();  // the command's output comes after ours
    const DocumentValues values(record);
    const int status = platform::runShell(script, values.variables());
    if (status == -1) {
        const int error = errno;
        reportWrite(BothMaps, "Error: System command [%s] failed: %s.", script, std::strerror(error));
        return;
    }
    if (const int sig = endingSignalOf(status)) platform::endRun(sig);
}
