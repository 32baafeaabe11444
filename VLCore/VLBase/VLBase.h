// The foundation library: one place for the few definitions every file shares.
#pragma once

#include <cstdint>

// A four-character code as an unsigned 32-bit value, first character in the most
// significant byte: VLFourCC("AIFF") == 0x41494646.
constexpr uint32_t VLFourCC(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Progress result codes that every long operation answers.
enum VLProgressResult : int {
    VLProgressContinue = -1002,
    VLProgressStopped = -1000,
    VLProgressCancelled = -1001,
    VLProgressModalError = -999,
};

// Registers VLBase's classes, selectors and defaults. The program and every test
// program call it after the QCoreApplication exists; calls after the first, from any
// thread, do nothing.
void VLBaseInit();
