/*
 * Works out the vertical gap between neighbouring notes blocks, and list indents, from block kind
 * and nesting depth alone.
 */
#include "Tarnwell/AppModel/Common/NotesSpacing.h"

namespace tarnwell::NotesSpacing {

bool isFramed(const NotesBlock& block) {
    return std::holds_alternative<NotesBlock::CodeBlock>(block.value) ||
           std::holds_alternative<NotesBlock::Quote>(block.value) ||
           std::holds_alternative<NotesBlock::ThematicBreak>(block.value);
}

NotesGap gap(const NotesBlock& previous, const NotesBlock& next) {
    const bool bothListItems = std::holds_alternative<NotesBlock::ListItem>(previous.value) &&
                               std::holds_alternative<NotesBlock::ListItem>(next.value);
    // A heading after a list item gets 8 + 2 = 10, since both sides must be list items for the 3.
    double points = bothListItems ? 3 : 8;
    if (std::holds_alternative<NotesBlock::Heading>(next.value)) points += 2;
    return NotesGap{points, isFramed(next) && !isFramed(previous)};
}

double listMarkerIndent(int depth) {
    return depth * 16.0;
}

double listTextIndent(int depth) {
    // Depth 2 puts the marker at 32 and the text at 54.
    return depth * 16.0 + 22.0;
}

}  // namespace tarnwell::NotesSpacing
