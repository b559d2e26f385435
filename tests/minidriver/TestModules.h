#pragma once
// Where the test card modules were built (tests/support/testcardmodule), each a
// libzrxcdm32.so in a directory of its own that a test names as the system directory.

namespace testmodules {
inline constexpr char kTestModuleDir[] = TEST_CARD_MODULE_DIR;
inline constexpr char kFaultModuleDir[] = FAULT_CARD_MODULE_DIR;
inline constexpr char kFaultModuleNoEntryDir[] = FAULT_CARD_MODULE_NO_ENTRY_DIR;
}  // namespace testmodules
