// The least recently used entry goes when the map is full, and only it.
#include "kestrel/recent_map.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

TEST(RecentMapTest, AFullMapLetsItsLeastRecentlyUsedEntryGo) {
    RecentMap<std::string> owners(3);
    owners.put("a", ":1.1");
    owners.put("b", ":1.2");
    owners.put("c", ":1.3");
    ASSERT_NE(owners.find("a"), nullptr);  // now the most recently used
    owners.put("d", ":1.4");               // "b" goes
    EXPECT_EQ(owners.size(), 3u);
    EXPECT_EQ(owners.find("b"), nullptr);
    ASSERT_NE(owners.find("a"), nullptr);
    EXPECT_EQ(*owners.find("a"), ":1.1");
    owners.put("c", "");      // a new value counts as a use too
    owners.put("e", ":1.5");  // "d" goes
    EXPECT_EQ(owners.find("d"), nullptr);
    ASSERT_NE(owners.find("c"), nullptr);
    EXPECT_EQ(*owners.find("c"), "");
    owners.erase("c");
    EXPECT_EQ(owners.find("c"), nullptr);
    EXPECT_EQ(owners.size(), 2u);
}

}  // namespace
}  // namespace kestrel
