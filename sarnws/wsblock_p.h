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
};

} // namespace sarn::ws
