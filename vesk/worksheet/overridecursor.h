#pragma once

#include <QCursor>
#include <QGuiApplication>

namespace vesk {

// Shows `shape` over the whole application for the guard's lifetime: the cursor comes back on
// every way out of the scope.
class OverrideCursor
{
public:
    explicit OverrideCursor(Qt::CursorShape shape) { QGuiApplication::setOverrideCursor(shape); }
    ~OverrideCursor() { QGuiApplication::restoreOverrideCursor(); }
    OverrideCursor(const OverrideCursor &) = delete;
    OverrideCursor &operator=(const OverrideCursor &) = delete;
};

} // namespace vesk
