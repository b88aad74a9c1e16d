#pragma once

#include <cstdint>

// Bits of the inline presentation of a run of notes text. The values are those of the Markdown parse
// that feeds the renderer, so flags the renderer does not interpret pass through unchanged.
namespace tarnwell::InlinePresentationIntent {

inline constexpr std::uint32_t emphasized = 1;
inline constexpr std::uint32_t stronglyEmphasized = 2;
inline constexpr std::uint32_t code = 4;
inline constexpr std::uint32_t strikethrough = 32;
inline constexpr std::uint32_t softBreak = 64;
inline constexpr std::uint32_t lineBreak = 128;
inline constexpr std::uint32_t inlineHTML = 256;
inline constexpr std::uint32_t blockHTML = 512;

}  // namespace tarnwell::InlinePresentationIntent
