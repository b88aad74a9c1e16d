#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "TarnwellCore/IPCServer/IPCLineShape.h"
#include "TarnwellCore/JSON/JSONReader.h"

namespace tarnwell {
namespace {

// The quick scan reads the request id the JSON reader reads, or none where the reader gives none: the
// server answers a line it measured under the scan's id and one it decoded under the reader's.
TEST(IPCLineShape, ReadsTheRequestIDTheReaderReads) {
    struct Case {
        std::string id;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"7", 7},
        {"-4", -4},
        {"2.5e1", 25},
        {"1E2", 100},
        {"0.0", 0},
        {"9007199254740993", 9007199254740993},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"2.5", std::nullopt},
        {"1e-400", std::nullopt},
        {"25.01E-400", std::nullopt},
        {"1.0000000000000000001", std::nullopt},
        {"\"7\"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string line = R"({"request":{"method":"echo","id":)" + c.id + "}}";
        SCOPED_TRACE(line);
        EXPECT_EQ(IPCLineShape::scan(line).requestID, c.expected);
        const JSONValue document = parseJSON(line);
        const JSONValue* id = document.find("request")->find("id");
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->kind() == JSONValue::Kind::number ? id->exactInt64() : std::nullopt, c.expected);
    }
}

}  // namespace
}  // namespace tarnwell
