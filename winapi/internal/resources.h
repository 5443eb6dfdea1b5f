/* The program's string table, generated at build time from its .rc file. */
#ifndef KIVO_INTERNAL_RESOURCES_H
#define KIVO_INTERNAL_RESOURCES_H

struct kivo_string_resource {
    unsigned int id;
    unsigned short language;
    unsigned int length; /* in UTF-16 units, without a terminator */
    const char16_t *text;
};

/* Defined by the generated table of the program; absent in a program without one. */
extern "C" const struct kivo_string_resource __kivo_string_table[] __attribute__((weak));
extern "C" const unsigned int __kivo_string_count __attribute__((weak));

#endif
