/* The help text of start, written out byte for byte: 27 lines, 1425 bytes of
 * ASCII. It is typed here, not read from start.rc, so that a change of the
 * text there (a typo, a word spelt another way) fails a test rather than
 * passing every test that compares start's output with the string table.
 * unix_help_lines: what --help adds after it; pinned_version: what --version
 * prints. */
#ifndef START_TESTS_TABLES_PINNED_HELP_H
#define START_TESTS_TABLES_PINNED_HELP_H

namespace tables {

inline constexpr char pinned_help[] =
    "Start a program, or open a document in the program normally used for files\n"
    "with that suffix.\n"
    "Usage:\n"
    "start [options] program_filename [...]\n"
    "start [options] document_filename\n"
    "\n"
    "Options:\n"
    "\"title\"        Specifies the title of the child windows.\n"
    "/d directory   Start the program in the specified directory.\n"
    "/b             Don't create a new console for the program.\n"
    "/i             Start the program with fresh environment variables.\n"
    "/min           Start the program minimized.\n"
    "/max           Start the program maximized.\n"
    "/low           Start the program in the idle priority class.\n"
    "/normal        Start the program in the normal priority class.\n"
    "/high          Start the program in the high priority class.\n"
    "/realtime      Start the program in the realtime priority class.\n"
    "/abovenormal   Start the program in the abovenormal priority class.\n"
    "/belownormal   Start the program in the belownormal priority class.\n"
    "/node n        Start the program on the specified NUMA node.\n"
    "/affinity mask Start the program with the specified affinity mask.\n"
    "/machine arch  Force using a specific architecture (x86,arm,amd64,arm64).\n"
    "/wait          Wait for the program to finish, then exit with its exit code.\n"
    "/unix          Use a Unix filename and start the file like Windows Explorer.\n"
    "/exec          Exec the specified file (for internal Kivo usage).\n"
    "/ProgIDOpen    Open a document using the specified progID.\n"
    "/?             Display this help and exit.\n";

inline constexpr char unix_help_lines[] =
    "--help         Display the help text and exit with 0 (only as the first argument).\n"
    "--version      Display the version and exit (only as the first argument).\n"
    "\n"
    "Report bugs to the issue tracker of the Kivo project.\n";

inline constexpr char pinned_version[] =
    "start (Kivo) " KIVO_VERSION "\n"
    "Copyright (C) 2026 Kivo developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

} // namespace tables

#endif
