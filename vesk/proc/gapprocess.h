#pragma once

#include <QObject>

namespace vesk {

// A GAP child process under state tracking. The enums are shared with the output stream decoder.
class GapProcess : public QObject
{
    Q_OBJECT

public:
    enum OutputType { Stdout = 0, Stderr = 1 };
    Q_ENUM(OutputType)

    enum GlobalsChange { GlobalsAdded = 0, GlobalsRemoved = 1 };
    Q_ENUM(GlobalsChange)

    explicit GapProcess(QObject *parent = nullptr);
    ~GapProcess() override;
};

} // namespace vesk
