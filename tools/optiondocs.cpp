/* Writes a document that lists the options of start (the manual page, a shell
 * completion) from the launcher's option table, programs/start/options.def, and
 * its help text, string 101 of start.rc as rcgen reads it: the help decides the
 * order and the spelling, the table the rest. A template's fields @NAME@ are
 * replaced by the texts its format gives them.
 *
 *   optiondocs FORMAT TEMPLATE OUTPUT      FORMAT: one of the formats below
 *
 * Another document is a template and one more format: a function from the
 * listed options to the texts of its fields. */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "internal/resources.h"

namespace {

enum completion { COMPLETE_NONE, COMPLETE_DIRECTORY, COMPLETE_FILE, COMPLETE_MACHINE };
enum listing { LISTING_LISTED, LISTING_UNLISTED };

struct row {
    const char *name;
    const char *match;
    const char *argument;
    completion completes;
    listing listed;
    const char *manual;
};

const row rows[] = {
#define OPTION(name, match, action, value, argument, completion, listing, manual) \
    {name, #match, argument, COMPLETE_##completion, LISTING_##listing, manual},
#include "options.def"
};

const char *const machines[] = {
#define MACHINE(name, value) name,
#include "options.def"
};

/* A listed option, as the help text shows it. */
struct option {
    const row *r;
    std::string shown;
    bool typed() const { return std::string(r->match) != "TITLE"; } /* the title is no word to type */
    bool has_argument() const { return *r->argument; }
};

using fields = std::map<std::string, std::string>;

[[noreturn]] void fail(const std::string &why)
{
    std::cerr << "optiondocs: " << why << "\n";
    std::exit(1);
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

std::string join(const std::vector<std::string> &words, const char *separator)
{
    std::string s;
    for (size_t k = 0; k < words.size(); k++)
        s += (k ? separator : "") + words[k];
    return s;
}

std::string help_text()
{
    for (unsigned k = 0; k < __kivo_string_count; k++) {
        const kivo_string_resource &r = __kivo_string_table[k];
        if (r.id != 101)
            continue;
        std::string text;
        for (unsigned i = 0; i < r.length; i++) {
            if (r.text[i] >= 0x80)
                fail("the help text is not ASCII");
            text += (char)r.text[i];
        }
        return text;
    }
    fail("start.rc has no help text (string 101)");
}

/* The options of the help text's lines after "Options:", in their order; each
 * line begins with the option as the user types it. */
std::vector<option> listed_options()
{
    std::vector<option> options;
    std::istringstream help(help_text());
    std::string line;
    while (std::getline(help, line) && line != "Options:")
        ;
    while (std::getline(help, line)) {
        std::string shown = line.substr(0, line.find(' '));
        const row *found = nullptr;
        for (const row &r : rows)
            if (*r.name && lower(r.name) == lower(shown))
                found = &r;
        if (!found)
            fail("the help lists " + shown + ", which the option table does not have");
        if (found->listed != LISTING_LISTED)
            fail("the help lists " + shown + ", which the option table marks UNLISTED");
        options.push_back({found, shown});
    }
    for (const row &r : rows) {
        bool in_help = false;
        for (auto &o : options)
            in_help |= o.r == &r;
        if (r.listed == LISTING_LISTED && !in_help)
            fail(std::string("the option table marks ") + r.name + " LISTED, but the help does not list it");
    }
    return options;
}

std::string roff(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '"')
            out += "\\(dq";
        else if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

/* The manual page: @OPTIONS@, the section's entries. */
fields manual(const std::vector<option> &options)
{
    std::string entries;
    for (auto &o : options) {
        entries += entries.empty() ? ".TP 15\n" : ".TP\n";
        if (o.has_argument())
            entries += ".BI " + roff(o.shown) + " \" " + o.r->argument + "\"\n";
        else
            entries += ".B " + roff(o.shown) + "\n";
        entries += std::string(o.r->manual) + "\n";
    }
    entries.pop_back();
    return {{"OPTIONS", entries}};
}

/* A word as a pattern of bash's case, in lower case: its glob characters quoted. */
std::string case_pattern(const std::string &word)
{
    std::string out;
    for (char c : lower(word)) {
        if (std::string("*?[]|()\\\"' $").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

/* The bash completion: @OPTIONS@, the words to offer; @LONGEST@, the length of
 * the longest; @WITH_ARGUMENT@, the pattern of the options that take the next
 * word; @ARGUMENT_CASES@, a case for each way to complete that word. The
 * patterns are matched against the word in lower case. */
fields bash_completion(const std::vector<option> &options)
{
    static const struct {
        completion kind;
        const char *reply;
    } kinds[] = {
        {COMPLETE_DIRECTORY, "COMPREPLY=($(compgen -d -- \"$cur\"))"},
        {COMPLETE_FILE, "COMPREPLY=($(compgen -f -- \"$cur\"))"},
        {COMPLETE_MACHINE, nullptr},
        {COMPLETE_NONE, ""},
    };
    std::vector<std::string> words, with_argument, machine_names(std::begin(machines), std::end(machines));
    size_t longest = 0;
    for (auto &o : options) {
        if (!o.typed())
            continue;
        words.push_back(o.shown);
        longest = std::max(longest, o.shown.size());
        if (o.has_argument())
            with_argument.push_back(case_pattern(o.shown));
    }
    std::string cases;
    for (auto &k : kinds) {
        std::vector<std::string> patterns;
        for (auto &o : options)
            if (o.typed() && o.has_argument() && o.r->completes == k.kind)
                patterns.push_back(case_pattern(o.shown));
        if (patterns.empty())
            continue;
        std::string reply = k.reply ? k.reply : "COMPREPLY=($(compgen -W \"" + join(machine_names, " ") + "\" -- \"$cur\"))";
        cases += "        " + join(patterns, "|") + ")\n";
        if (!reply.empty())
            cases += "            " + reply + "\n";
        cases += "            return;;\n";
    }
    cases.pop_back();
    return {{"OPTIONS", join(words, " ")},
            {"LONGEST", std::to_string(longest)},
            {"WITH_ARGUMENT", join(with_argument, "|")},
            {"ARGUMENT_CASES", cases}};
}

const struct {
    const char *name;
    fields (*make)(const std::vector<option> &);
} formats[] = {
    {"man", manual},
    {"bash", bash_completion},
};

/* Every field of the format must stand in the template; an @ that begins no
 * field is the document's own. */
std::string fill(const std::string &text, const fields &values)
{
    std::string out;
    std::map<std::string, bool> used;
    size_t pos = 0;
    for (;;) {
        size_t at = text.find('@', pos);
        if (at == std::string::npos)
            break;
        size_t end = text.find('@', at + 1);
        auto value = end == std::string::npos ? values.end() : values.find(text.substr(at + 1, end - at - 1));
        if (value == values.end()) {
            out += text.substr(pos, at + 1 - pos);
            pos = at + 1;
            continue;
        }
        out += text.substr(pos, at - pos) + value->second;
        used[value->first] = true;
        pos = end + 1;
    }
    for (auto &v : values)
        if (!used[v.first])
            fail("the template has no field @" + v.first + "@");
    return out + text.substr(pos);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        fail("usage: optiondocs FORMAT TEMPLATE OUTPUT");
    for (auto &f : formats) {
        if (std::string(f.name) != argv[1])
            continue;
        std::ifstream in(argv[2], std::ios::binary);
        if (!in)
            fail(std::string("cannot read ") + argv[2]);
        std::stringstream text;
        text << in.rdbuf();
        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        out << fill(text.str(), f.make(listed_options()));
        return out ? 0 : 1;
    }
    fail(std::string("no format ") + argv[1]);
}
