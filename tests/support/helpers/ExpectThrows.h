#pragma once
// The check of every test that expects the tool's error object.

#include <gtest/gtest.h>

#include <ios>

#include "QV_RVException.h"
#include "ResultCodes.h"

// Runs `action`, which must throw QV_RVException with the result `code`. Which operation threw
// is the code's own affair (its text names a function): a test that needs the failing step
// shows it by what can be seen, such as the calls a scripted service or module received.
template <typename Action>
void expectThrows(Action&& action, ResultCode code) {
    try {
        action();
        ADD_FAILURE() << "no exception; expected result 0x" << std::hex << code;
    } catch (const QV_RVException& e) {
        EXPECT_EQ(e.getReturnValue(), code) << std::hex << e.getReturnValue();
    }
}
