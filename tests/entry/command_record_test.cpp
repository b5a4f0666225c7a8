// The command record's block forms: reading blocks of every version, and the
// version-3 block it writes for the host.
#include "entry/command_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace trellis {
namespace {

// A block whose every byte is garbage before the fields of its version are set.
struct GarbageBlock {
    alignas(CommandArgs) unsigned char bytes[sizeof(CommandArgs)];
    CommandArgs* args() { return reinterpret_cast<CommandArgs*>(bytes); }

    explicit GarbageBlock(int32_t version) {
        std::memset(bytes, 0xA5, sizeof(bytes));
        CommandArgs* block = args();
        block->version = version;
        block->targetType = u"Applet";
        block->targetID = u"tid";
        block->targetVersion = u"tv";
        block->targetInstanceID = u"ti";
        block->sourceID = u"sid";
        block->sourceVersion = u"sv";
        block->sourceInstanceID = u"si";
        block->message = u"msg";
        block->xmlData = u"<x/>";
        block->isAsync = 1;
        block->enableLog = 0;
        block->mainThread = 7;  // any non-zero byte is true
    }
};

TEST(CommandRecordTest, DefaultsMatchTheRecordsContract) {
    const CommandRecord record;
    EXPECT_EQ(record.targetType, u"Invalid");
    EXPECT_TRUE(record.targetID.empty());
    EXPECT_TRUE(record.enableLog);
    EXPECT_FALSE(record.isAsync);
    EXPECT_FALSE(record.mainThread);
    EXPECT_FALSE(record.routedDelivery);
    EXPECT_FALSE(record.externalOrigin);
    EXPECT_FALSE(record.reservedFlag);
}

TEST(CommandRecordTest, ReadsOnlyTheFieldsOfTheBlocksVersion) {
    struct Case {
        int32_t version;
        bool readsRequestAndRouted;
        bool readsOriginAndReserved;
    };
    const Case cases[] = {{1, false, false}, {2, true, false}, {3, true, true}, {4, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        GarbageBlock block(c.version);
        if (c.version >= 2) {
            block.args()->requestID = u"rid";
            block.args()->routedDelivery = 1;
        }
        if (c.version >= 3) {
            block.args()->externalOrigin = 1;
            block.args()->reservedFlag = 1;
        }
        const CommandRecord record = CommandRecord::fromArgs(*block.args());
        EXPECT_EQ(record.targetType, u"Applet");
        EXPECT_EQ(record.targetID, u"tid");
        EXPECT_EQ(record.targetVersion, u"tv");
        EXPECT_EQ(record.targetInstanceID, u"ti");
        EXPECT_EQ(record.sourceID, u"sid");
        EXPECT_EQ(record.sourceVersion, u"sv");
        EXPECT_EQ(record.sourceInstanceID, u"si");
        EXPECT_EQ(record.message, u"msg");
        EXPECT_EQ(record.xmlData, u"<x/>");
        EXPECT_TRUE(record.isAsync);
        EXPECT_FALSE(record.enableLog);
        EXPECT_TRUE(record.mainThread);
        EXPECT_EQ(record.requestID, c.readsRequestAndRouted ? u"rid" : u"");
        EXPECT_EQ(record.routedDelivery, c.readsRequestAndRouted);
        EXPECT_EQ(record.externalOrigin, c.readsOriginAndReserved);
        EXPECT_EQ(record.reservedFlag, c.readsOriginAndReserved);
    }
}

TEST(CommandRecordTest, NullRequestIDOfAVersionTwoBlockIsEmpty) {
    GarbageBlock block(2);
    block.args()->requestID = nullptr;
    block.args()->routedDelivery = 0;
    const CommandRecord record = CommandRecord::fromArgs(*block.args());
    EXPECT_TRUE(record.requestID.empty());
    EXPECT_FALSE(record.routedDelivery);
}

TEST(CommandRecordTest, ToArgsWritesVersionThreeWithTheRecordsOwnTexts) {
    GarbageBlock block(1);
    CommandRecord record = CommandRecord::fromArgs(*block.args());
    record.requestID = u"r";
    record.externalOrigin = true;
    const CommandArgs* out = record.toArgs();
    EXPECT_EQ(out->version, 3);
    EXPECT_EQ(out->targetType, record.targetType.c_str());
    EXPECT_EQ(std::u16string(out->message), u"msg");
    EXPECT_EQ(std::u16string(out->requestID), u"r");
    EXPECT_EQ(out->isAsync, 1);
    EXPECT_EQ(out->enableLog, 0);
    EXPECT_EQ(out->mainThread, 1);  // written as 0 or 1
    EXPECT_EQ(out->routedDelivery, 0);
    EXPECT_EQ(out->externalOrigin, 1);
    EXPECT_EQ(out->reservedFlag, 0);
}

TEST(CommandRecordTest, ACopyCarriesEveryFieldAndItsOwnBlock) {
    CommandRecord original;
    original.message = u"m";
    original.reservedFlag = true;
    CommandRecord copy(original);
    EXPECT_EQ(copy, original);
    EXPECT_NE(copy.toArgs(), original.toArgs());
    EXPECT_EQ(std::u16string(copy.toArgs()->message), u"m");
}

}  // namespace
}  // namespace trellis
