/* An object for the handle table that counts its destructions. */
#ifndef START_TESTS_UNIT_TEST_OBJECT_H
#define START_TESTS_UNIT_TEST_OBJECT_H

#include <atomic>

#include "internal/handles.h"

inline std::atomic<int> destroyed;

struct test_object : kivo::object {
    test_object() : object(kivo::object_kind::job) {}
    ~test_object() override { destroyed++; }
};

#endif
