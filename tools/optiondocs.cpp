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

enum listing { LISTING_LISTED, LISTING_MANUAL, LISTING_UNLISTED };

struct row {
    const char *name;
    std::string match, action;
    const char *argument;
    std::string completion;
    listing listed;
    const char *manual;
};

const row rows[] = {
#define OPTION(name, match, action, value, argument, completion, listing, manual) \
    {name, #match, #action, argument, #completion, LISTING_##listing, manual},
#include "options.def"
};

const char *const machines[] = {
#define MACHINE(name, value) name,
#include "options.def"
};

/* An option the documents show: as the help text spells it (the table's own
 * spelling for those the help does not list), with the help's description. */
struct option {
    const row *r;
    std::string shown;
    std::string description; /* plain text, one line */
    bool typed() const { return r->match != "TITLE"; } /* the title is no word to type */
    bool first_only() const { return r->match == "FIRST"; }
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

/* The manual's roff, as plain text: fonts dropped, escapes resolved, one line. */
std::string plain(const std::string &roff_text)
{
    std::string out;
    for (size_t k = 0; k < roff_text.size(); k++) {
        char c = roff_text[k];
        if (c == '\n') {
            out += ' ';
        } else if (c != '\\' || k + 1 == roff_text.size()) {
            out += c;
        } else if (roff_text[k + 1] == 'f' && k + 2 < roff_text.size()) {
            k += 2;
        } else {
            out += roff_text[k + 1] == 'e' ? '\\' : roff_text[k + 1];
            k++;
        }
    }
    return out;
}

/* The options of the help text's lines after "Options:", in their order; each
 * line begins with the option as the user types it, and its description
 * stands from the 16th character. Then those the table lists for the manual
 * only, in the table's order. */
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
            fail("the help lists " + shown + ", which the option table does not mark LISTED");
        options.push_back({found, shown, line.size() > 15 ? line.substr(15) : ""});
    }
    for (const row &r : rows) {
        bool in_help = false;
        for (auto &o : options)
            in_help |= o.r == &r;
        if (r.listed == LISTING_LISTED && !in_help)
            fail(std::string("the option table marks ") + r.name + " LISTED, but the help does not list it");
    }
    for (const row &r : rows)
        if (r.listed == LISTING_MANUAL)
            options.push_back({&r, r.name, plain(r.manual)});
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

/* The manual page: @OPTIONS@, the section's entries; @VERSION@, the project's. */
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
    return {{"OPTIONS", entries}, {"VERSION", KIVO_VERSION}};
}

/* ---- the shell completions ----
 *
 * Each shell walks the words before the cursor as the option loop walks the
 * arguments: the rows in the table's order, the first that matches decides.
 * The rows go to the shells as words "role name kind":
 *
 *   title  -     -     a word beginning with '"' while no title is set
 *   first  NAME  -     NAME exactly, only as the first word; nothing follows
 *   target -     -     a word not beginning with '/': the target
 *   prefix NAME  KIND  the word begins with NAME (letter case ignored); when it is
 *                      NAME alone, the next word is its argument, completed as KIND
 *                      ("-": it takes none)
 *   flag   NAME  -     NAME (letter case ignored)
 *   help   NAME  -     NAME: help; nothing follows
 *   exec   NAME  -     NAME: the next word is the target, whatever it looks like
 *   arg    NAME  KIND  NAME: the next word is its argument, completed as KIND
 *   unix   NAME  KIND  NAME: the next word is the target, completed as KIND
 *   progid NAME  KIND  NAME: the next word is its argument, completed as KIND;
 *                      the one after that is the target, a document
 *   other  -     -     anything else: an option start does not know
 *
 * KIND is the table's completion column: NONE, DIRECTORY, FILE, MACHINE or
 * APPLICATION. Names are in lower case. After the target the words are the
 * target's own, completed as the target program's completion would. */

/* The role of a row in the shells' walk. */
std::string role(const row &r)
{
    static const struct {
        const char *match, *action, *role;
    } roles[] = {
        /* match, action ("": any other), role; the first that fits */
        {"TITLE", "", "title"},
        {"FIRST", "", "first"},
        {"NOT_OPTION", "", "target"},
        {"PREFIX", "", "prefix"},
        {"EXACT", "HELP", "help"},
        {"EXACT", "EXEC", "exec"},
        {"EXACT", "", "flag"},
        {"WITH_ARG", "UNIX", "unix"},
        {"WITH_ARG", "PROGID", "progid"},
        {"WITH_ARG", "", "arg"},
        {"ANY", "", "other"},
    };
    for (auto &k : roles)
        if (r.match == k.match && (!*k.action || r.action == k.action))
            return k.role;
    fail("no role in the completions for the row " + std::string(r.name) + " (" + r.match + ", " + r.action + ")");
}

