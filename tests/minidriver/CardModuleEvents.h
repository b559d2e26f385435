#pragma once
// What the fault card module reported, in order (see FaultModuleScript.h). The module calls
// testCardModuleEvent, which the test program defines and exports.

#include <string>
#include <vector>

// Never destroyed: the module may report its unloading after the program's own statics.
inline std::vector<std::string>& moduleEvents() {
    static auto* events = new std::vector<std::string>;
    return *events;
}
