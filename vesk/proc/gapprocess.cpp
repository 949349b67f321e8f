#include "vesk/proc/gapprocess.h"

namespace vesk {

GapProcess::GapProcess(QObject *parent) : QObject(parent) {}

GapProcess::~GapProcess() = default;

} // namespace vesk
