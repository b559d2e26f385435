#pragma once
// The check of every test that expects the tool's error object.

#include <gtest/gtest.h>

#include <ios>

#include "QV_RVException.h"
#include "ResultCodes.h"

// Runs `action`, which must throw QV_RVException with the operation `text` and `code`.
template <typename Action>
void expectThrows(Action&& action, const char* text, ResultCode code) {
    try {
        action();
        ADD_FAILURE() << "no exception; expected " << text;
    } catch (const QV_RVException& e) {
        EXPECT_STREQ(e.what(), text);
        EXPECT_EQ(e.getReturnValue(), code) << std::hex << e.getReturnValue();
    }
}
