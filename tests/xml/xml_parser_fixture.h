// The XMLParser tests' common fixture: the recording log installed as the
// utility log function for each test, and short helpers for reading a
// parser's state back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/recording_log.h"
#include "util/log_channel.h"
#include "xml/xml_parser.h"

namespace trellis::test {

class XMLParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        utilityLog.set(&RecordingLog::function);
        RecordingLog::clear();
    }
    void TearDown() override { utilityLog.set(nullptr); }

    // The document's markup, or "<none>" when getXMLString fails.
    static std::u16string markupOf(XMLParser& parser) {
        std::u16string markup = u"<none>";
        parser.getXMLString(markup);
        return markup;
    }

    static XMLElement rootOf(XMLParser& parser) {
        XMLElement root;
        parser.getRootNode(root);
        return root;
    }
};

}  // namespace trellis::test
