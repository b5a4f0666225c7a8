// Command-line companion of xml_to_json_compare.py: writes the benchmark's
// generated documents to a folder, and converts one XML file, timing the
// conversion alone.
//   xml_to_json_tool write-inputs FOLDER
//   xml_to_json_tool convert FILE [RUNS [ENTRY]]
// "convert" runs RUNS conversions (1 unless given) through ENTRY, "utf16"
// (convertXmlToJson, the default) or "utf8" (xmlToJsonUtf8), each on a fresh
// copy of the text made before its clock starts. It prints the JSON (UTF-8) on
// standard output and the median time on standard error as
// "seconds=<time>". Under callgrind, --toggle-collect on the entry's name
// counts the conversions' own instructions.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/xml/xml_to_json_documents.h"
#include "util/string_utils.h"
#include "xml/xml_to_json.h"

namespace {

struct Input {
    const char* fileName;
    std::size_t bytes;
};
constexpr Input kInputs[] = {{"xml_to_json_10k.xml", 10 << 10}, {"xml_to_json_1m.xml", 1 << 20}};

using Clock = std::chrono::steady_clock;

int usage() {
    std::cerr << "usage: xml_to_json_tool write-inputs FOLDER\n"
                 "       xml_to_json_tool convert FILE [RUNS [utf16|utf8]]\n";
    return 2;
}

int writeInputs(const std::string& folder) {
    for (const Input& input : kInputs) {
        const std::string path = folder + "/" + input.fileName;
        std::ofstream out(path, std::ios::binary);
        out << trellis::bench::notificationDocument(input.bytes);
        if (!out) {
            std::cerr << "cannot write " << path << "\n";
            return 1;
        }
        std::cout << path << "\n";
    }
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The JSON of each run through convertXmlToJson; false when one refuses.
bool convertUtf16(const std::string& xml, int runs, std::vector<double>& seconds,
                  std::string& json) {
    std::u16string wide;
    if (!trellis::StringUtils::UTF8ToNative(xml.c_str(), wide)) return false;
    for (int run = 0; run < runs; ++run) {
        std::u16string text = wide;
        const auto start = Clock::now();
        const bool converted = trellis::convertXmlToJson(text);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!converted) return false;
        if (run + 1 == runs) json = trellis::StringUtils::ToUTF8(text);
    }
    return true;
}

bool convertUtf8(const std::string& xml, int runs, std::vector<double>& seconds,
                 std::string& json) {
    for (int run = 0; run < runs; ++run) {
        std::string text = xml;
        const auto start = Clock::now();
        std::string converted = trellis::xmlToJsonUtf8(text.data());
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (converted.empty()) return false;
        json.swap(converted);
    }
    return true;
}

int convert(const std::string& path, int runs, const std::string& entry) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        return 1;
    }
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> seconds;
    std::string json;
    const bool converted = entry == "utf8" ? convertUtf8(xml, runs, seconds, json)
                                           : convertUtf16(xml, runs, seconds, json);
    if (!converted) {
        std::cerr << "not converted: " << path << "\n";
        return 1;
    }
    std::cout << json;
    std::cerr << "seconds=" << median(seconds) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "write-inputs" && argc == 3) return writeInputs(argv[2]);
    if (command == "convert" && argc >= 3 && argc <= 5) {
        const int runs = argc >= 4 ? std::atoi(argv[3]) : 1;
        const std::string entry = argc == 5 ? argv[4] : "utf16";
        if (runs <= 0 || (entry != "utf16" && entry != "utf8")) return usage();
        return convert(argv[2], runs, entry);
    }
    return usage();
}
