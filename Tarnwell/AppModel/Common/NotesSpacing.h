#pragma once

#include <vector>

#include "TarnwellCore/Notes/NotesBlock.h"

namespace tarnwell {

// The vertical gap between two neighbouring blocks of notes, and on which side of the boundary it lies.
struct NotesGap {
    // Points between the blocks.
    double points = 0;
    // True when the gap is space after the earlier block (so a framed block's background does not reach
    // into it); false when it is space before the later block.
    bool afterPrevious = false;
    friend bool operator==(const NotesGap&, const NotesGap&) = default;
};

namespace NotesSpacing {

// Code blocks, quotes and rules sit in a frame of their own.
bool isFramed(const NotesBlock& block);

// 3 points between list items, 8 otherwise, 2 more above a heading; space after the earlier block when
// only the later one is framed.
NotesGap gap(const NotesBlock& previous, const NotesBlock& next);

// Start of a list item's marker and of its text (and tab stop), in points, at a nesting depth.
double listMarkerIndent(int depth);
double listTextIndent(int depth);

}  // namespace NotesSpacing

}  // namespace tarnwell
