/* start-documents, the documents helper of a static program (which cannot
 * load GIO): it answers one request with the plan of opening, which the
 * program carries out itself (internal/handover.h). It starts nothing but an
 * activation over D-Bus.
 *
 *   start-documents FD [--wait] [--class ID] [--directory DIR] -- {fPATH | uURL}...
 *
 * Its diagnostics go to the standard error it shares with the program. It is
 * no child of the program's (handover.cpp): once the answer is written, the
 * program goes on, and our end, which costs the kernel milliseconds with GIO
 * in us, is the system's. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "internal/gio_open.h"

int main(int argc, char **argv)
{
    kivo::open_request request;
    int fd = -1;
    int i = 1;
    if (i < argc) {
        char *end;
        long n = strtol(argv[i++], &end, 10);
        if (!*end && n > 2 && n < 1 << 20)
            fd = (int)n;
    }
    for (; fd >= 0 && i < argc && strcmp(argv[i], "--"); i++) {
        if (!strcmp(argv[i], "--wait"))
            request.want_process = true;
        else if (!strcmp(argv[i], "--class") && i + 1 < argc)
            request.desktop_id = argv[++i];
        else if (!strcmp(argv[i], "--directory") && i + 1 < argc)
            request.directory = argv[++i];
        else
            fd = -1;
    }
    for (i++; fd >= 0 && i < argc; i++) {
        if (argv[i][0] != 'f' && argv[i][0] != 'u') {
            fd = -1;
            break;
        }
        request.documents.push_back({argv[i] + 1, argv[i][0] == 'u'});
    }
    if (fd < 0 || request.documents.empty()) {
        fprintf(stderr, "%s: the documents helper of start, not a program to run by itself\n", argv[0]);
        return 2;
    }

    kivo::open_plan plan;
    DWORD error = kivo::plan_opening(request, plan) ? 0 : GetLastError();
    std::string answer = kivo::encode_answer(error, plan);
    for (size_t at = 0; at < answer.size();) {
        ssize_t put = write(fd, answer.data() + at, answer.size() - at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return 1;
        at += (size_t)put;
    }
    /* The end of the answer: the program goes on while we end. */
    close(fd);
    return error ? 1 : 0;
}
