// findAnyUnit: each sought unit is found wherever it first stands, in texts
// shorter and longer than a block of the scan and from any start; units
// beside the sought ones (and a sought unit's byte in the other half of a
// unit) never are.
#include "logging/unit_search.h"

#include <gtest/gtest.h>

#include <string>

namespace brio {
namespace {

TEST(UnitSearchTest, FindsTheFirstSoughtUnitAtEveryPositionFromEveryStart) {
    const auto find = [](std::u16string_view text, std::size_t from) {
        return findAnyUnit<u'<', u'"', u'\''>(text, from);
    };
    const char16_t sought[] = {u'<', u'"', u'\''};
    const char16_t others[] = {u'a', u'=', u'>', u'!', 0x3C00, 0x2200, 0x273C, 0xFFFF};
    for (std::size_t length = 0; length <= 40; ++length) {
        std::u16string text;
        for (std::size_t i = 0; i < length; ++i) text.push_back(others[i % std::size(others)]);
        for (std::size_t from = 0; from <= length + 1; ++from) {
            ASSERT_EQ(find(text, from), length) << "none in " << length << " units from " << from;
        }
        for (std::size_t at = 0; at < length; ++at) {
            std::u16string marked = text;
            marked[at] = sought[at % std::size(sought)];
            if (at + 3 < length) marked[at + 3] = sought[(at + 1) % std::size(sought)];
            for (std::size_t from = 0; from <= length; ++from) {
                const std::size_t expected = from <= at                          ? at
                                             : from <= at + 3 && at + 3 < length ? at + 3
                                                                                 : length;
                ASSERT_EQ(find(marked, from), expected)
                    << "length " << length << ", at " << at << ", from " << from;
            }
        }
    }
}

}  // namespace
}  // namespace brio
