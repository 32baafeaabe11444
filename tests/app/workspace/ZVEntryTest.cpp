#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include <gtest/gtest.h>

TEST(ZVEntryTest, RemovalClearsTheParentOnlyWhenItStillPointsHere)
{
    auto a = ZVGroupEntry::create();
    auto b = ZVGroupEntry::create();
    auto child = ZVGroupEntry::create();
    a->addEntry(child);
    EXPECT_EQ(child->parent(), a.get());
    a->removeEntry(child.get());
    EXPECT_EQ(child->parent(), nullptr);

    // Taken over by another group first: removal from the old one leaves the new parent.
    a->addEntry(child);
    auto converted = ZVGroupEntry::createWithEntry(a);
    EXPECT_EQ(child->parent(), converted.get());
    a->removeEntry(child.get());
    EXPECT_EQ(child->parent(), converted.get());
}
