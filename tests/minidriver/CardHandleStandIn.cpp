// Stands in for the card layer's card handle until that layer has its library: these tests
// build card handles that are never connected, so its destructor has nothing to release.
#include "QV_ICCard.h"

QV_ICCard::~QV_ICCard() = default;
