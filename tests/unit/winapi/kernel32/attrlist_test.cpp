/* The attribute list of CreateProcessW: the size query and the one attribute. */
#include <gtest/gtest.h>

#include <vector>

#include <windows.h>

namespace {

TEST(ProcThreadAttributeList, KeepsTheSizeQueryContract)
{
    SIZE_T size = 0;
    EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(block.data());
    SIZE_T small = size - 1;
    EXPECT_FALSE(InitializeProcThreadAttributeList(list, 1, 0, &small));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small, size);
    EXPECT_FALSE(InitializeProcThreadAttributeList(list, 1, 1, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));

    USHORT machine = IMAGE_FILE_MACHINE_AMD64;
    DWORD wide = machine;
    EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &wide, sizeof(wide), nullptr,
                                           nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH);
    EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, 0x20000, &machine, sizeof(machine), nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine, sizeof(machine),
                                          nullptr, nullptr));
    EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine, sizeof(machine),
                                           nullptr, nullptr));
    DeleteProcThreadAttributeList(list);
}

} // namespace
