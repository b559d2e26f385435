#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "QV_RVException.h"

TEST(ErrorObject, CarriesTextAndValueBitForBit) {
    const QV_RVException e("QV_ICCard::scBeginTransaction", 0x80100068);
    EXPECT_STREQ(e.what(), "QV_ICCard::scBeginTransaction");
    EXPECT_EQ(e.getReturnValue(), 0x80100068u);
}

TEST(ErrorObject, CaughtAsStandardExceptionGivesOperationText) {
    try {
        throw QV_RVException("QV_ICCard::transmit", 0x80100004);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "QV_ICCard::transmit");
        return;
    }
    FAIL() << "not caught as std::exception";
}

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
