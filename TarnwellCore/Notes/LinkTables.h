#pragma once

#include <unicode/uregex.h>

#include <map>
#include <set>
#include <string>

// The constant tables of link sanitising and detection. Each is built once, on first use, from any
// thread (concurrent first callers wait), and never changes.
namespace tarnwell::NotesRenderer {

// Lower-case schemes a link in notes may have.
const std::set<std::string>& allowedSchemes();
// Characters that never end a detected address.
const std::set<std::string>& trailingPunctuation();
// Each closing bracket mapped to its opening bracket.
const std::map<std::string, std::string>& closingBrackets();
const std::set<std::string>& openingBrackets();
// The compiled address pattern, or nullptr if it failed to compile. Matching needs a clone per use
// (uregex_clone): a compiled expression carries its match state.
const URegularExpression* linkPattern();

}  // namespace tarnwell::NotesRenderer
