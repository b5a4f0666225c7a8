// Command-line companion of xml_to_json_compare.py: writes the benchmark's
// generated documents to a folder, and converts one XML file with
// convertXmlToJson, timing the conversion alone.
//   xml_to_json_tool write-inputs FOLDER
//   xml_to_json_tool convert FILE [RUNS]
// "convert" prints the JSON (UTF-8) on standard output and the best time of
// RUNS conversions on standard error as "seconds=<time>".
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "bench/xml/xml_to_json_documents.h"
#include "util/string_utils.h"
#include "xml/xml_to_json.h"

namespace {

struct Input {
    const char* fileName;
    std::size_t bytes;
};
constexpr Input kInputs[] = {{"xml_to_json_10k.xml", 10 << 10}, {"xml_to_json_1m.xml", 1 << 20}};

int usage() {
    std::cerr << "usage: xml_to_json_tool write-inputs FOLDER\n"
                 "       xml_to_json_tool convert FILE [RUNS]\n";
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

int convert(const std::string& path, int runs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        return 1;
    }
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string wide;
    if (!trellis::StringUtils::UTF8ToNative(xml.c_str(), wide)) return 1;

    std::u16string json;
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        std::u16string text = wide;
        const auto start = std::chrono::steady_clock::now();
        const bool converted = trellis::convertXmlToJson(text);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!converted) {
            std::cerr << "not converted: " << path << "\n";
            return 1;
        }
        if (run == 0 || took.count() < best) best = took.count();
        json.swap(text);
    }
    std::cout << trellis::StringUtils::ToUTF8(json);
    std::cerr << "seconds=" << best << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "write-inputs" && argc == 3) return writeInputs(argv[2]);
    if (command == "convert" && (argc == 3 || argc == 4)) {
        const int runs = argc == 4 ? std::atoi(argv[3]) : 1;
        return runs > 0 ? convert(argv[2], runs) : usage();
    }
    return usage();
}
