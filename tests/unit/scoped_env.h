/*
 * Saves an environment variable in the constructor, sets or unsets it, and undoes that in the
 * destructor.
 */
#ifndef START_TESTS_UNIT_SCOPED_ENV_H
#define START_TESTS_UNIT_SCOPED_ENV_H

#include <stdlib.h>

#include <string>

/* Sets a variable for one test and restores what was there. */
struct scoped_env {
    std::string name;
    /* Keeps an unset variable apart from an empty one, which old alone could not. */
    bool had;
    std::string old;
    scoped_env(const char *n, const char *value) : name(n)
    {
        const char *v = getenv(n);
        had = v != nullptr;
        if (had)
            old = v;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~scoped_env()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

#endif
