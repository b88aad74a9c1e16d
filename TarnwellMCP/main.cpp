/*
 * Hands the whole command line, program name included, to HelperEntry.
 */
#include <string>
#include <vector>

#include "TarnwellMCP/Startup/HelperEntry.h"

int main(int argc, char** argv) {
    return tarnwell::mcp::HelperEntry::runHelper(std::vector<std::string>(argv, argv + argc));
}
