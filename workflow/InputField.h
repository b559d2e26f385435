#pragma once
// The three input fields of the unblock form, as the workflow names them to the view.

#include <cstdint>

enum class InputField : std::int32_t {
    Response = 0,      // control 1000
    NewPin = 1,        // control 1001
    Confirmation = 2,  // control 1002
};