/* A word quoted so that all three shells read it as it stands: in single
 * quotes, or in double quotes where it holds a single quote. */
std::string quoted(const std::string &word)
{
    if (word.find_first_of("\\\n") != std::string::npos)
        fail("a word the shells cannot take as it stands: " + word);
    if (word.find('\'') == std::string::npos)
        return "'" + word + "'";
    if (word.find_first_of("\"$`!") != std::string::npos)
        fail("a word the shells cannot take as it stands: " + word);
    return "\"" + word + "\"";
}

std::vector<std::string> quoted_all(const std::vector<std::string> &words)
{
    std::vector<std::string> out;
    for (auto &w : words)
        out.push_back(quoted(w));
    return out;
}

/* The fields every completion template has:
 *   @ROWS@       the rows, each a quoted word "role name kind"
 *   @OPTIONS@    the options to offer for a word that begins with '/', quoted
 *   @FIRST@      those offered for the first word only
 *   @MACHINES@   the names /machine takes
 * and, for the shells that show a description beside each match,
 *   @DESCRIBED@, @FIRST_DESCRIBED@  the same as "name:description" words
 *                (zsh's _describe), and
 *   @FISH_OPTIONS@ one complete line for each option (fish). */
fields completion(const std::vector<option> &options)
{
    std::vector<std::string> walk, words, first, described, first_described;
    std::string fish;
    for (const row &r : rows) {
        std::string rl = role(r);
        bool named = rl != "title" && rl != "target" && rl != "other";
        bool takes_argument = rl == "arg" || rl == "unix" || rl == "progid" || (rl == "prefix" && *r.argument);
        walk.push_back(rl + " " + (named ? lower(r.name) : "-") + " " + (takes_argument ? r.completion : "-"));
    }
    for (auto &o : options) {
        if (!o.typed())
            continue;
        (o.first_only() ? first : words).push_back(o.shown);
        std::string escaped;
        for (char c : o.shown)
            escaped += c == ':' ? "\\:" : std::string(1, c);
        (o.first_only() ? first_described : described).push_back(escaped + ":" + o.description);
        fish += std::string("complete -c start -n '__start_offers ") + (o.first_only() ? "first" : "options") +
                "' -a " + quoted(o.shown) + " -d " + quoted(o.description) + "\n";
    }
    fish.pop_back();
    /* A backslash at the end of a line goes on with the next, in all three. */
    const char *next_line = " \\\n    ";
    return {{"ROWS", join(quoted_all(walk), next_line)},
            {"OPTIONS", join(quoted_all(words), " ")},
            {"FIRST", join(quoted_all(first), " ")},
            {"MACHINES", join(quoted_all({std::begin(machines), std::end(machines)}), " ")},
            {"DESCRIBED", join(quoted_all(described), next_line)},
            {"FIRST_DESCRIBED", join(quoted_all(first_described), next_line)},
            {"FISH_OPTIONS", fish}};
}

/* The completions share one set of fields, and each template uses those its
 * shell needs; the fields named here must stand in it. */
struct format {
    const char *name;
    fields (*make)(const std::vector<option> &);
    std::vector<std::string> required;
};

const format formats[] = {
    {"man", manual, {"OPTIONS", "VERSION"}},
    {"bash", completion, {"ROWS", "OPTIONS", "FIRST", "MACHINES"}},
    {"zsh", completion, {"ROWS", "DESCRIBED", "FIRST_DESCRIBED", "MACHINES"}},
    {"fish", completion, {"ROWS", "FISH_OPTIONS", "MACHINES"}},
};

/* An @ that begins no field is the document's own. */
std::string fill(const std::string &text, const fields &values, const std::vector<std::string> &required)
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
    for (auto &name : required)
        if (!used[name])
            fail("the template has no field @" + name + "@");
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
        out << fill(text.str(), f.make(listed_options()), f.required);
        return out ? 0 : 1;
    }
    fail(std::string("no format ") + argv[1]);
}
