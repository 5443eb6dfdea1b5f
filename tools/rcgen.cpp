/* Turns the STRINGTABLE blocks of a resource script into the string table that
 * the native build's LoadStringW reads. Understands what our .rc files use:
 * comments, backslash-newline continuations, LANGUAGE primary, sub, numeric ids,
 * C escapes and "" for a quote inside a string. */
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

struct entry {
    unsigned id;
    unsigned lang;
    std::u16string text;
};

[[noreturn]] static void fail(const std::string &why)
{
    std::cerr << "rcgen: " << why << "\n";
    std::exit(1);
}

static std::string splice_and_strip(const std::string &src)
{
    std::string s, out;
    for (size_t i = 0; i < src.size(); i++) {
        if (src[i] == '\\' && i + 1 < src.size() && src[i + 1] == '\n') {
            i++;
            continue;
        }
        s += src[i];
    }
    bool in_str = false;
    for (size_t i = 0; i < s.size(); i++) {
        if (in_str) {
            out += s[i];
            if (s[i] == '\\' && i + 1 < s.size())
                out += s[++i];
            else if (s[i] == '"') {
                if (i + 1 < s.size() && s[i + 1] == '"')
                    out += s[++i];
                else
                    in_str = false;
            }
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t end = s.find("*/", i + 2);
            if (end == std::string::npos)
                fail("unterminated comment");
            i = end + 1;
            out += ' ';
        } else if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n')
                i++;
            out += '\n';
        } else {
            if (s[i] == '"')
                in_str = true;
            out += s[i];
        }
    }
    return out;
}

static void append_utf8(std::u16string &out, const std::string &s, size_t &i)
{
    unsigned char c = s[i];
    unsigned cp;
    int extra;
    if (c < 0x80) {
        out += (char16_t)c;
        return;
    }
    if ((c & 0xe0) == 0xc0) { cp = c & 0x1f; extra = 1; }
    else if ((c & 0xf0) == 0xe0) { cp = c & 0x0f; extra = 2; }
    else if ((c & 0xf8) == 0xf0) { cp = c & 0x07; extra = 3; }
    else fail("bad UTF-8");
    for (int k = 0; k < extra; k++) {
        if (i + 1 >= s.size() || (s[i + 1] & 0xc0) != 0x80)
            fail("bad UTF-8");
        cp = (cp << 6) | (s[++i] & 0x3f);
    }
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += (char16_t)(0xd800 + (cp >> 10));
        out += (char16_t)(0xdc00 + (cp & 0x3ff));
    } else
        out += (char16_t)cp;
}

static std::u16string parse_string(const std::string &s, size_t &i)
{
    std::u16string out;
    i++; /* opening quote */
    for (; i < s.size(); i++) {
        char c = s[i];
        if (c == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
                out += u'"';
                i++;
                continue;
            }
            i++;
            return out;
        }
        if (c == '\\') {
            char e = s[++i];
            switch (e) {
            case 'n': out += u'\n'; break;
            case 't': out += u'\t'; break;
            case 'r': out += u'\r'; break;
            case 'a': out += u'\a'; break;
            case '\\': out += u'\\'; break;
            case '"': out += u'"'; break;
            case '0': out += u'\0'; break;
            case 'x': {
                unsigned v = 0;
                int n = 0;
                while (n < 4 && isxdigit((unsigned char)s[i + 1])) {
                    v = v * 16 + std::stoi(std::string(1, s[++i]), nullptr, 16);
                    n++;
                }
                out += (char16_t)v;
                break;
            }
            default: fail(std::string("unknown escape \\") + e);
            }
            continue;
        }
        append_utf8(out, s, i);
    }
    fail("unterminated string");
    return out;
}

static void skip_space(const std::string &s, size_t &i)
{
    while (i < s.size() && isspace((unsigned char)s[i]))
        i++;
}

static std::string word(const std::string &s, size_t &i)
{
    skip_space(s, i);
    size_t b = i;
    while (i < s.size() && (isalnum((unsigned char)s[i]) || s[i] == '_'))
        i++;
    return s.substr(b, i - b);
}

static unsigned number(const std::string &s, size_t &i)
{
    std::string w = word(s, i);
    if (w.empty())
        fail("number expected");
    size_t used = 0;
    unsigned long n = 0;
    try {
        n = std::stoul(w, &used, 0);
    } catch (const std::exception &) {
    }
    if (used != w.size() || n > 0xffffffffUL)
        fail("bad number " + w);
    return (unsigned)n;
}

int main(int argc, char **argv)
{
    if (argc != 3)
        fail("usage: rcgen input.rc output.cpp");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + argv[1]);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = splice_and_strip(ss.str());

    std::vector<entry> entries;
    unsigned lang = 0;
    size_t i = 0;
    for (;;) {
        std::string w = word(s, i);
        if (w.empty()) {
            skip_space(s, i);
            if (i >= s.size())
                break;
            fail("unexpected text in the resource script");
        }
        if (w == "LANGUAGE") {
            unsigned primary = number(s, i);
            skip_space(s, i);
            if (s[i] != ',')
                fail("LANGUAGE primary, sub");
            i++;
            unsigned sub = number(s, i);
            lang = (sub << 10) | primary;
        } else if (w == "STRINGTABLE") {
            skip_space(s, i);
            if (s[i] != '{' && s.compare(i, 5, "BEGIN"))
                fail("{ expected");
            i += s[i] == '{' ? 1 : 5;
            for (;;) {
                skip_space(s, i);
                if (s[i] == '}' || !s.compare(i, 3, "END")) {
                    i += s[i] == '}' ? 1 : 3;
                    break;
                }
                unsigned id = number(s, i);
                skip_space(s, i);
                if (s[i] == ',')
                    i++;
                skip_space(s, i);
                if (s[i] != '"')
                    fail("string expected");
                entries.push_back({id, lang, parse_string(s, i)});
            }
        } else
            fail("unknown statement " + w);
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "/* Generated by rcgen from " << argv[1] << "; do not edit. */\n";
    out << "#include \"internal/resources.h\"\n\n";
    for (size_t k = 0; k < entries.size(); k++) {
        out << "static const char16_t text" << k << "[] = {";
        for (char16_t c : entries[k].text)
            out << (unsigned)c << ",";
        out << "0};\n";
    }
    out << "\nextern \"C\" const struct kivo_string_resource __kivo_string_table[] = {\n";
    for (size_t k = 0; k < entries.size(); k++)
        out << "    {" << entries[k].id << ", " << entries[k].lang << ", " << entries[k].text.size() << ", text"
            << k << "},\n";
    if (entries.empty())
        out << "    {0, 0, 0, nullptr},\n";
    out << "};\nextern \"C\" const unsigned int __kivo_string_count = " << entries.size() << ";\n";
    return out ? 0 : 1;
}
