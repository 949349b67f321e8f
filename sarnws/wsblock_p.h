#pragma once

#include "sarnws/wsblock.h"

namespace sarn::ws {

class BlockPrivate
{
public:
    explicit BlockPrivate(Block *q, bool editable) : q(q), editable(editable) {}

    Block *q;
    TextDocument *doc = nullptr;
    Block *prev = nullptr;
    Block *next = nullptr;
    QTextCursor start;
    QTextCursor end;
    bool editable;
    QPen pen;
    // The document's name for the block, the same for a block that undo brings back: the undo
    // history finds blocks by it, and output arriving from GAP moves no edit of the user.
    int id = 0;
};

} // namespace sarn::ws
