#include <gtest/gtest.h>

#include <memory>

#include "QV_RVException.h"

// The text and value of the error object as they survive copies and an absent text; every
// test that expects a throw checks them as it goes.
TEST(ErrorObject, CopyOutlivesOriginal) {
    auto original = std::make_unique<QV_RVException>("QV_CardModule::checkCM", 0x80100001);
    const QV_RVException copy(*original);
    original.reset();
    EXPECT_STREQ(copy.what(), "QV_CardModule::checkCM");
    EXPECT_EQ(copy.getReturnValue(), 0x80100001u);

    QV_RVException assigned("other", 1);
    assigned = copy;
    EXPECT_STREQ(assigned.what(), "QV_CardModule::checkCM");
    EXPECT_EQ(assigned.getReturnValue(), 0x80100001u);
}

TEST(ErrorObject, AbsentTextStillCarriesValue) {
    const QV_RVException e(nullptr, 0x8010006C);
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(e.getReturnValue(), 0x8010006Cu);
}
