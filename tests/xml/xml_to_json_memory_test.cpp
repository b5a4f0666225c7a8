// The memory the XML to JSON conversion keeps on each thread: reused without
// growing by conversions of the same size, kept past the limit while recent
// conversions needed it and given up once they did not, left ready by a text
// that is refused, apart for a conversion inside a conversion, kept apart per
// thread and given back when a thread exits.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <string>
#include <thread>

#include "xml/xml_to_json.h"
#include "xml/xml_to_json_memory.h"

namespace trellis {
namespace {

// A root holding `count` records with an attribute, text with a reference
// and a non-ASCII character, and a repeated child.
std::string recordsDocument(std::size_t count) {
    std::string xml = "<records>";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        xml += "<record id=\"" + n + "\"><name>n" + n +
               " &amp; caf\xC3\xA9</name><tag>a</tag><tag>b</tag></record>";
    }
    return xml + "</records>";
}

std::string recordsJson(std::size_t count) {
    std::string json = "{\"records\":{\"record\":[";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (i != 0) json += ",";
        json +=
            "{\"@id\":\"" + n + "\",\"name\":\"n" + n + " & caf\xC3\xA9\",\"tag\":[\"a\",\"b\"]}";
    }
    return json + "]}}";
}

std::string convertCopy(const std::string& xml) {
    std::string text = xml;
    return xmlToJsonUtf8(text.data());
}

// In-use heap bytes, small and mapped blocks together.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(XmlToJsonMemoryTest, ConversionsOfOneSizeReuseTheMemoryWithoutGrowing) {
    const std::string xml = recordsDocument(3000);
    const std::string json = recordsJson(3000);
    ASSERT_TRUE(convertCopy(xml) == json);
    const std::size_t kept = xmlToJsonKeptBytes();
    EXPECT_GT(kept, xml.size());
    EXPECT_LE(kept, kMaxXmlToJsonKeptBytes);
    for (int again = 0; again < 3; ++again) {
        SCOPED_TRACE(again);
        EXPECT_TRUE(convertCopy(xml) == json);
        EXPECT_EQ(xmlToJsonKeptBytes(), kept);
    }

    std::u16string wide = u"<r><a>caf\u00E9</a><a>2</a></r>";
    EXPECT_TRUE(convertXmlToJson(wide));
    EXPECT_EQ(wide, u"{\"r\":{\"a\":[\"caf\u00E9\",\"2\"]}}");
    EXPECT_TRUE(convertCopy(xml) == json) << "the UTF-16 entry left the memory ready";
}

// About 150 bytes of nodes and output for each of `elements` empty elements,
// and their JSON.
struct ManyElements {
    std::string xml = "<r>";
    std::string json = "{\"r\":{\"a\":[";

    explicit ManyElements(std::size_t elements) {
        for (std::size_t i = 0; i < elements; ++i) {
            xml += "<a/>";
            json += i == 0 ? "null" : ",null";
        }
        xml += "</r>";
        json += "]}}";
    }
};

TEST(XmlToJsonMemoryTest, MemoryPastTheLimitStaysWhileARecentConversionNeededIt) {
    const ManyElements large(400000);
    ASSERT_TRUE(convertCopy(large.xml) == large.json);
    const std::size_t kept = xmlToJsonKeptBytes();
    EXPECT_GT(kept, kMaxXmlToJsonKeptBytes);
    ASSERT_TRUE(convertCopy(large.xml) == large.json);
    EXPECT_EQ(xmlToJsonKeptBytes(), kept) << "the next large conversion takes the same memory";

    for (std::size_t small = 1; small < kXmlToJsonRecentConversions; ++small) {
        SCOPED_TRACE(small);
        EXPECT_EQ(convertCopy("<r><a>1</a></r>"), "{\"r\":{\"a\":\"1\"}}");
        EXPECT_EQ(xmlToJsonKeptBytes(), kept) << "the large conversion is among the recent ones";
    }
    EXPECT_EQ(convertCopy("<r><a>1</a></r>"), "{\"r\":{\"a\":\"1\"}}");
    EXPECT_LE(xmlToJsonKeptBytes(), kMaxXmlToJsonKeptBytes);
    EXPECT_GT(xmlToJsonKeptBytes(), 0u);
    EXPECT_TRUE(convertCopy(large.xml) == large.json) << "and it grows again when needed";
}

