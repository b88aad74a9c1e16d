#pragma once

#include <string>

#include "TarnwellCore/Support/Error.h"
#include "TarnwellMCP/Protocol/MCPTool.h"

namespace tarnwell::mcp {

// A tool call whose arguments do not fit the tool's declaration. `what()` is the text the agent sees.
class ToolArgumentError : public Error {
  public:
    enum class Case { missing, wrongType, negative };

    // "Missing required argument “<name>”."
    static ToolArgumentError missing(std::string name);
    // "Argument “<name>” must be a string." (an integer, a boolean, an array)
    static ToolArgumentError wrongType(std::string name, MCPTool::ArgumentType expected);
    // "Argument “<name>” must be 0 or more." (an integer that counts from 0)
    static ToolArgumentError negative(std::string name);

    Case errorCase() const { return case_; }
    const std::string& name() const { return name_; }
    MCPTool::ArgumentType expected() const { return expected_; }

    friend bool operator==(const ToolArgumentError& a, const ToolArgumentError& b) {
        return a.case_ == b.case_ && a.name_ == b.name_ &&
               (a.case_ != Case::wrongType || a.expected_ == b.expected_);
    }

  private:
    ToolArgumentError(Case errorCase, std::string name, MCPTool::ArgumentType expected, std::string sentence);

    Case case_;
    std::string name_;
    MCPTool::ArgumentType expected_;
};

}  // namespace tarnwell::mcp
