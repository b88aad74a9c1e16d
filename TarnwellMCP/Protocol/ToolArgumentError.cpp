/*
 * Builds the errors for tool arguments that do not fit, one factory per case, with the sentence
 * for the agent composed once at creation.
 */
#include "TarnwellMCP/Protocol/ToolArgumentError.h"

namespace tarnwell::mcp {

ToolArgumentError::ToolArgumentError(Case errorCase, std::string name, MCPTool::ArgumentType expected,
                                     std::string sentence)
    : Error(std::move(sentence)), case_(errorCase), name_(std::move(name)), expected_(expected) {}

// The sentence is composed before `name` is moved into the error; afterwards the name could no
// longer be read.
ToolArgumentError ToolArgumentError::missing(std::string name) {
    std::string sentence = "Missing required argument “" + name + "”.";
    // The type is a filler here: equality compares `expected_` for `wrongType` alone.
    return ToolArgumentError(Case::missing, std::move(name), MCPTool::ArgumentType::string,
                             std::move(sentence));
}

ToolArgumentError ToolArgumentError::wrongType(std::string name, MCPTool::ArgumentType expected) {
    std::string sentence = "Argument “" + name + "” must be " + std::string(MCPTool::phrase(expected)) + ".";
    return ToolArgumentError(Case::wrongType, std::move(name), expected, std::move(sentence));
}

ToolArgumentError ToolArgumentError::negative(std::string name) {
    std::string sentence = "Argument “" + name + "” must be 0 or more.";
    return ToolArgumentError(Case::negative, std::move(name), MCPTool::ArgumentType::integer,
                             std::move(sentence));
}

}  // namespace tarnwell::mcp
