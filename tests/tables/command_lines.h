/* The child's command line by example: argument vectors, and the one string
 * the launcher joins each into, which the child's runtime splits back into the
 * vector. Shared by the unit tests of the joining and of the splitting and by
 * the end-to-end tests of what the child receives. Text is UTF-8 bytes, the
 * form the end-to-end tests pass; the unit tests take it to UTF-16 as the
 * layer does (a byte that is not UTF-8 as its U+DC80.. escape). */
#ifndef START_TESTS_TABLES_COMMAND_LINES_H
#define START_TESTS_TABLES_COMMAND_LINES_H

#include <stddef.h>

#include <random>
#include <string>
#include <vector>

namespace tables {

struct joined_arguments {
    std::vector<std::string> args;
    std::string joined;
};

/* Each rule of the quoting, and where two of them meet. */
inline const std::vector<joined_arguments> &worked_command_lines()
{
    static const std::string b33(33, '\\'), b37(37, '\\'), b40(40, '\\'), b81(81, '\\');
    static const std::vector<joined_arguments> examples = {
        {{}, ""},
        {{"a", "b"}, "a b"},
        {{"hello world"}, "\"hello world\""},
        {{""}, "\"\""},
        {{"x", "", "y z"}, "x \"\" \"y z\""},
        {{"a\"b"}, "a\\\"b"},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"a\\\"b"}, "a\\\\\\\"b"},
        {{"C:\\dir\\"}, "C:\\dir\\"},
        {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
        {{"a\\\\b c"}, "\"a\\\\b c\""},
        {{"a\"b\\"}, "a\\\"b\\"},
        {{"x\ty"}, "\"x\ty\""},
        /* only a space or a tab encloses an argument */
        {{"x\ny\vz"}, "x\ny\vz"},
        {{"", ""}, "\"\" \"\""},
        /* long runs: 2n+1 before a quote, as they are before anything else, 2n before the closing quote */
        {{b40 + "\"" + b33, b37 + " "}, b81 + "\"" + b33 + " \"" + b37 + " \""},
    };
    return examples;
}

/* The same vectors every run, made of what matters to the quoting (quotes,
 * runs of backslashes, blanks, empty arguments) and of what must pass
 * untouched (wider characters, bytes that are not UTF-8, a line break, text a
 * shell would expand). */
inline std::vector<std::vector<std::string>> generated_argument_vectors(size_t count)
{
    static const char *const pieces[] = {"a",   " ",  "\t",           "\"",           "\\",           "\\\\\\",
                                         "\n",  "*",  "%PATH%",       "/x",           "\xc3\xa9",     "\xe6\x97\xa5",
                                         "\xe3\x80\x80", "\xff", "\xc3", "\x80", "\xed\xb2\x80"};
    std::mt19937 rng(2024);
    std::vector<std::vector<std::string>> vectors(count);
    for (auto &v : vectors) {
        v.resize(rng() % 6);
        for (auto &a : v)
            for (size_t n = rng() % 8; n; n--)
                a += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
    }
    return vectors;
}

} // namespace tables

#endif