TEST(XmlToJsonMemoryTest, RecentNeedsAreTheLargestOfTheLastConversionsWithinTheirTime) {
    using Clock = RecentNeeds::Clock;
    const Clock::time_point start{};
    const auto at = [&](int seconds) { return start + std::chrono::seconds(seconds); };
    RecentNeeds recent;
    EXPECT_EQ(recent.largest(at(0)).nodes, 0u);

    recent.record({100, 5000, 10, 1}, at(0));
    recent.record({0, 2000, 900, 2}, at(1));
    XmlToJsonNeeds largest = recent.largest(at(1));
    EXPECT_EQ(largest.utf8, 100u);
    EXPECT_EQ(largest.nodes, 5000u);
    EXPECT_EQ(largest.output, 900u);
    EXPECT_EQ(largest.scratch, 2u);
    EXPECT_EQ(recent.largest(at(kXmlToJsonRecentSeconds)).nodes, 5000u) << "just within its time";
    EXPECT_EQ(recent.largest(at(kXmlToJsonRecentSeconds + 1)).nodes, 2000u) << "past it";
    EXPECT_EQ(recent.largest(at(kXmlToJsonRecentSeconds + 2)).nodes, 0u);

    for (std::size_t i = 1; i < kXmlToJsonRecentConversions; ++i)
        recent.record({0, 7, 0, 0}, at(2));
    EXPECT_EQ(recent.largest(at(2)).nodes, 2000u) << "the oldest is no longer among the last";
    recent.record({0, 7, 0, 0}, at(2));
    EXPECT_EQ(recent.largest(at(2)).nodes, 7u);
}

// A conversion inside a conversion of the same thread (nothing converts
// while it converts today, but a log function called from inside may):
// a set of its own, whose node pool is its own too.
TEST(XmlToJsonMemoryTest, AConversionInsideAConversionTakesASetOfItsOwn) {
    std::string outerText = recordsDocument(2000);  // nodes past the document's own pool
    std::string innerText = recordsDocument(3000);
    const auto jsonOf = [](XmlToJsonMemory& memory, const XmlDocument& document) {
        JsonWriter writer(memory.output(0));
        writeJsonOf(document, writer, memory.scratch());
        return std::string(memory.json());
    };
    const XmlToJsonMemory::Lease outer;
    const XmlDocument& outerDocument = outer->parse(outerText.data());
    {
        const XmlToJsonMemory::Lease inner;
        EXPECT_NE(&*inner, &*outer);
        EXPECT_TRUE(jsonOf(*inner, inner->parse(innerText.data())) == recordsJson(3000));
    }
    EXPECT_TRUE(jsonOf(*outer, outerDocument) == recordsJson(2000));
}

TEST(XmlToJsonMemoryTest, ARefusedTextLeavesTheMemoryReady) {
    const std::string xml = recordsDocument(2000);
    ASSERT_TRUE(convertCopy(xml) == recordsJson(2000));
    // Refused by the parser after many nodes were made: a character
    // reference without digits in the last text.
    std::string refused = xml;
    refused.insert(refused.rfind("<name>") + 6, "&#xZ;");
    EXPECT_TRUE(convertCopy(refused).empty());
    std::u16string wide(refused.begin(), refused.end());  // ASCII but for the é bytes
    EXPECT_FALSE(convertXmlToJson(wide));
    EXPECT_TRUE(convertCopy(xml) == recordsJson(2000));
}

TEST(XmlToJsonMemoryTest, EachThreadKeepsItsOwn) {
    ASSERT_TRUE(convertCopy(recordsDocument(100)) == recordsJson(100));
    const std::size_t keptHere = xmlToJsonKeptBytes();
    std::size_t keptThere = 0;
    std::string jsonThere;
    std::thread other([&] {
        jsonThere = convertCopy(recordsDocument(5000));
        keptThere = xmlToJsonKeptBytes();
    });
    other.join();
    EXPECT_TRUE(jsonThere == recordsJson(5000));
    EXPECT_GT(keptThere, keptHere);
    EXPECT_EQ(xmlToJsonKeptBytes(), keptHere);
}

TEST(XmlToJsonMemoryTest, AThreadGivesItsMemoryBackWhenItExits) {
    const std::string xml = recordsDocument(10000);
    const std::size_t before = heapInUse();
    std::size_t keptThere = 0;
    std::thread other([&] {
        EXPECT_TRUE(convertCopy(xml) == recordsJson(10000));
        keptThere = xmlToJsonKeptBytes();
    });
    other.join();
    EXPECT_GT(keptThere, 4u << 20);
    // With the sanitizers' allocator this counts nothing and holds trivially.
    const std::size_t after = heapInUse();
    EXPECT_LT(after, before + (1u << 20)) << "kept " << keptThere << ", in use before " << before;
}

}  // namespace
}  // namespace trellis
