#pragma once
// Marks what a test card module exports (its entry), and what a test program exports for a
// module to call back (testCardModuleEvent).
#if defined(_WIN32)
#define TEST_MODULE_EXPORT __declspec(dllexport)
#else
#define TEST_MODULE_EXPORT __attribute__((visibility("default")))
#endif
