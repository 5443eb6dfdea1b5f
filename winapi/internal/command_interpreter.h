/* Windows' command interpreter, cmd.exe, is not part of this system: where a
 * program asks for it by its bare name and no such file is found, the user's
 * shell stands in for it (command_interpreter.cpp), as the command interpreter
 * of this system: interactive, with nothing to translate. */
#ifndef KIVO_INTERNAL_COMMAND_INTERPRETER_H
#define KIVO_INTERNAL_COMMAND_INTERPRETER_H

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace kivo {

/* Whether name is the bare name of Windows' command interpreter: "cmd" or "cmd.exe", letter case ignored. */
bool names_command_interpreter(std::u16string_view name);

/* The user's shell: $SHELL where it names an executable file by an absolute path, else /bin/sh. */
std::string user_shell();

/* For a start of the command interpreter that was not found, argv as split
 * from its command line (argv[0] first): with no arguments, the shell in
 * program and argv[1] "-i" (argv[0] is the caller's to set); given arguments,
 * which it cannot translate, false with ERROR_FILE_NOT_FOUND after an err line
 * that says how to run a shell command. */
bool stand_in_for_command_interpreter(std::vector<char *> &argv, std::string &program);

/* A program that has our terminal to itself (the stand-in shell, a terminal
 * application in our terminal) is waited for, as start's /wait waits, where
 * its caller ends with 0 without having waited: exit_code_at_exit, called
 * by ExitProcess, gives its exit code instead (Ctrl+C is ignored meanwhile,
 * and a kill-on-close job ends it with us). */
void wait_for_it_at_exit(HANDLE process);
UINT exit_code_at_exit(UINT code);

} // namespace kivo

#endif
